/*
 * Checks the text forms of account data: which strings pass as session tokens, which JSON texts
 * read as an account view, when two views are equal, and the exact text a view is written as. The
 * tables pair an input with the verdict expected for it. The last test closes the loop by reading
 * back the text it has just written.
 */
#include "fernwick/account/account_records.hpp"

#include <gtest/gtest.h>

namespace fernwick::account {
namespace {

TEST(SessionTokens, AreSixteenToFiveHundredTwelveBytesOfTheTokenAlphabet) {
    // Lengths 15 and 513 lie just outside the accepted range. The entries with a plus sign, slash,
    // space or non-ASCII bytes are at least 17 bytes long, so their characters, not their length,
    // get them refused.
    const std::vector<std::pair<std::string, bool>> cases = {
        {std::string(15, 'a'), false},
        {std::string(16, 'a'), true},
        {std::string(512, 'Z'), true},
        {std::string(513, 'a'), false},
        {"abcdefgh-ijkl.mn_0123456789", true},
        {"abcdefghijklmnop+", false},
        {"+abcdefghijklmnop", false},
        {"abcdefgh/ijklmnop", false},
        {"abcdefgh ijklmnop", false},
        {"abcdefgh\xc3\xa9ijklmnop", false},
        {"", false},
    };
    for (const auto& [token, valid] : cases) {
        EXPECT_EQ(is_session_token(token), valid) << token;
    }
}

TEST(AccountViews, ReadFromAnObjectOrAnArrayOfThreeStrings) {
    const AccountView expected{"u1", "a@b.c", "Ana"};
    struct Case {
        const char* text;
        bool reads;
    };
    // Objects may list their keys in another order and carry unknown ones, but a repeated,
    // missing, null or non-string field is refused. An array must hold exactly three strings.
    const std::vector<Case> cases = {
        {R"({"id":"u1","email":"a@b.c","name":"Ana"})", true},
        {R"({"name":"Ana","extra":{"x":[1]},"email":"a@b.c","id":"u1"})", true},
        {R"(["u1","a@b.c","Ana"])", true},
        {R"({"id":"u1","email":"a@b.c","name":"Ana","id":"u2"})", false},
        {R"({"id":"u1","email":"a@b.c"})", false},
        {R"({"id":"u1","email":"a@b.c","name":null})", false},
        {R"({"id":1,"email":"a@b.c","name":"Ana"})", false},
        {R"(["u1","a@b.c"])", false},
        {R"(["u1","a@b.c","Ana","x"])", false},
        {R"(["u1","a@b.c",3])", false},
        {R"("u1")", false},
        {"null", false},
    };
    for (const auto& c : cases) {
        const auto read = account_view_from_text(c.text);
        EXPECT_EQ(read.has_value(), c.reads) << c.text;
        // A text that reads when it should not has already failed above, so it is not compared as
        // well.
        if (read && c.reads) {
            EXPECT_EQ(*read, expected) << c.text;
        }
    }
}

TEST(AccountViews, AreEqualOnlyWhenEveryFieldIsEqualByteForByte) {
    EXPECT_EQ((AccountView{"u1", "a@b.c", "Ana"}), (AccountView{"u1", "a@b.c", "Ana"}));
    EXPECT_NE((AccountView{"u1", "Ana@B.c", "Ana"}), (AccountView{"u1", "ana@b.c", "Ana"}));
}

TEST(AccountViews, AreWrittenWithTheirKeysInOrder) {
    std::string out;
    fernwick_core::json::Writer writer(out);
    // The quote in the id exercises escaping, and the empty name shows that an empty string is
    // kept as a value, not taken for a missing field.
    write_account_view(writer, AccountView{"u\"1", "a@b.c", ""});
    EXPECT_EQ(out, R"({"id":"u\"1","email":"a@b.c","name":""})");
    EXPECT_EQ(account_view_from_text(out), (AccountView{"u\"1", "a@b.c", ""}));
}

}  // namespace
}  // namespace fernwick::account
