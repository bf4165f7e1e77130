// The three readers of the deck model side by side (deck-file text with paths, stored review
// requests with positions only, parsed values with messages only), and the deck schema document.
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/deck_schema.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/review_request.hpp"
#include "deck_values.hpp"

namespace json = fernwick_core::json;
namespace deck_json = fernwick_core::deck_json;
namespace managed = fernwick_core::managed;

namespace {

// The deck-file reader on a deck holding the card: "path | message at line L column C".
std::string from_deck_file(std::string_view card) {
    // Doubled braces are fmt's way to write a literal brace, so the lone {} marks where the card
    // goes. The wrapper puts 58 characters before the card, so a fault at the card's nth character
    // is reported at column 58 + n. In the duplicate_key case the second "id" ends at character
    // 14, hence column 72. Lengthening or shortening the text before the card shifts the columns
    // expected in the deck_file strings.
    auto text = fmt::format(R"({{"format":3,"id":"d","title":"T","language":"ko","cards":[{}]}})", card);
    auto deck = deck_json::read_deck_object(text);
    if (deck) return "ok";
    return deck.error().path + " | " + deck.error().error.to_string();
}

// The review-payload reader on a request changing the card: "message at line L column C".
std::string from_review_payload(std::string_view card) {
    // Here 91 characters precede the card, 33 more than in the deck wrapper. The same fault is
    // therefore expected 33 columns later, as in 72 against 105 for duplicate_key.
    auto text = fmt::format(R"({{"operation_id":"o","format":3,"language":"ko","changes":[{{"id":"c","expected":null,"card":{}}}]}})",
                            card);
    auto request = managed::read_review_request(text);
    if (request) return "ok";
    return request.error().to_string();
}

// The value reader on the card parsed into a value: the message alone.
std::string from_value(std::string_view card) {
    // Parsing first loses what the text readers still see: positions, the order of keys, and a key
    // given twice. That is why the value expectations carry no column and duplicate_key is "ok"
    // there.
    auto value = json::parse_value(card);
    // The prefix keeps a syntax slip in a test card from being mistaken for a refusal by the card
    // reader itself.
    if (!value) return "not JSON: " + value.error().to_string();
    auto read = deck_json::card_from_value(std::move(*value));
    if (read) return "ok";
    return read.error().to_string();
}

// One card with the outcome expected from each reader, where "ok" stands for acceptance and other
// strings are compared in full, positions included.
struct ConformanceCase {
    // Becomes the last part of the gtest name through the lambda at the end of the suite, so it
    // must be unique and made of letters, digits and underscores.
    std::string name;
    std::string card;
    // The path names the member at fault when there is one, as in cards[0].kind.word. For a
    // missing key, a duplicate key or a wrong element count it stops at the card, cards[0].
    std::string deck_file;
    // The wording matches deck_file without the path, and the column is 33 higher.
    std::string review_payload;
    // The wording can differ from the text readers as well as lacking a position. For a null kind
    // they expect "expected value", while the value reader names the type it found and says
    // "expected string or map".
    std::string value;
};

// The fixture holds no state; the test body runs once for each row of the suite.
class ThreeReaders : public testing::TestWithParam<ConformanceCase> {};

TEST_P(ThreeReaders, AgreeOnRecordsAndDifferWhereTheyShould) {
    const auto& c = GetParam();
    // EXPECT rather than ASSERT lets all three readers be compared even when the first one
    // disagrees.
    EXPECT_EQ(from_deck_file(c.card), c.deck_file);
    EXPECT_EQ(from_review_payload(c.card), c.review_payload);
    EXPECT_EQ(from_value(c.card), c.value);
}

using fernwick_core::test_values::card_keys;

// A card may also be an array with its fields by position. Four elements are enough because the
// remaining fourteen of the 18 may be left out, while three fail for want of the meaning. With
// nineteen, the text readers stop at the extra element, character 88 of the card and so column
// 146, and call it trailing characters; the value reader knows the whole length and reports 19.
INSTANTIATE_TEST_SUITE_P(
    DeckReaders, ThreeReaders,
    testing::Values(
        ConformanceCase{"valid", R"({"id":"c","kind":"word","text":"x","meaning":{"en":"y"}})", "ok", "ok", "ok"},
        // Document order against key order: the text readers meet `text` first, the value reader `meaning`.
        ConformanceCase{"first_fault_by_order", R"({"id":"c","kind":"word","text":1,"meaning":2})",
                        "cards[0].text | invalid type: integer `1`, expected a string at line 1 column 90",
                        "invalid type: integer `1`, expected a string at line 1 column 123",
                        "invalid type: integer `2`, expected translations keyed by language code, e.g. {\"en\": "
                        "\"body\", \"de\": \"Körper\"}"},
        ConformanceCase{"unknown_key", R"({"id":"c","colour":1})",
                        "cards[0].colour | unknown field `colour`, expected " + card_keys + " at line 1 column 76",
                        "unknown field `colour`, expected " + card_keys + " at line 1 column 109",
                        "unknown field `colour`, expected " + card_keys},
        ConformanceCase{"duplicate_key", R"({"id":"c","id":"c","kind":"word","text":"x","meaning":{"en":"y"}})",
                        "cards[0] | duplicate field `id` at line 1 column 72",
                        "duplicate field `id` at line 1 column 105", "ok"},
        ConformanceCase{"missing_key", R"({"id":"c","kind":"word","text":"x"})",
                        "cards[0] | missing field `meaning` at line 1 column 93",
                        "missing field `meaning` at line 1 column 126", "missing field `meaning`"},
        ConformanceCase{"array_of_four", R"(["c","word","x",{"en":"y"}])", "ok", "ok", "ok"},
        ConformanceCase{"array_of_three", R"(["c","word","x"])",
                        "cards[0] | invalid length 3, expected struct Card with 18 elements at line 1 column 74",
                        "invalid length 3, expected struct Card with 18 elements at line 1 column 107",
                        "invalid length 3, expected struct Card with 18 elements"},
        ConformanceCase{"array_of_nineteen",
                        R"(["c","word","x",{"en":"y"},null,null,null,null,null,null,null,null,[],[],[],[],[],null,1])",
                        "cards[0] | trailing characters at line 1 column 146",
                        "trailing characters at line 1 column 179",
                        "invalid length 19, expected fewer elements in array"},
        ConformanceCase{"kind_null", R"({"id":"c","kind":null})",
                        "cards[0].kind | expected value at line 1 column 76", "expected value at line 1 column 109",
                        "invalid type: null, expected string or map"},
        ConformanceCase{"kind_empty_object", R"({"id":"c","kind":{}})",
                        "cards[0].kind | expected value at line 1 column 77", "expected value at line 1 column 110",
                        "invalid value: map, expected map with a single key"},
        ConformanceCase{"kind_variant_object", R"({"id":"c","kind":{"word":null},"text":"x","meaning":{"en":"y"}})",
                        "ok", "ok", "ok"},
        ConformanceCase{"kind_variant_with_value", R"({"id":"c","kind":{"word":1},"text":"x","meaning":{"en":"y"}})",
                        "cards[0].kind.word | invalid type: integer `1`, expected unit at line 1 column 84",
                        "invalid type: integer `1`, expected unit at line 1 column 117",
                        "invalid type: integer `1`, expected unit"},
        ConformanceCase{"meaning_string", R"({"id":"c","kind":"word","text":"x","meaning":"y"})",
                        "cards[0].meaning | invalid type: string \"y\", expected translations keyed by language "
                        "code, e.g. {\"en\": \"body\", \"de\": \"Körper\"} at line 1 column 106",
                        "invalid type: string \"y\", expected translations keyed by language code, e.g. {\"en\": "
                        "\"body\", \"de\": \"Körper\"} at line 1 column 139",
                        "invalid type: string \"y\", expected translations keyed by language code, e.g. {\"en\": "
                        "\"body\", \"de\": \"Körper\"}"},
        ConformanceCase{"blank_text", R"({"id":"c","kind":"word","text":"  ","meaning":{"en":"y"}})",
                        "cards[0].text | must not be empty at line 1 column 93",
                        "must not be empty at line 1 column 126", "must not be empty"},
        ConformanceCase{"bad_id", R"({"id":"Bad Id","kind":"word","text":"x","meaning":{"en":"y"}})",
                        "cards[0].id | \"Bad Id\" is not a valid id: use 1 to 64 lowercase letters, digits and "
                        "hyphens, e.g. \"saenggak\" at line 1 column 72",
                        "\"Bad Id\" is not a valid id: use 1 to 64 lowercase letters, digits and hyphens, e.g. "
                        "\"saenggak\" at line 1 column 105",
                        "\"Bad Id\" is not a valid id: use 1 to 64 lowercase letters, digits and hyphens, e.g. "
                        "\"saenggak\""},
        ConformanceCase{"reverse_string", R"({"id":"c","kind":"word","text":"x","meaning":{"en":"y"},"reverse":"no"})",
                        "cards[0].reverse | invalid type: string \"no\", expected a boolean at line 1 column 128",
                        "invalid type: string \"no\", expected a boolean at line 1 column 161",
                        "invalid type: string \"no\", expected a boolean"}),
    [](const auto& info) { return info.param.name; });

TEST(ReviewRequest, ReadsChangesWithNullsAndDefaults) {
    // The input mixes forms that must all be accepted: a change as an object and as an array of
    // id, expected and card, a revision as an object and as [3], and whitespace after the closing
    // brace. The id "a" appears in two changes, and this reader does not refuse that.
    auto request = managed::read_review_request(
        R"({"operation_id":" op ","format":7,"language":"ko","changes":[{"id":"a","expected":null,"card":null},)"
        R"(["b",{"revision":18446744073709551615},["b","word","x",{"en":"y","de":"z"}]],)"
        R"({"id":"a","expected":[3],"card":null}]} )"
        "\n");
    ASSERT_TRUE(request) << request.error().to_string();
    // The surrounding spaces survive, so the reader does not trim the operation id.
    EXPECT_EQ(request->operation_id, " op ");
    EXPECT_EQ(request->format, 7u);
    // The request leaves out custom_languages, which reads as an empty map.
    EXPECT_TRUE(request->custom_languages.empty());
    ASSERT_EQ(request->changes.size(), 3u);
    // An explicit null reads as an empty optional, for the expected revision and for the card
    // alike.
    EXPECT_FALSE(request->changes[0].expected);
    EXPECT_FALSE(request->changes[0].card);
    // The largest 64-bit unsigned number must come through exactly; a detour through a double
    // would round it.
    EXPECT_EQ(request->changes[1].expected->revision, UINT64_MAX);
    EXPECT_EQ(request->changes[1].card->meaning.entries().front().lang.str(), "en");
    EXPECT_EQ(request->changes[2].id.str(), "a");
}

TEST(ReviewRequest, RefusesWithTheReadersOwnWords) {
    // One request text with the failure expected when it is read directly and when it is first
    // parsed into a value.
    struct Case {
        std::string text;
        std::string text_failure;
        std::string value_failure;
    };
    // Leaving custom_languages out is allowed, but writing null for it is refused. The field
    // `expected` works the other way round: null is accepted and leaving it out is a missing
    // field.
    const std::string custom_null =
        "invalid type: null, expected a bounded map of custom language IDs to definitions";
    // The first row has three elements but reports length 4: custom_languages, the fourth, has a
    // default, so the shortfall shows at `changes`. 4294967296 is 2^32, one more than a u32 holds,
    // and 3.0 is refused for being written as a floating point number although its value is whole.
    for (const auto& [text, text_failure, value_failure] : std::vector<Case>{
             {R"(["o",3,"ko"])", "invalid length 4, expected struct Request with 5 elements at line 1 column 12",
              "invalid length 4, expected struct Request with 5 elements"},
             {R"(["o",3,"ko",{},[],1])", "trailing characters at line 1 column 19",
              "invalid length 6, expected fewer elements in array"},
             {R"({"operation_id":"o","format":3,"language":"ko","custom_languages":null,"changes":[]})",
              custom_null + " at line 1 column 70", custom_null},
             {R"({"operation_id":"o","format":4294967296,"language":"ko","changes":[]})",
              "invalid value: integer `4294967296`, expected u32 at line 1 column 39",
              "invalid value: integer `4294967296`, expected u32"},
             {R"({"operation_id":"o","format":3.0,"language":"ko","changes":[]})",
              "invalid type: floating point `3.0`, expected u32 at line 1 column 32",
              "invalid type: floating point `3.0`, expected u32"},
             {R"({"operation_id":"o","format":3,"language":"ko","changes":[{"id":"a","expected":{"revision":-1},"card":null}]})",
              "invalid value: integer `-1`, expected u64 at line 1 column 93", "invalid value: integer `-1`, expected u64"},
             {R"({"operation_id":"o","format":3,"language":"ko","changes":[{"id":"a","card":null}]})",
              "missing field `expected` at line 1 column 80", "missing field `expected`"},
             {R"({"operation_id":"o","format":3,"language":"ko","changes":[{"id":"a","expected":{"rev":1},"card":null}]})",
              "unknown field `rev`, expected `revision` at line 1 column 85", "unknown field `rev`, expected `revision`"},
         }) {
        SCOPED_TRACE(text);
        auto read = managed::read_review_request(text);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().to_string(), text_failure);
        auto value = json::parse_value(text);
        // Each text in the table must be well-formed JSON, so that the failure below comes from
        // reading the request and not from parsing.
        ASSERT_TRUE(value);
        auto from_value = managed::request_from_value(std::move(*value));
        ASSERT_FALSE(from_value);
        EXPECT_EQ(from_value.error().to_string(), value_failure);
    }
    // No input at all, a byte order mark before the object, and a stray character after a complete
    // request are refused; only the fact of refusal is checked, not the wording.
    for (std::string_view bad : {"", "\xEF\xBB\xBF{}", R"({"operation_id":"o","format":3,"language":"ko","changes":[]} x)"}) {
        EXPECT_FALSE(managed::read_review_request(bad)) << bad;
    }
}

TEST(ValueReaders, LocalizedKeepsTextOrderFromTextAndKeyOrderFromValues) {
    const std::string request =
        R"({"operation_id":"o","format":3,"language":"ko","changes":[{"id":"a","expected":null,)"
        R"("card":{"id":"a","kind":"word","text":"x","meaning":{"en":"y","de":"z"}}}]})";
    // Both requests come from the same string, so a difference in the order of translations can
    // only come from the route taken.
    auto from_text = managed::read_review_request(request).value();
    auto from_value = managed::request_from_value(json::parse_value(request).value()).value();
    auto tags = [](const managed::Request& r) {
        std::string out;
        for (const auto& entry : r.changes[0].card->meaning) out += entry.lang.str() + " ";
        return out;
    };
    EXPECT_EQ(tags(from_text), "en de ");
    // Values hold object keys sorted, so "de" comes before "en" although the text has them the
    // other way round. Code that takes the first translation gets a different one on each route.
    EXPECT_EQ(tags(from_value), "de en ");
}

TEST(ValueReaders, CustomLanguagesAndDefinitions) {
    auto read = [](std::string_view text) {
        auto map = deck_json::custom_language_map_from_value(json::parse_value(text).value());
        return map ? std::string("ok") : map.error().to_string();
    };
    const std::string definitions =
        "custom language definitions must use distinct custom IDs, with at most seventeen definitions";
    EXPECT_EQ(read("{}"), "ok");
    // "en" is a proper language tag but not a custom ID, so it gets the message about definitions.
    // "EN" below already fails as a tag and gets a different message.
    EXPECT_EQ(read(R"({"en":{"name":"E"}})"), definitions);
    EXPECT_EQ(read(R"({"EN":{"name":"E"}})"),
              "\"EN\" is not a canonical language tag: use \"en\", \"zh-Hant\", \"pt-BR\", or a defined "
              "custom-language ID");
    // 41 letters is one more than the longest name allowed.
    EXPECT_EQ(read(R"({"x-fw-0123abcd-0123abcd-0123abcd-0123abcd":{"name":")" + std::string(41, 'n') + "\"}}"),
              "a custom language name must contain 1–40 characters without control characters");
    std::string eighteen = "{";
    for (int i = 0; i < 18; ++i) {
        // The hexadecimal counter keeps the IDs distinct, from 00000000 to 00000011 for i = 17,
        // and the names are short, so the count of eighteen against a limit of seventeen is the
        // one fault. The definitions are given in array form.
        eighteen += fmt::format(R"({}"x-fw-0123abcd-0123abcd-0123abcd-{:08x}":["L{}"])", i ? "," : "", i, i);
    }
    EXPECT_EQ(read(eighteen + "}"), definitions);
    EXPECT_TRUE(deck_json::identify_definition_field_from_key("name"));
    EXPECT_EQ(deck_json::identify_definition_field_from_key("script").error().to_string(),
              "unknown field `script`, expected `name`");
    EXPECT_EQ(deck_json::lang_from_key("pt-BR").value().str(), "pt-BR");
}

std::string read_file(const std::string& path) {
    // Binary mode prevents newline translation, which would spoil a byte-for-byte comparison on
    // Windows. A file that cannot be opened yields an empty string, so the problem shows up as a
    // mismatch in the caller.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

TEST(DeckSchema, MatchesTheGoldenDocumentByteForByte) {
    auto schema = fernwick_core::deck_schema::deck_json_schema();
    // Generating twice checks that the output is the same from one call to the next.
    EXPECT_EQ(schema, fernwick_core::deck_schema::deck_json_schema());
    EXPECT_EQ(schema, read_file(std::string(FERNWICK_TEST_DATA) + "/deck.schema.json"));
    // Together with the next check this demands exactly one newline at the end.
    EXPECT_TRUE(schema.ends_with("}\n"));
    EXPECT_FALSE(schema.ends_with("\n\n"));
}

// Every "$ref" at any depth of a value.
void collect_refs(const json::Value& value, std::vector<std::string>& refs) {
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            // A string "$ref" is recorded and not descended into. A member of that name holding
            // something else, such as a property that happens to be called "$ref", is walked like
            // any other.
            if (key == "$ref" && member.is_string()) {
                refs.push_back(member.get<std::string>());
            } else {
                collect_refs(member, refs);
            }
        }
    } else if (value.is_array()) {
        for (const auto& element : value) collect_refs(element, refs);
    }
}

TEST(DeckSchema, CopiesEveryDefinitionOnceForEarlierFormats) {
    auto document = json::parse_value(fernwick_core::deck_schema::deck_json_schema()).value();
    const auto& defs = document.at("$defs");
    // The sixteen definitions of the generator root, each present once more under the Oldfern
    // prefix.
    EXPECT_EQ(defs.size(), 32u);
    for (const auto& [name, definition] : defs.items()) {
        // A doubled prefix would mean that a copy had been copied again.
        EXPECT_FALSE(name.starts_with("OldfernOldfern")) << name;
        std::vector<std::string> refs;
        collect_refs(definition, refs);
        for (const auto& ref : refs) {
            // References must stay within their own set: a copy points to copies and a current
            // definition to current ones. A mixed reference would let the rules of one format leak
            // into the other.
            EXPECT_EQ(ref.starts_with("#/$defs/Oldfern"), name.starts_with("Oldfern")) << name << " -> " << ref;
        }
    }
    // Taken by value because old_lang is edited below, while defs is a const reference into the
    // document.
    auto lang = defs.at("Lang");
    auto old_lang = defs.at("OldfernLang");
    // The older pattern takes "pt-BR" but not "zh-Hant", whose second part is not two capitals.
    EXPECT_EQ(old_lang.at("pattern"), "^[a-z]{2,3}(-[A-Z]{2})?$");
    // With the pattern evened out, the equality check proves that nothing else differs between the
    // two definitions.
    old_lang["pattern"] = lang.at("pattern");
    EXPECT_EQ(old_lang, lang);
    EXPECT_EQ(document.at("title"), "Fernwick deck");
    EXPECT_EQ(document.at("allOf").size(), 2u);
    // Comparing the dumped text pins the keywords, the bounds 1 to 3 and the description in a
    // single check; the keys appear in sorted order.
    EXPECT_EQ(document.at("properties").at("format").dump(),
              R"({"description":"Format 1: language cards; 2: basic cards; 3: deck language defaults and custom languages.","format":"uint32","maximum":3,"minimum":1,"type":"integer"})");
}

TEST(DeckSchema, TheGeneratorRootHasTheSixteenDefinitions) {
    auto root = fernwick_core::deck_schema::deck_schema_root();
    EXPECT_EQ(root.at("title"), "Deck");
    std::string names;
    // Joining the names into one string checks the set and its order together. A new definition
    // changes this list and also the count of 32 in the test above.
    for (const auto& [name, definition] : root.at("$defs").items()) names += name + " ";
    EXPECT_EQ(names,
              "Card Compare CustomLanguage CustomLanguages DeckPurpose Example Form Id Kind Lang Localized Part Pos "
              "Register Text Word ");
    // These are the four fields that the shortest accepted array card supplies, in the same order.
    EXPECT_EQ(root.at("$defs").at("Card").at("required"), json::parse_value(R"(["id","kind","text","meaning"])").value());
}

}  // namespace
