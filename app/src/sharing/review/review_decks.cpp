/*
 * Reads the candidate file and, if there is one, the base file as decks and gathers the ids of the
 * cards in either. Both must carry the replica's local deck id, and the first file that fails ends
 * the load. The gathered ids are later sent to the service and limit which cards its answer may
 * call deleted.
 */
#include "fernwick/sharing/review/review_decks.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick::sharing::review {

namespace check = fernwick_core::check;
namespace json = fernwick_core::json;

namespace {

// The label travels in the error's data, so the receiver can tell whether the candidate or the
// base failed.
CommandError invalid_file(std::string message, std::string_view label) {
    CommandError error("invalid-file", std::move(message));
    error.data = json::Value{{"source", std::string(label)}};
    return error;
}

}  // namespace

std::expected<check::LoadedDeck, CommandError> validate_review_file(std::string_view expected_id,
                                                                    std::string_view bytes, std::string_view label) {
    auto loaded = fernwick_core::deck_file::read_deck_file(bytes);
    if (!loaded) {
        CommandError error = invalid_file("This file could not be reviewed.", label);
        // The reader's own list of problems goes along, as the message alone doesn't say what is
        // wrong.
        error.problems = std::move(loaded.error());
        return std::unexpected(std::move(error));
    }
    if (loaded->deck.id.view() != expected_id) {
        return std::unexpected(invalid_file("This file has a different deck ID.", label));
    }
    return std::move(*loaded);
}

std::expected<ReviewDecks, CommandError> load_review_decks(fernwick_core::managed::ReviewSource source) {
    // Refers into the source, so the source may not be moved until both files have been checked.
    const std::string& local = source.replica.local;
    auto candidate = validate_review_file(local, source.bytes, kCandidateLabel);
    if (!candidate) return std::unexpected(std::move(candidate.error()));
    std::optional<check::LoadedDeck> base;
    if (source.base) {
        auto loaded = validate_review_file(local, *source.base, kBaseLabel);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        base = std::move(*loaded);
    }

    // Sorted once; the set is then built from the ordered, duplicate-free list in linear time.
    std::vector<std::string> ids;
    ids.reserve(candidate->deck.cards.size() + (base ? base->deck.cards.size() : 0));
    for (const auto& card : candidate->deck.cards) ids.push_back(card.id.str());
    if (base) {
        for (const auto& card : base->deck.cards) ids.push_back(card.id.str());
    }
    std::ranges::sort(ids);
    // With cards b and a in the candidate and b and c in the base, the sorted list a, b, b, c
    // becomes a, b, c.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::set<std::string, std::less<>> card_ids(std::make_move_iterator(ids.begin()),
                                                std::make_move_iterator(ids.end()));

    return ReviewDecks{std::move(source), std::move(*candidate), std::move(base), std::move(card_ids)};
}

}  // namespace fernwick::sharing::review
