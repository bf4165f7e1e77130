/*
 * Compares a candidate deck with the service's deck and, when there is one, the base both came
 * from, and lists each card the candidate adds, changes or removes. Each entry gets a status
 * telling whether it can be applied, is already there, conflicts or is blocked. Cards are indexed
 * by id first, and the given card states are checked against those indexes before any entry is
 * built. Entries point into the decks passed in, and selected cards copy those pointers, so the
 * decks must outlive both and stay unmodified.
 */
#include "fernwick_core/managed/review_diff.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/review_packet.hpp"

namespace fernwick_core::managed {
namespace {

// Cards by id. Hashed rather than ordered: a comparison of large decks looks up tens of thousands
// of ids, and the tree's string comparisons made those lookups most of its time.
using CardIndex = std::unordered_map<std::string_view, const model::Card*>;

// The deck's cards by id; none when an id comes twice.
std::optional<CardIndex> index_cards(const model::Deck& deck) {
    // Keys are views of the cards' ids and values point at the cards themselves, so the index is
    // valid only while the deck's card list is left alone.
    CardIndex index;
    index.reserve(deck.cards.size());
    for (const model::Card& card : deck.cards) {
        if (!index.emplace(card.id.view(), &card).second) return std::nullopt;
    }
    return index;
}

// `same` compares two values of a card as their JSON values do (see cards_same). Every overload
// is declared before the templates that reach it through lists and optional fields.
bool same(const model::Localized& first, const model::Localized& second);
bool same(const model::Part& first, const model::Part& second);
bool same(const model::Word& first, const model::Word& second);
bool same(const model::Form& first, const model::Form& second);
bool same(const model::Example& first, const model::Example& second);
bool same(const model::Compare& first, const model::Compare& second);

// Texts, ids, enumerations and flags: their JSON values are equal exactly when they are.
template <class T>
bool same(const T& first, const T& second) {
    return first == second;
}

// An absent field equals only another absent field; a present but empty value differs from it.
template <class T>
bool same(const std::optional<T>& first, const std::optional<T>& second) {
    if (first.has_value() != second.has_value()) return false;
    return !first || same(*first, *second);
}

// Order counts, as in a JSON array: the same elements in another sequence are different.
template <class T>
bool same(const std::vector<T>& first, const std::vector<T>& second) {
    return std::ranges::equal(first, second, [](const T& a, const T& b) { return same(a, b); });
}

// A JSON object keyed by language: the same tags with the same texts, in any order. Neither side
// holds a tag twice, so equal sizes and every entry found on the other side suffice.
bool same(const model::Localized& first, const model::Localized& second) {
    if (first.size() != second.size()) return false;
    return std::ranges::all_of(first, [&](const lang::LocalizedEntry& entry) {
        const text::Text* other = second.find(entry.lang);
        return other && *other == entry.text;
    });
}

// A field added to a record must be compared below too.
template <class R>
constexpr std::size_t field_count = model::RecordRules<R>::fields.size();
// The build stops when a record gains or loses a field, which is the cue to update its `same`
// overload, or cards_same for a card. Only the number is guarded: replacing one field by another
// leaves the count equal and goes unnoticed.
static_assert(field_count<model::Part> == 2 && field_count<model::Word> == 6 && field_count<model::Form> == 2 &&
              field_count<model::Example> == 4 && field_count<model::Compare> == 3 && field_count<model::Card> == 18);

bool same(const model::Part& first, const model::Part& second) {
    return same(first.text, second.text) && same(first.gloss, second.gloss);
}

bool same(const model::Word& first, const model::Word& second) {
    return same(first.text, second.text) && same(first.gloss, second.gloss) && same(first.lemma, second.lemma) &&
           same(first.pos, second.pos) && same(first.parts, second.parts) && same(first.note, second.note);
}

bool same(const model::Form& first, const model::Form& second) {
    return same(first.text, second.text) && same(first.label, second.label);
}

bool same(const model::Example& first, const model::Example& second) {
    return same(first.text, second.text) && same(first.meaning, second.meaning) && same(first.words, second.words) &&
           same(first.register_, second.register_);
}

bool same(const model::Compare& first, const model::Compare& second) {
    return same(first.text, second.text) && same(first.meaning, second.meaning) && same(first.note, second.note);
}

// Null means the deck has no such card, and the comparisons below rely on that meaning.
const model::Card* find_card(const CardIndex& index, std::string_view id) {
    auto found = index.find(id);
    return found == index.end() ? nullptr : found->second;
}

bool valid_revision(std::uint64_t revision) {
    return revision >= 1 && revision <= kMaxServiceInteger;
}

// Rejects a state that contradicts the decks. The id must occur in at least one of them, and
// `deleted` must be the exact opposite of the service holding the card. A live part needs a
// non-nil generation and a valid revision, which must equal the active revision unless the card is
// deleted.
bool state_consistent(std::string_view id, const CardState& state, const CardIndex& candidate, const CardIndex& remote,
                      const CardIndex* base) {
    const bool on_service = find_card(remote, id) != nullptr;
    if (!on_service && !find_card(candidate, id) && !(base && find_card(*base, id))) return false;
    if (!valid_revision(state.active.revision) || state.deleted == on_service) return false;
    if (const auto& live = state.active.live) {
        if (live->generation == uuid::Uuid{} || !valid_revision(live->revision)) return false;
        if (!state.deleted && live->revision != state.active.revision) return false;
    }
    return true;
}

bool every_card_has_state(const model::Deck& deck, const CardStates& states) {
    for (const model::Card& card : deck.cards) {
        if (!states.contains(card.id.view())) return false;
    }
    return true;
}

// `state` is none for a new card the service has never known.
CandidateStatus status_of(const ReviewDiffEntry& entry, const CardState* state, const model::Deck& candidate,
                          const model::Deck& remote, bool has_base) {
    // This has to come first. When a card is gone from both the candidate and the service, both
    // pointers are null and count as the same, so a removal already made there is reported as
    // present rather than blocked as deleted.
    if (cards_same(entry.candidate, entry.remote)) return CandidateStatus::AlreadyPresent;
    if (state && state->deleted) return CandidateStatus::BlockedDeleted;
    if (state && state->active.live && state->active.live->draft) return CandidateStatus::BlockedLiveDraft;
    // A removal has no candidate card, so the checks that look at its content, language or format
    // must be skipped; two of them dereference the pointer.
    if (entry.change != ChangeKind::Removal) {
        if (candidate.language != remote.language) return CandidateStatus::BlockedLanguage;
        if (remote.format == 1 && entry.candidate->kind == model::Kind::basic) return CandidateStatus::BlockedFormat;
        // The limit applies to the card's compact JSON text, and a card of exactly that size
        // passes.
        if (deck_json::card_compact_text(*entry.candidate).size() > kMaxReviewCardBytes) {
            return CandidateStatus::BlockedCardSize;
        }
    }
    // Without a base nothing shows whether the service's card moved on since the candidate was
    // made, so even a new card ends here.
    if (!has_base) return CandidateStatus::UnknownBase;
    // The service must still match the base. With base A, candidate B and service A the change is
    // eligible; with service C it is a conflict. For a new card both pointers are null, which also
    // counts as a match.
    return cards_same(entry.base, entry.remote) ? CandidateStatus::Eligible : CandidateStatus::Conflict;
}

// The reference's cards that the candidate also holds, in the reference's order, then the
// candidate's other cards in its own order: the candidate's order when it moved nothing.
bool order_changed(const model::Deck& candidate, const CardIndex& candidate_cards, const model::Deck& reference) {
    // With reference a, b, c and candidate a, c, x the expected order is a, c, x, so dropping b
    // and appending x is no move. Candidate a, x, c also expects a, c, x and differs at the second
    // card, so inserting a new card between old ones does count.
    std::vector<std::string_view> expected;
    std::unordered_set<std::string_view> placed;
    placed.reserve(reference.cards.size());
    for (const model::Card& card : reference.cards) {
        if (find_card(candidate_cards, card.id.view()) && placed.insert(card.id.view()).second) {
            expected.push_back(card.id.view());
        }
    }
    for (const model::Card& card : candidate.cards) {
        if (!placed.contains(card.id.view())) expected.push_back(card.id.view());
    }
    // `expected` has exactly as many ids as the candidate has cards, because diff_review_cards has
    // already refused decks with repeated ids. That keeps the index in range.
    for (std::size_t i = 0; i < candidate.cards.size(); ++i) {
        if (candidate.cards[i].id.view() != expected[i]) return true;
    }
    return false;
}

// Format, card order and direction are left out here because the diff reports each of them in its
// own flag.
bool metadata_changed(const model::Deck& candidate, const model::Deck& reference) {
    return candidate.title != reference.title || candidate.language != reference.language ||
           candidate.answer_languages != reference.answer_languages || candidate.purpose != reference.purpose ||
           candidate.custom_languages != reference.custom_languages || candidate.description != reference.description;
}

}  // namespace

std::string_view candidate_status_text(CandidateStatus status) {
    switch (status) {
        case CandidateStatus::Eligible:
            return "eligible";
        case CandidateStatus::Conflict:
            return "conflict";
        case CandidateStatus::AlreadyPresent:
            return "already-present";
        case CandidateStatus::UnknownBase:
            return "unknown-base";
        // The blocked statuses share this one word; blocked_reason tells them apart, so a new
        // blocked status needs a case there.
        default:
            return "blocked";
    }
}

std::optional<std::string_view> blocked_reason(CandidateStatus status) {
    switch (status) {
        case CandidateStatus::BlockedDeleted:
            return "deleted";
        case CandidateStatus::BlockedLiveDraft:
            return "live-draft";
        case CandidateStatus::BlockedFormat:
            return "format";
        case CandidateStatus::BlockedLanguage:
            return "language";
        case CandidateStatus::BlockedCardSize:
            return "card-size";
        default:
            return std::nullopt;
    }
}

bool cards_same(const model::Card* first, const model::Card* second) {
    // Two missing cards are the same, and a missing card differs from any present one. The diff
    // uses this to treat additions and removals like changes.
    if (!first || !second) return first == second;
    const model::Card& a = *first;
    const model::Card& b = *second;
    return same(a.id, b.id) && same(a.kind, b.kind) && same(a.text, b.text) && same(a.meaning, b.meaning) &&
           same(a.pos, b.pos) && same(a.lemma, b.lemma) && same(a.romanization, b.romanization) &&
           same(a.hanja, b.hanja) && same(a.register_, b.register_) && same(a.pattern, b.pattern) &&
           same(a.literal, b.literal) && same(a.note, b.note) && same(a.words, b.words) && same(a.forms, b.forms) &&
           same(a.examples, b.examples) && same(a.compare, b.compare) && same(a.tags, b.tags) &&
           same(a.reverse, b.reverse);
}

// Returns an error rather than a partial diff when the decks have different ids, an id repeats
// within a deck, or the states are inconsistent or incomplete. Metadata, format, order and
// direction are only flagged and do not become entries.
std::expected<ReviewDiff, ReviewDiffError> diff_review_cards(const model::Deck& candidate, const model::Deck& remote,
                                                             const model::Deck* base, const CardStates& states) {
    const auto incomplete = std::unexpected(ReviewDiffError{});
    if (candidate.id != remote.id || (base && base->id != remote.id)) return incomplete;
    // Without a base an empty index stands in, so lookups simply find nothing. An empty optional
    // is then left to mean one thing: the base repeats an id.
    std::optional<CardIndex> base_cards = base ? index_cards(*base) : std::optional(CardIndex{});
    if (!base_cards) return incomplete;
    auto candidate_cards = index_cards(candidate);
    if (!candidate_cards) return incomplete;
    auto remote_cards = index_cards(remote);
    if (!remote_cards) return incomplete;
    for (const auto& [id, state] : states) {
        if (!state_consistent(id, state, *candidate_cards, *remote_cards, base ? &*base_cards : nullptr)) {
            return incomplete;
        }
    }
    // The service answers for the cards it holds and those it held (the base's); a card that only
    // the candidate holds is new and has no state, unless its id is one the service deleted.
    if ((base && !every_card_has_state(*base, states)) || !every_card_has_state(remote, states)) return incomplete;

    ReviewDiff diff;
    // The diff keeps its own copy of the states, which status lookups use here and
    // selected_review_cards uses later.
    diff.states = states;
    auto consider = [&](std::string_view id) {
        ReviewDiffEntry entry{std::string(id), find_card(*base_cards, id), find_card(*candidate_cards, id),
                              find_card(*remote_cards, id)};
        // With a base, a card is listed only if the candidate itself departed from it; a card
        // changed by the service alone gives no entry. Without a base the service's deck takes
        // that role.
        if (cards_same(entry.candidate, base ? entry.base : entry.remote)) return;
        if (!entry.candidate) {
            entry.change = ChangeKind::Removal;
        } else if (base ? entry.base != nullptr : entry.remote != nullptr) {
            entry.change = ChangeKind::Change;
        } else {
            // With a base, a card missing from it is an addition even if the service holds the
            // same id by now. Its status then shows whether the two copies agree or conflict.
            entry.change = ChangeKind::Addition;
        }
        auto state = diff.states.find(id);
        entry.status = status_of(entry, state == diff.states.end() ? nullptr : &state->second, candidate, remote,
                                 base != nullptr);
        diff.entries.push_back(std::move(entry));
    };
    // Entries follow the candidate's card order, then removals in the base's order.
    for (const model::Card& card : candidate.cards) consider(card.id.view());
    // Removals can be told only with a base. Without one, a card that only the service holds is
    // not listed, since the candidate may never have had it.
    if (base) {
        for (const model::Card& card : base->cards) {
            if (!find_card(*candidate_cards, card.id.view())) consider(card.id.view());
        }
    }

    const model::Deck& reference = base ? *base : remote;
    diff.metadata_changed = metadata_changed(candidate, reference);
    diff.format_changed = candidate.format != reference.format;
    diff.order_changed = order_changed(candidate, *candidate_cards, reference);
    // A missing base leaves this false, unlike the other flags, which fall back to the service's
    // deck.
    diff.direction_changed = base && candidate.reverse != base->reverse;
    return diff;
}

// Picks the entries whose ids are selected, in the diff's order; ids without an entry are ignored.
// An entry's status plays no part here, so blocked or conflicting entries come through if
// selected.
std::vector<SelectedReviewCard> selected_review_cards(const ReviewDiff& diff, const std::set<std::string>& selection) {
    std::vector<SelectedReviewCard> selected;
    for (const ReviewDiffEntry& entry : diff.entries) {
        if (!selection.contains(entry.id)) continue;
        // A removal's card is in the base and a change's on the service, so both have a state;
        // an addition may have none.
        if (!entry.candidate) {
            selected.emplace_back(SelectedRemoval{entry.id, diff.states.find(entry.id)->second});
        } else if (entry.remote) {
            // Presence on the service decides, not the entry's kind: an addition relative to the
            // base whose id the service already holds is selected as a change and carries that
            // card's state.
            selected.emplace_back(SelectedChange{entry.candidate, diff.states.find(entry.id)->second});
        } else {
            selected.emplace_back(SelectedAddition{entry.candidate});
        }
    }
    return selected;
}

// An unselected card is returned as it is and a selected change returns the candidate's card. Any
// other selection, such as a removal, returns none.
std::optional<model::Card> current_card_for_entry(const std::map<std::string, SelectedReviewCard>& selected,
                                                  const model::Card& card) {
    auto found = selected.find(card.id.str());
    if (found == selected.end()) return card;
    if (const auto* change = std::get_if<SelectedChange>(&found->second)) return *change->card;
    return std::nullopt;
}

}  // namespace fernwick_core::managed
