/*
 * Checks the reading and writing of deck files down to the byte: which texts load, which finding
 * refuses the others, and what the writer gives back. Small builders wrap a card or an extra key
 * in an otherwise valid deck, so a row of the table can differ from a good file in one place and
 * its column can be worked out by hand. The later tests cover the size limit, the cap on findings,
 * round trips, the change from indented to compact output and the comparison of load states. They
 * share no state, so they can run in any order.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/json_value.hpp"
#include "deck_values.hpp"

namespace deck_file = fernwick_core::deck_file;
namespace deck_json = fernwick_core::deck_json;
namespace check = fernwick_core::check;

namespace {

// One valid card, and a deck around the given cards (the cards start at column 58 of line 1).
constexpr std::string_view card_ok = R"({"id":"c","kind":"word","text":"사과","meaning":{"en":"apple"}})";

// The text before the cards is 58 bytes long, so byte n of the first card is column 58 + n. In the
// row unknown_card_key the key "colour" ends at byte 18 of the card, hence column 76. The extra
// text goes behind the closing bracket of the cards and has to bring its own leading comma.
std::string deck_around(std::string_view cards, std::string_view extra = "") {
    // Doubled braces are fmt's escape for a single one; only {} takes an argument.
    return fmt::format(R"({{"format":3,"id":"d","title":"T","language":"ko","cards":[{}]{}}})", cards, extra);
}

// The extra members follow meaning, so they start with a comma too. Columns count bytes, and each
// of the two Hangul syllables takes three, which makes 64 bytes up to the end of meaning. In
// duplicate_after_null the second "pos" ends 17 bytes later, at 81, which gives column 139.
std::string card_with_members(std::string_view extra_members) {
    return fmt::format(R"({{"id":"c","kind":"word","text":"사과","meaning":{{"en":"apple"}}{}}})", extra_members);
}

// "loaded", or the one finding that refused the file as "path | message".
std::string load_outcome(std::string_view bytes) {
    auto loaded = deck_file::read_deck_file(bytes);
    // Warnings do not show here: a deck can load and still carry findings.
    if (loaded) return "loaded";
    // A count in place of the text makes a row fail when its input gives several problems, so each
    // refused row in the table stands for exactly one.
    if (loaded.error().size() != 1) return fmt::format("{} findings", loaded.error().size());
    const auto& problem = loaded.error().front();
    // EXPECT and not ASSERT, since GoogleTest's fatal macros need a function that returns void.
    EXPECT_EQ(problem.severity, check::Severity::error);
    return fmt::format("{} | {}", problem.path, problem.message);
}

// Binary mode keeps the bytes unchanged for the round trip comparison. A file that cannot be
// opened gives an empty string and no error.
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(FERNWICK_TEST_DATA) + "/decks/" + name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

struct FileCase {
    std::string name;
    std::string bytes;
    // The whole outcome, position included, so a change in wording or column shows up. A finding
    // without a path starts with " | ".
    std::string expected;
};

class DeckFileFaults : public testing::TestWithParam<FileCase> {};

// Format and syntax are judged before the deck's fields. So {"format":3,"cards":[1,]} is reported
// as a trailing comma at column 24 and not as a bad card, and {"format":0} gets a message about
// the format and not about its missing id.
TEST_P(DeckFileFaults, GiveOneFindingWithPathMessageAndPosition) {
    EXPECT_EQ(load_outcome(GetParam().bytes), GetParam().expected);
}

using fernwick_core::test_values::card_keys;
const std::string localized_expected =
    "translations keyed by language code, e.g. {\"en\": \"body\", \"de\": \"Körper\"}";
// Has the form that a key of custom_languages needs; a standard tag such as "en" is refused there.
const std::string custom_id = "x-fw-0123abcd-0123abcd-0123abcd-0123abcd";

// Makes the tags "aa", "ab" and so on. This works for up to 26 entries, after which 'a' + i leaves
// the lower-case letters. The table asks for 17, one more than a text may hold.
std::string many_translations(int count) {
    std::string members;
    // The cast matters: 'a' + i is an int, and fmt would print 97 instead of the letter. Only the
    // first member goes without a comma.
    for (int i = 0; i < count; ++i) members += fmt::format(R"({}"a{}":"t")", i ? "," : "", char('a' + i));
    return "{" + members + "}";
}

// The IDs differ in their last group alone, where i stands as eight hexadecimal digits: entry 17
// ends in 00000011. As no ID repeats, 18 entries break the limit of seventeen and nothing else.
// The reader reports this at the end of the eighteenth key, column 1163, whereas too many
// translations are reported at the closing brace.
std::string many_definitions(int count) {
    std::string members;
    for (int i = 0; i < count; ++i) {
        members += fmt::format(R"({}"x-fw-0123abcd-0123abcd-0123abcd-{:08x}":{{"name":"L{}"}})", i ? "," : "", i, i);
    }
    return "{" + members + "}";
}

// A card may be an array in field order: the 4 required fields are enough, 2 are too few, and a
// nineteenth element counts as trailing text. A register may be a string or an object with one
// member whose value is null. Null is accepted for "pos" but not for "tags", "reverse" or
// "custom_languages", and a key set to null still counts as present for duplicates and for the
// format 2 check. A "format" of null counts as missing, though. A UTF-8 byte order mark is skipped
// and takes up no column.
INSTANTIATE_TEST_SUITE_P(
    DeckFile, DeckFileFaults,
    testing::Values(
        FileCase{"valid", deck_around(card_ok), "loaded"},
        FileCase{"unknown_card_key", deck_around(R"({"id":"c","colour":1})"),
                 "cards[0].colour | unknown field `colour`, expected " + card_keys + " at line 1 column 76"},
        FileCase{"capitalised_key", deck_around(R"({"id":"c","Text":1})"),
                 "cards[0].Text | unknown field `Text`, expected " + card_keys + " at line 1 column 74"},
        FileCase{"duplicate_card_key", deck_around(R"({"id":"c","id":"d"})"),
                 "cards[0] | duplicate field `id` at line 1 column 72"},
        FileCase{"duplicate_after_null", deck_around(card_with_members(R"(,"pos":null,"pos":"noun")")),
                 "cards[0] | duplicate field `pos` at line 1 column 139"},
        FileCase{"missing_card_key", deck_around(R"({"id":"c"})"), "cards[0] | missing field `kind` at line 1 column 68"},
        FileCase{"missing_title", R"({"format":3,"id":"d"})", " | missing field `title` at line 1 column 21"},
        FileCase{"escaped_key", deck_around(R"({"id":"c","kind":"word","\u0074ext":"사과","meaning":{"en":"apple"}})"),
                 "loaded"},
        // Keys with escapes are read into scratch text that the member's own strings overwrite;
        // the path of a failure inside the member still names them.
        FileCase{"escaped_keys_in_failure_path",
                 deck_around(R"({"id":"c","kind":"word","text":"x","m\u0065aning":{"\u0065n":"\u0020"}})"),
                 "cards[0].meaning.en | must not be empty at line 1 column 128"},
        FileCase{"card_array_of_4", deck_around(R"(["c","word","사과",{"en":"apple"}])"), "loaded"},
        FileCase{"card_array_of_2", deck_around(R"(["c","word"])"),
                 "cards[0] | invalid length 2, expected struct Card with 18 elements at line 1 column 70"},
        FileCase{"card_array_of_19",
                 deck_around(R"(["c","word","사과",{"en":"apple"},null,null,null,null,null,null,null,null,[],[],[],[],[],null,1])"),
                 "cards[0] | trailing characters at line 1 column 155"},
        FileCase{"card_array_bad_element", deck_around(R"(["c","word",7,{"en":"apple"}])"),
                 "cards[0][2] | invalid type: integer `7`, expected a string at line 1 column 71"},
        FileCase{"register_unknown_variant", deck_around(card_with_members(R"(,"register":"Polite")")),
                 "cards[0].register | unknown variant `Polite`, expected one of `casual`, `polite`, `formal` at line 1 "
                 "column 142"},
        FileCase{"register_variant_object", deck_around(card_with_members(R"(,"register":{"polite":null})")), "loaded"},
        FileCase{"register_variant_object_with_value", deck_around(card_with_members(R"(,"register":{"polite":1})")),
                 "cards[0].register.polite | invalid type: integer `1`, expected unit at line 1 column 145"},
        FileCase{"register_number", deck_around(card_with_members(R"(,"register":1)")),
                 "cards[0].register | expected value at line 1 column 135"},
        FileCase{"register_empty_object", deck_around(card_with_members(R"(,"register":{})")),
                 "cards[0].register | expected value at line 1 column 136"},
        FileCase{"register_two_members", deck_around(card_with_members(R"(,"register":{"polite":null,"formal":null})")),
                 "cards[0].register | expected value at line 1 column 148"},
        FileCase{"kind_null", deck_around(R"({"id":"c","kind":null})"), "cards[0].kind | expected value at line 1 column 76"},
        FileCase{"kind_capitalised", deck_around(R"({"id":"c","kind":"Word"})"),
                 "cards[0].kind | unknown variant `Word`, expected one of `basic`, `word`, `phrase`, `grammar` at "
                 "line 1 column 81"},
        FileCase{"meaning_empty", deck_around(R"({"id":"c","kind":"word","text":"x","meaning":{}})"),
                 "cards[0].meaning | needs at least one translation, e.g. {\"en\": \"…\", \"de\": \"…\"} at line 1 "
                 "column 105"},
        FileCase{"meaning_string", deck_around(R"({"id":"c","kind":"word","text":"x","meaning":"apple"})"),
                 "cards[0].meaning | invalid type: string \"apple\", expected " + localized_expected +
                     " at line 1 column 110"},
        FileCase{"meaning_17_entries",
                 deck_around(fmt::format(R"({{"id":"c","kind":"word","text":"x","meaning":{}}})", many_translations(17))),
                 "cards[0].meaning | holds more than 16 translations at line 1 column 257"},
        FileCase{"meaning_bad_tag", deck_around(R"({"id":"c","kind":"word","text":"x","meaning":{"EN":"a"}})"),
                 "cards[0].meaning.EN | \"EN\" is not a canonical language tag: use \"en\", \"zh-Hant\", \"pt-BR\", "
                 "or a defined custom-language ID at line 1 column 108"},
        FileCase{"meaning_duplicate_tag", deck_around(R"({"id":"c","kind":"word","text":"x","meaning":{"en":"a","en":"b"}})"),
                 "cards[0].meaning | lists \"en\" twice at line 1 column 122"},
        FileCase{"tags_null", deck_around(card_with_members(R"(,"tags":null)")),
                 "cards[0].tags | invalid type: null, expected a sequence at line 1 column 134"},
        FileCase{"tag_blank", deck_around(card_with_members(R"(,"tags":[" ","b"])")),
                 "cards[0].tags[0] | must not be empty at line 1 column 135"},
        FileCase{"compare_without_meaning", deck_around(card_with_members(R"(,"compare":[{"text":"x"}])")),
                 "cards[0].compare[0] | missing field `meaning` at line 1 column 146"},
        FileCase{"deck_reverse_null", deck_around(card_ok, R"(,"reverse":null)"),
                 "reverse | invalid type: null, expected a boolean at line 1 column 139"},
        FileCase{"unknown_deck_key", deck_around(card_ok, R"(,"Title":"x")"),
                 "Title | unknown field `Title`, expected one of `$schema`, `format`, `id`, `title`, `language`, "
                 "`answer_languages`, `purpose`, `custom_languages`, `description`, `reverse`, `cards` at line 1 "
                 "column 132"},
        FileCase{"custom_languages_null", deck_around(card_ok, R"(,"custom_languages":null)"),
                 "custom_languages | invalid type: null, expected a bounded map of custom language IDs to definitions "
                 "at line 1 column 148"},
        FileCase{"custom_languages_standard_tag", deck_around(card_ok, R"(,"custom_languages":{"en":{"name":"E"}})"),
                 "custom_languages | custom language definitions must use distinct custom IDs, with at most seventeen "
                 "definitions at line 1 column 149"},
        FileCase{"custom_languages_18", deck_around(card_ok, R"(,"custom_languages":)" + many_definitions(18)),
                 "custom_languages | custom language definitions must use distinct custom IDs, with at most seventeen "
                 "definitions at line 1 column 1163"},
        FileCase{"custom_language_long_name",
                 deck_around(card_ok, R"(,"custom_languages":{")" + custom_id + R"(":{"name":")" + std::string(41, 'n') +
                                   R"("}})"),
                 "custom_languages." + custom_id +
                     " | a custom language name must contain 1–40 characters without control characters at line 1 "
                     "column 240"},
        FileCase{"custom_language_empty_array", deck_around(card_ok, R"(,"custom_languages":{")" + custom_id + R"(":[]})"),
                 "custom_languages." + custom_id +
                     " | invalid length 0, expected struct Definition with 1 element at line 1 column 190"},
        FileCase{"format_float", R"({"format":3.0,"id":"d"})", " | \"format\" must be between 1 and 3, not 3.0"},
        FileCase{"format_negative", R"({"format":-1})", " | \"format\" must be between 1 and 3, not -1"},
        FileCase{"format_zero", R"({"format":0})", " | \"format\" must be between 1 and 3, not 0"},
        FileCase{"format_string", R"({"format":"3"})", " | \"format\" must be between 1 and 3, not \"3\""},
        FileCase{"format_array", R"({"format":[3]})", " | \"format\" must be between 1 and 3, not [3]"},
        FileCase{"format_newer", R"({"format":4})",
                 " | this deck uses format 4, written by a newer Fernwick; this version reads format 3"},
        FileCase{"format_missing", R"({"id":"d"})", " | missing \"format\": add \"format\": 3 at the top level"},
        FileCase{"format_null", R"({"format":null})", " | missing \"format\": add \"format\": 3 at the top level"},
        FileCase{"format_twice", R"({"format":3,"format":3})",
                 " | not a deck: duplicate field `format` at line 1 column 20"},
        FileCase{"id_twice", R"({"format":3,"id":"a","id":"b"})", " | duplicate field `id` at line 1 column 25"},
        FileCase{"format2_with_purpose", R"({"format":2,"purpose":null})",
                 " | deck language defaults and custom definitions require format 3"},
        // Whole decks the reader accepts: an older format is still checked for the newer keys.
        FileCase{"format2_deck", R"({"format":2,"id":"d","title":"T","language":"ko","cards":[]})", "loaded"},
        FileCase{"format2_deck_with_empty_custom_languages",
                 R"({"format":2,"id":"d","title":"T","language":"ko","cards":[],"custom_languages":{}})",
                 " | deck language defaults and custom definitions require format 3"},
        FileCase{"format4_deck", R"({"format":4,"id":"d","title":"T","language":"ko","cards":[]})",
                 " | this deck uses format 4, written by a newer Fernwick; this version reads format 3"},
        FileCase{"array_of_whole_deck", R"([null,3,"d","T","ko",null,null,{},null,false,[]])",
                 " | not valid JSON: trailing characters at line 1 column 17"},
        FileCase{"empty_file", "", " | not valid JSON: EOF while parsing a value at line 1 column 0"},
        FileCase{"white_space_only", " \n", " | not valid JSON: EOF while parsing a value at line 2 column 0"},
        FileCase{"bom_only", "\xEF\xBB\xBF", " | not valid JSON: EOF while parsing a value at line 1 column 0"},
        FileCase{"bom_then_deck", "\xEF\xBB\xBF" + deck_around(card_ok), "loaded"},
        FileCase{"utf16_bom", "\xFF\xFE{", " | not valid JSON: expected value at line 1 column 1"},
        FileCase{"trailing_text", deck_around(card_ok) + " x", " | not valid JSON: trailing characters at line 1 column 127"},
        FileCase{"top_level_string", R"("deck")",
                 " | not a deck: invalid type: string \"deck\", expected struct Probe at line 1 column 6"},
        FileCase{"top_level_number", "12", " | not a deck: invalid type: integer `12`, expected struct Probe at line 1 column 2"},
        FileCase{"top_level_null", "null", " | not a deck: invalid type: null, expected struct Probe at line 1 column 4"},
        FileCase{"top_level_bool", "true",
                 " | not a deck: invalid type: boolean `true`, expected struct Probe at line 1 column 4"},
        FileCase{"empty_array", "[]",
                 " | not a deck: invalid length 0, expected struct Probe with 4 elements at line 1 column 2"},
        FileCase{"array_of_5", "[3,1,2,3,4]", " | not valid JSON: trailing characters at line 1 column 10"},
        FileCase{"array_deck", "[3]", "[0] | invalid type: integer `3`, expected a string at line 1 column 2"},
        FileCase{"syntax_in_other_key", R"({"format":3,"cards":[1,]})",
                 " | not valid JSON: trailing comma at line 1 column 24"}),
    [](const auto& info) { return info.param.name; });

// The limit itself still loads and one byte more does not. The message counts in units of
// 1,048,576 bytes and rounds down, so 8,388,609 bytes read as 8 MB and 9,437,184 as 9 MB.
TEST(DeckFileSize, TheLimitIsEightMebibytesExactly) {
    std::string valid = deck_around(card_ok);
    // Spaces after the closing brace are legal JSON white space, so only the size changes. The
    // wanted size must not be below valid.size(), or the unsigned difference wraps round.
    auto padded = [&](std::size_t size) { return valid + std::string(size - valid.size(), ' '); };
    EXPECT_EQ(load_outcome(padded(8'388'608)), "loaded");
    EXPECT_EQ(load_outcome(padded(8'388'609)), " | the file is 8 MB; decks are limited to 8 MB, so split it into several decks");
    EXPECT_EQ(load_outcome(padded(9'437'184)), " | the file is 9 MB; decks are limited to 8 MB, so split it into several decks");
}

// A Korean deck of `cards` cards without Hangul (a warning each), the last `repeated_ids` of which
// reuse the first card's id (an error each).
std::string deck_of_warnings(int cards, int repeated_ids) {
    std::string list;
    for (int i = 0; i < cards; ++i) {
        // With 303 cards and 3 repeats the ids run from c0 to c299, followed by c0 three more
        // times. The meaning still uses i, so the repeated cards are not full copies of the first.
        int id = i < cards - repeated_ids ? i : 0;
        list += fmt::format(R"({}{{"id":"c{}","kind":"word","text":"abc","meaning":{{"en":"m{}"}}}})", i ? "," : "",
                            id, i);
    }
    return deck_around(list);
}

TEST(DeckFileFindings, ErrorsComeFirstOnlyWhenTheListIsCapped) {
    // 303 warnings and 3 errors make 306 findings. The list is cut to 200 and a closing entry that
    // has omitted set. The errors belong to the last cards, so they are moved to the front, where
    // the cut cannot hide them.
    auto capped = deck_file::read_deck_file(deck_of_warnings(303, 3));
    ASSERT_FALSE(capped);
    ASSERT_EQ(capped.error().size(), 201u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(capped.error()[i].severity, check::Severity::error);
    EXPECT_EQ(capped.error()[3].severity, check::Severity::warning);
    EXPECT_TRUE(capped.error().back().omitted.has_value());

    // 10 warnings and 1 error fit under the cap, so they stay in the order in which validation
    // gives them, as the direct call below confirms.
    auto uncapped = deck_file::read_deck_file(deck_of_warnings(10, 1));
    ASSERT_FALSE(uncapped);
    ASSERT_EQ(uncapped.error().size(), 11u);
    EXPECT_EQ(uncapped.error() , check::validate_deck(deck_json::read_deck_object(deck_of_warnings(10, 1)).value()));

    // Warnings alone do not refuse a deck. The loaded deck carries the list cut in the same way,
    // 200 findings and the closing entry.
    auto loaded = deck_file::read_deck_file(deck_of_warnings(250, 0));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->findings.size(), 201u);
}

TEST(DeckFileRoundTrip, ReadWriteReadKeepsTheDeckAndTheBytes) {
    for (const auto* name : {"every-field.json", "minimal.json"}) {
        SCOPED_TRACE(name);
        std::string bytes = read_fixture(name);
        // Without this, a fixture that cannot be opened would look like a parse error.
        ASSERT_FALSE(bytes.empty());
        auto loaded = deck_file::read_deck_file(bytes);
        ASSERT_TRUE(loaded) << loaded.error().front().path << " " << loaded.error().front().message;
        auto written = deck_file::write_deck_file(loaded->deck);
        ASSERT_TRUE(written);
        // Whole bytes are compared, so the fixtures must be laid out just as the writer does it;
        // changing their spacing by hand fails here.
        EXPECT_EQ(*written, bytes);
        auto again = deck_file::read_deck_file(*written);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *loaded);
    }
}

TEST(DeckFileRoundTrip, TheArrayFormsAndNullsComeBackInTheObjectForm) {
    // All 18 elements are given, thirteen of them null or an empty list. The object form leaves
    // those out, so beside the required fields only reverse, the last element, comes back.
    auto loaded = deck_file::read_deck_file(deck_around(R"(["c","word","사과",{"en":"apple"},null,null,null,null,null,null,null,null,[],[],[],[],[],true])"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(deck_json::card_compact_text(loaded->deck.cards[0]),
              R"({"id":"c","kind":"word","text":"사과","meaning":{"en":"apple"},"reverse":true})");
}

TEST(DeckWriter, LeavesOutWhatIsUnsetOrDefault) {
    auto loaded = deck_file::read_deck_file(read_fixture("minimal.json"));
    ASSERT_TRUE(loaded);
    auto deck_value = loaded->deck;
    // Two spaces of indent, a final newline and [] for the empty list. Unset keys are missing
    // altogether, and so is reverse while it is false. The format stays 1, as writing does not
    // raise it.
    EXPECT_EQ(deck_file::write_deck_file(deck_value).value(),
              "{\n  \"format\": 1,\n  \"id\": \"saenggak\",\n  \"title\": \"Tutoring · 17 Oct\",\n  \"language\": \"ko\",\n"
              "  \"cards\": []\n}\n");
    // Once true, reverse is written between language and cards, so its place in the key order is
    // fixed and not simply the end.
    deck_value.reverse = true;
    std::string compact;
    fernwick_core::json::Writer writer(compact);
    deck_json::write_deck(writer, deck_value);
    EXPECT_EQ(compact, R"({"format":1,"id":"saenggak","title":"Tutoring · 17 Oct","language":"ko","reverse":true,"cards":[]})");
}

TEST(DeckWriter, ValuesListKeysInByteOrder) {
    auto loaded = deck_file::read_deck_file(deck_around(R"({"id":"c","kind":"word","text":"x","meaning":{"en":"a","de":"b"},"tags":["t"]})"));
    ASSERT_TRUE(loaded);
    auto card = loaded->deck.cards[0];
    // The value form sorts keys at both levels, so "meaning" comes before "tags" and "text", and
    // "de" before "en".
    EXPECT_EQ(fernwick_core::json::to_text(deck_json::card_to_value(card)),
              R"({"id":"c","kind":"word","meaning":{"de":"b","en":"a"},"tags":["t"],"text":"x"})");
    // The compact text follows the field order instead and keeps the translations as they were
    // read, "en" first.
    EXPECT_EQ(deck_json::card_compact_text(card),
              R"({"id":"c","kind":"word","text":"x","meaning":{"en":"a","de":"b"},"tags":["t"]})");
}

TEST(DeckWriter, FallsBackToCompactNearTheLimitAndRefusesWhatCannotBeRead) {
    // Cards whose pretty text is far larger than their compact text.
    auto deck_of_size = [](std::size_t cards) {
        std::string list;
        for (std::size_t i = 0; i < cards; ++i) {
            // A card takes about 380 bytes in compact form. 21,000 of them come to nearly 8
            // million bytes, under the limit of 8,388,608, while 30,000 come to about 11.4
            // million, which rounds down to 10 MB.
            list += fmt::format(R"({}{{"id":"c{}","kind":"word","text":"{}","meaning":{{"en":"x","de":"y","fr":"z"}}}})",
                                i ? "," : "", i, std::string(300, 'a'));
        }
        // read_deck_object accepts text of this length, whereas read_deck_file would refuse the
        // largest deck before the writer could be tried on it.
        return deck_json::read_deck_object(deck_around(list)).value();
    };
    auto pretty_written = deck_file::write_deck_file(deck_of_size(100)).value();
    EXPECT_TRUE(pretty_written.starts_with("{\n  \"format\": 3,"));

    auto big = deck_of_size(21'000);
    auto written = deck_file::write_deck_file(big);
    ASSERT_TRUE(written);
    // No newline follows the brace: the indented form would be too long, so the compact one is
    // written.
    EXPECT_TRUE(written->starts_with(R"({"format":3,)"));
    EXPECT_LE(written->size(), deck_file::max_deck_file_bytes);
    // The fallback may change the layout only, so the deck read back must equal the one written.
    EXPECT_EQ(deck_json::read_deck_object(*written).value(), big);

    auto too_big = deck_file::write_deck_file(deck_of_size(30'000));
    ASSERT_FALSE(too_big);
    // The size named is that of the compact text, so the deck is refused only when even the
    // shorter form does not fit.
    EXPECT_EQ(too_big.error().message(),
              "the deck would take 10 MB as a file; decks are limited to 8 MB, so split it into several decks");
}

TEST(LoadedDeckReverse, RecheckedOnlyWhenTheFlagChanges) {
    // Two cards with a warning each, so that there are findings to keep or to replace.
    auto loaded = deck_file::read_deck_file(deck_of_warnings(2, 0)).value();
    // The flag is already false, so the deck and its findings come back as they were.
    auto same = deck_file::set_loaded_deck_reverse(loaded, false);
    EXPECT_EQ(same, loaded);
    auto reversed = deck_file::set_loaded_deck_reverse(loaded, true);
    EXPECT_TRUE(reversed.deck.reverse);
    // After a real change the findings are made again from the changed deck and capped in the same
    // way as on loading.
    EXPECT_EQ(reversed.findings, check::cap_problems(check::validate_deck(reversed.deck)));
}

TEST(DeckLoadState, ComparesLoadedDecksAndFailuresOnly) {
    auto loaded = deck_file::read_deck_file(deck_around(card_ok)).value();
    deck_file::LoadState held = loaded;
    // A null pointer stands for having no earlier state, so a loaded deck does not match it.
    EXPECT_FALSE(deck_file::same_deck_load_state(nullptr, held));
    EXPECT_TRUE(deck_file::same_deck_load_state(&held, deck_file::LoadState{loaded}));
    EXPECT_FALSE(deck_file::same_deck_load_state(&held, deck_file::LoadState{deck_file::LoadFailure{"x"}}));
    deck_file::LoadState failure = deck_file::LoadFailure{"x"};
    EXPECT_TRUE(deck_file::same_deck_load_state(&failure, deck_file::LoadState{deck_file::LoadFailure{"x"}}));
    // Two failures are the same only if their texts agree.
    EXPECT_FALSE(deck_file::same_deck_load_state(&failure, deck_file::LoadState{deck_file::LoadFailure{"y"}}));
    deck_file::LoadState other = deck_file::OtherLoadState{};
    // Two states of this kind do not count as the same, although nothing tells them apart. A
    // caller that compares states will take this as a change.
    EXPECT_FALSE(deck_file::same_deck_load_state(&other, deck_file::LoadState{deck_file::OtherLoadState{}}));
}

}  // namespace
