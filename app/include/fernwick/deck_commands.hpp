// The commands that make, change and remove whole decks in the library folder: `create_deck`,
// `rename_deck`, `set_deck_language`, `set_deck_languages`, `set_deck_reverse` and
// `delete_deck`, with their argument records and the rules that name new and deleted files.
//
// Every command holds the `Shared` lock for its whole work, file writes included, and emits
// "library-changed" only after releasing it, and only on success.
//
// Thread-safety: the registered bodies may run on any thread; the helpers are pure or, for the
// index ones, run with the lock held.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "fernwick/dispatcher.hpp"
#include "fernwick/language_records.hpp"
#include "fernwick_core/lang.hpp"
#include "fernwick_core/library.hpp"
#include "fernwick_core/model.hpp"

namespace fernwick {

// The `input` of create_deck: a title and the deck's language set, in one flat object.
struct NewDeck {
    std::string title;
    DeckLanguages languages;
};

// The `input` of set_deck_languages: the language revision the interface showed, and the new set.
struct DeckLanguagesEdit {
    std::string base;
    DeckLanguages languages;
};

template <>
struct ArgDecoder<NewDeck> {
    static std::expected<NewDeck, std::string> decode(const fernwick_core::json::Value& value);
};
template <>
struct ArgDecoder<DeckLanguagesEdit> {
    static std::expected<DeckLanguagesEdit, std::string> decode(const fernwick_core::json::Value& value);
};
template <>
struct ArgDecoder<fernwick_core::lang::Lang> {
    static std::expected<fernwick_core::lang::Lang, std::string> decode(const fernwick_core::json::Value& value);
};

// The id and file of a new deck: the first of `base`, `base`-2, `base`-3, ... that is a valid id,
// not used by a deck of the index, not the name (plus ".json") of anything in the library folder
// (a file that failed to load, or holds another deck, blocks it too) and not a place held for a
// shared deck. The file lies directly in the library folder.
struct NewDeckPlace {
    fernwick_core::model::Id id;
    std::filesystem::path file;
};
NewDeckPlace choose_new_deck_place(const fernwick_core::library::LibraryIndex& index, std::string_view base);

// The local time of a deletion as "%Y-%m-%d %H%M%S" ("2026-03-14 091503").
std::string deletion_stamp(const std::tm& local);
// The name a deleted deck file takes in `.deleted`: "{stem} {stamp}.json" for k = 1, else
// "{stem} {stamp} {k}.json". The stem is the file name without its last extension (invalid UTF-8
// replaced), or the deck id when the name has no stem.
std::string deleted_file_name(const std::filesystem::path& file, std::string_view deck_id, std::string_view stamp,
                              std::uint64_t k);

// create_deck, rename_deck, set_deck_language, set_deck_languages, set_deck_reverse, delete_deck.
void register_deck_commands(CommandTable& table);

}  // namespace fernwick
