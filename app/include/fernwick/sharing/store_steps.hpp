// The short pieces of local work on the shared-deck store that a sharing action runs between two
// requests to the service. Each step takes the account-state lock, checks that the request's
// session is still the signed-in one (else cancelled "The signed-in account changed."), takes the
// `Shared` lock inside it, runs exactly one store operation and releases both, `Shared` first. No
// step waits for the service.
//
// Beside them, the two writers of a replica's stored view, for callers that already hold the
// `Shared` lock.
//
// Thread-safety: any thread; lock order account state, then `Shared`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>

#include "fernwick/account/account.hpp"
#include "fernwick/sharing/guards.hpp"

namespace fernwick::sharing {

// Runs `operation(AppContext&)` under both locks while `session` is still the signed-in one.
template <class Operation>
auto run_guarded_step(AppHandle& app, const account::SessionHandle& session, Operation&& operation)
    -> decltype(operation(std::declval<AppContext&>())) {
    auto account = session.service->lock();
    if (auto same = account::require_same_account(session, *account); !same) {
        return std::unexpected(std::move(same.error()));
    }
    const auto shared = app.states().get<Shared>();
    if (!shared) return std::unexpected(CommandError::internal());
    auto result = with_context(*shared, std::forward<Operation>(operation));
    if (!result) return std::unexpected(std::move(result.error()));
    return std::move(*result);
}

// The deck's leave or stop-sharing request: a new row, or the open one with `accepted_drafts`.
Checked<fernwick_core::managed::Retention> record_retention(AppHandle& app, const account::SessionHandle& session,
                                                            const fernwick_core::managed::Replica& replica,
                                                            fernwick_core::managed::RetentionAction action, bool keep,
                                                            std::uint32_t accepted_drafts);
// The service's answer becomes the replica's stored view.
Checked<void> store_replica_view(AppHandle& app, const account::SessionHandle& session,
                                 const fernwick_core::managed::Replica& replica,
                                 const fernwick_core::json::Value& answer);
// The deck may still be changed through `replica`: see require_current_replica.
Checked<void> check_current_replica(AppHandle& app, const account::SessionHandle& session,
                                    const fernwick_core::managed::Replica& replica);
// The library folder is still `captured`, then check_current_replica; answers `value` unchanged.
template <class T>
Checked<T> check_replica_in_root(AppHandle& app, const account::SessionHandle& session,
                                 const fernwick_core::managed::Replica& replica, const std::filesystem::path& captured,
                                 T value);

// Under the `Shared` lock: the context's folder is the replica's root, its stored replica still
// exists (else incomplete_share_error()) with the same account, shared deck and path (else
// wrong-account "This shared deck changed before the request finished."), and it may be edited
// (require_edit_role).
Checked<void> require_current_replica(AppContext& context, const fernwick_core::managed::Replica& replica);

// Sets the stored view's `role` to null and its `sync` to the access-ended error; a stored view that
// is neither an object nor null is refused with incomplete_share_error() and nothing is written.
Checked<void> mark_shared_access_ended(AppContext& context, const fernwick_core::managed::Replica& replica);
// Stores `view` as the view of the replica `replica` names: the folder must be its root, the stored
// replica must exist (else incomplete_share_error()) with the same account and shared deck.
Checked<void> save_replica_metadata(AppContext& context, const fernwick_core::managed::Replica& replica,
                                    fernwick_core::json::Value view);

template <class T>
Checked<T> check_replica_in_root(AppHandle& app, const account::SessionHandle& session,
                                 const fernwick_core::managed::Replica& replica, const std::filesystem::path& captured,
                                 T value) {
    return run_guarded_step(app, session, [&](AppContext& context) -> Checked<T> {
        if (auto same = require_same_library(context.library.root, captured); !same) {
            return std::unexpected(std::move(same.error()));
        }
        if (auto current = require_current_replica(context, replica); !current) {
            return std::unexpected(std::move(current.error()));
        }
        return std::move(value);
    });
}

}  // namespace fernwick::sharing
