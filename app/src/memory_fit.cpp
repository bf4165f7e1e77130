/*
 * Lets the memory fit work on the shared application context through the FitHost interface and
 * starts it in the background. The fit calls lock to reach the context, and the returned object
 * holds the mutex until it is destroyed. Results and messages go back through the host to the app.
 */
#include "fernwick/memory_fit.hpp"

#include <fmt/format.h>

#include <exception>

#include "fernwick/library_watch.hpp"
#include "fernwick/setup.hpp"

namespace fernwick {

namespace memory = fernwick_core::memory;

namespace {

// Owns the guard, so references handed out here must not be used after this object is gone.
class LockedContext final : public memory::FitHost::Locked {
public:
    LockedContext(PoisonableMutex<OpenedContext>::Guard guard, std::int64_t now)
        : guard_(std::move(guard)), now_(now) {}

    memory::FitSlot& fit_slot() override { return context().fit_slot; }
    memory::MemoryModel& memory_model() override { return context().memory_model; }
    fernwick_core::sqlite::Connection& progress_store() override { return context().progress_store; }
    memory::StudyDay study_day() override { return fernwick_core::schedule::study_day_counter(study_clock(context())); }
    bool study_session_open() override { return !context().study_sessions.empty(); }
    std::int64_t now() override { return now_; }

private:
    AppContext& context() { return **guard_; }

    PoisonableMutex<OpenedContext>::Guard guard_;
    std::int64_t now_;
};

}  // namespace

std::expected<std::unique_ptr<memory::FitHost::Locked>, memory::ContextError> ContextFitHost::lock() {
    // The time is taken before waiting for the mutex, so now() gives the moment lock was called,
    // however long the wait.
    const std::int64_t now = now_unix_ms(app_.runtime().clock());
    auto guard = shared_->context.lock();
    if (!guard) {
        return std::unexpected(memory::ContextError{std::string(kInternalErrorMessage)});
    }
    // The mutex can be taken and still hold an error from opening the context, so that error is
    // copied out as the reason.
    if (!**guard) {
        return std::unexpected(memory::ContextError{(*guard)->error()});
    }
    return std::make_unique<LockedContext>(std::move(*guard), now);
}

void ContextFitHost::memory_model_applied() {
    emit_library_changed(app_);
}

void ContextFitHost::report(std::string_view line) {
    app_.report(line);
}

void start_memory_fit(AppHandle& app) {
    auto shared = app.states().get<Shared>();
    if (!shared) {
        return;
    }
    auto host = std::make_shared<ContextFitHost>(app, std::move(shared));
    // A registered starter takes over the run entirely, and the blocking task below is then not
    // spawned.
    if (const auto starter = app.states().get<MemoryFitStarter>()) {
        starter->start(std::move(host));
        return;
    }
    // The task shares ownership of the host, which keeps it alive after this function returns. A
    // standard exception is turned into a report line and does not leave the task.
    app.runtime().spawn_blocking([host = std::move(host)] {
        try {
            memory::run_fit(*host);
        } catch (const std::exception& failure) {
            host->report(fmt::format("{}{}", memory::kNotFittedPrefix, failure.what()));
        }
    });
}

}  // namespace fernwick
