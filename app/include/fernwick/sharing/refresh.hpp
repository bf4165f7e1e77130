// Bringing this PC's shared decks in line with the service: ending an open leave or stop-sharing
// request (`retire_shared_deck`), and the refresh of the account's whole list of shared decks
// (`refresh_shared_decks`), which the `sync` action and the sync worker run.
//
// Thread-safety: asynchronous; `done` runs once, as a task on the runtime or before the call
// returns. The caller holds the sharing permit throughout. No lock is held across a request to the
// service; events are emitted with every lock released.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>

#include "fernwick/account/account.hpp"
#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/managed/retention.hpp"

namespace fernwick::sharing {

using StepDone = std::function<void(std::expected<void, CommandError>)>;

// Sends the row's pending leave or stop request when the service still lists the deck, and settles
// the row: confirmed when the service accepted it or no longer lists the deck; deleted when unsent
// work is found on a listed deck or the service refuses ("invalid", "permission-denied", or
// "conflict", answered as retirement-conflict); kept for a later try on any other failure.
void retire_shared_deck(SharingService& service, AppHandle& app, const account::SessionHandle& session,
                        const fernwick_core::managed::Retention& retention, StepDone done);

// Resumes every open leave or stop request of the account, marks the decks the service no longer
// lists as access ended, fetches and places every listed deck, then emits "sharing-changed". A
// failed placement or a failed resumption does not stop the other decks: the latest becomes the
// answer at the end, and no "sharing-changed" of its own follows.
void refresh_shared_decks(std::shared_ptr<SharingService> service, AppHandle& app, account::SessionHandle session,
                          std::filesystem::path library_root, StepDone done);

}  // namespace fernwick::sharing
