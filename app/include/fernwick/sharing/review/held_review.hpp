// The file review held between the actions of one file review, and the check that every review
// action runs before it starts and after each wait: the same signed-in session, the same library
// folder, the same replica of the deck (account, shared deck, file) and no leave or stop-sharing
// request running for it. The held review is reached only through its token, and only for the
// session, deck, library folder and file it was made for.
//
// Thread-safety: any thread. The context check takes the account-state lock, then `Shared`, holds
// both for its operation's step and releases both before it returns; the held-review slot's lock
// is taken last, only for the slot's own step. No lock is held across a wait.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "fernwick/account/account.hpp"
#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/sharing/journal_rows.hpp"
#include "fernwick/sharing/review/file_review.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/managed/replica.hpp"

namespace fernwick::sharing::review {

using HeldReview = std::shared_ptr<const FileReview>;
using HeldReviewSlot = PoisonableMutex<HeldReview>;

// busy "Another file review is being processed.": the answer while another review action, or
// the review-apply worker, holds the permit.
CommandError file_review_busy_error();

// The review context check: cancelled "The signed-in account changed." for another session; the
// `Shared` lock's errors; review-expired for another library folder or a replica of another
// account, shared deck or file; not-found "This deck is not shared." without a replica; the store's
// error, or leaving-deck, for an unfinished leave or stop-sharing request.
std::expected<void, CommandError> check_review_context(AppHandle& app, const account::SessionHandle& session,
                                                       const fernwick_core::managed::Replica& replica);

// The check, then under it: the slot holds `review` (the review held before is given back); the
// review the slot holds is taken out; the held review for `token`.
std::expected<HeldReview, CommandError> store_file_review(AppHandle& app, SharingService& service,
                                                          const account::SessionHandle& session,
                                                          const fernwick_core::managed::Replica& replica,
                                                          HeldReview review);
std::expected<HeldReview, CommandError> take_file_review(AppHandle& app, SharingService& service,
                                                         const account::SessionHandle& session,
                                                         const fernwick_core::managed::Replica& replica);
std::expected<HeldReview, CommandError> held_file_review(AppHandle& app, SharingService& service,
                                                         const account::SessionHandle& session,
                                                         const fernwick_core::managed::Replica& replica,
                                                         std::string_view token);

// The slot's own steps, each under the slot's lock only (io "poisoned lock: another task failed
// inside" when it is poisoned).
std::expected<HeldReview, CommandError> replace_held_review(HeldReviewSlot& slot, HeldReview review);
std::expected<HeldReview, CommandError> take_held_review(HeldReviewSlot& slot);
// The held review when its token is `token` byte for byte, it was made under the session's
// generation and account, and its replica has the request replica's account, shared deck, local
// deck, library folder and file; else review-expired (also for an empty slot).
std::expected<HeldReview, CommandError> find_held_review(HeldReviewSlot& slot, std::string_view token,
                                                         const account::SessionHandle& session,
                                                         const fernwick_core::managed::Replica& replica);

}  // namespace fernwick::sharing::review
