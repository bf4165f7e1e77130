// The review-history actions of `sharing_request` through the dispatcher, on the real store file.
#include <gtest/gtest.h>

#include <future>

#include "fernwick/dispatcher.hpp"
#include "journal_fixture.hpp"

namespace fernwick::testing {
namespace {

using fernwick_core::json::Value;
namespace json = fernwick_core::json;

// Sends review-history, summary, dismiss and forget requests through the dispatcher and compares
// answers, journal rows and change events. Tests first write journal rows in the state they need,
// then call answer(), which turns a reply into one string, or page(), which parses a successful
// listing. The refusal texts declared here are shared by several tests. Requests that read or are
// refused must raise no "sharing-changed" event, while a successful dismiss or forget raises one.
constexpr std::string_view kInvalidHistory = "invalid: Invalid review history request.";
constexpr std::string_view kInvalidReview = "invalid: Invalid review request.";
constexpr std::string_view kConfirm = "confirmation-required: Confirm removal of the kept source copy.";

// Adds request and row helpers to the journal fixture; the tests use its signed-in account "acc"
// and its deck `deck_`.
class ReviewHistoryTest : public JournalTest {
protected:
    // "code: message" of a failed request, or the answer's JSON text.
    std::string answer(std::string_view action, std::optional<std::string> deck = {}, std::optional<Value> input = {}) {
        Value args{{"action", action}};
        if (deck) args["deck"] = *deck;
        if (input) args["input"] = *input;
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        // The reply may arrive on another thread, so it goes through a promise that the callback
        // shares. The get() below has no time limit: a request that is not answered hangs the
        // test.
        dispatcher_.handle(Invocation{"sharing_request", json::to_text(args), "main",
                                      [promise](Reply r) { promise->set_value(std::move(r)); }});
        const Reply reply = future.get();
        if (reply.ok) return reply.json;
        auto value = json::parse_value(reply.json);
        if (!value || !value->is_object()) return reply.json;
        return (*value)["code"].get<std::string>() + ": " + (*value)["message"].get<std::string>();
    }
    Value page(std::optional<std::string> deck, std::optional<Value> input = {}) {
        const std::string text = answer("review-history", std::move(deck), std::move(input));
        auto value = json::parse_value(text);
        // A refused request gives "code: message", which is not a JSON object, so the refusal text
        // appears in the failure output.
        EXPECT_TRUE(value && value->is_object()) << text;
        return value ? *value : Value();
    }
    static std::vector<std::string> ids(const Value& answer) {
        std::vector<std::string> out;
        for (const auto& item : answer["items"]) out.push_back(item["operation_id"].get<std::string>());
        return out;
    }
    std::int64_t sequence_of(const std::string& id) {
        // The sequence is assigned by the store, so tests look it up and do not assume that it
        // equals the review's number.
        return number(fmt::format("SELECT sequence FROM review_apply WHERE id='{}'", id));
    }
    // `count` cancelled reviews of the deck, numbered from `first`.
    void cancelled(int first, int count) {
        // Rows are added in rising order, which makes the highest number the newest. The last
        // argument sets further columns of the row.
        for (int n = first; n < first + count; ++n) journal(review_id(n), deck_, "cancelled", "settled_at=5");
    }
};

TEST_F(ReviewHistoryTest, PagesOfTwentyNewestFirst) {
    cancelled(1, 20);
    for (const auto& deck : {std::optional<std::string>(), std::optional<std::string>(deck_.local)}) {
        const Value full = page(deck);
        EXPECT_EQ(full["items"].size(), 20u);
        // Exactly twenty rows fill the page and still give no cursor, so a full page does not by
        // itself mean that more follow.
        EXPECT_EQ(full["next"], nullptr);
        EXPECT_EQ(full["items"][0]["operation_id"], review_id(20));
    }

    cancelled(21, 1);
    const Value first = page({});
    ASSERT_EQ(first["items"].size(), 20u);
    EXPECT_EQ(first["items"][0]["operation_id"], review_id(21));
    // With 21 rows the first page runs from review 21 down to review 2. The cursor is the sequence
    // of the last item shown, and "before" excludes it, so the second page holds review 1 alone.
    EXPECT_EQ(first["next"], sequence_of(review_id(2)));
    EXPECT_EQ(first["items"][19]["sequence"], first["next"]);
    EXPECT_EQ(first["items"][0]["current_library"], true);
    EXPECT_EQ(first["items"][0]["state"], "cancelled");
    // The settled ids cover the whole history and not just the page, hence 21 against twenty
    // items. A listing limited to one deck has null there.
    EXPECT_EQ(first["settled_ids"].size(), 21u);

    const Value second = page({}, Value{{"before", first["next"]}});
    EXPECT_EQ(ids(second), std::vector<std::string>{review_id(1)});
    EXPECT_EQ(second["next"], nullptr);

    const Value of_deck = page(deck_.local, Value{{"before", first["next"]}});
    EXPECT_EQ(ids(of_deck), std::vector<std::string>{review_id(1)});
    EXPECT_EQ(of_deck["settled_ids"], nullptr);

    // An explicit null cursor means the same as none and gives the first page.
    EXPECT_EQ(page({}, Value{{"before", nullptr}})["items"].size(), 20u);
}

TEST_F(ReviewHistoryTest, ABadCursorIsRefused) {
    cancelled(1, 1);
    // A cursor has to be a positive whole number. 9007199254740992 is 2^53, from where a double
    // can no longer tell all neighbouring integers apart. Strings, arrays and booleans are refused
    // and not converted.
    const Value cursors[] = {0, -1, 9'007'199'254'740'992LL, 1.5, "3", Value::array(), true};
    for (const auto& before : cursors) {
        EXPECT_EQ(answer("review-history", {}, Value{{"before", before}}), kInvalidHistory) << json::to_text(before);
    }
}

TEST_F(ReviewHistoryTest, CompletedAutomaticReviewsAreNeverListed) {
    // Three settled rows that differ in two ways: automatic or manual, complete or refused. Just
    // the automatic and complete one is hidden, both from the items and from the settled ids; the
    // refused automatic one stays visible and is marked as automatic.
    journal(review_id(1), deck_, "complete", fmt::format("automatic_policy='{}',settled_at=5", kPolicy));
    journal(review_id(2), deck_, "complete", "settled_at=6");
    journal(review_id(3), deck_, "refused", fmt::format("automatic_policy='{}',settled_at=7", kPolicy));
    const Value all = page({});
    EXPECT_EQ(ids(all), (std::vector<std::string>{review_id(3), review_id(2)}));
    // The settled ids come oldest first here, the reverse of the items.
    EXPECT_EQ(all["settled_ids"], Value::array({review_id(2), review_id(3)}));
    EXPECT_EQ(all["items"][0]["automatic"], true);
}

TEST_F(ReviewHistoryTest, SummaryCountsTheReviewsUnderWay) {
    journal(review_id(1), deck_, "sent", "paused=1");
    journal(review_id(2), seed("acc", remote_id(1), "deck-b", Value{{"role", "edit"}}), "ready");
    journal(review_id(3), seed("acc", remote_id(2), "deck-c", Value{{"role", "edit"}}), "applied", "paused=1");
    journal(review_id(4), deck_, "cancelled");
    // The ready review and the applied one make pending 2; the applied one counts although it is
    // paused, since the pause does not hold it back. The paused sent review is the one stopped,
    // and the cancelled review is in neither number.
    EXPECT_EQ(answer("review-summary"), R"({"account":"acc","pending":2,"stopped":1})");
    EXPECT_EQ(answer("review-summary", deck_.local), kInvalidHistory);
    EXPECT_EQ(app_.count("sharing-changed"), 0);
}

TEST_F(ReviewHistoryTest, ForgetSettledChecksTheWholeSelection) {
    cancelled(1, 2);
    journal(review_id(3), deck_, "ready");
    std::vector<std::string> many;
    for (int n = 1; n <= 1025; ++n) many.push_back(review_id(n));
    // Selections are accepted or refused as a whole. Too many ids, none at all or a malformed one
    // make the request invalid. Confirmation has to be the boolean true, so a missing value and
    // the text "true" both fail. One review still under way blocks the settled one listed with it.
    const std::pair<Value, std::string> refused[] = {
        {Value{{"operation_ids", many}, {"discard_source", true}}, std::string(kInvalidHistory)},
        {Value{{"operation_ids", Value::array()}, {"discard_source", true}}, std::string(kInvalidHistory)},
        {Value{{"operation_ids", Value::array({"not-a-uuid"})}, {"discard_source", true}}, std::string(kInvalidHistory)},
        {Value{{"operation_ids", Value::array({review_id(1)})}}, std::string(kConfirm)},
        {Value{{"operation_ids", Value::array({review_id(1)})}, {"discard_source", "true"}}, std::string(kConfirm)},
        {Value{{"operation_ids", Value::array({review_id(1), review_id(3)})}, {"discard_source", true}},
         "review-pending: this shared deck has reviewed changes awaiting confirmation"},
    };
    for (const auto& [input, expected] : refused) {
        EXPECT_EQ(answer("review-forget-settled", {}, input), expected) << json::to_text(input);
    }
    EXPECT_EQ(answer("review-forget-settled", deck_.local,
                     Value{{"operation_ids", Value::array({review_id(1)})}, {"discard_source", true}}),
              kInvalidHistory);
    // All three rows are still there: the mixed selection did not remove its settled half before
    // it was refused.
    EXPECT_EQ(journal_rows(), 3);
    EXPECT_EQ(app_.count("sharing-changed"), 0);

    EXPECT_EQ(answer("review-forget-settled", {}, Value{{"operation_ids", Value::array({review_id(1), review_id(2)})}, {"discard_source", true}}),
              "null");
    EXPECT_EQ(journal_rows(), 1);
    // Two reviews were forgotten in one request, and that raises a single event.
    EXPECT_EQ(app_.count("sharing-changed"), 1);
}

TEST_F(ReviewHistoryTest, ForgetNeedsConfirmationAndASettledManualReview) {
    journal(review_id(1), deck_, "refused");
    for (const auto& input : {Value{{"operation_id", review_id(1)}, {"discard_source", false}},
                              Value{{"operation_id", review_id(1)}},
                              Value{{"operation_id", review_id(1)}, {"discard_source", "true"}}}) {
        EXPECT_EQ(answer("review-forget", {}, input), kConfirm) << json::to_text(input);
    }
    // These inputs lack the confirmation too, yet the answer is about the id, so the id is checked
    // first. It has to be a string that is not empty, and 129 characters are too many.
    for (const auto& input : {Value::object(), Value{{"operation_id", ""}}, Value{{"operation_id", std::string(129, 'a')}},
                              Value{{"operation_id", 1}}}) {
        EXPECT_EQ(answer("review-forget", {}, input), kInvalidReview) << json::to_text(input);
    }
    EXPECT_EQ(journal_rows(), 1);

    // A completed automatic review, and a saved proof, stay and are not reported as forgotten.
    journal(review_id(2), deck_, "complete", fmt::format("automatic_policy='{}',settled_at=5", kPolicy));
    proof(review_id(3), deck_, 5);
    for (int n : {2, 3}) {
        EXPECT_EQ(answer("review-forget", {}, Value{{"operation_id", review_id(n)}, {"discard_source", true}}), kInvalidReview);
    }
    // The refused review 1 and the completed automatic review 2 remain. The proof is kept in a
    // table of its own and is counted separately.
    EXPECT_EQ(journal_rows(), 2);
    EXPECT_EQ(number("SELECT count(*) FROM review_proof"), 1);

    // A deck the review does not belong to.
    const auto other = seed("acc", kRemoteB, "deck-b", Value{{"role", "edit"}});
    // Review 1 could be forgotten, but it belongs to another deck than the one named, so the
    // request is refused and the row stays for the successful call below.
    EXPECT_EQ(answer("review-forget", other.local, Value{{"operation_id", review_id(1)}, {"discard_source", true}}),
              "review-expired: Open this file review again.");
    EXPECT_EQ(app_.count("sharing-changed"), 0);

    EXPECT_EQ(answer("review-forget", deck_.local, Value{{"operation_id", review_id(1)}, {"discard_source", true}}), "null");
    EXPECT_EQ(journal_rows(), 1);
    EXPECT_EQ(app_.count("sharing-changed"), 1);
}

TEST_F(ReviewHistoryTest, DismissMarksTheOutcomeSeen) {
    journal(review_id(1), deck_, "refused");
    EXPECT_EQ(answer("review-dismiss", deck_.local, Value{{"operation_id", review_id(1)}}), "null");
    // Dismissing keeps the row and sets its seen flag, unlike forgetting, which deletes it.
    EXPECT_EQ(number(fmt::format("SELECT seen FROM review_apply WHERE id='{}'", review_id(1))), 1);
    EXPECT_EQ(app_.count("sharing-changed"), 1);
}

TEST_F(ReviewHistoryTest, AHeldPermitAnswersBusyAtOnce) {
    auto held = service_->review_history_semaphore.try_acquire();
    ASSERT_TRUE(held);
    for (const char* action : {"review-history", "review-summary", "review-dismiss", "review-forget", "review-forget-settled"}) {
        // The five actions share one permit. It is tried before the request is judged: no such
        // review is journalled and the forget requests carry no confirmation, yet the answer is
        // still busy.
        EXPECT_EQ(answer(action, {}, Value{{"operation_id", review_id(1)}}), "busy: Review history is being updated.");
    }
}

TEST_F(ReviewHistoryTest, TheSessionAndFolderMustHoldAroundTheJob) {
    cancelled(1, 1);
    sign_in({});
    EXPECT_EQ(answer("review-history"), "unauthorized: Sign in to use shared decks.");
    sign_in("other");
    EXPECT_EQ(answer("review-history", deck_.local), "unauthorized: Sign in with the account that joined this deck.");
    // Without a deck the listing covers the signed-in account, so another account gets an empty
    // page and not an error.
    EXPECT_EQ(page({})["items"].size(), 0u);
    sign_in("acc");
    // The account is right again, but the deck belongs to the previous library folder and is not
    // found in the new one.
    switch_library();
    EXPECT_EQ(answer("review-history", deck_.local), "not-found: This deck is not shared.");
    // The refused requests above must have returned the permit; a leaked one would make every
    // later history request busy.
    EXPECT_EQ(service_->review_history_semaphore.available(), 1u);
}

}  // namespace
}  // namespace fernwick::testing
