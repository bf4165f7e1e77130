// The small synchronisation pieces the application's services share, all on the runtime of
// runtime.hpp, so that every wait is bounded, cancellable and runs in virtual time in tests.
//
// - `PoisonableMutex<T>`: a mutex that owns its value and remembers when a holder unwound by
//   exception, leaving the value possibly half changed; later lockers are told (`Poisoned`), which
//   is what makes a command answer "internal".
// - `WaitHandle`: a wait still running. Cancelling or dropping it ends the wait.
// - `WakeSignal`: at most one pending wake. Signalling wakes the one waiting task, or, when none
//   waits, makes the next wait return at once; signalling again before then changes nothing.
// - `Watched<T>`: the newest value and a version that rises with every publication. Readers
//   subscribe, remember the version they have seen and wait for a newer one; closing the value
//   (or dropping it) tells them the sender is gone.
// - `Semaphore`: permits handed out first come, first served, taken at once or waited for; a
//   `Permit` returns to its semaphore when dropped, on every path.
// - `Race`: the first of several wake signals, newer watched values and timers; the others are
//   cancelled.
// - `Channel<T>`: a bounded queue from any number of senders to one receiver that blocks on a
//   thread of its own; `OneShot<T>`: one reply, awaited on the runtime.
// - `run_blocking`: a job with a result on the pool for blocking work; `start_named_thread`.
//
// Thread-safety: everything may be used from any thread, except that one `Watched` subscriber
// and one `Channel` receiver each serve one reader at a time. Callbacks run on the runtime's
// workers, never inside the caller of signal(), send(), release or close(). The runtime must
// outlive the waits started on it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "fernwick/runtime.hpp"

namespace fernwick {

struct Poisoned {};
// Why try_lock gave no value: another holder has it, or an earlier holder unwound.
enum class TryLockError { busy, poisoned };

template <class T>
class PoisonableMutex {
public:
    class Guard {
    public:
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) noexcept = default;
        ~Guard() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_) {
                owner_->poisoned_ = true;
            }
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class PoisonableMutex;
        explicit Guard(PoisonableMutex& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {}
        Guard(PoisonableMutex& owner, std::try_to_lock_t)
            : owner_(&owner), lock_(owner.mutex_, std::try_to_lock), exceptions_at_lock_(std::uncaught_exceptions()) {}

        PoisonableMutex* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_lock_;
    };

    template <class... Args>
    explicit PoisonableMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

    // The value, unless an earlier holder unwound by exception.
    std::expected<Guard, Poisoned> lock() {
        Guard guard(*this);
        if (poisoned_) {
            return std::unexpected(Poisoned{});
        }
        return guard;
    }
    // The value when the lock is free now and was not poisoned; never waits.
    std::expected<Guard, TryLockError> try_lock() {
        Guard guard(*this, std::try_to_lock);
        if (!guard.lock_.owns_lock()) {
            return std::unexpected(TryLockError::busy);
        }
        if (poisoned_) {
            return std::unexpected(TryLockError::poisoned);
        }
        return guard;
    }
    // The value even when poisoned, for the few holders that can use it anyway.
    Guard lock_ignoring_poison() { return Guard(*this); }

    bool is_poisoned() const {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;  // written only with mutex_ held
    T value_;
};

// A wait that is still running. cancel(), or dropping the handle, ends it: its callback will not
// run, unless it had ended already and its callback is queued or running. A default handle, or
// one moved from, holds no wait.
class WaitHandle {
public:
    WaitHandle() = default;
    explicit WaitHandle(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    WaitHandle(WaitHandle&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    WaitHandle& operator=(WaitHandle&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    ~WaitHandle() { cancel(); }

    void cancel() {
        if (auto stop = std::exchange(cancel_, nullptr)) {
            stop();
        }
    }
    // Lets the wait run on with nobody able to cancel it.
    void detach() { cancel_ = nullptr; }

private:
    std::function<void()> cancel_;
};

namespace sync_detail {

// Calls `done(value)` on the runtime. The value travels in a shared cell because the runtime's
// tasks must be copyable; when the task is dropped unrun, so is the value (a permit returns, a
// reply end closes).
template <class V, class F>
void deliver(Runtime& runtime, F done, V value) {
    runtime.spawn([done = std::move(done), held = std::make_shared<V>(std::move(value))]() mutable {
        done(std::move(*held));
    });
}

}  // namespace sync_detail

class WakeSignal {
public:
    WakeSignal() = default;
    // Drops a wait still in progress; its callback never runs.
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void signal();
    // Calls `done(true)` on the runtime once signalled (at once when a wake is pending), or
    // `done(false)` when `timeout` passes first. One wait at a time.
    void async_wait(Runtime& runtime, Duration timeout, std::function<void(bool woken)> done);
    // Calls `woken` on the runtime once signalled (at once when a wake is pending), with no time
    // limit. One wait at a time; cancelling it consumes no wake. The handle must not outlive the
    // signal.
    [[nodiscard]] WaitHandle wait(Runtime& runtime, std::function<void()> woken);
    // A wake is pending: signalled while nobody waited.
    bool pending() const;

private:
    struct Waiter {
        Runtime* runtime;
        // The timer is cancelled through the clock, which outlives the runtime: a signal kept in a
        // managed state can go after the runtime has.
        Clock* clock;
        std::function<void(bool)> done;
        std::optional<Clock::TimerId> timer;
        std::uint64_t serial;
    };

    // Starts a wait; answers its serial, or none when a pending wake ended it at once.
    std::optional<std::uint64_t> start(Runtime& runtime, std::optional<Duration> timeout,
                                       std::function<void(bool)> done);
    void cancel(std::uint64_t serial);

    mutable std::mutex mutex_;
    bool pending_ = false;
    std::optional<Waiter> waiter_;
    std::uint64_t next_serial_ = 0;
};

// A value that readers watch. One writer publishes; every publication counts, also one of an
// equal value, unless it goes through send_if_changed. Readers see only the newest value:
// intermediate ones may be skipped. Dropping the Watched closes it.
template <class T>
class Watched {
    struct Waiter {
        Runtime* runtime;
        std::function<void(bool closed)> done;
    };
    struct State {
        mutable std::mutex mutex;
        T value;
        std::uint64_t version = 0;
        bool closed = false;
        std::map<std::uint64_t, Waiter> waiters;
        std::uint64_t next_waiter = 0;
    };

public:
    // One reader's view: the version it has seen, 0 (the value the Watched began with) until its
    // first read, so a value published before it subscribed is still news to it.
    class Subscriber {
    public:
        // The newest value, which counts as seen from now on.
        T read() {
            std::lock_guard lock(state_->mutex);
            seen_ = state_->version;
            return state_->value;
        }
        // A version newer than the one seen exists.
        bool has_changed() const {
            std::lock_guard lock(state_->mutex);
            return state_->version > seen_;
        }
        // The sender is gone: nothing newer will come.
        bool closed() const {
            std::lock_guard lock(state_->mutex);
            return state_->closed;
        }
        // Calls `done(false)` on the runtime once a version newer than the one seen exists (at
        // once when one does), or `done(true)` when the sender is gone with nothing newer unseen.
        // Marks nothing seen: read() does.
        [[nodiscard]] WaitHandle changed(Runtime& runtime, std::function<void(bool closed)> done) const {
            std::unique_lock lock(state_->mutex);
            if (state_->version > seen_ || state_->closed) {
                const bool closed = state_->version <= seen_;
                lock.unlock();
                runtime.spawn([done = std::move(done), closed] { done(closed); });
                return {};
            }
            const std::uint64_t id = state_->next_waiter++;
            state_->waiters.emplace(id, Waiter{&runtime, std::move(done)});
            return WaitHandle([weak = std::weak_ptr<State>(state_), id] {
                std::optional<Waiter> dropped;
                if (const auto state = weak.lock()) {
                    std::lock_guard lock(state->mutex);
                    if (const auto found = state->waiters.find(id); found != state->waiters.end()) {
                        dropped = std::move(found->second);
                        state->waiters.erase(found);
                    }
                }
            });
        }

    private:
        friend class Watched;
        explicit Subscriber(std::shared_ptr<State> state) : state_(std::move(state)) {}

        std::shared_ptr<State> state_;
        std::uint64_t seen_ = 0;
    };

    explicit Watched(T initial = T{}) : state_(std::make_shared<State>()) { state_->value = std::move(initial); }
    ~Watched() { close(); }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

    // Publishes `value` with a new version. Answers false, and changes nothing, once closed.
    bool send(T value) {
        return publish([&](T& held) {
            held = std::move(value);
            return true;
        });
    }
    // Publishes `value` only when it differs from the held one; answers whether it did.
    bool send_if_changed(T value) {
        return publish([&](T& held) {
            if (held == value) {
                return false;
            }
            held = std::move(value);
            return true;
        });
    }
    // Tells every reader, waiting now or later, that nothing more will be published.
    void close() {
        std::map<std::uint64_t, Waiter> waiters;
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
            waiters.swap(state_->waiters);
        }
        for (auto& [id, waiter] : waiters) {
            waiter.runtime->spawn([done = std::move(waiter.done)] { done(true); });
        }
    }

    Subscriber subscribe() const { return Subscriber(state_); }
    T get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }
    std::uint64_t version() const {
        std::lock_guard lock(state_->mutex);
        return state_->version;
    }

private:
    template <class Change>
    bool publish(Change change) {
        std::map<std::uint64_t, Waiter> waiters;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->closed || !change(state_->value)) {
                return false;
            }
            ++state_->version;
            waiters.swap(state_->waiters);
        }
        for (auto& [id, waiter] : waiters) {
            waiter.runtime->spawn([done = std::move(waiter.done)] { done(false); });
        }
        return true;
    }

    std::shared_ptr<State> state_;
};

// Why a semaphore gave no permit: none was free (at once, or within the time allowed), or the
// semaphore is closed.
enum class SemaphoreError { busy, closed };

class Semaphore {
    struct State;

public:
    // One permit, returned to its semaphore when dropped (also unused, also when the task that
    // was to receive it is dropped, also after the semaphore itself is gone).
    class Permit {
    public:
        Permit(Permit&& other) noexcept : state_(std::move(other.state_)) {}
        Permit& operator=(Permit&& other) noexcept;
        ~Permit();

    private:
        friend class Semaphore;
        explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}

        std::shared_ptr<State> state_;
    };
    using Acquired = std::expected<Permit, SemaphoreError>;

    explicit Semaphore(std::size_t permits);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // A permit when one is free and nobody waits ahead; else busy (or closed).
    Acquired try_acquire();
    // Calls `done` on the runtime with a permit once one is free for this caller, first come,
    // first served; with busy when `limit` passes first (none waits without a limit); with
    // closed when the semaphore is or becomes closed. Cancelling the wait takes it out of line.
    [[nodiscard]] WaitHandle acquire(Runtime& runtime, std::optional<Duration> limit,
                                     std::function<void(Acquired)> done);
    // Refuses every waiting and later acquirer with closed. Permits held return as usual.
    void close();
    // The permits free now.
    std::size_t available() const;

private:
    std::shared_ptr<State> state_;
};

// The first of several waits to end: wake signals, newer values of watched values, timers. The
// one that ends first calls `done` with its index (the order in which it was added) and the
// others are cancelled. A wake that arrives after the race is decided or cancelled is kept for
// the signal's next wait. Signals and watched values must outlive the race's wait.
class Race {
public:
    Race& wake(WakeSignal& signal);
    // Ends when `reader` has a newer version to read or the sender is gone (the reader tells
    // which).
    template <class Subscriber>
    Race& newer(const Subscriber& reader) {
        contenders_.push_back([reader](Runtime& runtime, std::function<bool()> settle) {
            return reader.changed(runtime, [settle = std::move(settle)](bool) { settle(); });
        });
        return *this;
    }
    Race& timer(Duration delay);

    // Starts every wait; `done` runs on the runtime. Dropping the handle cancels the race, and so
    // does detaching it: the handle alone keeps the race, so its owner must hold it.
    [[nodiscard]] WaitHandle start(Runtime& runtime, std::function<void(std::size_t winner)> done) const;

private:
    // Starts one wait whose end calls `settle`, which answers whether it decided the race.
    using Contender = std::function<WaitHandle(Runtime&, std::function<bool()> settle)>;
    std::vector<Contender> contenders_;
};

// Answered to a reader whose sender went away without a reply.
struct NoReply {
    bool operator==(const NoReply&) const = default;
};

// One reply from one sender to one receiver awaited on the runtime.
template <class T>
class OneShot {
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        bool sender_gone = false;
        Runtime* runtime = nullptr;
        std::function<void(std::expected<T, NoReply>)> done;
    };

public:
    class Sender {
    public:
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                abandon();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        // Dropped unanswered: the receiver gets NoReply.
        ~Sender() { abandon(); }

        // The reply; later calls do nothing.
        void send(T value) {
            const auto state = std::exchange(state_, nullptr);
            if (!state) {
                return;
            }
            std::unique_lock lock(state->mutex);
            if (!state->done) {
                state->value = std::move(value);
                return;
            }
            auto done = std::move(state->done);
            state->done = nullptr;
            Runtime& runtime = *state->runtime;
            lock.unlock();
            sync_detail::deliver(runtime, std::move(done), std::expected<T, NoReply>(std::move(value)));
        }

    private:
        friend class OneShot;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void abandon() {
            const auto state = std::exchange(state_, nullptr);
            if (!state) {
                return;
            }
            std::unique_lock lock(state->mutex);
            state->sender_gone = true;
            if (!state->done) {
                return;
            }
            auto done = std::move(state->done);
            state->done = nullptr;
            Runtime& runtime = *state->runtime;
            lock.unlock();
            runtime.spawn([done = std::move(done)] { done(std::unexpected(NoReply{})); });
        }

        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        // Calls `done` on the runtime with the reply, or NoReply once the sender is gone
        // without one. One wait at a time; the reply goes to one wait only.
        [[nodiscard]] WaitHandle receive(Runtime& runtime, std::function<void(std::expected<T, NoReply>)> done) {
            std::unique_lock lock(state_->mutex);
            if (state_->value) {
                std::expected<T, NoReply> value(std::move(*state_->value));
                state_->value.reset();
                lock.unlock();
                sync_detail::deliver(runtime, std::move(done), std::move(value));
                return {};
            }
            if (state_->sender_gone) {
                lock.unlock();
                runtime.spawn([done = std::move(done)] { done(std::unexpected(NoReply{})); });
                return {};
            }
            state_->runtime = &runtime;
            state_->done = std::move(done);
            return WaitHandle([weak = std::weak_ptr<State>(state_)] {
                std::function<void(std::expected<T, NoReply>)> dropped;
                if (const auto state = weak.lock()) {
                    std::lock_guard lock(state->mutex);
                    dropped = std::move(state->done);
                    state->done = nullptr;
                }
            });
        }

    private:
        friend class OneShot;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

// What an offer to a channel did: the value was queued, the queue was full (the value is
// dropped), or the receiver is gone (likewise).
enum class Offer { placed, full, ended };

// A bounded queue from any number of senders to one receiver, which blocks on a thread of its
// own and learns when every sender is gone. Senders never wait.
template <class T>
class Channel {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<T> queue;
        std::size_t capacity = 0;
        std::size_t senders = 1;
        bool receiver_gone = false;
    };

public:
    class Sender {
    public:
        Sender(const Sender& other) : state_(other.state_) {
            if (state_) {
                std::lock_guard lock(state_->mutex);
                ++state_->senders;
            }
        }
        Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
        Sender& operator=(Sender other) noexcept {
            std::swap(state_, other.state_);
            return *this;
        }
        ~Sender() {
            if (!state_) {
                return;
            }
            bool last = false;
            {
                std::lock_guard lock(state_->mutex);
                last = --state_->senders == 0;
            }
            if (last) {
                state_->changed.notify_all();
            }
        }

        Offer try_send(T value) {
            {
                std::lock_guard lock(state_->mutex);
                if (state_->receiver_gone) {
                    return Offer::ended;
                }
                if (state_->queue.size() >= state_->capacity) {
                    return Offer::full;
                }
                state_->queue.push_back(std::move(value));
            }
            state_->changed.notify_all();
            return Offer::placed;
        }

    private:
        friend class Channel;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) = delete;
        // Later offers answer ended; the values still queued are dropped.
        ~Receiver() {
            if (!state_) {
                return;
            }
            std::deque<T> dropped;
            std::lock_guard lock(state_->mutex);
            state_->receiver_gone = true;
            dropped.swap(state_->queue);
        }

        // Blocks until a value is queued; none once every sender is gone and nothing is left.
        std::optional<T> receive() {
            std::unique_lock lock(state_->mutex);
            state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
            if (state_->queue.empty()) {
                return std::nullopt;
            }
            T value = std::move(state_->queue.front());
            state_->queue.pop_front();
            return value;
        }

    private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make(std::size_t capacity) {
        auto state = std::make_shared<State>();
        state->capacity = capacity;
        return {Sender(state), Receiver(state)};
    }
};

// Why a blocking job gave no result: the text of what it threw, or that it was dropped unrun.
struct JobFailure {
    std::string message;
    bool operator==(const JobFailure&) const = default;
};

// Runs `job` on the pool for blocking work and calls `done` on the runtime with its result, or
// with a failure when the job throws or is dropped before it ran; never neither.
template <class Job, class Result = std::invoke_result_t<Job&>>
void run_blocking(Runtime& runtime, Job job,
                  std::type_identity_t<std::function<void(std::expected<Result, JobFailure>)>> done) {
    using Outcome = std::expected<Result, JobFailure>;
    auto [reply, answer] = OneShot<Outcome>::make();
    answer
        .receive(runtime,
                 [done = std::move(done)](std::expected<Outcome, NoReply> got) {
                     done(got ? std::move(*got) : Outcome(std::unexpected(JobFailure{"the job was dropped"})));
                 })
        .detach();
    auto held = std::make_shared<typename OneShot<Outcome>::Sender>(std::move(reply));
    runtime.spawn_blocking([held, job = std::make_shared<Job>(std::move(job))] {
        try {
            held->send(Outcome((*job)()));
        } catch (const std::exception& error) {
            held->send(std::unexpected(JobFailure{error.what()}));
        } catch (...) {
            held->send(std::unexpected(JobFailure{"unknown failure"}));
        }
    });
}

// A thread of its own that runs posted jobs one at a time in order, standing in for a main
// thread's event loop where there is no window. After stop() (or destruction) it takes no jobs:
// post() answers false and drops the job; jobs still queued are dropped unrun.
class JobThread {
public:
    explicit JobThread(std::string name);
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    bool post(std::function<void()> job);
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

// Starts `body` on a new thread that the system lists under `name` (cut to the 15 bytes it
// keeps); the system's text when no thread can be started.
std::expected<std::thread, std::string> start_named_thread(std::string name, std::move_only_function<void()> body);

}  // namespace fernwick
