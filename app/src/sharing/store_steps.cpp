/*
 * Reads and updates the stored replica of a shared deck, refusing when it no longer matches the
 * replica the caller holds. The functions that take an app and a session run their work through
 * `run_guarded_step`; those that take an `AppContext` do the work itself. Metadata writes meet in
 * `save_replica_metadata`, which reads the stored replica again before changing it.
 */
#include "fernwick/sharing/store_steps.hpp"

#include "fernwick/sharing/edit_role.hpp"
#include "fernwick/sharing/journal_rows.hpp"

namespace fernwick::sharing {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;

namespace {

CommandError identity_error() {
    return managed_error_to_command_error(managed::ManagedError{managed::ManagedError::IdentityConflict{}});
}

// The stored replica of `replica.local`, which must still exist.
Checked<managed::Replica> stored_replica(AppContext& context, const managed::Replica& replica) {
    auto stored = read_replica(context, replica.local);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // A successful read may still find nothing, which is reported as an incomplete share rather
    // than as a read failure.
    if (!*stored) return std::unexpected(incomplete_share_error());
    return std::move(**stored);
}

}  // namespace

Checked<managed::Retention> record_retention(AppHandle& app, const account::SessionHandle& session,
                                             const managed::Replica& replica, managed::RetentionAction action,
                                             bool keep, std::uint32_t accepted_drafts) {
    return run_guarded_step(app, session, [&](AppContext& context) -> Checked<managed::Retention> {
        return begin_retention(context, replica, action, keep, accepted_drafts);
    });
}

Checked<void> store_replica_view(AppHandle& app, const account::SessionHandle& session,
                                 const managed::Replica& replica, const json::Value& answer) {
    return run_guarded_step(app, session,
                            [&](AppContext& context) { return save_replica_metadata(context, replica, answer); });
}

Checked<void> check_current_replica(AppHandle& app, const account::SessionHandle& session,
                                    const managed::Replica& replica) {
    return run_guarded_step(app, session,
                            [&](AppContext& context) { return require_current_replica(context, replica); });
}

// Compares the caller's copy with the library root and with the stored root-independent identity:
// account, remote and path. A deck that now has another remote, for example, gives
// "wrong-account".
Checked<void> require_current_replica(AppContext& context, const managed::Replica& replica) {
    if (auto same = require_same_library(replica.root, context.library.root); !same) return same;
    auto stored = stored_replica(context, replica);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (stored->account != replica.account || stored->remote != replica.remote ||
        !managed::same_path(stored->path, replica.path)) {
        return std::unexpected(CommandError("wrong-account", "This shared deck changed before the request finished."));
    }
    // The role is taken from the record just read, so a role lost since the caller made its copy
    // is noticed.
    return require_edit_role(context, *stored);
}

// Changes only "role" and "sync", keeping the view's other members. A null view starts as an empty
// object.
Checked<void> mark_shared_access_ended(AppContext& context, const managed::Replica& replica) {
    auto stored = stored_replica(context, replica);
    if (!stored) return std::unexpected(std::move(stored.error()));
    json::Value view = stored->view.is_null() ? json::Value::object() : std::move(stored->view);
    // A view the service sent as something other than an object cannot take the members.
    if (!view.is_object()) return std::unexpected(incomplete_share_error());
    view["role"] = nullptr;
    view["sync"] = json::Value{{"state", "error"}, {"pending", 0u}, {"message", "Access to this shared deck has ended."}};
    // Passes the caller's replica, not the one just read, so the save compares the caller's
    // account and remote with the stored ones.
    return save_replica_metadata(context, replica, std::move(view));
}

// Replaces the whole view, so a caller that wants to keep old members must pass them in. Account
// and remote must match the stored record; the path is not compared here.
Checked<void> save_replica_metadata(AppContext& context, const managed::Replica& replica, json::Value view) {
    if (auto same = require_same_library(context.library.root, replica.root); !same) {
        return std::unexpected(std::move(same.error()));
    }
    auto stored = stored_replica(context, replica);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (stored->account != replica.account || stored->remote != replica.remote) {
        return std::unexpected(identity_error());
    }
    // The new view goes into the freshly read record, so the caller's older copy of the other
    // fields is not what gets passed to the store.
    stored->view = std::move(view);
    if (auto written = managed::update_replica_metadata(context.sharing_store, *stored); !written) {
        return std::unexpected(managed_error_to_command_error(std::move(written.error())));
    }
    return {};
}

}  // namespace fernwick::sharing
