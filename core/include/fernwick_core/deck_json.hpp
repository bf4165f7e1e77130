// Deck-model records to and from JSON: the deck-file reader that names the JSON path of the first
// fault, and the writers of decks, cards and their pieces as JSON text (compact or pretty, fixed
// key order) and as generic JSON values (keys in byte order).
//
// Every function is pure and may run on any thread.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "fernwick_core/json.hpp"
#include "fernwick_core/lang.hpp"
#include "fernwick_core/model.hpp"

namespace fernwick_core::deck_json {

/// A deck-file text that does not fit the deck model: the fault and the JSON path of the
/// innermost value that failed ("cards[3].meaning.de"; "." for the whole document).
struct ReadFailure {
    std::string path;
    json::Error error;
    friend bool operator==(const ReadFailure&, const ReadFailure&) = default;
};

/// Reads one Deck from deck-file text (the byte-order mark already removed): the text must hold
/// that one value and nothing after it but white space.
std::expected<model::Deck, ReadFailure> read_deck_object(std::string_view text);

/// The deck or card in the writer's layout: compact for revisions, records and the store,
/// pretty for deck files. Keys in declaration order; unset and default fields left out.
void write_deck(json::Writer& writer, const model::Deck& deck);
void write_card(json::Writer& writer, const model::Card& card);
/// Pieces other records embed: a list of language tags, a deck purpose, a custom-language
/// definition (`{"name": ...}`).
void write_language_list(json::Writer& writer, std::span<const lang::Lang> languages);
void write_deck_purpose(json::Writer& writer, model::DeckPurpose purpose);
void write_definition(json::Writer& writer, const lang::Definition& definition);
/// A custom-language map: {"<id>": {"name": ...}, ...}, ids in byte order, "{}" when empty.
void write_custom_languages(json::Writer& writer, const lang::CustomLanguages& languages);

/// The compact text of a card: the exact bytes its revision is taken from.
std::string card_compact_text(const model::Card& card);

/// Generic values of a deck, card or definition, for code that compares or combines them.
nlohmann::json deck_to_value(const model::Deck& deck);
nlohmann::json card_to_value(const model::Card& card);
nlohmann::json definition_to_value(const lang::Definition& definition);

/// Readers of the model from parsed values (shared decks and edits sent by the service, language
/// records, the live store). Object members are met in ascending byte order of their keys; faults
/// carry a message only, no path or position. Each takes the value over.
json::Result<model::Card> card_from_value(nlohmann::json&& value);
json::Result<lang::Lang> lang_from_value(nlohmann::json&& value);
json::Result<lang::Lang> lang_from_key(std::string_view key);
json::Result<lang::CustomLanguages> custom_language_map_from_value(nlohmann::json&& value);
json::Result<lang::Definition> definition_from_value(nlohmann::json&& value);
/// "general" or "language", as a string or as an object whose one key names it with null.
json::Result<model::DeckPurpose> deck_purpose_from_value(nlohmann::json&& value);

/// The same readers for command arguments, which name the value that failed: the path from the
/// value given down to the innermost failing value ("examples[1].words[0].gloss.ko", "[2]", "."
/// for the value itself), in ReadFailure::path. Each takes the value over.
std::expected<model::Card, ReadFailure> card_from_content(nlohmann::json&& value);
std::expected<text::Text, ReadFailure> text_from_content(nlohmann::json&& value);
std::expected<lang::Lang, ReadFailure> lang_from_content(nlohmann::json&& value);
std::expected<std::vector<lang::Lang>, ReadFailure> language_list_from_content(nlohmann::json&& value);
std::expected<lang::CustomLanguages, ReadFailure> custom_languages_from_content(nlohmann::json&& value);

/// Readers of one value of a JSON text that the caller is part-way through (a record of its own
/// around them): white space, then the value, leaving the reader just after it. Object members
/// are met in document order, a key given twice is refused, and faults carry the line and column.
json::Result<std::vector<model::Card>> card_list_from_text(json::Reader& reader);
json::Result<text::Text> text_from_text(json::Reader& reader);
json::Result<std::vector<text::Text>> text_list_from_text(json::Reader& reader);
json::Result<lang::Lang> lang_from_text(json::Reader& reader);
json::Result<std::vector<lang::Lang>> language_list_from_text(json::Reader& reader);
json::Result<lang::CustomLanguages> custom_languages_from_text(json::Reader& reader);
json::Result<lang::Definition> definition_from_text(json::Reader& reader);

/// A learner's language defaults: an object with `answer_languages` (required), `learning_language`
/// (absent or null: none) and `custom_languages` (absent: none), or the array [answer languages,
/// learning language or null] with the custom languages as an optional third element.
json::Result<lang::LanguageDefaults> language_defaults_from_value(nlohmann::json&& value);
json::Result<lang::LanguageDefaults> language_defaults_from_text(json::Reader& reader);
/// {"answer_languages":[...],"learning_language":...,"custom_languages":{...}}: every member
/// written, an unset learning language as null.
void write_language_defaults(json::Writer& writer, const lang::LanguageDefaults& defaults);
/// The same three members as a value (keys in byte order once written).
nlohmann::json language_defaults_to_value(const lang::LanguageDefaults& defaults);

/// Accepts the one key of a custom-language definition, `name`.
json::Result<void> identify_definition_field_from_key(std::string_view key);

}  // namespace fernwick_core::deck_json
