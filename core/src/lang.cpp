/*
 * Decides which texts count as language tags, and checks answer languages, translations and custom
 * language definitions against fixed limits. parse_language_tag sends a text to one of two
 * spelling tests and makes a Lang only if it passes; the later checks work on such Lang values and
 * need not look at spelling again. LanguageDefaults::validate runs those checks in turn and gives
 * back the first error. Errors carry a kind or the offending text, and the sentence for the user
 * is put together only when message() is called.
 */
#include "fernwick_core/lang.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

#include "fernwick_core/json.hpp"

namespace fernwick_core::lang {
namespace {

// True for an empty text, so the callers test the length as well.
bool all_of(std::string_view s, bool (*pred)(char)) {
    return std::all_of(s.begin(), s.end(), pred);
}
// These tests compare plain ASCII ranges, because the answer of std::islower and its kin depends
// on the locale.
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_lower_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f');
}

// The pieces between hyphens, empty ones kept; no tag has more than four, so splitting stops at
// a fifth (any fifth piece makes the tag invalid). Held in place: tags are read by the thousand.
class HyphenPieces {
public:
    // Holds views into the given text, which must outlive the object. Even an empty text gives one
    // (empty) piece, so index 0 can be read without a test; "zh-Hant-TW" gives three.
    explicit HyphenPieces(std::string_view s) {
        while (count_ < pieces_.size()) {
            const auto hyphen = s.find('-');
            pieces_[count_++] = s.substr(0, hyphen);
            if (hyphen == std::string_view::npos) break;
            s.remove_prefix(hyphen + 1);
        }
    }
    std::size_t size() const { return count_; }
    std::string_view operator[](std::size_t i) const { return pieces_[i]; }
    auto begin() const { return pieces_.begin(); }
    auto end() const { return pieces_.begin() + static_cast<std::ptrdiff_t>(count_); }

private:
    std::array<std::string_view, 5> pieces_{};
    std::size_t count_ = 0;
};

// Expects a text that is known to start with the prefix. After it come four groups of eight
// lower-case hex digits; a doubled hyphen gives an empty group, which fails the length test.
bool is_custom_id(std::string_view text) {
    const HyphenPieces groups(text.substr(custom_id_prefix.size()));
    return groups.size() == 4 && std::all_of(groups.begin(), groups.end(), [](std::string_view g) {
               return g.size() == 8 && all_of(g, is_lower_hex);
           });
}

// Accepts a language, then an optional script, then an optional region, in that order. Wrong case
// is refused and not corrected, so "en-us" fails and a tag has one accepted spelling.
bool is_standard_tag(std::string_view text) {
    const HyphenPieces pieces(text);
    const std::string_view language = pieces[0];
    if (language.size() < 2 || language.size() > 3 || !all_of(language, is_lower)) return false;
    std::size_t next = 1;
    // Length alone tells a script from a region, which has two letters or three digits. In "pt-BR"
    // the second piece has two characters, so it skips this block and is tested as a region.
    if (next < pieces.size() && pieces[next].size() == 4) {
        const std::string_view script = pieces[next];
        if (!is_upper(script[0]) || !all_of(script.substr(1), is_lower)) return false;
        ++next;
    }
    if (next < pieces.size()) {
        const std::string_view region = pieces[next];
        const bool letters = region.size() == 2 && all_of(region, is_upper);
        const bool area = region.size() == 3 && all_of(region, is_digit);
        if (!letters && !area) return false;
        ++next;
    }
    // Pieces left over make the tag invalid: "en-US-GB" stops at 2 of 3.
    return next == pieces.size();
}

// Control characters and the bidirectional marks, embeddings, overrides and isolates.
bool is_forbidden_in_name(UChar32 c) {
    // The first ranges take in tab, newline and delete; the rest are invisible characters that can
    // change the order in which the text around a name is shown.
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The ID is filled in only for the undefined kind, whose message names it.
std::unexpected<LangError> fail(LangError::Kind kind, std::string custom_id = {}) {
    return std::unexpected(LangError{kind, std::move(custom_id)});
}

}  // namespace

std::string InvalidLang::message() const {
    return fmt::format(
        "\"{}\" is not a canonical language tag: use \"en\", \"zh-Hant\", \"pt-BR\", or a defined "
        "custom-language ID",
        text);
}

json::Error InvalidLang::to_json_error() const {
    return json::Error::data(message());
}
json::Error LocalizedError::to_json_error() const {
    return json::Error::data(message());
}
json::Error LangError::to_json_error() const {
    return json::Error::data(message());
}

std::expected<Lang, InvalidLang> parse_language_tag(std::string_view text) {
    // The length is tested first, so an overlong text is refused without being split. A text with
    // the custom prefix is judged only as a custom ID and gets no second try as a standard tag.
    const bool valid = text.size() <= max_tag_bytes &&
                       (text.starts_with(custom_id_prefix) ? is_custom_id(text) : is_standard_tag(text));
    if (!valid) return std::unexpected(InvalidLang{std::string(text)});
    return Lang(std::string(text));
}

std::string LocalizedError::message() const {
    switch (kind) {
        case Kind::empty:
            return "needs at least one translation, e.g. {\"en\": \"\u2026\", \"de\": \"\u2026\"}";
        case Kind::duplicate:
            return fmt::format("lists \"{}\" twice", tag);
        case Kind::too_many:
            break;
    }
    return fmt::format("holds more than {} translations", max_localized_entries);
}

std::expected<Localized, LocalizedError> Localized::from_entries(std::vector<LocalizedEntry> entries) {
    if (entries.empty()) return std::unexpected(LocalizedError{LocalizedError::Kind::empty, {}});
    if (entries.size() > max_localized_entries) {
        return std::unexpected(LocalizedError{LocalizedError::Kind::too_many, {}});
    }
    // At most 16 entries, so a pairwise scan is cheaper than hashing.
    for (auto it = entries.begin() + 1; it != entries.end(); ++it) {
        const auto earlier =
            std::find_if(entries.begin(), it, [&](const auto& e) { return e.lang == it->lang; });
        if (earlier != it)
            return std::unexpected(LocalizedError{LocalizedError::Kind::duplicate, it->lang.str()});
    }
    return Localized(std::move(entries));
}

// Matches the exact tag, with no fallback from "pt-BR" to "pt". The pointer leads into this
// object's own entries, so it must not outlive them.
const text::Text* Localized::find(const Lang& lang) const {
    const auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.lang == lang; });
    return it == entries_.end() ? nullptr : &it->text;
}

std::string LangError::message() const {
    switch (kind) {
        case Kind::answers:
            return "choose between one and sixteen distinct answer languages";
        case Kind::name:
            return "a custom language name must contain 1\u201340 characters without control characters";
        case Kind::definitions:
            return "custom language definitions must use distinct custom IDs, with at most seventeen definitions";
        case Kind::undefined:
            return fmt::format("custom language {} needs a definition", custom_id);
        case Kind::duplicate_name:
            break;
    }
    return "choose different names for custom languages in the same deck";
}

std::expected<void, LangError> check_answer_languages(std::span<const Lang> languages) {
    if (languages.empty() || languages.size() > max_answer_languages) return fail(LangError::Kind::answers);
    // Holds views into the caller's languages, which is enough because the set ends with this
    // call.
    std::unordered_set<std::string_view> seen;
    for (const Lang& lang : languages) {
        if (!seen.insert(lang.view()).second) return fail(LangError::Kind::answers);
    }
    return {};
}

std::expected<void, LangError> check_custom_languages(const CustomLanguages& definitions) {
    if (definitions.size() > max_custom_languages) return fail(LangError::Kind::definitions);
    // All IDs are checked before any name, so a standard tag used as a key is reported ahead of a
    // bad name, wherever the two stand.
    for (const auto& [id, definition] : definitions) {
        if (!id.is_custom()) return fail(LangError::Kind::definitions);
    }
    std::unordered_set<std::string> lower_names;
    for (const auto& [id, definition] : definitions) {
        if (auto checked = check_custom_language_name(definition.name.view()); !checked) return checked;
        // Names are compared in lower case, so "Elvish" and "elvish" count as the same name.
        if (!lower_names.insert(text::to_lower_case(definition.name.view())).second) {
            return fail(LangError::Kind::duplicate_name);
        }
    }
    return {};
}

std::expected<void, LangError> check_custom_language_name(std::string_view name) {
    // A Definition's name is a Text and so never empty; an empty name from elsewhere is refused
    // by the same message, which promises 1 to 40 characters.
    const std::size_t characters = text::count_characters(name);
    if (characters == 0 || characters > max_custom_language_name_characters)
        return fail(LangError::Kind::name);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    // U8_NEXT moves the index itself by the length of each character, so the loop header has no
    // step.
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // A negative value means ill-formed UTF-8, which is refused like a forbidden character.
        if (c < 0 || is_forbidden_in_name(c)) return fail(LangError::Kind::name);
    }
    return {};
}

std::expected<void, LangError> check_custom_language_defined(const Lang& lang,
                                                             const CustomLanguages& definitions) {
    // Only custom IDs need a definition; a standard tag passes whatever the definitions hold.
    if (lang.is_custom() && !definitions.contains(lang)) return fail(LangError::Kind::undefined, lang.str());
    return {};
}

bool is_format2_language_tag(const Lang& lang) {
    if (lang.is_custom()) return false;
    const auto hyphen = lang.view().find('-');
    // Accepts a bare language or one followed by exactly two characters, which in a valid tag can
    // only be a letter region. "pt-BR" leaves 5 - 2 - 1 = 2 and passes; "zh-Hant" leaves 4 and
    // "es-419" leaves 3, so both fail.
    return hyphen == std::string_view::npos || lang.view().size() - hyphen - 1 == 2;
}

std::expected<void, LangError> LanguageDefaults::validate() const {
    if (auto checked = check_answer_languages(answer_languages); !checked) return checked;
    // The definitions are checked before any language is looked up in them, so a bad definition is
    // reported ahead of a missing one.
    if (auto checked = check_custom_languages(custom_languages); !checked) return checked;
    for (const Lang& lang : answer_languages) {
        if (auto checked = check_custom_language_defined(lang, custom_languages); !checked) return checked;
    }
    // The learning language is optional and need not be among the answer languages; if it is
    // custom, it needs a definition like them.
    if (learning_language) return check_custom_language_defined(*learning_language, custom_languages);
    return {};
}

}  // namespace fernwick_core::lang
