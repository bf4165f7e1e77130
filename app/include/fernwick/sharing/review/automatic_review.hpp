// The automatic file review's pass, run once in each cycle of the review-apply worker, and the
// upkeep of the proofs that completed automatic reviews leave behind.
//
// Thread-safety: any thread; `done` runs once, on the runtime. The account-state lock is taken
// before the `Shared` lock and the watch-list lock alone; none is held across a wait, a blocking
// job or an event.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/sharing_service.hpp"

namespace fernwick::sharing::review {

// Removes expired proofs and turns up to four completed automatic reviews (oldest first) into
// proofs, on the pool for blocking work. A failure is only written to standard error; when more
// completed ones wait, the file-review wake is signalled.
void maintain_automatic_proofs(AppHandle& app, std::shared_ptr<SharingService> sharing,
                               std::filesystem::path store, std::function<void()> done);

// One pass: answers whether the pass emitted "sharing-changed", or the error that ended it. With
// nobody signed in the watch list is emptied.
using AutomaticPassDone = std::function<void(std::expected<bool, CommandError>)>;
void run_automatic_file_review(AppHandle& app, std::shared_ptr<SharingService> sharing, AutomaticPassDone done);

}  // namespace fernwick::sharing::review
