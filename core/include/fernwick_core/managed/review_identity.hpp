// Where a reviewed change set belongs: the checks of a `ReviewIdentity` (the library folder, the
// local deck, the account, the shared deck, the deck file and the file the review was made from),
// its compact JSON form (which bounds its size and counts towards the review storage budget), and
// its comparisons with another identity and with a replica.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/store.hpp"

namespace fernwick_core::managed {

inline constexpr std::string_view kInvalidReviewIdentity = "invalid review identity";
inline constexpr std::size_t kMaxReviewAccountBytes = 128;
inline constexpr std::size_t kMaxReviewIdentityJsonBytes = 1'048'576;

// In this order: account 1 to 128 bytes, `local` a valid id and `remote` a UUID in any spelling
// ("invalid review identity"); the compact JSON within 1 MiB (a path without a Unicode form is
// `Metadata`); `path` and then `source` strictly inside `root`, without "..", and without a NUL
// (`IdentityConflict`).
Result<void> check_review_identity(const ReviewIdentity& identity);

// {"root":...,"local":...,"account":...,"remote":...,"path":...,"source":...}, compact. A path
// without a Unicode form is `Metadata`.
Result<std::string> review_identity_json(const ReviewIdentity& identity);

// Whether the two differ in any of the six fields (paths compared as paths).
bool review_identity_differs(const ReviewIdentity& first, const ReviewIdentity& second);

// Whether the review targets the replica: same root, local id, account, shared deck and path
// (paths compared as paths). The review's source is not compared.
bool same_review_target(const ReviewIdentity& identity, const Replica& replica);

// Both absent, or both present with the same bytes.
bool optional_bytes_equal(const std::optional<std::string>& first, const std::optional<std::string>& second);

}  // namespace fernwick_core::managed
