/*
 * Keeps a journal of reviews in SQLite, so that a review's path to the service survives a restart
 * and can be checked before each step. A review is queued as ready, becomes sent when an attempt
 * number is taken, applied when a matching receipt arrives, and complete once the chosen
 * completion rule holds; refusal and cancellation are the other two ends. The calls that move a
 * review between phases read its current state and write the new one inside a single immediate
 * transaction, and a repeated call with the same outcome mostly succeeds without harm. Completed
 * automatic reviews are later condensed into expiring proofs, which readers fall back on and which
 * stop the same id from being queued again.
 */
#include "fernwick_core/managed/review_journal.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "fernwick_core/hash.hpp"
#include "fernwick_core/managed/file_sync.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/retention.hpp"
#include "fernwick_core/managed/review_budget.hpp"
#include "json_records.hpp"
#include "statements.hpp"

namespace fernwick_core::managed {
namespace {

using statements::Blob;
using statements::Text;

// The position of each text must equal the numeric value of its ReviewPhase, because
// review_phase_text and parse_review_phase convert by index alone. The same spellings also appear
// as literals in the SQL below, so a changed text must change there and in stored rows too.
constexpr std::array<std::string_view, 6> kPhaseTexts = {"ready",    "sent",    "applied",
                                                         "complete", "refused", "cancelled"};

std::unexpected<ManagedError> invalid(std::string_view text) {
    return std::unexpected(ManagedError::invalid(text));
}
template <typename Case>
std::unexpected<ManagedError> fail() {
    return std::unexpected(ManagedError{Case{}});
}

// These three phases and the three in is_settled split all six between them. A new phase has to be
// placed in one of the two, or enqueue_review, pause_review and delete_review will treat it as
// neither.
bool is_pending(ReviewPhase phase) {
    return phase == ReviewPhase::Ready || phase == ReviewPhase::Sent || phase == ReviewPhase::Applied;
}
bool is_settled(ReviewPhase phase) {
    return phase == ReviewPhase::Complete || phase == ReviewPhase::Refused || phase == ReviewPhase::Cancelled;
}

// Zero is out of range as well as anything above kMaxServiceInteger, so a receipt with revision 0
// never matches.
bool valid_service_integer(std::uint64_t value) {
    return value >= 1 && value <= kMaxServiceInteger;
}

// A receipt of the review `id` with `operations` changes.
bool receipt_matches(const ApplyReceipt& receipt, std::string_view id, std::uint32_t operations) {
    // The count must be exact: for a review of 3 operations, a receipt that reports 2 applied is a
    // mismatch, not a partial success.
    return receipt.operation_id == id && receipt.applied == operations && valid_service_integer(receipt.revision);
}

// Runs `decide` inside one `BEGIN IMMEDIATE` transaction; it answers whether to commit (false:
// nothing was written, so the transaction is rolled back). A failure rolls back too.
template <class Decide>
Result<void> in_transaction(sqlite::Connection& connection, Decide&& decide) {
    // An immediate transaction takes SQLite's write lock at the start, so what `decide` reads
    // cannot be changed by another connection before its own writes commit.
    auto transaction = begin_store_transaction(connection, sqlite::TransactionKind::Immediate);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    Result<bool> write = decide();
    if (!write) return std::unexpected(std::move(write.error()));
    if (!*write) return {};
    return commit_store_transaction(*transaction);
}

// --- Column reads ----------------------------------------------------------------------------------

struct ColumnReader {
    // Borrowed: the statement must outlive the reader and be positioned on a row whenever a method
    // is called.
    const sqlite::Statement& row;
    // Indexed by result column, so the array must list the names in the same order as the SELECT.
    const char* const* names;

    // SQLite lets a column hold a value of another type and converts it quietly on read, so the
    // stored type is checked before any value is taken.
    Result<void> expect(int column, int type, bool nullable = false) const {
        return statements::expect_column(row, column, names[column], type, nullable);
    }
    // The stored integer has 64 signed bits. Without the range check the cast would wrap, turning
    // 4294967296 into 0 and -1 into 4294967295; both are reported as a store fault instead.
    Result<std::uint32_t> u32(int column) const {
        if (auto typed = expect(column, SQLITE_INTEGER); !typed) return std::unexpected(std::move(typed.error()));
        std::int64_t value = row.column_int64(column);
        if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
            return statements::store_fault(fmt::format("Integer {} out of range at index {}", value, column));
        }
        return static_cast<std::uint32_t>(value);
    }
    // NULL passes the type check and comes back as an empty optional inside a successful result,
    // so callers have to test the result first and the optional second.
    Result<std::optional<std::int64_t>> optional_int(int column) const {
        if (auto typed = expect(column, SQLITE_INTEGER, true); !typed) return std::unexpected(std::move(typed.error()));
        if (row.column_is_null(column)) return std::optional<std::int64_t>();
        return std::optional(row.column_int64(column));
    }
    Result<std::optional<std::string>> optional_text(int column) const {
        if (auto typed = expect(column, SQLITE_TEXT, true); !typed) return std::unexpected(std::move(typed.error()));
        if (row.column_is_null(column)) return std::optional<std::string>();
        return std::optional(row.column_text(column));
    }
};

// Same order as kSelectRow. read_review_apply_row addresses columns by these positions, so a
// column added in the middle shifts every index after it.
constexpr const char* kRowColumns[] = {"root",
                                       "local",
                                       "account",
                                       "remote",
                                       "path",
                                       "source",
                                       "phase",
                                       "attempts",
                                       "operations",
                                       "receipt",
                                       "refusal",
                                       "seen",
                                       "details",
                                       "created_at",
                                       "settled_at",
                                       "paused",
                                       "control_revision",
                                       "admission_required",
                                       "automatic_policy"};

// The first six columns are the identity, from root to source. The other statements passed to
// read_review_identity in this file begin with the same six in the same order; keep them aligned.
constexpr std::string_view kSelectRow =
    "SELECT root,local,account,remote,path,source,phase,attempts,operations,receipt,refusal,seen,details,created_at,"
    "settled_at,paused,control_revision,admission_required,automatic_policy FROM review_apply WHERE id=?";

// Text that does not parse gives a Metadata error, while a well-formed receipt for another id,
// another operation count or an invalid revision gives kReceiptMismatch. Both the journal and the
// proof reader go through here, so a stored receipt is checked again on every load.
Result<ApplyReceipt> checked_receipt(std::string_view text, std::string_view id, std::uint32_t operations) {
    auto receipt = read_apply_receipt(text);
    if (!receipt) return std::unexpected(ManagedError{ManagedError::Metadata{std::move(receipt.error())}});
    if (!receipt_matches(*receipt, id, operations)) return invalid(kReceiptMismatch);
    return std::move(*receipt);
}

// --- The deck a review belongs to --------------------------------------------------------------------

bool role_can_apply(const json::Value& view) {
    // A view that is not an object, lacks a role or has a role that is not a string grants
    // nothing. The is_string test must stay ahead of get_ref, which asks for a string.
    if (!view.is_object()) return false;
    auto role = view.find("role");
    return role != view.end() && role->is_string() &&
           (role->get_ref<const std::string&>() == "owner" || role->get_ref<const std::string&>() == "edit");
}

// The deck a review is for, as long as a review of it may still head for the service at all: the
// replica exists (`Changed`), is the review's target (`IdentityConflict`) and has no open leave
// or stop request (`Leaving`).
Result<Replica> check_review_target(sqlite::Connection& connection, const ReviewIdentity& identity) {
    auto replica = read_replica_metadata(connection, identity.root, identity.local);
    if (!replica) return std::unexpected(std::move(replica.error()));
    // The outer result tells whether the read worked and the inner optional whether the deck
    // exists, hence the two tests before the replica is used.
    if (!*replica) return fail<ManagedError::Changed>();
    if (!same_review_target(identity, **replica)) return fail<ManagedError::IdentityConflict>();
    if (auto leaving = ensure_no_pending_retention(connection, identity.root, identity.local); !leaving) {
        return std::unexpected(std::move(leaving.error()));
    }
    return std::move(**replica);
}

// The conditions under which a review may head for the service: those of check_review_target, the
// role may apply reviews, an automatic review still has the deck's file-sync token (`Changed`),
// and no other unpaused review of the deck is pending (`ReviewPending`).
Result<void> check_review_deck(sqlite::Connection& connection, const ReviewIdentity& identity,
                               const std::optional<std::string>& automatic_policy) {
    auto replica = check_review_target(connection, identity);
    if (!replica) return std::unexpected(std::move(replica.error()));
    if (!role_can_apply(replica->view)) return invalid(kRoleCannotApply);
    // An empty policy skips the token comparison. That is the case for a manual review, and also
    // for resume_review, which passes no policy whatever kind of review it resumes.
    if (automatic_policy) {
        auto token = select_file_sync_token(connection, *replica);
        if (!token) return std::unexpected(std::move(token.error()));
        if (*token != automatic_policy) return fail<ManagedError::Changed>();
    }
    // This check is given only root and local, so it has no way to leave out the caller's own
    // review. Callers must run it while their review is absent, cancelled or paused, not after
    // they have made it pending.
    return ensure_no_pending_review(connection, identity.root, identity.local);
}

// What the journal holds under a packet's id: the row's identity, policy and phase, and whether its
// payload is the packet's.
struct JournalledUnderId {
    ReviewIdentity identity;
    std::optional<std::string> automatic_policy;
    // Still the stored text; enqueue_review parses it only after the identity, policy and payload
    // have been found equal.
    std::string phase;
    bool paused = false;
    bool same_payload = false;
};

// Looks up by id alone and leaves the comparison of identity and policy to enqueue_review; only
// the payload bytes are compared in SQL, which avoids copying the blobs out.
Result<std::optional<JournalledUnderId>> journalled_under_id(sqlite::Connection& connection,
                                                             const ReviewPacket& packet) {
    // The base is compared with IS because it may be NULL on both sides: NULL IS NULL is true,
    // whereas NULL = NULL yields NULL, which would read as 0 and make a review without a base look
    // different from itself.
    auto statement = statements::prepare(
        connection,
        "SELECT root,local,account,remote,path,source,automatic_policy,phase,paused,"
        "request=?2 AND candidate=?3 AND base IS ?4 FROM review_apply JOIN review_payload USING(sequence) "
        "WHERE id=?1",
        {Text{packet.id}, Blob{packet.request}, Blob{packet.candidate}, statements::optional_blob(packet.base)});
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto row = statements::step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<JournalledUnderId>();
    return std::optional(JournalledUnderId{
        .identity = read_review_identity(*statement),
        .automatic_policy = statement->column_is_null(6) ? std::nullopt : std::optional(statement->column_text(6)),
        .phase = statement->column_text(7),
        .paused = statement->column_int64(8) != 0,
        .same_payload = statement->column_int64(9) == 1,
    });
}

// SELECT EXISTS yields exactly one row holding 0 or 1, so after a successful step the value can be
// read without testing for a row. The account plays no part: a proof under any account counts.
Result<bool> has_proof(sqlite::Connection& connection, std::string_view id) {
    auto statement =
        statements::prepare(connection, "SELECT EXISTS(SELECT 1 FROM review_proof WHERE id=?)", {Text{id}});
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto row = statements::step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    return statement->column_int64(0) != 0;
}

// The view points into the digest and copies nothing, so the digest must stay alive until the
// statement that binds it has run.
std::string_view digest_bytes(const hash::Sha256Digest& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace

// --- Records -----------------------------------------------------------------------------------------

std::string_view review_phase_text(ReviewPhase phase) {
    return kPhaseTexts[static_cast<std::size_t>(phase)];
}

// The match is exact, including case. For example, "applied" is found at index 2 and becomes the
// phase with value 2; any other text gives nullopt, which callers report as kInvalidReviewPhase.
std::optional<ReviewPhase> parse_review_phase(std::string_view text) {
    auto found = std::find(kPhaseTexts.begin(), kPhaseTexts.end(), text);
    if (found == kPhaseTexts.end()) return std::nullopt;
    return static_cast<ReviewPhase>(found - kPhaseTexts.begin());
}

// Produces the text kept in the receipt column. The keys must stay the ones read_apply_receipt
// knows, since stored rows are read back through it.
std::string encode_apply_receipt(const ApplyReceipt& receipt) {
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    writer.key("operation_id");
    writer.string(receipt.operation_id);
    writer.key("revision");
    writer.number(receipt.revision);
    writer.key("applied");
    writer.number(receipt.applied);
    writer.end_object();
    return out;
}

// Parses the shape and number widths only. Whether the receipt belongs to a given review is
// decided by receipt_matches, so callers must not rely on a parsed receipt alone.
json::Result<ApplyReceipt> read_apply_receipt(std::string_view text) {
    static constexpr std::string_view kFields[] = {"operation_id", "revision", "applied"};
    static constexpr json_records::RecordShape kShape{"struct ApplyReceipt", "struct ApplyReceipt with 3 elements",
                                                      kFields};
    json::Reader reader(text);
    ApplyReceipt receipt;
    // The callback receives the position of the field within kFields, so the case numbers below
    // depend on the order of that array.
    auto read = json_records::read_record(reader, kShape, [&](std::size_t field) -> json::Result<void> {
        switch (field) {
            case 0: {
                auto id = reader.read_string("a string");
                if (!id) return std::unexpected(std::move(id.error()));
                receipt.operation_id = std::string(*id);
                return {};
            }
            case 1: {
                // The whole 64-bit range is accepted here; the tighter service range is applied
                // later, in receipt_matches.
                auto revision = json_records::read_unsigned(reader, std::numeric_limits<std::uint64_t>::max(), "u64");
                if (!revision) return std::unexpected(std::move(revision.error()));
                receipt.revision = *revision;
                return {};
            }
            default: {
                // The limit passed to the reader is what makes the narrowing cast below lossless.
                auto applied = json_records::read_unsigned(reader, std::numeric_limits<std::uint32_t>::max(), "u32");
                if (!applied) return std::unexpected(std::move(applied.error()));
                receipt.applied = static_cast<std::uint32_t>(*applied);
                return {};
            }
        }
    });
    if (!read) return std::unexpected(std::move(read.error()));
    // Requires the text to end after the record, so a receipt followed by further content is an
    // error.
    if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
    return receipt;
}

// Loads one journal row and enforces the rules the other functions rely on: column types, the
// owning account, a valid identity, a matching receipt, a known phase and a plausible attempt
// count. A missing row is reported as Changed, which load_review uses as its cue to look for a
// proof. Any broken rule fails the load, so a writer that starts with this call never acts on a
// malformed row.
Result<ReviewApply> read_review_apply_row(sqlite::Connection& connection, std::string_view id,
                                          std::string_view account) {
    auto statement = statements::prepare(connection, kSelectRow, {Text{id}});
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto found = statements::step(*statement);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return fail<ManagedError::Changed>();

    const ColumnReader row{*statement, kRowColumns};
    for (int column : {0, 1, 2, 3, 4, 5, 6}) {
        if (auto typed = row.expect(column, SQLITE_TEXT); !typed) return std::unexpected(std::move(typed.error()));
    }
    // These are seen, paused, control_revision and admission_required. They are read directly
    // further down, so NULL or text has to be rejected here.
    for (int column : {11, 15, 16, 17}) {
        if (auto typed = row.expect(column, SQLITE_INTEGER); !typed) return std::unexpected(std::move(typed.error()));
    }
    auto attempts = row.u32(7);
    if (!attempts) return std::unexpected(std::move(attempts.error()));
    auto operations = row.u32(8);
    if (!operations) return std::unexpected(std::move(operations.error()));
    auto receipt_text = row.optional_text(9);
    if (!receipt_text) return std::unexpected(std::move(receipt_text.error()));
    auto refusal = row.optional_text(10);
    if (!refusal) return std::unexpected(std::move(refusal.error()));
    auto details_text = row.optional_text(12);
    if (!details_text) return std::unexpected(std::move(details_text.error()));
    auto created_at = row.optional_int(13);
    if (!created_at) return std::unexpected(std::move(created_at.error()));
    auto settled_at = row.optional_int(14);
    if (!settled_at) return std::unexpected(std::move(settled_at.error()));
    auto policy = row.optional_text(18);
    if (!policy) return std::unexpected(std::move(policy.error()));

    // A row of another account is reported as IdentityConflict rather than as absent, so
    // load_review passes the error on and does not go looking for a proof.
    if (statement->column_text(2) != account) return fail<ManagedError::IdentityConflict>();
    ReviewApply review;
    review.id = std::string(id);
    review.identity = read_review_identity(*statement);
    if (auto checked = check_review_identity(review.identity); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    // Must be set before the receipt is checked, since the receipt has to state this same count.
    review.operations = *operations;
    if (*receipt_text) {
        auto receipt = checked_receipt(**receipt_text, id, review.operations);
        if (!receipt) return std::unexpected(std::move(receipt.error()));
        review.receipt = std::move(*receipt);
    }
    auto phase = parse_review_phase(statement->column_text(6));
    if (!phase) return invalid(kInvalidReviewPhase);
    review.phase = *phase;
    // Ready and cancelled rows must have 0 attempts and rows in the other four phases at least 1.
    // Ready with 2 attempts compares true with false and fails; sent with 0 compares false with
    // true and fails as well. Any statement that moves a row across this line must therefore
    // change phase and attempts together.
    const bool never_sent = review.phase == ReviewPhase::Ready || review.phase == ReviewPhase::Cancelled;
    if (never_sent != (*attempts == 0)) return invalid(kInvalidAttemptHistory);
    review.attempts = *attempts;
    if (*details_text) {
        // Only checked to be parseable JSON here; the object shape and the size limit were applied
        // by refuse_review before storing.
        auto details = json::parse_value(**details_text);
        if (!details) return std::unexpected(ManagedError{ManagedError::Metadata{std::move(details.error())}});
        review.details = std::move(*details);
    }
    review.refusal = std::move(*refusal);
    review.seen = statement->column_int64(11) != 0;
    review.created_at = *created_at;
    review.settled_at = *settled_at;
    review.paused = statement->column_int64(15) != 0;
    review.control_revision = statement->column_int64(16);
    review.admission_required = statement->column_int64(17) != 0;
    review.automatic_policy = std::move(*policy);
    return review;
}

// Expects a query whose first two columns are sequence and id, and returns the reviews in the
// order of that query. One unreadable row, or one that belongs to another account, fails the whole
// call instead of being skipped.
Result<std::vector<std::pair<std::int64_t, ReviewApply>>> read_review_apply_rows(sqlite::Connection& connection,
                                                                                 sqlite::Statement& rows,
                                                                                 std::string_view account) {
    std::vector<std::pair<std::int64_t, std::string>> ids;
    // The cursor is run to its end before any review is loaded, so the per-row queries do not run
    // in the middle of the caller's statement.
    for (;;) {
        auto row = statements::step(rows);
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) break;
        ids.emplace_back(rows.column_int64(0), rows.column_text(1));
    }
    std::vector<std::pair<std::int64_t, ReviewApply>> reviews;
    reviews.reserve(ids.size());
    for (auto& [sequence, id] : ids) {
        auto review = read_review_apply_row(connection, id, account);
        if (!review) return std::unexpected(std::move(review.error()));
        reviews.emplace_back(sequence, std::move(*review));
    }
    return reviews;
}

// --- The clock ---------------------------------------------------------------------------------------

const WallClock& system_wall_clock() {
    // A function-local static is created once, on first use, and outlives the call, so callers may
    // keep the returned reference.
    static const WallClock clock = [] { return std::chrono::system_clock::now(); };
    return clock;
}

// Gives the millisecond count stored in created_at, settled_at and expires_at. A clock set before
// 1970 is an error, so negative times do not reach the store.
Result<std::int64_t> now_ms_checked(const WallClock& clock) {
    auto since_epoch = clock().time_since_epoch();
    if (since_epoch.count() < 0) return invalid(kClockBeforeEpoch);
    // Whole seconds times 1,000 plus the whole milliseconds of the rest. The clock counts in a
    // signed 64-bit number of units no longer than a millisecond, so the result always fits.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    // Takes the part below one second and truncates it. A clock at 1,234.567891 s gives 1234 whole
    // seconds and 567 ms from the rest, so the result is 1,234,567.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds);
    return static_cast<std::int64_t>(seconds.count()) * 1000 + static_cast<std::int64_t>(millis.count());
}

// --- Reading -----------------------------------------------------------------------------------------

Result<std::optional<ReviewApply>> load_review_proof(sqlite::Connection& connection, std::string_view id,
                                                     std::string_view account) {
    static constexpr const char* kColumns[] = {"root",     "local",   "account",    "remote",
                                               "path",     "source",  "policy",     "operations",
                                               "attempts", "receipt", "created_at", "settled_at"};
    auto statement = statements::prepare(
        connection,
        "SELECT root,local,account,remote,path,source,policy,operations,attempts,receipt,created_at,settled_at FROM "
        "review_proof WHERE id=?",
        {Text{id}});
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto found = statements::step(*statement);
    if (!found) return std::unexpected(std::move(found.error()));
    // No proof is an ordinary answer and not an error; load_review turns it into Changed. The
    // query does not look at expires_at, so a proof can be found until
    // remove_expired_review_proofs deletes it.
    if (!*found) return std::optional<ReviewApply>();

    const ColumnReader row{*statement, kColumns};
    // Unlike in a journal row, the policy, receipt and settled_at are mandatory, because a proof
    // stands for an automatic review that has completed. Only created_at may be NULL.
    for (int column : {0, 1, 2, 3, 4, 5, 6, 9, 11}) {
        int type = column == 11 ? SQLITE_INTEGER : SQLITE_TEXT;
        if (auto typed = row.expect(column, type); !typed) return std::unexpected(std::move(typed.error()));
    }
    auto operations = row.u32(7);
    if (!operations) return std::unexpected(std::move(operations.error()));
    auto attempts = row.u32(8);
    if (!attempts) return std::unexpected(std::move(attempts.error()));
    auto created_at = row.optional_int(10);
    if (!created_at) return std::unexpected(std::move(created_at.error()));

    if (statement->column_text(2) != account) return fail<ManagedError::IdentityConflict>();
    ReviewIdentity identity = read_review_identity(*statement);
    if (auto checked = check_review_identity(identity); !checked) return std::unexpected(std::move(checked.error()));
    auto receipt = checked_receipt(statement->column_text(9), id, *operations);
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    // Presents the proof as a completed review so that callers need no separate case. A proof has
    // no columns for phase, seen, paused, control_revision or admission_required, so these get
    // fixed values that fit a finished review; seen is true, so it does not show up as news.
    return std::optional(ReviewApply{
        .id = std::string(id),
        .identity = std::move(identity),
        .phase = ReviewPhase::Complete,
        .attempts = *attempts,
        .operations = *operations,
        .receipt = std::move(*receipt),
        .refusal = std::nullopt,
        .seen = true,
        .details = std::nullopt,
        .created_at = *created_at,
        .settled_at = statement->column_int64(11),
        .paused = false,
        .control_revision = 0,
        .admission_required = false,
        .automatic_policy = statement->column_text(6),
        .source_kept = false,
    });
}

// The journal row wins, and the proof is consulted only when the row is reported as Changed. Every
// other error, such as IdentityConflict, is returned as it is, so a damaged or foreign row is not
// hidden behind a proof.
Result<ReviewApply> load_review(sqlite::Connection& connection, std::string_view id, std::string_view account) {
    auto review = read_review_apply_row(connection, id, account);
    if (review || !review.error().is<ManagedError::Changed>()) return review;
    auto proof = load_review_proof(connection, id, account);
    if (!proof) return std::unexpected(std::move(proof.error()));
    if (!*proof) return fail<ManagedError::Changed>();
    return std::move(**proof);
}

// Works from the journal only, since a proof keeps digests in place of the payload bytes. The
// first read also checks the account, which the payload query does not.
Result<std::pair<ReviewIdentity, std::string>> load_review_with_payload(sqlite::Connection& connection,
                                                                        std::string_view id, std::string_view account) {
    auto review = read_review_apply_row(connection, id, account);
    if (!review) return std::unexpected(std::move(review.error()));
    auto statement = statements::prepare(
        connection, "SELECT candidate FROM review_apply JOIN review_payload USING(sequence) WHERE id=?", {Text{id}});
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto row = statements::step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    // The review row was found a moment earlier, so no result here means its payload could not be
    // joined. That is reported as a store error and not as a missing review.
    if (!*row) return statements::no_rows();
    if (auto typed = statements::expect_column(*statement, 0, "candidate", SQLITE_BLOB); !typed) {
        return std::unexpected(std::move(typed.error()));
    }
    return std::pair{std::move(review->identity), statement->column_blob(0)};
}

// Answers for journal rows under any account and ignores proofs, so false does not mean that the
// id was never used.
Result<bool> review_apply_exists(sqlite::Connection& connection, std::string_view id) {
    auto statement =
        statements::prepare(connection, "SELECT EXISTS(SELECT 1 FROM review_apply WHERE id=?)", {Text{id}});
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto row = statements::step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    return statement->column_int64(0) != 0;
}

// Rebuilds the packet from the stored bytes and validates it afresh instead of relying on the
// checks made when it was queued.
Result<std::pair<ReviewApply, ReviewPacket>> load_journalled_packet(sqlite::Connection& connection, std::string_view id,
                                                                    std::string_view account) {
    auto review = read_review_apply_row(connection, id, account);
    if (!review) return std::unexpected(std::move(review.error()));
    auto payload = read_review_payload(connection, id);
    if (!payload) return std::unexpected(std::move(payload.error()));
    auto packet = validate_review_payload(review->identity, std::move(payload->request), std::move(payload->candidate),
                                          std::move(payload->base));
    if (!packet) return std::unexpected(std::move(packet.error()));
    // An automatic packet must also pass its stored policy. The check takes the packet and hands
    // it back, so the returned one has to be used from here on.
    if (review->automatic_policy) {
        packet = check_file_sharing_policy(std::move(*packet), *review->automatic_policy);
        if (!packet) return std::unexpected(std::move(packet.error()));
    }
    // The validator is not given the row's id or operation count, so comparing both ties the
    // payload to the row and catches bytes that belong to a different review.
    if (packet->id != review->id || packet->operations != review->operations) {
        return invalid(kPacketDiffersFromJournal);
    }
    return std::pair{std::move(*review), std::move(*packet)};
}

// --- Writing -----------------------------------------------------------------------------------------

Result<void> enqueue_review(sqlite::Connection& connection, const ReviewPacket& packet, const WallClock& clock) {
    // There are three ways to succeed: a new packet is inserted, an identical one that is still
    // pending is left alone, and a cancelled automatic one is made ready again. Every other use of
    // a known id is an error.
    return in_transaction(connection, [&]() -> Result<bool> {
        // The deck comes first: a review already queued is no reason to answer for a deck that is
        // gone, another one's, or finishing a leave or stop request.
        if (auto target = check_review_target(connection, packet.identity); !target) {
            return std::unexpected(std::move(target.error()));
        }
        // One reading serves expiry, the storage check and created_at, so the three agree on the
        // time.
        auto now = now_ms_checked(clock);
        if (!now) return std::unexpected(std::move(now.error()));
        // Must come before has_proof, so that a proof past its time no longer blocks the id. If
        // the call ends without a commit, this removal is rolled back and is simply done again by
        // the next call.
        if (auto removed = remove_expired_review_proofs(connection, *now); !removed) {
            return std::unexpected(std::move(removed.error()));
        }
        auto proven = has_proof(connection, packet.id);
        if (!proven) return std::unexpected(std::move(proven.error()));
        if (*proven) return invalid(kOperationCompleted);

        auto existing = journalled_under_id(connection, packet);
        if (!existing) return std::unexpected(std::move(existing.error()));
        if (*existing) {
            const JournalledUnderId& row = **existing;
            // The id may be repeated only for exactly the same review. Another deck, another
            // policy or different bytes under a known id is an error, even if the earlier review
            // is long settled.
            if (review_identity_differs(row.identity, packet.identity) ||
                !optional_bytes_equal(row.automatic_policy, packet.automatic_policy) || !row.same_payload) {
                return invalid(kOperationReused);
            }
            auto phase = parse_review_phase(row.phase);
            if (!phase) return invalid(kInvalidReviewPhase);
            // A paused review waits for resume_review. Answering with plain success would suggest
            // that it is on its way, so this case is separated from the quiet repeat below.
            if (*phase == ReviewPhase::Sent && row.paused) return fail<ManagedError::ReviewUnknown>();
            // The repeat succeeds without writing and before check_review_deck, which would
            // otherwise find this very review pending and reject it.
            if (is_pending(*phase)) return false;
            // Only a cancelled automatic review gets past this line. Complete and refused reviews,
            // and cancelled manual ones, cannot be queued again under the same id.
            if (*phase != ReviewPhase::Cancelled || !row.automatic_policy) return invalid(kOperationSettled);
        }
        const bool is_new = !*existing;

        if (auto deck = check_review_deck(connection, packet.identity, packet.automatic_policy); !deck) {
            return std::unexpected(std::move(deck.error()));
        }
        // The check runs before any row is added and is told whether the packet is new, because a
        // revived review already has its payload in the store.
        if (auto room = review_storage_size(connection, packet, is_new, *now); !room) {
            return std::unexpected(std::move(room.error()));
        }
        if (!is_new) {
            // Only the phase, seen flag and settling time need resetting. The payload was just
            // found identical, and a cancelled row has 0 attempts, which is what a ready row
            // requires. Clearing settled_at also lets a later cancellation record its own time.
            auto revived = statements::run(
                connection,
                "UPDATE review_apply SET phase='ready',seen=0,settled_at=NULL WHERE id=? AND phase='cancelled'",
                {Text{packet.id}});
            if (!revived) return std::unexpected(std::move(revived.error()));
            return true;
        }

        std::array<std::string, 4> texts;
        // The order fixes the meaning of the texts bound below: index 0 is root, 1 is path and 2
        // is source. The paths are converted before the first insert, so one that cannot be
        // represented fails without a row having been written.
        const std::filesystem::path* paths[] = {&packet.identity.root, &packet.identity.path, &packet.identity.source};
        for (std::size_t i = 0; i < 3; ++i) {
            auto text = shared_path_str(*paths[i]);
            if (!text) return std::unexpected(std::move(text.error()));
            texts[i] = std::move(*text);
        }
        // Columns not named here rely on the table's defaults. read_review_apply_row needs
        // attempts to be 0 in a ready row, and integers in seen, paused, control_revision and
        // admission_required, so the defaults have to satisfy that.
        auto inserted = statements::run(
            connection,
            "INSERT INTO review_apply( id,root,local,account,remote,path,source,operations,phase,created_at,"
            "automatic_policy ) VALUES (?,?,?,?,?,?,?,?,'ready',?,?)",
            {Text{packet.id}, Text{texts[0]}, Text{packet.identity.local}, Text{packet.identity.account},
             Text{packet.identity.remote}, Text{texts[1]}, Text{texts[2]}, static_cast<std::int64_t>(packet.operations),
             *now, statements::optional_text(packet.automatic_policy)});
        if (!inserted) return std::unexpected(std::move(inserted.error()));
        // last_insert_rowid refers to the latest insert on this connection, so no other insert may
        // come between the two statements. Both rows are in one transaction, and a failure here
        // takes the review row away again.
        auto payload =
            statements::run(connection, "INSERT INTO review_payload(sequence,request,candidate,base) VALUES (?,?,?,?)",
                            {connection.last_insert_rowid(), Blob{packet.request}, Blob{packet.candidate},
                             statements::optional_blob(packet.base)});
        if (!payload) return std::unexpected(std::move(payload.error()));
        return true;
    });
}

// Takes the next attempt number and commits it before the caller sends anything, so an interrupted
// send still leaves a trace. A sent review may be marked again for a retry: a ready review goes
// from 0 to attempt 1, and a sent one with 2 attempts goes to 3.
Result<ReviewAttempt> mark_review_sent(sqlite::Connection& connection, std::string_view id, std::string_view account) {
    ReviewAttempt attempt;
    auto done = in_transaction(connection, [&]() -> Result<bool> {
        auto review = read_review_apply_row(connection, id, account);
        if (!review) return std::unexpected(std::move(review.error()));
        // Paused reviews and those waiting for admit_review are held back here, whatever their
        // phase. This is the gate that gives pause_review and resume_review their effect.
        if (review->paused || review->admission_required ||
            (review->phase != ReviewPhase::Ready && review->phase != ReviewPhase::Sent)) {
            return fail<ManagedError::ReviewPending>();
        }
        // The count grows by one per call, so testing for equality stops it at the limit before
        // the increment.
        if (review->attempts == kMaxReviewAttempts) return invalid(kTooManyAttempts);
        // A leave or stop request opened since the review was queued holds every apply back.
        if (auto leaving = ensure_no_pending_retention(connection, review->identity.root, review->identity.local);
            !leaving) {
            return std::unexpected(std::move(leaving.error()));
        }
        // Filled inside the transaction but returned only after the commit succeeded, so a caller
        // never holds a number that was not stored.
        attempt = ReviewAttempt{review->id, std::string(account), review->attempts + 1};
        // Phase and attempts change in the same statement, because the reader rejects a sent row
        // with 0 attempts.
        auto updated = statements::run(connection, "UPDATE review_apply SET phase='sent',attempts=? WHERE id=?",
                                       {static_cast<std::int64_t>(attempt.attempt), Text{id}});
        if (!updated) return std::unexpected(std::move(updated.error()));
        return true;
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return attempt;
}

// Stores the service's receipt and moves the review from sent to applied. For an automatic review
// the accepted base moves forward in the same transaction, so neither change can be stored without
// the other.
Result<void> record_review_applied(sqlite::Connection& connection, const ReviewPacket& packet,
                                   const ApplyReceipt& receipt) {
    return in_transaction(connection, [&]() -> Result<bool> {
        auto review = read_review_apply_row(connection, packet.id, packet.identity.account);
        if (!review) return std::unexpected(std::move(review.error()));
        // Compared with the operation count in the journal, not the one in the packet passed in.
        if (!receipt_matches(receipt, packet.id, review->operations)) return invalid(kReceiptMismatch);
        // Comes before the phase test so that the same receipt can be delivered again after the
        // review is applied or complete. A second receipt that differs, for instance in its
        // revision, is refused and the first one stays.
        if (review->receipt) {
            if (*review->receipt == receipt) return false;
            return invalid(kReceiptChanged);
        }
        // Only the phase matters, not the paused flag: a review paused after it was sent can still
        // turn out to have been applied.
        if (review->phase != ReviewPhase::Sent) return fail<ManagedError::ReviewPending>();
        if (!optional_bytes_equal(review->automatic_policy, packet.automatic_policy)) {
            return invalid(kPacketDiffersFromJournal);
        }
        if (packet.automatic_policy) {
            // Both values are dereferenced below and make up the new accepted base, so an
            // automatic review cannot be recorded without them.
            if (!packet.base || !packet.automatic_file) return invalid(kAutomaticNeedsExactBase);
            // Plain equality is enough because the packet's base is known to be present. If the
            // stored base is NULL the expression is NULL, reads as 0 and counts as a difference.
            auto same = statements::prepare(
                connection,
                "SELECT request=? AND base=? FROM review_apply JOIN review_payload USING(sequence) WHERE id=?",
                {Blob{packet.request}, Blob{*packet.base}, Text{packet.id}});
            if (!same) return std::unexpected(std::move(same.error()));
            auto row = statements::step(*same);
            if (!row) return std::unexpected(std::move(row.error()));
            if (!*row || same->column_int64(0) != 1) return invalid(kPacketDiffersFromJournal);
            if (auto moved = record_accepted_base(connection, review->identity, *review->automatic_policy,
                                                  *packet.base, *packet.automatic_file);
                !moved) {
                return std::unexpected(std::move(moved.error()));
            }
        }
        // Leaves paused and settled_at alone: applied is not yet a settled phase. Resetting seen
        // marks the change as not yet looked at.
        auto updated = statements::run(
            connection, "UPDATE review_apply SET phase='applied',admission_required=0,receipt=?,seen=0 WHERE id=?",
            {Text{encode_apply_receipt(receipt)}, Text{packet.id}});
        if (!updated) return std::unexpected(std::move(updated.error()));
        return true;
    });
}

// Settles an applied review once `rule` allows it. Always asks nothing of the deck, WhenDetached
// requires that the deck is no longer the review's target, and the remaining case requires the
// local copy to have caught up with the receipt.
Result<void> complete_review(sqlite::Connection& connection, std::string_view id, std::string_view account,
                             CompletionRule rule, const WallClock& clock) {
    return in_transaction(connection, [&]() -> Result<bool> {
        // Falls back on proofs, so completing a review that has already been condensed is a repeat
        // that succeeds. Past the next line the review can only come from the journal, since a
        // proof loads as complete.
        auto review = load_review(connection, id, account);
        if (!review) return std::unexpected(std::move(review.error()));
        if (review->phase == ReviewPhase::Complete) return false;
        if (review->phase != ReviewPhase::Applied) return fail<ManagedError::ReviewUnknown>();
        if (rule != CompletionRule::Always) {
            auto replica = read_replica_metadata(connection, review->identity.root, review->identity.local);
            if (!replica) return std::unexpected(std::move(replica.error()));
            // False both when the replica is gone and when another one has taken its place.
            // WhenDetached accepts either; the other branch reports them separately as Changed and
            // IdentityConflict.
            const bool target = *replica && same_review_target(review->identity, **replica);
            if (rule == CompletionRule::WhenDetached) {
                if (target) return fail<ManagedError::ReviewRefreshing>();
            } else {
                if (!*replica) return fail<ManagedError::Changed>();
                if (!target) return fail<ManagedError::IdentityConflict>();
                auto root = shared_path_str(review->identity.root);
                if (!root) return std::unexpected(std::move(root.error()));
                auto projection = statements::prepare(
                    connection, "SELECT projection IS NOT NULL FROM replica WHERE root=? AND local=?",
                    {Text{*root}, Text{review->identity.local}});
                if (!projection) return std::unexpected(std::move(projection.error()));
                auto row = statements::step(*projection);
                if (!row) return std::unexpected(std::move(row.error()));
                if (!*row) return statements::no_rows();
                // Needs a stored projection and a replica revision no older than the receipt's.
                // With a receipt at revision 12, a replica at 11 gives ReviewRefreshing, while 12
                // or 13 lets the review complete.
                const bool caught_up = projection->column_int64(0) == 1 && review->receipt &&
                                       (*replica)->revision >= review->receipt->revision;
                if (!caught_up) return fail<ManagedError::ReviewRefreshing>();
            }
        }
        auto now = now_ms_checked(clock);
        if (!now) return std::unexpected(std::move(now.error()));
        // A settled review has nothing left to resume, so paused is cleared along with the phase
        // change.
        auto updated = statements::run(
            connection, "UPDATE review_apply SET phase='complete',paused=0,seen=0,settled_at=? WHERE id=?",
            {*now, Text{id}});
        if (!updated) return std::unexpected(std::move(updated.error()));
        return true;
    });
}

// Records that the service turned an attempt down. `definitive` states that the answer holds for
// the whole review; without it, the refusal is accepted only if no other attempt was made.
Result<void> refuse_review(sqlite::Connection& connection, const ReviewAttempt& attempt, std::string_view code,
                           const std::optional<json::Value>& details, bool definitive, const WallClock& clock) {
    // From 1 to kMaxRefusalCodeBytes ASCII letters, digits, underscores or hyphens. The ranges are
    // spelled out, so the result does not depend on the locale as std::isalnum would.
    const bool code_valid =
        !code.empty() && code.size() <= kMaxRefusalCodeBytes && std::all_of(code.begin(), code.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
        });
    if (!code_valid) return invalid(kInvalidRefusalCode);
    std::optional<std::string> details_text;
    if (details) {
        // The limit applies to the serialized text because that is what gets stored.
        details_text = json::to_text(*details);
        if (!details->is_object() || details_text->size() > kMaxRefusalDetailsBytes) {
            return invalid(kInvalidRefusalDetails);
        }
    }
    return in_transaction(connection, [&]() -> Result<bool> {
        auto review = read_review_apply_row(connection, attempt.id, attempt.account);
        if (!review) return std::unexpected(std::move(review.error()));
        // A repeat with the same code succeeds and keeps the first details and time; the new
        // details are not compared. A different code is a conflict.
        if (review->phase == ReviewPhase::Refused) {
            if (review->refusal == code) return false;
            return fail<ManagedError::ReviewUnknown>();
        }
        // An attempt number above the stored count was never handed out by mark_review_sent. A
        // lower one may pass, since an answer to an earlier send can arrive late.
        if (review->phase != ReviewPhase::Sent || attempt.attempt > review->attempts) {
            return fail<ManagedError::ReviewUnknown>();
        }
        // With more than one send, a refusal of one attempt does not say what became of the
        // others. At 2 stored attempts, a non-definitive refusal of either leaves the review sent
        // and returns ReviewUnknown; at 1 it is accepted.
        if (!definitive && !(attempt.attempt == 1 && review->attempts == 1)) return fail<ManagedError::ReviewUnknown>();
        auto now = now_ms_checked(clock);
        if (!now) return std::unexpected(std::move(now.error()));
        auto updated = statements::run(connection,
                                       "UPDATE review_apply SET phase='refused',paused=0,admission_required=0,seen=0,"
                                       "refusal=?,details=?,settled_at=? WHERE id=?",
                                       {Text{code}, statements::optional_text(details_text), *now, Text{attempt.id}});
        if (!updated) return std::unexpected(std::move(updated.error()));
        return true;
    });
}

Result<void> cancel_review(sqlite::Connection& connection, std::string_view id, std::string_view account,
                           const WallClock& clock) {
    return in_transaction(connection, [&]() -> Result<bool> {
        auto review = read_review_apply_row(connection, id, account);
        if (!review) return std::unexpected(std::move(review.error()));
        // Once a review has been sent the service may have applied it, so only one that is still
        // ready can be cancelled. Cancelling twice is allowed.
        if (review->phase != ReviewPhase::Ready && review->phase != ReviewPhase::Cancelled) {
            return fail<ManagedError::ReviewUnknown>();
        }
        auto now = now_ms_checked(clock);
        if (!now) return std::unexpected(std::move(now.error()));
        // coalesce keeps the time of the first cancellation when the call is repeated. Attempts
        // stay at 0, as the reader demands of a cancelled row.
        auto updated = statements::run(
            connection, "UPDATE review_apply SET phase='cancelled',settled_at=coalesce(settled_at,?) WHERE id=?",
            {*now, Text{id}});
        if (!updated) return std::unexpected(std::move(updated.error()));
        return true;
    });
}

Result<void> pause_review(sqlite::Connection& connection, std::string_view id, std::string_view account) {
    return in_transaction(connection, [&]() -> Result<bool> {
        auto review = read_review_apply_row(connection, id, account);
        if (!review) return std::unexpected(std::move(review.error()));
        // Nothing is left to hold back in these cases, so the request succeeds without a write.
        // The second one arises when a receipt arrives for a review that was already paused.
        if (is_settled(review->phase) || (review->phase == ReviewPhase::Applied && review->paused)) return false;
        // Ready reviews and unpaused applied ones end here with ReviewUnknown; a ready review is
        // stopped with cancel_review instead.
        if (review->phase != ReviewPhase::Sent) return fail<ManagedError::ReviewUnknown>();
        // SQLite evaluates the right-hand sides against the old row, so the CASE sees paused as it
        // was: a first pause clears seen and a repeated one keeps it. control_revision grows
        // either way, so a resume based on an earlier revision no longer matches.
        auto updated = statements::run(connection,
                                       "UPDATE review_apply SET paused=1,admission_required=0,seen=CASE WHEN paused=1 "
                                       "THEN seen ELSE 0 END, control_revision=control_revision+1 WHERE id=?",
                                       {Text{id}});
        if (!updated) return std::unexpected(std::move(updated.error()));
        return true;
    });
}

// The caller passes the control_revision it last saw, which guards against acting on an outdated
// view. If a pause raised it from 4 to 5, a resume with 5 succeeds and raises it to 6; a second
// resume with 5 is then rejected.
Result<void> resume_review(sqlite::Connection& connection, std::string_view id, std::string_view account,
                           std::int64_t control_revision) {
    return in_transaction(connection, [&]() -> Result<bool> {
        auto review = read_review_apply_row(connection, id, account);
        if (!review) return std::unexpected(std::move(review.error()));
        if (!review->paused || review->phase != ReviewPhase::Sent || review->control_revision != control_revision) {
            return fail<ManagedError::ReviewUnknown>();
        }
        // Has to run while this review is still paused, because the check for pending reviews
        // ignores paused ones; after the update it would count this review against itself.
        if (auto deck = check_review_deck(connection, review->identity, std::nullopt); !deck) {
            return std::unexpected(std::move(deck.error()));
        }
        // Setting admission_required keeps mark_review_sent from taking another attempt until
        // admit_review clears it, so resuming alone does not send anything.
        auto updated =
            statements::run(connection,
                            "UPDATE review_apply SET "
                            "paused=0,admission_required=1,seen=0,control_revision=control_revision+1 WHERE id=?",
                            {Text{id}});
        if (!updated) return std::unexpected(std::move(updated.error()));
        return true;
    });
}

// Lifts the hold set by resume_review. It changes neither phase nor control_revision, and
// repeating it on an unpaused ready or sent review does no harm.
Result<void> admit_review(sqlite::Connection& connection, std::string_view id, std::string_view account) {
    return in_transaction(connection, [&]() -> Result<bool> {
        auto review = read_review_apply_row(connection, id, account);
        if (!review) return std::unexpected(std::move(review.error()));
        if (review->paused || (review->phase != ReviewPhase::Ready && review->phase != ReviewPhase::Sent)) {
            return fail<ManagedError::ReviewUnknown>();
        }
        auto updated =
            statements::run(connection, "UPDATE review_apply SET admission_required=0 WHERE id=?", {Text{id}});
        if (!updated) return std::unexpected(std::move(updated.error()));
        return true;
    });
}

Result<void> mark_review_seen(sqlite::Connection& connection, std::string_view id, std::string_view account) {
    return in_transaction(connection, [&]() -> Result<bool> {
        auto review = load_review(connection, id, account);
        if (!review) return std::unexpected(std::move(review.error()));
        // Only an outcome or a pause can be acknowledged. A review still under way is refused, so
        // that its later result is not marked as seen in advance.
        if (!is_settled(review->phase) && !review->paused) return fail<ManagedError::ReviewPending>();
        // For a review known only by its proof this matches no row and still succeeds; proofs are
        // presented as seen already.
        auto updated = statements::run(connection, "UPDATE review_apply SET seen=1 WHERE id=?", {Text{id}});
        if (!updated) return std::unexpected(std::move(updated.error()));
        return true;
    });
}

Result<void> delete_review(sqlite::Connection& connection, std::string_view id, std::string_view account) {
    return in_transaction(connection, [&]() -> Result<bool> {
        auto review = load_review(connection, id, account);
        if (!review) return std::unexpected(std::move(review.error()));
        // Completed automatic reviews are kept for prove_completed_automatic_reviews, which needs
        // the row to build the proof. The call reports success and deletes nothing. Proofs take
        // this exit too, since they load as complete with a policy.
        if (review->phase == ReviewPhase::Complete && review->automatic_policy) return false;
        // A sent review can be forgotten only after it was paused. Ready, applied and unpaused
        // sent reviews are refused, the applied ones even when paused.
        const bool forgettable = is_settled(review->phase) || (review->phase == ReviewPhase::Sent && review->paused);
        if (!forgettable) return fail<ManagedError::ReviewPending>();
        auto deleted = statements::run(connection, "DELETE FROM review_apply WHERE id=?", {Text{id}});
        if (!deleted) return std::unexpected(std::move(deleted.error()));
        return true;
    });
}

// --- Proofs ------------------------------------------------------------------------------------------

Result<void> remove_expired_review_proofs(sqlite::Connection& connection, std::int64_t now) {
    // The bound is inclusive: a proof with expires_at 5000 is removed when now is 5000.
    return statements::run(connection, "DELETE FROM review_proof WHERE expires_at<=?", {now});
}

// Condenses completed automatic reviews into proofs and returns whether some are left, so the
// caller can do the work in short rounds. Each review has its own transaction, so those already
// converted stay converted if a later one fails.
Result<bool> prove_completed_automatic_reviews(sqlite::Connection& connection, const WallClock& clock) {
    auto now = now_ms_checked(clock);
    if (!now) return std::unexpected(std::move(now.error()));
    if (auto removed = remove_expired_review_proofs(connection, *now); !removed) {
        return std::unexpected(std::move(removed.error()));
    }
    for (int pass = 0; pass < kProofsPerPass; ++pass) {
        // Picks the lowest sequence each time. A converted review has left the table, so the same
        // query finds the next one without an offset to keep.
        auto oldest =
            statements::prepare(connection,
                                "SELECT sequence,request,candidate,base FROM review_apply JOIN review_payload "
                                "USING(sequence) WHERE phase='complete' AND automatic_policy IS NOT NULL "
                                "ORDER BY sequence LIMIT 1");
        if (!oldest) return std::unexpected(std::move(oldest.error()));
        auto row = statements::step(*oldest);
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) break;
        const std::int64_t sequence = oldest->column_int64(0);
        // Hashing is done before the write transaction begins, so large payloads do not lengthen
        // the time the write lock is held.
        const hash::Sha256Digest request = hash::sha256_digest(oldest->column_blob(1));
        const hash::Sha256Digest candidate = hash::sha256_digest(oldest->column_blob(2));
        // An absent base stays NULL in the proof and is not replaced by the digest of empty bytes.
        const std::optional<hash::Sha256Digest> base =
            oldest->column_is_null(3) ? std::nullopt : std::optional(hash::sha256_digest(oldest->column_blob(3)));

        auto proven = in_transaction(connection, [&]() -> Result<bool> {
            // The conditions on phase and policy are repeated because the row was selected outside
            // this transaction and may have changed since. The lifetime counts from settled_at,
            // with the current time standing in when that is NULL: a review settled at 1,000
            // expires at 1,000 plus kReviewProofLifetimeMs, however late it is converted.
            auto copied = statements::run(
                connection,
                "INSERT INTO review_proof(id,root,local,account,remote,path,source,policy,request, candidate,base,"
                "operations,attempts,receipt,created_at,settled_at,expires_at) SELECT id,root,local,account,remote,"
                "path,source,automatic_policy,?2,?3,?4,operations, attempts,receipt,created_at,coalesce(settled_at,?5),"
                "coalesce(settled_at,?5)+?6 FROM review_apply WHERE sequence=?1 AND phase='complete' AND "
                "automatic_policy IS NOT NULL",
                {sequence, Blob{digest_bytes(request)}, Blob{digest_bytes(candidate)},
                 base ? statements::Parameter(Blob{digest_bytes(*base)}) : statements::Parameter(statements::Null{}),
                 *now, kReviewProofLifetimeMs});
            if (!copied) return std::unexpected(std::move(copied.error()));
            // Must be read directly after the insert, before another statement changes the count.
            // Zero means the row no longer qualifies, so nothing is deleted and the loop moves on.
            if (connection.changes() == 0) return false;
            // Shares the transaction with the insert, so the id does not disappear from both
            // tables or remain in both.
            auto removed = statements::run(connection, "DELETE FROM review_apply WHERE sequence=?", {sequence});
            if (!removed) return std::unexpected(std::move(removed.error()));
            return true;
        });
        if (!proven) return std::unexpected(std::move(proven.error()));
    }
    // Asks the table again rather than counting passes, so the answer is right when exactly
    // kProofsPerPass reviews were waiting.
    auto more = statements::prepare(
        connection,
        "SELECT EXISTS(SELECT 1 FROM review_apply WHERE phase='complete' AND automatic_policy IS NOT NULL)");
    if (!more) return std::unexpected(std::move(more.error()));
    auto row = statements::step(*more);
    if (!row) return std::unexpected(std::move(row.error()));
    return more->column_int64(0) != 0;
}

}  // namespace fernwick_core::managed
