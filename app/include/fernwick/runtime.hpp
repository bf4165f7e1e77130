// The application's asynchronous runtime and its clocks.
//
// - `Clock` gives the time and one-shot timers. `SystemClock` is the real one (a timer thread of
//   its own); `ManualClock` only moves when a test advances it, so waits of seconds or minutes
//   run in virtual time.
// - `Runtime` runs tasks on a small pool of worker threads (Boost.Asio), blocking work (files,
//   SQLite, the credential store, handing addresses to the desktop) on a separate pool, and
//   starts tasks after a delay measured by its clock.
//
// Thread-safety: every member of Clock and Runtime may be called from any thread. A task that
// throws is reported on standard error and does not take its worker down.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace fernwick {

using Duration = std::chrono::steady_clock::duration;
using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
public:
    using TimerId = std::uint64_t;

    virtual ~Clock() = default;
    // Monotonic time, for deadlines and measured waits.
    virtual SteadyTime now() const = 0;
    // Calendar time, for what is stored or shown.
    virtual WallTime wall_now() const = 0;
    // Calls `callback` once after `delay` on a thread of the clock. Callbacks must not block:
    // they hand their work on (Runtime::after posts it to the workers).
    virtual TimerId call_after(Duration delay, std::function<void()> callback) = 0;
    // Calls `callback` once when the clock reaches `deadline` (a deadline already passed: as soon as
    // the clock's thread looks, or for ManualClock at its next advance). A deadline known in
    // advance is set with this, not as a delay from a reading of now(): the clock may move between
    // that reading and the timer's setting.
    virtual TimerId call_at(SteadyTime deadline, std::function<void()> callback) = 0;
    // Stops a timer that has not fired yet; true when its callback will not run.
    virtual bool cancel(TimerId id) = 0;
};

// Timers ordered by deadline, then by the order in which they were set.
class TimerQueue {
public:
    Clock::TimerId add(SteadyTime deadline, std::function<void()> callback);
    bool cancel(Clock::TimerId id);
    std::optional<SteadyTime> next_deadline() const;
    // Takes the first timer due at `now`, if any.
    std::optional<std::pair<SteadyTime, std::function<void()>>> take_due(SteadyTime now);
    std::size_t size() const { return timers_.size(); }

private:
    std::map<std::pair<SteadyTime, Clock::TimerId>, std::function<void()>> timers_;
    std::map<Clock::TimerId, SteadyTime> deadlines_;
    Clock::TimerId next_id_ = 1;
};

class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    SteadyTime now() const override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() const override { return std::chrono::system_clock::now(); }
    TimerId call_after(Duration delay, std::function<void()> callback) override;
    TimerId call_at(SteadyTime deadline, std::function<void()> callback) override;
    bool cancel(TimerId id) override;

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    TimerQueue timers_;
    bool stopping_ = false;
    // While the timer thread waits: until when (none: until it is woken).
    bool sleeping_ = false;
    std::optional<SteadyTime> sleeping_until_;
    std::thread thread_;
};

// Virtual time for tests: starts at a fixed point and moves only through advance(), which fires
// the timers that fall due, in deadline order, on the calling thread. Time only moves forward: a
// timer whose deadline had already passed fires at the time reached.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime wall_start = WallTime(std::chrono::milliseconds(1'700'000'000'000)));

    SteadyTime now() const override;
    WallTime wall_now() const override;
    TimerId call_after(Duration delay, std::function<void()> callback) override;
    TimerId call_at(SteadyTime deadline, std::function<void()> callback) override;
    bool cancel(TimerId id) override;

    void advance(Duration by);
    std::size_t pending_timers() const;

private:
    mutable std::mutex mutex_;
    SteadyTime now_{};
    WallTime wall_start_;
    TimerQueue timers_;
};

class Runtime {
public:
    struct Options {
        unsigned task_threads = 4;
        unsigned blocking_threads = 8;
    };

    explicit Runtime(Clock& clock) : Runtime(clock, Options{}) {}
    Runtime(Clock& clock, Options options);
    // Stops the workers after the task each is running; queued tasks are dropped, and so are tasks
    // and jobs spawned from then on.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Clock& clock() { return clock_; }
    boost::asio::io_context& io_context() { return tasks_; }

    // Runs `task` on a worker thread. Tasks must not block for long; see spawn_blocking.
    void spawn(std::function<void()> task);
    // Runs `job` on the pool for blocking work.
    void spawn_blocking(std::function<void()> job);
    // Runs `task` on a worker thread once `delay` has passed on the runtime's clock.
    Clock::TimerId after(Duration delay, std::function<void()> task);

    // Waits until no task or blocking job is queued or running (tests use it after moving a
    // ManualClock). Timers that have not fired do not count.
    void wait_idle();

private:
    std::function<void()> counted(std::function<void()> work);
    // Queues a task on the workers; the caller holds the liveness lock and found the runtime alive.
    void post_task(std::function<void()> task);

    // Lets a timer that fires, or a task spawned, while the runtime is being destroyed find it gone.
    struct Liveness {
        std::mutex mutex;
        Runtime* runtime = nullptr;
    };

    Clock& clock_;
    std::shared_ptr<Liveness> liveness_;
    boost::asio::io_context tasks_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> workers_;
    boost::asio::thread_pool blocking_;

    std::mutex idle_mutex_;
    std::condition_variable idle_;
    std::size_t outstanding_ = 0;
};

}  // namespace fernwick
