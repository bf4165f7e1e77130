// The checks through which the sharing actions trust the service's answers (and a few inputs of
// the page) member by member. Each check has one accepted form and one fixed error:
//
// - incomplete answer: invalid-response "The server returned an incomplete deck response.";
// - incomplete shared deck: invalid-response "Incomplete shared deck response.";
// - bad study-link input: invalid "Invalid study link request.";
// - bad invitation: invalid "Invalid invitation.".
//
// A JSON number is an integer only when it has no fraction or exponent. A canonical UUID is the
// hyphenated lower-case form of a UUID that is not nil.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fernwick/command_error.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/uuid.hpp"

namespace fernwick::sharing {

// The largest revision a JavaScript number holds exactly, and the latest time a JavaScript date holds.
inline constexpr std::uint64_t kLargestRevision = (std::uint64_t{1} << 53) - 1;
inline constexpr std::uint64_t kLatestTimestamp = 8'640'000'000'000'000;

// A valid card id (incomplete answer otherwise).
std::expected<std::string, CommandError> parse_response_id(const fernwick_core::json::Value& value);
// An integer from 1 to 2^53-1.
std::expected<std::uint64_t, CommandError> parse_response_revision(const fernwick_core::json::Value& value);
// A canonical UUID text.
std::expected<std::string, CommandError> parse_response_uuid(const fernwick_core::json::Value& value);
// 64 lower-case hexadecimal digits.
std::expected<std::string, CommandError> parse_hex_digest(const fernwick_core::json::Value& value);
// Milliseconds since 1970, from 0 to kLatestTimestamp.
std::expected<std::uint64_t, CommandError> parse_response_timestamp(const fernwick_core::json::Value& value);
// An integer from 0 to 2^53-1.
std::expected<std::uint64_t, CommandError> parse_response_count(const fernwick_core::json::Value& value);
// Milliseconds from 1 to kLatestTimestamp.
std::expected<std::uint64_t, CommandError> parse_response_time(const fernwick_core::json::Value& value);
// None for null, else a canonical UUID text.
std::expected<std::optional<std::string>, CommandError> parse_optional_response_uuid(
    const fernwick_core::json::Value& value);
// A new object with exactly `keys` (each must be present, null allowed); other members dropped.
std::expected<fernwick_core::json::Value, CommandError> copy_response_fields(const fernwick_core::json::Value& value,
                                                                             std::span<const std::string_view> keys);
// The text member `key` of an object (incomplete shared deck otherwise).
std::expected<std::string, CommandError> required_response_text(const fernwick_core::json::Value& value,
                                                                std::string_view key);

// The Unicode scalar values of valid UTF-8 text.
std::u32string scalars(std::string_view text);

// The member `key` of `object`, or null when it has none or is not an object: the form in which an
// action's optional input keys and an answer's optional members are read.
fernwick_core::json::Value member_or_null(const fernwick_core::json::Value& object, std::string_view key);
// Whether `input` holds exactly the text `expected` under `key`.
bool is_text_equal(const fernwick_core::json::Value& input, std::string_view key, std::string_view expected);

// A display name: text, not blank once trimmed of white space and U+FEFF, at most 80 characters,
// no control character but tab, line feed and carriage return, and inside its trimmed part no
// zero-width character, direction mark, embedding, override, isolate or U+FEFF.
bool is_valid_display_name(const fernwick_core::json::Value& value);
// "edit" or "study".
bool is_grantable_role(const fernwick_core::json::Value& value);
bool is_canonical_uuid_value(const fernwick_core::json::Value& value);
// Not empty and at most 128 UTF-16 code units.
bool is_member_user_text(std::string_view text);

// Study-link inputs (bad study-link input otherwise): a revision from 0 to 2^53-1; at most three
// distinct card ids; 1 to 100 {user, grant} targets with distinct users and canonical grants.
std::expected<std::uint64_t, CommandError> parse_link_revision(const fernwick_core::json::Value& value);
std::expected<void, CommandError> parse_link_card_ids(const fernwick_core::json::Value& value);
std::expected<void, CommandError> parse_link_targets(const fernwick_core::json::Value& value);

// An invitation token in any form the UUID reader takes, the nil UUID included (bad invitation
// otherwise).
std::expected<fernwick_core::uuid::Uuid, CommandError> parse_invitation_token(std::string_view text);

// The context text that ties a dialog's later requests to the session and deck it began with:
// [generation,account,remote,local,root,path] as compact JSON. io "path contains invalid UTF-8
// characters" when the root or the path is not valid Unicode.
std::expected<std::string, CommandError> operation_key_text(std::uint64_t generation,
                                                            const fernwick_core::managed::Replica& replica);

}  // namespace fernwick::sharing
