// Review packets: a reviewed change set of a shared deck (the request), the deck file the learner
// reviewed (the held candidate) and the file the changes started from (the base), validated
// against each other with every limit before the packet is journalled and again every time it is
// read back from the journal; and the automatic file policy, which merges an automatic change
// into its base to give the file that the share produces.
//
// Nothing here writes. Thread-safety: the validation touches no shared state; it reads the deck
// files on a short-lived thread of its own while it reads the request, and returns on the
// caller's thread after that thread has ended. `read_review_payload` uses the caller's
// connection as store.hpp describes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fernwick_core/managed/review_identity.hpp"
#include "fernwick_core/managed/store.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_core::managed {

inline constexpr std::size_t kMaxReviewRequestBytes = 16'777'216;
inline constexpr std::size_t kMaxReviewChanges = 20'000;
inline constexpr std::size_t kMaxReviewCardBytes = 65'536;
// The largest revision, fence or other integer that travels to the service: 2^53 - 1.
inline constexpr std::uint64_t kMaxServiceInteger = 9'007'199'254'740'991;

inline constexpr std::string_view kReviewRequestTooLarge = "review request exceeds its byte limit";
inline constexpr std::string_view kInvalidReviewEncoding = "invalid stored review encoding";
inline constexpr std::string_view kInvalidReviewOperationId = "invalid review operation ID";
inline constexpr std::string_view kInvalidReviewedSelection = "invalid reviewed selection";
inline constexpr std::string_view kInvalidReviewedSource = "invalid reviewed source file";
inline constexpr std::string_view kInvalidReviewedDefinitions = "invalid reviewed language definitions";
inline constexpr std::string_view kReviewDefinitionsNeedFormat3 = "review definitions require format 3";
inline constexpr std::string_view kReviewedLanguageDiffers = "reviewed language differs from held candidate";
inline constexpr std::string_view kInvalidReviewedFence = "invalid reviewed card fence";
inline constexpr std::string_view kRemovalWithoutBase = "reviewed removal has no file base";
inline constexpr std::string_view kReviewFormatOrLanguageChanged = "review format or language changed";
inline constexpr std::string_view kReviewedContentDiffers = "reviewed content differs from the held candidate";
inline constexpr std::string_view kInvalidFileSharingPolicy = "invalid file sharing policy";
inline constexpr std::string_view kAutomaticNeedsExactBase = "automatic file changes require their exact base";
inline constexpr std::string_view kAutomaticCannotRemove = "automatic file changes cannot remove cards";
inline constexpr std::string_view kInvalidAutomaticBase = "invalid automatic base";
inline constexpr std::string_view kNeedsManualFileReview = "these changes need a manual file review";

// A validated packet. It owns its bytes; `automatic_policy` and `automatic_file` are set together,
// only by `check_file_sharing_policy`.
struct ReviewPacket {
    std::string id;  // the request's operation id, a canonical lower-case UUID
    ReviewIdentity identity;
    std::string request;  // the stored request bytes
    std::string candidate;
    std::optional<std::string> base;
    std::optional<std::string> automatic_policy;
    std::optional<std::string> automatic_file;
    std::uint32_t operations = 0;  // the number of changes, 1 to 20,000

    bool operator==(const ReviewPacket&) const = default;
};

// Checks the identity, the request's canonical encoding and limits, the candidate and base deck
// files, and every change against them; the first failure in that order is returned (the
// failure texts above). The result has no automatic policy.
Result<ReviewPacket> validate_review_payload(ReviewIdentity identity, std::string request, std::string candidate,
                                             std::optional<std::string> base);

// The same checks for a caller that has already read the candidate and base files: `candidate_deck`
// and `base_deck` (null exactly when there is no base) must be the decks read from exactly those
// bytes, found loadable deck files of the identity's local deck. They are not read again.
Result<ReviewPacket> validate_review_payload(ReviewIdentity identity, std::string request, std::string candidate,
                                             std::optional<std::string> base, const model::Deck& candidate_deck,
                                             const model::Deck* base_deck);

// For a packet to be shared without a manual review: `policy` must be a canonical non-nil UUID and
// the packet must have a base; no change may remove a card; the base's cards with the changed ones
// replaced in place and the added ones after them in ascending id order must again be a loadable
// deck file within the size limit. Sets `automatic_policy` and `automatic_file` (compact).
Result<ReviewPacket> check_file_sharing_policy(ReviewPacket packet, std::string_view policy);

// The journalled payload of the review `id`.
struct ReviewPayload {
    std::string request;
    std::string candidate;
    std::optional<std::string> base;
};

// `Store` when the review has no payload row.
Result<ReviewPayload> read_review_payload(sqlite::Connection& connection, std::string_view id);

}  // namespace fernwick_core::managed
