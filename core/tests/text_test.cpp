/*
 * Checks how raw input becomes stored text. The factory trims white space, composes to NFC,
 * replaces ill-formed UTF-8 with U+FFFD and then accepts 1 to 2000 code points, or returns an
 * error whose message is compared word for word. The smaller functions for validity, trimming,
 * lower case and counting are also called directly, so a failing factory case can be narrowed down
 * to one step. The larger tests walk tables of named cases, and the trace puts the case name into
 * a failure report.
 */
#include "fernwick_core/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "deck_values.hpp"

namespace fernwick_core::text {
namespace {

using fernwick_core::test_values::repeat;

struct AcceptedCase {
    std::string name;
    std::string input;
    // Compared byte for byte with the stored string, so a result that merely looks the same, such
    // as e plus U+0301 instead of U+00E9, fails.
    std::string stored;
};

TEST(Text, StoresTrimmedNfcText) {
    // The number of replacement characters matters. EA B0 is the start of a possible three-byte
    // sequence, so the two bytes become one U+FFFD. In ED A0 80 the second byte can't follow ED,
    // so each of the three bytes is replaced by itself. The last rows fix the order of steps: 4000
    // code points that compose to 2000 and 2000 letters inside four spaces both pass, so length is
    // measured after composing and trimming.
    const std::vector<AcceptedCase> cases = {
        {"plain", "hello", "hello"},
        {"ascii spaces", "  hello world \t\n", "hello world"},
        {"no-break space and ideographic space", "\u00A0word\u3000", "word"},
        {"next line and em space", "\u0085word\u2003", "word"},
        {"zero width space is not white space", "\u200Bword", "\u200Bword"},
        {"inner white space kept", "a \u3000 b", "a \u3000 b"},
        {"combining accent composed", "e\u0301", "\u00E9"},
        {"hangul jamo composed", "\u1100\u1161", "\uAC00"},
        {"hangul syllable and trailing jamo composed", "\uAC00\u11A8", "\uAC01"},
        {"kana and combining voiced mark composed", "\u304B\u3099", "\u304C"},
        {"compatibility ideograph mapped", "\uF900", "\u8C48"},
        {"plain kana, ideographs and syllables kept", "\u3042\u30FC\u4E00\u9FFF\uAC00\uD7A3",
         "\u3042\u30FC\u4E00\u9FFF\uAC00\uD7A3"},
        {"latin letters before U+0300 kept", "\u00E9t\u00E9 \u02FF", "\u00E9t\u00E9 \u02FF"},
        {"ascii white space around syllables", " \t\uAC00\uB098\n", "\uAC00\uB098"},
        {"ideographic space around syllables", "\u3000\uAC00\u3000", "\uAC00"},
        {"no-break space and next line around syllables", "\u00A0\u0085\uAC00\u0085\u00A0", "\uAC00"},
        {"only white space before U+0300 trimmed", "\u00A1\u00A0\u00A1", "\u00A1\u00A0\u00A1"},
        {"truncated syllable replaced", "\uAC00\xEA\xB0", "\uAC00\uFFFD"},
        {"encoded surrogate replaced", "a\xED\xA0\x80", "a\uFFFD\uFFFD\uFFFD"},
        {"overlong form replaced", "a\xE0\x80\xAF", "a\uFFFD\uFFFD\uFFFD"},
        {"ill-formed UTF-8 replaced",
         "a\xFF"
         "b",
         "a\uFFFDb"},
        {"2000 characters", repeat("a", 2000), repeat("a", 2000)},
        {"2000 Hangul syllables (6000 bytes)", repeat("가", 2000), repeat("가", 2000)},
        {"4000 code points that compose to 2000", repeat("e\u0301", 2000), repeat("\u00E9", 2000)},
        {"white space not counted", "  " + repeat("a", 2000) + "  ", repeat("a", 2000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = Text::make(c.input);
        // Reading the value of a failed result would be undefined, so this has to be an ASSERT. It
        // also ends the loop, and later cases don't run after such a failure.
        ASSERT_TRUE(made.has_value()) << made.error().message();
        EXPECT_EQ(made->str(), c.stored);
    }
}

// Long runs of ASCII are checked eight bytes at a time, so each fault also sits just past such a run
// and each multi-byte character straddles the eighth byte.
TEST(Text, Utf8WellFormednessMatchesTheStandard) {
    struct Utf8Case {
        std::string name;
        std::string bytes;
        bool valid;
    };
    // The run a to h fills bytes 0 to 7, so the next byte is the first one after a full block.
    // With a to g, the lead byte E2 is itself the eighth byte and its two continuation bytes fall
    // into the next block.
    const std::vector<Utf8Case> cases = {
        {"empty", "", true},
        {"ascii run", "abcdefghijklmnop", true},
        {"euro sign across the eighth byte", "abcdefg\xE2\x82\xAC", true},
        {"largest scalar value", "abcdefgh\xF4\x8F\xBF\xBF", true},
        {"lone continuation byte after a run", "abcdefgh\x80", false},
        {"cut sequence at the end", "abcdefgh\xE2\x82", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte form", "\xE0\x80\xAF", false},
        {"surrogate", "abcdefgh\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"invalid lead byte", "\xFF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        // Ties the two functions together: the repair must leave valid input untouched and must
        // change invalid input.
        EXPECT_EQ(to_valid_utf8(c.bytes) == c.bytes, c.valid);
    }
}

struct RefusedCase {
    std::string name;
    std::string input;
    std::string message;
};

TEST(Text, RefusesEmptyAndTooLongTexts) {
    // White space alone ends in the same message as empty input because trimming comes first. The
    // composed case feeds in 4002 code points, yet the message must say 2001, the length after
    // composing.
    const std::vector<RefusedCase> cases = {
        {"empty", "", "must not be empty"},
        {"only white space", " \t\r\n\u00A0\u3000\u2028", "must not be empty"},
        {"2001 characters", repeat("a", 2001), "is 2001 characters long; the limit is 2000"},
        {"2001 Hangul syllables", repeat("가", 2001), "is 2001 characters long; the limit is 2000"},
        {"2001 composed characters", repeat("e\u0301", 2001), "is 2001 characters long; the limit is 2000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = Text::make(c.input);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error().message(), c.message);
    }
}

// Every White_Space character beyond ASCII is trimmed at either end; characters that share
// their first UTF-8 byte but are not White_Space, and others that are not, stay.
TEST(Text, TrimsEveryWhiteSpaceCharacterAndNothingElse) {
    const std::vector<std::string> white = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2005", "\u200A",
                                            "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    for (const auto& space : white) {
        SCOPED_TRACE(space);
        // One space in front and two behind show that trimming repeats. The next check swaps the
        // syllable and the letter, so each end is tested beside both a multi-byte and an ASCII
        // character.
        EXPECT_EQ(trim_white_space(space + "\uAC00x" + space + space), "\uAC00x");
        EXPECT_EQ(trim_white_space(space + "x\uAC00" + space), "x\uAC00");
    }
    // A trimmer that looks only at the first byte would fail here: U+0084 shares C2 with U+0085,
    // U+1681 shares E1 with U+1680, U+200B shares E2 with U+2000, and U+3001 shares E3 with
    // U+3000.
    const std::vector<std::string> kept = {"\u0084", "\u00A1", "\u1681", "\u200B", "\u2010", "\u202E",
                                           "\u2060", "\u3001", "\u00E9", "\uAC00", "\u4E00", "\U0001F600"};
    for (const auto& other : kept) {
        SCOPED_TRACE(other);
        // The outer space and U+3000 must go, which proves that trimming ran and stopped at the
        // kept character.
        EXPECT_EQ(trim_white_space(" " + other + "x" + other + "\u3000"), other + "x" + other);
    }
}

TEST(Text, LowerCaseUsesFullUnicodeMapping) {
    EXPECT_EQ(to_lower_case("Apple"), "apple");
    EXPECT_EQ(to_lower_case("ÉLAN"), "élan");
    EXPECT_EQ(to_lower_case("KOBOLD"), to_lower_case("kobold"));
    // Full mappings can change the length: İ becomes i and a combining dot.
    EXPECT_EQ(to_lower_case("\u0130"), "i\u0307");
    // Hangul has no case, so the bytes must come back unchanged.
    EXPECT_EQ(to_lower_case("사과"), "사과");
}

TEST(Text, CountsScalarValuesNotBytes) {
    EXPECT_EQ(count_characters(""), 0u);
    EXPECT_EQ(count_characters("abc"), 3u);
    EXPECT_EQ(count_characters("가나다"), 3u);
    // U+1F600 takes four bytes in UTF-8 and two units in UTF-16 but counts as one character,
    // giving 2 with the letter.
    EXPECT_EQ(count_characters("\U0001F600x"), 2u);
}

}  // namespace
}  // namespace fernwick_core::text
