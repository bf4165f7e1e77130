/*
 * Provides the waiting tools for background work: a wake signal, a semaphore that serves in order
 * of arrival, a race between several waits, and threads that carry a name or run posted jobs in
 * turn. A signal, a timer and a cancellation may compete for the same waiter; the one that removes
 * it under the lock wins, and the others then find nothing to do. Callbacks are run or handed to
 * the runtime after the lock is released, so they may use the same object again.
 */
#include "fernwick/sync.hpp"

#include <pthread.h>

#include <system_error>

namespace fernwick {

// --- WakeSignal ------------------------------------------------------------------------------

WakeSignal::~WakeSignal() {
    // The timer's callback holds a bare pointer to this object, so it is cancelled before the
    // object goes. A waiter still in place is dropped without a call.
    if (waiter_ && waiter_->timer) {
        waiter_->clock->cancel(*waiter_->timer);
    }
}

// Without a waiter the wake is kept as a flag, not a count: three signals before a wait end that
// one wait, and the next wait starts afresh.
void WakeSignal::signal() {
    std::optional<Waiter> waiter;
    {
        std::lock_guard lock(mutex_);
        if (!waiter_) {
            pending_ = true;
            return;
        }
        waiter = std::move(waiter_);
        waiter_.reset();
    }
    if (waiter->timer) {
        waiter->clock->cancel(*waiter->timer);
    }
    waiter->runtime->spawn([done = std::move(waiter->done)] { done(true); });
}

// Returns none when a kept wake was used up at once, as there is then nothing to cancel; otherwise
// the serial that `cancel` needs. There is room for one waiter, so the previous wait must have
// ended before another starts.
std::optional<std::uint64_t> WakeSignal::start(Runtime& runtime, std::optional<Duration> timeout,
                                               std::function<void(bool)> done) {
    std::unique_lock lock(mutex_);
    if (pending_) {
        pending_ = false;
        lock.unlock();
        runtime.spawn([done = std::move(done)] { done(true); });
        return std::nullopt;
    }
    // Tells this wait from later ones. A timer or a cancel that comes late with serial 4 finds
    // waiter 5 in place and leaves it alone.
    const std::uint64_t serial = ++next_serial_;
    std::optional<Clock::TimerId> timer;
    if (timeout) {
        // The timer is set with the lock held so that a signal cannot slip in before it is
        // known; its callback takes the lock only on the clock's thread, after this returns.
        timer = runtime.clock().call_after(*timeout, [this, serial] {
            std::optional<Waiter> waiter;
            {
                std::lock_guard lock(mutex_);
                if (!waiter_ || waiter_->serial != serial) {
                    return;
                }
                waiter = std::move(waiter_);
                waiter_.reset();
            }
            waiter->runtime->spawn([done = std::move(waiter->done)] { done(false); });
        });
    }
    waiter_ = Waiter{&runtime, &runtime.clock(), std::move(done), timer, serial};
    return serial;
}

// The callback of a cancelled wait is dropped uncalled. A serial that has already been served is
// ignored.
void WakeSignal::cancel(std::uint64_t serial) {
    std::optional<Waiter> waiter;
    {
        std::lock_guard lock(mutex_);
        if (!waiter_ || waiter_->serial != serial) {
            return;
        }
        waiter = std::move(waiter_);
        waiter_.reset();
    }
    if (waiter->timer) {
        waiter->clock->cancel(*waiter->timer);
    }
}

// Gives no handle, so the wait ends by a signal (true) or by the timeout (false).
void WakeSignal::async_wait(Runtime& runtime, Duration timeout, std::function<void(bool woken)> done) {
    start(runtime, timeout, std::move(done));
}

// The flag is ignored because without a timeout only a signal can end the wait. The handle points
// at this object and must not be used to cancel after it is gone.
WaitHandle WakeSignal::wait(Runtime& runtime, std::function<void()> woken) {
    const auto serial = start(runtime, std::nullopt, [woken = std::move(woken)](bool) { woken(); });
    if (!serial) {
        return {};
    }
    return WaitHandle([this, serial = *serial] { cancel(serial); });
}

bool WakeSignal::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

// --- Semaphore -------------------------------------------------------------------------------

struct Semaphore::State {
    struct Waiter {
        Runtime* runtime;
        std::optional<Clock::TimerId> timer;
        std::function<void(Acquired)> done;
    };

    // Hands a returned permit to the first waiter, or back to the count.
    void release(std::shared_ptr<State> self) {
        std::unique_lock lock(mutex);
        if (waiters.empty()) {
            ++available;
            return;
        }
        // The lowest id came first. The permit passes straight to that waiter and `available`
        // stays at 0, so a `try_acquire` in between cannot overtake the line.
        auto first = waiters.extract(waiters.begin());
        lock.unlock();
        Waiter& waiter = first.mapped();
        if (waiter.timer) {
            waiter.runtime->clock().cancel(*waiter.timer);
        }
        sync_detail::deliver(*waiter.runtime, std::move(waiter.done), Acquired(Permit(std::move(self))));
    }
    // Takes a waiter out of line; none when it was served already.
    std::optional<Waiter> take(std::uint64_t id) {
        std::lock_guard lock(mutex);
        const auto found = waiters.find(id);
        if (found == waiters.end()) {
            return std::nullopt;
        }
        Waiter waiter = std::move(found->second);
        waiters.erase(found);
        return waiter;
    }

    mutable std::mutex mutex;
    std::size_t available = 0;  // never above zero while someone waits
    // Stops new permits from being given; those already out still come back to the count.
    bool closed = false;
    std::map<std::uint64_t, Waiter> waiters;  // in order of arrival
    // Only ever counts up, which makes the map's key order the order of arrival.
    std::uint64_t next_waiter = 0;
};

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        // The old permit goes back when this block ends, by which time the new one is already in
        // place.
        Permit dropped(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

Semaphore::Permit::~Permit() {
    if (state_) {
        // `release` may move its own pointer on into the next permit, so this copy keeps the state
        // alive until the call has returned.
        auto state = state_;
        state->release(std::move(state_));
    }
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<State>()) { state_->available = permits; }

// Answers at once. Closed is tested before busy, so a closed semaphore gives `closed` even with
// permits left.
Semaphore::Acquired Semaphore::try_acquire() {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) {
        return std::unexpected(SemaphoreError::closed);
    }
    if (state_->available == 0) {
        return std::unexpected(SemaphoreError::busy);
    }
    --state_->available;
    return Permit(state_);
}

// With a permit free or the semaphore closed, the result is delivered through the runtime and the
// returned handle is empty. Otherwise the caller joins the line; without a limit it stays there
// until served, closed or cancelled.
WaitHandle Semaphore::acquire(Runtime& runtime, std::optional<Duration> limit, std::function<void(Acquired)> done) {
    std::unique_lock lock(state_->mutex);
    if (state_->closed || state_->available > 0) {
        Acquired acquired = std::unexpected(SemaphoreError::closed);
        if (!state_->closed) {
            --state_->available;
            acquired = Permit(state_);
        }
        lock.unlock();
        sync_detail::deliver(runtime, std::move(done), std::move(acquired));
        return {};
    }
    const std::uint64_t id = state_->next_waiter++;
    // Held weakly so that a running timer or a kept handle does not prolong the semaphore's life.
    std::weak_ptr<State> weak = state_;
    std::optional<Clock::TimerId> timer;
    if (limit) {
        // Set with the lock held: the timer's task runs on a worker and takes the lock itself.
        timer = runtime.after(*limit, [weak, id] {
            const auto state = weak.lock();
            if (!state) {
                return;
            }
            // If a returned permit took this waiter first, `take` finds none and the late timer
            // does nothing, so `done` is not called twice.
            if (auto waiter = state->take(id)) {
                waiter->done(std::unexpected(SemaphoreError::busy));
            }
        });
    }
    state_->waiters.emplace(id, State::Waiter{&runtime, timer, std::move(done)});
    return WaitHandle([weak, id] {
        const auto state = weak.lock();
        if (!state) {
            return;
        }
        // A cancelled waiter leaves the line without its `done` being called.
        if (auto waiter = state->take(id); waiter && waiter->timer) {
            waiter->runtime->clock().cancel(*waiter->timer);
        }
    });
}

// Marking it closed and emptying the line happen under one lock, so no caller can join in between
// and be left waiting. A second call finds no one to tell.
void Semaphore::close() {
    std::map<std::uint64_t, State::Waiter> waiters;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        waiters.swap(state_->waiters);
    }
    for (auto& [id, waiter] : waiters) {
        if (waiter.timer) {
            waiter.runtime->clock().cancel(*waiter.timer);
        }
        waiter.runtime->spawn([done = std::move(waiter.done)] { done(std::unexpected(SemaphoreError::closed)); });
    }
}

std::size_t Semaphore::available() const {
    std::lock_guard lock(state_->mutex);
    return state_->available;
}

// --- Race ------------------------------------------------------------------------------------

Race& Race::wake(WakeSignal& signal) {
    // The signal is held by reference, so it must outlive this race and the waits started from it.
    contenders_.push_back([&signal](Runtime& runtime, std::function<bool()> settle) {
        return signal.wait(runtime, [&signal, settle = std::move(settle)] {
            if (!settle()) {
                signal.signal();  // too late for this race: keep the wake for the next wait
            }
        });
    });
    return *this;
}

Race& Race::timer(Duration delay) {
    contenders_.push_back([delay](Runtime& runtime, std::function<bool()> settle) {
        // The result of `settle` is ignored: unlike a wake, a timer that ends too late has nothing
        // to give back.
        const Clock::TimerId id = runtime.after(delay, [settle = std::move(settle)] { settle(); });
        return WaitHandle([&runtime, id] { runtime.clock().cancel(id); });
    });
    return *this;
}

namespace {

struct RaceState {
    std::mutex mutex;
    bool decided = false;  // by a contender, or cancelled by the owner
    std::function<void(std::size_t)> done;
    std::vector<WaitHandle> waits;
};

// Decides the race unless it was decided already; the other waits are cancelled outside the lock.
bool settle_race(const std::shared_ptr<RaceState>& state, std::optional<std::size_t> winner) {
    // Both are moved out under the lock, so only the call that decides the race has them. With no
    // winner the waits are cancelled and `done` is dropped.
    std::function<void(std::size_t)> done;
    std::vector<WaitHandle> waits;
    {
        std::lock_guard lock(state->mutex);
        if (state->decided) {
            return false;
        }
        state->decided = true;
        done = std::move(state->done);
        waits = std::move(state->waits);
    }
    // Comes before `done`, which may start another wait on the same signals, and a `WakeSignal`
    // has room for one waiter.
    waits.clear();
    if (winner) {
        done(*winner);
    }
    return true;
}

}  // namespace

WaitHandle Race::start(Runtime& runtime, std::function<void(std::size_t winner)> done) const {
    auto state = std::make_shared<RaceState>();
    state->done = std::move(done);
    for (std::size_t index = 0; index < contenders_.size(); ++index) {
        // Weak, because the returned handle is what keeps the race alive; a strong pointer here
        // would let the waits keep the state that owns them.
        auto settle = [weak = std::weak_ptr<RaceState>(state), index] {
            const auto alive = weak.lock();
            return alive && settle_race(alive, index);
        };
        WaitHandle wait = contenders_[index](runtime, std::move(settle));
        std::unique_lock lock(state->mutex);
        if (state->decided) {
            // An earlier contender ended while this one started (a pending wake, an old value).
            lock.unlock();
            wait.cancel();
            break;
        }
        state->waits.push_back(std::move(wait));
    }
    return WaitHandle([state] { settle_race(state, std::nullopt); });
}

// --- Threads ---------------------------------------------------------------------------------

std::expected<std::thread, std::string> start_named_thread(std::string name, std::move_only_function<void()> body) {
    // Linux takes thread names of up to 15 bytes and refuses longer ones outright, so
    // "background-worker" is cut to "background-work" rather than left unset.
    name.resize(std::min<std::size_t>(name.size(), 15));
    try {
        return std::thread([name = std::move(name), body = std::move(body)]() mutable {
            pthread_setname_np(pthread_self(), name.c_str());
            body();
        });
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
}

JobThread::JobThread(std::string name) {
    name.resize(std::min<std::size_t>(name.size(), 15));
    // Started in the body, not the initialiser list, because the thread uses the mutex, the queue
    // and the flag at once. A failed start throws here, while `start_named_thread` returns it as
    // an error.
    thread_ = std::thread([this, name = std::move(name)] {
        pthread_setname_np(pthread_self(), name.c_str());
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                // Stopping goes before waiting jobs, so the thread leaves even if some are still
                // queued.
                if (stopping_) {
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Run without the lock, so a job may post further jobs or call `stop`.
            job();
        }
    });
}

// Waits for the job that is running, so the object must not be destroyed from one of its own jobs.
JobThread::~JobThread() {
    stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// False means the job will not run. True means only that it was queued, as a later `stop` can
// still drop it.
bool JobThread::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
    return true;
}

void JobThread::stop() {
    // Declared outside the lock's scope so that the dropped jobs are destroyed after it is
    // released; what they captured may call back into this object as it goes.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    changed_.notify_all();
}

}  // namespace fernwick
