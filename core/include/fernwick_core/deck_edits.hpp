// Changes to the deck files of the library: creating a deck file (never over an existing one),
// adding, replacing or deleting one card, the fresh copy of a deck that an import writes into,
// and the write-back that every deck edit ends with.
//
// Each edit reads the file again first and refuses to act when it no longer holds what the
// caller saw (another program may have changed it at any moment); then the write-back sets the
// deck's format to the lowest one it needs but never below the file's, checks the new bytes by
// reading them back, copies the old bytes into the library's `.backup` folder before a format
// rises, replaces the file atomically and records it in the index. After any failure the deck
// file and the index are as they were. Shared decks are never edited here.
//
// Thread-safety: as for the library index, callers hold the lock of the shared state that owns
// it across the whole operation, from the re-read to the recording of the written file; the
// retries of a replacement (about 1.4 s at most) sleep under that lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/files.hpp"
#include "fernwick_core/lang.hpp"
#include "fernwick_core/library.hpp"
#include "fernwick_core/model.hpp"

namespace fernwick_core::library {

// Languages that join a deck together with a saved card.
struct LanguageAddition {
    std::vector<lang::Lang> add;        // answer languages to add
    lang::CustomLanguages definitions;  // definitions of the custom languages among them
    // The answer languages to start from when the deck declares none.
    std::optional<std::vector<lang::Lang>> oldfern;

    bool operator==(const LanguageAddition&) const = default;
};

// Writes a new deck file at `path`, whose folder must exist; never replaces anything there,
// so two creations of one path cannot both succeed.
Result<void> create_deck_file(LibraryIndex& index, const std::filesystem::path& path, const model::Deck& deck);

// The title's runs of ASCII letters and digits in lower case joined by "-", as many whole runs
// as fit in 47 characters before the hyphens: "Spanish verbs: irregular (A2)" gives
// spanish-verbs-irregular-a2; none when no run fits.
std::optional<model::Id> id_from_title(std::string_view title);

// Rescans, then creates the deck in the library root with a new id made of (at most 24
// characters of) the title's id or "deck", "-" and a random UUID's 32 hexadecimal digits, in the
// file named by the whole base, "-", the first 8 digits and ".json". Gives the new id.
Result<model::Id> create_deck_with_new_id(LibraryIndex& index, const model::Deck& deck);

// Adds the card, or replaces the card with its id when `expected_revision` is that card's
// revision, optionally adding answer languages (and custom-language definitions) to the deck.
// Gives the saved card's revision.
Result<std::string> save_card_to_deck(LibraryIndex& index, std::string_view deck_id, const model::Card& card,
                                      const std::optional<std::string>& expected_revision,
                                      const std::optional<LanguageAddition>& addition);

// Removes every card with the id. With `expected_revision`, only while the first card with the id
// still has that revision (Conflict otherwise), so that a change made meanwhile is not lost unseen.
Result<void> delete_card_from_deck(LibraryIndex& index, std::string_view deck_id, std::string_view card_id,
                                   const std::optional<std::string>& expected_revision = std::nullopt);

// Reads the deck file of `deck_id` again (it must still hold that deck), applies `change` to the
// deck read and writes it back (write_back_deck). A failure of `change` is returned as it is and
// nothing is written.
Result<void> edit_deck_file(LibraryIndex& index, std::string_view deck_id,
                            const std::function<Result<void>(model::Deck&)>& change);

// A copy of a deck as it is now, for an import to write into: a shared deck as the index holds
// it, any other deck read from its file again.
Result<model::Deck> load_destination_deck(const LibraryIndex& index, std::string_view deck_id);

// The answer languages (1 to 16, distinct), the definitions, then that every custom language in
// use (answer languages in order, then the deck's language) is defined.
std::expected<void, lang::LangError> check_deck_languages(const lang::Lang& language,
                                                          std::span<const lang::Lang> answer_languages,
                                                          const lang::CustomLanguages& custom_languages);

// The Invalid error with one error finding at `path`.
LibraryError invalid_deck_error(std::string path, std::string message);

// Write-back

// The lowest format that can hold the deck: 3 for deck language settings or a tag beyond a
// plain language with a two-letter region (the deck's or a card text's), else 2 for basic
// cards, else 1.
std::uint32_t required_deck_format(const model::Deck& deck);

// Keeps `old_bytes` of the deck file `path` (of format `old_format`) as
// root/.backup/<path relative to root, extension replaced by
// "before-format-<old format>-<FNV-1a of the bytes, 16 hex digits>.json">. An equal backup made
// before is fine; a different file under that name is refused. The copy is written to a
// temporary file and renamed into place without replacing, so no partial backup is ever seen.
files::Result<void> backup_before_format_change(files::FileSystem& file_system, const std::filesystem::path& root,
                                                const std::filesystem::path& path, std::string_view old_bytes,
                                                std::uint32_t old_format);

// The end of every deck edit: `edited` is the deck read from `old_bytes` (of format
// `old_format`, at `path`) and changed. Sets its format, writes and re-reads it (Invalid when it
// would not load or not fit in a deck file), backs the old bytes up when the format rises, replaces
// the file atomically (Io) and records it in the index.
Result<void> write_back_deck(LibraryIndex& index, const std::filesystem::path& path, std::string_view old_bytes,
                             std::uint32_t old_format, model::Deck edited);

}  // namespace fernwick_core::library
