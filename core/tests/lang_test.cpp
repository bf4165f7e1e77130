/*
 * Checks the rules for language tags, for lists of translations, for custom languages with their
 * definitions, and for the defaults that combine them. The checks run in a fixed order and stop at
 * the first failure, so many rows break two rules at once to show which one is reported. Small
 * builders turn string lists into the types under test without applying the rules themselves,
 * which is how invalid combinations can be made. The last test shows these errors turning into
 * JSON reader faults.
 */
#include "fernwick_core/lang.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "deck_values.hpp"
#include "fernwick_core/json.hpp"

namespace fernwick_core::lang {
namespace {

using namespace fernwick_core::test_values;

// A custom ID is the prefix and four groups of eight lower-case hex digits, 40 bytes in all. Many
// refused rows below are this text with one thing changed.
constexpr std::string_view custom_a = "x-fw-0123abcd-0123abcd-0123abcd-0123abcd";
constexpr std::string_view custom_b = "x-fw-ffffffff-00000000-12345678-9abcdef0";

// A language has two or three lower-case letters, then optionally a script of four letters with a
// capital first, then a region of two capitals or three digits, in that order. Only the shape is
// checked, so "xx" passes without being a known language.
TEST(LanguageTag, AcceptsOnlyTheCanonicalForm) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"en", true},
        {"und", true},
        {"xx", true},
        {"zh-Hant", true},
        {"pt-BR", true},
        {"es-419", true},
        {"sr-Latn-RS", true},
        {"en-Latn-US", true},
        {"abc-Defg-123", true},
        {std::string(custom_a), true},
        {"x-fw-0123ABCD-0123abcd-0123abcd-0123abcd", false},  // upper-case hex digit
        {"x-fw-0123abcd-0123abcd-0123abcd", false},           // three groups
        {"x-fw-0123abcd-0123abcd-0123abcd-0123abcd-0123abcd", false},
        {"x-fw-0123abc-0123abcd-0123abcd-0123abcd", false},    // a group of seven
        {"x-fw-0123abcd-0123abcd-0123abcd-0123abcdx", false},  // 41 bytes
        {"x-fw-en", false},                                    // never read as a standard tag
        {"x-fw-", false},
        {"x-fwz", false},
        {"x", false},
        {"", false},
        {"e", false},
        {"engl", false},
        {"EN", false},
        {"en-us", false},
        {"zh-hant", false},
        {"en_US", false},
        {"en-US-Latn", false},
        {"en-", false},
        {"en-Latn-", false},
        {"en--US", false},
        {"en-USA", false},
        {"en-4190", false},
        {"en-Latn-US-x", false},
        {"zh-HANT", false},
        {"\u00E9n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_language_tag(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid);
        // Accepted text comes back byte for byte. Nothing is tidied up: "en-us" is refused rather
        // than turned into "en-US", so two equal tags always have equal text.
        if (parsed) {
            EXPECT_EQ(parsed->str(), c.text);
        }
    }
}

TEST(LanguageTag, MessageNamesTheRefusedTextUnchanged) {
    const auto parsed = parse_language_tag("en_US");
    ASSERT_FALSE(parsed.has_value());
    // The refused text is quoted as given, so the reader sees the underscore that caused the
    // refusal.
    EXPECT_EQ(parsed.error().message(),
              "\"en_US\" is not a canonical language tag: use \"en\", \"zh-Hant\", \"pt-BR\", or a defined "
              "custom-language ID");
}

// The narrower rule applies to tags that are already valid: no script, no numeric region and no
// custom ID. "es-419" is therefore a good tag that is still not admitted here.
TEST(LanguageTag, Format2AdmitsPlainLanguagesAndTwoLetterRegions) {
    const struct {
        std::string_view tag;
        bool admitted;
    } cases[] = {{"en", true},      {"pt-BR", true},       {"und", true},    {"zh-Hant", false},
                 {"es-419", false}, {"sr-Latn-RS", false}, {custom_a, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(is_format2_language_tag(tag(c.tag)), c.admitted);
    }
}

// Keeps order and repeats as given, which the duplicate and ordering tests depend on. The text is
// the same everywhere because only the tags matter.
std::vector<LocalizedEntry> entries(std::initializer_list<std::string_view> tags) {
    std::vector<LocalizedEntry> list;
    for (auto t : tags) list.push_back({tag(t), txt("text")});
    return list;
}

// The last row has 17 entries, "aa" to "ap" and then "aa" again, so it breaks both rules. It must
// report the count; checking duplicates first would name "aa" instead.
TEST(Localized, FromEntriesChecksCountBeforeDuplicates) {
    const struct {
        std::string name;
        std::vector<LocalizedEntry> entries;
        std::string message;
    } cases[] = {
        {"no entries", {}, "needs at least one translation, e.g. {\"en\": \"\u2026\", \"de\": \"\u2026\"}"},
        {"same tag twice", entries({"en", "en"}), "lists \"en\" twice"},
        {"third repeats first", entries({"en", "de", "en"}), "lists \"en\" twice"},
        {"17 entries with a repeated tag",
         entries({"aa", "ab", "ac", "ad", "ae", "af", "ag", "ah", "ai", "aj", "ak", "al", "am", "an", "ao",
                  "ap", "aa"}),
         "holds more than 16 translations"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = Localized::from_entries(c.entries);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error().message(), c.message);
    }
}

// Sixteen is the largest list allowed, and the tags run backwards so that any sorting would show.
TEST(Localized, KeepsTheGivenOrder) {
    const auto sixteen = entries(
        {"ap", "ao", "an", "am", "al", "ak", "aj", "ai", "ah", "ag", "af", "ae", "ad", "ac", "ab", "aa"});
    const auto made = Localized::from_entries(sixteen);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->entries(), sixteen);
    // The addresses are compared, not the texts: find points into the stored entries and makes no
    // copy, so the pointer must not outlive the object. A tag that is not there gives a null
    // pointer.
    EXPECT_EQ(made->find(tag("aa")), &made->entries().back().text);
    EXPECT_EQ(made->find(tag("en")), nullptr);
}

// Accepts any valid tag as a key, even "en". Only check_custom_languages objects to that, so the
// refused cases can be built here.
CustomLanguages definitions(std::initializer_list<std::pair<std::string_view, std::string_view>> list) {
    CustomLanguages map;
    for (const auto& [id, name] : list) map.emplace(tag(id), Definition{txt(name)});
    return map;
}

// 18 well-formed custom ids whose names all break the name rule.
CustomLanguages eighteen_bad_definitions() {
    CustomLanguages map;
    // The counter goes into the first hex group to keep the IDs distinct: 17 becomes 00000011. If
    // IDs repeated, the map would hold fewer than 18 entries and the limit would not be passed.
    for (int i = 0; i < 18; ++i) {
        map.emplace(tag(fmt::format("x-fw-{:08x}-00000000-00000000-00000000", i)),
                    Definition{txt("bad\tname")});
    }
    return map;
}

TEST(CustomLanguages, RulesAndTheirOrder) {
    // Each of these characters takes three bytes in UTF-8, so 40 of them make 120 bytes. A limit
    // that counted bytes would refuse this name, and the limit is on characters.
    const std::string forty_hangul = [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "가";
        return s;
    }();
    // The number of definitions and their keys come first, then each name, and only then names
    // that are alike. The last row has two names that match after lower-casing and also contain a
    // tab, and the tab wins. Control characters and marks that change text direction are refused,
    // but the zero-width space and joiner are accepted.
    const struct {
        std::string name;
        CustomLanguages map;
        // Left empty where the map must be accepted.
        std::optional<LangError::Kind> error;
    } cases[] = {
        {"empty map", {}, std::nullopt},
        {"one definition", definitions({{custom_a, "Elvish"}}), std::nullopt},
        {"18 definitions refused before any name is read", eighteen_bad_definitions(),
         LangError::Kind::definitions},
        {"a standard tag as key, refused before the names",
         definitions({{"en", "bad\tname"}, {custom_a, "Elvish"}}), LangError::Kind::definitions},
        {"names alike after lower-casing", definitions({{custom_a, "Kobold"}, {custom_b, "kobold"}}),
         LangError::Kind::duplicate_name},
        {"40 Hangul characters (120 bytes)", definitions({{custom_a, forty_hangul}}), std::nullopt},
        {"41 characters", definitions({{custom_a, forty_hangul + "a"}}), LangError::Kind::name},
        {"tab", definitions({{custom_a, "Elv\tish"}}), LangError::Kind::name},
        {"C1 control", definitions({{custom_a, "Elv\u0085ish"}}), LangError::Kind::name},
        {"delete", definitions({{custom_a, "Elv\x7Fish"}}), LangError::Kind::name},
        {"arabic letter mark", definitions({{custom_a, "Elv\u061Cish"}}), LangError::Kind::name},
        {"right-to-left mark", definitions({{custom_a, "Elv\u200Fish"}}), LangError::Kind::name},
        {"left-to-right override", definitions({{custom_a, "Elv\u202Dish"}}), LangError::Kind::name},
        {"left-to-right isolate", definitions({{custom_a, "Elv\u2066ish"}}), LangError::Kind::name},
        {"other format characters pass", definitions({{custom_a, "Elv\u200Bish\u200D"}}), std::nullopt},
        {"bad name reported before a later duplicate",
         definitions({{custom_a, "Elv\tish"}, {custom_b, "elv\tish"}}), LangError::Kind::name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = check_custom_languages(c.map);
        if (!c.error) {
            // The message is built only when the expectation fails, so error() is never asked of a
            // successful result.
            EXPECT_TRUE(checked.has_value()) << checked.error().message();
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().kind, *c.error);
        }
    }
}

// The lower end of the 1 to 40 range, tried on the single-name check without a map around it.
TEST(CustomLanguages, EmptyNameBreaksTheNameRule) {
    EXPECT_FALSE(check_custom_language_name("").has_value());
}

TEST(LangError, Messages) {
    const struct {
        // The second member carries the ID for an undefined language, which is the one message
        // here that shows it; the other kinds leave it empty.
        LangError error;
        std::string message;
    } cases[] = {
        {{LangError::Kind::answers, {}}, "choose between one and sixteen distinct answer languages"},
        {{LangError::Kind::name, {}},
         "a custom language name must contain 1\u201340 characters without control characters"},
        {{LangError::Kind::definitions, {}},
         "custom language definitions must use distinct custom IDs, with at most seventeen definitions"},
        {{LangError::Kind::undefined, std::string(custom_a)},
         "custom language x-fw-0123abcd-0123abcd-0123abcd-0123abcd needs a definition"},
        {{LangError::Kind::duplicate_name, {}},
         "choose different names for custom languages in the same deck"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

// Repeats are kept, so a list such as "en", "en" reaches the check as written.
std::vector<Lang> tags(std::initializer_list<std::string_view> list) {
    std::vector<Lang> out;
    for (auto t : list) out.push_back(tag(t));
    return out;
}

// Sixteen distinct languages pass, and adding one more that is also distinct fails, so the count
// alone must be the cause.
TEST(AnswerLanguages, OneToSixteenDistinct) {
    EXPECT_FALSE(check_answer_languages({}).has_value());
    EXPECT_FALSE(check_answer_languages(tags({"en", "en"})).has_value());
    const auto sixteen = tags(
        {"aa", "ab", "ac", "ad", "ae", "af", "ag", "ah", "ai", "aj", "ak", "al", "am", "an", "ao", "ap"});
    EXPECT_TRUE(check_answer_languages(sixteen).has_value());
    // A copy, because the list of sixteen is constant.
    auto seventeen = sixteen;
    seventeen.push_back(tag("aq"));
    EXPECT_FALSE(check_answer_languages(seventeen).has_value());
}

// The order is answer languages as a list, then the definitions, then whether each custom answer
// language is defined, and finally the learning language. Standard tags such as "en" need no
// definition.
TEST(LanguageDefaults, ValidateStopsAtTheFirstFailureInOrder) {
    const struct {
        std::string name;
        // Filled in the order answer languages, optional learning language, definitions.
        LanguageDefaults defaults;
        // The whole error is compared, including the ID. With custom_a as the answer language and
        // custom_b as the learning language, both undefined, only the ID shows that the answers
        // were looked at first.
        std::optional<LangError> error;
    } cases[] = {
        {"valid", {tags({"en", custom_a}), tag(custom_a), definitions({{custom_a, "Elvish"}})}, std::nullopt},
        {"answers before definitions",
         {{}, std::nullopt, definitions({{"en", "Elvish"}})},
         LangError{LangError::Kind::answers, {}}},
        {"definitions before undefined ids",
         {tags({custom_a}), std::nullopt, definitions({{"en", "Elvish"}})},
         LangError{LangError::Kind::definitions, {}}},
        {"duplicate names before undefined ids",
         {tags({"en", "x-fw-00000000-00000000-00000000-00000000"}), std::nullopt,
          definitions({{custom_a, "Kobold"}, {custom_b, "KOBOLD"}})},
         LangError{LangError::Kind::duplicate_name, {}}},
        {"undefined answer language",
         {tags({"en", custom_a}), std::nullopt, {}},
         LangError{LangError::Kind::undefined, std::string(custom_a)}},
        {"answer languages before the learning language",
         {tags({custom_a}), tag(custom_b), {}},
         LangError{LangError::Kind::undefined, std::string(custom_a)}},
        {"undefined learning language after both list checks",
         {tags({"en"}), tag(custom_a), {}},
         LangError{LangError::Kind::undefined, std::string(custom_a)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each failing row but the simplest ones also breaks a later rule, so swapping two checks
        // inside validate changes the reported kind or ID.
        const auto validated = c.defaults.validate();
        if (!c.error) {
            EXPECT_TRUE(validated.has_value()) << validated.error().message();
        } else {
            ASSERT_FALSE(validated.has_value());
            EXPECT_EQ(validated.error(), *c.error);
        }
    }
}

}  // namespace
}  // namespace fernwick_core::lang

namespace fernwick_core::lang {
namespace {

// All three error types turn into the same kind of reader fault and keep their own wording, so a
// bad value in a file reads the same as one refused elsewhere.
TEST(LanguageErrors, BecomeReaderFaultsWithTheirOwnText) {
    const json::Error errors[] = {
        InvalidLang{"EN"}.to_json_error(),
        LocalizedError{LocalizedError::Kind::duplicate, "en"}.to_json_error(),
        LangError{LangError::Kind::name, {}}.to_json_error(),
    };
    // Matched to the errors by index, so a new error needs its message at the same place in this
    // list.
    const std::string messages[] = {
        InvalidLang{"EN"}.message(),
        "lists \"en\" twice",
        "a custom language name must contain 1\u201340 characters without control characters",
    };
    for (std::size_t i = 0; i < std::size(errors); ++i) {
        EXPECT_EQ(errors[i].kind, json::ErrorKind::data);
        EXPECT_EQ(errors[i].message, messages[i]);
        // The conversion cannot know a line or column. The position stays empty until the reader
        // that met the value fills it in.
        EXPECT_FALSE(errors[i].position.has_value());
    }
}

}  // namespace
}  // namespace fernwick_core::lang
