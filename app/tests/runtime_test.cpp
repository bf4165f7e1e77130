#include "fernwick/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "fernwick/sync.hpp"

namespace fernwick {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTimers, FireInDeadlineOrderOnlyWhenTimeReachesThem) {
    ManualClock clock;
    std::vector<int> fired;
    clock.call_after(3s, [&] { fired.push_back(3); });
    clock.call_after(1s, [&] { fired.push_back(1); });
    const auto cancelled = clock.call_after(2s, [&] { fired.push_back(2); });
    clock.call_after(1s, [&] { fired.push_back(11); });
    EXPECT_TRUE(clock.cancel(cancelled));
    clock.advance(999ms);
    EXPECT_TRUE(fired.empty());
    clock.advance(2001ms);
    EXPECT_EQ(fired, (std::vector<int>{1, 11, 3}));
    EXPECT_FALSE(clock.cancel(cancelled));
    EXPECT_EQ(clock.now().time_since_epoch(), 3s);
}

TEST(ManualClockTimers, ATimerSetByATimerFiresInTheSameAdvanceWhenDue) {
    ManualClock clock;
    std::vector<SteadyTime> fired;
    clock.call_after(1s, [&] {
        fired.push_back(clock.now());
        clock.call_after(1s, [&] { fired.push_back(clock.now()); });
    });
    clock.advance(5s);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[1].time_since_epoch(), 2s);
}

// A deadline already passed fires at the time the clock has reached: a timer never moves it back,
// whether it was set between advances or by another timer during one.
TEST(ManualClockTimers, APassedDeadlineFiresWithoutTurningTheClockBack) {
    ManualClock clock;
    std::vector<SteadyTime> fired;
    clock.advance(10s);
    clock.call_at(SteadyTime(5s), [&] { fired.push_back(clock.now()); });
    clock.advance(1s);
    clock.call_after(1s, [&] { clock.call_at(SteadyTime(5s), [&] { fired.push_back(clock.now()); }); });
    clock.advance(3s);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].time_since_epoch(), 10s);
    EXPECT_EQ(fired[1].time_since_epoch(), 12s);
    EXPECT_EQ(clock.now().time_since_epoch(), 14s);
}

TEST(SystemClockTimers, FireAfterTheirDelay) {
    SystemClock clock;
    std::promise<SteadyTime> fired;
    const SteadyTime start = clock.now();
    clock.call_after(30ms, [&] { fired.set_value(clock.now()); });
    EXPECT_GE(fired.get_future().get() - start, 30ms);
}

// The timer thread sleeps until the earliest timer it knows of and is only woken for a sooner one:
// a timer set while it sleeps must still fire on time whether it comes before the one it waits
// for, after it, or after that one was cancelled (the thread then wakes at the cancelled one's
// time and sleeps on).
TEST(SystemClockTimers, ATimerSetWhileTheThreadSleepsFiresOnTime) {
    struct Case {
        const char* name;
        bool cancel_waited;  // cancel the timer the thread sleeps until before setting the next
        Duration waited;     // the timer the thread sleeps until
        Duration next;       // the timer set afterwards, which must fire
    };
    const Case cases[] = {
        {"sooner than the one waited for", false, 1h, 20ms},
        {"later than the one waited for", false, 40ms, 60ms},
        {"after the one waited for was cancelled", true, 1h, 20ms},
        {"later than a cancelled one still waited for", true, 40ms, 60ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemClock clock;
        const auto waited = clock.call_after(c.waited, [] {});
        std::this_thread::sleep_for(10ms);  // the thread is asleep until `waited` by now
        if (c.cancel_waited) {
            EXPECT_TRUE(clock.cancel(waited));
        }
        std::promise<void> fired;
        const SteadyTime start = clock.now();
        clock.call_after(c.next, [&] { fired.set_value(); });
        ASSERT_EQ(fired.get_future().wait_for(30s), std::future_status::ready);
        EXPECT_GE(clock.now() - start, c.next);
        if (!c.cancel_waited) clock.cancel(waited);
    }
}

TEST(RuntimeTasks, RunOnWorkersAfterTheirDelayAndSurviveAThrowingTask) {
    ManualClock clock;
    Runtime runtime(clock);
    std::atomic<int> ran{0};
    runtime.spawn([] { throw std::runtime_error("task failure"); });
    runtime.after(10s, [&] { ++ran; });
    runtime.spawn_blocking([&] { ++ran; });
    runtime.wait_idle();
    EXPECT_EQ(ran, 1);
    clock.advance(10s);
    runtime.wait_idle();
    EXPECT_EQ(ran, 2);
}

TEST(PoisonableMutexes, AHolderThatUnwindsPoisonsTheLock) {
    PoisonableMutex<int> value(1);
    {
        auto guard = value.lock();
        ASSERT_TRUE(guard);
        **guard = 2;
    }
    EXPECT_FALSE(value.is_poisoned());
    try {
        auto guard = value.lock();
        **guard = 3;
        throw std::runtime_error("half done");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.is_poisoned());
    EXPECT_FALSE(value.lock());
    EXPECT_EQ(*value.lock_ignoring_poison(), 3);
}

class WakeSignals : public ::testing::Test {
protected:
    // Starts a wait and gives what it ends with.
    std::shared_future<bool> wait(Duration timeout) {
        auto promise = std::make_shared<std::promise<bool>>();
        signal.async_wait(runtime, timeout, [promise](bool woken) { promise->set_value(woken); });
        return promise->get_future().share();
    }

    ManualClock clock;
    Runtime runtime{clock};
    WakeSignal signal;
};

TEST_F(WakeSignals, ASignalWakesTheWaiterBeforeItsTimeOut) {
    auto woken = wait(10s);
    clock.advance(5s);
    signal.signal();
    EXPECT_TRUE(woken.get());
    EXPECT_EQ(clock.pending_timers(), 0u);  // the time-out was cancelled
}

TEST_F(WakeSignals, TheTimeOutEndsAWaitNobodySignals) {
    auto timed_out = wait(10s);
    clock.advance(9s);
    runtime.wait_idle();
    EXPECT_EQ(timed_out.wait_for(0s), std::future_status::timeout);
    clock.advance(1s);
    EXPECT_FALSE(timed_out.get());
}

TEST_F(WakeSignals, SignalsWhileNobodyWaitsCountAsOne) {
    signal.signal();
    signal.signal();
    EXPECT_TRUE(wait(10s).get());
    auto second = wait(10s);
    runtime.wait_idle();
    EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
    clock.advance(10s);
    EXPECT_FALSE(second.get());
}

}  // namespace
}  // namespace fernwick
