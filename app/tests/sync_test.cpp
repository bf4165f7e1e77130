/*
 * Checks the synchronization primitives on a fixture that pairs a hand-moved clock with a real
 * runtime, so a time limit runs out when a test advances the clock and not by waiting. A typical
 * test starts a wait with a callback, calls wait_idle so the workers finish what is ready, then
 * reads the result from a shared promise or a locked list. The handle of a started wait has to be
 * kept or detached, because dropping it cancels the wait. The last tests need no virtual time and
 * use plain threads, joins and futures instead.
 */
#include "fernwick/sync.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fernwick {
namespace {

using namespace std::chrono_literals;

// What one asynchronous call ended with, once it did.
template <class T>
class Outcome {
public:
    // The callback shares ownership of the promise, so it stays valid even if it runs after the
    // Outcome is gone. It may run once: a second set_value throws std::future_error.
    auto setter() {
        return [promise = promise_](T value) { promise->set_value(std::move(value)); };
    }
    bool ready() const { return future_.wait_for(0s) == std::future_status::ready; }
    // Blocks until the callback has run. The Outcome itself keeps the promise alive, so a callback
    // that is dropped gives no broken-promise error here; call wait_idle or check ready() first.
    const T& get() const { return future_.get(); }

private:
    std::shared_ptr<std::promise<T>> promise_ = std::make_shared<std::promise<T>>();
    // Must stay below promise_, since members are initialized in declaration order and this one
    // takes its future from it. Sharing the future lets get() be called repeatedly and return a
    // reference.
    std::shared_future<T> future_ = promise_->get_future().share();
};

// Records names from the runtime's workers.
class Log {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    // Returns a copy, so the caller compares it without holding the lock while workers may still
    // add.
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class VirtualTime : public ::testing::Test {
protected:
    // Moves the clock and lets what fell due run.
    void advance(Duration by) {
        clock.advance(by);
        // Without this wait, an assertion after advance() could run before the workers have
        // finished the callbacks that fell due.
        runtime.wait_idle();
    }

    // Declared before the runtime that is built on it, so it is constructed first and destroyed
    // last.
    ManualClock clock;
    Runtime runtime{clock};
};

// --- Semaphore -------------------------------------------------------------------------------

using Semaphores = VirtualTime;

TEST_F(Semaphores, WaitersAreServedInTheOrderTheyArrived) {
    Semaphore semaphore(1);
    auto held = semaphore.try_acquire();
    ASSERT_TRUE(held);
    Log served;
    std::vector<WaitHandle> waits;
    for (const std::string name : {"first", "second", "third"}) {
        // Each handle is stored, as a dropped one would cancel its wait. The name is captured by
        // value because the loop variable ends with each round.
        waits.push_back(semaphore.acquire(runtime, 10s, [&served, name](Semaphore::Acquired permit) {
            served.add(permit ? name : name + " refused");  // the permit returns as the callback ends
        }));
    }
    EXPECT_EQ(semaphore.try_acquire().error(), SemaphoreError::busy);  // nobody jumps the line
    runtime.wait_idle();
    EXPECT_TRUE(served.entries().empty());
    // One release serves all three: each callback logs its name before its permit goes back and
    // passes to the next in line, so the log order is the serving order.
    held = std::unexpected(SemaphoreError::busy);  // drops the held permit
    runtime.wait_idle();
    EXPECT_EQ(served.entries(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(semaphore.available(), 1u);
    EXPECT_EQ(clock.pending_timers(), 0u);  // each served wait's time limit was cancelled
}

TEST_F(Semaphores, ATimedWaitEndsBusyInVirtualTimeAndLeavesTheCountAlone) {
    Semaphore semaphore(2);
    auto first = semaphore.try_acquire();
    auto second = semaphore.try_acquire();
    Outcome<bool> got;
    // False stands for the one expected ending, a busy refusal; a granted permit or another error
    // gives true. The error is read only when there is no permit.
    auto wait = semaphore.acquire(runtime, 10s, [set = got.setter()](Semaphore::Acquired permit) {
        set(permit.has_value() || permit.error() != SemaphoreError::busy);
    });
    // 9999 ms leaves the 10 s limit one millisecond short, and the next step of 1 ms reaches it
    // exactly, which pins the boundary.
    advance(9999ms);
    EXPECT_FALSE(got.ready());
    advance(1ms);
    ASSERT_TRUE(got.ready());
    EXPECT_FALSE(got.get());
    // Both permits are still held, so an expired wait that wrongly gave one back would show as 1
    // here, or as 3 after the two releases below.
    EXPECT_EQ(semaphore.available(), 0u);
    first = std::unexpected(SemaphoreError::busy);
    second = std::unexpected(SemaphoreError::busy);
    EXPECT_EQ(semaphore.available(), 2u);
}

TEST_F(Semaphores, AnAbandonedWaiterLeaksNoPermit) {
    Semaphore semaphore(1);
    auto held = semaphore.try_acquire();
    {
        // The waiting task gives up before a permit is free.
        auto wait = semaphore.acquire(runtime, std::nullopt, [](Semaphore::Acquired) { FAIL() << "cancelled"; });
    }
    // The cancelled wait has left the line, so this permit goes back to the count and not to a
    // callback.
    held = std::unexpected(SemaphoreError::busy);
    runtime.wait_idle();
    EXPECT_EQ(semaphore.available(), 1u);

    // The permit was handed over, but the task that was to receive it is dropped unrun, and so is
    // the task of the next in line, to which the dropped one handed it on.
    {
        // With no task threads, a callback task can be queued but not run; it is dropped when this
        // runtime is destroyed at the end of the block.
        Runtime stopped(clock, Runtime::Options{.task_threads = 0, .blocking_threads = 1});
        // Detached, because the returned handle is a temporary and would otherwise cancel the wait
        // at the end of the statement.
        semaphore.acquire(stopped, std::nullopt, [](Semaphore::Acquired) { FAIL() << "never runs"; }).detach();
        semaphore.acquire(stopped, std::nullopt, [](Semaphore::Acquired) { FAIL() << "never runs"; }).detach();
        // The first acquire took the only permit at once, although its callback has not run; the
        // second is waiting in line.
        EXPECT_EQ(semaphore.available(), 0u);
    }
    EXPECT_EQ(semaphore.available(), 1u);

    // The receiving task fails with the permit in hand.
    semaphore.acquire(runtime, 10s, [](Semaphore::Acquired) { throw std::runtime_error("task failure"); }).detach();
    // The exception destroys the permit parameter on its way out of the callback, which returns
    // the permit, and the runtime still becomes idle afterwards.
    runtime.wait_idle();
    EXPECT_EQ(semaphore.available(), 1u);
}

TEST_F(Semaphores, AClosedSemaphoreRefusesWaitingAndLaterAcquirers) {
    Semaphore semaphore(1);
    auto held = semaphore.try_acquire();
    Outcome<std::optional<SemaphoreError>> waiting;
    auto wait = semaphore.acquire(runtime, 10s, [set = waiting.setter()](Semaphore::Acquired permit) {
        set(permit ? std::nullopt : std::optional(permit.error()));
    });
    // The permit is still held and the clock does not move, so the close alone must end the wait,
    // with closed and not busy.
    semaphore.close();
    runtime.wait_idle();
    ASSERT_TRUE(waiting.ready());
    EXPECT_EQ(waiting.get(), SemaphoreError::closed);
    EXPECT_EQ(clock.pending_timers(), 0u);
    EXPECT_EQ(semaphore.try_acquire().error(), SemaphoreError::closed);
    held = std::unexpected(SemaphoreError::busy);  // a permit held across the close returns quietly
    EXPECT_EQ(semaphore.try_acquire().error(), SemaphoreError::closed);
    Outcome<std::optional<SemaphoreError>> later;
    auto late = semaphore.acquire(runtime, 10s, [set = later.setter()](Semaphore::Acquired permit) {
        set(permit ? std::nullopt : std::optional(permit.error()));
    });
    runtime.wait_idle();
    EXPECT_EQ(later.get(), SemaphoreError::closed);
}

// --- Wake signals and races ------------------------------------------------------------------

using Races = VirtualTime;

// The change feed's wait after a pass: its wake, the profile wake or the retry time.
TEST_F(Races, ThreeWakesDuringAPassMakeExactlyOneMorePass) {
    WakeSignal feed_wake;
    WakeSignal profile_wake;
    Log ended;
    WaitHandle waiting;
    const auto wait_after_pass = [&] {
        // The winner is the position in which a branch was added: 0 for the feed wake, 1 for the
        // profile wake, 2 for the timer.
        waiting = Race().wake(feed_wake).wake(profile_wake).timer(40s).start(
            runtime, [&ended](std::size_t winner) { ended.add(std::to_string(winner)); });
        runtime.wait_idle();
    };
    for (int i = 0; i < 3; ++i) {
        feed_wake.signal();  // the worker is busy with its pass: nobody waits
    }
    // The three signals were kept as one pending wake, which ends this race at once.
    wait_after_pass();
    EXPECT_EQ(ended.entries(), (std::vector<std::string>{"0"}));
    EXPECT_EQ(clock.pending_timers(), 0u);  // the retry time was cancelled
    // The first race consumed the wake, so this one really waits and the log stays at one entry
    // until the timer ends it.
    wait_after_pass();
    EXPECT_EQ(ended.entries(), (std::vector<std::string>{"0"}));  // no second pass from the same wakes
    advance(40s);
    EXPECT_EQ(ended.entries(), (std::vector<std::string>{"0", "2"}));
    // The losers' waits are gone: a wake now is kept for the next wait.
    profile_wake.signal();
    EXPECT_TRUE(profile_wake.pending());
    // The kept profile wake ends this race without moving the clock, hence the final "1".
    wait_after_pass();
    EXPECT_EQ(ended.entries(), (std::vector<std::string>{"0", "2", "1"}));
}

TEST_F(Races, AWakeThatLosesIsKeptForTheNextWait) {
    WakeSignal a;
    WakeSignal b;
    Outcome<std::size_t> winner;
    auto race = Race().wake(a).wake(b).start(runtime, winner.setter());
    a.signal();
    b.signal();  // both waits end; only one decides the race
    runtime.wait_idle();
    ASSERT_TRUE(winner.ready());
    // Either wake may win, as the workers run alongside this thread. If a wins, the winner is 0,
    // so a is used up and b is still pending; if b wins, the winner is 1 and it is the other way
    // round.
    EXPECT_EQ(a.pending(), winner.get() == 1);
    EXPECT_EQ(b.pending(), winner.get() == 0);
}

TEST_F(Races, ANewerValueOrAClosedSenderEndsTheRace) {
    Watched<int> position;
    auto reader = position.subscribe();
    WakeSignal files_wake;
    {
        Outcome<std::size_t> winner;
        auto race = Race().wake(files_wake).newer(reader).timer(10s).start(runtime, winner.setter());
        position.send(7);
        runtime.wait_idle();
        EXPECT_EQ(winner.get(), 1u);
        // Reading also marks 7 as seen. Without it, the second race would end on this old value
        // and prove nothing about the close.
        EXPECT_EQ(reader.read(), 7);
        EXPECT_EQ(clock.pending_timers(), 0u);
    }
    Outcome<std::size_t> winner;
    auto race = Race().wake(files_wake).newer(reader).timer(10s).start(runtime, winner.setter());
    position.close();
    runtime.wait_idle();
    // Closing ends the same branch as a newer value does, so a caller tells the two apart by
    // asking the reader whether it is closed.
    EXPECT_EQ(winner.get(), 1u);
    EXPECT_TRUE(reader.closed());
}

TEST_F(Races, ADroppedRaceCancelsEveryWait) {
    WakeSignal wake;
    Watched<int> value;
    {
        auto race = Race().wake(wake).newer(value.subscribe()).timer(10s).start(
            runtime, [](std::size_t) { FAIL() << "cancelled"; });
        // The timer is registered by start() itself and removed as the handle goes, so neither
        // count needs a wait_idle.
        EXPECT_EQ(clock.pending_timers(), 1u);
    }
    EXPECT_EQ(clock.pending_timers(), 0u);
    wake.signal();
    value.send(1);
    // Moves past the dropped limit, so that a wait left behind would run its callback and fail the
    // test.
    advance(10s);
    // A cancelled wait must not consume the wake; it is kept for whoever waits next.
    EXPECT_TRUE(wake.pending());
}

// --- Watched values --------------------------------------------------------------------------

using WatchedValues = VirtualTime;

TEST_F(WatchedValues, AReaderThatSubscribesAfterAPublicationSeesIt) {
    Watched<std::string> account("signed out");
    account.send("signed in");
    auto reader = account.subscribe();
    // A value sent before the subscription counts as unseen, whereas the value given to the
    // constructor does not, as the closing test below shows.
    EXPECT_TRUE(reader.has_changed());
    Outcome<bool> changed;
    auto wait = reader.changed(runtime, changed.setter());
    runtime.wait_idle();
    // The callback's flag means closed: false reports a newer value, true that the sender is gone.
    EXPECT_FALSE(changed.get());  // ended at once, not closed
    EXPECT_EQ(reader.read(), "signed in");
    EXPECT_FALSE(reader.has_changed());
}

TEST_F(WatchedValues, EverySendCountsButSendIfChangedOnlyADifferentValue) {
    Watched<int> value(1);
    auto reader = value.subscribe();
    reader.read();
    // One call and what it must leave behind: its return value and the sender's version after it.
    struct Step {
        bool if_changed;
        int sent;
        bool published;
        std::uint64_t version;
    };
    // The version starts at 0 and counts publications, not distinct values: it goes 1, 1, 2, 3,
    // while the value goes 1, 1, 2, 2.
    const std::vector<Step> steps = {
        {false, 1, true, 1},   // an equal value counts
        {true, 1, false, 1},   // but not through send_if_changed
        {true, 2, true, 2},
        {false, 2, true, 3},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(step.if_changed ? value.send_if_changed(step.sent) : value.send(step.sent), step.published)
            << step.sent;
        EXPECT_EQ(value.version(), step.version) << step.sent;
        EXPECT_EQ(reader.has_changed(), step.published) << step.sent;
        // Marks this step's value as seen, so the next step's has_changed() speaks for that step
        // alone.
        reader.read();
    }
}

TEST_F(WatchedValues, ClosingWakesEveryWaiterWithClosed) {
    // Held by pointer so that the test can destroy the sender while both readers live on and are
    // used again.
    auto value = std::make_unique<Watched<int>>(0);
    auto first = value->subscribe();
    auto second = value->subscribe();
    Outcome<bool> first_closed;
    Outcome<bool> second_closed;
    auto first_wait = first.changed(runtime, first_closed.setter());
    auto second_wait = second.changed(runtime, second_closed.setter());
    runtime.wait_idle();
    EXPECT_FALSE(first_closed.ready());
    value.reset();  // the sender is gone
    runtime.wait_idle();
    EXPECT_TRUE(first_closed.get());
    EXPECT_TRUE(second_closed.get());
    Outcome<bool> later;
    auto late = first.changed(runtime, later.setter());
    runtime.wait_idle();
    EXPECT_TRUE(later.get());
}

TEST_F(WatchedValues, AValuePublishedBeforeTheCloseIsReadFirst) {
    Watched<int> value(0);
    auto reader = value.subscribe();
    reader.read();
    value.send(5);
    value.close();
    EXPECT_FALSE(value.send(6));
    Outcome<bool> closed;
    auto wait = reader.changed(runtime, closed.setter());
    runtime.wait_idle();
    // An unseen value comes before the close: the wait reports a change first, and the value read
    // is 5, since the 6 was refused.
    EXPECT_FALSE(closed.get());
    EXPECT_EQ(reader.read(), 5);
}

// --- Channels and replies --------------------------------------------------------------------

// A job for a storage thread, answered through its reply.
struct Job {
    int number;
    // Travels with the job, so destroying an unanswered job also drops the sender, and the asker's
    // wait ends with NoReply.
    OneShot<int>::Sender reply;
};

using ChannelsAndReplies = VirtualTime;

TEST_F(ChannelsAndReplies, ABoundedChannelRefusesWhenFullAndEndsWithItsReceiver) {
    auto [sender, receiver] = Channel<Job>::make(16);
    std::vector<OneShot<int>::Receiver> replies;
    for (int i = 0; i < 16; ++i) {
        auto [reply, answer] = OneShot<int>::make();
        EXPECT_EQ(sender.try_send(Job{i, std::move(reply)}), Offer::placed) << i;
        replies.push_back(std::move(answer));
    }
    auto [reply, answer] = OneShot<int>::make();
    // Jobs 0 to 15 took all 16 places and nobody is receiving yet, so job 16 is refused at once
    // without waiting.
    EXPECT_EQ(sender.try_send(Job{16, std::move(reply)}), Offer::full);

    // The receiver answers two jobs and ends; the fourteen left are dropped unanswered.
    auto storage = start_named_thread("live-storage", [receiver = std::move(receiver)]() mutable {
        for (int answered = 0; answered < 2; ++answered) {
            auto job = receiver.receive();
            job->reply.send(job->number * 10);
        }
    });
    ASSERT_TRUE(storage);
    // The receiver was moved into the thread's function, so the thread has to end before a send
    // can be expected to report ended.
    storage->join();
    EXPECT_EQ(sender.try_send(Job{17, OneShot<int>::make().first}), Offer::ended);

    std::vector<Outcome<std::expected<int, NoReply>>> answers(replies.size());
    std::vector<WaitHandle> waits;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        waits.push_back(replies[i].receive(runtime, answers[i].setter()));
    }
    runtime.wait_idle();
    // Each reply is ten times the job's number: job 0 gives 0 and job 1 gives 10. Jobs 2 to 15
    // were still queued when the receiver went.
    EXPECT_EQ(answers[0].get(), 0);
    EXPECT_EQ(answers[1].get(), 10);
    for (std::size_t i = 2; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].get(), std::unexpected(NoReply{})) << i;
    }
}

TEST_F(ChannelsAndReplies, TheReceiverLearnsWhenEverySenderIsGone) {
    auto [sender, receiver] = Channel<int>::make(4);
    auto copy = sender;
    EXPECT_EQ(sender.try_send(1), Offer::placed);
    EXPECT_EQ(copy.try_send(2), Offer::placed);
    std::vector<int> received;
    auto thread = start_named_thread("channel-reader", [&received, receiver = std::move(receiver)]() mutable {
        // The loop ends on an empty result, which comes once both senders are gone and the queued
        // values have been taken.
        while (auto value = receiver.receive()) {
            received.push_back(*value);
        }
    });
    ASSERT_TRUE(thread);
    { auto gone = std::move(sender); }
    { auto gone = std::move(copy); }
    // Both senders must be dropped before this join, or the reader would wait for more values and
    // never end. The join also orders its writes to the list before the check below.
    thread->join();
    EXPECT_EQ(received, (std::vector<int>{1, 2}));
}

TEST_F(ChannelsAndReplies, AReplyWaitedForIsDeliveredAndADroppedSenderGivesNoReply) {
    auto [reply, answer] = OneShot<std::string>::make();
    Outcome<std::expected<std::string, NoReply>> got;
    auto wait = answer.receive(runtime, got.setter());
    runtime.wait_idle();
    EXPECT_FALSE(got.ready());
    reply.send("done");
    runtime.wait_idle();
    EXPECT_EQ(got.get(), "done");

    auto [unanswered, waiting] = OneShot<std::string>::make();
    Outcome<std::expected<std::string, NoReply>> none;
    auto second = waiting.receive(runtime, none.setter());
    { auto gone = std::move(unanswered); }
    runtime.wait_idle();
    EXPECT_EQ(none.get(), std::unexpected(NoReply{}));
}

// --- Blocking jobs and threads ---------------------------------------------------------------

using BlockingJobs = VirtualTime;

TEST_F(BlockingJobs, GiveTheirResultOrTheirFailure) {
    Outcome<std::expected<int, JobFailure>> answered;
    run_blocking(runtime, [] { return 42; }, answered.setter());
    Outcome<std::expected<int, JobFailure>> failed;
    // The exception does not escape the worker; its what() text becomes the JobFailure that the
    // callback receives.
    run_blocking(runtime, []() -> int { throw std::runtime_error("disk gone"); }, failed.setter());
    runtime.wait_idle();
    EXPECT_EQ(answered.get(), 42);
    EXPECT_EQ(failed.get(), std::unexpected(JobFailure{"disk gone"}));
}

TEST(NamedThreads, CarryTheirNameCutToWhatTheSystemKeeps) {
    const auto name_of = [](std::string name) {
        // Linux keeps 15 characters of a thread name plus the ending zero, so the 25-character
        // name below comes back as "a-name-longer-t". The thread fills this local buffer, so it is
        // joined before the buffer is read.
        std::array<char, 16> seen{};
        auto thread = start_named_thread(std::move(name), [&seen] {
            pthread_getname_np(pthread_self(), seen.data(), seen.size());
        });
        EXPECT_TRUE(thread);
        thread->join();
        return std::string(seen.data());
    };
    EXPECT_EQ(name_of("live-storage"), "live-storage");
    EXPECT_EQ(name_of("a-name-longer-than-fifteen"), "a-name-longer-t");
}

TEST(PoisonableMutexes, TryLockNeverWaitsAndTellsBusyFromPoisoned) {
    PoisonableMutex<int> value(1);
    {
        auto held = value.lock();
        ASSERT_TRUE(held.has_value());
        // Tried from a second thread while this one holds the lock. If try_lock waited, get()
        // would not return, as the lock is released only at the end of the block.
        auto other = std::async(std::launch::async, [&] { return value.try_lock(); });
        const auto tried = other.get();
        ASSERT_FALSE(tried.has_value());
        EXPECT_EQ(tried.error(), TryLockError::busy);
    }
    {
        auto free = value.try_lock();
        ASSERT_TRUE(free.has_value());
        **free = 2;
    }
    try {
        auto held = value.lock();
        // The guard is destroyed while the exception unwinds, which marks the mutex as poisoned.
        // It is unlocked by then, so the last try must report poisoned and not busy.
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
    const auto tried = value.try_lock();
    ASSERT_FALSE(tried.has_value());
    EXPECT_EQ(tried.error(), TryLockError::poisoned);
}

TEST(JobThreads, RunJobsInOrderOnTheirOwnThreadAndRefuseThemOnceStopped) {
    JobThread thread("jobs");
    std::vector<int> ran;
    std::promise<std::thread::id> where;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(thread.post([&ran, i] { ran.push_back(i); }));
    }
    ASSERT_TRUE(thread.post([&where] { where.set_value(std::this_thread::get_id()); }));
    // Jobs run in order, so once the fourth has delivered its thread id the first three are done,
    // and their list can be read without a lock.
    EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    thread.stop();
    bool ran_late = false;
    EXPECT_FALSE(thread.post([&ran_late] { ran_late = true; }));
    EXPECT_FALSE(ran_late);
}

}  // namespace
}  // namespace fernwick
