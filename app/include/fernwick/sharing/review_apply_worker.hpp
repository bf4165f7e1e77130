// The review-apply worker: the background task that moves queued reviewed edits forward and runs
// the automatic file review.
//
// Each cycle it checks the account state (an account change empties the automatic review's watch
// list), runs one apply pass when its deadline has come (one pending review of the signed-in
// account, taken in turn after the one picked last, advanced one step), then the automatic file
// review, and waits for an account change, the review-apply wake, the file-review wake or the
// deadline. An account change abandons the cycle's work where it stands and starts the next cycle
// at once.
//
// Thread-safety: one task on the runtime; its state is touched by nobody else. It takes the
// account-state lock before the `Shared` lock and the watch-list lock alone, and holds none of them
// across a wait, a request, a blocking job or an event.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/runtime.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/managed/review_journal.hpp"

namespace fernwick::sharing {

// The review an apply pass takes up.
struct PickedReview {
    std::string id;
    fernwick_core::managed::ReviewApply review;
};

// The account's pending reviews under `root` in queue order (unpaused ready or sent ones, and
// applied ones paused or not); the one after `after` (the first when `after` is the last, none or
// no longer listed), loaded with `load_review`. None when nothing is pending.
fernwick_core::managed::Result<std::optional<PickedReview>> pick_next_review_apply(
    const std::filesystem::path& store, const std::filesystem::path& root, const std::string& account,
    const std::optional<std::string>& after);

// Where the last apply pass stopped, so that the next one takes the review after it.
struct ReviewApplyCursor {
    std::filesystem::path root;
    std::string account;
    std::string id;
};

// The review a pass under `root` for `account` starts after: the cursor's, when the cursor was set
// under the same library root for the same account; none otherwise.
std::optional<std::string> review_apply_start(const std::optional<ReviewApplyCursor>& cursor,
                                              const std::filesystem::path& root, std::string_view account);

// When the next apply pass is due, and the pause a failure adds.
struct ApplyRetry {
    std::uint64_t backoff = 5;              // seconds, 5 to 120
    std::optional<SteadyTime> deadline;     // none: no pass until a wake
};

// How an apply pass ended: a step was made (true), there was nothing to do (false), or an error.
using ApplyPassOutcome = std::expected<bool, CommandError>;

// The retry state after a pass that ended at `now`: a step runs the next pass 10 s later, nothing
// to do clears the deadline (both with back-off 5); a failure waits the back-off with its jitter or
// the error's retry hint, whichever is longer, and doubles the back-off up to 120 s.
void next_apply_retry(ApplyRetry& retry, const ApplyPassOutcome& outcome, SteadyTime now, std::uint8_t random_byte);

// The line written for a failed automatic file-review pass of a cycle; none for "cancelled" and
// "review-expired", which only say that the account or the file moved on meanwhile.
std::optional<std::string> observation_failure_line(const CommandError& error);

// Starts the worker on the runtime and keeps it for the life of the application. It does nothing
// when the account service is unavailable, and stops when the account service is gone.
// `random_byte` gives the jitter of the back-off (a uniform source when empty).
void run_review_apply_worker(AppHandle& app, std::shared_ptr<SharingService> sharing,
                             std::function<std::uint8_t()> random_byte = {});

}  // namespace fernwick::sharing
