// The card-by-card comparison of a file review: for every card that a library file changes
// against its base (or, without one, against the shared deck as the service holds it), whether
// the change can be sent, conflicts with a newer service copy, is already there, or what blocks
// it; plus whether the deck's metadata, format, card order or direction changed. And the two
// helpers that turn a selection of entries into additions, changes and removals.
//
// A comparison refers to the decks it was built from, which must outlive it. Thread-safety: pure
// functions.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fernwick_core/model.hpp"
#include "fernwick_core/uuid.hpp"

namespace fernwick_core::managed {

// An open live-editing session on a card, as the service reports it. The generation is a UUID
// kept whole: one whose low half is zero is still a generation; only the nil UUID is none.
struct Live {
    bool draft = false;
    uuid::Uuid generation;
    std::uint64_t revision = 0;
    bool operator==(const Live&) const = default;
};

// The service's state of one card.
struct Active {
    std::uint64_t revision = 0;
    std::optional<Live> live;
    bool operator==(const Active&) const = default;
};

struct CardState {
    Active active;
    bool deleted = false;
    bool operator==(const CardState&) const = default;
};

using CardStates = std::map<std::string, CardState, std::less<>>;

// In this order; the first five are shown as "blocked" with their reason.
enum class CandidateStatus {
    BlockedDeleted,
    BlockedLiveDraft,
    BlockedFormat,
    BlockedLanguage,
    BlockedCardSize,
    Eligible,
    Conflict,
    AlreadyPresent,
    UnknownBase,
};

// "blocked", "eligible", "conflict", "already-present", "unknown-base".
std::string_view candidate_status_text(CandidateStatus status);
// "deleted", "live-draft", "format", "language", "card-size"; none for the statuses not blocked.
std::optional<std::string_view> blocked_reason(CandidateStatus status);

enum class ChangeKind { Addition, Change, Removal };

struct ReviewDiffEntry {
    std::string id;
    const model::Card* base = nullptr;
    const model::Card* candidate = nullptr;
    const model::Card* remote = nullptr;
    CandidateStatus status = CandidateStatus::UnknownBase;
    ChangeKind change = ChangeKind::Addition;
};

struct ReviewDiff {
    std::vector<ReviewDiffEntry> entries;
    CardStates states;
    bool metadata_changed = false;
    bool format_changed = false;
    bool order_changed = false;
    bool direction_changed = false;
};

// The one failure of a comparison: the service's answer does not hold together. The application
// turns it into its command error with this code and message.
struct ReviewDiffError {
    static constexpr std::string_view code = "invalid-response";
    static constexpr std::string_view message = "Incomplete shared deck response.";
};

// Compares the candidate file with the service's deck (`remote`), its base when known, and the
// service's card states. Every card of the remote deck and of the base must have a state, and
// every state must belong to a card of one of the three decks. A card that only the candidate
// holds is a new card and needs no state; when it has one (an id the service deleted), the state
// says deleted and blocks it.
std::expected<ReviewDiff, ReviewDiffError> diff_review_cards(const model::Deck& candidate, const model::Deck& remote,
                                                             const model::Deck* base, const CardStates& states);

// Both absent; or both present with the same content as the deck file's JSON values of them compare
// it: field by field, except that texts keyed by language are equal with their entries in any
// order. Compares the records directly, without building the values.
bool cards_same(const model::Card* first, const model::Card* second);

struct SelectedAddition {
    const model::Card* card = nullptr;
};
struct SelectedChange {
    const model::Card* card = nullptr;
    CardState state;
};
struct SelectedRemoval {
    std::string id;
    CardState state;
};
using SelectedReviewCard = std::variant<SelectedAddition, SelectedChange, SelectedRemoval>;

// The entries whose ids are in `selection`, in entry order: a removal when the candidate has no
// card, a change when the service has the card, an addition otherwise.
std::vector<SelectedReviewCard> selected_review_cards(const ReviewDiff& diff, const std::set<std::string>& selection);

// A card of an existing deck as it will be once the selection (indexed by card id) is applied:
// the changed card, none for a removed one, else the card itself. Never asked about an addition.
std::optional<model::Card> current_card_for_entry(const std::map<std::string, SelectedReviewCard>& selected,
                                                  const model::Card& card);

}  // namespace fernwick_core::managed
