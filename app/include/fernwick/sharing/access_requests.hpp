// The access request record: how the service reports one request for access to a shared deck,
// to the requester (their own request) and to the owner (the queue of requests to decide).
//
// Thread-safety: pure function.
#pragma once

#include <string_view>

#include "fernwick/sharing/guards.hpp"
#include "fernwick_core/json_value.hpp"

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

}  // namespace fernwick::sharing
