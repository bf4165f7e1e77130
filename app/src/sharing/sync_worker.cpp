#include "fernwick/sharing/sync_worker.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "fernwick/account/account.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/refresh.hpp"

namespace fernwick::sharing {

namespace {

CommandError context_changed_error() { return CommandError("cancelled", "The sharing context changed."); }

class SyncWorker : public std::enable_shared_from_this<SyncWorker> {
public:
    SyncWorker(AppHandle& app, std::shared_ptr<SharingService> sharing)
        : app_(app), sharing_(std::move(sharing)), reader_(sharing_->sync_context.subscribe()),
          backoff_(sharing_->timings.retry_first) {}

    void start() {
        app_.runtime().spawn([weak = weak_from_this()] {
            if (const auto self = weak.lock()) self->look();
        });
    }

private:
    Runtime& runtime() { return app_.runtime(); }

    // Keeps the wait that the step just started. A wait that ended already, and whose callback
    // began the next step, is older than the kept one and is dropped instead.
    void keep(std::uint64_t step, WaitHandle wait) {
        std::lock_guard lock(wait_mutex_);
        if (step == step_) wait_ = std::move(wait);
    }
    std::uint64_t next_step() {
        std::lock_guard lock(wait_mutex_);
        return ++step_;
    }

    // Reads the newest context and runs a pass for it, or waits for the first store.
    void look() {
        next_step();
        auto value = reader_.read();
        if (!value) return wait_for_store();
        if (!current_ || !(*current_ == *value)) {
            backoff_ = sharing_->timings.retry_first;
            current_ = std::move(*value);
        }
        pass();
    }

    void pass() {
        auto online = require_online_account(app_);
        if (!online) return finish(std::move(online.error()));
        auto session = account::current_session(*online);
        if (!session) return finish(std::move(session.error()));
        const auto step = next_step();
        keep(step, sharing_->sharing_semaphore.acquire(
                       runtime(), std::nullopt,
                       [weak = weak_from_this(), session = std::move(*session)](Semaphore::Acquired permit) mutable {
                           if (const auto self = weak.lock()) self->with_permit(std::move(permit), std::move(session));
                       }));
    }

    void with_permit(Semaphore::Acquired permit, account::SessionHandle session) {
        next_step();
        if (!permit) return finish(semaphore_closed_error());
        // The session or the folder may have changed while the pass waited for the permit.
        if (session.generation != current_->generation || !sync_context_current(app_, *current_)) {
            return finish(context_changed_error());
        }
        auto held = std::make_shared<std::optional<Semaphore::Permit>>(std::move(*permit));
        refresh_shared_decks(sharing_, app_, std::move(session), current_->root,
                             [weak = weak_from_this(), held, &runtime = runtime()](std::expected<void, CommandError> done) {
                                 // The permit goes back whatever the outcome, before the outcome is
                                 // looked at; the next step runs as a task of its own, since the
                                 // refresh may answer before it returns.
                                 held->reset();
                                 std::optional<CommandError> outcome;
                                 if (!done) outcome = std::move(done.error());
                                 runtime.spawn([weak, outcome = std::move(outcome)]() mutable {
                                     if (const auto self = weak.lock()) self->finish(std::move(outcome));
                                 });
                             });
    }

    void finish(std::optional<CommandError> outcome) {
        next_step();
        // A pass for a session or folder that is gone leaves no trace; the feed stores a context
        // for the current ones.
        if (!sync_context_current(app_, *current_)) return after_pass();
        const auto problem = next_sync_retry(outcome, backoff_, sharing_->timings);
        set_sharing_connection_status(*sharing_, app_, ConnectionSlot::sync,
                                      problem ? std::optional<std::string>(problem->message) : std::nullopt);
        if (!problem) return after_pass();
        const auto step = next_step();
        keep(step, Race().newer(reader_).timer(problem->wait).start(runtime(), [weak = weak_from_this()](std::size_t) {
            const auto self = weak.lock();
            if (!self) return;
            if (!self->reader_.has_changed() && self->reader_.closed()) return;
            self->look();
        }));
    }

    // No delay: a store made during the pass runs the next pass at once.
    void after_pass() {
        if (reader_.has_changed()) return look();
        wait_for_store();
    }

    void wait_for_store() {
        const auto step = next_step();
        keep(step, reader_.changed(runtime(), [weak = weak_from_this()](bool closed) {
            if (closed) return;
            if (const auto self = weak.lock()) self->look();
        }));
    }

    AppHandle& app_;
    const std::shared_ptr<SharingService> sharing_;
    Watched<std::optional<SyncContext>>::Subscriber reader_;
    std::optional<SyncContext> current_;
    Duration backoff_;

    std::mutex wait_mutex_;
    std::uint64_t step_ = 0;  // under wait_mutex_
    WaitHandle wait_;         // under wait_mutex_
};

// Keeps the worker alive with the application.
struct SyncWorkerTask {
    std::shared_ptr<SyncWorker> worker;
};

}  // namespace

void run_sharing_sync_worker(AppHandle& app, std::shared_ptr<SharingService> sharing) {
    auto worker = std::make_shared<SyncWorker>(app, std::move(sharing));
    app.states().manage(std::make_shared<SyncWorkerTask>(SyncWorkerTask{worker}));
    worker->start();
}

}  // namespace fernwick::sharing
