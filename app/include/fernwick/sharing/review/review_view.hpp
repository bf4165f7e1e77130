// What the interface reads of a held file review: a page of its changes ("review-page"), one
// changed card side by side in the service's deck, the library file and the base, with the
// custom languages it uses ("review-card"); and the reader of the card ids that the learner
// selected for applying.
//
// Thread-safety: reads the review only, which jobs share; belongs on the pool for blocking work.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick/command_error.hpp"
#include "fernwick/sharing/review/file_review.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick::sharing::review {

// The largest `offset` a page request may name.
inline constexpr std::uint64_t kMaxReviewPageOffset = 20'000;

// "review-page": `offset` an integer from 0 to 20,000 ("invalid" "Invalid review page."
// otherwise), answered by review_page. "review-card": `id` a text of 1 to 128 bytes that must be
// one of the review's changes ("review-expired" "Open this file review again." otherwise),
// answered by the card view {base, candidate, current, custom_languages, id, token}. Any other
// action: "invalid" "Unknown sharing action.".
std::expected<fernwick_core::json::Value, CommandError> read_review_view(std::string action,
                                                                         fernwick_core::json::Value input,
                                                                         std::shared_ptr<const FileReview> review);

// The elements of `selected` as card ids, in order with repeats; the first element that is not a
// string holding a valid id fails the whole list with "invalid" "Invalid reviewed card ID.".
std::expected<std::vector<std::string>, CommandError> read_selected_card_ids(
    std::span<const fernwick_core::json::Value> elements);

}  // namespace fernwick::sharing::review
