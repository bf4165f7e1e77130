/*
 * Admits import and export jobs through a shared gate and remembers where the last export went. A
 * command takes a permit first and hands it to its job, whose outcome then goes to the optional
 * `after` hook and on to the sink.
 */
#include "fernwick/transfer/transfers.hpp"

#include <string>

namespace fernwick::transfer {

// Does not wait: when no permit is free the caller gets "busy" at once. The caller must pass the
// permit on to the job, since letting go of it opens the gate again.
std::expected<TransferPermit, CommandError> take_transfer_permit(AppHandle& app) {
    const auto transfers = app.states().get<Transfers>();
    if (!transfers) {
        return std::unexpected(CommandError::internal());
    }
    auto permit = transfers->gate.try_acquire();
    if (!permit) {
        return std::unexpected(CommandError("busy", std::string(kTransferBusyMessage)));
    }
    return std::move(*permit);
}

std::expected<std::optional<std::filesystem::path>, CommandError> last_export(AppHandle& app) {
    const auto transfers = app.states().get<Transfers>();
    if (!transfers) {
        return std::unexpected(CommandError::internal());
    }
    auto guard = transfers->last_export.lock();
    if (!guard) {
        return std::unexpected(CommandError::internal());
    }
    // Returns a copy, so the lock is released before the caller uses the path.
    return **guard;
}

std::expected<void, CommandError> record_export(AppHandle& app, std::filesystem::path destination) {
    const auto transfers = app.states().get<Transfers>();
    if (!transfers) {
        return std::unexpected(CommandError::internal());
    }
    auto guard = transfers->last_export.lock();
    if (!guard) {
        return std::unexpected(CommandError::internal());
    }
    **guard = std::move(destination);
    return {};
}

// The permit is taken before the job is handed over, so a refused command answers at once and
// neither `job` nor `after` runs.
void run_transfer_command(AppHandle& app, AnswerSink sink, std::function<TransferOutcome()> job,
                          std::function<void(const TransferOutcome&)> after) {
    auto permit = take_transfer_permit(app);
    if (!permit) {
        sink(std::unexpected(std::move(permit.error())));
        return;
    }
    run_transfer_job<Json>(app, std::move(*permit), std::move(job),
                           [sink = std::move(sink), after = std::move(after)](TransferOutcome outcome) {
                               // Must come before the sink, which moves the contents out of
                               // `outcome`.
                               if (after) {
                                   after(outcome);
                               }
                               if (outcome) {
                                   sink(std::move(*outcome));
                               } else {
                                   sink(std::unexpected(std::move(outcome.error())));
                               }
                           });
}

CommandError file_operation_error(std::string_view system_text) {
    return CommandError("io", "The file operation failed: " + std::string(system_text));
}

}  // namespace fernwick::transfer
