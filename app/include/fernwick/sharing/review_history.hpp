// The review journal as the page reads and tidies it: "review-history" (pages of reviews of one
// deck or of the whole account, newest first), "review-summary" (the reviews under way),
// "review-dismiss" (marks an outcome seen), "review-forget" and "review-forget-settled" (forget
// settled reviews and their kept source copies). Completed automatic reviews are never listed,
// counted among the settled ids or forgotten here.
//
// Thread-safety: a task on the runtime. The five actions share one permit that they only try
// ("busy" "Review history is being updated."); the store work runs as a job on the pool for
// blocking work with its own connection, and no lock is held while it runs.
#pragma once

#include <memory>

#include "fernwick/sharing/sharing_request.hpp"

namespace fernwick::sharing {

// Runs one of the five actions; `done` is called once.
void review_history_action(std::shared_ptr<SharingRequest> request, SharingDone done);

}  // namespace fernwick::sharing
