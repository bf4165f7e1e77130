/*
 * Checks which texts validate_id accepts, what its error message says, and how Card records copy
 * and compare.
 */
#include "fernwick_core/model.hpp"

#include <gtest/gtest.h>

#include <string>

#include "deck_values.hpp"

namespace fernwick_core::model {
namespace {

using namespace fernwick_core::test_values;

TEST(Id, AcceptsOnlyLowerCaseLettersDigitsAndHyphens) {
    // The two texts built from 'a' sit on either side of the length limit: 64 characters pass and
    // 65 fail. A hyphen fails in front, but passes at the end or doubled.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"saenggak", true},
        {"a", true},
        {"0", true},
        {std::string(64, 'a'), true},
        {"ends-with-hyphen-", true},
        {"double--hyphen", true},
        {"", false},
        {std::string(65, 'a'), false},
        {"Upper", false},
        {"-leading", false},
        {"under_score", false},
        {"with space", false},
        {"caf\u00E9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto id = validate_id(c.text);
        EXPECT_EQ(id.has_value(), c.valid);
        if (id) {
            EXPECT_EQ(id->str(), c.text);
        }
    }
}

TEST(Id, MessageQuotesTheTextUnescaped) {
    const auto id = validate_id("Bad \"Id\"");
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(
        id.error().message(),
        "\"Bad \"Id\"\" is not a valid id: use 1 to 64 lowercase letters, digits and hyphens, e.g. \"saenggak\"");
}

TEST(Records, CopiesAreDeepAndEqualityIsOrderSensitive) {
    Card original = card("c1", Kind::word, "사과", "apple");
    original.meaning = loc({{"en", "apple"}, {"de", "Apfel"}});
    original.examples.push_back(
        Example{txt("사과를 먹어요"), loc({{"en", "I eat an apple"}}), {}, Register::polite});

    Card copy = original;
    EXPECT_EQ(copy, original);
    // If copies shared their examples, this change would show in the original too.
    copy.examples[0].text = txt("사과가 좋아요");
    EXPECT_NE(copy, original);
    EXPECT_EQ(original.examples[0].text.str(), "사과를 먹어요");

    Card reordered = original;
    // The same two pairs in the other order: translations compare as a sequence, not as a set of
    // languages.
    reordered.meaning = loc({{"de", "Apfel"}, {"en", "apple"}});
    EXPECT_NE(reordered, original);

    Card unset_reverse = original;
    Card false_reverse = original;
    // An unset reverse is a state of its own, so code that writes false where nothing was set
    // makes the records unequal.
    false_reverse.reverse = false;
    EXPECT_NE(unset_reverse, false_reverse);
}

}  // namespace
}  // namespace fernwick_core::model
