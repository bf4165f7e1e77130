// Language tags (Lang), texts keyed by language (Localized), custom languages and the
// language-settings rules that decks and the per-account language defaults share.
//
// Lang and Localized hold their invariants from construction on; the check_* functions and
// LanguageDefaults::validate apply the settings rules and return the first LangError. Every
// function is pure; values may be shared read-only between threads.
#pragma once

#include <compare>
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/text.hpp"

namespace fernwick_core::json {
struct Error;
}

namespace fernwick_core::lang {

inline constexpr std::size_t max_tag_bytes = 40;
inline constexpr std::string_view custom_id_prefix = "x-fw-";
inline constexpr std::size_t max_localized_entries = 16;
inline constexpr std::size_t max_answer_languages = 16;
inline constexpr std::size_t max_custom_languages = 17;
inline constexpr std::size_t max_custom_language_name_characters = 40;

struct InvalidLang;

// A language tag in canonical form: a standard tag (language, optional script, optional
// region or three-digit area) or a custom id "x-fw-" + four groups of eight hex digits.
// Equality and order are those of the tag's bytes.
class Lang {
public:
    // An empty placeholder, only for a record that a reader is about to fill.
    Lang() = default;

    const std::string& str() const { return tag_; }
    std::string_view view() const { return tag_; }
    bool is_custom() const { return tag_.starts_with(custom_id_prefix); }

    bool operator==(const Lang&) const = default;
    auto operator<=>(const Lang&) const = default;

private:
    friend std::expected<Lang, InvalidLang> parse_language_tag(std::string_view text);
    explicit Lang(std::string tag) : tag_(std::move(tag)) {}
    std::string tag_;
};

// A text that is not a canonical language tag; keeps a copy of it.
struct InvalidLang {
    std::string text;
    std::string message() const;
    // A data fault of the JSON reader with this message; the reader adds path and position.
    json::Error to_json_error() const;
    bool operator==(const InvalidLang&) const = default;
};

// Accepts only the canonical form; never re-cases or repairs a tag.
std::expected<Lang, InvalidLang> parse_language_tag(std::string_view text);

struct LocalizedEntry {
    Lang lang;
    text::Text text;
    bool operator==(const LocalizedEntry&) const = default;
};

struct LocalizedError {
    enum class Kind { empty, duplicate, too_many };
    Kind kind = Kind::empty;
    std::string tag;  // the repeated tag, for duplicate

    std::string message() const;
    // A data fault of the JSON reader with this message; the reader adds path and position.
    json::Error to_json_error() const;
    bool operator==(const LocalizedError&) const = default;
};

// Texts keyed by language: 1 to 16 entries, no tag twice, kept in the order given. Two values
// with the same entries in another order are different values.
class Localized {
public:
    // An empty placeholder, only for a record that a reader is about to fill.
    Localized() = default;

    // Checks, in this order: no entries, more than 16, a tag given again.
    static std::expected<Localized, LocalizedError> from_entries(std::vector<LocalizedEntry> entries);

    const std::vector<LocalizedEntry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    // The text of a language, or nullptr when it has no entry.
    const text::Text* find(const Lang& lang) const;

    bool operator==(const Localized&) const = default;

private:
    explicit Localized(std::vector<LocalizedEntry> entries) : entries_(std::move(entries)) {}
    std::vector<LocalizedEntry> entries_;
};

// The definition of one custom language: its display name, never a key.
struct Definition {
    text::Text name;
    bool operator==(const Definition&) const = default;
};

// Custom language id -> definition, ordered by the bytes of the id.
using CustomLanguages = std::map<Lang, Definition>;

// The language-settings error; variants in declaration order.
struct LangError {
    enum class Kind { answers, name, definitions, undefined, duplicate_name };
    Kind kind = Kind::answers;
    std::string custom_id;  // the id lacking a definition, for undefined

    std::string message() const;
    // A data fault of the JSON reader with this message; the reader adds path and position.
    json::Error to_json_error() const;
    bool operator==(const LangError&) const = default;
};

// 1 to 16 tags, all distinct.
std::expected<void, LangError> check_answer_languages(std::span<const Lang> languages);
// At most 17 entries, every key a custom id (all keys before any name), then each name by
// check_custom_language_name and names distinct after full lower-casing.
std::expected<void, LangError> check_custom_languages(const CustomLanguages& definitions);
// 1 to 40 characters, none of them a control or bidirectional formatting character.
std::expected<void, LangError> check_custom_language_name(std::string_view name);
// A custom id must be a key of the map; any other tag passes.
std::expected<void, LangError> check_custom_language_defined(const Lang& lang,
                                                             const CustomLanguages& definitions);
// Whether decks before format 3 may use the tag: a plain language or a two-letter region.
bool is_format2_language_tag(const Lang& lang);

// A learner's language settings (shared with the settings file and the account).
struct LanguageDefaults {
    std::vector<Lang> answer_languages;
    std::optional<Lang> learning_language;
    CustomLanguages custom_languages;

    // The answer languages, then the definitions, then that every custom id in use is defined
    // (answer languages in order, then the learning language); the first failure wins.
    std::expected<void, LangError> validate() const;
    bool operator==(const LanguageDefaults&) const = default;
};

}  // namespace fernwick_core::lang
