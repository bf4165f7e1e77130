// The library folder as the program holds it in memory: an index of every deck file found in
// the folder (loaded, failed, or held for a shared deck), which deck id lives in which file,
// which ids are used twice, and which places belong to decks that the shared-deck store
// manages. `rescan_library` brings the index up to date with the folder, re-reading only files
// whose size or modification time changed and re-parsing only files whose bytes changed; the
// lookups below answer questions about decks and cards without walking the folder again.
//
// Every file access goes through the index's `files::FileSystem`, on the calling thread; a rescan
// hashes and parses the files it read on worker threads of its own.
//
// Thread-safety: the index has no lock of its own. The program keeps it inside its shared
// state and holds that state's lock around every call here, a rescan included; a `DeckRef`
// must not outlive that hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fernwick_core/check.hpp"
#include "fernwick_core/files.hpp"
#include "fernwick_core/lang.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/progress.hpp"

namespace fernwick_core::library {

// The most deck files a scan takes, and how many folder levels below the root it lists.
inline constexpr std::size_t kMaxDeckFiles = 5000;
inline constexpr int kMaxFolderDepth = 5;
// The name (U+2026) of the entry that stands for the files beyond kMaxDeckFiles.
inline constexpr std::string_view kCapEntryName = "\u2026";

// A file's size and last modification time as the file system reports them; two stamps are
// only compared for equality.
struct FileStamp {
    std::uint64_t len = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// A shared deck whose content is not confirmed yet: only its id is known.
struct Unconfirmed {
    model::Id id;
    bool operator==(const Unconfirmed&) const = default;
};

// A file that cannot be used, and why (never empty).
struct Failed {
    std::vector<check::Problem> problems;
    bool operator==(const Failed&) const = default;
};

using EntryState = std::variant<check::LoadedDeck, Unconfirmed, Failed>;

struct LibraryEntry {
    // Absent unless the entry was built from a readable file of allowed size.
    std::optional<FileStamp> stamp;
    EntryState state;
    // FNV-1a of the file's bytes (of the projection's bytes for a shared deck); of the message
    // for a failure that has no bytes; 0 for an unconfirmed shared deck and the cap entry.
    std::uint64_t hash = 0;
};

// The loaded deck of an entry, or nullptr.
const check::LoadedDeck* loaded_deck(const LibraryEntry& entry);

// The order of the index's paths: component by component, as std::filesystem::path orders
// them, computed in one pass over the text with the separator sorting before every other byte.
// The two orders agree for paths without repeated or trailing separators, which is how the
// index builds its paths; this one costs no parsing of components.
// A path's text may stand for the path in lookups (the scan keeps the files it found as text
// until an entry needs a path).
struct PathOrder {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
        return (*this)(std::string_view(a.native()), std::string_view(b.native()));
    }
    bool operator()(const std::filesystem::path& a, std::string_view b) const {
        return (*this)(std::string_view(a.native()), b);
    }
    bool operator()(std::string_view a, const std::filesystem::path& b) const {
        return (*this)(a, std::string_view(b.native()));
    }
};

struct LibraryIndex {
    explicit LibraryIndex(std::filesystem::path root, files::FileSystem& file_system = files::linux_file_system())
        : root(std::move(root)), file_system(&file_system) {}

    std::filesystem::path root;
    // Every file found, by path; paths are ordered component by component, which is the order
    // of every walk over them.
    std::map<std::filesystem::path, LibraryEntry, PathOrder> entries;
    // Deck id -> the file that holds it.
    std::map<model::Id, std::filesystem::path> ids;
    // The duplicate-id problems of the files that lost their id to another file.
    std::map<std::filesystem::path, std::vector<check::Problem>, PathOrder> conflicts;
    // Deck id -> the place the shared-deck store holds for that shared deck. Only the store
    // adds places; `release_managed_deck` removes one.
    std::map<model::Id, std::filesystem::path> managed;
    // Why the root folder itself could not be listed by the last rescan.
    std::optional<files::Error> folder_error;
    // Never null; the Linux file system unless a test swaps in another.
    files::FileSystem* file_system;
};

// The error of a deck-file operation in the library.
struct LibraryError {
    // The deck or card is not there; the text says which.
    struct NotFound {
        std::string text;
    };
    // The change conflicts with what the file holds now.
    struct Conflict {
        std::string text;
    };
    // The deck is a shared copy and may not be changed this way.
    struct SharedDeck {};
    // The deck is a shared copy without confirmed content yet.
    struct SharedUnavailable {};
    // The deck file has errors, so it is left as it is.
    struct BrokenDeck {
        std::vector<check::Problem> problems;
    };
    // The changed deck would not be valid.
    struct Invalid {
        std::vector<check::Problem> problems;
    };
    struct Lang {
        lang::LangError error;
    };
    // The file could not be read or written.
    struct Io {
        files::Error error;
    };

    std::variant<NotFound, Conflict, SharedDeck, SharedUnavailable, BrokenDeck, Invalid, Lang, Io> cause;

    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(cause);
    }
    template <typename Case>
    const Case* get() const {
        return std::get_if<Case>(&cause);
    }

    // The error's own text: the carried text of NotFound and Conflict, the language error's,
    // the I/O error's, or a fixed sentence for the other cases.
    std::string render() const;
};

template <typename T>
using Result = std::expected<T, LibraryError>;

// Scanning

// Brings the entries, ids, conflicts and folder error up to date with the folder: walks it
// (`.json` files down to kMaxFolderDepth levels, names beginning with "." and folders named
// node_modules and links skipped, deck.schema.json left out, at most kMaxDeckFiles files),
// keeps entries at managed places as they are, and reads a file only when its stamp changed
// and parses it only when its bytes changed. Never fails as a whole: every failure becomes an
// entry or the folder error. True when the folder error text or any entry's path or hash
// changed.
bool rescan_library(LibraryIndex& index);

// Rebuilds `ids` and `conflicts` from `entries`. An id held by several files stays with, by the
// first rule that applies: the managed place; the file that held it before; the first file
// named as the id plus ".json" (ASCII letter case ignored); the first file in path order.
void index_decks_by_id(LibraryIndex& index);

// The path relative to the root with "/" between components ("Spanish/verbs.json"), the root
// itself as "" and a path outside the root whole; bytes that are not UTF-8 become U+FFFD.
std::string display_path_in_library(const std::filesystem::path& root, const std::filesystem::path& path);

// The part of `path` after the components of `root` (empty for the root itself); none when
// `path` does not begin with every component of `root`. Compares components, not text, so
// "/lib" is not a prefix of "/library" and a trailing separator does not count.
std::optional<std::filesystem::path> relative_to_root(const std::filesystem::path& root,
                                                      const std::filesystem::path& path);

// The path's text (bytes that are not UTF-8 replaced by U+FFFD) in full Unicode lower case,
// for telling places apart without regard to letter case.
std::string lowercase_path_key(const std::filesystem::path& path);

// Managed places and lookups

// A loaded deck found in the index. Borrows from the index.
struct DeckRef {
    std::string file;  // the path as display_path_in_library renders it
    const model::Deck& deck;
    const std::filesystem::path& path;
    const std::vector<check::Problem>& findings;  // warnings and hints
};

// A card found by its progress key, with its deck.
struct CardRef {
    DeckRef deck;
    const model::Card& card;
};

// Whether the text is a valid id that a shared deck holds in `managed`.
bool is_managed_deck(const LibraryIndex& index, std::string_view id);
// Whether the path equals a managed place apart from letter case.
bool is_managed_path(const LibraryIndex& index, const std::filesystem::path& path);
// Gives up the place of a managed deck: removes it from `managed`, drops the entry at it and
// rescans, so that a file still there is read like any other. Nothing for an unknown id.
void release_managed_deck(LibraryIndex& index, std::string_view id);
// Records a deck file the program has just written with exactly `bytes`, with its present
// stamp, so that the next rescan keeps the entry without reading the file.
void record_written_deck(LibraryIndex& index, const std::filesystem::path& path, std::string_view bytes,
                         check::LoadedDeck loaded);
// The loaded deck that holds the id; none for an invalid or unknown id or an entry that is not
// loaded (an unconfirmed shared deck).
std::optional<DeckRef> find_deck_entry(const LibraryIndex& index, std::string_view id);
// The deck alone, without building the file's display path: for lookups made once per card.
const model::Deck* find_loaded_deck(const LibraryIndex& index, std::string_view id);
// NotFound "this deck no longer exists".
LibraryError deck_not_found();
// The file of a deck that can be edited: SharedUnavailable for a managed deck without
// confirmed content, deck_not_found() otherwise.
Result<std::filesystem::path> find_deck_for_edit(const LibraryIndex& index, std::string_view id);
// The first card of the key's deck with the key's card id, when it is studied in the key's
// direction.
std::optional<CardRef> find_card_for_key(const LibraryIndex& index, const progress::ProgressKey& key);
// The card of `second` for the key, only when `first` has it too; counts every call in
// `counter`.
const model::Card* find_card_in_both_libraries(const LibraryIndex& first, const LibraryIndex& second,
                                               std::uint64_t& counter, const progress::ProgressKey& key);

// The study direction of a card in its deck as the progress store keys it.
progress::Direction study_direction(const model::Deck& deck, const model::Card& card);

}  // namespace fernwick_core::library
