/*
 * Checks the state that the sharing workers have in common: the wait before a sync retry, the two
 * connection slots, the wake signals, the semaphores and the sync context. Time comes from a
 * ManualClock, so a wait ends only when a test advances it. Callbacks run on the fake
 * application's runtime, so tests that collect outcomes from them call wait_idle() first and read
 * under a mutex. Tables of steps share one state from row to row, so their order matters.
 */
#include "fernwick/sharing_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_app.hpp"

namespace fernwick {
namespace {

using namespace std::chrono_literals;

// The clock is declared first because the application is built from it; members are also destroyed
// in reverse, so the clock outlives the application. The service is held by shared_ptr so that a
// test can drop it while the application goes on.
class SharingServiceTest : public ::testing::Test {
protected:
    ManualClock clock;
    testing::FakeApp app{clock};
    std::shared_ptr<SharingService> service = std::make_shared<SharingService>(Timings{});
};

TEST(SyncRetry, DoublesFromFiveToAHundredAndTwentyAndRestartsAfterSuccessOrCancel) {
    const Timings timings;
    const CommandError offline("offline", "The sharing service could not be reached.");
    const CommandError unauthorized("unauthorized", "Sign in to use shared decks.");
    const CommandError cancelled("cancelled", "The sharing context changed.");
    struct Step {
        std::optional<CommandError> outcome;
        std::optional<Duration> wait;  // none: no problem reported
        Duration delay_after;
    };
    // Each row continues from the delay the row above left. Doubling stops at the cap, so 80 s
    // goes to 120 s and not 160 s. The unauthorized row follows a delay of 120 s but waits 5 s and
    // leaves 10 s, from which the next offline row goes on.
    const std::vector<Step> steps = {
        {offline, 5s, 10s},       {offline, 10s, 20s},      {offline, 20s, 40s},
        {offline, 40s, 80s},      {offline, 80s, 120s},     {offline, 120s, 120s},
        {offline, 120s, 120s},    {unauthorized, 5s, 10s},  {offline, 10s, 20s},
        {std::nullopt, {}, 5s},   {offline, 5s, 10s},       {offline, 10s, 20s},
        {cancelled, {}, 5s},      {offline, 5s, 10s},
    };
    Duration delay = timings.retry_first;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        // The delay is passed in and changed by the call: the problem carries the wait as it was
        // before, and the variable then holds the one for the next failure.
        const auto problem = next_sync_retry(step.outcome, delay, timings);
        EXPECT_EQ(problem.has_value(), step.wait.has_value()) << i;
        if (problem && step.wait) {
            EXPECT_EQ(*problem, (SyncProblem{step.outcome->message, *step.wait})) << i;
        }
        EXPECT_EQ(delay, step.delay_after) << i;
    }
}

TEST_F(SharingServiceTest, AConnectionStatusEmitsOnlyWhenItsSlotChanges) {
    // A listener that reads the slots while the event is delivered: the lock is free by then.
    std::vector<ConnectionProblems> seen;
    // The listener copies both slots at each event, so the entries of seen show what a reader
    // finds at that moment, not what the slots hold at the end.
    app.listen("sharing-changed", [&](std::string_view) {
        auto guard = service->connection_problems.lock();
        ASSERT_TRUE(guard);
        seen.push_back(**guard);
    });
    struct Step {
        ConnectionSlot slot;
        std::optional<std::string> problem;
        bool emits;
    };
    const std::vector<Step> steps = {
        {ConnectionSlot::sync, std::nullopt, false},  // none to none
        {ConnectionSlot::sync, "offline", true},
        {ConnectionSlot::sync, "offline", false},  // the same text again
        {ConnectionSlot::feed, "offline", true},   // the other slot is its own
        {ConnectionSlot::sync, "Offline", true},   // texts compare byte for byte
        {ConnectionSlot::sync, std::nullopt, true},
        {ConnectionSlot::feed, std::nullopt, true},
        {ConnectionSlot::feed, std::nullopt, false},
    };
    int emitted = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        set_sharing_connection_status(*service, app, step.slot, step.problem);
        // A running total, because the application counts events over the whole test; a row with
        // false must leave the count where it was.
        emitted += step.emits ? 1 : 0;
        EXPECT_EQ(app.count("sharing-changed"), emitted) << i;
        // Copies the slots out; the temporary guard is gone at the end of this statement, so the
        // lock is free when the next row sets a status.
        const auto problems = *service->connection_problems.lock_ignoring_poison();
        EXPECT_EQ(step.slot == ConnectionSlot::feed ? problems.feed : problems.sync, step.problem) << i;
    }
    // Five rows of the table emit. This is an ASSERT because the next lines index into the vector.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].sync, "offline");
    EXPECT_EQ(seen[1].feed, "offline");
    // The payload is null: the event says only that something changed, and a listener has to read
    // the slots for the rest.
    EXPECT_EQ(app.events().front(), (testing::Event{"sharing-changed", "null"}));
}

TEST(SharingWakes, WakeTheWorkersInOrderButNeverTheProfileWake) {
    ManualClock clock;
    // With a single task thread the callbacks run one after another, so the order of the names can
    // be compared.
    testing::FakeApp app{clock, Runtime::Options{.task_threads = 1, .blocking_threads = 1}};
    SharingService service{Timings{}};
    std::mutex mutex;
    std::vector<std::string> woken;
    std::vector<WaitHandle> waits;
    const auto watch = [&](WakeSignal& signal, std::string name) {
        waits.push_back(signal.wait(app.runtime(), [&, name] {
            std::lock_guard lock(mutex);
            woken.push_back(name);
        }));
    };
    // The waits are registered in another order than the expected one, so the result shows the
    // order of the wakes and not that of the registrations.
    watch(service.apply_wake, "apply_wake");
    watch(*service.review_signal, "review_signal");
    watch(service.profile_wake, "profile_wake");
    watch(service.files_wake, "files_wake");
    watch(service.feed_wake, "feed_wake");
    wake_sharing_workers(service);
    app.runtime().wait_idle();
    std::lock_guard lock(mutex);
    // The missing fifth name matters as much as the order: its wait was registered too, yet it was
    // not woken.
    EXPECT_EQ(woken, (std::vector<std::string>{"feed_wake", "files_wake", "review_signal", "apply_wake"}));
}

TEST_F(SharingServiceTest, TheListenersWakeWhileTheServiceLivesAndDoNothingOnceItIsGone) {
    listen_for_sharing_wakes(app, service);
    app.emit("profile-wake", "null");
    EXPECT_TRUE(service->profile_wake.pending());
    EXPECT_FALSE(service->feed_wake.pending());
    app.emit("account-changed", "{\"signedIn\":true}");
    EXPECT_TRUE(service->feed_wake.pending());
    EXPECT_TRUE(service->apply_wake.pending());

    std::weak_ptr<SharingService> gone = service;
    // This drops the fixture's own reference. Had a listener captured a shared_ptr, the weak
    // pointer would not expire here.
    service.reset();
    EXPECT_TRUE(gone.expired());  // the listeners kept no hold of it
    app.emit("profile-wake", "null");
    app.emit("account-changed", "null");
}

TEST_F(SharingServiceTest, TheSemaphoresHoldTheirPermitsAndAFifthAccessRequestWaitsTenSeconds) {
    struct Case {
        Semaphore* semaphore;
        std::size_t permits;
    };
    const std::vector<Case> cases = {
        {&service->sharing_semaphore, 1},        {&service->controls_semaphore, 4},
        {&service->apply_semaphore, 1},          {&service->review_history_semaphore, 1},
        {&service->file_review_semaphore, 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The permits live for one pass of the loop only, so every semaphore is full again
        // afterwards and the second half can take all four of the controls semaphore.
        std::vector<Semaphore::Permit> held;
        for (std::size_t n = 0; n < cases[i].permits; ++n) {
            auto permit = cases[i].semaphore->try_acquire();
            ASSERT_TRUE(permit) << i;
            held.push_back(std::move(*permit));
        }
        EXPECT_EQ(cases[i].semaphore->try_acquire().error(), SemaphoreError::busy) << i;
    }

    // Four access requests run; a fifth waits for one of them, another gives up after 10 s.
    std::vector<Semaphore::Permit> running;
    for (int n = 0; n < 4; ++n) {
        running.push_back(std::move(*service->controls_semaphore.try_acquire()));
    }
    std::mutex mutex;
    std::vector<std::string> outcomes;
    const auto request = [&](std::string name) {
        return service->controls_semaphore.acquire(
            app.runtime(), service->timings.permit_wait, [&, name](Semaphore::Acquired permit) {
                std::lock_guard lock(mutex);
                outcomes.push_back(name + (permit ? " runs" : " busy"));
                if (permit) {
                    running.push_back(std::move(*permit));  // and keeps running
                }
            });
    };
    // The fifth request is made at 0 s and would give up at 10 s; the sixth is made at 4 s and
    // would give up at 14 s.
    auto fifth = request("fifth");
    clock.advance(4s);
    auto sixth = request("sixth");
    {
        // The permit is released at the end of this block, after pop_back(), so the callback of
        // the fifth request cannot push into the vector while it is being changed here.
        auto finished = std::move(running.back());  // one of the four finishes
        running.pop_back();
    }
    // Now at 10 s: the fifth has its permit and its limit no longer counts, while the sixth has
    // waited 6 s and has no outcome yet.
    clock.advance(6s);
    app.runtime().wait_idle();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(outcomes, (std::vector<std::string>{"fifth runs"}));
    }
    // Now at 14 s: the fifth still holds its permit in running, so none came free for the sixth.
    clock.advance(4s);
    app.runtime().wait_idle();
    std::lock_guard lock(mutex);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"fifth runs", "sixth busy"}));
}

TEST(SyncContexts, AreEqualWhenAllThreeAreWithFoldersComparedAsText) {
    const SyncContext context{"/home/learner/Decks", 3, 17};
    struct Case {
        SyncContext other;
        bool equal;
    };
    // A doubled or trailing slash names the same folder on disk but is a different text, so it
    // makes a different context.
    const std::vector<Case> cases = {
        {{"/home/learner/Decks", 3, 17}, true},
        {{"/home/learner//Decks/", 3, 17}, false},
        {{"/home/learner/decks", 3, 17}, false},
        {{"/home/learner/Decks", 4, 17}, false},
        {{"/home/learner/Decks", 3, 18}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(context == c.other, c.equal) << c.other.root;
    }
    // Every store counts, also one of an equal context: each is a sync pass.
    SharingService service{Timings{}};
    EXPECT_TRUE(service.sync_context.send(context));
    EXPECT_TRUE(service.sync_context.send(context));
    // Two sends of the same value give version 2; a channel that skipped equal values would stay
    // at 1.
    EXPECT_EQ(service.sync_context.version(), 2u);
}

}  // namespace
}  // namespace fernwick
