// The card readers of the application: the save_card argument (parsed value, field paths) and the
// card lists of shared-deck previews (JSON text, line and column), and the study rating.
#include "fernwick/card_records.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fernwick_core/json_value.hpp"

namespace fernwick {
namespace {

namespace json = fernwick_core::json;
namespace model = fernwick_core::model;

// The save_card reading of a card argument given as JSON text: "ok" or "path: message".
std::string from_argument(std::string_view text) {
    // Parses the text into a value tree first and hands that to the card reader, so a fault can be
    // located by its path in the tree but not by line and column. A fault in the card itself, such
    // as a missing field, has the path ".".
    auto value = json::parse_value(text);
    if (!value) return "not JSON: " + value.error().to_string();
    auto card = card_from_argument(std::move(*value));
    if (!card) return argument_fault_message(card.error());
    return "ok";
}

// The preview reading of a list holding the card: "ok" or "message at line L column C".
std::string from_text(std::string_view card) {
    // The added bracket moves the card one column to the right, so its opening brace is column 2.
    // The expected columns in the tests below include this shift.
    auto text = fmt::format("[{}]", card);
    json::Reader reader(text);
    auto cards = cards_from_text(reader);
    if (!cards) return cards.error().to_string();
    return "ok";
}

// For cards that must be accepted. A refusal is recorded as a failure with its message, and an
// empty card is returned so that the test can go on to its other checks. Text that is not JSON
// throws from value() instead.
model::Card argument_card(std::string_view text) {
    auto card = card_from_argument(json::parse_value(text).value());
    EXPECT_TRUE(card.has_value()) << (card ? "" : argument_fault_message(card.error()));
    return card.value_or(model::Card{});
}

// The same for the text reader. The list must also yield exactly one card; with another count the
// empty card comes back and the caller's comparison fails.
model::Card text_card(std::string_view card) {
    auto text = fmt::format("[{}]", card);
    json::Reader reader(text);
    auto cards = cards_from_text(reader);
    EXPECT_TRUE(cards.has_value()) << (cards ? "" : cards.error().to_string());
    return cards && cards->size() == 1 ? cards->front() : model::Card{};
}

// Counts pieces, not bytes or characters: two jamo repeated 2000 times are 4000 code points.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A card around the given extra members.
std::string card_with(std::string_view members) {
    // The members are pasted straight after the meaning, so they must begin with a comma or be
    // empty. The text holds two syllables of three bytes each, which matters wherever a test
    // counts columns.
    return fmt::format(R"({{"id":"c","kind":"phrase","text":"가요","meaning":{{"en":"go"}}{}}})", members);
}

// The 18 keys stand in the order the reader lists them, which is also the order of elements when a
// card is given as an array: `id` is element 0, `meaning` 3, `words` 12 and `reverse` 17. A new
// card field changes this text, the "18 elements" message and the full-length array cases.
const std::string card_keys =
    "one of `id`, `kind`, `text`, `meaning`, `pos`, `lemma`, `romanization`, `hanja`, `register`, `pattern`, "
    "`literal`, `note`, `words`, `forms`, `examples`, `compare`, `tags`, `reverse`";
const std::string translations = "translations keyed by language code, e.g. {\"en\": \"body\", \"de\": \"Körper\"}";
// Follows the rejected tag in quotes. The tag is not trimmed or lowercased before the check, so
// both "EN" and "en " are refused.
const std::string bad_tag =
    "is not a canonical language tag: use \"en\", \"zh-Hant\", \"pt-BR\", or a defined "
    "custom-language ID";

// `name` becomes part of the test's name, so it may hold only letters, digits and underscores and
// must be unique in its table. `outcome` is the whole result of from_argument, either "ok" or a
// path and message.
struct ArgumentCase {
    std::string name;
    std::string card;
    std::string outcome;
};

// Instantiated under the prefix `Cards`, which keeps these tests in a suite of their own. The
// plain TEST further down also uses the name CardArgument but has another fixture class, and
// GoogleTest fails a suite that mixes the two.
class CardArgument : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(CardArgument, NamesThePathOfTheFailingValue) {
    EXPECT_EQ(from_argument(GetParam().card), GetParam().outcome);
}

// Paths count elements from zero: the blank Korean gloss in the second example's first word is
// examples[1].words[0].gloss.ko. A card array needs its first four elements and may have at most
// 18, so lengths 3 and 19 fail with different messages. The meaning with 17 languages is one over
// the limit. Null is refused for lists such as `words`, and in the object form of `kind` or
// `register` the name is checked before its value, so `formel` is reported although 3 would be
// wrong too.
INSTANTIATE_TEST_SUITE_P(
    Cards, CardArgument,
    ::testing::Values(
        ArgumentCase{"minimal", card_with(""), "ok"},
        ArgumentCase{
            "empty_gloss_deep_in_an_example",
            card_with(R"(,"examples":[{"text":"a","meaning":{"en":"a"}},)"
                      R"({"text":"b","meaning":{"en":"b"},"words":[{"text":"b","gloss":{"en":"b","ko":" "}}]}])"),
            "examples[1].words[0].gloss.ko: must not be empty"},
        ArgumentCase{"missing_meaning", R"({"id":"c","kind":"word","text":"x"})", ".: missing field `meaning`"},
        ArgumentCase{"missing_id_before_kind", R"({"text":"x"})", ".: missing field `id`"},
        ArgumentCase{"upper_case_tag", R"({"id":"c","kind":"word","text":"x","meaning":{"EN":"x"}})",
                     "meaning.EN: \"EN\" " + bad_tag},
        ArgumentCase{"tag_with_blank", R"({"id":"c","kind":"word","text":"x","meaning":{"en ":"x"}})",
                     "meaning.en : \"en \" " + bad_tag},
        ArgumentCase{"blank_text", R"({"id":"c","kind":"word","text":" \t","meaning":{"en":"x"}})",
                     "text: must not be empty"},
        ArgumentCase{"unknown_key", card_with(R"(,"colour":"red")"),
                     "colour: unknown field `colour`, expected " + card_keys},
        ArgumentCase{"meaning_as_string", R"({"id":"c","kind":"word","text":"x","meaning":"x"})",
                     "meaning: invalid type: string \"x\", expected " + translations},
        ArgumentCase{"meaning_empty", R"({"id":"c","kind":"word","text":"x","meaning":{}})",
                     "meaning: needs at least one translation, e.g. {\"en\": \"…\", \"de\": \"…\"}"},
        ArgumentCase{"meaning_17_entries",
                     R"({"id":"c","kind":"word","text":"x","meaning":{"aa":"x","ab":"x","ac":"x","ad":"x","ae":"x",)"
                     R"("af":"x","ag":"x","ah":"x","ai":"x","aj":"x","ak":"x","al":"x","am":"x","an":"x","ao":"x",)"
                     R"("ap":"x","aq":"x"}})",
                     "meaning: holds more than 16 translations"},
        ArgumentCase{"card_of_wrong_type", "7", ".: invalid type: integer `7`, expected struct Card"},
        ArgumentCase{"id_with_leading_blank", R"({"id":" c","kind":"word","text":"x","meaning":{"en":"x"}})",
                     "id: \" c\" is not a valid id: use 1 to 64 lowercase letters, digits and hyphens, e.g. "
                     "\"saenggak\""},
        ArgumentCase{"words_null", card_with(R"(,"words":null)"), "words: invalid type: null, expected a sequence"},
        ArgumentCase{"reverse_not_boolean", card_with(R"(,"reverse":"yes")"),
                     "reverse: invalid type: string \"yes\", expected a boolean"},
        ArgumentCase{"kind_value_not_null", R"({"id":"c","kind":{"phrase":1},"text":"x","meaning":{"en":"x"}})",
                     "kind.phrase: invalid type: integer `1`, expected unit"},
        ArgumentCase{"kind_empty_object", R"({"id":"c","kind":{},"text":"x","meaning":{"en":"x"}})",
                     "kind: invalid value: map, expected map with a single key"},
        ArgumentCase{"kind_two_keys",
                     R"({"id":"c","kind":{"word":null,"phrase":null},"text":"x","meaning":{"en":"x"}})",
                     "kind: invalid value: map, expected map with a single key"},
        ArgumentCase{"kind_null", R"({"id":"c","kind":null,"text":"x","meaning":{"en":"x"}})",
                     "kind: invalid type: null, expected string or map"},
        ArgumentCase{"pos_number", card_with(R"(,"pos":3)"), "pos: invalid type: integer `3`, expected string or map"},
        ArgumentCase{"pos_wrong_case", card_with(R"(,"pos":"Noun")"),
                     "pos: unknown variant `Noun`, expected one of `noun`, `pronoun`, `numeral`, `counter`, `verb`, "
                     "`adjective`, `adverb`, `determiner`, `particle`, `interjection`, `conjunction`, `expression`"},
        ArgumentCase{"register_value_not_null",
                     card_with(R"(,"examples":[{"text":"a","meaning":{"en":"a"},"register":{"formal":3}}])"),
                     "examples[0].register.formal: invalid type: integer `3`, expected unit"},
        ArgumentCase{"register_unknown_name_before_its_value",
                     card_with(R"(,"examples":[{"text":"a","meaning":{"en":"a"},"register":{"formel":3}}])"),
                     "examples[0].register: unknown variant `formel`, expected one of `casual`, `polite`, `formal`"},
        ArgumentCase{"form_without_label", card_with(R"(,"forms":[{"text":"가요"}])"),
                     "forms[0]: missing field `label`"},
        ArgumentCase{"form_label_null", card_with(R"(,"forms":[{"text":"가요","label":null}])"),
                     "forms[0].label: invalid type: null, expected " + translations},
        ArgumentCase{"form_array_of_three", card_with(R"(,"forms":[["가요",{"en":"x"},1]])"),
                     "forms[0]: invalid length 3, expected fewer elements in array"},
        ArgumentCase{"form_array_of_one", card_with(R"(,"forms":[["가요"]])"),
                     "forms[0]: invalid length 1, expected struct Form with 2 elements"},
        ArgumentCase{"word_array_of_seven", card_with(R"(,"words":[["가",{"en":"go"},null,null,[],null,1]])"),
                     "words[0]: invalid length 7, expected fewer elements in array"},
        ArgumentCase{"word_parts_null", card_with(R"(,"words":[{"text":"가","gloss":{"en":"go"},"parts":null}])"),
                     "words[0].parts: invalid type: null, expected a sequence"},
        ArgumentCase{"compare_unknown_key", card_with(R"(,"compare":[{"text":"a","meaning":{"en":"a"},"hint":"b"}])"),
                     "compare[0].hint: unknown field `hint`, expected one of `text`, `meaning`, `note`"},
        ArgumentCase{"record_of_wrong_type", card_with(R"(,"examples":["a"])"),
                     "examples[0]: invalid type: string \"a\", expected struct Example"},
        ArgumentCase{"optional_text_blank", card_with(R"(,"lemma":" ")"), "lemma: must not be empty"},
        ArgumentCase{"third_tag_blank", card_with(R"(,"tags":["a","b"," "])"), "tags[2]: must not be empty"},
        ArgumentCase{"deep_part_gloss",
                     card_with(R"(,"examples":[{"text":"a","meaning":{"en":"a"}},{"text":"a","meaning":{"en":"a"}},)"
                               R"({"text":"a","meaning":{"en":"a"},"words":[{"text":"a","gloss":{"en":"a"},"parts":[)"
                               R"({"text":"a","gloss":{"en":"a"}},{"text":"a","gloss":{"en":""}}]}]}])"),
                     "examples[2].words[0].parts[1].gloss.en: must not be empty"},
        ArgumentCase{"array_form_of_three", R"(["c","word","x"])",
                     ".: invalid length 3, expected struct Card with 18 elements"},
        ArgumentCase{"array_form_bad_id", R"(["C","word","x",{"en":"x"}])",
                     "[0]: \"C\" is not a valid id: use 1 to 64 lowercase letters, digits and hyphens, e.g. "
                     "\"saenggak\""},
        ArgumentCase{"array_form_text", R"(["c","word",5,{"en":"x"}])",
                     "[2]: invalid type: integer `5`, expected a string"},
        ArgumentCase{"array_form_of_nineteen",
                     R"(["c","word","x",{"en":"x"},null,null,null,null,null,null,null,null,[],[],[],[],[],null,1])",
                     ".: invalid length 19, expected fewer elements in array"}),
    [](const auto& info) { return info.param.name; });

// Shows that the object form, the short array and the full array lead to equal cards, and which
// value stands for a field left out: null for optional single values, an empty list for lists.
TEST(CardArgument, FillsDefaultsAndAcceptsEveryShapeAlike) {
    const auto minimal = argument_card(R"({"id":"c","kind":"word","text":"x","meaning":{"en":"y"}})");
    // The optionals convert to bool by presence, not by content, so a stored `reverse` of false
    // would fail here as well.
    EXPECT_FALSE(minimal.pos || minimal.lemma || minimal.romanization || minimal.hanja || minimal.register_ ||
                 minimal.pattern || minimal.literal || minimal.note || minimal.reverse);
    EXPECT_TRUE(minimal.words.empty() && minimal.forms.empty() && minimal.examples.empty() && minimal.compare.empty() &&
                minimal.tags.empty());

    EXPECT_EQ(argument_card(R"(["c","word","x",{"en":"y"}])"), minimal);
    // All 18 elements are written out: eight nulls for `pos` to `note`, five empty lists for
    // `words` to `tags`, and null for `reverse`. The kind is in its object form and the text has
    // blanks to trim, yet the result equals the minimal card.
    EXPECT_EQ(
        argument_card(
            R"(["c",{"word":null},"  x  ",{"en":"y"},null,null,null,null,null,null,null,null,[],[],[],[],[],null])"),
        minimal);
    EXPECT_EQ(argument_card(R"({"id":"c","kind":"word","text":"x","meaning":{"en":"y"},"reverse":null})"), minimal);
    // An explicit false is kept apart from a missing value, whereas null in the line above counts
    // as missing.
    EXPECT_EQ(argument_card(R"({"id":"c","kind":"word","text":"x","meaning":{"en":"y"},"reverse":false})").reverse,
              std::optional<bool>(false));

    const auto phrase = argument_card(R"({"id":"c","kind":{"phrase":null},"text":"x","meaning":{"en":"y"}})");
    EXPECT_EQ(phrase.kind, model::Kind::phrase);

    // A word's later fields may be left off or given as null and an empty list.
    const auto words = argument_card(card_with(R"(,"words":[["가",{"en":"go"}],["가",{"en":"go"},null,null,[],null],)"
                                               R"({"text":"가","gloss":{"en":"go"},"pos":{"noun":null}},)"
                                               R"(["가",{"en":"go"},null,"noun"]])"));
    // Must stop the test on a wrong count, because the elements are indexed below. The second word
    // spells out all six elements and equals the first, which has two; in the last word `pos` is
    // the fourth element.
    ASSERT_EQ(words.words.size(), 4u);
    EXPECT_EQ(words.words[0], words.words[1]);
    EXPECT_EQ(words.words[2].pos, std::optional(model::Pos::noun));
    EXPECT_EQ(words.words[3].pos, std::optional(model::Pos::noun));
}

// With two faults, the parsed value meets its keys in ascending byte order and the text in
// document order, so the two readers report different faults.
TEST(CardReaders, ReportTheFirstFaultInTheirOwnKeyOrder) {
    // Both `text` and `kind` are wrong. Sorted, the keys run id, kind, meaning, text, so the
    // parsed value fails at `kind`. In the document `text` comes first, and its closing quote is
    // column 11 once the list bracket is counted.
    const std::string card = R"({"text":"","kind":"noun","id":"c","meaning":{"en":"x"}})";
    EXPECT_EQ(from_argument(card),
              "kind: unknown variant `noun`, expected one of `basic`, `word`, `phrase`, `grammar`");
    EXPECT_EQ(from_text(card), "must not be empty at line 1 column 11");

    // The same order decides how translations are stored: the argument reader yields de, en, ko,
    // the text reader ko, en, de as written. Code that compares or displays a localized text must
    // not expect one order from both readers.
    const std::string localized = card_with(R"(,"note":{"ko":"가","en":"b","de":"c"})");
    auto tags = [](const model::Card& c) {
        std::string out;
        for (const auto& entry : *c.note) out += entry.lang.str() + " ";
        return out;
    };
    EXPECT_EQ(tags(argument_card(localized)), "de en ko ");
    EXPECT_EQ(tags(text_card(localized)), "ko en de ");
}

// Like ArgumentCase, but `outcome` ends in a line and column instead of starting with a path.
struct TextCase {
    std::string name;
    std::string card;
    std::string outcome;
};

class CardListText : public ::testing::TestWithParam<TextCase> {};

TEST_P(CardListText, NamesLineAndColumn) {
    EXPECT_EQ(from_text(GetParam().card), GetParam().outcome);
}

// Columns count bytes from 1, including the list bracket. In `[{"id":"c","id":"d"}]` the second
// key ends at column 15, where the duplicate is reported. Members added through card_with start
// with their comma at column 65, so in `,"pos":1` the number is at 72; its two syllables account
// for 6 of the bytes before. A repeated language is reported later, at the closing brace of its
// object (column 91). The nineteenth card element and the seventh word element are seen as
// trailing characters, where the argument reader speaks of an invalid length.
INSTANTIATE_TEST_SUITE_P(
    Cards, CardListText,
    ::testing::Values(TextCase{"minimal", card_with(""), "ok"},
                    TextCase{"array_form", R"(["c","word","x",{"en":"y"}])", "ok"},
                    TextCase{"card_key_twice", R"({"id":"c","id":"d"})", "duplicate field `id` at line 1 column 15"},
                    TextCase{
                        "card_of_nineteen",
                        R"(["c","word","x",{"en":"x"},null,null,null,null,null,null,null,null,[],[],[],[],[],null,1])",
                        "trailing characters at line 1 column 89"},
                    TextCase{"word_of_seven", card_with(R"(,"words":[["가",{"en":"go"},null,null,[],null,1]])"),
                             "trailing characters at line 1 column 112"},
                    TextCase{"word_trailing_comma", card_with(R"(,"words":[["가",{"en":"go"},]])"),
                             "trailing comma at line 1 column 94"},
                    TextCase{"compare_text_twice", card_with(R"(,"compare":[{"text":"a","text":"b"}])"),
                             "duplicate field `text` at line 1 column 94"},
                    TextCase{"compare_wrong_case_key", card_with(R"(,"compare":[{"Text":"a"}])"),
                             "unknown field `Text`, expected one of `text`, `meaning`, `note` at line 1 column 83"},
                    TextCase{"pos_value_not_null", card_with(R"(,"pos":{"noun":1})"),
                             "invalid type: integer `1`, expected unit at line 1 column 80"},
                    TextCase{"pos_number", card_with(R"(,"pos":1)"), "expected value at line 1 column 72"},
                    TextCase{"localized_tag_twice", card_with(R"(,"note":{"en":"a","en":"b"})"),
                             "lists \"en\" twice at line 1 column 91"},
                    TextCase{"words_null", card_with(R"(,"words":null)"),
                             "invalid type: null, expected a sequence at line 1 column 77"},
                    TextCase{"form_one_element", card_with(R"(,"forms":[["가"]])"),
                             "invalid length 1, expected struct Form with 2 elements at line 1 column 81"}),
    [](const auto& info) { return info.param.name; });

// The reader is left just behind the list, so a caller can go on reading the document around it:
// the next character it sees is the comma before "next". The list mixes a card in array form with
// one in object form.
TEST(CardListText, ReadsTheListAndStopsAfterIt) {
    const std::string text =
        R"( [ ["c","word","x",{"en":"y"}], {"id":"d","kind":"basic","text":"q","meaning":{"en":"a"}} ] ,"next")";
    json::Reader reader(text);
    auto cards = cards_from_text(reader);
    ASSERT_TRUE(cards.has_value()) << cards.error().to_string();
    ASSERT_EQ(cards->size(), 2u);
    EXPECT_EQ((*cards)[1].id.str(), "d");
    EXPECT_EQ(reader.peek(), std::optional<char>(','));

    json::Reader empty("[]");
    EXPECT_EQ(cards_from_text(empty).value().size(), 0u);
    // Column 0 means that nothing had been consumed when the object was refused.
    json::Reader object(R"({"cards":[]})");
    EXPECT_EQ(cards_from_text(object).error().to_string(), "invalid type: map, expected a sequence at line 1 column 0");
}

// The text rule applies alike to a card argument and to a card read from text: trimmed of
// White_Space, NFC without compatibility mappings, 1 to 2000 characters counted after NFC.
TEST(CardReaders, ApplyTheTextRule) {
    struct Case {
        std::string name;
        std::string input;
        std::string stored;  // empty: refused with `message`
        std::string message;
    };
    const std::vector<Case> cases = {
        {"trimmed", "  Hello  ", "Hello", ""},
        {"escaped blank at the end is white space", "Hi\\u0020", "Hi", ""},
        {"inner white space stays", "a  b\\nc", "a  b\nc", ""},
        {"jamo compose", "\u1100\u1161", "\uAC00", ""},
        {"compatibility ligature unchanged", "\uFB01", "\uFB01", ""},
        {"2000 characters", repeat("a", 2000), repeat("a", 2000), ""},
        {"2000 characters with blanks around", " " + repeat("a", 2000) + " ", repeat("a", 2000), ""},
        {"2001 that compose to 2000", repeat("a", 1999) + "e\u0301", repeat("a", 1999) + "\u00E9", ""},
        {"2001 characters", repeat("a", 2001), "", "is 2001 characters long; the limit is 2000"},
        {"white space only", "\\t\\n", "", "must not be empty"},
        {"empty", "", "", "must not be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto card = fmt::format(R"({{"id":"c","kind":"word","text":"{}","meaning":{{"en":"y"}}}})", c.input);
        // An empty `stored` marks a refusal, which works because an accepted text can't be empty.
        // The text reader's column varies with the length of the input, so just the message before
        // it is compared.
        if (c.stored.empty()) {
            EXPECT_EQ(from_argument(card), "text: " + c.message);
            EXPECT_TRUE(from_text(card).starts_with(c.message + " at line 1 column ")) << from_text(card);
        } else {
            EXPECT_EQ(argument_card(card).text.str(), c.stored);
            EXPECT_EQ(text_card(card).text.str(), c.stored);
        }
    }
    // The ligature is one character, so the composed syllable counts once too.
    EXPECT_EQ(argument_card(R"({"id":"c","kind":"word","text":")" + repeat("\u1100\u1161", 2000) +
                            R"(","meaning":{"en":"y"}})")
                  .text.str(),
              repeat("\uAC00", 2000));
}

// A rating follows the same rules as the enum fields of a card: a case-sensitive name, or an
// object with exactly one key whose value is null. The name is checked before the value, so
// {"best":1} reports the unknown name, while {"good":1} reports the integer.
TEST(Rating, ReadsANameOrAOneKeyObject) {
    struct Case {
        std::string argument;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {R"("again")", "again"},
        {R"("good")", "good"},
        {R"({"easy":null})", "easy"},
        {R"("Good")", "unknown variant `Good`, expected one of `again`, `hard`, `good`, `easy`"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"good":null,"easy":null})", "invalid value: map, expected map with a single key"},
        {R"({"good":1})", "invalid type: integer `1`, expected unit"},
        {R"({"best":1})", "unknown variant `best`, expected one of `again`, `hard`, `good`, `easy`"},
        {R"(3)", "invalid type: integer `3`, expected string or map"},
        {R"(null)", "invalid type: null, expected string or map"},
        {R"(["good"])", "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        auto rating = rating_from_argument(json::parse_value(c.argument).value());
        // Compares the bare message; unlike the card cases, no path is put in front of it.
        EXPECT_EQ(rating ? std::string(rating_name(*rating)) : rating.error().message, c.outcome);
    }
    // Fixes the numbers behind the names: counting the enum from 0 would leave the cases above
    // passing but fail here.
    EXPECT_EQ(static_cast<int>(Rating::again), 1);
    EXPECT_EQ(static_cast<int>(Rating::easy), 4);
}

}  // namespace
}  // namespace fernwick
