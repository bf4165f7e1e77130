/*
 * Runs storage jobs one at a time on a single named thread that owns the database connections.
 * `LiveStorage` is the side other threads call: it checks the page token, puts a job in a bounded
 * channel and returns the receiver of its one-shot reply. The worker takes jobs in turn, opens the
 * database when the first one needs it, and answers through the sender carried in the job. The
 * token and the channel's sender sit behind one mutex, which ties the check of a page to the
 * queuing of its job.
 */
#include "fernwick/live/live_storage.hpp"

#include "fernwick/live/live_database.hpp"
#include "fernwick/live/profile_language_cache.hpp"
#include "fernwick_core/uuid.hpp"

namespace fernwick {

namespace {

using live_store::kStalePage;
using live_store::kStorageError;
using live_store::LiveAnswer;

std::string new_page_token() { return fernwick_core::uuid::Uuid::random().hyphenated(); }

LiveAnswer run_live_job(std::optional<fernwick_core::sqlite::Connection>& live, const std::filesystem::path& path,
                        const live_store::LiveExecutor& executor, LiveStorageJob& job, std::atomic<bool>& opening) {
    // Opened by the first job that needs it and kept for later ones. After a failed open `live`
    // stays empty, so the next job tries again.
    if (!live) {
        // The flag is true only while the open runs; `LiveStorage` shares it, so other threads can
        // tell a slow open from a slow job.
        opening = true;
        auto opened = live_store::open_live_database(path);
        opening = false;
        if (!opened) return std::unexpected(kStorageError);
        live.emplace(std::move(*opened));
    }
    // Decoding comes before the transaction, so a malformed request never takes the write lock.
    auto request = live_store::parse_live_store_request(job.method, std::move(job.args));
    if (!request) return std::unexpected(request.error());
    // Immediate takes SQLite's write lock at the start, so the executor cannot read first and then
    // fail to upgrade to writing.
    auto transaction =
        fernwick_core::sqlite::Transaction::begin(*live, fernwick_core::sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(kStorageError);
    LiveAnswer answer = executor(*live, std::move(*request));
    if (!answer) {
        // The executor's own error is what the caller needs, so the outcome of the rollback is
        // dropped.
        static_cast<void>(transaction->rollback());
        return answer;
    }
    if (!transaction->commit()) {
        // A failed commit can leave the transaction open, and this connection is reused by the
        // next job.
        static_cast<void>(transaction->rollback());
        return std::unexpected(kStorageError);
    }
    return answer;
}

}  // namespace

// The state without a worker: `ready_` is not set, which is why the methods test `failed()` before
// they lock it.
LiveStorage::LiveStorage() = default;

LiveStorage::LiveStorage(Channel<LiveStorageJob>::Sender jobs, std::shared_ptr<const std::atomic<bool>> opening)
    : ready_(std::make_unique<PoisonableMutex<Ready>>(Ready{std::move(jobs), new_page_token()})),
      opening_(std::move(opening)) {}

std::expected<std::string, FixedCommandError> LiveStorage::page_token(std::string_view webview) {
    if (failed()) return std::unexpected(kStorageError);
    if (webview != "main") return std::unexpected(kStalePage);
    auto ready = ready_->lock();
    if (!ready) return std::unexpected(kStorageError);
    return (*ready)->page;
}

// From here on `offer` refuses the previous token with `kStalePage`. Jobs already queued still
// run, since the worker does not look at tokens.
void LiveStorage::renew_page(std::string_view webview) {
    if (failed() || webview != "main") return;
    if (auto ready = ready_->lock()) (*ready)->page = new_page_token();
}

std::expected<LiveStorage::Reply, FixedCommandError> LiveStorage::submit(std::string_view webview,
                                                                          std::string_view page, std::string method,
                                                                          fernwick_core::json::Value args) {
    return offer(Caller{webview, page}, std::move(method), std::move(args));
}

// For callers inside the program: without a `Caller` the webview and token checks are skipped,
// while the size limits still apply.
std::expected<LiveStorage::Reply, FixedCommandError> LiveStorage::ask(std::string method,
                                                                       fernwick_core::json::Value args) {
    return offer(std::nullopt, std::move(method), std::move(args));
}

std::expected<LiveStorage::Reply, FixedCommandError> LiveStorage::offer(const std::optional<Caller>& caller,
                                                                         std::string method,
                                                                         fernwick_core::json::Value args) {
    if (failed() || method.size() > kLiveMethodNameLimit) return std::unexpected(kStorageError);
    // Measured only; the job carries the value itself.
    if (fernwick_core::json::to_text(args).size() > live_store::kArgumentsLimit) return std::unexpected(kStorageError);
    // Held until the job is queued, so `renew_page` cannot run between the token check and
    // `try_send`.
    auto ready = ready_->lock();
    if (!ready) return std::unexpected(kStorageError);
    if (caller && (caller->webview != "main" || caller->page != (*ready)->page)) return std::unexpected(kStalePage);
    auto [sender, receiver] = OneShot<LiveStorageReply>::make();
    // Does not wait for room: when the channel is full the caller gets `kStorageError` at once.
    const Offer placed = (*ready)->jobs.try_send(LiveStorageJob{std::move(method), std::move(args), std::move(sender)});
    if (placed != Offer::placed) return std::unexpected(kStorageError);
    return std::move(receiver);
}

// The result is never null. Without a data folder, or when the thread cannot start, it is a
// storage that refuses every request.
std::shared_ptr<LiveStorage> start_live_storage(const std::optional<std::filesystem::path>& data_folder,
                                                live_store::LiveExecutor executor) {
    if (!data_folder) return std::make_shared<LiveStorage>();
    auto [jobs, receiver] = Channel<LiveStorageJob>::make(kLiveStorageSlots);
    auto opening = std::make_shared<std::atomic<bool>>(false);
    auto started = start_named_thread(std::string(kLiveStorageThreadName),
                                      [receiver = std::move(receiver), path = *data_folder / live_store::kLiveStoreFileName,
                                       executor = std::move(executor), opening]() mutable {
                                          run_live_store_worker(std::move(receiver), path, executor, *opening);
                                      });
    if (!started) return std::make_shared<LiveStorage>();
    started->detach();  // nobody waits for it; it ends with the process
    return std::make_shared<LiveStorage>(std::move(jobs), std::move(opening));
}

void run_live_store_worker(Channel<LiveStorageJob>::Receiver jobs, const std::filesystem::path& live_path,
                           const live_store::LiveExecutor& executor, std::atomic<bool>& opening) {
    std::optional<fernwick_core::sqlite::Connection> live;
    std::optional<fernwick_core::sqlite::Connection> languages;
    while (auto job = jobs.receive()) {
        // Language methods use their own connection and bypass both the executor and the
        // transaction in `run_live_job`.
        LiveAnswer reply = live_store::is_language_method(job->method)
                               ? live_store::run_language_job(languages, live_path, job->method, job->args)
                               : run_live_job(live, live_path, executor, *job, opening);
        job->reply.send(std::move(reply));
    }
}

void renew_live_storage_page(AppHandle& app, std::string_view webview) {
    if (const auto storage = app.states().get<LiveStorage>()) storage->renew_page(webview);
}

}  // namespace fernwick
