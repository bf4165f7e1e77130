// What the interface shows of the review journal: the review a shared deck displays, the history
// of reviews page by page (for one deck or for the whole account), the counts of pending reviews,
// and forgetting settled reviews in bulk. Completed automatic reviews appear nowhere here.
//
// Thread-safety: as store.hpp. The queries are single statements; `delete_review_history` is one
// `BEGIN IMMEDIATE` transaction, all or nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/managed/review_journal.hpp"
#include "fernwick_core/managed/store.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_core::managed {

// A page holds one entry more than the interface shows, to tell whether another page follows.
inline constexpr std::size_t kReviewHistoryPageRows = 21;
inline constexpr std::size_t kMaxForgottenReviews = 1'024;

inline constexpr std::string_view kInvalidHistoryCursor = "invalid review history cursor";
inline constexpr std::string_view kInvalidHistorySelection = "invalid review history selection";

struct ReviewHistoryEntry {
    std::string id;
    std::int64_t sequence = 0;
    ReviewApply review;

    bool operator==(const ReviewHistoryEntry&) const = default;
};

struct PendingReviewCounts {
    std::uint32_t active = 0;  // ready or applied (paused or not), and sent but not paused
    std::uint32_t paused = 0;  // sent and paused

    bool operator==(const PendingReviewCounts&) const = default;
};

// An unpaused pending review first; else the newest unacknowledged refused, paused or manual
// complete review; none for a deck whose replica no longer matches the review.
Result<std::optional<std::string>> current_review_id(sqlite::Connection& connection, const std::filesystem::path& root,
                                                     std::string_view local, std::string_view account);

// The deck's latest settled automatic review: the newest complete automatic journal row against
// the newest proof, the proof chosen only when it settled strictly later. None when neither exists.
// The id only; the caller loads the entry and checks that it still belongs to the deck.
Result<std::optional<std::string>> latest_settled_review_id(sqlite::Connection& connection,
                                                            const std::filesystem::path& root, std::string_view local,
                                                            std::string_view account);

// Newest first, at most 21 entries with a sequence below `cursor` (all when absent). A cursor
// that is not above 0 is "invalid review history cursor".
Result<std::vector<ReviewHistoryEntry>> review_history_page_for_deck(sqlite::Connection& connection,
                                                                     const std::filesystem::path& root,
                                                                     std::string_view local, std::string_view account,
                                                                     std::optional<std::int64_t> cursor);
Result<std::vector<ReviewHistoryEntry>> review_history_page(sqlite::Connection& connection, std::string_view account,
                                                            std::optional<std::int64_t> cursor);

// The ids of the account's settled reviews (automatic complete ones left out), oldest first.
Result<std::vector<std::string>> settled_review_ids(sqlite::Connection& connection, std::string_view account);

// The ids of the account's reviews under `root` that are still to be taken up, in queue order:
// unpaused ready or sent ones, and applied ones paused or not.
Result<std::vector<std::string>> queued_review_ids(sqlite::Connection& connection, const std::filesystem::path& root,
                                                   std::string_view account);

Result<PendingReviewCounts> count_pending_reviews(sqlite::Connection& connection, std::string_view account);

// Whether a review of the deck is on its way to the service: ready, sent or applied, and not
// paused. The answer of `ensure_no_pending_review` (retention.hpp) as a flag; its other failures
// are returned. Runs in the caller's transaction when there is one.
Result<bool> has_pending_review(sqlite::Connection& connection, const std::filesystem::path& root,
                                std::string_view local);

// Forgets 1 to 1,024 distinct reviews; automatic complete ones and proofs are passed over. A
// pending review, or an id with neither a row nor a proof, anywhere in the list rolls it all back.
Result<void> delete_review_history(sqlite::Connection& connection, const std::vector<std::string>& ids,
                                   std::string_view account);

}  // namespace fernwick_core::managed
