#include "fernwick/sync.hpp"

namespace fernwick {

WakeSignal::~WakeSignal() {
    if (waiter_) {
        waiter_->runtime->clock().cancel(waiter_->timer);
    }
}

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
    waiter->runtime->clock().cancel(waiter->timer);
    waiter->runtime->spawn([done = std::move(waiter->done)] { done(true); });
}

void WakeSignal::async_wait(Runtime& runtime, Duration timeout, std::function<void(bool woken)> done) {
    std::unique_lock lock(mutex_);
    if (pending_) {
        pending_ = false;
        lock.unlock();
        runtime.spawn([done = std::move(done)] { done(true); });
        return;
    }
    const std::uint64_t serial = ++next_serial_;
    // The timer is set with the lock held so that a signal cannot slip in before it is known;
    // its callback takes the lock only on the clock's thread, after this returns.
    const Clock::TimerId timer = runtime.clock().call_after(timeout, [this, serial] {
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
    waiter_ = Waiter{&runtime, std::move(done), timer, serial};
}

bool WakeSignal::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

}  // namespace fernwick
