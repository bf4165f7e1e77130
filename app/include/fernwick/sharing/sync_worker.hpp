// The shared-deck sync worker: one background task that runs a sync pass (`refresh_shared_decks`)
// for every context the change feed stores into `SharingService::sync_context`, holding the
// sharing permit for the length of the pass. A failed pass is shown as the sync problem of the
// connection status and retried after a growing delay (next_sync_retry); a new store ends the
// delay at once. A pass whose session or library folder is no longer current leaves the status
// and the delay alone. The worker has no wake signal of its own and writes nothing to standard
// error.
//
// Thread-safety: the worker's steps run one at a time as tasks on the runtime; no lock is held
// across a wait, a request or an event.
#pragma once

#include <memory>

#include "fernwick/app_handle.hpp"
#include "fernwick/sharing_service.hpp"

namespace fernwick::sharing {

// Starts the worker on the runtime and keeps it as a managed state for the life of the
// application; it stops when `sync_context` is closed.
void run_sharing_sync_worker(AppHandle& app, std::shared_ptr<SharingService> sharing);

}  // namespace fernwick::sharing
