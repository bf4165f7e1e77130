// The running import or export: `Transfers` lets one import or export at a time do its file work,
// and remembers where the last export of this run went.
//
// A transfer command takes the one permit without waiting (a second transfer is answered "busy" at
// once, never queued), moves it into its blocking job with `run_transfer_job`, and the permit goes
// back to the gate when that job ends, however it ends: before the command's answer is delivered.
//
// Thread-safety: any thread. `last_export`'s lock is held only to read or replace the path.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/dispatcher.hpp"
#include "fernwick/sync.hpp"

namespace fernwick::transfer {

using TransferPermit = Semaphore::Permit;

class Transfers {
public:
    Transfers() : gate(1) {}

    // One import or export at a time.
    Semaphore gate;
    // The destination of the last finished export of this run.
    PoisonableMutex<std::optional<std::filesystem::path>> last_export;
};

inline constexpr std::string_view kTransferBusyMessage = "An import or export is already running.";
inline constexpr std::string_view kUnfinishedJobMessage = "The file operation could not finish.";

// The permit of the registered `Transfers`, taken without waiting: "busy" when another transfer
// holds it ("internal" when no `Transfers` is registered).
std::expected<TransferPermit, CommandError> take_transfer_permit(AppHandle& app);

// The path of the last finished export; "internal" for a poisoned lock.
std::expected<std::optional<std::filesystem::path>, CommandError> last_export(AppHandle& app);
// Records where an export just finished writing; "internal" for a poisoned lock.
std::expected<void, CommandError> record_export(AppHandle& app, std::filesystem::path destination);

// "io" with "The file operation failed: " and the system's text.
CommandError file_operation_error(std::string_view system_text);

// Runs `job` on the pool for blocking work holding `permit`, and calls `done` on the runtime with
// its answer, or "internal" "The file operation could not finish." when the job throws or is
// dropped unrun. The permit is given back as the job ends, before `done` runs.
template <class T>
void run_transfer_job(AppHandle& app, TransferPermit permit, std::function<std::expected<T, CommandError>()> job,
                      std::function<void(std::expected<T, CommandError>)> done) {
    using Outcome = std::expected<T, CommandError>;
    auto held = std::make_shared<std::optional<TransferPermit>>(std::move(permit));
    run_blocking(
        app.runtime(),
        [held, job = std::move(job)]() mutable -> Outcome {
            const std::optional<TransferPermit> mine = std::exchange(*held, std::nullopt);
            return job();
        },
        [done = std::move(done)](std::expected<Outcome, JobFailure> finished) {
            done(finished ? std::move(*finished)
                          : Outcome(std::unexpected(CommandError("internal", std::string(kUnfinishedJobMessage)))));
        });
}

// A transfer command's whole course: the permit taken at once (the page gets "busy" when another
// transfer holds it), `job` run on the blocking pool holding it, then `after` (when given) with
// the outcome once the permit is back, and the outcome handed to the page.
using TransferOutcome = std::expected<Json, CommandError>;
void run_transfer_command(AppHandle& app, AnswerSink sink, std::function<TransferOutcome()> job,
                          std::function<void(const TransferOutcome&)> after = nullptr);

}  // namespace fernwick::transfer
