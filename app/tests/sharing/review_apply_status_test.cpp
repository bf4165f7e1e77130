// The status of a queued review apply, stopping and cancelling it, on the real store file.
#include <gtest/gtest.h>

#include "fernwick/sharing/review_apply_status.hpp"
#include "journal_fixture.hpp"
#include "sharing_messages.hpp"

namespace fernwick::testing {
namespace {

using fernwick_core::json::Value;
namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;
namespace sharing = fernwick::sharing;

// Two opposite cases end with this text: stopping an entry that is still ready, and cancelling one
// that has already been sent.
constexpr std::string_view kUnknownOutcome = "review-unknown: the earlier reviewed submission has an unknown outcome";
constexpr std::int64_t kWallStart = 1'700'000'000'000;  // the manual clock's wall time at start

// Turns a value or an error into one text. A comparison that expects an error then prints the
// whole value if the call succeeds against expectation.
std::string outcome(const sharing::Checked<Value>& result) {
    return result ? json::to_text(*result) : failure_text(result.error());
}

// The helpers use the fixture's deck and fetch the session anew at each call. Tests that need a
// stale session or another deck call the functions directly.
class ReviewApplyStatusTest : public JournalTest {
protected:
    sharing::Checked<Value> status(const std::string& id) {
        return sharing::review_apply_status(app_, session(), deck_, id);
    }
    sharing::Checked<Value> stop(const std::string& id) {
        return sharing::stop_review_apply(*service_, app_, session(), deck_, id);
    }
    sharing::Checked<Value> cancel(const std::string& id) { return sharing::cancel_review_apply(app_, session(), deck_, id); }
    // Reads the table itself, for columns such as paused and control_revision that the status
    // value does not carry. The name and id go into the query as they are.
    std::int64_t column(const std::string& name, const std::string& id) {
        return number(fmt::format("SELECT {} FROM review_apply WHERE id='{}'", name, id));
    }
};

// Fills only the fields the status value cannot do without and leaves the rest at their defaults.
// No store is involved.
managed::ReviewApply entry(managed::ReviewPhase phase, bool paused) {
    managed::ReviewApply review;
    review.identity.local = "deck-a";
    review.identity.path = "/library/deck-a.json";
    review.phase = phase;
    review.paused = paused;
    return review;
}

// The comparison is on the full text, so a renamed, missing or reordered key fails it, and so does
// a null key that is dropped.
TEST(ReviewApplyStatusValue, WritesEveryKeyInSortedOrder) {
    auto review = entry(managed::ReviewPhase::Applied, false);
    review.attempts = 2;
    review.operations = 3;
    review.receipt = managed::ApplyReceipt{"op-1", 7, 3};
    review.seen = true;
    review.created_at = 10;
    // Any stored policy makes "automatic" true; its text does not appear in the result.
    review.automatic_policy = "policy";
    EXPECT_EQ(json::to_text(sharing::review_apply_status_value("op-1", review)),
              R"({"attempts":2,"automatic":true,"created_at":10,"details":null,"file":"deck-a.json","local":"deck-a",)"
              R"("operation_id":"op-1","operations":3,"pending":true,"receipt":{"applied":3,"operation_id":"op-1",)"
              R"("revision":7},"refusal":null,"seen":true,"settled_at":null,"source_kept":true,"state":"refreshing"})");
}

TEST(ReviewApplyStatusValue, StateAndPendingFollowPhaseAndPause) {
    using enum managed::ReviewPhase;
    struct Case {
        managed::ReviewPhase phase;
        bool paused;
        std::string state;
        bool pending;
    };
    // A pause turns a sent entry from "confirming" to "unconfirmed". For an applied entry it
    // changes only the pending flag and the state stays "refreshing". The three settled phases are
    // not pending even without a pause.
    const Case cases[] = {
        {Ready, false, "ready", true},           {Sent, false, "confirming", true},  {Sent, true, "unconfirmed", false},
        {Applied, true, "refreshing", false},    {Complete, false, "complete", false}, {Refused, false, "refused", false},
        {Cancelled, false, "cancelled", false},
    };
    for (const auto& c : cases) {
        const Value value = sharing::review_apply_status_value("op", entry(c.phase, c.paused));
        EXPECT_EQ(value["state"], c.state);
        EXPECT_EQ(value["pending"], c.pending) << c.state;
    }
}

TEST(ReviewApplyStatusValue, FileIsTheLastNameOfThePath) {
    // A path ending in ".." or made of the root alone has no file name and gives null, while a
    // trailing "/." is dropped first. The byte ff is not valid UTF-8 and becomes the replacement
    // character, written as ef bf bd.
    const std::pair<std::string, Value> cases[] = {
        {"/library/sub/deck.json", "deck.json"},
        {"/library/sub/..", nullptr},
        {"/", nullptr},
        {"/library/deck.json/.", "deck.json"},
        {std::string("/library/d\xff.json"), "d\xef\xbf\xbd.json"},
    };
    for (const auto& [path, file] : cases) {
        auto review = entry(managed::ReviewPhase::Ready, false);
        // The local id stays "deck-a", so the expected names can come only from the path.
        review.identity.path = path;
        EXPECT_EQ(sharing::review_apply_status_value("op", review)["file"], file) << path;
    }
}

TEST_F(ReviewApplyStatusTest, ASavedProofReadsAsASeenCompleteReview) {
    // Only the proof is stored and no journal entry. The status is then made up from it: 500 comes
    // back as the settling time, and the source no longer counts as kept.
    proof(review_id(1), deck_, 500);
    auto value = status(review_id(1));
    ASSERT_TRUE(value) << failure_text(value.error());
    EXPECT_EQ((*value)["state"], "complete");
    EXPECT_EQ((*value)["seen"], true);
    EXPECT_EQ((*value)["pending"], false);
    EXPECT_EQ((*value)["source_kept"], false);
    EXPECT_EQ((*value)["refusal"], nullptr);
    EXPECT_EQ((*value)["details"], nullptr);
    EXPECT_EQ((*value)["settled_at"], 500);
}

TEST_F(ReviewApplyStatusTest, StatusNeedsTheJoinedAccountAndTheDecksEntry) {
    journal(review_id(1), deck_, "sent");
    EXPECT_EQ((*status(review_id(1)))["state"], "confirming");
    // The second id was never journalled. A missing entry reads as expired.
    EXPECT_EQ(outcome(status(review_id(2))), kExpired);
    // The entry is there and the session is valid; only the deck's account differs, and that is
    // refused before any status is shown.
    auto theirs = deck_;
    theirs.account = "other";
    EXPECT_EQ(outcome(sharing::review_apply_status(app_, session(), theirs, review_id(1))),
              "unauthorized: Sign in with the account that joined this deck.");
    // The session is kept from before the new sign-in. It no longer matches the current one, so
    // the call is cancelled.
    const auto before = session();
    sign_in("acc");
    EXPECT_EQ(outcome(sharing::review_apply_status(app_, before, deck_, review_id(1))),
              "cancelled: The signed-in account changed.");
}

TEST_F(ReviewApplyStatusTest, StopPausesASentEntryAndWakesTheWorker) {
    // The entry starts as seen, so the false value after the first stop shows that pausing clears
    // the mark.
    journal(review_id(1), deck_, "sent", "seen=1");
    const auto first = stop(review_id(1));
    ASSERT_TRUE(first) << failure_text(first.error());
    EXPECT_EQ((*first)["state"], "unconfirmed");
    EXPECT_EQ((*first)["pending"], false);
    EXPECT_EQ((*first)["seen"], false);
    EXPECT_EQ(column("control_revision", review_id(1)), 1);
    EXPECT_EQ(app_.count("sharing-changed"), 1);
    // Stopping also signals the worker, which lets it notice the changed entry without waiting for
    // other work.
    EXPECT_TRUE(service_->review_signal->pending());

    // Stopped again: the seen mark stays as the learner left it; the control revision rises.
    sql(fmt::format("UPDATE review_apply SET seen=1 WHERE id='{}'", review_id(1)));
    const auto second = stop(review_id(1));
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["seen"], true);
    EXPECT_EQ(column("control_revision", review_id(1)), 2);
    EXPECT_EQ(app_.count("sharing-changed"), 2);
}

TEST_F(ReviewApplyStatusTest, StopOfAReadyEntryIsUnknownAndOfASettledOneChangesNothing) {
    journal(review_id(1), deck_, "ready");
    EXPECT_EQ(outcome(stop(review_id(1))), kUnknownOutcome);
    // The failed stop leaves no trace: no pause in the row, no event and no signal to the worker.
    EXPECT_EQ(column("paused", review_id(1)), 0);
    EXPECT_EQ(app_.count("sharing-changed"), 0);
    EXPECT_FALSE(service_->review_signal->pending());

    // A settled entry is answered with its present status. Comparing the full text, with the
    // settling time of 77 in it, shows that nothing was rewritten.
    journal(review_id(2), deck_, "complete", "settled_at=77");
    const auto before = status(review_id(2));
    ASSERT_TRUE(before);
    EXPECT_EQ(outcome(stop(review_id(2))), json::to_text(*before));
    EXPECT_EQ((*before)["state"], "complete");
}

TEST_F(ReviewApplyStatusTest, CancelSettlesAReadyEntryOnce) {
    journal(review_id(1), deck_, "ready");
    const auto first = cancel(review_id(1));
    ASSERT_TRUE(first) << failure_text(first.error());
    EXPECT_EQ((*first)["state"], "cancelled");
    EXPECT_EQ((*first)["settled_at"], kWallStart);
    EXPECT_EQ(app_.count("sharing-changed"), 1);
    // Unlike a stop, a cancel does not signal the worker.
    EXPECT_FALSE(service_->review_signal->pending());

    // The clock moves on by five seconds, so settling a second time would show as a later time.
    // The first settling time stays.
    clock_.advance(std::chrono::seconds(5));
    const auto second = cancel(review_id(1));
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["state"], "cancelled");
    EXPECT_EQ((*second)["settled_at"], kWallStart);

    journal(review_id(2), deck_, "sent");
    EXPECT_EQ(outcome(cancel(review_id(2))), kUnknownOutcome);
    EXPECT_EQ(number(fmt::format("SELECT phase='sent' FROM review_apply WHERE id='{}'", review_id(2))), 1);
    // The two cancels of the ready entry sent one event each, the repeated one included. The
    // refused cancel of the sent entry added none.
    EXPECT_EQ(app_.count("sharing-changed"), 2);
}

TEST_F(ReviewApplyStatusTest, ASwitchedFolderExpiresAllThree) {
    journal(review_id(1), deck_, "sent");
    // The entry is written under the old folder, and the switch alone makes it unreachable for all
    // three calls. The row stays as it was and no event is sent.
    switch_library();
    EXPECT_EQ(outcome(status(review_id(1))), kExpired);
    EXPECT_EQ(outcome(stop(review_id(1))), kExpired);
    EXPECT_EQ(outcome(cancel(review_id(1))), kExpired);
    EXPECT_EQ(column("paused", review_id(1)), 0);
    EXPECT_EQ(app_.count("sharing-changed"), 0);
}

TEST_F(ReviewApplyStatusTest, AnEntryOfAnotherDeckOrFileExpires) {
    const auto other = seed("acc", kRemoteB, "deck-b", Value{{"role", "edit"}});
    // The entry belongs to the second deck, while the helper asks on behalf of the first. A known
    // id is not enough without the matching deck.
    journal(review_id(1), other, "ready");
    EXPECT_EQ(outcome(cancel(review_id(1))), kExpired);
    // Here the deck is right, but the entry was written for another path, which expires it just
    // the same.
    journal(review_id(2), deck_, "ready", fmt::format("path='{}'", (root_ / "moved.json").string()));
    EXPECT_EQ(outcome(cancel(review_id(2))), kExpired);
    // Both rows are still ready, so neither refused cancel settled anything.
    EXPECT_EQ(number("SELECT count(*) FROM review_apply WHERE phase='ready'"), 2);
}

}  // namespace
}  // namespace fernwick::testing
