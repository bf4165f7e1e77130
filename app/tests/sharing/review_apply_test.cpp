// Sending a journalled review with `apply_review`: the request as the service receives it, resends
// after a lost answer, the receipt, the settlement of refused and failed sends, the read-back and
// completion, and a session or library folder that changes under the step.
#include <gtest/gtest.h>

#include "apply_fixture.hpp"

namespace fernwick::testing::apply_test {
namespace {

class ReviewApplyTest : public ApplyTest {};

TEST_F(ReviewApplyTest, PostsTheStoredBytesAndResendsUnderTheSameOperationAfterALostAnswer) {
    auto review = journalled(1);
    ScriptedAnswer dropped;
    // The connection closes without an answer, so the sender cannot know whether the service has
    // applied the review.
    dropped.bare_close = true;
    script_apply(dropped);
    EXPECT_EQ(apply(review),
              "offline: The shared deck could not reach the server. Your changes have not been discarded.");
    // The phase and the attempt are already stored although no answer came. That is what lets a
    // later call know that an earlier send may have gone through.
    EXPECT_EQ(row(review->id).phase, managed::ReviewPhase::Sent);
    EXPECT_EQ(row(review->id).attempts, 1u);
    EXPECT_EQ(sent().size(), 1u);  // one attempt, one POST: nothing resent behind the journal's back

    // The second call needs two answers, the receipt for the resent request and then the deck for
    // the read-back.
    script_receipt(1);
    script_read_back(5);
    const std::string status = apply(review);
    EXPECT_NE(status.find(R"("state":"complete")"), std::string::npos) << status;
    EXPECT_EQ(row(review->id).attempts, 2u);

    const auto requests = sent();
    // Two sends and at least one read of the deck. The loop below looks at the two sends only.
    ASSERT_GE(requests.size(), 3u);
    for (std::size_t i : {0u, 1u}) {
        const auto& request = requests[i];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, apply_target());
        EXPECT_EQ(request.body, review->request);  // byte for byte, with the same operation id each time
        EXPECT_EQ(request.header("authorization"), "Bearer " + std::string(kToken));
        EXPECT_EQ(request.header("x-fwk-deck-bytes"), "8388608");
        EXPECT_EQ(request.header("x-fwk-deck-format"), "3");
        EXPECT_EQ(request.header("content-type"), "application/json");
        EXPECT_FALSE(request.header("x-fwk-invitation"));
    }
}

TEST_F(ReviewApplyTest, AReviewHoldingItsReceiptOnlyReadsTheDeckBackAndCompletes) {
    auto review = journalled(1);
    // The journal is brought to the applied phase by hand. Marking the review as sent counts the
    // one attempt that the end of the test expects to find unchanged.
    journal_step([&](auto& store) { return managed::mark_review_sent(store, review->id, "u1"); });
    journal_step([&](auto& store) {
        return managed::record_review_applied(store, *review, managed::ApplyReceipt{review->id, 5, 1});
    });
    // No answer is scripted for a send, as none may happen: the stored receipt already proves that
    // the review was applied.
    script_read_back(5);
    const int changed = events("sharing-changed");
    const std::string status = apply(review);
    EXPECT_NE(status.find(R"("state":"complete")"), std::string::npos) << status;
    // The one request is the read of the deck. A second POST would have raised the attempts as
    // well.
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].method, "GET");
    EXPECT_EQ(row(review->id).attempts, 1u);
    EXPECT_GE(count(changed), 2);
}

TEST_F(ReviewApplyTest, ReadsTheReceiptStrictlyAndStoresOnlyAMatchingOne) {
    // The largest answer that is accepted, 9 times 1,048,576 bytes. One case ends exactly on it
    // and the next is one byte longer.
    constexpr std::size_t kBound = 9'437'184;
    struct Case {
        std::string name;
        std::string body;      // {id} stands for the review's operation id
        std::string expected;  // "complete", or the error
        std::size_t size = 0;  // padded with trailing blanks to this many bytes, when set
    };
    const std::string good = R"({"operation_id":"{id}","revision":5,"applied":1})";
    // An unknown fourth key and the array form are accepted. A missing or repeated key is a format
    // error. A receipt that reads well but names another operation, or counts 2 where the review
    // has 1, is refused and not stored.
    const std::vector<Case> cases = {
        {"fourth key", R"({"operation_id":"{id}","revision":5,"applied":1,"note":"x"})", "complete", 0},
        {"array form", R"(["{id}",5,1])", "complete", 0},
        {"missing applied", R"({"operation_id":"{id}","revision":5})", std::string(kFormatError), 0},
        {"repeated revision", R"({"operation_id":"{id}","revision":5,"revision":6,"applied":1})",
         std::string(kFormatError), 0},
        {"at the bound", good, "complete", kBound},
        {"one byte over", good, "invalid-response: The shared deck response is too large.", kBound + 1},
        {"other operation", receipt_text(operation_id(99), 5, 1), "io: receipt does not match the reviewed submission",
         0},
        {"other count", R"({"operation_id":"{id}","revision":5,"applied":2})",
         "io: receipt does not match the reviewed submission", 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto review = journalled(++n);
        std::string body = c.body;
        if (const auto at = body.find("{id}"); at != std::string::npos) body.replace(at, 4, review->id);
        // The id has to be put in before the padding, because it changes the length that the
        // padding is worked out from. Blanks after the JSON do not alter its meaning, so the size
        // alone decides these cases.
        if (c.size) body.append(c.size - body.size(), ' ');
        script_apply(answer(200, body));
        // The read-back fails: the figure here is the receipt alone.
        double_.script(deck_target(), answer(500, error_body("BROKEN", std::nullopt)));
        const std::string result = apply(review);
        if (c.expected == "complete") {
            // An accepted receipt therefore shows as the error of the read-back, with the phase at
            // applied and the receipt stored. A refused one leaves the phase at sent.
            EXPECT_EQ(result, "server: Refused.");
            EXPECT_EQ(row(review->id).phase, managed::ReviewPhase::Applied);
            EXPECT_TRUE(row(review->id).receipt);
            // Both branches close the round, by completing the entry here or by pausing it below,
            // so that no pending entry is left when the next review is journalled.
            journal_step([&](auto& store) {
                return managed::complete_review(store, review->id, "u1", managed::CompletionRule::Always);
            });
        } else {
            EXPECT_EQ(result, c.expected);
            EXPECT_EQ(row(review->id).phase, managed::ReviewPhase::Sent);
            EXPECT_FALSE(row(review->id).receipt);
            journal_step([&](auto& store) { return managed::pause_review(store, review->id, "u1"); });
        }
    }
}

TEST_F(ReviewApplyTest, SettlesAFailedSendOnlyAsFarAsTheAnswerProves) {
    // The placeholder is replaced by the real operation id in the loop, since each case journals
    // its own review.
    const Value refused_outcome{{"review_outcome", Value{{"kind", "refused"}, {"operation_id", "{id}"}}}};
    struct Case {
        std::string name;
        int earlier_drops;  // lost answers before the failing send
        std::uint16_t status;
        std::string body;
        std::string answer;
        managed::ReviewPhase phase;
        bool paused;
    };
    // A refusal on the first attempt settles the entry, as nothing was sent before it. On a later
    // attempt an earlier send may have been applied, so the entry stays sent unless the answer
    // confirms the refusal for this very operation. An answer without a request id proves nothing
    // even on the first attempt. An expired review pauses the entry, and the same status with
    // another code does not.
    const std::vector<Case> cases = {
        {"live draft, first attempt", 0, 409, error_body("LIVE_DRAFT", "req-1"), "live-draft: Refused.",
         managed::ReviewPhase::Refused, false},
        {"live draft, second attempt", 1, 409, error_body("LIVE_DRAFT", "req-1"), "live-draft: Refused.",
         managed::ReviewPhase::Sent, false},
        {"confirmed outcome, third attempt", 2, 409, error_body("LIVE_DRAFT", "req-1", refused_outcome),
         "live-draft: Refused.", managed::ReviewPhase::Refused, false},
        {"another operation's outcome", 2, 409,
         error_body("LIVE_DRAFT", "req-1",
                    Value{{"review_outcome", Value{{"kind", "refused"}, {"operation_id", operation_id(99)}}}}),
         "live-draft: Refused.", managed::ReviewPhase::Sent, false},
        {"422 without request id", 0, 422, error_body("TOO_MANY", std::nullopt), "invalid: Refused.",
         managed::ReviewPhase::Sent, false},
        {"expired review", 1, 410, error_body("REVIEW_EXPIRED", "req-2"), "review-unknown: Refused.",
         managed::ReviewPhase::Sent, true},
        {"410 with another code", 1, 410, error_body("GONE", "req-2"), "server: Refused.", managed::ReviewPhase::Sent,
         false},
        {"server failure", 0, 500, error_body("BROKEN", "req-3"), "server: Refused.", managed::ReviewPhase::Sent,
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto review = journalled(++n);
        for (int i = 0; i < c.earlier_drops; ++i) {
            // Marks an attempt without sending anything, which stands for a send whose answer was
            // lost. Two of these and the real send make three attempts.
            journal_step([&](auto& store) { return managed::mark_review_sent(store, review->id, "u1"); });
        }
        std::string body = c.body;
        if (const auto at = body.find("{id}"); at != std::string::npos) body.replace(at, 4, review->id);
        script_apply(answer(c.status, body));
        const int changed = events("sharing-changed");
        EXPECT_EQ(apply(review), c.answer);
        const auto stored = row(review->id);
        EXPECT_EQ(stored.phase, c.phase);
        EXPECT_EQ(stored.paused, c.paused);
        EXPECT_EQ(stored.attempts, static_cast<std::uint32_t>(c.earlier_drops + 1));
        EXPECT_GE(count(changed), 2);  // the send, and the settlement
        // The refusal code is stored once the entry is settled as refused. An entry that is still
        // sent and not paused is paused here, so it does not stay pending into the next case.
        if (c.phase == managed::ReviewPhase::Refused) {
            EXPECT_EQ(stored.refusal, "LIVE_DRAFT");
        } else if (!stored.paused) {
            journal_step([&](auto& store) { return managed::pause_review(store, review->id, "u1"); });
        }
    }
}

TEST_F(ReviewApplyTest, ARefusalKeepsTheBoundedLimitSummary) {
    struct Case {
        std::string name;
        Value details;
        std::optional<std::string> stored;
    };
    Value many = Value::array();
    // More cards than the summary keeps, so that both the cut and the total beside it can be seen.
    for (int i = 0; i < 150; ++i) many.push_back(Value{{"id", fmt::format("c{}", i)}, {"reason", "too-long"}});
    const auto with_total = [&](Value total) { return Value{{"cards", many}, {"cards_total", std::move(total)}}; };
    // Only known keys with usable numbers are kept, so a negative byte count is dropped while the
    // count and the limit stay. With no known key nothing is stored. The card cases are checked
    // field by field below and leave their stored text empty.
    const std::vector<Case> cases = {
        {"count and limit", Value{{"count", 12}, {"limit", 10}, {"bytes", -1}}, R"({"count":12,"limit":10})"},
        {"no known key", Value{{"other", 1}}, std::nullopt},
        {"150 cards", Value{{"cards", many}}, std::nullopt},
        {"cards_total 400", with_total(400), std::nullopt},
        {"cards_total 25000", with_total(25000), std::nullopt},
    };
    // One figure for each case above, with 0 for those compared as text. Without a given total the
    // full list is counted, 150 and not the 100 kept. A total of 400 is taken over, and 25,000 is
    // not accepted, so the count of 150 is used again.
    const std::vector<std::uint64_t> totals = {0, 0, 150, 400, 150};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        auto review = journalled(static_cast<int>(i) + 1);
        script_apply(answer(413, error_body("TOO_LARGE", "req-1", c.details)));
        EXPECT_EQ(apply(review), "invalid: Refused.");
        const auto details = text(fmt::format("SELECT details FROM review_apply WHERE id='{}'", review->id));
        if (totals[i] == 0) {
            EXPECT_EQ(details, c.stored);
            continue;
        }
        ASSERT_TRUE(details);
        const auto summary = json::parse_value(*details).value();
        // The list is cut to its first 100 cards in their order, so it still begins with "c0".
        EXPECT_EQ(summary["cards"].size(), 100u);
        EXPECT_EQ(summary["cards"][0], (Value{{"id", "c0"}, {"reason", "too-long"}}));
        EXPECT_EQ(summary["cards_total"], totals[i]);
    }
}

TEST(LimitDetails, KeepsValidCardsAmongTheFirstHundredOnly) {
    Value cards = Value::array();
    // Five elements that are not kept: a reason with a capital, one with a digit, an id that
    // starts with a hyphen, an empty reason, and something that is not an object.
    cards.push_back(Value{{"id", "a"}, {"reason", "Capital"}});
    cards.push_back(Value{{"id", "b"}, {"reason", "digit-1"}});
    cards.push_back(Value{{"id", "-c"}, {"reason", "ok"}});
    cards.push_back(Value{{"id", "d"}, {"reason", ""}});
    cards.push_back("not an object");
    for (int i = 0; i < 95; ++i) cards.push_back(Value{{"id", fmt::format("k{}", i)}, {"reason", "ok"}});
    cards.push_back(Value{{"id", "late"}, {"reason", "ok"}});  // the 101st element
    const auto kept = sharing::copy_card_reasons(cards);
    // The cut at 100 comes before the check. The 5 bad and 95 good elements fill it, so the valid
    // one behind them is not reached. Checking first and cutting afterwards would give 96.
    ASSERT_EQ(kept.size(), 95u);
    EXPECT_EQ(kept[0], (Value{{"id", "k0"}, {"reason", "ok"}}));

    CommandError error("invalid", "x");
    // A fraction is not a count, and 9007199254740992 is 2 to the 53rd, one more than the largest
    // integer that JSON readers using doubles can hold without ambiguity. Only the bytes remain.
    error.data = Value{{"details", Value{{"count", 1.5}, {"limit", 9007199254740992ull}, {"bytes", 7}}}};
    EXPECT_EQ(json::to_text(*sharing::limit_details(error)), R"({"bytes":7})");
}

TEST_F(ReviewApplyTest, AReadBackWithoutAccessEndsItAndABehindReplicaShowsRefreshing) {
    auto ended = journalled(1);
    script_receipt(1);
    // The receipt is good, but the deck can no longer be read. There is nothing left to refresh,
    // so the review completes and the role in the stored view becomes null.
    double_.script(deck_target(), answer(403, error_body("ACCESS_DENIED", "req-1")));
    const std::string status = apply(ended);
    EXPECT_NE(status.find(R"("state":"complete")"), std::string::npos) << status;
    with_open_context([&](AppContext& context) {
        auto stored = managed::read_replica_metadata(context.sharing_store, root_, std::string(kLocal));
        ASSERT_TRUE(stored && *stored);
        EXPECT_TRUE((*stored)->view["role"].is_null());
    });

    // The first half took the role away, so the deck is seeded again with the edit role before the
    // next review.
    replica_ = seed("edit");
    auto behind = journalled(2);
    // The receipt names revision 9 and the deck read back is only at 5. The review is known to be
    // applied but its result is not here yet, so it stays in the applied phase.
    script_receipt(2, 9);
    script_read_back(5);
    const std::string refreshing = apply(behind);
    EXPECT_NE(refreshing.find(R"("state":"refreshing")"), std::string::npos) << refreshing;
    EXPECT_EQ(row(behind->id).phase, managed::ReviewPhase::Applied);
}

// The deck placed from the read-back stays the deck's replica: later answers of the service place
// over it, and an answer older than the placed one is refused.
TEST_F(ReviewApplyTest, TheReadBackDeckTakesLaterPlacings) {
    auto review = journalled(1);
    script_receipt(1);
    script_read_back(5);
    const std::string status = apply(review);
    ASSERT_NE(status.find(R"("state":"complete")"), std::string::npos) << status;
    // The rows build on each other and on the deck placed by the review at revision 5. The same
    // revision may be placed again, 6 moves it on, and after that 5 is too old.
    const std::vector<std::pair<Value, std::string>> cases = {
        {read_back(5), "placed"},
        {read_back(6, "plum"), "placed"},
        {read_back(6, "plum"), "placed"},
        {read_back(5), "server: the shared deck changed before this operation completed"},
    };
    for (const auto& [deck, expected] : cases) {
        SCOPED_TRACE(json::to_text(deck));
        auto placed = sharing::place_shared_deck(*service_, app_, session(), root_, deck, std::nullopt);
        EXPECT_EQ(placed ? std::string("placed") : std::string(placed.error().code) + ": " + placed.error().message,
                  expected);
        if (placed) {
            // The local id does not change, so the deck is updated in place and no second copy
            // appears.
            EXPECT_EQ(*placed, kLocal);
        }
    }
    with_open_context([&](AppContext& context) {
        auto stored = managed::read_replica_metadata(context.sharing_store, root_, std::string(kLocal));
        ASSERT_TRUE(stored && *stored);
        // The refused answer did not put the revision back.
        EXPECT_EQ((*stored)->revision, 6u);
    });
}

TEST_F(ReviewApplyTest, ASignOutBetweenSendAndRecordingCancelsAndALaterCallRecords) {
    auto review = journalled(1);
    ScriptedAnswer stalled = answer(200, receipt_text(review->id, 5, 1));
    // The service takes the request but holds its answer back until it is released, which opens a
    // gap for the sign-out.
    stalled.stall = ScriptedAnswer::Stall::before_head;
    script_apply(stalled);
    // The callback shares ownership of the promise, so the promise lives as long as the callback,
    // even if the test has already ended on a failed check.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    sharing::apply_review(
        service_, app_, session(), replica_, review,
        [promise](std::expected<Value, CommandError> result) { promise->set_value(outcome(result)); });
    // The sign-out must not come before the request has arrived, or the review would be stopped
    // before the send and the test would cover a different case.
    ASSERT_TRUE(double_.wait_for_requests(first_request_ + 1));
    set_signed_in(false);
    double_.release();
    // The limit makes a callback that never comes fail the test, where a plain get() would hang.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), "cancelled: The signed-in account changed.");
    // The receipt did arrive but was not recorded, because the session had changed by then. The
    // entry stays sent and can be taken up again.
    EXPECT_EQ(row(review->id).phase, managed::ReviewPhase::Sent);

    set_signed_in(true);
    script_receipt(1);
    script_read_back(5);
    const std::string status = apply(review);
    EXPECT_NE(status.find(R"("state":"complete")"), std::string::npos) << status;
    // The review is sent once more under the new session, and the second receipt completes it.
    EXPECT_EQ(row(review->id).attempts, 2u);
}

TEST_F(ReviewApplyTest, AMovedLibraryFolderExpiresTheReviewBeforeAnythingIsSent) {
    auto review = journalled(1);
    // The folder is changed after the review was journalled, so the entry still names a path under
    // the old one.
    with_open_context([&](AppContext& context) { context.library.root = root_.parent_path() / "Elsewhere"; });
    EXPECT_EQ(apply(review), kExpired);
    EXPECT_TRUE(sent().empty());
    // The refusal comes before the send is marked in the journal, so the row still shows no
    // attempt.
    EXPECT_EQ(number("SELECT attempts FROM review_apply"), 0);
}

TEST(ReviewJob, AnAnswerNobodyWaitsForWakesTheWorkerInstead) {
    auto [reply, answer] = OneShot<sharing::Checked<void>>::make();
    WakeSignal wake;
    std::weak_ptr<void> gone;
    {
        // The only owner goes out of scope with the block, so the weak pointer has expired by the
        // time the job is delivered.
        auto waiter = std::make_shared<bool>(true);
        gone = waiter;
    }
    // The receiving end of the answer still exists here. It is the expired waiter that makes the
    // delivery signal the worker.
    sharing::deliver_review_job(std::move(reply), gone, wake, {});
    EXPECT_TRUE(wake.pending());
}

TEST(ReviewJob, AJobThatThrowsAnswersAnIoErrorWithItsText) {
    ManualClock clock;
    Runtime runtime(clock);
    // A standard exception gives its own text, and a thrown value of another type has none and
    // gives a fixed one. Both become ordinary errors, so the caller gets an answer in either case.
    const std::vector<std::pair<std::function<sharing::Checked<void>()>, std::string>> cases = {
        {[]() -> sharing::Checked<void> { throw std::runtime_error("disk unplugged"); }, "io: disk unplugged"},
        {[]() -> sharing::Checked<void> { throw 7; }, "io: unknown failure"},
        {[]() -> sharing::Checked<void> { return {}; }, "done"},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(expected);
        // Made anew for each case, so a signal left by an earlier job could not be taken for one
        // of this job.
        auto wake = std::make_shared<WakeSignal>();
        auto answered = std::make_shared<std::promise<std::string>>();
        auto future = answered->get_future();
        sharing::run_review_job(runtime, wake, body, [answered](sharing::Checked<void> result) {
            answered->set_value(result ? "done" : std::string(result.error().code) + ": " + result.error().message);
        });
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(future.get(), expected);
        // The answer reached its callback, so the worker is not signalled, not even when the job
        // failed.
        EXPECT_FALSE(wake->pending());
    }
}

}  // namespace
}  // namespace fernwick::testing::apply_test
