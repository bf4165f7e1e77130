// The review journal: every reviewed change set of a shared deck is written into `review_apply`
// (with its payload in `review_payload`) before it is sent, and every step of its way to the
// service is recorded there before the step's effect is relied on, so a restart in any phase
// resumes where the journal says. Phases: ready (never sent), sent (outcome unknown until a
// receipt or refusal is recorded), applied (receipt stored), and the settled complete, refused
// and cancelled; `paused`, `admission_required` and `seen` complete a row's state. A completed
// automatic review is later replaced by a proof that keeps digests, not content.
//
// This module holds the whole life of a row: reading it back (`read_review_apply_row`, which
// checks it), the enqueue step with its creation rules, every transition, resume and admission,
// and the proof upkeep. Each change is one `BEGIN IMMEDIATE` transaction that re-reads the row
// before it decides; a refusal, or an answer that changes nothing, rolls back.
//
// Times come from a `WallClock` that tests replace. Thread-safety: as store.hpp (one connection
// per thread; SQLite serialises writers across connections and processes).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/review_packet.hpp"
#include "fernwick_core/managed/store.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_core::managed {

inline constexpr std::uint32_t kMaxReviewAttempts = 4'294'967'295;
inline constexpr std::size_t kMaxRefusalCodeBytes = 128;
inline constexpr std::size_t kMaxRefusalDetailsBytes = 65'536;
// A proof lives this long after its review settled: 30 days.
inline constexpr std::int64_t kReviewProofLifetimeMs = 2'592'000'000;
// Completed automatic reviews turned into proofs in one upkeep pass.
inline constexpr int kProofsPerPass = 4;

inline constexpr std::string_view kReceiptMismatch = "receipt does not match the reviewed submission";
inline constexpr std::string_view kInvalidReviewPhase = "invalid review phase";
inline constexpr std::string_view kInvalidAttemptHistory = "invalid review attempt history";
inline constexpr std::string_view kTooManyAttempts = "too many review attempts";
inline constexpr std::string_view kReceiptChanged = "review receipt changed";
inline constexpr std::string_view kPacketDiffersFromJournal = "confirmed packet differs from its journal";
inline constexpr std::string_view kInvalidRefusalCode = "invalid review refusal code";
inline constexpr std::string_view kInvalidRefusalDetails = "invalid review refusal details";
inline constexpr std::string_view kClockBeforeEpoch = "system clock precedes epoch";
inline constexpr std::string_view kInvalidClock = "invalid system clock";
inline constexpr std::string_view kRoleCannotApply = "this shared role cannot apply a review";
inline constexpr std::string_view kOperationCompleted = "this review operation already completed";
inline constexpr std::string_view kOperationReused = "review operation ID was reused for different content";
inline constexpr std::string_view kOperationSettled = "this review operation already settled";

enum class ReviewPhase { Ready, Sent, Applied, Complete, Refused, Cancelled };

// "ready", "sent", "applied", "complete", "refused", "cancelled".
std::string_view review_phase_text(ReviewPhase phase);
std::optional<ReviewPhase> parse_review_phase(std::string_view text);

// The service's receipt for an applied packet.
struct ApplyReceipt {
    std::string operation_id;
    std::uint64_t revision = 0;  // the revision the service gave the shared deck
    std::uint32_t applied = 0;   // the number of operations the service applied

    bool operator==(const ApplyReceipt&) const = default;
};

// {"operation_id":...,"revision":...,"applied":...}
std::string encode_apply_receipt(const ApplyReceipt& receipt);
// An object (other keys skipped; each of the three once) or an array of the three values.
json::Result<ApplyReceipt> read_apply_receipt(std::string_view text);

// One journal row as read back.
struct ReviewApply {
    std::string id;
    ReviewIdentity identity;
    ReviewPhase phase = ReviewPhase::Ready;
    std::uint32_t attempts = 0;
    std::uint32_t operations = 0;
    std::optional<ApplyReceipt> receipt;
    std::optional<std::string> refusal;
    bool seen = false;
    std::optional<json::Value> details;
    std::optional<std::int64_t> created_at;
    std::optional<std::int64_t> settled_at;
    bool paused = false;
    std::int64_t control_revision = 0;
    bool admission_required = false;
    std::optional<std::string> automatic_policy;
    // False for an entry rebuilt from a proof, which keeps digests instead of the reviewed source.
    bool source_kept = true;

    bool operator==(const ReviewApply&) const = default;
};

// The journal row `id`, checked: `Changed` without a row; `IdentityConflict` for a row of another
// account (before anything else is looked at); then its identity, its receipt (against the id and
// the operation count), its phase and its attempt count against the phase.
Result<ReviewApply> read_review_apply_row(sqlite::Connection& connection, std::string_view id,
                                          std::string_view account);

// The rows of a statement that yields (sequence, id) pairs, each read with read_review_apply_row,
// in row order; the first failure ends the list. The sequences come along.
Result<std::vector<std::pair<std::int64_t, ReviewApply>>> read_review_apply_rows(sqlite::Connection& connection,
                                                                                 sqlite::Statement& rows,
                                                                                 std::string_view account);

// One send of a journalled review.
struct ReviewAttempt {
    std::string id;
    std::string account;
    std::uint32_t attempt = 0;  // the row's attempts after this send: 1 for the first

    bool operator==(const ReviewAttempt&) const = default;
};

// How `complete_review` decides that an applied review is done.
enum class CompletionRule {
    WhenCaughtUp,  // the deck's replica has confirmed content at the receipt's revision or later
    Always,
    WhenDetached,  // the deck's replica is gone or belongs to another target
};

// --- The clock ----------------------------------------------------------------------------------

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The system's wall clock.
const WallClock& system_wall_clock();

// Milliseconds since the Unix epoch, truncated: "system clock precedes epoch" before it, 0 at it.
Result<std::int64_t> now_ms_checked(const WallClock& clock = system_wall_clock());

// --- Reading ------------------------------------------------------------------------------------

// The journal row, or when there is none the proof of a completed automatic review shown as a
// complete, seen review; `Changed` when there is neither.
Result<ReviewApply> load_review(sqlite::Connection& connection, std::string_view id, std::string_view account);
Result<std::optional<ReviewApply>> load_review_proof(sqlite::Connection& connection, std::string_view id,
                                                     std::string_view account);
// The row's identity and its held candidate.
Result<std::pair<ReviewIdentity, std::string>> load_review_with_payload(sqlite::Connection& connection,
                                                                        std::string_view id, std::string_view account);
Result<bool> review_apply_exists(sqlite::Connection& connection, std::string_view id);

// A journalled packet read back and validated again for sending: the row (for `account`), its
// payload validated with the row's identity, and the row's automatic policy applied when it has
// one. `Invalid` kPacketDiffersFromJournal when the packet's id or operation count disagree.
Result<std::pair<ReviewApply, ReviewPacket>> load_journalled_packet(sqlite::Connection& connection, std::string_view id,
                                                                    std::string_view account);

// --- Writing ------------------------------------------------------------------------------------

// Puts a validated packet into the journal in phase ready. Inside one transaction: first the deck's
// replica must exist (`Changed`) as the packet's target (`IdentityConflict`) without an open leave
// or stop request (`Leaving`), whether or not the packet is queued already; expired proofs are
// removed; an id that has a proof is refused; a row of the same id must hold the same identity,
// policy and payload (else "review operation ID was reused for different content") and is left as
// it is while pending, answers `ReviewUnknown` when sent and paused, is made ready again when it is
// a cancelled automatic review, and is "already settled" otherwise. A new (or revived) row needs an
// "owner" or "edit" role, for an automatic packet the current file-sync token, no other unpaused
// pending review of the deck (`ReviewPending`), and room in the storage budget.
Result<void> enqueue_review(sqlite::Connection& connection, const ReviewPacket& packet,
                            const WallClock& clock = system_wall_clock());

// Before each send: ready or sent, not paused, no admission required (else `ReviewPending`), and
// no leave or stop request open for the deck (`Leaving`); counts one attempt.
Result<ReviewAttempt> mark_review_sent(sqlite::Connection& connection, std::string_view id, std::string_view account);

// The service's receipt for the sent packet: sent becomes applied (a paused row stays paused). The
// same receipt again succeeds without writing; another one is "review receipt changed". An
// automatic review moves its deck's accepted file-sync base on to the packet's automatic file.
Result<void> record_review_applied(sqlite::Connection& connection, const ReviewPacket& packet,
                                   const ApplyReceipt& receipt);

// Applied becomes complete under `rule` (`ReviewRefreshing` while not yet); complete again is a
// success; any other phase `ReviewUnknown`.
Result<void> complete_review(sqlite::Connection& connection, std::string_view id, std::string_view account,
                             CompletionRule rule, const WallClock& clock = system_wall_clock());

// The service refused the packet: sent becomes refused. Without `definitive` only a refusal of the
// first and only send is believed (`ReviewUnknown` otherwise); the same code again succeeds.
Result<void> refuse_review(sqlite::Connection& connection, const ReviewAttempt& attempt, std::string_view code,
                           const std::optional<json::Value>& details, bool definitive,
                           const WallClock& clock = system_wall_clock());

// Ready (or cancelled again, keeping the first settle time) becomes cancelled; a review that was
// ever sent cannot be withdrawn (`ReviewUnknown`).
Result<void> cancel_review(sqlite::Connection& connection, std::string_view id, std::string_view account,
                           const WallClock& clock = system_wall_clock());

// Holds a sent review; settled reviews and paused applied ones succeed without writing; ready and
// unpaused applied ones are `ReviewUnknown`.
Result<void> pause_review(sqlite::Connection& connection, std::string_view id, std::string_view account);

// Releases a paused sent review, which then needs admission before its next send. Needs the
// `control_revision` the caller saw, and the same deck conditions as a new review.
Result<void> resume_review(sqlite::Connection& connection, std::string_view id, std::string_view account,
                           std::int64_t control_revision);

// Clears the admission a resumed review waits for.
Result<void> admit_review(sqlite::Connection& connection, std::string_view id, std::string_view account);

// The user acknowledged the outcome of a settled or paused review.
Result<void> mark_review_seen(sqlite::Connection& connection, std::string_view id, std::string_view account);

// Forgets one settled review, or a paused sent one; automatic complete reviews stay.
Result<void> delete_review(sqlite::Connection& connection, std::string_view id, std::string_view account);

// --- Proofs -------------------------------------------------------------------------------------

// Removes proofs whose `expires_at` is not after `now`.
Result<void> remove_expired_review_proofs(sqlite::Connection& connection, std::int64_t now);

// One upkeep pass: removes expired proofs, then turns up to four of the oldest completed automatic
// reviews into proofs, each in its own transaction. True when more of them wait.
Result<bool> prove_completed_automatic_reviews(sqlite::Connection& connection,
                                               const WallClock& clock = system_wall_clock());

}  // namespace fernwick_core::managed
