#include "fernwick_core/managed/review_budget.hpp"

#include <limits>

#include "statements.hpp"

namespace fernwick_core::managed {
namespace {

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
    if (a > kMax - b || a + b > kMax - c) return std::nullopt;
    return a + b + c;
}

bool over(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t limit) {
    auto sum = checked_sum(a, b, c);
    return !sum || *sum > limit;
}

struct JournalTotals {
    std::int64_t rows = 0;
    std::int64_t bytes = 0;
    std::int64_t automatic_rows = 0;
    std::int64_t automatic_bytes = 0;
    std::int64_t live_automatic_rows = 0;
};

Result<std::pair<std::int64_t, std::int64_t>> proof_totals(sqlite::Connection& connection, std::int64_t now) {
    auto statement = statements::prepare(connection,
                                         std::string("SELECT count(*),coalesce(sum(") + std::string(kProofMeasure) +
                                             "),0) FROM review_proof WHERE expires_at>?",
                                         {now});
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto row = statements::step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    return std::pair{statement->column_int64(0), statement->column_int64(1)};
}

Result<JournalTotals> journal_totals(sqlite::Connection& connection) {
    auto statement = statements::prepare(
        connection, std::string("SELECT count(*),coalesce(sum(") + std::string(kRowMeasure) +
                        "),0),count(automatic_policy), coalesce(sum(CASE WHEN automatic_policy IS NOT NULL THEN " +
                        std::string(kRowMeasure) +
                        " END),0), count(CASE WHEN automatic_policy IS NOT NULL AND phase IN "
                        "('ready','sent','applied','complete') THEN 1 END) FROM review_apply JOIN review_payload "
                        "USING(sequence)");
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto row = statements::step(*statement);
    if (!row) return std::unexpected(std::move(row.error()));
    return JournalTotals{statement->column_int64(0), statement->column_int64(1), statement->column_int64(2),
                         statement->column_int64(3), statement->column_int64(4)};
}

}  // namespace

Result<std::uint64_t> review_packet_measure(const ReviewPacket& packet) {
    auto identity = review_identity_json(packet.identity);
    if (!identity) return std::unexpected(std::move(identity.error()));
    return packet.request.size() + packet.candidate.size() + (packet.base ? packet.base->size() : 0) +
           identity->size() + kJournalRowOverhead;
}

Result<void> review_storage_size(sqlite::Connection& connection, const ReviewPacket& packet, bool is_new,
                                 std::int64_t now) {
    auto proofs = proof_totals(connection, now);
    if (!proofs) return std::unexpected(std::move(proofs.error()));
    auto journal = journal_totals(connection);
    if (!journal) return std::unexpected(std::move(journal.error()));
    const auto [proof_count, proof_bytes] = *proofs;
    if (proof_count < 0 || proof_bytes < 0) return invalid_size();

    std::uint64_t measure = 0;
    if (is_new) {
        auto own = review_packet_measure(packet);
        if (!own) return std::unexpected(std::move(own.error()));
        measure = *own;
        if (journal->rows < 0) return invalid_size();
        if (journal->rows >= kMaxJournalRows) return full();
    }
    if (journal->bytes < 0) return invalid_size();
    const auto proof_total = static_cast<std::uint64_t>(proof_bytes);
    if (over(static_cast<std::uint64_t>(journal->bytes), proof_total, measure, kMaxJournalBytes)) return full();
    if (!packet.automatic_policy) return {};

    if (is_new) {
        if (journal->automatic_rows < 0) return invalid_size();
        if (journal->automatic_rows >= kMaxAutomaticJournalRows) return full();
    }
    if (journal->automatic_bytes < 0) return invalid_size();
    if (over(static_cast<std::uint64_t>(journal->automatic_bytes), proof_total, measure, kMaxAutomaticJournalBytes)) {
        return full();
    }
    if (journal->live_automatic_rows < 0) return invalid_size();
    if (journal->live_automatic_rows + proof_count > kMaxLiveAutomaticReviews) return full();
    return {};
}

}  // namespace fernwick_core::managed
