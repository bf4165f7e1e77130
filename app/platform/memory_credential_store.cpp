/*
 * Keeps credentials in a map in memory behind the credential store's operations, and lets its user
 * script how those operations behave. Store operations take the mutex and pass through begin,
 * which counts the call, blocks while that operation is held and spends a pending failure; only
 * then does the operation touch the values. Another thread can pair hold, wait_until_held and
 * release to act while an operation is stopped midway. value and put skip begin, so they are
 * neither counted, held nor failed.
 */
#include "fernwick/platform/credential_store.hpp"

namespace fernwick::platform {

// Runs with the caller's lock held. The wait gives the mutex up, so other methods can run
// meanwhile and the caller must read its state only after begin returns.
CredentialResult<void> MemoryCredentialStore::begin(std::unique_lock<std::mutex>& lock, Operation operation) {
    ++calls_[operation];
    if (held_.contains(operation)) {
        ++waiting_[operation];
        // Wakes wait_until_held, which watches waiting_ through the same condition variable.
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_.contains(operation); });
        --waiting_[operation];
    }
    // Checked after the wait, so a failure requested while the operation is held still hits it.
    // Erasing spends the failure.
    if (failing_.erase(operation) > 0) return std::unexpected(CredentialFailure::failed);
    return {};
}

CredentialResult<void> MemoryCredentialStore::open() {
    std::unique_lock lock(mutex_);
    return begin(lock, Operation::open);
}

CredentialResult<void> MemoryCredentialStore::unlock(const CredentialTarget&) {
    std::unique_lock lock(mutex_);
    if (auto started = begin(lock, Operation::unlock); !started) return started;
    locked_ = false;
    return {};
}

CredentialResult<std::optional<std::string>> MemoryCredentialStore::read(const CredentialTarget& target) {
    std::unique_lock lock(mutex_);
    if (auto started = begin(lock, Operation::read); !started) return std::unexpected(started.error());
    const auto found = values_.find(target.target);
    // A missing value is a success holding an empty optional, not a failure.
    if (found == values_.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
}

CredentialResult<void> MemoryCredentialStore::write(const CredentialTarget& target, std::string_view text) {
    std::unique_lock lock(mutex_);
    if (auto started = begin(lock, Operation::write); !started) return started;
    if (locked_) return std::unexpected(CredentialFailure::locked);
    values_.insert_or_assign(target.target, std::string(text));
    return {};
}

CredentialResult<void> MemoryCredentialStore::remove(const CredentialTarget& target) {
    std::unique_lock lock(mutex_);
    if (auto started = begin(lock, Operation::remove); !started) return started;
    if (locked_) return std::unexpected(CredentialFailure::locked);
    if (const auto found = values_.find(target.target); found != values_.end()) values_.erase(found);
    return {};
}

void MemoryCredentialStore::fail_next(Operation operation) {
    std::lock_guard lock(mutex_);
    failing_.insert(operation);
}

void MemoryCredentialStore::hold(Operation operation) {
    std::lock_guard lock(mutex_);
    held_.insert(operation);
}

void MemoryCredentialStore::release(Operation operation) {
    {
        std::lock_guard lock(mutex_);
        held_.erase(operation);
    }
    changed_.notify_all();
}

bool MemoryCredentialStore::wait_until_held(Operation operation, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // False means the limit ran out while no call of this operation was stopped in begin.
    return changed_.wait_for(lock, limit, [&] { return waiting_[operation] > 0; });
}

void MemoryCredentialStore::set_locked(bool locked) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
}

std::optional<std::string> MemoryCredentialStore::value(std::string_view target) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(target);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void MemoryCredentialStore::put(std::string_view target, std::string text) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(target), std::move(text));
}

std::size_t MemoryCredentialStore::calls(Operation operation) const {
    std::lock_guard lock(mutex_);
    const auto found = calls_.find(operation);
    return found == calls_.end() ? 0 : found->second;
}

}  // namespace fernwick::platform
