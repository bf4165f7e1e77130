// The update scheduler: the one background task that decides when the application looks at the
// update feed and when it fetches an offered release by itself.
//
// At start it restores a download kept from an earlier run (checked against its signature again),
// then checks the feed at once and again 30 to 45 s after each success, backing off after
// "offline" and "server" failures (15-22 s doubling to 240-360 s, then 600-900 s) and retrying
// 15-30 s after "busy". A wake (the page's "updater-wake", window focus, a second start or a
// link) brings the next check forward to at least 15 s after the last one. When a check leaves an
// offer that may be fetched by itself, it asks the main thread for the connection cost and
// downloads only on an answer of "unrestricted" within 2 s.
//
// Thread-safety: the task's own state is touched by one callback at a time (each round starts
// the next); it takes the update permit and the state and timing locks only through the
// operations of updates.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "fernwick/platform/network_cost.hpp"
#include "fernwick/updates/updates.hpp"

namespace fernwick::updates {

// A whole number drawn uniformly from [low, high] (seconds).
std::uint64_t random_in_range(std::uint64_t low, std::uint64_t high);

struct SchedulerParts {
    std::shared_ptr<platform::ConnectionCost> connection_cost;
    std::function<std::uint64_t(std::uint64_t low, std::uint64_t high)> random = random_in_range;
    std::function<void(std::shared_ptr<UpdateServiceRecord>, UpdateDone)> check = check_for_update;
    std::function<void(std::shared_ptr<UpdateServiceRecord>, UpdateDone)> download = download_offered_update;
    Duration cost_answer_limit = std::chrono::seconds(2);
};

class UpdateScheduler;

// Starts the task on the record's runtime. It runs while the returned handle lives; set-up keeps
// it for the life of the process.
[[nodiscard]] std::shared_ptr<UpdateScheduler> run_update_scheduler(std::shared_ptr<UpdateServiceRecord> record,
                                                                    SchedulerParts parts);

// The managed state that keeps the scheduler running for the life of the process.
struct UpdateSchedulerTask {
    std::shared_ptr<UpdateScheduler> scheduler;
};

// Set-up: when the managed updater starts idle, listens to "updater-wake" and starts the
// scheduler; a disabled or unavailable updater starts neither.
void start_update_scheduler(AppHandle& app, SchedulerParts parts);

// The listener of "updater-wake": wakes the scheduler while the record exists.
void on_updater_wake(const std::weak_ptr<UpdateServiceRecord>& record);

// Wakes the scheduler of the managed `UpdateService` when the updater is enabled (window focus,
// a second start or an opened link).
void wake_update_scheduler(AppHandle& app);

}  // namespace fernwick::updates
