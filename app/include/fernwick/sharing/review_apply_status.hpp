// A queued review apply as the page follows and steers it: the one JSON form of a review journal
// entry, its status, stopping an entry whose request may already be on its way (it is paused and
// then shown as unconfirmed), and cancelling one that was never sent. Only the journal entry
// changes; the library file and the local deck are left alone.
//
// Every operation takes the request's session (account and generation, captured when the request
// started) and the deck's replica read at the start of the action. A changed library folder, a
// vanished or moved entry or replica all answer review-expired "Open this file review again.".
//
// Thread-safety: any thread. Each pass takes the account-state lock and inside it the `Shared`
// lock, and releases both before the next pass, a wake or an event.
#pragma once

#include <string_view>

#include "fernwick/account/account.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/review_journal.hpp"

namespace fernwick::sharing {

// The status object of the entry `id` (keys sorted): operation_id, state, attempts, operations,
// receipt, refusal, pending, seen, details, local, file, created_at, settled_at, automatic and
// source_kept.
fernwick_core::json::Value review_apply_status_value(std::string_view id,
                                                     const fernwick_core::managed::ReviewApply& entry);

// The entry's status; unauthorized "Sign in with the account that joined this deck." when the
// replica is another account's.
Checked<fernwick_core::json::Value> review_apply_status(AppHandle& app, const account::SessionHandle& session,
                                                        const fernwick_core::managed::Replica& replica,
                                                        std::string_view id);

// Pauses a sent entry (again: its control revision rises, `seen` stays), then wakes the applying
// worker, emits "sharing-changed" and answers the status. A settled entry answers its status
// unchanged; a ready one, or an applied one not paused, review-unknown.
Checked<fernwick_core::json::Value> stop_review_apply(SharingService& service, AppHandle& app,
                                                      const account::SessionHandle& session,
                                                      const fernwick_core::managed::Replica& replica,
                                                      std::string_view id);

// Cancels a ready entry (an already cancelled one keeps its settle time), emits "sharing-changed"
// and answers the status; review-unknown for an entry that was ever sent.
Checked<fernwick_core::json::Value> cancel_review_apply(AppHandle& app, const account::SessionHandle& session,
                                                        const fernwick_core::managed::Replica& replica,
                                                        std::string_view id);

}  // namespace fernwick::sharing
