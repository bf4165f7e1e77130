// File sync: a learner's choice to let the application share the edits of a shared deck's
// library file automatically. One `file_sync` row per replica pins the choice to the replica as
// it was when it was made (account, shared deck, file path), names it with a token that every
// automatic review made under it carries, and keeps the accepted base: the deck file content the
// last applied automatic review produced. The accepted base counts only while its anchor, the
// SHA-256 digest of the replica's mirror base when it was recorded, matches the present mirror
// base; a new mirror base silently retires it.
//
// A change of the replica's account, shared deck or path ends the row (a trigger), and so does
// removing the replica (a cascade).
//
// Thread-safety: as store.hpp. The reads and `record_accepted_base` open no transaction of their
// own and run inside the caller's; the two switches are one "BEGIN IMMEDIATE" transaction each.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/store.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_core::managed {

inline constexpr std::string_view kRoleCannotShareFiles = "this shared role cannot share file changes";

// Whether the two replicas name the same target: root (as paths), local id, account, shared deck
// and path (as paths).
bool same_replica_target(const Replica& a, const Replica& b);

// The token of the row made for exactly this target; none when there is no row, or the row was
// made for another account, shared deck or path.
Result<std::optional<std::string>> select_file_sync_token(sqlite::Connection& connection, const Replica& target);

// select_file_sync_token after checking the stored replica: `Changed` when it is gone,
// `IdentityConflict` when it is not the target.
Result<std::optional<std::string>> checked_file_sync_token(sqlite::Connection& connection, const Replica& target);

// The accepted base recorded under `token` while the mirror base was `mirror`; none otherwise.
Result<std::optional<std::string>> read_accepted_base(sqlite::Connection& connection, const Replica& target,
                                                      std::string_view token, std::string_view mirror);

// Moves the accepted base from `expected` to `accepted` after an automatic review under `token`
// was applied. Writes nothing, and succeeds, when the replica is gone or no longer the review's,
// the token is not current, there is no mirror base, or the present base (the valid accepted
// base, else the mirror base) is not `expected`.
Result<void> record_accepted_base(sqlite::Connection& connection, const ReviewIdentity& identity,
                                  std::string_view token, std::string_view expected, std::string_view accepted);

// Switches file sync on for the target and gives its token: a new one, or the present one when
// the sync is on already. `believed` is the token the caller thinks is current (none: off);
// another present state is `Changed`. Refused while a leave or stop-sharing request is
// unfinished (`Leaving`) and for a role other than "edit" or "owner" in the replica's view
// (`Invalid` kRoleCannotShareFiles).
Result<std::string> switch_file_sync_on(sqlite::Connection& connection, const Replica& target,
                                        const std::optional<std::string>& believed);

// Switches file sync off after the same replica and token checks.
Result<void> switch_file_sync_off(sqlite::Connection& connection, const Replica& target,
                                  const std::optional<std::string>& believed);

}  // namespace fernwick_core::managed
