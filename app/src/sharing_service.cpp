/*
 * Keeps the sharing service, or the error that stands in its place, in the app's managed state and
 * hands it to callers. App events are turned into wakes for its workers, connection problems are
 * recorded and announced, and failed syncs are given a growing wait. The deck checks at the end
 * let other commands turn down a shared deck. Registration has to come first, since a lookup
 * before it gives an internal error.
 */
#include "fernwick/sharing_service.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fernwick/library_watch.hpp"
#include "fernwick/shared.hpp"

namespace fernwick {

namespace {

CommandError shared_deck_error() {
    using fernwick_core::library::LibraryError;
    return library_error_to_command_error(LibraryError{LibraryError::SharedDeck{}});
}

}  // namespace

// Roots are compared as they are spelled, so two spellings of one directory count as different
// contexts.
bool SyncContext::operator==(const SyncContext& other) const {
    return generation == other.generation && deck_revision == other.deck_revision && root.native() == other.root.native();
}

// The caller gets its own shared pointer, which keeps the service alive for as long as it is held.
std::expected<std::shared_ptr<SharingService>, CommandError> sharing_service(AppHandle& app) {
    const auto managed = app.states().get<SharingServiceState>();
    if (!managed) {
        return std::unexpected(CommandError::internal());
    }
    if (const auto* service = std::get_if<std::shared_ptr<SharingService>>(&managed->state)) {
        return *service;
    }
    return std::unexpected(std::get<CommandError>(managed->state));
}

// `profile_wake` is left out here because it answers to an event of its own.
void wake_sharing_workers(SharingService& service) {
    service.feed_wake.signal();
    service.files_wake.signal();
    service.review_signal->signal();
    service.apply_wake.signal();
}

// The listeners hold the service weakly, so they do not prolong its life, and an event that comes
// after its end does nothing.
void listen_for_sharing_wakes(AppHandle& app, std::weak_ptr<SharingService> service) {
    app.listen("account-changed", [service](std::string_view) {
        if (const auto held = service.lock()) {
            wake_sharing_workers(*held);
        }
    });
    app.listen("profile-wake", [service](std::string_view) {
        if (const auto held = service.lock()) {
            held->profile_wake.signal();
        }
    });
}

void register_sharing_service(AppHandle& app, const Timings& timings) {
    auto service = std::make_shared<SharingService>(timings);
    // This must precede the next line, which moves the service away.
    listen_for_sharing_wakes(app, service);
    app.states().manage(std::make_shared<SharingServiceState>(SharingServiceState{std::move(service)}));
}

// An empty `problem` clears the slot. A repeated value returns early, so the interface hears of
// changes only.
void set_sharing_connection_status(SharingService& service, AppHandle& app, ConnectionSlot slot,
                                   std::optional<std::string> problem) {
    {
        auto guard = service.connection_problems.lock();
        if (!guard) {
            std::fputs("fernwick: sharing connection lock poisoned\n", stderr);
            std::abort();
        }
        auto& held = slot == ConnectionSlot::feed ? (*guard)->feed : (*guard)->sync;
        if (held == problem) {
            return;
        }
        held = std::move(problem);
    }
    // Sent after the guard's scope has ended, so a listener that reads the problems does not meet
    // a lock held here.
    app.emit("sharing-changed");
}

// `delay` is carried from call to call. With a first wait of 1 s and a longest of 5 s, failures in
// a row wait 1, 2, 4, 5 and 5 s. Success or cancellation resets it and asks for no retry;
// "unauthorized" restarts the row, so it waits 1 s and leaves 2 s for the next failure.
std::optional<SyncProblem> next_sync_retry(const std::optional<CommandError>& outcome, Duration& delay,
                                           const Timings& timings) {
    if (!outcome || outcome->code == "cancelled") {
        delay = timings.retry_first;
        return std::nullopt;
    }
    if (outcome->code == "unauthorized") {
        delay = timings.retry_first;
    }
    const Duration wait = delay;
    delay = std::min(2 * delay, timings.retry_longest);
    return SyncProblem{outcome->message, wait};
}

CommandError semaphore_closed_error() { return CommandError("io", "semaphore closed"); }

std::expected<bool, CommandError> is_shared_deck(AppHandle& app, std::string_view deck) {
    const auto shared = app.states().get<Shared>();
    if (!shared) {
        return std::unexpected(CommandError::internal());
    }
    return with_context(
        *shared, [&](AppContext& context) { return fernwick_core::library::is_managed_deck(context.library, deck); });
}

// The service is looked up first, so its error is reported even for a deck that is not shared.
std::expected<void, CommandError> ensure_not_shared_deck(AppHandle& app, std::string_view deck) {
    if (auto service = sharing_service(app); !service) {
        return std::unexpected(std::move(service.error()));
    }
    const auto shared = is_shared_deck(app, deck);
    if (!shared) {
        return std::unexpected(shared.error());
    }
    if (*shared) {
        return std::unexpected(shared_deck_error());
    }
    return {};
}

// For callers that already have the index at hand; the state of the sharing service plays no part.
std::expected<void, CommandError> refuse_shared_deck(const fernwick_core::library::LibraryIndex& index,
                                                     std::string_view deck) {
    if (fernwick_core::library::is_managed_deck(index, deck)) {
        return std::unexpected(shared_deck_error());
    }
    return {};
}

}  // namespace fernwick
