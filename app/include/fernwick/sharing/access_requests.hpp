// Access requests: a learner who is not a member of a shared deck asks its editors for access
// (from the deck's link or from an invitation), reads the state of that request and withdraws it;
// the deck's owner and editors list the open requests and approve or decline each. The five
// "access-*" actions of `sharing_request` run while a controls permit is held and the library
// folder is captured; nothing of a request is stored on this PC.
//
// Every input is checked before anything is sent (invalid "Invalid access request."), every
// follow-up carries the context pair {remote, context} of the answer it follows (cancelled "Open
// this access request again."), the session, the library folder and, on the deck side, the
// replica are checked before the request and again after the answer, and every answer is read
// strictly and reduced to the members the page uses. A change (create, withdraw, decide) wakes the
// change feed, so that a membership change reaches the local state soon.
//
// Thread-safety: `handle_access_requests` runs as a task on the runtime and takes the
// account-state and `Shared` locks only around its checks, never across the request; the rest are
// pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fernwick/account/account.hpp"
#include "fernwick/app_handle.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/sharing_request.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/replica.hpp"

namespace fernwick::sharing {

// One access request of a service answer, checked value by value and against its state: a new
// object with exactly the ten keys id, remote, name, email, state, role, created_at, expires_at,
// decided_at and retry_at (other members are dropped). invalid-response "The server returned an
// incomplete deck response." at the first failed check.
Checked<fernwick_core::json::Value> parse_access_request(const fernwick_core::json::Value& value);

// An e-mail address as access requests carry it: at most 254 UTF-16 code units, no white space,
// "<", ">" or control character, a non-empty local part before the one "@", and a domain with a
// "." that is neither its first nor its last character.
bool is_access_email(std::string_view text);

// Runs the access action of `kind` (parse_access_action); `done` is called once.
void handle_access_requests(std::shared_ptr<SharingRequest> request, std::uint8_t kind, SharingDone done);

// An access answer read strictly: a JSON object of at most 32 distinct members, whose `requests`
// member (at any depth of such objects) is an array of at most 50 objects read the same way, every
// other value read as plain JSON, nested at most 128 levels, with only white space after it. The
// reader's fault text otherwise.
std::expected<fernwick_core::json::Value, std::string> read_access_answer(std::string_view text);

// The requester's context key: the compact JSON array ["access",generation,account,root,kind,id].
// io "path contains invalid UTF-8 characters" when the root is not valid Unicode.
Checked<std::string> write_access_target_key(std::uint64_t generation, std::string_view account,
                                             const std::filesystem::path& library_root, std::string_view kind,
                                             std::string_view id);
// The context the page gets back with an answer about the shared deck `remote`: "<key>:<remote>".
std::string format_access_context(std::string_view key, std::string_view remote);

// The checks around an access request: the session it started with is still signed in (cancelled
// "The signed-in account changed."), the library folder is still `library_root`, and, on the deck
// side, the replica is still current and may be edited (require_current_replica). Answers `value`
// unchanged when they pass.
Checked<fernwick_core::json::Value> recheck_access_context(AppHandle& app, const account::SessionHandle& session,
                                                           const std::filesystem::path& library_root,
                                                           const std::optional<fernwick_core::managed::Replica>& replica,
                                                           fernwick_core::json::Value value);

}  // namespace fernwick::sharing
