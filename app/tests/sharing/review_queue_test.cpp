// The review queue: `control_review_apply` (queueing, resume and admission, the sharing permit and
// the unsent-work check), `admit_review` against the service, and `advance_review_apply`'s choice
// of the next step from the stored entry.
#include <gtest/gtest.h>

#include "apply_fixture.hpp"

namespace fernwick::testing::apply_test {
namespace {

using Kind = sharing::ControlRequest::Kind;

// Drives the review queue through `control_review_apply`, `admit_review` and
// `advance_review_apply`, then checks the text of the answer, the entry's row in `review_apply`
// and the requests that reached the service's double. The fixture's helpers put an entry into the
// journal in a chosen state first. Scripted answers and live counts must be in place before the
// call that meets them. Time limits are reached by moving a test clock, so a test that checks a
// limit does not wait for it in real time.
constexpr std::string_view kUnsent =
    "unsent-changes: Finish or recover the changes kept on this PC before applying this file.";

// Adds what the queue tests need beyond the common fixture: an entry that was sent and then
// paused, and a way to let the time limit of a waiting step run out.
class ReviewQueueTest : public ApplyTest {
protected:
    // A journalled review sent once and then paused; answers it with its control revision.
    std::shared_ptr<const managed::ReviewPacket> paused(int n) {
        // The send is recorded before the pause. Only the packet is returned, so a caller that
        // needs the control revision reads it from the stored row.
        auto review = journalled(n);
        journal_step([&](auto& store) { return managed::mark_review_sent(store, review->id, "u1"); });
        journal_step([&](auto& store) { return managed::pause_review(store, review->id, "u1"); });
        return review;
    }
    // Runs `start` while the clock is moved on by `by` once the step waits.
    template <class Start>
    std::string with_time_passing(Duration by, Start&& start) {
        // The promise is shared with the callback, so a callback that runs after this function has
        // given up still finds it alive.
        auto promise = std::make_shared<std::promise<std::string>>();
        auto future = promise->get_future();
        start([promise](std::expected<Value, CommandError> result) { promise->set_value(outcome(result)); });
        // The step must have reached its wait before the clock moves. A limit that starts only
        // after the advance would count from the later time and would not run out.
        app_.runtime().wait_idle();
        clock_.advance(by);
        // Moving the clock only makes a timer due; the answer still has to come through the
        // runtime. The loop polls up to 2000 times for 5 ms, about 10 seconds of real time, and
        // ends as soon as the answer is there.
        for (int i = 0; i < 2000 && future.wait_for(5ms) != std::future_status::ready; ++i) app_.runtime().wait_idle();
        EXPECT_EQ(future.wait_for(0s), std::future_status::ready);
        // The expectation above has already recorded a missing answer as a failure. Returning a
        // fixed text keeps `get` from blocking on a promise that nobody fulfils.
        return future.wait_for(0s) == std::future_status::ready ? future.get() : "no answer";
    }
};

TEST_F(ReviewQueueTest, ReadyQueuesOnceAndAppliesTheReview) {
    live_counts(Value{{"changes", 0}, {"drafts", 0}});
    auto review = shared_packet(1);
    // The connection closes without an answer, so the entry has to stay in the queue for another
    // attempt.
    ScriptedAnswer dropped;
    dropped.bare_close = true;
    script_apply(dropped);
    EXPECT_EQ(control({Kind::Ready, 0}, review),
              "offline: The shared deck could not reach the server. Your changes have not been discarded.");
    // The same packet asked for again finds its entry: the table still holds one row, while the
    // attempts on that row rise from 1 to 2.
    EXPECT_EQ(control({Kind::Ready, 0}, review),
              "offline: The shared deck could not reach the server. Your changes have not been discarded.");
    EXPECT_EQ(number("SELECT count(*) FROM review_apply"), 1);
    EXPECT_EQ(row(review->id).attempts, 2u);
    // The permit must come back after a failed send as well. There is one permit in all, so
    // keeping it would make the next action answer busy.
    EXPECT_EQ(service_->sharing_semaphore.available(), 1u);
}

TEST_F(ReviewQueueTest, ReusedOperationIdIsRefusedAndLeavesTheEntry) {
    live_counts(Value{{"changes", 0}, {"drafts", 0}});
    auto first = journalled(1);
    // The copy keeps the operation id and gains one space in `candidate`. That is enough to count
    // as other content, so the stored entry stays Ready and nothing is sent.
    auto changed = std::make_shared<managed::ReviewPacket>(*first);
    changed->candidate += " ";
    EXPECT_EQ(control({Kind::Ready, 0}, changed), "io: review operation ID was reused for different content");
    EXPECT_EQ(row(first->id).phase, managed::ReviewPhase::Ready);
    EXPECT_TRUE(sent().empty());
}

// The same finding ends differently for the two kinds of entry. One that is new and was not sent
// is cancelled, while one that was sent before is only paused, since its earlier send may have
// reached the service.
TEST_F(ReviewQueueTest, UnsentLiveWorkCancelsANewEntryAndPausesAResumedOne) {
    live_counts(Value{{"changes", 1}, {"drafts", 0}});
    auto fresh = shared_packet(1);
    // The whole result is awaited here instead of its text, because the text form holds only the
    // code and message and the error's data is checked too.
    auto result = await([&](sharing::ReviewStatusDone done) {
        sharing::control_review_apply({Kind::Ready, 0}, service_, app_, session(), replica_, fresh, std::move(done));
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(std::string(result.error().code) + ": " + result.error().message, kUnsent);
    // The counts that stopped the call travel in the error's data, so the caller can tell changes
    // from drafts.
    EXPECT_EQ(json::to_text(*result.error().data), R"({"changes":1,"drafts":0})");
    EXPECT_EQ(row(fresh->id).phase, managed::ReviewPhase::Cancelled);

    auto held = paused(2);
    const auto revision = row(held->id).control_revision;
    // Resuming in the journal alone leaves the entry waiting for admission, the state that the
    // Admission request below picks up. When the check stops it, the entry is paused again and the
    // admission flag is cleared.
    journal_step([&](auto& store) { return managed::resume_review(store, held->id, "u1", revision); });
    EXPECT_EQ(control({Kind::Admission, 0}, held), kUnsent);
    EXPECT_TRUE(row(held->id).paused);
    EXPECT_FALSE(row(held->id).admission_required);

    // The revision is read anew, because the steps since the last reading may have moved it and
    // Resume is made against the one it is given.
    const auto again = row(held->id).control_revision;
    EXPECT_EQ(control({Kind::Resume, again}, held), kUnsent);
    EXPECT_TRUE(row(held->id).paused);
    // Even a Resume that ends in a pause moves the control revision on, so a caller that still
    // holds `again` has an outdated number.
    EXPECT_GT(row(held->id).control_revision, again);
    EXPECT_TRUE(sent().empty());
}

// Either count is enough by itself: here it is 0 changes and 2 drafts, where the test above had 1
// change and no drafts.
TEST_F(ReviewQueueTest, DraftsAloneAlsoStopTheCall) {
    live_counts(Value{{"changes", 0}, {"drafts", 2}});
    auto review = shared_packet(1);
    EXPECT_EQ(control({Kind::Ready, 0}, review), kUnsent);
    EXPECT_EQ(row(review->id).phase, managed::ReviewPhase::Cancelled);
}

TEST_F(ReviewQueueTest, AnUnansweredCheckOrAHeldPermitAnswersBusy) {
    silent_live();
    auto review = shared_packet(1);
    // With a live store that stays silent, 5 seconds on the test clock end the check. The entry
    // was written before the check began, so it is left behind as cancelled and not removed.
    EXPECT_EQ(with_time_passing(5s,
                                [&](sharing::ReviewStatusDone done) {
                                    sharing::control_review_apply({Kind::Ready, 0}, service_, app_, session(), replica_,
                                                                  review, std::move(done));
                                }),
              "busy: The changes kept on this PC could not be checked yet.");
    EXPECT_EQ(row(review->id).phase, managed::ReviewPhase::Cancelled);

    // The test holds the only permit itself, so the next call can do nothing but wait for it, and
    // it gives up after 10 seconds.
    auto held = service_->sharing_semaphore.try_acquire();
    ASSERT_TRUE(held);
    auto other = shared_packet(2);
    EXPECT_EQ(with_time_passing(10s,
                                [&](sharing::ReviewStatusDone done) {
                                    sharing::control_review_apply({Kind::Ready, 0}, service_, app_, session(), replica_,
                                                                  other, std::move(done));
                                }),
              "busy: Shared decks are syncing. Try applying again.");
    // No row at all, in contrast to the cancelled one above: the permit is taken before the entry
    // is written.
    EXPECT_EQ(number(fmt::format("SELECT count(*) FROM review_apply WHERE id='{}'", other->id)), 0);
}

// The live store's first opening checks the whole file and can outlast the check's limit: the
// review waits for the store's answer instead of being cancelled for a check that could not run.
TEST_F(ReviewQueueTest, AStoreStillOpeningHoldsTheCheckUntilItAnswers) {
    silent_live();
    // This flag is what sets the silence apart from that of an open store, for which the check
    // ends after 5 seconds.
    live_opening_->store(true);
    ScriptedAnswer dropped;
    dropped.bare_close = true;
    script_apply(dropped);
    auto review = shared_packet(1);
    auto promise = std::make_shared<std::promise<std::string>>();
    auto result = promise->get_future();
    // Started directly and not through a helper that waits for the answer, because the entry has
    // to be looked at while the call is still pending.
    sharing::control_review_apply({Kind::Ready, 0}, service_, app_, session(), replica_, review,
                                  [promise](std::expected<Value, CommandError> got) { promise->set_value(outcome(got)); });
    app_.runtime().wait_idle();
    // The clock moves one second at a time with the runtime idle in between, so a timer set during
    // one second can still come due in a later one. The 15 seconds are three times the limit that
    // applies when the store is open.
    for (int second = 0; second < 15; ++second) {
        clock_.advance(1s);
        app_.runtime().wait_idle();
    }
    // A timeout from the future means that the call has not answered yet, and the entry is still
    // Ready.
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(row(review->id).phase, managed::ReviewPhase::Ready);

    // Once the store is open and reports nothing unsent, the held check passes and the same call
    // goes on to send the review, where it meets the dropped connection.
    live_opening_->store(false);
    answer_live_job(Value{{"changes", 0}, {"drafts", 0}});
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(result.get(), "offline: The shared deck could not reach the server. Your changes have not been discarded.");
    EXPECT_EQ(row(review->id).attempts, 1u);  // sent, not cancelled
}

// An opening that never ends (a hung disk) is waited out only so long: then the check counts as
// unanswered, the review is cancelled and the sharing permit is free for the other actions again.
TEST_F(ReviewQueueTest, AStoreOpeningThatNeverEndsEndsTheCheckAtTheLongestWait) {
    silent_live();
    live_opening_->store(true);
    auto review = shared_packet(1);
    auto promise = std::make_shared<std::promise<std::string>>();
    auto result = promise->get_future();
    sharing::control_review_apply({Kind::Ready, 0}, service_, app_, session(), replica_, review,
                                  [promise](std::expected<Value, CommandError> got) { promise->set_value(outcome(got)); });
    app_.runtime().wait_idle();
    const auto longest = service_->timings.unsent_work_longest;
    // Stops one second short of the limit. Were the longest wait 60 s, the loop would run for
    // `passed` from 0 to 58, which is 59 steps, and leave the clock at 59 s.
    for (Duration passed{}; passed < longest - 1s; passed += 1s) {
        clock_.advance(1s);
        app_.runtime().wait_idle();
    }
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
    // The waiting check keeps the permit the whole time, which is why an opening without end needs
    // a limit.
    EXPECT_EQ(service_->sharing_semaphore.available(), 0u);

    // This last second reaches the limit exactly, and the pending call must answer at once.
    clock_.advance(1s);
    app_.runtime().wait_idle();
    ASSERT_EQ(result.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(result.get(), "busy: The changes kept on this PC could not be checked yet.");
    EXPECT_EQ(row(review->id).phase, managed::ReviewPhase::Cancelled);
    EXPECT_EQ(service_->sharing_semaphore.available(), 1u);
    EXPECT_TRUE(sent().empty());
}

TEST_F(ReviewQueueTest, AStudyRoleCannotQueue) {
    live_counts(Value{{"changes", 0}, {"drafts", 0}});
    // The replica is replaced by one whose role is `study`. The live counts would let the review
    // through, so the refusal comes from the role, and it comes before a row is written.
    replica_ = seed("study");
    EXPECT_EQ(control({Kind::Ready, 0}, shared_packet(1)), "io: this shared role cannot apply a review");
    EXPECT_EQ(number("SELECT count(*) FROM review_apply"), 0);
}

// --- Admission ------------------------------------------------------------------------------------------

class ReviewAdmissionTest : public ApplyTest {
protected:
    // Runs one admission to its answer. The runtime is idle before the result is handed back, so
    // the caller's look at requests and rows does not race with work the admission started.
    std::expected<managed::ReviewPacket, CommandError> admit(std::shared_ptr<const managed::ReviewPacket> review) {
        auto promise = std::make_shared<std::promise<std::expected<managed::ReviewPacket, CommandError>>>();
        auto future = promise->get_future();
        sharing::admit_review(
            review, app_, session(), replica_,
            [promise](sharing::Checked<managed::ReviewPacket> admitted) { promise->set_value(std::move(admitted)); });
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        app_.runtime().wait_idle();
        return future.get();
    }
    static std::string failure(const std::expected<managed::ReviewPacket, CommandError>& result) {
        return result ? "admitted" : std::string(result.error().code) + ": " + result.error().message;
    }
    // `kind` is the last part of the path: `review-admit` for a review made by hand, `sync-admit`
    // for an automatic one.
    static std::string admit_target(std::string_view kind) {
        return fmt::format("/api/v1/sharing/decks/{}/{}", kRemote, kind);
    }
};

TEST_F(ReviewAdmissionTest, AdmitsThroughTheReviewPathAndRewritesTheOperationId) {
    const std::string issued = operation_id(77);
    // This `expires_at` is the largest one accepted; the range test below shows the next number
    // being refused.
    double_.script(admit_target("review-admit"),
                   answer(200, fmt::format(R"({{"operation_id":"{}","expires_at":9007199254740991}})", issued)));
    auto review = shared_packet(1);
    auto admitted = admit(review);
    ASSERT_TRUE(admitted) << failure(admitted);
    EXPECT_EQ(admitted->id, issued);
    ASSERT_EQ(sent().size(), 1u);
    // The request goes out exactly as the packet holds it, still with the packet's own operation
    // id. The issued id is put in only afterwards, in the admitted copy.
    EXPECT_EQ(sent()[0].body, review->request);
    EXPECT_FALSE(sent()[0].header("x-fwk-invitation"));
    auto before = json::parse_value(review->request).value();
    auto after = json::parse_value(admitted->request).value();
    EXPECT_EQ(after["operation_id"], issued);
    // With the issued id set in the old request, both must be equal as parsed values, which proves
    // that admission changed that one field and no other.
    before["operation_id"] = issued;
    EXPECT_EQ(after, before);
    // Admission only asks the service and returns a packet; it does not write an entry by itself.
    EXPECT_EQ(number("SELECT count(*) FROM review_apply"), 0);
}

TEST_F(ReviewAdmissionTest, AnAutomaticReviewGoesThroughSyncAdmit) {
    double_.script(admit_target("sync-admit"),
                   answer(200, fmt::format(R"({{"operation_id":"{}","expires_at":1}})", operation_id(78))));
    // Passing the policy check marks the packet as automatic, and that mark alone moves the
    // request from `review-admit` to `sync-admit`. The admitted copy must keep it.
    auto automatic = managed::check_file_sharing_policy(packet(1), kPolicy);
    ASSERT_TRUE(automatic) << automatic.error().render();
    auto admitted = admit(std::make_shared<const managed::ReviewPacket>(*automatic));
    ASSERT_TRUE(admitted) << failure(admitted);
    EXPECT_EQ(admitted->automatic_policy, std::string(kPolicy));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].target, admit_target("sync-admit"));
}

TEST_F(ReviewAdmissionTest, RefusesAnswersOfTheWrongShapeOrRange) {
    const std::string id = operation_id(77);
    // There are two kinds of refusal. An extra, absent or repeated field, or an id that is not
    // text, is a format error. A well-formed answer whose `expires_at` lies outside 1 to
    // 9007199254740991 can be read but counts as incomplete.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {fmt::format(R"({{"operation_id":"{}","expires_at":5,"extra":1}})", id), std::string(kFormatError)},
        {fmt::format(R"({{"operation_id":"{}"}})", id), std::string(kFormatError)},
        {fmt::format(R"({{"operation_id":"{}","operation_id":"{}","expires_at":5}})", id, id),
         std::string(kFormatError)},
        {R"({"operation_id":7,"expires_at":5})", std::string(kFormatError)},
        {fmt::format(R"({{"operation_id":"{}","expires_at":0}})", id),
         "invalid-response: Incomplete shared deck response."},
        {fmt::format(R"({{"operation_id":"{}","expires_at":9007199254740992}})", id),
         "invalid-response: Incomplete shared deck response."},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        double_.script(admit_target("review-admit"), answer(200, body));
        EXPECT_EQ(failure(admit(shared_packet(1))), expected);
    }
}

TEST_F(ReviewAdmissionTest, AMovedLibraryFolderFailsTheAdmission) {
    double_.script(admit_target("review-admit"),
                   answer(200, fmt::format(R"({{"operation_id":"{}","expires_at":5}})", operation_id(77))));
    auto review = shared_packet(1);
    // The folder changes after the review was made and before it is admitted. The scripted answer
    // is a good one, so the failure comes from the folder alone.
    with_open_context([&](AppContext& context) { context.library.root = root_.parent_path() / "Elsewhere"; });
    EXPECT_EQ(failure(admit(review)), kExpired);
}

// --- Advancing ------------------------------------------------------------------------------------------

class ReviewAdvanceTest : public ApplyTest {};

TEST_F(ReviewAdvanceTest, ChoosesTheStepFromThePhaseAndFlags) {
    live_counts(Value{{"changes", 0}, {"drafts", 0}});
    // One starting state of an entry and what a single advance makes of it. `methods` is compared
    // in order: POST then GET means the review was sent and the deck read back, and an empty list
    // means that nothing reached the service.
    struct Case {
        std::string name;
        std::function<void(const std::string& id)> arrange;
        bool resume;
        std::string state;                 // the answer's state
        std::vector<std::string> methods;  // what was sent
    };
    const auto sent_once = [&](const std::string& id) {
        journal_step([&](auto& store) { return managed::mark_review_sent(store, id, "u1"); });
    };
    // The pause follows a send without a recorded receipt, which is what the answer `unconfirmed`
    // stands for.
    const auto pause = [&](const std::string& id) {
        sent_once(id);
        journal_step([&](auto& store) { return managed::pause_review(store, id, "u1"); });
    };
    // A paused entry moves only when the caller asks for a resume. One already resumed in the
    // journal goes on without that. An applied entry has its receipt, so it is read back and not
    // sent again, and a cancelled one is only reported.
    const std::vector<Case> cases = {
        {"ready", [](const std::string&) {}, false, "complete", {"POST", "GET"}},
        {"paused, not resumed", pause, false, "unconfirmed", {}},
        {"paused, resumed", pause, true, "complete", {"POST", "GET"}},
        {"needing admission",
         [&](const std::string& id) {
             pause(id);
             const auto revision = row(id).control_revision;
             journal_step([&](auto& store) { return managed::resume_review(store, id, "u1", revision); });
         },
         false,
         "complete",
         {"POST", "GET"}},
        {"applied",
         [&](const std::string& id) {
             sent_once(id);
             journal_step([&](auto& store) {
                 return managed::record_review_applied(store, packet(0, id), managed::ApplyReceipt{id, 5, 1});
             });
         },
         false,
         "complete",
         {"GET"}},
        {"cancelled",
         [&](const std::string& id) {
             journal_step([&](auto& store) { return managed::cancel_review(store, id, "u1"); });
         },
         false,
         "cancelled",
         {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto review = journalled(++n);
        c.arrange(review->id);
        // Answers are scripted even for the cases that must send nothing, so a request sent by
        // mistake is answered and shows up in `methods`.
        script_receipt(n);
        script_read_back(5);
        // The list of requests grows over the whole test; only those from this index on belong to
        // the current case.
        const std::size_t before = sent().size();
        const std::string status = advance(review->id, c.resume);
        EXPECT_NE(status.find(fmt::format(R"("state":"{}")", c.state)), std::string::npos) << status;
        std::vector<std::string> methods;
        for (std::size_t i = before; i < sent().size(); ++i) methods.push_back(sent()[i].method);
        EXPECT_EQ(methods, c.methods);
    }
}

TEST_F(ReviewAdvanceTest, ACompleteReviewIsAnsweredWithoutLoadingIt) {
    auto review = journalled(1);
    journal_step([&](auto& store) { return managed::mark_review_sent(store, review->id, "u1"); });
    journal_step([&](auto& store) {
        return managed::record_review_applied(store, *review, managed::ApplyReceipt{review->id, 5, 1});
    });
    journal_step([&](auto& store) {
        return managed::complete_review(store, review->id, "u1", managed::CompletionRule::Always);
    });
    // Neither live counts nor an answer from the service are set up here: the stored phase is
    // enough to answer.
    const std::string status = advance(review->id, false);
    EXPECT_NE(status.find(R"("state":"complete")"), std::string::npos) << status;
}

// The review is completed elsewhere after the step read it as applied and before the step acts
// on what it read: it answers the completed review and sends nothing.
TEST_F(ReviewAdvanceTest, AReviewCompletedDuringTheLoadIsAnsweredAsComplete) {
    auto review = journalled(1);
    journal_step([&](auto& store) { return managed::mark_review_sent(store, review->id, "u1"); });
    journal_step([&](auto& store) {
        return managed::record_review_applied(store, *review, managed::ApplyReceipt{review->id, 5, 1});
    });
    script_read_back(5);
    // The workers are held, so the loaded entry waits for a worker while the review completes.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Each task copies the shared future, so one `release` frees all sixteen. Until then they
    // occupy the runtime's workers.
    for (int i = 0; i < 16; ++i) app_.runtime().spawn([released] { released.wait(); });
    auto promise = std::make_shared<std::promise<std::expected<Value, CommandError>>>();
    auto future = promise->get_future();
    sharing::advance_review_apply(review->id, service_, app_, session(), replica_, false,
                                  [promise](std::expected<Value, CommandError> result) { promise->set_value(result); });
    // Time for the load on the pool for blocking work; had it not finished, it reads the completed
    // review and the answer is the same.
    std::this_thread::sleep_for(200ms);
    journal_step([&](auto& store) {
        return managed::complete_review(store, review->id, "u1", managed::CompletionRule::Always);
    });
    // The release comes only after the completion is stored, so the step acts on an entry that has
    // changed since it was read. Without the release the held tasks would not end.
    release.set_value();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    const std::string status = outcome(future.get());
    EXPECT_NE(status.find(R"("state":"complete")"), std::string::npos) << status;
    app_.runtime().wait_idle();
    EXPECT_TRUE(sent().empty());
}

TEST_F(ReviewAdvanceTest, ABadStoredIntentOrAnotherAccountsIdSendsNothing) {
    auto review = journalled(1);
    // The entry now counts another number of changes than its stored request holds.
    with_open_context([&](AppContext& context) {
        ASSERT_TRUE(context.sharing_store.execute(
            fmt::format("UPDATE review_apply SET operations=2 WHERE id='{}'", review->id)));
    });
    EXPECT_EQ(advance(review->id, false), "io: invalid stored review intent");
    // Nothing in this test stores an entry under this id, and the call answers with the expired
    // text instead of acting.
    EXPECT_EQ(advance(operation_id(50), false), kExpired);
    EXPECT_TRUE(sent().empty());
    // The stored intent is checked before an attempt is counted, so the refusal leaves the count
    // at 0.
    EXPECT_EQ(row(review->id).attempts, 0u);
}

}  // namespace
}  // namespace fernwick::testing::apply_test
