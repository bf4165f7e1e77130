// The sharing service: the one long-lived object on which the sharing commands and the four
// sharing workers meet. It holds the semaphores that keep network work on shared decks from
// overlapping, one wake signal per worker, the watched sync context that the change feed hands
// to the sync worker, the connection-problem slots behind "sharing-changed" and the tables that
// the shared-files worker keeps for the sharing view. It holds no network client and no store
// connection. Beside it: the lookup of the managed state, the listeners of "account-changed" and
// "profile-wake", the retry rule of the sync and change-feed workers, and the guard that keeps
// deck commands off shared decks.
//
// Thread-safety: every field of SharingService is synchronised by itself, so the service is used
// through shared handles from any thread. Signalling never blocks; no lock of the service is held
// while an event is emitted.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/sharing/review/review_watch.hpp"
#include "fernwick/sync.hpp"
#include "fernwick/timings.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/library.hpp"

namespace fernwick::sharing::review {
struct FileReview;
}

namespace fernwick {

// What one pass of the shared-deck sync is for: the library folder and the signed-in session's
// generation when the change feed answered, and the deck part of the account's revision.
struct SyncContext {
    std::filesystem::path root;
    std::uint64_t generation = 0;
    std::uint64_t deck_revision = 0;
    // Equal when the generations and deck revisions are and the folders have the same text.
    bool operator==(const SyncContext& other) const;
};

// The last failure of a worker's pass, or none when its last pass succeeded.
struct ConnectionProblems {
    std::optional<std::string> feed;  // the change-feed worker's
    std::optional<std::string> sync;  // the sync worker's
};
enum class ConnectionSlot { feed, sync };

struct SharingService {
    explicit SharingService(const Timings& timings) : timings(timings) {}
    SharingService(const SharingService&) = delete;
    SharingService& operator=(const SharingService&) = delete;

    const Timings timings;

    // Written only by the change feed, with every store counted (also one of an equal context);
    // the sync worker runs one pass for each store it sees. Empty at start.
    Watched<std::optional<SyncContext>> sync_context;

    // One permit: the sync worker's passes, the deck-changing actions, shared card edits and the
    // review controls.
    Semaphore sharing_semaphore{1};
    // Four permits: the access-request and study-link actions.
    Semaphore controls_semaphore{4};
    // One permit each, only ever tried: applying reviewed edits (with the automatic file review),
    // the review-history actions, and a file review.
    Semaphore apply_semaphore{1};
    Semaphore review_history_semaphore{1};
    Semaphore file_review_semaphore{1};

    // The one file review held between the actions of a file review; empty at start and when the
    // learner closed it. Its lock is taken last and alone.
    PoisonableMutex<std::shared_ptr<const sharing::review::FileReview>> held_review;
    // The memory of the automatic file review; its lock is taken last and alone.
    PoisonableMutex<sharing::review::ReviewWatch> review_watch;

    // Read by the sharing view: the feed text when there is one, else the sync text.
    PoisonableMutex<ConnectionProblems> connection_problems;
    // Per shared deck, keyed by its local deck id: its recorded file state, and the result of its
    // finished leave or stop-sharing request; kept by the shared-files worker, read by the view.
    PoisonableMutex<std::map<std::string, fernwick_core::json::Value>> file_states;
    PoisonableMutex<std::map<std::string, fernwick_core::json::Value>> retention_results;

    // The change feed's own signal, and the one of the page's "profile-wake" and window focus.
    WakeSignal feed_wake;
    WakeSignal profile_wake;
    // The shared-files worker's signal.
    WakeSignal files_wake;
    // The review-apply worker's two signals; review_signal is shared so that code outliving a
    // borrow of the service can keep it.
    const std::shared_ptr<WakeSignal> review_signal = std::make_shared<WakeSignal>();
    WakeSignal apply_wake;
};

// The managed state: ready with the service, or failed with the error every caller then gets.
struct SharingServiceState {
    std::variant<std::shared_ptr<SharingService>, CommandError> state;
};

// A new shared handle to the service, or a copy of the stored error. Setup always registers the
// state; a missing one is answered as an internal error.
std::expected<std::shared_ptr<SharingService>, CommandError> sharing_service(AppHandle& app);

// Wakes feed_wake, files_wake, review_signal and apply_wake, in this order; never profile_wake.
// The sync worker follows through the change feed.
void wake_sharing_workers(SharingService& service);

// Registers the listeners of "account-changed" (wake_sharing_workers) and "profile-wake"
// (profile_wake). They hold the service without keeping it alive, and do nothing once it is gone.
void listen_for_sharing_wakes(AppHandle& app, std::weak_ptr<SharingService> service);

// Makes the service with `timings`, registers its listeners and registers the ready state.
void register_sharing_service(AppHandle& app, const Timings& timings = {});

// Stores `problem` in the slot. When the slot held the same (both none, or the same bytes) it
// does nothing more; otherwise it emits "sharing-changed" after the lock is released. A poisoned
// lock ends the process: the slots are never held across anything that can fail.
void set_sharing_connection_status(SharingService& service, AppHandle& app, ConnectionSlot slot,
                                   std::optional<std::string> problem);

// A failed pass as the connection status shows it, and how long to wait before the next one.
struct SyncProblem {
    std::string message;
    Duration wait;
    bool operator==(const SyncProblem&) const = default;
};

// The retry rule of the sync and change-feed workers. `delay` is the worker's own, kept across
// passes, `timings.retry_first` at its start. A success or a "cancelled" outcome restarts the
// delay and reports nothing; "unauthorized" waits the first delay and leaves the next at twice
// that; any other error waits `delay` and doubles it up to `timings.retry_longest`.
std::optional<SyncProblem> next_sync_retry(const std::optional<CommandError>& outcome, Duration& delay,
                                           const Timings& timings);

// The answer of a sharing action that found its semaphore closed: io "semaphore closed".
CommandError semaphore_closed_error();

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
