// The page and card views of a held review, and the reading of the selected card ids.
#include "fernwick/sharing/review/review_view.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "review_fixture.hpp"

namespace fernwick::sharing::review {
namespace {

using namespace fixture;
namespace json = fernwick_core::json;


// Moves the review into shared, read-only storage, the form in which these tests hand it to
// read_review_view.
std::shared_ptr<const FileReview> shared(FileReview held) {
    return std::make_shared<const FileReview>(std::move(held));
}

// Unwraps the result at once, so the inputs below must be well-formed JSON; what they vary is the
// kind and range of the values.
json::Value parsed(std::string_view text) {
    return json::parse_value(text).value();
}

TEST(ReviewView, PageOffsetsAreWholeNumbersUpToTwentyThousand) {
    // Ten thousand cards added and ten thousand removed: twenty thousand changes.
    std::vector<std::string> added;
    std::vector<std::string> removed;
    for (int i = 0; i < 10'000; ++i) {
        added.push_back(card(fmt::format("n{}", i)));
        removed.push_back(card(fmt::format("o{}", i)));
    }
    // The service's deck equals the base, so the missing "o" cards count as plain removals and the
    // "n" cards as additions.
    const auto held = shared(review(deck(added), deck(removed), wire(deck(removed))));
    // An offset equal to the number of changes is still valid and gives an empty page, not an
    // error.
    auto last = read_review_view("review-page", parsed(R"({"offset":20000,"token":"t"})"), held);
    ASSERT_TRUE(last.has_value()) << last.error().to_json_text();
    EXPECT_EQ(last->at("total"), 20'000);
    EXPECT_EQ(last->at("items").size(), 0u);

    auto first = read_review_view("review-page", parsed(R"({"offset":0})"), held);
    ASSERT_TRUE(first.has_value());
    // The view of a page is what review_page gives for the same offset, and the request may leave
    // out the token.
    EXPECT_EQ(*first, review_page(*held, 0).value());
}

TEST(ReviewView, APageRequestWithoutAWholeOffsetIsRefused) {
    const auto held = shared(mixed_review());
    // 1e1 is refused although it equals ten, because it is written as a floating-point number;
    // "10" is refused for being a string and [0] for not being an object.
    for (const char* input : {R"({"offset":20001})", R"({"offset":-1})", R"({"offset":1.5})", R"({"offset":"10"})",
                              R"({"offset":1e1})", R"({"offset":null})", R"({})", R"([0])"}) {
        EXPECT_EQ(read_review_view("review-page", parsed(input), held).error(),
                  CommandError("invalid", "Invalid review page."))
            << input;
    }
    // Within the bounds, an offset past the last change is the page's own refusal.
    EXPECT_EQ(read_review_view("review-page", parsed(R"({"offset":6})"), held).error().message, "Invalid review page.");
    // The offset is valid here, so it is the action name alone that causes the refusal.
    EXPECT_EQ(read_review_view("review-apply", parsed(R"({"offset":0})"), held).error(),
              CommandError("invalid", "Unknown sharing action."));
}

TEST(ReviewView, ACardIsShownInEachDeckThatHoldsIt) {
    const auto held = shared(mixed_review());
    auto card_view = [&](std::string_view id) {
        return read_review_view("review-card", json::Value{{"id", std::string(id)}, {"token", "t"}}, held);
    };
    auto edited = card_view("b");
    ASSERT_TRUE(edited.has_value()) << edited.error().to_json_text();
    // The three decks appear side by side, and the token in the view is that of the held review.
    EXPECT_EQ(text(*edited), R"({"base":{"id":"b","kind":"word","meaning":{"en":"apple"},"text":"사과 b"},)"
                             R"("candidate":{"id":"b","kind":"word","meaning":{"en":"pear"},"text":"사과 b"},)"
                             R"("current":{"id":"b","kind":"word","meaning":{"en":"apple"},"text":"사과 b"},)"
                             R"("custom_languages":{},"id":"b","token":")" +
                                 held->token + R"("})");

    auto removed = card_view("c");
    ASSERT_TRUE(removed.has_value());
    // Null marks a deck that lacks the card: the candidate for a removal, the base and the
    // service's deck for an addition.
    EXPECT_TRUE(removed->at("candidate").is_null());
    EXPECT_FALSE(removed->at("base").is_null());
    EXPECT_FALSE(removed->at("current").is_null());

    auto added = card_view("n");
    ASSERT_TRUE(added.has_value());
    EXPECT_TRUE(added->at("base").is_null());
    EXPECT_TRUE(added->at("current").is_null());
    EXPECT_EQ(added->at("candidate").at("id"), "n");

    // An unchanged card is no change of this review.
    EXPECT_EQ(card_view("a").error(), CommandError("review-expired", "Open this file review again."));
    EXPECT_EQ(card_view("zz").error().code, "review-expired");
    // An id that is empty, not a string or missing is a malformed request, and so gets a different
    // error from a well-formed id that names no change.
    for (const json::Value& input : {json::Value{{"id", ""}}, json::Value{{"id", 5}}, json::Value::object()}) {
        EXPECT_EQ(read_review_view("review-card", input, held).error(),
                  CommandError("invalid", "Invalid review request."));
    }

    // Without a base, no card has one.
    const auto no_base = shared(review(deck({card("a", "pear")}), std::nullopt, wire(deck({card("a")}))));
    auto unknown_base = read_review_view("review-card", json::Value{{"id", "a"}}, no_base);
    ASSERT_TRUE(unknown_base.has_value()) << unknown_base.error().to_json_text();
    EXPECT_TRUE(unknown_base->at("base").is_null());
    EXPECT_FALSE(unknown_base->at("current").is_null());
}

TEST(ReviewView, TheCardsCustomLanguagesAreNamedByTheFirstDeckThatDefinesThem) {
    // x2 in both the service's deck and the file (named differently), x1 only in the file, x3
    // used by the card but defined by no deck once the file's definition is gone.
    const std::string meaning = fmt::format(R"(pear","{}":"b","{}":"c","{}":"d)", kX2, kX1, kX3);
    FileReview held = review(
        deck({card("a", meaning)},
             fmt::format(
                 R"(,"custom_languages":{{"{}":{{"name":"One"}},"{}":{{"name":"Zwei"}},"{}":{{"name":"Drei"}}}})", kX1,
                 kX2, kX3)),
        deck({card("a")}),
        wire(deck({card("a")}, fmt::format(R"(,"custom_languages":{{"{}":{{"name":"Two"}}}})", kX2))));
    // Definitions are keyed by parsed tags, so the text of kX3 has to be parsed before it can be
    // erased. The card keeps its kX3 entry.
    held.decks.candidate.deck.custom_languages.erase(fernwick_core::lang::parse_language_tag(kX3).value());
    auto view = read_review_view("review-card", json::Value{{"id", "a"}}, shared(std::move(held)));
    ASSERT_TRUE(view.has_value()) << view.error().to_json_text();
    // kX2 is shown as "Two", the service's name, and not the file's "Zwei"; in a request for
    // applying, the file's definition wins instead. The undefined kX3 is left out without failing
    // the view.
    EXPECT_EQ(text(view->at("custom_languages")),
              fmt::format(R"({{"{}":{{"name":"One"}},"{}":{{"name":"Two"}}}})", kX1, kX2));
}

// Reading checks the form of the ids alone. Repeats and an empty list pass here and are left to
// check_review_selection, which refuses them as "duplicate" and "empty".
TEST(SelectedCardIds, KeepTheOrderAndRepeatsOfValidIds) {
    auto ids = [](std::string_view text) { return read_selected_card_ids(parsed(text).get<json::Value::array_t>()); };
    EXPECT_EQ(ids(R"(["b","a","b"])").value(), (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(ids("[]").value(), std::vector<std::string>{});
    // One bad entry refuses the whole list, even after a valid "a". The capital in "A" is enough
    // to make an id invalid.
    for (const char* text : {R"(["a",5])", R"(["A"])", R"(["a",""])", R"(["a",null])", R"([["a"]])"}) {
        EXPECT_EQ(ids(text).error(), CommandError("invalid", "Invalid reviewed card ID.")) << text;
    }
}

}  // namespace
}  // namespace fernwick::sharing::review
