// The storage budget of the review journal: how many journal rows and bytes, and how many of them
// automatic, the store keeps before it refuses a new packet with `ReviewStorageFull`. Room is made
// only by forgetting settled reviews and by proofs expiring; the check itself removes nothing.
//
// Thread-safety: as store.hpp. The enqueue step runs the check inside its own transaction.
#pragma once

#include <cstdint>

#include "fernwick_core/managed/review_packet.hpp"
#include "fernwick_core/managed/store.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_core::managed {

inline constexpr std::int64_t kMaxJournalRows = 1'024;
inline constexpr std::int64_t kMaxAutomaticJournalRows = 768;
inline constexpr std::uint64_t kMaxJournalBytes = 268'435'456;
inline constexpr std::uint64_t kMaxAutomaticJournalBytes = 201'326'592;
inline constexpr std::int64_t kMaxLiveAutomaticReviews = 16'383;
// The fixed share of every journal row and of every proof in the byte counts.
inline constexpr std::uint64_t kJournalRowOverhead = 66'560;
inline constexpr std::uint64_t kProofOverhead = 640;

inline constexpr std::string_view kInvalidStorageSize = "invalid review storage size";

// The bytes a packet that is not yet journalled counts for: its request, candidate and base, its
// identity as compact JSON, and the fixed share of a row.
Result<std::uint64_t> review_packet_measure(const ReviewPacket& packet);

// What the journal and the unexpired proofs hold, as the store's two aggregate statements give it
// (signed, as SQLite counts; a negative value is a fault of the store).
struct ReviewStorageUse {
    std::int64_t proof_count = 0;
    std::int64_t proof_bytes = 0;
    std::int64_t rows = 0;
    std::int64_t row_bytes = 0;
    std::int64_t automatic_rows = 0;
    std::int64_t automatic_bytes = 0;
    std::int64_t live_automatic_rows = 0;  // automatic rows in phase ready, sent, applied or complete
};

// Measures the journal's rows and bytes and the proofs whose `expires_at` is after `now`. The
// payload bytes are counted by SQLite; no blob is read into the program.
Result<ReviewStorageUse> measure_review_storage(sqlite::Connection& connection, std::int64_t now);

// Whether `packet` fits beside `use`: `is_new` when no journal row with its id exists (only then
// are the row limits and the packet's own bytes counted). The limits of an automatic packet apply
// when it has an `automatic_policy`.
Result<void> check_review_storage(const ReviewStorageUse& use, const ReviewPacket& packet, bool is_new);

// measure_review_storage, then check_review_storage.
Result<void> review_storage_size(sqlite::Connection& connection, const ReviewPacket& packet, bool is_new,
                                 std::int64_t now);

}  // namespace fernwick_core::managed
