// The files of shared decks in the library folder: the pass that keeps each shared deck's library
// file in step with its confirmed content and finishes confirmed leave and stop-sharing requests
// on disk, the report of each file's state, and the worker that runs the pass.
//
// The file work itself (publications, the move of a left deck's file aside, the removal of
// unchanged leftovers) is the shared-deck store's; here it is run per deck, described for the
// page and kept in the two tables of `SharingService`, which every pass replaces whole.
//
// Thread-safety: sync_shared_files, describe_shared_file and finish_retention_files block and
// run on the pool for blocking work with a store connection of their own; the `Shared` lock is
// held only to copy the library root and the replica list, never during file or store work.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/files.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/library_root.hpp"
#include "fernwick_core/managed/retention.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick::sharing {

// io with the failure's system text, no problems and no data.
CommandError io_error_to_command_error(const fernwick_core::files::Error& error);

// How finishing a leave or stop-sharing request on disk ended: {"kept", "private_written",
// "retention", "state"}, and whether this run finished it (only then is "sharing-retained" sent).
struct RetentionOutcome {
    fernwick_core::json::Value value;
    bool finished_now = false;
};

// Finishes the request on disk with the store's file work and builds its outcome: "confirming",
// "complete", "open-elsewhere", "path-occupied" or "identity-unconfirmed", with every file kept
// in ".retained/<id>" (and the request's publication's `previous`) relative to the library root,
// sorted.
Checked<RetentionOutcome> finish_retention_files(fernwick_core::sqlite::Connection& store,
                                                 fernwick_core::managed::LibraryFolderAccess access,
                                                 const fernwick_core::managed::Retention& retention);

// After a "complete" outcome: when the request is completed and its replica gone, gives up the
// deck's place in the library index (under the `Shared` lock, in the request's library folder)
// and emits "library-changed"; when this run finished it, also "sharing-retained" with
// {"deck", "retention", "result"}. Nothing for any other outcome.
Checked<void> finish_retention(AppHandle& app, const fernwick_core::managed::Retention& retention,
                               const RetentionOutcome& outcome);

// After a leave or stop-sharing request was confirmed: finish_retention_files in a job on the
// pool for blocking work with a store connection of its own, then finish_retention with its
// outcome; `then` gets the outcome's value (the completion answer) or the first failure, on the
// runtime. A job that could not run is io with its failure's text.
void finish_retention_in_job(AppHandle& app, fernwick_core::managed::Retention retention,
                             std::function<void(Checked<fernwick_core::json::Value>)> then);

// The state of one shared deck's file for the page: null without a projection,
// {"state": "current"}, {"state": "updating"}, or {"state": "held", "reason", "detail": null,
// "kept", "publication"} with the kept `previous` of a pending publication.
Checked<fernwick_core::json::Value> describe_shared_file(fernwick_core::sqlite::Connection& store,
                                                         fernwick_core::managed::LibraryFolderAccess access,
                                                         const std::filesystem::path& root, std::string_view local);

// One pass over the shared decks of the current library: finishes confirmed requests, brings
// files up to date, describes each deck, replaces both tables of `sharing`, wakes apply_wake and
// emits "sharing-changed". A failure before the decks are visited (or while reading the current
// root) is the answer and keeps the tables; a deck's failure is its "held" / "error" report.
Checked<void> sync_shared_files(SharingService& sharing, AppHandle& app);

// The shared-files worker: a pass on the pool for blocking work at once, then after each pass
// when `shared_files_poll` has passed or files_wake is signalled (wakes given during a pass make
// one more pass). A failed pass is one line through AppHandle::report. The application's states
// keep it for the life of the application.
void run_shared_files_worker(AppHandle& app, std::shared_ptr<SharingService> sharing);

}  // namespace fernwick::sharing
