// Sending a journalled review to the service and recording what came of it.
//
// `apply_review` carries one queued review through the service: it counts the attempt in the
// journal, posts the stored request bytes unchanged to "/decks/{remote}/apply", records the
// service's receipt, reads the shared deck back, places it in the library and completes the
// entry. An entry that already holds a receipt is only finished. A failed send is settled by
// `settle_failed_apply`: a refusal is written only when the answer proves it (it names this
// operation as refused, or it refuses the first and only send with a request id), an expired
// review is paused, and anything else leaves the entry `sent` so that the next step resends the
// same request under the same operation id.
//
// Every store step runs inside the review match check (`run_review_step`): the session must still
// be the signed-in one, the library folder and the deck's replica must still be the review's.
//
// Thread-safety: any thread. The steps take the account-state lock and then the `Shared` lock,
// and release both before a request, a blocking job or an event; `done` runs once, on the
// runtime or before the call returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fernwick/account/account.hpp"
#include "fernwick/sharing/guards.hpp"
#include "fernwick/sharing/store_steps.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/review_journal.hpp"
#include "fernwick_core/managed/review_packet.hpp"

namespace fernwick::sharing {

using ReviewStatusDone = std::function<void(Checked<fernwick_core::json::Value>)>;

// The review match check around `step(connection)`, which answers a managed Result: the review's
// account is the session's, the session is still signed in, the context's library folder is the
// review's and the deck's replica still has the review's account, shared deck and path (else
// review-expired "Open this file review again."). A store error becomes review_expired_error's.
template <class Step>
auto run_review_step(AppHandle& app, const account::SessionHandle& session,
                     const fernwick_core::managed::ReviewIdentity& review, Step&& step)
    -> Checked<typename decltype(step(std::declval<fernwick_core::sqlite::Connection&>()))::value_type>;

// The program clock's wall time, which stamps the review journal's rows (a test's manual clock
// stamps them too).
fernwick_core::managed::WallClock review_wall_clock(AppHandle& app);

// The match check alone.
Checked<void> check_review_match(AppHandle& app, const account::SessionHandle& session,
                                 const fernwick_core::managed::ReviewIdentity& review);

// A blocking store job of the review steps: `body` runs on the pool for blocking work with its own
// store connection and its answer goes to `done`. A job that throws answers io with the text, one
// that ends without answering io "channel closed". When nobody waits for the answer any more, the
// answer is dropped and `wake` is signalled, so that the review-apply worker takes the queue up.
void run_review_job(Runtime& runtime, std::shared_ptr<WakeSignal> wake, std::function<Checked<void>()> body,
                    std::function<void(Checked<void>)> done);
// The end of such a job: hands `result` to `reply`, or signals `wake` when `waiter` has gone.
void deliver_review_job(OneShot<Checked<void>>::Sender reply, const std::weak_ptr<void>& waiter, WakeSignal& wake,
                        Checked<void> result);

// Records `receipt` for the automatic review `review` through a connection of its own.
Checked<void> record_receipt_job(const std::filesystem::path& store, const fernwick_core::managed::ReviewPacket& review,
                                 const fernwick_core::managed::ApplyReceipt& receipt);

// Sends or finishes the journalled review `review` of `replica`'s deck; answers the review's
// status (review_apply_status) or the error.
void apply_review(std::shared_ptr<SharingService> sharing, AppHandle& app, account::SessionHandle session,
                  fernwick_core::managed::Replica replica,
                  std::shared_ptr<const fernwick_core::managed::ReviewPacket> review, ReviewStatusDone done);

// --- Settling a failed send -------------------------------------------------------------------------

// Writes what the service's `error` proves about the send `attempt` and answers the error to return:
// `error` itself, or the failure of the recording.
CommandError settle_failed_apply(AppHandle& app, const account::SessionHandle& session,
                                 const fernwick_core::managed::ReviewIdentity& review,
                                 const fernwick_core::managed::ReviewAttempt& attempt, CommandError error);

// The service's code when the error is a definite refusal: status 400, 403, 404, 409, 413 or 422
// with text `server_code` and `request_id`.
std::optional<std::string> definite_refusal_code(const CommandError& error);
// Status 410 with `server_code` "REVIEW_EXPIRED" and a text `request_id`.
bool has_review_expired(const CommandError& error);
// The bounded summary of the limits the refusal names (keys sorted), or none when it names none.
std::optional<fernwick_core::json::Value> limit_details(const CommandError& error);
// The valid {id, reason} entries among the first 100 elements of `cards`.
fernwick_core::json::Value copy_card_reasons(const fernwick_core::json::Value& cards);

// --- Template definitions ---------------------------------------------------------------------------

namespace review_apply_detail {
// Checks the context against the review (folder, replica); the caller holds both locks.
Checked<void> check_context(AppContext& context, const fernwick_core::managed::ReviewIdentity& review);
CommandError other_account_error();
}  // namespace review_apply_detail

template <class Step>
auto run_review_step(AppHandle& app, const account::SessionHandle& session,
                     const fernwick_core::managed::ReviewIdentity& review, Step&& step)
    -> Checked<typename decltype(step(std::declval<fernwick_core::sqlite::Connection&>()))::value_type> {
    using Value = typename decltype(step(std::declval<fernwick_core::sqlite::Connection&>()))::value_type;
    if (review.account != session.account_id) return std::unexpected(review_apply_detail::other_account_error());
    return run_guarded_step(app, session, [&](AppContext& context) -> Checked<Value> {
        if (auto matching = review_apply_detail::check_context(context, review); !matching) {
            return std::unexpected(std::move(matching.error()));
        }
        auto result = step(context.sharing_store);
        if (!result) return std::unexpected(review_expired_error(std::move(result.error())));
        if constexpr (std::is_void_v<Value>) {
            return {};
        } else {
            return std::move(*result);
        }
    });
}

}  // namespace fernwick::sharing
