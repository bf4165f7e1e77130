// The managed state `fernwick::LiveStorage` and the thread "live-storage" behind it.
//
// Only that thread opens `live.sqlite` (and, beside it, the language-defaults store). Senders
// put jobs (a method name, its arguments and a one-shot reply) on a channel of 16 slots without
// ever waiting: a full channel, or a thread that has ended, refuses the job at once. The thread
// takes the jobs one at a time in channel order, opens the live store at the first live job (and
// again at the next one after a failed opening), decodes each live job, runs it in one
// "BEGIN IMMEDIATE" transaction, commits after an answer and rolls back after a failure or a
// failed commit, and replies once. A reply nobody waits for any more is dropped; what the job
// committed stays.
//
// `LiveStorage` is ready (a mutex over the channel's sending side and the page token) or failed
// for good. It also tells whether the thread is opening the live store right now: the opening
// checks the whole file, which takes seconds for a large store on a cold disk, and a caller that
// limits its wait for an answer does not count that time against the answer. The page token, a random UUID, names the page of the window "main" that owns the live
// store; it is renewed whenever that window starts loading a page or is destroyed.
//
// Thread-safety: `LiveStorage` may be used from any thread. Lock order: the `Shared` context lock
// may be held while a job is offered, never taken while the `LiveStorage` lock is held.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fernwick/app_handle.hpp"
#include "fernwick/live/live_executor.hpp"
#include "fernwick/sync.hpp"

namespace fernwick {

inline constexpr std::size_t kLiveStorageSlots = 16;
inline constexpr std::size_t kLiveMethodNameLimit = 64;
// The storage thread's name.
inline constexpr std::string_view kLiveStorageThreadName = "live-storage";

using LiveStorageReply = live_store::LiveAnswer;

struct LiveStorageJob {
    std::string method;
    fernwick_core::json::Value args;  // as the sender gave them, not yet decoded
    OneShot<LiveStorageReply>::Sender reply;
};

class LiveStorage {
public:
    using Reply = OneShot<LiveStorageReply>::Receiver;

    // A failed state: every request answers the storage failure.
    LiveStorage();
    // A ready state with its first page token; the thread serving `jobs` sets `opening` while it
    // opens the live store.
    LiveStorage(Channel<LiveStorageJob>::Sender jobs, std::shared_ptr<const std::atomic<bool>> opening);

    bool failed() const { return ready_ == nullptr; }
    // Whether the thread is opening the live store now (and jobs wait for it).
    bool opening() const { return opening_ && opening_->load(); }

    // The current page token for the calling webview: "storage" when failed or poisoned,
    // "stale-page" for a webview other than "main".
    std::expected<std::string, FixedCommandError> page_token(std::string_view webview);
    // A new page token when `webview` is "main"; nothing otherwise, when failed or when poisoned.
    void renew_page(std::string_view webview);
    // Offers the page's request: "storage" for a method name over 64 bytes, arguments whose compact
    // JSON text is over 8,388,608 bytes, a poisoned lock, a full channel or an ended thread;
    // "stale-page" unless the webview is "main" and `page` is the current token.
    std::expected<Reply, FixedCommandError> submit(std::string_view webview, std::string_view page,
                                                   std::string method, fernwick_core::json::Value args);
    // Offers a request of the native side itself, which no page token names; refused like submit.
    std::expected<Reply, FixedCommandError> ask(std::string method, fernwick_core::json::Value args);

private:
    // The page that must hold the current token: a webview label and a token.
    struct Caller {
        std::string_view webview;
        std::string_view page;
    };
    std::expected<Reply, FixedCommandError> offer(const std::optional<Caller>& caller, std::string method,
                                                  fernwick_core::json::Value args);

    struct Ready {
        Channel<LiveStorageJob>::Sender jobs;
        std::string page;
    };
    std::unique_ptr<PoisonableMutex<Ready>> ready_;
    std::shared_ptr<const std::atomic<bool>> opening_;
};

// Starts the thread on "live.sqlite" in `data_folder`: failed when there is no data folder or the
// thread cannot start. Each decoded live request goes to `executor`.
std::shared_ptr<LiveStorage> start_live_storage(
    const std::optional<std::filesystem::path>& data_folder,
    live_store::LiveExecutor executor = live_store::execute_live_store_request);

// The thread's body: serves jobs until every sender is gone; `opening` is true while it opens the
// live store.
void run_live_store_worker(Channel<LiveStorageJob>::Receiver jobs, const std::filesystem::path& live_path,
                           const live_store::LiveExecutor& executor, std::atomic<bool>& opening);

// The page-load and window-destroyed hooks' part: renews the token of the registered state.
void renew_live_storage_page(AppHandle& app, std::string_view webview);

}  // namespace fernwick
