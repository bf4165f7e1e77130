/*
 * Keeps the switch for syncing a replica's file in the file_sync table: a row with a random token
 * means on, no row means off. Callers pass the replica and, to switch, the token they believe
 * current; both are compared with the stored state first, so an outdated caller gets an error
 * instead of a write. Switching on or off runs in its own immediate transaction, while the other
 * functions open none. A row can also hold an accepted base, tied by a hash to the mirror base it
 * was accepted against, and it stops counting once the mirror base differs.
 */
#include "fernwick_core/managed/file_sync.hpp"

#include <utility>

#include "fernwick_core/hash.hpp"
#include "fernwick_core/uuid.hpp"
#include "managed/statements.hpp"

namespace fernwick_core::managed {
namespace {

using statements::bind_root_and;
using statements::changed;
using statements::failure;
using statements::optional_blob;
using statements::prepare;
using statements::step;

// Gives the raw digest bytes, not hex, as they are stored in and compared with the mirror_anchor
// blob.
std::string sha256_bytes(std::string_view bytes) {
    auto digest = hash::sha256_digest(bytes);
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The first column of the one row the statement gives, none when it gives no row.
Result<std::optional<std::string>> single_text(sqlite::Statement& statement) {
    auto row = step(statement);
    if (!row) return std::unexpected(std::move(row.error()));
    // A null column gives none just as a missing row does, so callers cannot tell the two apart.
    if (!*row || statement.column_is_null(0)) return std::optional<std::string>();
    return std::optional<std::string>(statement.column_text(0));
}

// The stored replica, which must be the target; then the token present now, which must be the
// one the caller believes current.
Result<Replica> check_switch(sqlite::Connection& connection, const Replica& target,
                             const std::optional<std::string>& believed) {
    // Both switch functions call this inside their immediate transaction, so what is checked here
    // still holds when they write.
    auto stored = read_replica_metadata(connection, target.root, target.local);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // A missing replica is reported as a change, while one stored with another account, remote or
    // path is an identity conflict.
    if (!*stored) return changed();
    if (!same_replica_target(**stored, target)) return std::unexpected(ManagedError{ManagedError::IdentityConflict{}});
    auto present = select_file_sync_token(connection, target);
    if (!present) return std::unexpected(std::move(present.error()));
    // No token in `believed` means the caller believes syncing is off, which matches just when
    // there is no token in the table.
    if (*present != believed) return changed();
    return std::move(**stored);
}

// Reads the role from the replica's JSON view. A view that is not an object, or has no role or one
// that is not a string, counts as not allowed.
bool may_share_file_changes(const Replica& replica) {
    const json::Value& view = replica.view;
    if (!view.is_object()) return false;
    auto role = view.find("role");
    return role != view.end() && role->is_string() &&
           (role->get_ref<const std::string&>() == "edit" || role->get_ref<const std::string&>() == "owner");
}

}  // namespace

// Compares what identifies a replica and ignores the rest, such as its view. The paths go through
// same_path rather than a plain comparison.
bool same_replica_target(const Replica& a, const Replica& b) {
    return same_path(a.root, b.root) && a.local == b.local && a.account == b.account && a.remote == b.remote &&
           same_path(a.path, b.path);
}

// All five identifying columns must match, so a row written for another account, remote or path
// gives none. The unary plus on root and local keeps SQLite from using an index on those columns.
Result<std::optional<std::string>> select_file_sync_token(sqlite::Connection& connection, const Replica& target) {
    // Scans, like the replica lookups: a row can hold an accepted base of several MiB, which a
    // search by key would copy for every row it compares.
    auto statement = prepare(
        connection, "SELECT token FROM file_sync WHERE +root=? AND +local=? AND account=? AND remote=? AND path=?");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = bind_root_and(*statement, target.root, target.local); !bound)
        return std::unexpected(bound.error());
    auto path = shared_path_str(target.path);
    if (!path) return std::unexpected(std::move(path.error()));
    // bind_root_and has filled parameters 1 and 2. Each later bind runs only if the one before
    // succeeded, so the first error is the one returned.
    sqlite::Result<void> bound = statement->bind_text(3, target.account);
    if (bound) bound = statement->bind_text(4, target.remote);
    if (bound) bound = statement->bind_text(5, *path);
    if (!bound) return failure(std::move(bound.error()));
    return single_text(*statement);
}

// Makes the same replica checks as check_switch but compares no token, for callers that want to
// learn the current one. None means that syncing is off.
Result<std::optional<std::string>> checked_file_sync_token(sqlite::Connection& connection, const Replica& target) {
    auto stored = read_replica_metadata(connection, target.root, target.local);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return changed();
    if (!same_replica_target(**stored, target)) return std::unexpected(ManagedError{ManagedError::IdentityConflict{}});
    return select_file_sync_token(connection, target);
}

// Gives the accepted base only while `mirror` is the mirror base it was accepted against. A token
// that is no longer in the row gives none.
Result<std::optional<std::string>> read_accepted_base(sqlite::Connection& connection, const Replica& target,
                                                      std::string_view token, std::string_view mirror) {
    auto statement =
        prepare(connection, "SELECT accepted_base,mirror_anchor FROM file_sync WHERE +root=? AND +local=? AND token=?");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = bind_root_and(*statement, target.root, target.local); !bound)
        return std::unexpected(bound.error());
    if (auto bound = statement->bind_text(3, token); !bound) return failure(std::move(bound.error()));
    auto row = step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    // The mirror base is hashed only when a base was accepted: most files never had one.
    if (!*row || statement->column_type(0) == SQLITE_NULL || statement->column_type(1) != SQLITE_BLOB) {
        return std::optional<std::string>();
    }
    // The mirror base has changed since the base was accepted, so the accepted base no longer
    // applies and the caller falls back to the mirror base.
    if (optional_blob(*statement, 1) != sha256_bytes(mirror)) return std::optional<std::string>();
    return optional_blob(*statement, 0);
}

// Replaces the base only if it is still `expected`. When the replica, the token or the base has
// changed, it writes nothing and still returns success, so success does not prove that `accepted`
// was stored. The reads and the update are separate statements, so they act as one step only
// inside a transaction of the caller.
Result<void> record_accepted_base(sqlite::Connection& connection, const ReviewIdentity& identity,
                                  std::string_view token, std::string_view expected, std::string_view accepted) {
    auto stored = read_replica_metadata(connection, identity.root, identity.local);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return {};
    const Replica& replica = **stored;
    if (replica.account != identity.account || replica.remote != identity.remote ||
        !same_path(replica.path, identity.path)) {
        return {};
    }
    auto current = select_file_sync_token(connection, replica);
    if (!current) return std::unexpected(std::move(current.error()));
    // A token from before a switch off and on again no longer matches, so a late result from that
    // time is dropped.
    if (!*current || **current != token) return {};

    auto mirror = prepare(connection, "SELECT mirror_base FROM replica WHERE root=? AND local=?");
    if (!mirror) return std::unexpected(std::move(mirror.error()));
    if (auto bound = bind_root_and(*mirror, identity.root, identity.local); !bound) return bound;
    auto row = step(*mirror);
    if (!row) return std::unexpected(std::move(row.error()));
    auto mirror_base = *row ? optional_blob(*mirror, 0) : std::nullopt;
    if (!mirror_base) return {};

    auto accepted_base = read_accepted_base(connection, replica, token, *mirror_base);
    if (!accepted_base) return std::unexpected(std::move(accepted_base.error()));
    // The base in force is the accepted one if it still applies, else the mirror base. With mirror
    // A and nothing accepted, `expected` must be A; accepting B stores B with the hash of A, and
    // the next call must expect B. Once the mirror becomes C, that hash no longer matches and C is
    // expected.
    const std::string& present = *accepted_base ? **accepted_base : *mirror_base;
    if (present != expected) return {};

    auto update = prepare(connection,
                          "UPDATE file_sync SET accepted_base=?,mirror_anchor=? WHERE root=? AND local=? AND token=?");
    if (!update) return std::unexpected(std::move(update.error()));
    auto root = shared_path_str(identity.root);
    if (!root) return std::unexpected(std::move(root.error()));
    // The base and the hash of its mirror base are written together, since read_accepted_base
    // gives nothing unless the two fit.
    sqlite::Result<void> done = update->bind_blob(1, accepted);
    if (done) done = update->bind_blob(2, sha256_bytes(*mirror_base));
    if (done) done = update->bind_text(3, *root);
    if (done) done = update->bind_text(4, identity.local);
    if (done) done = update->bind_text(5, token);
    if (done) done = update->run();
    if (!done) return failure(std::move(done.error()));
    return {};
}

// Returns the token in force. If syncing is already on and `believed` is right, no row is added
// and the existing token comes back.
Result<std::string> switch_file_sync_on(sqlite::Connection& connection, const Replica& target,
                                        const std::optional<std::string>& believed) {
    auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto stored = check_switch(connection, target, believed);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (auto leaving = ensure_no_pending_retention(connection, target.root, target.local); !leaving) {
        return std::unexpected(std::move(leaving.error()));
    }
    // The role comes from the stored replica, not from `target`, whose view may be out of date.
    if (!may_share_file_changes(*stored)) return std::unexpected(ManagedError::invalid(kRoleCannotShareFiles));
    if (!believed) {
        auto insert =
            prepare(connection, "INSERT INTO file_sync(root,local,account,remote,path,token) VALUES (?,?,?,?,?,?)");
        if (!insert) return std::unexpected(std::move(insert.error()));
        if (auto bound = bind_root_and(*insert, target.root, target.local); !bound) {
            return std::unexpected(bound.error());
        }
        auto path = shared_path_str(stored->path);
        if (!path) return std::unexpected(std::move(path.error()));
        sqlite::Result<void> done = insert->bind_text(3, stored->account);
        if (done) done = insert->bind_text(4, stored->remote);
        if (done) done = insert->bind_text(5, *path);
        // A new random token each time syncing is switched on, which makes tokens from an earlier
        // period useless.
        if (done) done = insert->bind_text(6, uuid::Uuid::random().hyphenated());
        if (done) done = insert->run();
        if (!done) return failure(std::move(done.error()));
    }
    // Read back before the commit, so the caller gets the token the table really holds; if none is
    // found, nothing is committed.
    auto token = select_file_sync_token(connection, *stored);
    if (!token) return std::unexpected(std::move(token.error()));
    if (!*token) return changed();
    if (auto committed = commit_store_transaction(*transaction); !committed) {
        return std::unexpected(std::move(committed.error()));
    }
    return std::move(**token);
}

// Asks for no role, so a replica that may no longer share changes can still be switched off.
Result<void> switch_file_sync_off(sqlite::Connection& connection, const Replica& target,
                                  const std::optional<std::string>& believed) {
    auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto stored = check_switch(connection, target, believed); !stored) {
        return std::unexpected(std::move(stored.error()));
    }
    // Needs no token in its condition, as check_switch has compared it in the same transaction.
    // The accepted base goes with the row, and if syncing was already off there is nothing to
    // delete.
    if (auto deleted = statements::run_for_replica(connection, "DELETE FROM file_sync WHERE root=? AND local=?",
                                                   target.root, target.local);
        !deleted) {
        return deleted;
    }
    return commit_store_transaction(*transaction);
}

}  // namespace fernwick_core::managed
