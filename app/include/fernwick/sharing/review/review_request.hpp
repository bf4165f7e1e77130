// The nine actions of a file review: "review-file" reviews the deck's library file with the
// service and holds the review; "review-page", "review-card" and "review-close" read or forget
// it; "review-apply" checks the learner's selection and hands it to applying; "review-retry",
// "review-cancel", "review-stop" and "review-status" steer and follow a queued review apply.
//
// Every action first reads the deck's replica, requires the account that joined it and checks the
// review context. Then all but "review-stop" and "review-status" take their permit without waiting
// (busy "Another file review is being processed." when it is taken): the file-review permit for
// the first four, the review-apply permit for "review-apply", "review-retry" and "review-cancel",
// whose release wakes the worker that applies reviewed edits. After each wait the context is
// checked again, and its error is the answer when it fails. Nothing of a file review is saved.
//
// Thread-safety: one task on the runtime; reading files, building the review and its pages and
// checking a selection run on the pool for blocking work; no lock is held across a wait.
#pragma once

#include <memory>

#include "fernwick/sharing/sharing_request.hpp"

namespace fernwick::sharing::review {

// Runs one of the nine actions for the request's deck (which the caller made sure is given).
void review_request(std::shared_ptr<SharingRequest> request, SharingDone done);

}  // namespace fernwick::sharing::review
