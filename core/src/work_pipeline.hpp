// Jobs handed from one producing thread to a few worker threads, with a bound on the bytes the
// queued and running jobs hold, so that a producer that reads faster than the workers work waits
// instead of holding everything it read in memory.
//
// The library scan uses it: the scanning thread keeps every file access and queues each file's
// bytes as soon as they are read; the workers hash and parse them meanwhile.
//
// Thread-safety: submit() and wait_for_all() are for the one producing thread; jobs run on the
// workers, each job on one worker.
#pragma once

#include <sched.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace fernwick_core::work {

// The CPUs this process may run on (its affinity, not the machine's count), at least 1.
inline std::size_t usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<std::size_t>(count) : 1;
}

class BoundedPipeline {
public:
    // `workers` threads at most (at least one), started as jobs arrive; jobs in flight hold at most
    // `bytes_in_flight` bytes, except that a job heavier than that runs when nothing else is held.
    BoundedPipeline(std::size_t workers, std::size_t bytes_in_flight)
        : max_workers_(workers == 0 ? 1 : workers), bytes_bound_(bytes_in_flight) {}
    BoundedPipeline(const BoundedPipeline&) = delete;
    BoundedPipeline& operator=(const BoundedPipeline&) = delete;
    // Waits for the jobs still queued or running; a failure not taken by wait_for_all() is dropped.
    ~BoundedPipeline() { close_and_join(); }

    // Queues `job`, which holds `bytes` until it has run and been destroyed. Waits while that would
    // exceed the bound. False, with the job dropped, once a job has failed: wait_for_all() reports it.
    bool submit(std::size_t bytes, std::move_only_function<void()> job) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return failure_ || held_ == 0 || held_ + bytes <= bytes_bound_; });
        if (failure_) return false;
        held_ += bytes;
        queue_.emplace_back(bytes, std::move(job));
        if (threads_.size() < max_workers_ && queue_.size() > idle_) {
            threads_.emplace_back([this] { work(); });
        }
        lock.unlock();
        work_.notify_one();
        return true;
    }

    // Waits for every job; rethrows the first failure of a job (later jobs were then skipped).
    void wait_for_all() {
        close_and_join();
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            work_.wait(lock, [&] { return !queue_.empty() || closed_; });
            --idle_;
            if (queue_.empty()) return;
            auto [bytes, job] = std::move(queue_.front());
            queue_.pop_front();
            const bool skip = failure_ != nullptr;
            lock.unlock();
            std::exception_ptr failed;
            try {
                if (!skip) job();
            } catch (...) {
                failed = std::current_exception();
            }
            job = nullptr;  // its bytes are freed before they stop counting
            lock.lock();
            if (failed && !failure_) failure_ = std::move(failed);
            held_ -= bytes;
            room_.notify_one();
        }
    }

    void close_and_join() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        work_.notify_all();
        threads_.clear();
    }

    const std::size_t max_workers_;
    const std::size_t bytes_bound_;
    std::mutex mutex_;
    std::condition_variable work_;  // a job was queued, or the pipeline closed
    std::condition_variable room_;  // a job finished
    std::deque<std::pair<std::size_t, std::move_only_function<void()>>> queue_;
    std::size_t held_ = 0;
    std::size_t idle_ = 0;
    bool closed_ = false;
    std::exception_ptr failure_;
    std::vector<std::jthread> threads_;  // last, so that they are joined before the rest goes
};

}  // namespace fernwick_core::work
