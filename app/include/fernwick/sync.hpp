// The small synchronisation pieces the application's services share.
//
// - `PoisonableMutex<T>`: a mutex that owns its value and remembers when a holder unwound by
//   exception, leaving the value possibly half changed; later lockers are told (`Poisoned`), which
//   is what makes a command answer "internal".
// - `WakeSignal`: at most one pending wake. Signalling wakes the one waiting task, or, when none
//   waits, makes the next wait return at once; signalling again before then changes nothing.
// - `Watched<T>`: a value that tasks can wait on to change.
//
// Thread-safety: all three may be used from any thread. Callbacks run on the runtime's workers,
// never inside the caller of signal() or send().
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "fernwick/runtime.hpp"

namespace fernwick {

struct Poisoned {};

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
    // A wake is pending: signalled while nobody waited.
    bool pending() const;

private:
    struct Waiter {
        Runtime* runtime;
        std::function<void(bool)> done;
        Clock::TimerId timer;
        std::uint64_t serial;
    };

    mutable std::mutex mutex_;
    bool pending_ = false;
    std::optional<Waiter> waiter_;
    std::uint64_t next_serial_ = 0;
};

template <class T>
class Watched {
public:
    explicit Watched(T initial = T{}) : value_(std::move(initial)) {}

    // Replaces the value and calls every waiter with it.
    void send(T value) {
        std::vector<Pending> waiters;
        {
            std::lock_guard lock(mutex_);
            value_ = std::move(value);
            ++version_;
            waiters.swap(waiters_);
        }
        for (auto& waiter : waiters) {
            waiter.runtime->spawn([done = std::move(waiter.done), value = get()]() { done(value); });
        }
    }
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    std::uint64_t version() const {
        std::lock_guard lock(mutex_);
        return version_;
    }
    // Calls `done` on the runtime with the value once its version is past `seen` (at once when
    // it already is).
    void async_changed(Runtime& runtime, std::uint64_t seen, std::function<void(const T&)> done) {
        std::unique_lock lock(mutex_);
        if (version_ > seen) {
            T value = value_;
            lock.unlock();
            runtime.spawn([done = std::move(done), value = std::move(value)]() { done(value); });
            return;
        }
        waiters_.push_back(Pending{&runtime, std::move(done)});
    }

private:
    struct Pending {
        Runtime* runtime;
        std::function<void(const T&)> done;
    };

    mutable std::mutex mutex_;
    T value_;
    std::uint64_t version_ = 0;
    std::vector<Pending> waiters_;
};

}  // namespace fernwick
