// The durable queue of reviewed change sets: admission by the service, entry into the review
// journal, resuming and letting a queued review through its admission, and advancing one queued
// review a step.
//
// - `admit_review` has the service admit a reviewed change set ("review-admit", or "sync-admit"
//   for an automatic one) and rewrites its request with the issued operation id. Nothing local is
//   written.
// - `control_review_apply` takes the sharing permit (waiting at most the permit wait), runs the
//   request's store step (queueing on the pool for blocking work, resume or the admission check in
//   place), and refuses to send while live-editing work of the deck is kept on this PC: the entry
//   is then cancelled (a new one) or paused. Otherwise it clears the admission flag, gives the
//   permit back and hands the review to `apply_review`.
// - `advance_review_apply` reads a queued review afresh, checks its stored packet again and
//   decides from its phase and flags which of these steps it needs.
//
// Thread-safety: any thread; `done` runs once, on the runtime or before the call returns. Locks as
// review_apply.hpp: account state, then `Shared`, none held across a wait or an event.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "fernwick/sharing/review_apply.hpp"

namespace fernwick::sharing {

// What one control call is to do with the review.
struct ControlRequest {
    enum class Kind { Ready, Resume, Admission };
    Kind kind = Kind::Ready;
    // For Resume: the control revision the caller read from the stored entry.
    std::int64_t control_revision = 0;
};

void control_review_apply(ControlRequest request, std::shared_ptr<SharingService> sharing, AppHandle& app,
                          account::SessionHandle session, fernwick_core::managed::Replica replica,
                          std::shared_ptr<const fernwick_core::managed::ReviewPacket> review, ReviewStatusDone done);

// The blocking store steps: queueing the review in the journal, and the admission check (the
// entry is unsettled, not paused and waits for its admission; review-unknown otherwise).
fernwick_core::managed::Result<void> enqueue_review_apply(const std::filesystem::path& store,
                                                          const fernwick_core::managed::ReviewPacket& review,
                                                          const fernwick_core::managed::WallClock& clock);
fernwick_core::managed::Result<void> check_review_admission(fernwick_core::sqlite::Connection& store,
                                                            std::string_view id, std::string_view account);

// The admission check, before and after the rewrite: the session, the library folder, the deck's
// replica as the caller knew it (not-found "This deck is not shared." without one; review-expired
// "Open this file review again." for another folder, account, shared deck or path), and no leave
// or stop-sharing request open ("leaving-deck").
Checked<void> check_admission(AppHandle& app, const account::SessionHandle& session,
                              const fernwick_core::managed::Replica& replica);

using AdmittedDone = std::function<void(Checked<fernwick_core::managed::ReviewPacket>)>;

// The admitted review: `review` with the issued operation id as its id and in its request.
void admit_review(std::shared_ptr<const fernwick_core::managed::ReviewPacket> review, AppHandle& app,
                  account::SessionHandle session, fernwick_core::managed::Replica replica, AdmittedDone done);
// Rewrites the request's `operation_id` and checks the packet again.
fernwick_core::managed::Result<fernwick_core::managed::ReviewPacket> prepare_admitted_request(
    const fernwick_core::managed::ReviewPacket& review, const std::string& operation_id);

// One step of the queued review `id`; `resume` lets a paused entry be resumed.
void advance_review_apply(std::string id, std::shared_ptr<SharingService> sharing, AppHandle& app,
                          account::SessionHandle session, fernwick_core::managed::Replica replica, bool resume,
                          ReviewStatusDone done);

// A queued review read back and checked again: its entry and its validated packet. io "invalid
// stored review intent" when the packet's operation id or change count is not the entry's.
using LoadedReview = std::pair<fernwick_core::managed::ReviewApply, fernwick_core::managed::ReviewPacket>;
fernwick_core::managed::Result<LoadedReview> load_review_for_advance(const std::filesystem::path& store,
                                                                     const std::string& id, const std::string& account);

}  // namespace fernwick::sharing
