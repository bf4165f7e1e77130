/*
 * Pins down the JSON code through exact strings: parse faults with line and column, number kinds,
 * descriptions of refused values, the step-by-step reader, the writer's two layouts and the value
 * tree. Most tests walk a table of input and expected output, so a new behaviour usually means a
 * new row. The same text often passes through two routes, such as parse_value and skip_value, or
 * writing and reading back, and the tests require both to agree. Fault texts are compared whole,
 * so moving a column breaks a test just as changing the wording does.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fernwick_core/json.hpp"
#include "fernwick_core/json_value.hpp"

namespace json = fernwick_core::json;

namespace {

// Success becomes the plain word "ok", so one table can hold accepted and refused texts side by
// side. On failure the result is the full message with its position, which is what the rows
// compare against.
std::string parse_failure(std::string_view text) {
    auto value = json::parse_value(text);
    if (value) return "ok";
    return value.error().to_string();
}

// The failure holds message and position in one string, or "ok" where the text must parse.
struct SyntaxCase {
    std::string text;
    std::string failure;
};

// Empty on purpose: it only ties the parameter type to the suite, and TEST_P needs a class for
// that.
class SyntaxFaults : public testing::TestWithParam<SyntaxCase> {};

// The text is printed as well because many rows share a message, and the row index alone would not
// show which input failed.
TEST_P(SyntaxFaults, MessageLineAndColumn) {
    EXPECT_EQ(parse_failure(GetParam().text), GetParam().failure) << "text: " << GetParam().text;
}

// Columns count bytes taken on the current line. Running out of input reports the bytes read so
// far, so "[1,2" ends at column 4, while an unwanted byte is counted itself, so the bracket in
// "[1,]" is also at column 4. A line feed starts the count again: in the row with x on its second
// line, two spaces, the key, the colon and a space fill seven columns and x is the eighth. Bad
// UTF-8 is reported only after the closing quote: one quote, three bytes and one quote give column
// 5.
INSTANTIATE_TEST_SUITE_P(
    Json, SyntaxFaults,
    testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"   ", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
        SyntaxCase{"[1,2", "EOF while parsing a list at line 1 column 4"},
        SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        SyntaxCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        SyntaxCase{"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"[]]", "trailing characters at line 1 column 3"},
        SyntaxCase{"1 2", "trailing characters at line 1 column 3"},
        SyntaxCase{"x", "expected value at line 1 column 1"},
        SyntaxCase{"[1,}", "expected value at line 1 column 4"},
        SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"nulx", "expected ident at line 1 column 4"},
        SyntaxCase{"trUe", "expected ident at line 1 column 3"},
        SyntaxCase{"fals", "EOF while parsing a value at line 1 column 4"},
        SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"-a", "invalid number at line 1 column 2"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1.a", "invalid number at line 1 column 3"},
        SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1e+", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"1ea", "invalid number at line 1 column 3"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"[-1.5e309]", "number out of range at line 1 column 9"},
        SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        SyntaxCase{"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        SyntaxCase{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        SyntaxCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        SyntaxCase{"\"a\x01\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        SyntaxCase{"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        SyntaxCase{"\"\xc3\\u00a9\"", "invalid unicode code point at line 1 column 9"},
        SyntaxCase{"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
        SyntaxCase{"[\n1,\n\n2,]", "trailing comma at line 4 column 3"},
        SyntaxCase{"\r\n\t[]", "ok"}));

// Opening a container uses one unit of the budget and the last unit cannot be spent, so the 128th
// opening bracket is the one refused.
TEST(JsonNesting, TheBudgetOf128UnitsAllows127Levels) {
    auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    // Both sides of the limit are checked, so an off-by-one change in either direction fails here.
    EXPECT_EQ(parse_failure(nested(127, '[', ']')), "ok");
    EXPECT_EQ(parse_failure(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    // The objects are never closed. That is fine, because the limit must be hit before the end of
    // the text matters. Each opening is five bytes, so 127 of them take 635 and the refused brace
    // is byte 636.
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    EXPECT_EQ(parse_failure(objects), "recursion limit exceeded at line 1 column 636");

    // The budget is given back when a container closes, so siblings do not add up.
    std::string wide = "[" + nested(126, '[', ']');
    // Each sibling is 126 deep inside one outer array, which reaches the permitted 127. With six
    // siblings the text opens 757 brackets in all, so a budget that was not returned would run out
    // at the second one.
    for (int i = 0; i < 5; ++i) wide += "," + nested(126, '[', ']');
    EXPECT_EQ(parse_failure(wide + "]"), "ok");

    // Skipping a value keeps the same limit as parsing it and reports the same position, so a deep
    // member that a caller ignores is still refused.
    std::string deep = nested(200, '[', ']');
    json::Reader reader(deep);
    EXPECT_EQ(reader.skip_value().error().to_string(), "recursion limit exceeded at line 1 column 128");
}

// The alternative held in the expected variant matters as much as its value: unsigned, signed and
// floating point are three different answers.
struct NumberCase {
    std::string text;
    json::Number expected;
};

// Carries the number rows in the same way as the syntax suite carries its own.
class NumberKinds : public testing::TestWithParam<NumberCase> {};

// Reads through the Reader directly rather than through parse_value, so the kind is checked before
// any value tree is built.
TEST_P(NumberKinds, KeepTheKindTheyWereWrittenAs) {
    json::Reader reader(GetParam().text);
    auto number = reader.read_number("a number");
    ASSERT_TRUE(number) << number.error().to_string();
    // This has to stop the test on a mismatch, because std::get below throws if the expected
    // variant holds another alternative.
    ASSERT_EQ(number->index(), GetParam().expected.index()) << GetParam().text;
    if (auto* d = std::get_if<double>(&*number)) {
        double expected = std::get<double>(GetParam().expected);
        EXPECT_EQ(*d, expected);
        // Negative zero compares equal to zero, so the sign bit is the only thing that tells the
        // "-0" and "-1e-400" rows from their positive forms.
        EXPECT_EQ(std::signbit(*d), std::signbit(expected));
    } else {
        EXPECT_EQ(*number, GetParam().expected);
    }
}

// A whole number without a sign is unsigned up to 18446744073709551615, and one more turns it into
// a double. Negative ones are signed down to -9223372036854775808, and one less also becomes a
// double. "-0" is a double because a signed integer has no negative zero. A fraction or exponent
// makes a double even when the value is whole, as with "1e2". Too small a number becomes zero with
// its sign kept, whereas the syntax table shows that too large a one is a fault.
INSTANTIATE_TEST_SUITE_P(
    Json, NumberKinds,
    testing::Values(NumberCase{"0", std::uint64_t{0}}, NumberCase{"7", std::uint64_t{7}},
                    NumberCase{"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
                    NumberCase{"18446744073709551616", 18446744073709551616.0},
                    NumberCase{"-1", std::int64_t{-1}},
                    NumberCase{"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                    NumberCase{"-9223372036854775809", -9223372036854775809.0},
                    NumberCase{"-0", -0.0}, NumberCase{"3.0", 3.0}, NumberCase{"2.5", 2.5},
                    NumberCase{"1e2", 100.0}, NumberCase{"1E+2", 100.0}, NumberCase{"-0.0", -0.0},
                    NumberCase{"1e-400", 0.0}, NumberCase{"-1e-400", -0.0},
                    NumberCase{"0.1", 0.1}));

// These descriptions are the middle part of the "invalid type" messages, so their wording reaches
// whoever reads a fault.
TEST(JsonDescriptions, NameTheOffendingValue) {
    struct Case {
        json::Number number;
        std::string description;
    };
    // The whole double 3.0 keeps its ".0" so that it cannot be mistaken for the integer 3. Very
    // large and very small values switch to an exponent, as 1e20 and 1e-7 do.
    for (const auto& [number, description] : std::vector<Case>{
             {std::uint64_t{5}, "integer `5`"},
             {std::int64_t{-1}, "integer `-1`"},
             {3.0, "floating point `3.0`"},
             {2.5, "floating point `2.5`"},
             {-0.0, "floating point `-0.0`"},
             {1e20, "floating point `1e20`"},
             {1e-7, "floating point `1e-7`"},
         }) {
        EXPECT_EQ(json::describe_number(number), description);
    }
    EXPECT_EQ(json::describe_string("a\"b\\c\nd\x01\x7f"), "string \"a\\\"b\\\\c\\nd\\u{1}\\u{7f}\"");
    // Printable text outside ASCII is shown as it is.
    EXPECT_EQ(json::describe_string("한국"), "string \"한국\"");
}

// Asking for a string and finding something else must name what was found. Broken text still gives
// its syntax fault instead, as "nope" and "?" show.
TEST(JsonInvalidType, DescribesTheValueAndPlacesTheFault) {
    struct Case {
        std::string text;
        std::string failure;
    };
    // A wrong scalar is read to its end before the fault is placed, so " true " reports column 5.
    // A container is not entered: "  [1]" reports column 2, the two spaces before the bracket, and
    // "{}" reports column 0. Numbers are described by value and not by spelling, which is why 1.50
    // appears as 1.5.
    for (const auto& [text, failure] : std::vector<Case>{
             {"null", "invalid type: null, expected a string at line 1 column 4"},
             {" true ", "invalid type: boolean `true`, expected a string at line 1 column 5"},
             {"-12", "invalid type: integer `-12`, expected a string at line 1 column 3"},
             {"1.50", "invalid type: floating point `1.5`, expected a string at line 1 column 4"},
             {"  [1]", "invalid type: sequence, expected a string at line 1 column 2"},
             {"{}", "invalid type: map, expected a string at line 1 column 0"},
             {"nope", "expected ident at line 1 column 2"},
             {"?", "expected value at line 1 column 1"},
             {"", "EOF while parsing a value at line 1 column 0"},
         }) {
        json::Reader reader(text);
        // The argument is the phrase that follows "expected" in the message, so each caller can
        // word it for its own field.
        auto read = reader.read_string("a string");
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().to_string(), failure) << text;
    }
    // The opposite case: the string found is quoted in the message, and its closing quote is
    // already taken, giving column 3.
    json::Reader reader("\"x\"");
    EXPECT_EQ(reader.read_bool("a boolean").error().to_string(),
              "invalid type: string \"x\", expected a boolean at line 1 column 3");
}

// One expected name stands alone, two are joined by "or", and three or more follow "one of" with
// commas. The names keep the order of the list passed in.
TEST(JsonMessages, ListExpectedNamesTheWayRecordReadersDo) {
    std::vector<std::string_view> one{"name"}, two{"text", "gloss"}, three{"casual", "polite", "formal"};
    EXPECT_EQ(json::unknown_field("script", one).message, "unknown field `script`, expected `name`");
    EXPECT_EQ(json::unknown_field("note", two).message, "unknown field `note`, expected `text` or `gloss`");
    EXPECT_EQ(json::unknown_variant("Polite", three).message,
              "unknown variant `Polite`, expected one of `casual`, `polite`, `formal`");
    // The expectation is free text here and in invalid_value, so it gets no backticks, unlike
    // field and variant names.
    EXPECT_EQ(json::invalid_length(2, "struct Card with 18 elements").message,
              "invalid length 2, expected struct Card with 18 elements");
    EXPECT_EQ(json::invalid_value("integer `-1`", "u32").message, "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(json::missing_field("title").message, "missing field `title`");
    EXPECT_EQ(json::duplicate_field("text").message, "duplicate field `text`");
    // An error that has no position yet prints only its message, without an empty "at line"
    // ending.
    EXPECT_EQ(json::missing_field("title").to_string(), "missing field `title`");
}

TEST(JsonReader, RecordReadersStepThroughMembersAndPlaceDataFaultsAfterTheKey) {
    // A record reader refusing an unknown key: the fault takes the position after the key and the
    // white space after it, once the record's closing step has run.
    json::Reader reader("{\"text\": \"a\\u0062\",\n  \"colour\"  : 1}");
    // The reader is driven by hand in the order a record reader uses: peek, enter the container,
    // then key, colon and value for each member.
    ASSERT_EQ(reader.peek(), '{');
    ASSERT_TRUE(reader.enter_container());
    // Both next_key calls get this one flag, since a comma is due before every key but the first.
    // A new flag for the second call would lose that.
    bool first = true;
    auto key = reader.next_key(first);
    // Two layers are tested: the outer one fails on a syntax fault, and the inner one says whether
    // there was a key at all.
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(**key, "text");
    // next_key stops after the key, so the colon is a step of its own. This lets a reader refuse a
    // key before anything behind it is looked at.
    ASSERT_TRUE(reader.expect_colon());
    auto value = reader.read_string("a string");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "ab");
    key = reader.next_key(first);
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(**key, "colour");
    // Made without a position, since the code that refuses a name does not know where the reader
    // stands.
    auto fault = json::Error::data("unknown field `colour`");
    (void)reader.end_object();  // its own complaint is dropped; only the position moves
    // On the second line, two spaces, eight bytes of quoted key and two more spaces make column
    // 12. The colon is the thirteenth byte and is not counted.
    EXPECT_EQ(reader.fix_position(fault).to_string(), "unknown field `colour` at line 2 column 12");
}

TEST(JsonReader, KeysWithEscapesAreResolved) {
    json::Reader reader("{\"\\u0074ext\":1}");
    ASSERT_TRUE(reader.peek() && reader.enter_container());
    bool first = true;
    auto key = reader.next_key(first);
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(**key, "text");
}

TEST(JsonStrings, EscapesAndSurrogatePairsAreResolved) {
    struct Case {
        std::string text;
        std::string value;
    };
    // A surrogate pair joins into one character: D83D gives 0x3D and DE00 gives 0x200, and 0x10000
    // + 0x3D * 0x400 + 0x200 is U+1F600, four bytes in UTF-8. The zero character needs the length
    // constructor, because a plain literal would stop at the zero byte and give an empty string.
    for (const auto& [text, value] : std::vector<Case>{
             {R"("plain")", "plain"},
             {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
             {R"("\u00e9\u00E9")", "\xc3\xa9\xc3\xa9"},
             {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},
             {R"("\u0000")", std::string(1, '\0')},
             {"\"한국어\"", "한국어"},
         }) {
        auto parsed = json::parse_value(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error().to_string();
        EXPECT_EQ(parsed->get<std::string>(), value);
    }
}

// Only the quote, the backslash and bytes below 0x20 are escaped, with a short form where JSON has
// one and four lower-case hex digits otherwise. The slash, 0x7f and text outside ASCII pass
// unchanged.
TEST(JsonEscaping, WritesOnlyWhatMustBeEscaped) {
    struct Case {
        std::string text;
        std::string written;
    };
    for (const auto& [text, written] : std::vector<Case>{
             {"\t\n\"\\\x01\x7f", "\"\\t\\n\\\"\\\\\\u0001\x7f\""},
             {"\b\f\r\x1f", "\"\\b\\f\\r\\u001f\""},
             {"a/b", "\"a/b\""},
             {"한국어 é", "\"한국어 é\""},
             {"", "\"\""},
             // Long plain runs around the escapes, passed over a word at a time.
             {"abcdefghijklmnop\"qrstuvwxyz0123456789\x02", "\"abcdefghijklmnop\\\"qrstuvwxyz0123456789\\u0002\""},
             {"0123456789abcdef\n", "\"0123456789abcdef\\n\""},
         }) {
        std::string out;
        // The surrounding quotes are part of what is appended, so an empty text still adds two
        // bytes, and escaped_string_size has to count them too.
        json::append_escaped_string(out, text);
        EXPECT_EQ(out, written);
        // The size told in advance is the size written.
        EXPECT_EQ(json::escaped_string_size(text), written.size()) << written;
    }
}

TEST(JsonNumbersAsText, ShortestFormThatReadsBack) {
    struct Case {
        double value;
        std::string text;
    };
    // Plain digits are used up to 1e15 and down to 0.00001, with exponents from 1e16 and 1e-6. A
    // whole value keeps ".0" so that it reads back as a double. JSON has no spelling for NaN or
    // infinity, so both become null.
    for (const auto& [value, text] : std::vector<Case>{
             {3.0, "3.0"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1e30, "1e30"}, {1.5e-7, "1.5e-7"},
             {123456.789, "123456.789"}, {1e15, "1000000000000000.0"}, {1e16, "1e16"},
             {1.25e17, "1.25e17"}, {0.00001, "0.00001"}, {0.000001, "1e-6"}, {-0.0, "-0.0"},
             {0.0, "0.0"}, {1.7976931348623157e308, "1.7976931348623157e308"},
             {std::numeric_limits<double>::quiet_NaN(), "null"},
             {std::numeric_limits<double>::infinity(), "null"},
         }) {
        EXPECT_EQ(json::format_double(value), text);
        // The values written as null cannot come back as numbers, so they are left out of the
        // second half.
        if (std::isfinite(value)) {
            auto back = json::parse_value(text);
            ASSERT_TRUE(back);
            // Exact equality is intended: the shortest text must still identify the very same
            // double.
            EXPECT_EQ(back->get<double>(), value) << text;
        }
    }
}

// A float needs fewer digits than the double it widens to. 0.1f as a double is about
// 0.10000000149, so formatting it through the double route would print that tail instead of 0.1.
TEST(JsonNumbersAsText, ShortestFormThatReadsBackAsTheSameFloat) {
    struct Case {
        float value;
        std::string text;
    };
    for (const auto& [value, text] : std::vector<Case>{
             {0.1f, "0.1"}, {3.0f, "3.0"}, {-2.5f, "-2.5"}, {0.212f, "0.212"}, {36500.0f, "36500.0"},
             {1e-7f, "1e-7"}, {3.4028235e38f, "3.4028235e38"}, {std::numeric_limits<float>::quiet_NaN(), "null"},
         }) {
        EXPECT_EQ(json::format_float(value), text);
        if (std::isfinite(value)) {
            // Read back with stof because the test is about the nearest float, and the JSON parser
            // yields doubles.
            EXPECT_EQ(std::stof(text), value) << text;
        }
    }
    std::string out;
    // The writer must choose its float form by argument type. A silent conversion to double would
    // write the long tail.
    json::Writer(out).number(0.1f);
    EXPECT_EQ(out, "0.1");
}

TEST(JsonWriter, PrettyAndCompactLayouts) {
    // One sequence of calls serves both layouts. The caller gives only structure, and commas,
    // colons, line breaks and indentation are left to the writer.
    auto write = [](json::Layout layout) {
        std::string out;
        json::Writer writer(out, layout);
        writer.begin_object();
        writer.key("a");
        writer.begin_array();
        writer.end_array();
        writer.key("b");
        writer.begin_object();
        writer.end_object();
        writer.key("c");
        writer.begin_array();
        writer.number(std::uint64_t{1});
        writer.string("x");
        writer.begin_array();
        writer.number(-2.5);
        writer.end_array();
        writer.end_array();
        writer.key("d");
        writer.begin_object();
        writer.key("e");
        writer.boolean(true);
        writer.key("f");
        writer.null();
        writer.end_object();
        writer.end_object();
        return out;
    };
    EXPECT_EQ(write(json::Layout::compact), R"({"a":[],"b":{},"c":[1,"x",[-2.5]],"d":{"e":true,"f":null}})");
    // An empty container stays on one line even in the pretty layout, and nothing follows the last
    // brace, not even a line feed.
    EXPECT_EQ(write(json::Layout::pretty),
              "{\n"
              "  \"a\": [],\n"
              "  \"b\": {},\n"
              "  \"c\": [\n"
              "    1,\n"
              "    \"x\",\n"
              "    [\n"
              "      -2.5\n"
              "    ]\n"
              "  ],\n"
              "  \"d\": {\n"
              "    \"e\": true,\n"
              "    \"f\": null\n"
              "  }\n"
              "}");
    // Opening a container writes only the bracket. The line break waits for the first element,
    // which is how an empty array can still close as "[]".
    std::string empty;
    json::Writer(empty, json::Layout::pretty).begin_array();
    EXPECT_EQ(empty, "[");
}

TEST(JsonValue, ObjectsKeepKeysInByteOrderAndTheLastOfARepeatedKey) {
    // The second "a" replaces the array given first. Output order follows the bytes: B is 0x42, a
    // is 0x61, b is 0x62, and é starts with 0xc3.
    auto value = json::parse_value(R"({"b":1,"a":[true,null],"B":"x","é":0,"a":{"z":-1,"y":1.0}})");
    ASSERT_TRUE(value);
    EXPECT_EQ(json::to_text(*value), R"({"B":"x","a":{"y":1.0,"z":-1},"b":1,"é":0})");
    // The number kinds survive in the tree, so 1, -1 and 1.0 are still told apart after parsing.
    EXPECT_TRUE((*value)["b"].is_number_unsigned());
    EXPECT_TRUE((*value)["a"]["z"].is_number_integer());
    EXPECT_TRUE((*value)["a"]["y"].is_number_float());
}

TEST(JsonValue, RoundTripsThroughTheWriter) {
    // The text comes back unchanged only because it is already in the writer's form: keys in byte
    // order, two-space indentation, numbers in shortest form and lower-case escapes.
    const std::string text =
        "{\n  \"deck\": {\n    \"cards\": [],\n    \"tags\": [\n      \"a\\\"b\",\n      \"\\u0001\"\n    ]\n  },\n"
        "  \"n\": [\n    18446744073709551615,\n    -9223372036854775808,\n    0.5\n  ]\n}";
    auto value = json::parse_value(text);
    ASSERT_TRUE(value) << value.error().to_string();
    EXPECT_EQ(json::to_text(*value, json::Layout::pretty), text);
}

// The compact-text check must answer exactly what parsing and writing back would: the same
// verdict for every well-formed text and the same fault for every other one.
TEST(JsonValue, CompactTextCheckAgreesWithParsingAndWritingBack) {
    // For a text that does not parse, the flag is never read, so the false in those rows carries
    // no meaning.
    struct Case {
        std::string text;
        bool compact;  // for well-formed texts
    };
    const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
    // Keys must rise strictly in byte order, so a repeated key is not compact, while "a", "ab",
    // "b" is. Numbers must already have the writer's spelling: 1.50 would be written as 1.5 and
    // 1E2 as 100.0. The row with a space and then a trailing comma shows that the check cannot
    // stop at the first non-compact spelling, because a later syntax fault still has to be
    // reported.
    const Case cases[] = {
        {R"({"a":[1,-2,0.5,true,false,null],"b":{"c":"d"},"é":""})", true},
        {R"({})", true},
        {R"([])", true},
        {R"("x")", true},
        {R"({"a":1,"ab":2,"b":3})", true},
        {R"({"z":1,"é":2})", true},
        {R"({"é":1,"z":2})", false},
        {R"({"b":1,"a":2})", false},
        {R"({"a":{"y":1,"x":2}})", false},
        {R"([{"b":1},{"a":1,"b":2}])", true},
        {R"({"a":1,"a":1})", false},
        {R"({"a":1, "b":2})", false},
        {R"({"a": 1})", false},
        {" {}", false},
        {"{}\n", false},
        {"[1 ]", false},
        {R"(["a\"b\\c\n\t\b\f\r\u0001\u001f"])", true},
        {R"(["\u001F"])", false},
        {R"(["\u0008"])", false},
        {R"(["\/"])", false},
        {R"(["\u00e9"])", false},
        {R"(["é\u007f"])", false},
        {"[\"é\x7f\"]", true},
        {R"([1.0,0.1,1e30,-0.0])", true},
        {R"([1.50])", false},
        {R"([1E2])", false},
        {R"([-0])", false},
        {R"([18446744073709551616])", false},
        {R"([18446744073709551615,-9223372036854775808])", true},
        {deep_ok, true},
        // Not well formed: the faults of parse_value, even after a spelling that is not compact.
        {R"({"b":1,"a":)", false},
        {R"({"b":1, "a":2,})", false},
        {R"([1,2)", false},
        {R"(["\x"])", false},
        {"[01]", false},
        {"{} x", false},
        {std::string(129, '['), false},
        {"", false},
    };
    for (const Case& c : cases) {
        auto value = json::parse_value(c.text);
        auto compact = json::is_compact_value_text(c.text);
        if (!value) {
            ASSERT_FALSE(compact) << c.text;
            // The whole error is compared and not just the fact of failing, so a caller may use
            // either function and report the same fault.
            EXPECT_EQ(compact.error(), value.error()) << c.text;
            continue;
        }
        ASSERT_TRUE(compact) << c.text << ": " << compact.error().to_string();
        // The first comparison ties the check to real parsing and writing, and the next one to the
        // table. Without the table, a change that moved both sides together would go unnoticed.
        EXPECT_EQ(*compact, json::to_text(*value) == c.text) << c.text;
        EXPECT_EQ(*compact, c.compact) << c.text;
    }
}

}  // namespace
