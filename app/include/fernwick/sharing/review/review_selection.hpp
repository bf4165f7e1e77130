// The check of a learner's selection of reviewed changes before it leaves the device: the
// selected card changes are applied to the service's deck, the resulting deck is checked against
// every limit and read back as a deck file, and the review request that applying will journal and
// send is written and validated against the held candidate file.
//
// Only cards travel this way: the resulting deck keeps the service deck's title, description,
// languages, purpose and order, and its study direction stays off.
//
// Thread-safety: reads the review only; may run beside pages and card views of the same review.
// Belongs on the pool for blocking work.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "fernwick/command_error.hpp"
#include "fernwick/sharing/review/file_review.hpp"
#include "fernwick_core/managed/review_diff.hpp"
#include "fernwick_core/managed/review_packet.hpp"
#include "fernwick_core/model.hpp"

namespace fernwick::sharing::review {

// The most cards of a resulting deck, and of distinct languages of its cards' `meaning` texts.
inline constexpr std::size_t kMaxResultCards = 10'000;
inline constexpr std::size_t kMaxResultMeaningLanguages = 16;

// The checked packet of the selection (ids in the caller's order). A study member gets
// "permission-denied" before anything else is looked at; a selection that cannot be applied gets
// "review-selection" "Review the selected changes before applying them." with `data` naming the
// reason ("empty"; "unknown", "unavailable" or "duplicate" with the `id`; "too-many-cards" or
// "too-many-languages" with the `count`; "too-large"; "invalid-result" with the problems found).
std::expected<fernwick_core::managed::ReviewPacket, CommandError> check_review_selection(
    const FileReview& review, std::span<const std::string> selected);

// The deck that the service would hold after the selected changes (in review order): the
// service's deck settings with the study direction off, its cards in their order with the edits
// in place and the removals left out, then the additions. The format is the service deck's.
fernwick_core::model::Deck resulting_deck(const fernwick_core::model::Deck& current,
                                          std::span<const fernwick_core::managed::SelectedReviewCard> picked);

}  // namespace fernwick::sharing::review
