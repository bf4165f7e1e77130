/*
 * Tells which sharing action names belong to reviews and sends each such request to its handler.
 * is_review_action is the gate: route_review_action passes a name outside its two lists to
 * export_review, so callers must ask the gate first.
 */
#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/review/review_request.hpp"
#include "fernwick/sharing/review_history.hpp"
#include "fernwick/sharing/sharing_request.hpp"

namespace fernwick::sharing {

namespace {

// A name added here passes is_review_action and is routed to review_request with no other change.
constexpr std::array<std::string_view, 9> kFileReviewActions = {
    "review-file",   "review-page",   "review-card",   "review-stop",  "review-close",
    "review-apply",  "review-retry",  "review-status", "review-cancel"};
constexpr std::array<std::string_view, 5> kReviewHistoryActions = {
    "review-history", "review-summary", "review-forget", "review-forget-settled", "review-dismiss"};

// Whole names are compared, so review-forget does not match review-forget-settled.
bool listed(std::string_view name, std::span<const std::string_view> names) {
    return std::ranges::any_of(names, [&](std::string_view known) { return known.size() == name.size() && known == name; });
}

}  // namespace

bool is_review_action(std::string_view name) {
    return listed(name, kFileReviewActions) || listed(name, kReviewHistoryActions) || name == "review-export";
}

void route_review_action(std::shared_ptr<SharingRequest> request, SharingDone done) {
    if (listed(request->action, kFileReviewActions)) {
        // The file actions need a deck id; the other two routes are taken without this test.
        if (!request->deck) return done(std::unexpected(not_shared_error()));
        return review::review_request(std::move(request), std::move(done));
    }
    if (listed(request->action, kReviewHistoryActions)) return review_history_action(std::move(request), std::move(done));
    export_review(std::move(request), std::move(done));
}

}  // namespace fernwick::sharing
