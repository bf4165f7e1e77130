// Fitting the memory model over the application context: the first fit a few seconds after
// start-up, and a new one each time a study session ends.
//
// A fit runs on the runtime's pool for blocking work, so the runtime owns it: `wait_idle` waits for
// it, and the runtime's shutdown waits for a running fit and drops one not yet begun, so nothing a
// fit reaches (the application, its data folder) goes while it runs. It reaches the context only
// through `ContextFitHost`, which takes the `Shared` lock to take a snapshot and to store the
// outcome, never while fitting, and announces a new model with "library-changed" after the lock is
// released. `MemoryFitStarter`, when managed, replaces the way a fit is started: tests put in their
// own so that they can see and hold the fits they cause.
//
// Thread-safety: start_memory_fit may be called from any thread; the host is used by one fit at
// a time and takes the lock for each use.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "fernwick/app_handle.hpp"
#include "fernwick/shared.hpp"
#include "fernwick_core/memory.hpp"

namespace fernwick {

// The first fit starts this long after setup, so that start-up is not slowed by it.
inline constexpr auto kFirstFitDelay = std::chrono::seconds(4);

// The application context as a fit sees it. Failures of the context are the command texts: the
// "internal" text for a poisoned lock, the recorded text for a context that did not open.
class ContextFitHost final : public fernwick_core::memory::FitHost {
public:
    ContextFitHost(AppHandle& app, std::shared_ptr<Shared> shared) : app_(app), shared_(std::move(shared)) {}

    std::expected<std::unique_ptr<Locked>, fernwick_core::memory::ContextError> lock() override;
    void memory_model_applied() override;
    void report(std::string_view line) override;

private:
    AppHandle& app_;
    std::shared_ptr<Shared> shared_;
};

struct MemoryFitStarter {
    // Runs one fit with the host, off the calling thread.
    std::function<void(std::shared_ptr<fernwick_core::memory::FitHost>)> start;
};

// Starts one fit of the memory model on the runtime's pool for blocking work; nothing when the
// application has no context. The first fit after start-up is timed by the runtime's own timer.
void start_memory_fit(AppHandle& app);

}  // namespace fernwick
