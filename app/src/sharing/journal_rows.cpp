/*
 * Reads and changes the sharing store's rows for one replica: file reviews, the file sync token
 * and retentions. Lookups that start from a local deck id first resolve it to a replica through
 * review_replica, and the review lookups then continue in the overload that takes the replica. A
 * row found by its id is compared with the replica before it is handed out, and the retention
 * functions first require that the replica's root is the library now open. Store errors are turned
 * into CommandError on the way out.
 */
#include "fernwick/sharing/journal_rows.hpp"

#include "fernwick_core/managed/file_sync.hpp"
#include "fernwick_core/managed/review_history.hpp"

namespace fernwick::sharing {

namespace managed = fernwick_core::managed;

namespace {

// The deck's replica under the context's folder; review-expired when there is none.
Checked<managed::Replica> review_replica(AppContext& context, std::string_view local) {
    // Two layers are unwrapped here: the outer one fails when the read itself fails, and the inner
    // one is empty when the deck has no replica.
    auto replica = read_replica(context, local);
    if (!replica) return std::unexpected(std::move(replica.error()));
    if (!*replica) return std::unexpected(review_expired());
    return std::move(**replica);
}

}  // namespace

CommandError review_expired() { return CommandError("review-expired", "Open this file review again."); }

// Loads a review by its id and account, then accepts it only if it belongs to this replica. A
// mismatch gives the same review-expired error as a deck without a replica.
Checked<managed::ReviewApply> load_review_apply(AppContext& context, const managed::Replica& replica,
                                                std::string_view id) {
    auto entry = managed::load_review(context.sharing_store, id, replica.account);
    if (!entry) return std::unexpected(review_expired_error(std::move(entry.error())));
    const auto& identity = entry->identity;
    // The lookup was given no deck, so the row's own identity has to show that it belongs here.
    // Root and path go through same_path, while the local and remote ids must be equal as text.
    if (!managed::same_path(identity.root, replica.root) || !managed::same_path(identity.path, replica.path) ||
        identity.local != replica.local || identity.remote != replica.remote) {
        return std::unexpected(review_expired());
    }
    return std::move(*entry);
}

Checked<managed::ReviewApply> load_review_apply(AppContext& context, std::string_view local, std::string_view id) {
    auto replica = review_replica(context, local);
    if (!replica) return std::unexpected(std::move(replica.error()));
    return load_review_apply(context, *replica, id);
}

// An empty result means there is no settled review that fits this replica, which is a normal
// outcome. An error is kept for a failing store, unlike load_review_apply, where a row that does
// not fit is an error.
Checked<std::optional<std::pair<std::string, managed::ReviewApply>>> latest_settled_review(
    AppContext& context, const managed::Replica& replica) {
    using Latest = std::optional<std::pair<std::string, managed::ReviewApply>>;
    auto id = managed::latest_settled_review_id(context.sharing_store, replica.root, replica.local, replica.account);
    if (!id) return std::unexpected(managed_error_to_command_error(std::move(id.error())));
    if (!*id) return Latest();
    auto entry = managed::load_review(context.sharing_store, **id, replica.account);
    if (!entry) return std::unexpected(managed_error_to_command_error(std::move(entry.error())));
    // The search above used the root, local id and account but not the remote id or the path. A
    // deck that has since been tied to another remote or moved to another path therefore gets no
    // review rather than an older one.
    if (entry->identity.remote != replica.remote || !managed::same_path(entry->identity.path, replica.path)) {
        return Latest();
    }
    return Latest(std::pair(std::move(**id), std::move(*entry)));
}

Checked<std::optional<std::pair<std::string, managed::ReviewApply>>> latest_settled_review(AppContext& context,
                                                                                             std::string_view local) {
    auto replica = review_replica(context, local);
    if (!replica) return std::unexpected(std::move(replica.error()));
    return latest_settled_review(context, *replica);
}

// Store errors pass through review_expired_error as in load_review_apply, not through the general
// mapping that latest_settled_review uses.
Checked<std::optional<std::string>> read_file_sync_token(AppContext& context, std::string_view local) {
    auto replica = review_replica(context, local);
    if (!replica) return std::unexpected(std::move(replica.error()));
    auto token = managed::checked_file_sync_token(context.sharing_store, *replica);
    if (!token) return std::unexpected(review_expired_error(std::move(token.error())));
    return std::move(*token);
}

// The returned row is what confirm_retention and delete_retention take later: they read the
// library root from its replica and address the store by its id.
Checked<managed::Retention> begin_retention(AppContext& context, const managed::Replica& expected,
                                            managed::RetentionAction action, bool keep,
                                            std::uint32_t accepted_drafts) {
    if (auto same = require_same_library(expected.root, context.library.root); !same) {
        return std::unexpected(std::move(same.error()));
    }
    auto row = managed::begin_retention(context.sharing_store, expected, action, keep, accepted_drafts);
    if (!row) return std::unexpected(managed_error_to_command_error(std::move(row.error())));
    return std::move(*row);
}

// The library may have been switched since the row was begun, so its root is compared again before
// the store is touched.
Checked<void> confirm_retention(AppContext& context, const managed::Retention& retention) {
    if (auto same = require_same_library(retention.replica.root, context.library.root); !same) return same;
    if (auto done = managed::confirm_retention(context.sharing_store, retention.id); !done) {
        return std::unexpected(managed_error_to_command_error(std::move(done.error())));
    }
    return {};
}

Checked<void> delete_retention(AppContext& context, const managed::Retention& retention) {
    if (auto same = require_same_library(retention.replica.root, context.library.root); !same) return same;
    // The store takes a gone row as withdrawn already; the request that read it learns that the
    // deck changed under it.
    auto row = managed::load_retention(context.sharing_store, retention.id);
    if (!row) return std::unexpected(managed_error_to_command_error(std::move(row.error())));
    // A missing row becomes a Changed error here, so the caller does not see the success that the
    // delete below would report.
    if (!*row)
        return std::unexpected(managed_error_to_command_error(managed::ManagedError{managed::ManagedError::Changed{}}));
    if (auto done = managed::delete_retention(context.sharing_store, retention.id); !done) {
        return std::unexpected(managed_error_to_command_error(std::move(done.error())));
    }
    return {};
}

}  // namespace fernwick::sharing
