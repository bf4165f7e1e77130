// The review-apply worker: which queued review a pass takes, the retry rule after a pass, and the
// running worker against the loopback service on the manual clock (wakes, back-off, account
// changes, reviews whose deck was left), plus the start of the automatic file review.
#include <gtest/gtest.h>

#include "apply_fixture.hpp"
#include "fernwick/sharing/review/automatic_review.hpp"
#include "fernwick/sharing/review_apply_worker.hpp"

namespace fernwick::testing::apply_test {
namespace {

using sharing::ApplyRetry;

// Drives the worker through a store file, a loopback service and a clock that the test moves by
// hand. A typical test journals a review, scripts the service's answers, starts the worker, then
// signals a wake or calls pass_time, and reads the result from the journal row and the number of
// POST requests. Answers have to be scripted before the step that makes the worker use them. The
// choosing, cursor, failure-line and retry rules are tested by direct calls, without a running
// worker. Worker and test share the service's wake signals, apply permit and watch list.
class ReviewApplyWorkerTest : public ApplyTest {
protected:
    std::filesystem::path store_path() { return data() / "sharing.sqlite"; }

    // Gives the id of the review that a pass would take next, or nothing when none is eligible. A
    // store error also returns nothing, but fails the test first, so the two cannot be confused.
    // Without `root` the fixture's own library folder is used.
    std::optional<std::string> pick(const std::optional<std::string>& after, std::string account = "u1",
                                    std::optional<std::filesystem::path> root = {}) {
        auto picked = sharing::pick_next_review_apply(store_path(), root ? *root : root_, account, after);
        EXPECT_TRUE(picked) << picked.error().render();
        if (!picked || !*picked) return std::nullopt;
        return (*picked)->id;
    }
    // Changes the store file directly, past the journal's own functions, to set up states such as
    // a deck whose replica row is gone. The ASSERT leaves just the lambda: after a failed
    // statement the calling test is marked as failed but runs on.
    void sql(const std::string& statement) {
        with_open_context([&](AppContext& context) {
            auto done = context.sharing_store.execute(statement);
            ASSERT_TRUE(done) << statement;
        });
    }
    // Takes the wakes that the sign-in left for the worker, so that a test sees only its own.
    void drain_wakes() {
        // A wait of zero seconds on a signal that is already pending consumes the wake without
        // moving the manual clock. The settle call that follows lets the handlers run before the
        // worker starts.
        for (WakeSignal* signal : {service_->review_signal.get(), &service_->apply_wake}) {
            if (signal->pending()) signal->async_wait(app_.runtime(), 0s, [](bool) {});
        }
        settle();
    }
    // `jitter` is the random byte the worker gets for every back-off, fixed so that deadlines can
    // be worked out exactly. The default 255 is the largest value of the byte, not the longest
    // delay, since the rule takes a remainder of it.
    void start_worker(std::uint8_t jitter = 255) {
        sharing::run_review_apply_worker(app_, service_, [jitter] { return jitter; });
        settle();
    }
    // Lets the runtime and the loopback exchanges finish (real time).
    void settle() {
        // Each cycle's automatic pass runs store jobs on the pool; give them time on a busy machine.
        for (int i = 0; i < 60; ++i) {
            // One idle check is not enough, because a loopback answer or a pool job may post new
            // work after the runtime has gone quiet. Sixty rounds of 5 ms give at least 300 ms of
            // real time; the manual clock stands still meanwhile.
            app_.runtime().wait_idle();
            std::this_thread::sleep_for(5ms);
        }
        app_.runtime().wait_idle();
    }
    // Moves the clock in a single jump and then lets the due work finish. A retry scheduled during
    // that work counts from the new time, so tests that follow several retries step the clock once
    // for each.
    void pass_time(Duration by) {
        clock_.advance(by);
        settle();
    }
    // Counts the POST requests alone, so that other traffic of a cycle does not disturb the
    // expected number of apply attempts.
    std::size_t posts() const {
        std::size_t count = 0;
        for (const auto& request : sent()) count += request.method == "POST" ? 1 : 0;
        return count;
    }
};

TEST_F(ReviewApplyWorkerTest, PicksPendingReviewsInTurn) {
    EXPECT_EQ(pick(std::nullopt), std::nullopt);
    // Two reviews of the deck to take up: one the service applied while it was paused, and a new
    // one queued after it.
    const auto applied = journalled(1);
    // The id is kept apart because the steps below name the review by it, while
    // record_review_applied takes the whole review.
    const auto a = applied->id;
    journal_step([&](auto& store) { return managed::mark_review_sent(store, a, "u1"); });
    journal_step([&](auto& store) { return managed::pause_review(store, a, "u1"); });
    journal_step([&](auto& store) {
        return managed::record_review_applied(store, *applied, managed::ApplyReceipt{a, 5, 1});
    });
    const auto b = journalled(2)->id;
    struct Case {
        std::string name;
        std::optional<std::string> after;
        std::optional<std::string> picked;
    };
    // The queue is a ring: after `a` comes `b`, and after `b` the search starts over at `a`. A
    // cursor whose review has left the list counts as no cursor, so the worker cannot get stuck on
    // it.
    const std::vector<Case> cases = {
        {"from the start", std::nullopt, a},
        {"after the first", a, b},
        {"after the last, round again", b, a},
        {"after a review no longer listed", "gone", a},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pick(c.after), c.picked);
    }
    // Another account's or another folder's queue is not this one.
    EXPECT_EQ(pick(std::nullopt, "u2"), std::nullopt);
    EXPECT_EQ(pick(std::nullopt, "u1", root_ / "elsewhere"), std::nullopt);
}

TEST_F(ReviewApplyWorkerTest, PausedSentReviewsWaitButAppliedOnesAreTaken) {
    const auto review = journalled(1);
    journal_step([&](auto& store) { return managed::mark_review_sent(store, review->id, "u1"); });
    journal_step([&](auto& store) { return managed::pause_review(store, review->id, "u1"); });
    // A paused review in the sent phase is held back, even though it is the sole review in the
    // queue.
    EXPECT_EQ(pick(std::nullopt), std::nullopt);
    journal_step([&](auto& store) {
        return managed::record_review_applied(store, *review, managed::ApplyReceipt{review->id, 5, 1});
    });
    // Recording the receipt leaves the pause flag set, so the next pick shows that the phase
    // decides here: an applied review still has to be finished locally, paused or not.
    EXPECT_TRUE(row(review->id).paused);
    EXPECT_EQ(pick(std::nullopt), review->id);
}

// The cursor remembers the last review taken together with the root and account it belonged to.
// review_apply_start hands back its id when both match, and otherwise nothing, which makes the
// next pick begin at the front of the queue.
TEST(ReviewApplyCursor, OnlyACursorOfThisRootAndAccountIsAStartingPoint) {
    const std::filesystem::path root = "/home/ann/Fernwick";
    const sharing::ReviewApplyCursor cursor{root, "u1", "review-a"};
    struct Case {
        std::string name;
        std::optional<sharing::ReviewApplyCursor> cursor;
        std::filesystem::path root;
        std::string account;
        std::optional<std::string> start;
    };
    // The trailing-separator case matters because std::filesystem::path compares element by
    // element, and "Fernwick/" has an empty last element that "Fernwick" lacks. A plain == would
    // drop a valid cursor. A folder inside the root must still count as a different root.
    const std::vector<Case> cases = {
        {"same root and account", cursor, root, "u1", "review-a"},
        {"same root spelled with a trailing separator", cursor, "/home/ann/Fernwick/", "u1", "review-a"},
        {"another account", cursor, root, "u2", std::nullopt},
        {"another library root", cursor, "/home/ann/Other", "u1", std::nullopt},
        {"a folder inside the root", cursor, root / "Korean", "u1", std::nullopt},
        {"no cursor yet", std::nullopt, root, "u1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sharing::review_apply_start(c.cursor, c.root, c.account), c.start);
    }
}

TEST(ObservationFailureLine, AFailedAutomaticPassIsReportedUnlessItOnlyMovedOn) {
    struct Case {
        std::string name;
        CommandError error;
        std::optional<std::string> line;
    };
    // An account change or an expired file review gives no line. The other errors give the fixed
    // prefix followed by the message, without the code. The internal case builds its expectation
    // from CommandError::internal(), so its wording can change without breaking this test.
    const std::vector<Case> cases = {
        {"account changed", CommandError("cancelled", "The signed-in account changed."), std::nullopt},
        {"file review expired", CommandError("review-expired", "Open this file review again."), std::nullopt},
        {"store failure", CommandError("io", "disk I/O error"),
         "fernwick: file sharing observation failed: disk I/O error"},
        {"deck no longer shared", CommandError("not-found", "This deck is not shared."),
         "fernwick: file sharing observation failed: This deck is not shared."},
        {"leaving the deck",
         CommandError("leaving-deck", "this shared deck is finishing a leave or stop-sharing request"),
         "fernwick: file sharing observation failed: this shared deck is finishing a leave or stop-sharing request"},
        {"internal", CommandError::internal(),
         "fernwick: file sharing observation failed: " + CommandError::internal().message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sharing::observation_failure_line(c.error), c.line);
    }
}

// Each case starts from a back-off in seconds, feeds in one pass outcome and checks both the new
// deadline and the back-off kept for the next failure. A pass that did a step is followed by
// another after 10 s; a pass that found nothing sets no deadline and leaves the worker to its
// wakes. Both bring the back-off down to 5.
TEST(ApplyRetryRule, FollowsTheOutcomeOfEachPass) {
    const SteadyTime now{};
    const auto busy = std::expected<bool, CommandError>(std::unexpected(CommandError("busy", "taken")));
    // Builds a failure that carries `data`, where the rule looks for retry_after_seconds.
    const auto hinted = [](Value data) {
        CommandError error("rate-limited", "Too many requests.");
        error.data = std::move(data);
        return std::expected<bool, CommandError>(std::unexpected(std::move(error)));
    };
    struct Case {
        std::string name;
        std::uint64_t backoff;
        std::expected<bool, CommandError> outcome;
        std::uint8_t random;
        std::optional<Duration> wait;  // none: no deadline
        std::uint64_t next_backoff;
    };
    // A failure waits the current back-off plus jitter, then doubles the back-off up to 120. With
    // back-off 5 and byte 255 the wait is 5 + 255 % 2 = 6 s; with 10 and byte 2 it is 10 + 2 % 3 =
    // 12 s. A whole, positive hint can lengthen the wait up to 31 days (31 * 86400 = 2678400 s)
    // but does not enter the next back-off: 5 still becomes 10. Fractional and negative hints are
    // ignored.
    const std::vector<Case> cases = {
        {"a step", 40, true, 0, 10s, 5},
        {"nothing to do", 40, false, 0, std::nullopt, 5},
        {"first failure, no jitter", 5, busy, 0, 5s, 10},
        {"first failure, largest jitter", 5, busy, 255, 6s, 10},
        {"second failure", 10, busy, 2, 12s, 20},
        {"longest back-off stays", 120, busy, 0, 120s, 120},
        {"retry hint longer than the back-off", 5, hinted(Value{{"retry_after_seconds", 300}}), 0, 300s, 10},
        {"retry hint cut to 31 days", 5, hinted(Value{{"retry_after_seconds", 5000000}}), 0, 2678400s, 10},
        {"fractional hint", 5, hinted(Value{{"retry_after_seconds", 300.5}}), 0, 5s, 10},
        {"negative hint", 5, hinted(Value{{"retry_after_seconds", -300}}), 0, 5s, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The retry starts with a deadline already set, so the "nothing to do" case proves that
        // the old deadline is cleared and not just left unset.
        ApplyRetry retry{c.backoff, now};
        sharing::next_apply_retry(retry, c.outcome, now, c.random);
        EXPECT_EQ(retry.deadline, c.wait ? std::optional<SteadyTime>(now + *c.wait) : std::nullopt);
        EXPECT_EQ(retry.backoff, c.next_backoff);
    }
}

TEST_F(ReviewApplyWorkerTest, WithNothingQueuedAReviewWakeRunsAPassAtOnce) {
    live_counts(Value{{"changes", 0}, {"drafts", 0}});
    start_worker();
    pass_time(10min);
    EXPECT_EQ(posts(), 0u);
    const auto review = journalled(1);
    script_receipt(1);
    script_read_back(5);
    // The clock is not moved between this signal and the check below, so the POST can come from
    // the wake alone and not from a timer.
    service_->review_signal->signal();
    settle();
    EXPECT_EQ(posts(), 1u);
    EXPECT_EQ(row(review->id).phase, managed::ReviewPhase::Complete);
    // The next pass, ten seconds on, finds nothing and sends nothing.
    pass_time(10s);
    pass_time(10min);
    EXPECT_EQ(posts(), 1u);
}

TEST_F(ReviewApplyWorkerTest, AHeldPermitIsRetriedByTheBackOff) {
    live_counts(Value{{"changes", 0}, {"drafts", 0}});
    const auto review = journalled(1);
    script_receipt(1);
    script_read_back(5);
    auto taken = service_->apply_semaphore.try_acquire();
    ASSERT_TRUE(taken);
    // Held in an optional so that the test can give the permit back at a chosen moment with
    // reset().
    std::optional<Semaphore::Permit> held(std::move(*taken));
    // A leftover wake would start a pass of its own, find the permit taken and shift the retry
    // times below.
    drain_wakes();
    // The jitter byte is 255: the first retry waits 5 s + 255 % 2, the second 10 s + 255 % 3.
    start_worker();
    pass_time(5s);
    EXPECT_EQ(posts(), 0u);
    // At 6 s the second pass runs and fails, as the permit is still held. The next wait is 10 +
    // 255 % 3 = 10 s, so the third pass is due at 16 s.
    pass_time(1s);  // busy again
    pass_time(9s);
    held.reset();
    EXPECT_EQ(posts(), 0u);
    // The clock reaches 16 s, and the third pass gets the permit released at 15 s.
    pass_time(1s);
    EXPECT_EQ(posts(), 1u);
    EXPECT_EQ(row(review->id).phase, managed::ReviewPhase::Complete);
}

TEST_F(ReviewApplyWorkerTest, ABusyPermitIsRetriedAfterFiveTenAndTwentySeconds) {
    live_counts(Value{{"changes", 0}, {"drafts", 0}});
    const auto review = journalled(1);
    script_receipt(1);
    script_read_back(5);
    auto taken = service_->apply_semaphore.try_acquire();
    ASSERT_TRUE(taken);
    std::optional<Semaphore::Permit> held(std::move(*taken));
    drain_wakes();
    // No jitter: the passes at start, 5 s and 15 s find the permit taken; the next one is due 20 s
    // after the last, at 35 s, and none runs in between although the permit is free from 21 s.
    start_worker(0);
    pass_time(5s);
    pass_time(10s);
    pass_time(6s);
    held.reset();
    // 21 s + 13 s = 34 s, one second before the pass that is due. Giving the permit back does not
    // itself wake the worker.
    pass_time(13s);
    EXPECT_EQ(posts(), 0u);
    pass_time(1s);
    EXPECT_EQ(posts(), 1u);
    EXPECT_EQ(row(review->id).phase, managed::ReviewPhase::Complete);
}

TEST_F(ReviewApplyWorkerTest, AnAppliedReviewWhoseDeckWasLeftIsCompletedByTheWorker) {
    live_counts(Value{{"changes", 0}, {"drafts", 0}});
    const auto applied = journalled(1);
    journal_step([&](auto& store) { return managed::mark_review_sent(store, applied->id, "u1"); });
    journal_step([&](auto& store) {
        return managed::record_review_applied(store, *applied, managed::ApplyReceipt{applied->id, 5, 1});
    });
    // Removing the replica rows stands for leaving the deck; the journalled review stays behind
    // and the worker has to deal with it.
    sql("DELETE FROM replica");
    const int changed = events("sharing-changed");
    start_worker();
    EXPECT_EQ(row(applied->id).phase, managed::ReviewPhase::Complete);
    EXPECT_GE(count(changed), 1);
    // The receipt was already in the journal, so completing the review needs no request to the
    // service at all.
    EXPECT_TRUE(sent().empty());
}

TEST_F(ReviewApplyWorkerTest, AReadyReviewWhoseDeckWasLeftIsNotSentAndBacksOff) {
    const auto ready = journalled(1);
    sql("DELETE FROM replica");
    start_worker();
    pass_time(10min);
    // Unlike an applied review, a ready one has had no effect yet, so it keeps its phase and is
    // not completed on the deck's behalf.
    EXPECT_EQ(row(ready->id).phase, managed::ReviewPhase::Ready);
    EXPECT_TRUE(sent().empty());
}

TEST_F(ReviewApplyWorkerTest, AnAccountChangeAbandonsAStepWaitingOnTheService) {
    live_counts(Value{{"changes", 0}, {"drafts", 0}});
    const auto review = journalled(1);
    ScriptedAnswer stalled = answer(200, receipt_text(operation_id(1), 5, 1));
    // The service takes the request but holds back its answer from the very start, which keeps the
    // step in flight while the account changes.
    stalled.stall = ScriptedAnswer::Stall::before_head;
    script_apply(stalled);
    start_worker();
    // An assertion and not an expectation: without a request in flight, the sign-out below would
    // have nothing to abandon.
    ASSERT_EQ(posts(), 1u);
    // The step waits on the service; signing out abandons it, and the next cycle runs at once,
    // finds nobody signed in and empties the automatic review's watch list.
    (*service_->review_watch.lock())->cursor = sharing::review::WatchKey{root_, "deck-x"};
    set_signed_in(false);
    settle();
    EXPECT_FALSE((*service_->review_watch.lock())->cursor);
    EXPECT_TRUE(service_->apply_semaphore.try_acquire());  // the abandoned pass gave its permit back
}

TEST_F(ReviewApplyWorkerTest, APoisonedWatchListIsReportedEachCycleAndTheWorkerGoesOn) {
    live_counts(Value{{"changes", 0}, {"drafts", 0}});
    try {
        // The exception unwinds through the scope that holds the guard, and that is what poisons
        // the lock. Later users get an error from lock() in place of the list.
        auto watch = service_->review_watch.lock();
        throw std::runtime_error("a task failed holding the watch list");
    } catch (const std::runtime_error&) {
    }
    drain_wakes();
    start_worker();
    // The cycle's automatic pass cannot use the watch list either; both lines are written once.
    EXPECT_EQ(app_.reported(),
              (std::vector<std::string>{"fernwick: file review cache failed: poisoned lock: another task failed inside",
                                        "fernwick: file sharing observation failed: poisoned lock: another task failed inside"}));
    // The cycle went on: a queued review is still applied on its wake.
    journalled(1);
    script_receipt(1);
    script_read_back(5);
    service_->review_signal->signal();
    settle();
    EXPECT_EQ(posts(), 1u);
    // Two cycles, the one at the start and the one after the signal, with two lines each. The
    // follow-up pass adds none because the clock has not moved.
    EXPECT_EQ(app_.reported().size(), 4u);
}

TEST_F(ReviewApplyWorkerTest, TheAutomaticPassEmptiesTheWatchListWhenNobodyIsSignedIn) {
    // Runs one automatic pass and returns its outcome, polling for about two seconds of real time
    // at least before it reports a missing answer. The promise is shared because the callback may
    // outlive this call's locals.
    const auto run = [&] {
        auto promise = std::make_shared<std::promise<std::expected<bool, CommandError>>>();
        auto future = promise->get_future();
        sharing::review::run_automatic_file_review(
            app_, service_, [promise](std::expected<bool, CommandError> outcome) { promise->set_value(outcome); });
        for (int i = 0; i < 400 && future.wait_for(5ms) != std::future_status::ready; ++i) app_.runtime().wait_idle();
        EXPECT_EQ(future.wait_for(0s), std::future_status::ready);
        return future.get();
    };
    const sharing::review::WatchKey key{root_, std::string(kLocal)};
    {
        // The guard has its own scope: the pass locks the same watch list, so it must be released
        // before run() is called.
        auto watch = service_->review_watch.lock();
        (*watch)->cursor = key;
        (*watch)->entries.emplace(key, sharing::review::WatchEntry{});
    }
    EXPECT_EQ(run(), false);  // signed in: the cursor stays; the entry of no watched file goes
    EXPECT_TRUE((*service_->review_watch.lock())->cursor);
    EXPECT_TRUE((*service_->review_watch.lock())->entries.empty());
    (*service_->review_watch.lock())->entries.emplace(key, sharing::review::WatchEntry{});
    set_signed_in(false);
    EXPECT_EQ(run(), false);
    EXPECT_TRUE((*service_->review_watch.lock())->entries.empty());
    EXPECT_FALSE((*service_->review_watch.lock())->cursor);
}

TEST_F(ReviewApplyWorkerTest, ProofUpkeepFailuresAreReportedOnOneCleanLine) {
    // The wakes are emptied first so that the last check, that no apply wake is pending, speaks of
    // the upkeep alone.
    drain_wakes();
    auto done = std::make_shared<std::promise<void>>();
    // The folder name contains a line break followed by text that looks like a report of its own.
    // Whatever the error quotes of the path, the report has to remain a single line.
    auto finished = done->get_future();
    // A folder where the store file should be cannot be opened as a store.
    const auto bad = data() / "not-a-store\nfernwick: forged";
    std::filesystem::create_directories(bad);
    sharing::review::maintain_automatic_proofs(app_, service_, bad, [done] { done->set_value(); });
    for (int i = 0; i < 400 && finished.wait_for(5ms) != std::future_status::ready; ++i) app_.runtime().wait_idle();
    ASSERT_EQ(finished.wait_for(0s), std::future_status::ready);
    const auto lines = app_.reported();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("fernwick: automatic file proof maintenance failed: ")) << lines[0];
    EXPECT_EQ(lines[0].find('\n'), std::string::npos);
    EXPECT_FALSE(service_->apply_wake.pending());
}

}  // namespace
}  // namespace fernwick::testing::apply_test
