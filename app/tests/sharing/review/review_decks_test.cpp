// The two files of a file review read as decks, and the id set sent with the review request.
#include "fernwick/sharing/review/review_decks.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "fernwick_core/deck_file.hpp"
#include "review_fixture.hpp"

namespace fernwick::sharing::review {
namespace {

using namespace fixture;

TEST(ReviewDecks, CardIdsAreEveryIdOnceInByteOrder) {
    auto read = load_review_decks(
        source(deck({card("ab"), card("a1"), card("b")}), deck({card("a-b"), card("a"), card("a1"), card("b")})));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(std::vector<std::string>(read->card_ids.begin(), read->card_ids.end()),
              (std::vector<std::string>{"a", "a-b", "a1", "ab", "b"}));
    ASSERT_TRUE(read->base.has_value());
    EXPECT_EQ(read->base->deck.cards.size(), 4u);
    // The source is kept whole for the review request that follows.
    EXPECT_EQ(read->review_source.replica.local, "deck-1");

    auto empty = load_review_decks(source(deck({}), std::nullopt));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->card_ids.empty());
    EXPECT_FALSE(empty->base.has_value());
}

TEST(ReviewDecks, AFileThatFailsNamesItsSource) {
    const std::string good = deck({card("a")});
    const std::string broken = R"({"format":3,"id":"deck-1","cards":[)";
    const std::string other = deck({card("a")}, "", "deck-2");
    struct Case {
        std::string name;
        std::string candidate;
        std::optional<std::string> base;
        std::string message;
        std::string source;
    };
    const std::vector<Case> cases = {
        {"broken candidate", broken, std::nullopt, "This file could not be reviewed.", "candidate"},
        {"both broken: the candidate is read first", broken, broken, "This file could not be reviewed.", "candidate"},
        {"broken base", good, broken, "This file could not be reviewed.", "base"},
        {"candidate of another deck", other, good, "This file has a different deck ID.", "candidate"},
        {"base of another deck", good, other, "This file has a different deck ID.", "base"},
    };
    for (const Case& c : cases) {
        auto read = load_review_decks(source(c.candidate, c.base));
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_EQ(read.error().code, "invalid-file") << c.name;
        EXPECT_EQ(read.error().message, c.message) << c.name;
        EXPECT_EQ(read.error().data, (fernwick_core::json::Value{{"source", c.source}})) << c.name;
        if (c.message == "This file could not be reviewed.") {
            // The findings of the failed read, as the deck check words them.
            EXPECT_EQ(read.error().problems, fernwick_core::deck_file::read_deck_file(broken).error()) << c.name;
        } else {
            EXPECT_TRUE(read.error().problems.empty()) << c.name;
        }
    }
}

TEST(ReviewDecks, AFileWithErrorFindingsCarriesThemAll) {
    // Two cards with one id: the deck loads as JSON but its check finds an error.
    auto read = validate_review_file("deck-1", deck({card("a"), card("a")}), kCandidateLabel);
    ASSERT_FALSE(read.has_value());
    ASSERT_FALSE(read.error().problems.empty());
    EXPECT_EQ(read.error().problems.front().path, "cards[1].id");
}

}  // namespace
}  // namespace fernwick::sharing::review
