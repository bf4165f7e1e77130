// The system's credential store: where a secret that must survive a restart is kept, and nowhere
// else (there is no file fallback).
//
// - `CredentialStore` is the narrow interface a backend implements: reach the store, unlock what
//   an entry's operations need (the one operation that may ask the learner, so it runs on the pool
//   for blocking work and never under a lock), and read, write and remove the text of one entry
//   named by a `CredentialTarget`. Writing and removing never ask the learner: what is still
//   locked fails them at once, and they give up after `kCredentialWriteLimit`.
// - `CredentialEntry` is an opened entry. It keeps the rules that hold for every backend: the
//   text is UTF-8 (a stored value that is not fails the read) and at most `kCredentialUtf16Limit`
//   UTF-16 code units long (a longer one is refused before the backend sees it).
// - `system_credential_store()` is the Secret Service through libsecret: schema
//   "dev.fernwick.Credential" with the attributes `service`, `user` and `target`, matched without
//   the schema's name, in the default collection. Without a Secret Service every operation fails.
//   A write removes the entry's older items in every collection; one it cannot remove (in another,
//   locked collection) is reported on standard error and does not fail the write. Each item says
//   when it was written (attribute `written`), and a read takes the item written last. A removal
//   takes every item of the entry in every collection, and fails with `locked`, removing none,
//   while one of them is locked; unlocking the entry unlocks them beside the default collection.
// - `MemoryCredentialStore` keeps entries in memory, for tests and the test host: each operation
//   can be made to fail once, be held until released, and the collection can be locked.
//
// Thread-safety: every member may be called from any thread. Operations block: call them on the
// pool for blocking work, except writes and removals, which are bounded in time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace fernwick::platform {

// The most UTF-16 code units a stored text may hold.
inline constexpr std::size_t kCredentialUtf16Limit = 1280;
// How long a write or a removal may take before it is given up.
inline constexpr std::chrono::seconds kCredentialWriteLimit{5};

struct CredentialTarget {
    std::string service;
    std::string user;
    std::string target;
};

enum class CredentialFailure : std::uint8_t {
    unavailable,  // no store could be reached
    locked,       // the collection is locked and the operation may not ask to unlock it
    too_long,     // more than kCredentialUtf16Limit UTF-16 code units
    not_text,     // the value is not UTF-8 text
    failed,       // any other failure of the store, a time-out included
};

template <class T>
using CredentialResult = std::expected<T, CredentialFailure>;

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // Reaches the store.
    virtual CredentialResult<void> open() = 0;
    // Unlocks the collection that entries are written to and whatever holds the target's stored
    // values; may ask the learner.
    virtual CredentialResult<void> unlock(const CredentialTarget& target) = 0;
    // The stored bytes, or none when nothing is stored.
    virtual CredentialResult<std::optional<std::string>> read(const CredentialTarget& target) = 0;
    // Replaces the stored value.
    virtual CredentialResult<void> write(const CredentialTarget& target, std::string_view text) = 0;
    // Removes the stored value; nothing stored counts as success.
    virtual CredentialResult<void> remove(const CredentialTarget& target) = 0;
};

class CredentialEntry {
public:
    // Reaches the store and names the entry.
    static CredentialResult<std::shared_ptr<CredentialEntry>> open(std::shared_ptr<CredentialStore> store,
                                                                   CredentialTarget target);

    const CredentialTarget& target() const { return target_; }

    CredentialResult<void> unlock() const { return store_->unlock(target_); }
    // The stored text, or none; a value that is not UTF-8 fails with `not_text`.
    CredentialResult<std::optional<std::string>> read() const;
    // Refuses text that is not UTF-8 or is longer than the limit before the store sees it.
    CredentialResult<void> write(std::string_view text) const;
    CredentialResult<void> remove() const { return store_->remove(target_); }

    CredentialEntry(std::shared_ptr<CredentialStore> store, CredentialTarget target)
        : store_(std::move(store)), target_(std::move(target)) {}

private:
    std::shared_ptr<CredentialStore> store_;
    CredentialTarget target_;
};

// The UTF-16 length of UTF-8 text, or none when the text is not UTF-8.
std::optional<std::size_t> utf16_length(std::string_view utf8);

// The Secret Service of the session bus.
std::shared_ptr<CredentialStore> system_credential_store();

class MemoryCredentialStore final : public CredentialStore {
public:
    enum class Operation : std::uint8_t { open, unlock, read, write, remove };

    CredentialResult<void> open() override;
    CredentialResult<void> unlock(const CredentialTarget& target) override;
    CredentialResult<std::optional<std::string>> read(const CredentialTarget& target) override;
    CredentialResult<void> write(const CredentialTarget& target, std::string_view text) override;
    CredentialResult<void> remove(const CredentialTarget& target) override;

    // The next call of `operation` fails with `failed`.
    void fail_next(Operation operation);
    // Calls of `operation` wait until it is released.
    void hold(Operation operation);
    void release(Operation operation);
    // Waits (real time) until a call of `operation` is held; false on time-out.
    bool wait_until_held(Operation operation, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // While locked, writes and removals fail with `locked`; unlock(target) unlocks.
    void set_locked(bool locked);

    // The value stored under a target name, and seeding it.
    std::optional<std::string> value(std::string_view target) const;
    void put(std::string_view target, std::string text);
    // How many calls of `operation` were made.
    std::size_t calls(Operation operation) const;

private:
    // Counts the call, waits while it is held and takes a planned failure.
    CredentialResult<void> begin(std::unique_lock<std::mutex>& lock, Operation operation);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string, std::less<>> values_;
    std::set<Operation> failing_;
    std::set<Operation> held_;
    std::map<Operation, std::size_t> waiting_;
    std::map<Operation, std::size_t> calls_;
    bool locked_ = false;
};

}  // namespace fernwick::platform
