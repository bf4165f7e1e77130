// The account change feed: one background task that long-polls the service's change feed of the
// signed-in account ("/changes?after=-1", then "/changes?after={revision}&wait={0|1}") and, from
// each valid answer, emits "profile-changed" when the profile or people revision moved and stores
// a `SyncContext` into `SharingService::sync_context` when the deck part of the revision moved (or
// nothing was stored yet for this session and folder), which starts a sync pass.
//
// `feed_wake` makes it forget its cursor and start over, so that a pass follows; `profile_wake`
// makes it ask again at once, without waiting, and report the profile revisions again. Either
// abandons a request in flight. A failure is shown as the feed problem of the connection status and
// retried after the sync worker's delays, starting over from "?after=-1". The session is checked
// under the account-state lock before "profile-changed" is emitted (just after the lock is
// released) and before a context is stored (under the lock). The feed writes nothing to standard
// error and never takes the sharing permit.
//
// Thread-safety: the feed's steps run one at a time as tasks on the runtime; no lock is held across
// a wait, a request or an event.
#pragma once

#include <memory>

#include "fernwick/app_handle.hpp"
#include "fernwick/sharing_service.hpp"

namespace fernwick::sharing {

// Starts the feed on the runtime and keeps it as a managed state for the life of the application.
void run_change_feed_worker(AppHandle& app, std::shared_ptr<SharingService> sharing);

}  // namespace fernwick::sharing
