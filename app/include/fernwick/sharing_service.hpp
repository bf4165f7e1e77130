// The managed state of the sharing service and what the shell does with it: the lookup that
// hands out the service record or the error that kept it from starting, its wake signals, the
// listeners of "account-changed" and "profile-wake", and the guard that keeps deck commands off
// shared decks. The sharing workers and the `sharing_request`
// command that wait on these signals belong to the sharing subsystem.
//
// Thread-safety: the record's wake signals may be signalled from any thread; signalling never
// blocks.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>
#include <variant>

#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/sync.hpp"
#include "fernwick_core/library.hpp"

namespace fernwick {

struct SharingRecord {
    // The signal every sharing worker also waits on.
    std::shared_ptr<WakeSignal> shared_wake = std::make_shared<WakeSignal>();
    // The four workers' own signals, in this order: shared-deck sync, change feed, shared files,
    // applying reviewed edits.
    std::array<WakeSignal, 4> worker_wakes;
    WakeSignal& change_feed_wake() { return worker_wakes[1]; }
    WakeSignal& shared_files_wake() { return worker_wakes[2]; }
};

// Registered by setup: ready with the record, or failed with the error every caller then gets.
struct SharingService {
    std::variant<std::shared_ptr<SharingRecord>, CommandError> state;
};

// A new shared handle to the record, or a copy of the stored error. Setup always registers the
// state; a missing one is answered as an internal error.
std::expected<std::shared_ptr<SharingRecord>, CommandError> sharing_service(AppHandle& app);

// Signals the shared wake signal and the sync, shared-files and review-apply signals, once each.
void wake_sharing_workers(SharingRecord& record);

// Makes the ready state, registers the "account-changed" and "profile-wake" listeners (each
// holding the record without keeping it alive) and registers the state.
void register_sharing_service(AppHandle& app);

// Whether the context's library index holds a shared deck's place for the id (false for a text
// that is not a valid id); "internal" for a poisoned context lock, "io" with the stored text for a
// context that failed to open. The lock is released before it answers.
std::expected<bool, CommandError> is_shared_deck(AppHandle& app, std::string_view deck);

// The guard that the commands rewriting or removing a whole deck file run first: the sharing
// service's start-up error, the errors of is_shared_deck, or "shared-deck". It holds no lock when
// it returns, so a deck can become shared before the write; the write checks again with
// `refuse_shared_deck` under the lock it writes with.
std::expected<void, CommandError> ensure_not_shared_deck(AppHandle& app, std::string_view deck);

// "shared-deck" when the index holds a shared deck's place for the id. The caller holds the
// context lock.
std::expected<void, CommandError> refuse_shared_deck(const fernwick_core::library::LibraryIndex& index,
                                                     std::string_view deck);

}  // namespace fernwick
