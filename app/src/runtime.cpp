#include "fernwick/runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <exception>

namespace fernwick {

// --- TimerQueue ------------------------------------------------------------------------------

Clock::TimerId TimerQueue::add(SteadyTime deadline, std::function<void()> callback) {
    const Clock::TimerId id = next_id_++;
    timers_.emplace(std::pair{deadline, id}, std::move(callback));
    deadlines_.emplace(id, deadline);
    return id;
}

bool TimerQueue::cancel(Clock::TimerId id) {
    const auto found = deadlines_.find(id);
    if (found == deadlines_.end()) {
        return false;
    }
    timers_.erase(std::pair{found->second, id});
    deadlines_.erase(found);
    return true;
}

std::optional<SteadyTime> TimerQueue::next_deadline() const {
    if (timers_.empty()) {
        return std::nullopt;
    }
    return timers_.begin()->first.first;
}

std::optional<std::pair<SteadyTime, std::function<void()>>> TimerQueue::take_due(SteadyTime now) {
    if (timers_.empty() || timers_.begin()->first.first > now) {
        return std::nullopt;
    }
    auto node = timers_.extract(timers_.begin());
    deadlines_.erase(node.key().second);
    return std::pair{node.key().first, std::move(node.mapped())};
}

// --- SystemClock -----------------------------------------------------------------------------

SystemClock::SystemClock() : thread_([this] { run(); }) {}

SystemClock::~SystemClock() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

Clock::TimerId SystemClock::call_after(Duration delay, std::function<void()> callback) {
    return call_at(now() + delay, std::move(callback));
}

Clock::TimerId SystemClock::call_at(SteadyTime deadline, std::function<void()> callback) {
    Clock::TimerId id;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // The timer thread looks at the queue again by itself when its sleep ends (and at once
        // when it is not asleep), so it is woken only for a timer due before that: each wake
        // costs two thread switches. A timer set and cancelled again and again (a time-out
        // around a short operation) thus wakes it once, not each time.
        wake = sleeping_ && (!sleeping_until_ || deadline < *sleeping_until_);
        id = timers_.add(deadline, std::move(callback));
    }
    if (wake) changed_.notify_all();
    return id;
}

bool SystemClock::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    return timers_.cancel(id);
}

void SystemClock::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (auto due = timers_.take_due(now())) {
            lock.unlock();
            due->second();
            lock.lock();
            continue;
        }
        sleeping_ = true;
        sleeping_until_ = timers_.next_deadline();
        if (sleeping_until_) {
            changed_.wait_until(lock, *sleeping_until_);
        } else {
            changed_.wait(lock);
        }
        sleeping_ = false;
    }
}

// --- ManualClock -----------------------------------------------------------------------------

ManualClock::ManualClock(WallTime wall_start) : wall_start_(wall_start) {}

SteadyTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

WallTime ManualClock::wall_now() const {
    std::lock_guard lock(mutex_);
    return wall_start_ + std::chrono::duration_cast<WallTime::duration>(now_.time_since_epoch());
}

Clock::TimerId ManualClock::call_after(Duration delay, std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    return timers_.add(now_ + delay, std::move(callback));
}

Clock::TimerId ManualClock::call_at(SteadyTime deadline, std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    return timers_.add(deadline, std::move(callback));
}

bool ManualClock::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    return timers_.cancel(id);
}

void ManualClock::advance(Duration by) {
    std::unique_lock lock(mutex_);
    const SteadyTime target = now_ + by;
    while (auto due = timers_.take_due(target)) {
        // A timer whose deadline had passed when it was set fires at the time already reached.
        now_ = std::max(now_, due->first);
        lock.unlock();
        due->second();
        lock.lock();
    }
    now_ = target;
}

std::size_t ManualClock::pending_timers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

// --- Runtime ---------------------------------------------------------------------------------

Runtime::Runtime(Clock& clock, Options options)
    : clock_(clock),
      liveness_(std::make_shared<Liveness>()),
      work_(boost::asio::make_work_guard(tasks_)),
      blocking_(options.blocking_threads) {
    liveness_->runtime = this;
    for (unsigned i = 0; i < options.task_threads; ++i) {
        workers_.emplace_back([this] { tasks_.run(); });
    }
}

Runtime::~Runtime() {
    {
        std::lock_guard lock(liveness_->mutex);
        liveness_->runtime = nullptr;
    }
    work_.reset();
    tasks_.stop();
    for (auto& worker : workers_) {
        worker.join();
    }
    blocking_.stop();
    blocking_.join();
}

std::function<void()> Runtime::counted(std::function<void()> work) {
    {
        std::lock_guard lock(idle_mutex_);
        ++outstanding_;
    }
    return [this, work = std::move(work)]() mutable {
        try {
            work();
        } catch (const std::exception& error) {
            std::fputs(fmt::format("fernwick: a background task failed: {}\n", error.what()).c_str(), stderr);
        } catch (...) {
            std::fputs("fernwick: a background task failed\n", stderr);
        }
        // What the work held (a permit, a reply) goes before it counts as done, so that after
        // wait_idle nothing of it is left.
        work = nullptr;
        std::lock_guard lock(idle_mutex_);
        if (--outstanding_ == 0) {
            idle_.notify_all();
        }
    };
}

// Once the destructor has begun, work is dropped: a dropped task can hand a permit or a reply on
// while the pools are torn down, and nothing may reach them then.
void Runtime::spawn(std::function<void()> task) {
    std::lock_guard lock(liveness_->mutex);
    if (liveness_->runtime != nullptr) {
        post_task(std::move(task));
    }
}

void Runtime::spawn_blocking(std::function<void()> job) {
    std::lock_guard lock(liveness_->mutex);
    if (liveness_->runtime != nullptr) {
        boost::asio::post(blocking_, counted(std::move(job)));
    }
}

void Runtime::post_task(std::function<void()> task) { boost::asio::post(tasks_, counted(std::move(task))); }

Clock::TimerId Runtime::after(Duration delay, std::function<void()> task) {
    return clock_.call_after(delay, [liveness = liveness_, task = std::move(task)]() mutable {
        std::lock_guard lock(liveness->mutex);
        if (liveness->runtime != nullptr) {
            liveness->runtime->post_task(std::move(task));
        }
    });
}

void Runtime::wait_idle() {
    std::unique_lock lock(idle_mutex_);
    idle_.wait(lock, [this] { return outstanding_ == 0; });
}

}  // namespace fernwick
