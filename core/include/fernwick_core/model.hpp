// The deck model: ids, the Deck and Card records and the records nested in a card, the
// enumerations with their JSON names, the per-field presence rules that readers and writers
// follow, and the format gates.
//
// Records are plain values: fields in declaration order (the order of the deck file), copies
// are deep, equality compares every field (lists and Localized entries in order). Nothing here
// checks a whole deck; that is check::validate_deck. Pure data, safe to share read-only.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/lang.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick_core::model {

using lang::Lang;
using lang::Localized;
using text::Text;

// ---------------------------------------------------------------------------------------------
// Ids

inline constexpr std::size_t max_id_bytes = 64;

struct IdError;

// A deck or card id: 1 to 64 bytes of a-z, 0-9 and '-', the first not '-'. Progress is keyed
// by ids, so an id is never trimmed or re-cased.
class Id {
public:
    // An empty placeholder, only for a record that a reader is about to fill.
    Id() = default;

    const std::string& str() const { return value_; }
    std::string_view view() const { return value_; }

    bool operator==(const Id&) const = default;
    auto operator<=>(const Id&) const = default;

private:
    friend std::expected<Id, IdError> validate_id(std::string_view text);
    explicit Id(std::string value) : value_(std::move(value)) {}
    std::string value_;
};

// A text that is not a valid id; keeps a copy of it.
struct IdError {
    std::string text;
    std::string message() const;
    bool operator==(const IdError&) const = default;
};

// The only way to make an Id.
std::expected<Id, IdError> validate_id(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Enumerations. EnumNames<E>::names holds the JSON string of each variant in declaration
// order, indexed by the variant's value.

enum class Kind : std::uint8_t { basic, word, phrase, grammar };
enum class Pos : std::uint8_t {
    noun,
    pronoun,
    numeral,
    counter,
    verb,
    adjective,
    adverb,
    determiner,
    particle,
    interjection,
    conjunction,
    expression,
};
enum class Register : std::uint8_t { casual, polite, formal };
enum class DeckPurpose : std::uint8_t { general, language };

template <typename E>
struct EnumNames;

template <>
struct EnumNames<Kind> {
    static constexpr std::array<std::string_view, 4> names{"basic", "word", "phrase", "grammar"};
};
template <>
struct EnumNames<Pos> {
    static constexpr std::array<std::string_view, 12> names{
        "noun",   "pronoun",    "numeral",  "counter",      "verb",        "adjective",
        "adverb", "determiner", "particle", "interjection", "conjunction", "expression"};
};
template <>
struct EnumNames<Register> {
    static constexpr std::array<std::string_view, 3> names{"casual", "polite", "formal"};
};
template <>
struct EnumNames<DeckPurpose> {
    static constexpr std::array<std::string_view, 2> names{"general", "language"};
};

template <typename E>
constexpr std::string_view enum_name(E value) {
    return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

// The variant whose JSON string is exactly `name` (case matters).
template <typename E>
constexpr std::optional<E> parse_enum(std::string_view name) {
    const auto& names = EnumNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<E>(i);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Records, fields in declaration order.

// A piece of a word: a stem, an ending or a particle.
struct Part {
    Text text;
    Localized gloss;
    bool operator==(const Part&) const = default;
};

// One word of a phrase or example, exactly as written there.
struct Word {
    Text text;
    Localized gloss;
    std::optional<Text> lemma;
    std::optional<Pos> pos;
    std::vector<Part> parts;
    std::optional<Localized> note;
    bool operator==(const Word&) const = default;
};

// A conjugated form of a verb or adjective.
struct Form {
    Text text;
    Localized label;
    bool operator==(const Form&) const = default;
};

struct Example {
    Text text;
    Localized meaning;
    std::vector<Word> words;
    std::optional<Register> register_;  // JSON key "register"
    bool operator==(const Example&) const = default;
};

// A word easily confused with the card's own.
struct Compare {
    Text text;
    Localized meaning;
    std::optional<Localized> note;
    bool operator==(const Compare&) const = default;
};

struct Card {
    Id id;
    Kind kind = Kind::basic;
    Text text;
    Localized meaning;
    std::optional<Pos> pos;
    std::optional<Text> lemma;
    std::optional<Text> romanization;
    std::optional<Text> hanja;
    std::optional<Register> register_;  // JSON key "register"
    std::optional<Localized> pattern;
    std::optional<Localized> literal;
    std::optional<Localized> note;
    std::vector<Word> words;
    std::vector<Form> forms;
    std::vector<Example> examples;
    std::vector<Compare> compare;
    std::vector<Text> tags;
    std::optional<bool> reverse;  // unset: the deck's reverse applies
    bool operator==(const Card&) const = default;
};

struct Deck {
    std::optional<std::string> schema;  // JSON key "$schema", kept exactly as written
    std::uint32_t format = 0;
    Id id;
    Text title;
    Lang language;
    std::optional<std::vector<Lang>> answer_languages;
    std::optional<DeckPurpose> purpose;
    lang::CustomLanguages custom_languages;
    std::optional<Text> description;
    bool reverse = false;
    std::vector<Card> cards;
    bool operator==(const Deck&) const = default;
};

// ---------------------------------------------------------------------------------------------
// What a missing key or a JSON null means for each field, and when writers leave it out.

enum class Presence : std::uint8_t {
    required,   // missing key refused, null refused, always written
    optional,   // missing key or null: unset; left out when unset (a set empty list is written)
    defaulted,  // missing key: the default (empty list or map, false); null refused; left out
                // when equal to the default
};

struct FieldRule {
    std::string_view key;
    Presence presence;
};

// RecordRules<R>::name is the record's name in reader messages; ::fields lists its keys in
// declaration order, matching the struct's members one to one.
template <typename R>
struct RecordRules;

template <>
struct RecordRules<Deck> {
    static constexpr std::string_view name = "Deck";
    static constexpr std::array<FieldRule, 11> fields{{
        {"$schema", Presence::optional},
        {"format", Presence::required},
        {"id", Presence::required},
        {"title", Presence::required},
        {"language", Presence::required},
        {"answer_languages", Presence::optional},
        {"purpose", Presence::optional},
        {"custom_languages", Presence::defaulted},
        {"description", Presence::optional},
        {"reverse", Presence::defaulted},
        {"cards", Presence::required},
    }};
};

template <>
struct RecordRules<Card> {
    static constexpr std::string_view name = "Card";
    static constexpr std::array<FieldRule, 18> fields{{
        {"id", Presence::required},
        {"kind", Presence::required},
        {"text", Presence::required},
        {"meaning", Presence::required},
        {"pos", Presence::optional},
        {"lemma", Presence::optional},
        {"romanization", Presence::optional},
        {"hanja", Presence::optional},
        {"register", Presence::optional},
        {"pattern", Presence::optional},
        {"literal", Presence::optional},
        {"note", Presence::optional},
        {"words", Presence::defaulted},
        {"forms", Presence::defaulted},
        {"examples", Presence::defaulted},
        {"compare", Presence::defaulted},
        {"tags", Presence::defaulted},
        {"reverse", Presence::optional},
    }};
};

template <>
struct RecordRules<Word> {
    static constexpr std::string_view name = "Word";
    static constexpr std::array<FieldRule, 6> fields{{
        {"text", Presence::required},
        {"gloss", Presence::required},
        {"lemma", Presence::optional},
        {"pos", Presence::optional},
        {"parts", Presence::defaulted},
        {"note", Presence::optional},
    }};
};

template <>
struct RecordRules<Part> {
    static constexpr std::string_view name = "Part";
    static constexpr std::array<FieldRule, 2> fields{{
        {"text", Presence::required},
        {"gloss", Presence::required},
    }};
};

template <>
struct RecordRules<Form> {
    static constexpr std::string_view name = "Form";
    static constexpr std::array<FieldRule, 2> fields{{
        {"text", Presence::required},
        {"label", Presence::required},
    }};
};

template <>
struct RecordRules<Example> {
    static constexpr std::string_view name = "Example";
    static constexpr std::array<FieldRule, 4> fields{{
        {"text", Presence::required},
        {"meaning", Presence::required},
        {"words", Presence::defaulted},
        {"register", Presence::optional},
    }};
};

template <>
struct RecordRules<Compare> {
    static constexpr std::string_view name = "Compare";
    static constexpr std::array<FieldRule, 3> fields{{
        {"text", Presence::required},
        {"meaning", Presence::required},
        {"note", Presence::optional},
    }};
};

template <>
struct RecordRules<lang::Definition> {
    static constexpr std::string_view name = "Definition";
    static constexpr std::array<FieldRule, 1> fields{{
        {"name", Presence::required},
    }};
};

// ---------------------------------------------------------------------------------------------
// Format gates: a newer format only adds.

inline constexpr std::uint32_t oldest_format = 1;
inline constexpr std::uint32_t newest_format = 3;
// Basic cards arrive in format 2.
inline constexpr std::uint32_t basic_cards_format = 2;
// answer_languages, purpose, custom_languages, and tags with a script, a three-digit area or
// a custom id arrive in format 3.
inline constexpr std::uint32_t language_settings_format = 3;

inline constexpr std::size_t max_cards = 10000;
inline constexpr std::size_t max_deck_languages = 16;

// Whether the deck uses any of the deck-wide language settings that need format 3.
bool has_language_settings(const Deck& deck);

// Whether a card is studied with its answer as the prompt: its own flag, else the deck's.
bool studied_in_reverse(const Deck& deck, const Card& card);

}  // namespace fernwick_core::model
