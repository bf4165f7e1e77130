/*
 * Keeps one file review in a shared slot between requests and decides who may still use it. The
 * functions that take the app first compare the caller's replica with the open library and the
 * stored record, under the locks of the guarded step, and only then touch the slot. The slot
 * functions take the slot's own lock inside those, so the order is context first, slot second. A
 * review that no longer fits is answered as expired.
 */
#include "fernwick/sharing/review/held_review.hpp"

#include <utility>

#include "fernwick/shared.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick_core/managed/store.hpp"

namespace fernwick::sharing::review {

namespace managed = fernwick_core::managed;

namespace {

// The checks of the context under both locks, then `step()` with both still held.
template <class Step>
auto with_review_context(AppHandle& app, const account::SessionHandle& session, const managed::Replica& replica,
                         Step&& step) -> std::expected<HeldReview, CommandError> {
    // The step comes last and runs only if all checks pass, so a failed check leaves the held
    // review as it was.
    return run_guarded_step(app, session, [&](AppContext& context) -> std::expected<HeldReview, CommandError> {
        // The folder check's own error names no review; a review of another folder has expired.
        if (!require_same_library(replica.root, context.library.root)) return std::unexpected(review_expired());
        // Two layers: an error means the read failed, while an empty result means the deck has no
        // stored replica.
        auto current = read_replica(context, replica.local);
        if (!current) return std::unexpected(std::move(current.error()));
        if (!*current) return std::unexpected(not_shared_error());
        const auto& stored = **current;
        // The caller's replica may have been read before a wait, so it is compared with the record
        // as stored now.
        if (stored.account != session.account_id || stored.remote != replica.remote ||
            !managed::same_path(stored.path, replica.path)) {
            return std::unexpected(review_expired());
        }
        // An open retention blocks every use of a review, including a mere lookup, with the
        // leaving error.
        auto retention = read_open_retention(context, replica.local);
        if (!retention) return std::unexpected(std::move(retention.error()));
        if (*retention) {
            return std::unexpected(managed_error_to_command_error(managed::ManagedError{managed::ManagedError::Leaving{}}));
        }
        return step();
    });
}

}  // namespace

CommandError file_review_busy_error() { return CommandError("busy", "Another file review is being processed."); }

std::expected<void, CommandError> check_review_context(AppHandle& app, const account::SessionHandle& session,
                                                       const managed::Replica& replica) {
    // The null review is only a filler for the step's return type; the result that counts is
    // whether the checks passed.
    auto checked = with_review_context(app, session, replica, [] { return HeldReview(); });
    if (!checked) return std::unexpected(std::move(checked.error()));
    return {};
}

std::expected<HeldReview, CommandError> store_file_review(AppHandle& app, SharingService& service,
                                                          const account::SessionHandle& session,
                                                          const managed::Replica& replica, HeldReview review) {
    return with_review_context(app, session, replica,
                               [&] { return replace_held_review(service.held_review, std::move(review)); });
}

// Empties the slot whatever token its review has, so a caller acting for one token must look that
// up first with held_file_review.
std::expected<HeldReview, CommandError> take_file_review(AppHandle& app, SharingService& service,
                                                         const account::SessionHandle& session,
                                                         const managed::Replica& replica) {
    return with_review_context(app, session, replica, [&] { return take_held_review(service.held_review); });
}

std::expected<HeldReview, CommandError> held_file_review(AppHandle& app, SharingService& service,
                                                         const account::SessionHandle& session,
                                                         const managed::Replica& replica, std::string_view token) {
    // The result shares ownership, so the caller can go on reading the review after the slot has
    // been replaced or emptied.
    return with_review_context(app, session, replica,
                               [&] { return find_held_review(service.held_review, token, session, replica); });
}

// Hands back the review that was there before, or null. As it leaves with the result, it isn't
// destroyed while the slot is locked.
std::expected<HeldReview, CommandError> replace_held_review(HeldReviewSlot& slot, HeldReview review) {
    auto guard = slot.lock();
    if (!guard) return std::unexpected(poisoned_task_error());
    return std::exchange(**guard, std::move(review));
}

std::expected<HeldReview, CommandError> take_held_review(HeldReviewSlot& slot) {
    auto guard = slot.lock();
    if (!guard) return std::unexpected(poisoned_task_error());
    return std::exchange(**guard, nullptr);
}

std::expected<HeldReview, CommandError> find_held_review(HeldReviewSlot& slot, std::string_view token,
                                                         const account::SessionHandle& session,
                                                         const managed::Replica& replica) {
    auto guard = slot.lock();
    if (!guard) return std::unexpected(poisoned_task_error());
    const HeldReview& held = **guard;
    if (!held) return std::unexpected(review_expired());
    const auto& made_for = held->decks.review_source.replica;
    // The token alone isn't enough: the review must come from the same session generation, account
    // and replica. A review made in generation 3 is expired for a session in generation 4, even
    // with the right token and account.
    const bool same = held->token == token && held->session_generation == session.generation &&
                      made_for.account == session.account_id && made_for.account == replica.account &&
                      made_for.remote == replica.remote && made_for.local == replica.local &&
                      managed::same_path(made_for.root, replica.root) && managed::same_path(made_for.path, replica.path);
    // A mismatch gives the same error as an empty slot, so the answer doesn't tell that another
    // review is held.
    if (!same) return std::unexpected(review_expired());
    return held;
}

}  // namespace fernwick::sharing::review
