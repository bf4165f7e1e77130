// The two files of a file review read as decks: the library file (the candidate) and the version
// it started from (the base, when there is one), each checked to be a loadable deck file of the
// shared deck's local id, with the set of every card id either of them holds. The ids go to the
// service with the review request; the decks stay with the review.
//
// Thread-safety: pure functions; the work of reading the files belongs on the pool for blocking
// work, never on the runtime's own threads.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fernwick/command_error.hpp"
#include "fernwick_core/check.hpp"
#include "fernwick_core/managed/publication.hpp"

namespace fernwick::sharing::review {

inline constexpr std::string_view kCandidateLabel = "candidate";
inline constexpr std::string_view kBaseLabel = "base";

struct ReviewDecks {
    fernwick_core::managed::ReviewSource review_source;
    fernwick_core::check::LoadedDeck candidate;
    std::optional<fernwick_core::check::LoadedDeck> base;
    // Every card id of the candidate and of the base once, in ascending byte order.
    std::set<std::string, std::less<>> card_ids;
};

// Reads the candidate, then the base, with validate_review_file against the replica's local deck
// id; the first failure is the answer (a broken candidate is reported even when the base is
// broken too).
std::expected<ReviewDecks, CommandError> load_review_decks(fernwick_core::managed::ReviewSource source);

// One reviewed file: "invalid-file" "This file could not be reviewed." with the findings of the
// failed read as problems, or "invalid-file" "This file has a different deck ID." when it loads
// as another deck; both with data {"source": label}.
std::expected<fernwick_core::check::LoadedDeck, CommandError> validate_review_file(std::string_view expected_id,
                                                                                   std::string_view bytes,
                                                                                   std::string_view label);

}  // namespace fernwick::sharing::review
