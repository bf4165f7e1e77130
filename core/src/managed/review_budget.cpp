/*
 * Decides whether a review packet still fits in the store. One step sums rows and bytes from the
 * journal and proof tables into a ReviewStorageUse; a second compares those totals, plus the
 * packet's own measure, with fixed limits. The journal's limits apply to every packet, and tighter
 * questions follow for packets with an automatic policy. Negative totals are reported as an
 * invalid size before they are cast to unsigned.
 */
#include "fernwick_core/managed/review_budget.hpp"

#include <limits>

#include "statements.hpp"

namespace fernwick_core::managed {
namespace {

// SQLite's length() counts characters for text but bytes for a blob, so the casts make non-ASCII
// names and paths count at their byte size. The coalesce matters because one NULL term would turn
// the whole row's sum into NULL, and sum() would then skip that row.
constexpr std::string_view kRowMeasure =
    "length(request)+length(candidate)+coalesce(length(base),0) +length(CAST(root AS BLOB))"
    "+length(CAST(local AS BLOB))+length(CAST(account AS BLOB)) +length(CAST(remote AS BLOB))"
    "+length(CAST(path AS BLOB))+length(CAST(source AS BLOB))+66560";
constexpr std::string_view kProofMeasure =
    "length(CAST(root AS BLOB))+length(CAST(local AS BLOB)) +length(CAST(account AS BLOB))"
    "+length(CAST(remote AS BLOB))+length(CAST(path AS BLOB)) +length(CAST(source AS BLOB))+640";

std::unexpected<ManagedError> invalid_size() {
    return std::unexpected(ManagedError::invalid(kInvalidStorageSize));
}
std::unexpected<ManagedError> full() {
    return std::unexpected(ManagedError{ManagedError::ReviewStorageFull{}});
}

// a + b + c, or none when the sum passes the largest unsigned 64-bit value.
std::optional<std::uint64_t> checked_sum(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // The second test adds a and b only after the first has shown that they fit, so neither test
    // can wrap. With b = 5, any a above the maximum minus 5 gives none.
    if (a > kMax - b || a + b > kMax - c) return std::nullopt;
    return a + b + c;
}

// A sum too large to represent counts as over the limit; a sum equal to the limit still fits.
bool over(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t limit) {
    auto sum = checked_sum(a, b, c);
    return !sum || *sum > limit;
}

}  // namespace

// Sizes a packet before it has a row, using the identity's JSON text in place of the separate
// columns. It fails when a path is not valid UTF-8.
Result<std::uint64_t> review_packet_measure(const ReviewPacket& packet) {
    auto identity = review_identity_json(packet.identity);
    if (!identity) return std::unexpected(std::move(identity.error()));
    return packet.request.size() + packet.candidate.size() + (packet.base ? packet.base->size() : 0) +
           identity->size() + kJournalRowOverhead;
}

Result<ReviewStorageUse> measure_review_storage(sqlite::Connection& connection, std::int64_t now) {
    // Only proofs that expire strictly after `now` count. An aggregate without GROUP BY returns
    // one row even for an empty table, so the step is checked for errors only; coalesce turns the
    // empty sum into 0.
    auto proofs = statements::prepare(connection,
                                      std::string("SELECT count(*),coalesce(sum(") + std::string(kProofMeasure) +
                                          "),0) FROM review_proof WHERE expires_at>?",
                                      {now});
    if (!proofs) return std::unexpected(std::move(proofs.error()));
    if (auto row = statements::step(*proofs); !row) return std::unexpected(std::move(row.error()));
    // The CASE expressions have no ELSE, so other rows yield NULL, which count and sum ignore. The
    // column order here must match the indexes read below.
    auto journal = statements::prepare(
        connection, std::string("SELECT count(*),coalesce(sum(") + std::string(kRowMeasure) +
                        "),0),count(automatic_policy), coalesce(sum(CASE WHEN automatic_policy IS NOT NULL THEN " +
                        std::string(kRowMeasure) +
                        " END),0), count(CASE WHEN automatic_policy IS NOT NULL AND phase IN "
                        "('ready','sent','applied','complete') THEN 1 END) FROM review_apply JOIN review_payload "
                        "USING(sequence)");
    if (!journal) return std::unexpected(std::move(journal.error()));
    if (auto row = statements::step(*journal); !row) return std::unexpected(std::move(row.error()));
    return ReviewStorageUse{
        .proof_count = proofs->column_int64(0),
        .proof_bytes = proofs->column_int64(1),
        .rows = journal->column_int64(0),
        .row_bytes = journal->column_int64(1),
        .automatic_rows = journal->column_int64(2),
        .automatic_bytes = journal->column_int64(3),
        .live_automatic_rows = journal->column_int64(4),
    };
}

Result<void> check_review_storage(const ReviewStorageUse& use, const ReviewPacket& packet, bool is_new) {
    if (use.proof_count < 0 || use.proof_bytes < 0) return invalid_size();

    std::uint64_t measure = 0;
    // Only a new packet adds its own measure and needs a free row. For an existing one the measure
    // stays 0 and the row counts are not tested.
    if (is_new) {
        auto own = review_packet_measure(packet);
        if (!own) return std::unexpected(std::move(own.error()));
        measure = *own;
        if (use.rows < 0) return invalid_size();
        if (use.rows >= kMaxJournalRows) return full();
    }
    if (use.row_bytes < 0) return invalid_size();
    const auto proof_bytes = static_cast<std::uint64_t>(use.proof_bytes);
    if (over(static_cast<std::uint64_t>(use.row_bytes), proof_bytes, measure, kMaxJournalBytes)) return full();
    if (!packet.automatic_policy) return {};

    if (is_new) {
        if (use.automatic_rows < 0) return invalid_size();
        if (use.automatic_rows >= kMaxAutomaticJournalRows) return full();
    }
    if (use.automatic_bytes < 0) return invalid_size();
    // Proof bytes are charged here as well as against the whole journal's limit, so proofs reduce
    // the room for automatic rows.
    if (over(static_cast<std::uint64_t>(use.automatic_bytes), proof_bytes, measure, kMaxAutomaticJournalBytes)) {
        return full();
    }
    if (use.live_automatic_rows < 0) return invalid_size();
    // Both counts are known to be at least 0 here, so their sum fits the unsigned type.
    if (static_cast<std::uint64_t>(use.live_automatic_rows) + static_cast<std::uint64_t>(use.proof_count) >
        static_cast<std::uint64_t>(kMaxLiveAutomaticReviews)) {
        return full();
    }
    return {};
}

Result<void> review_storage_size(sqlite::Connection& connection, const ReviewPacket& packet, bool is_new,
                                 std::int64_t now) {
    auto use = measure_review_storage(connection, now);
    if (!use) return std::unexpected(std::move(use.error()));
    return check_review_storage(*use, packet, is_new);
}

}  // namespace fernwick_core::managed
