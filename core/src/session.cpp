/*
 * Runs study sessions over decks of cards: builds a queue, records and takes back answers, and
 * renders the state as a view that is written out as JSON. A start resolves the scope to deck ids,
 * loads their progress, builds the queue and files the session under its id; viewing, answering
 * and undoing look it up by that id and end with a freshly built view. The queue holds keys and
 * remembered positions, not pointers to cards, so cards are looked up again through CardFinder and
 * those that have gone are passed over. Answers and undos go to the progress store first and
 * change the session in memory only once that has succeeded.
 */
#include "fernwick_core/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "fernwick_core/deck_json.hpp"

namespace fernwick_core::session {
namespace {

// Joins several lambdas into one object by inheriting from each and pulling in their call
// operators, so std::visit can pick one by type. An alternative that no lambda accepts is a
// compile error, not a silent gap.
template <typename... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};

// Title of a session whose scope is not a single deck; a single deck lends its own title.
constexpr std::string_view kAllDecksTitle = "Today";
// Applied separately to the daily allowance and to the extra cards asked for, so one session can
// hold up to 1000 new cards.
constexpr std::uint32_t kMaxNewPerSession = 500;

// Lifts an error of the progress store into the session's error type, for callers that return the
// wider Result.
std::unexpected<SessionError> failure(progress::ProgressError error) {
    return std::unexpected(SessionError{std::move(error)});
}

using library::study_direction;

// Both pointers lead into the library's own decks, so a FoundCard must not be kept beyond a change
// of the library.
struct FoundCard {
    const model::Deck* deck;
    const model::Card* card;
};

// Finds the cards of queue entries in the library as it is now, looking each
// deck up once. Card ids are unique within a loaded deck, so the entry's
// remembered position settles the search while the deck is unchanged.
class CardFinder {
public:
    // The finder keeps a reference to the library and remembers its lookups, so it is meant for
    // one pass: each function here makes its own and drops it on return.
    explicit CardFinder(const StudyLibrary& library) : library_(library) {}

    // Gives nothing when the deck has gone, the card has gone, or the card is now studied in
    // another direction than the one queued. Callers treat the three cases alike and skip the
    // entry.
    std::optional<FoundCard> find(const QueueEntry& entry) {
        const model::Deck* deck = find_deck(entry.key.deck);
        if (deck == nullptr) return std::nullopt;
        const model::Card* card = nullptr;
        // The bounds check comes first because the deck may have become shorter since the entry
        // was queued. The id must match as well, since another card may now stand at that
        // position.
        if (entry.card_position < deck->cards.size() && deck->cards[entry.card_position].id.view() == entry.key.card) {
            card = &deck->cards[entry.card_position];
        } else {
            // The card has moved or gone, so the whole deck is searched by id. This costs time in
            // proportion to the deck's size for each entry that has moved.
            const auto found = std::find_if(deck->cards.begin(), deck->cards.end(),
                                            [&](const model::Card& c) { return c.id.view() == entry.key.card; });
            if (found == deck->cards.end()) return std::nullopt;
            card = &*found;
        }
        // The direction is part of the progress key. If the deck now gives this card another
        // direction, answering the old entry would record progress under a key that no longer
        // applies.
        if (study_direction(*deck, *card) != entry.key.direction) return std::nullopt;
        return FoundCard{deck, card};
    }

private:
    const model::Deck* find_deck(const std::string& id) {
        if (deck_id_ != nullptr && id == *deck_id_) return deck_;
        // A null is stored first and then replaced by the library's answer, so a deck that is not
        // found is remembered too and not asked for again.
        auto [place, added] = decks_.try_emplace(id, nullptr);
        if (added) place->second = library_.find_deck(id);
        // The address of the map's key stays valid when later insertions rehash, because
        // unordered_map does not move its elements. The caller's string could not be kept this
        // way, as it belongs to the queue entry.
        deck_id_ = &place->first;
        deck_ = place->second;
        return deck_;
    }

    const StudyLibrary& library_;
    std::unordered_map<std::string, const model::Deck*> decks_;
    const std::string* deck_id_ = nullptr;  // the last deck looked up, and what it gave
    const model::Deck* deck_ = nullptr;
};

// The first entry whose card is still there, with its position.
std::optional<std::size_t> first_live_entry(const StudySession& session, CardFinder& finder) {
    // Entries whose card has gone are stepped over but stay in the queue, so the position returned
    // counts them and can be used directly as a queue index.
    for (std::size_t position = 0; position < session.queue.size(); ++position) {
        if (finder.find(session.queue[position])) return position;
    }
    return std::nullopt;
}

// SplitMix64 over a state that every step advances.
class SplitMix {
public:
    // Equal start values give equal sequences, which is what makes the shuffle repeatable.
    explicit SplitMix(std::uint64_t state) : state_(state) {}
    std::uint64_t next() {
        // Unsigned arithmetic wraps around at 64 bits by definition, and the generator relies on
        // that both here and in the multiplications below.
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

// Fisher-Yates from the back, seeded by the time and the session id, so the
// same session built at the same millisecond has the same order.
void shuffle_due(std::vector<QueueEntry>& due, std::int64_t now, std::uint32_t session_id) {
    SplitMix random(static_cast<std::uint64_t>(now) ^ session_id);
    // Stopping at 2 leaves lists of no or one entry alone and keeps the modulus from ever being
    // zero. Each step settles place i - 1 with one of the first i entries, possibly the one
    // already there.
    for (std::size_t i = due.size(); i >= 2; --i) {
        const std::size_t j = static_cast<std::size_t>(random.next() % i);
        std::swap(due[i - 1], due[j]);
    }
}

// New cards spread evenly among the due ones: with N entries in all and M new,
// the q-th new card (from 0) stands at the first position at or after
// (q N + N/2) / M.
std::vector<QueueEntry> merge_due_and_new(std::vector<QueueEntry> due, std::vector<QueueEntry> fresh) {
    // With either list empty the other is returned as it stands. For the new cards this also
    // avoids a division by zero in the formula below.
    if (due.empty()) return fresh;
    if (fresh.empty()) return due;
    const std::size_t total = due.size() + fresh.size();
    std::vector<QueueEntry> merged;
    merged.reserve(total);
    std::size_t taken_new = 0;
    std::size_t taken_due = 0;
    for (std::size_t i = 0; i < total; ++i) {
        // With three due and two new entries, total is 5: the first new card is due at (0 + 2) / 2
        // = 1 and the second at (5 + 2) / 2 = 3, giving due, new, due, new, due. The size check
        // before it keeps the index within the new cards once they are used up.
        const bool new_turn = taken_new < fresh.size() && i >= (taken_new * total + total / 2) / fresh.size();
        // The second condition hands the turn to a new card when no due one is left, so the branch
        // below never reads past the end of the due list.
        if (new_turn || taken_due == due.size()) {
            merged.push_back(std::move(fresh[taken_new++]));
        } else {
            merged.push_back(std::move(due[taken_due++]));
        }
    }
    return merged;
}

// Returns a reference so that the caller can add to the counter in place. Any rating other than
// Again, Hard and Good counts as easy.
std::uint32_t& rating_counter(Counters& counters, progress::Rating rating) {
    switch (rating) {
        case progress::Rating::Again:
            return counters.again;
        case progress::Rating::Hard:
            return counters.hard;
        case progress::Rating::Good:
            return counters.good;
        default:
            return counters.easy;
    }
}

// The median answer time: the middle element of the sorted times (the upper
// one of an even count), 8 s before any answer.
std::int64_t median_time(const std::deque<std::int64_t>& times) {
    if (times.empty()) return 8'000;
    // Sorts a copy, because the session's list must keep its order of arrival: push_bounded drops
    // the oldest time from the front.
    std::vector<std::int64_t> sorted(times.begin(), times.end());
    std::sort(sorted.begin(), sorted.end());
    // For 2000 and 4000 ms the index is 2 / 2 = 1, which gives 4000.
    return sorted[sorted.size() / 2];
}

// Appends first and trims from the front afterwards, so the newest value is kept and the oldest
// ones go once the limit is passed.
template <typename T>
void push_bounded(std::deque<T>& list, T value, std::size_t limit) {
    list.push_back(std::move(value));
    while (list.size() > limit) list.pop_front();
}

// Holds at the largest 32-bit value where a plain cast would wrap around to a small number.
std::uint32_t count_u32(std::size_t count) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX));
}

// Combines the queue entry, the card as the library has it now and its progress item; an empty
// item stands for a card not yet studied. The intervals depend on now, so the same entry can show
// other numbers in a later view.
SessionCard make_session_card(const StudyContext& context, const QueueEntry& entry, const FoundCard& found,
                              const std::optional<progress::Item>& item, std::int64_t now) {
    return SessionCard{
        .key = entry.entry_key(),
        .deck_id = found.deck->id.str(),
        .deck_title = found.deck->title.str(),
        .language = found.deck->language,
        .custom_languages = found.deck->custom_languages,
        .card = *found.card,
        .direction = entry.key.direction,
        .stage = progress::stage_of(item),
        .intervals = schedule::interval_days(schedule::next_card_states(context.clock, item, now)),
    };
}

// The new card directions left in the session's decks now; 0 when its deck
// has gone.
progress::Result<std::uint32_t> count_more_fresh(const StudyContext& context, const StudySession& session) {
    // The scope is resolved again instead of using the decks from the start of the session, so
    // decks added or removed in the meantime are taken into account. A missing deck is no error
    // here, because a finished session must still be able to show its summary.
    const auto decks = resolve_scope_decks(session.scope, context.library);
    if (!decks) return 0;
    const auto items = progress::load_progress_items_of_decks(context.progress, *decks);
    if (!items) return std::unexpected(items.error());
    std::uint32_t fresh = 0;
    for (const std::string& id : *decks) {
        // The dereference relies on the library finding every id that resolve_scope_decks has just
        // returned from it.
        const model::Deck& deck = *context.library.find_deck(id);
        for (const model::Card& card : deck.cards) {
            // A card direction without a progress item counts as new. The daily limit plays no
            // part, so the result can be larger than what a normal start would hand out today.
            if (!items->contains({deck.id.str(), card.id.str(), study_direction(deck, card)})) ++fresh;
        }
    }
    return fresh;
}

}  // namespace

// Library

std::vector<const model::Deck*> LibraryDecks::loaded_decks() const {
    // Follows each id to its path and from there to the index entry. Ids without an entry and
    // entries that hold no loaded deck are left out, so the result can be shorter than the list of
    // ids.
    std::vector<const model::Deck*> decks;
    decks.reserve(index_.ids.size());
    for (const auto& [id, path] : index_.ids) {
        const auto entry = index_.entries.find(path);
        if (entry == index_.entries.end()) continue;
        if (const check::LoadedDeck* loaded = library::loaded_deck(entry->second)) decks.push_back(&loaded->deck);
    }
    return decks;
}

const model::Deck* LibraryDecks::find_deck(std::string_view id) const { return library::find_loaded_deck(index_, id); }

library::Result<void> LibraryDecks::check_deck(std::string_view id) const {
    // The lookup is made for its error alone, which can say more than the plain null of find_deck;
    // the deck it finds is not used.
    if (auto found = library::find_deck_for_edit(index_, id); !found) return std::unexpected(std::move(found.error()));
    return {};
}

// Stores pointers to the decks, so the span's decks must outlive this list and stay where they
// are. When two decks share an id, try_emplace keeps the first and ignores the later one.
DeckList::DeckList(std::span<const model::Deck> decks) {
    for (const model::Deck& deck : decks) by_id_.try_emplace(deck.id.str(), &deck);
}

std::vector<const model::Deck*> DeckList::loaded_decks() const {
    std::vector<const model::Deck*> decks;
    decks.reserve(by_id_.size());
    for (const auto& [id, deck] : by_id_) decks.push_back(deck);
    return decks;
}

const model::Deck* DeckList::find_deck(std::string_view id) const {
    const auto found = by_id_.find(id);
    return found == by_id_.end() ? nullptr : found->second;
}

library::Result<void> DeckList::check_deck(std::string_view id) const {
    if (find_deck(id) == nullptr) return std::unexpected(library::deck_not_found());
    return {};
}

// Entry number 7 becomes "k7". The key names one place in the queue and not the card: a card put
// back after Again gets a new number, so a second answer sent with the old key no longer matches.
std::string QueueEntry::entry_key() const {
    return fmt::format("k{}", number);
}

std::string SessionError::message() const {
    return std::visit(Overloaded{
                          [](const progress::ProgressError& e) { return e.render(); },
                          [](const library::LibraryError& e) { return e.render(); },
                          [](const DeckMissing&) { return std::string("This deck no longer exists."); },
                          [](const NothingToUndo&) { return std::string("There is no answer to undo."); },
                          [](const Ended&) { return std::string("This session has ended."); },
                      },
                      cause);
}

// Building

Result<std::vector<std::string>> resolve_scope_decks(const Scope& scope, const StudyLibrary& library) {
    // A single deck must exist, or the result is DeckMissing. For the wider scope an empty library
    // is no error and gives an empty list.
    if (const auto* one = std::get_if<Scope::Deck>(&scope.target)) {
        if (library.find_deck(one->id) == nullptr) return std::unexpected(SessionError{SessionError::DeckMissing{}});
        return std::vector<std::string>{one->id};
    }
    std::vector<const model::Deck*> decks = library.loaded_decks();
    std::sort(decks.begin(), decks.end(), [](const model::Deck* a, const model::Deck* b) {
        // The id settles equal titles. Without it decks of the same title could change places
        // between calls, and with them the order of the queue.
        return std::tie(a->title.str(), a->id.str()) < std::tie(b->title.str(), b->id.str());
    });
    std::vector<std::string> ids;
    ids.reserve(decks.size());
    for (const model::Deck* deck : decks) ids.push_back(deck->id.str());
    return ids;
}

// Touches neither the progress store nor the open sessions: everything it needs comes in as
// arguments, and the same arguments give the same queue.
Result<StudySession> build_study_session(std::uint32_t id, const Scope& scope, const StudyLibrary& library,
                                         const std::map<progress::ProgressKey, progress::Item>& items, std::int64_t now,
                                         const NewCardBudget& budget) {
    auto deck_ids = resolve_scope_decks(scope, library);
    if (!deck_ids) return std::unexpected(std::move(deck_ids.error()));

    std::vector<QueueEntry> learning;
    std::vector<QueueEntry> due;
    std::vector<QueueEntry> fresh;
    for (const std::string& deck_id : *deck_ids) {
        const model::Deck& deck = *library.find_deck(deck_id);
        for (std::size_t position = 0; position < deck.cards.size(); ++position) {
            const model::Card& card = deck.cards[position];
            // The number stays 0 until the final order is known. The position is kept as a hint
            // that lets CardFinder skip the search later.
            QueueEntry entry{0, {deck.id.str(), card.id.str(), study_direction(deck, card)}, position};
            const auto item = items.find(entry.key);
            if (item == items.end()) {
                // Cards without an item are new. Cards being learned are queued whatever their due
                // time, while the others must be due by now; a card due later gets no entry at
                // all.
                fresh.push_back(std::move(entry));
            } else if (item->second.learning) {
                learning.push_back(std::move(entry));
            } else if (item->second.due <= now) {
                due.push_back(std::move(entry));
            }
        }
    }
    // Due cards alone are shuffled. Learning and new cards keep the order of the sorted decks and
    // of the cards within them.
    shuffle_due(due, now, id);
    // The subtraction is done in signed 64 bits, since more cards may have been introduced today
    // than the limit allows, for instance after the limit was lowered. With 20 per day and 25
    // introduced, nothing is left, not a huge unsigned number.
    const std::int64_t left_today =
        std::max<std::int64_t>(0, std::int64_t{budget.new_per_day} - budget.introduced_today);
    // Extra cards come on top of what is left of the day: 20 per day, 15 introduced and 10 extra
    // allow 5 + 10 = 15. The minimum makes the resize a pure cut that never adds blank entries.
    fresh.resize(std::min<std::size_t>(fresh.size(), static_cast<std::size_t>(left_today) + budget.extra_new));

    StudySession session;
    session.id = id;
    if (const auto* one = std::get_if<Scope::Deck>(&scope.target)) {
        session.title = library.find_deck(one->id)->title.str();
    } else {
        session.title = kAllDecksTitle;
    }
    session.scope = scope;
    session.started_at = now;
    std::vector<QueueEntry> merged = merge_due_and_new(std::move(due), std::move(fresh));
    // Learning cards come first, then the mixed due and new ones. Numbers are given in this final
    // order, and next_key stays with the session so that cards put back later get numbers not used
    // before.
    for (std::vector<QueueEntry>* part : {&learning, &merged}) {
        for (QueueEntry& entry : *part) {
            entry.number = ++session.next_key;
            session.queue.push_back(std::move(entry));
        }
    }
    return session;
}

// Answering

progress::Result<void> answer_study_card(const StudyContext& context, StudySession& session, std::string_view entry_key,
                                         progress::Rating rating, std::int64_t elapsed_ms, std::int64_t now) {
    // Works on the first live entry alone, which is also the one the view shows as current. A
    // failure to read or record returns before the session is touched, so the same answer can be
    // sent again.
    CardFinder finder(context.library);
    const auto position = first_live_entry(session, finder);
    // A repeated or late answer (for a card already answered) is harmless.
    if (!position || session.queue[*position].entry_key() != entry_key) return {};
    // Must be a copy: the original is erased from the queue below, while the entry is still needed
    // for the undo record and for putting the card back.
    const QueueEntry entry = session.queue[*position];

    auto previous = progress::read_progress_item(context.progress, entry.key);
    if (!previous) return std::unexpected(std::move(previous.error()));
    const progress::Item next = schedule::schedule_answer(context.clock, entry.key, *previous, rating, now);
    auto answer_id = progress::record_answer(context.progress, {entry.key, *previous, next, rating, now, elapsed_ms});
    if (!answer_id) return std::unexpected(std::move(answer_id.error()));

    if (context.observer != nullptr) context.observer->answer_recorded(entry.key, now);

    // Built before anything changes, so that it holds the counters and the position as they were.
    // The two fields left blank here are filled in as the steps below find their values.
    UndoRecord record{*answer_id, entry, *position, std::nullopt, false, session.counters, now};
    session.queue.erase(session.queue.begin() + static_cast<std::ptrdiff_t>(*position));
    // True when this card direction had not been answered in the session before. Undo then knows
    // whether to take it out of the set or leave it for an earlier answer.
    record.added_card = session.cards.insert(entry.key).second;
    // The limits of 1 and 60 seconds keep a mistaken tap or a long break from distorting the pace,
    // and keep the median above zero for the division below.
    push_bounded(session.recent_times, std::clamp<std::int64_t>(elapsed_ms, 1'000, 60'000), kRecentTimes);
    session.counters.answered += 1;
    rating_counter(session.counters, rating) += 1;
    // No earlier progress item means that this was the first answer the card has had.
    if (!*previous) session.counters.learned += 1;

    if (rating == progress::Rating::Again) {
        // Back after about three minutes of study at the recent pace, and
        // never sooner than three cards later.
        const std::int64_t median = median_time(session.recent_times);
        // Rounds up: at a median of 8000 ms, (180000 + 7999) / 8000 gives 23 cards. With times
        // held between 1 and 60 seconds the result lies between 180 and 3.
        const auto later = static_cast<std::size_t>(std::max<std::int64_t>(3, (180'000 + median - 1) / median));
        QueueEntry again = entry;
        again.number = ++session.next_key;
        record.requeued = again.number;
        // The answered entry is already out of the queue, so this many entries follow before the
        // card returns. In a shorter queue it goes to the end.
        const std::size_t place = std::min(*position + later, session.queue.size());
        session.queue.insert(session.queue.begin() + static_cast<std::ptrdiff_t>(place), std::move(again));
    }
    // Comes last because the record is moved away here. Once more than kMaxUndo answers are held,
    // the oldest can no longer be undone.
    push_bounded(session.history, std::move(record), kMaxUndo);
    return {};
}

Result<void> undo_study_answer(const StudyContext& context, StudySession& session) {
    if (session.history.empty()) return std::unexpected(SessionError{SessionError::NothingToUndo{}});
    // A reference into the history, so the record may be popped only after its last use at the
    // end.
    const UndoRecord& record = session.history.back();
    // The store goes first: if it refuses, the session and its history are unchanged and the undo
    // can be tried again.
    if (auto undone = progress::undo_answer(context.progress, record.answer_id); !undone) {
        return failure(std::move(undone.error()));
    }
    if (context.observer != nullptr) context.observer->answer_taken_back(record.entry.key, record.answered_at);
    if (record.requeued) {
        // Found by its number and not by card or position, since the place it was put at may have
        // shifted with later answers.
        const auto requeued = std::find_if(session.queue.begin(), session.queue.end(),
                                           [&](const QueueEntry& e) { return e.number == *record.requeued; });
        if (requeued != session.queue.end()) session.queue.erase(requeued);
    }
    const std::size_t place = std::min(record.position, session.queue.size());
    // The entry returns with its old number, so its key is valid again and the card can be
    // answered anew. next_key is not turned back, which keeps numbers from being given twice.
    session.queue.insert(session.queue.begin() + static_cast<std::ptrdiff_t>(place), record.entry);
    session.counters = record.before;
    if (record.added_card) session.cards.erase(record.entry.key);
    session.history.pop_back();
    return {};
}

// Can be lower than the queue's size, because entries whose card has gone remain in the queue and
// are left out here.
std::uint32_t count_live_entries(const StudySession& session, const StudyLibrary& library) {
    CardFinder finder(library);
    std::uint32_t live = 0;
    for (const QueueEntry& entry : session.queue) {
        if (finder.find(entry)) ++live;
    }
    return live;
}

// The view

Result<SessionView> build_session_view(const StudyContext& context, const StudySession& session, std::int64_t now) {
    SessionView view;
    view.id = session.id;
    view.title = session.title;
    view.answered = session.counters.answered;
    view.can_undo = !session.history.empty();

    CardFinder finder(context.library);
    // Few tags and few decks per session, met once per card: small lists beat maps here.
    std::vector<std::pair<const lang::Lang*, std::uint32_t>> tag_counts;
    std::vector<const model::Deck*> decks_met;
    std::unordered_set<const model::Deck*> met;
    for (const QueueEntry& entry : session.queue) {
        const auto found = finder.find(entry);
        if (!found) continue;
        ++view.remaining;
        // The first live entry becomes the current card and the next two the upcoming ones.
        // Progress is read for these three alone; entries after them are just counted.
        if (view.remaining <= 3) {
            auto item = progress::read_progress_item(context.progress, entry.key);
            if (!item) return failure(std::move(item.error()));
            SessionCard card = make_session_card(context, entry, *found, *item, now);
            if (view.current) {
                view.upcoming.push_back(std::move(card));
            } else {
                view.current = std::move(card);
            }
        }
        for (const lang::LocalizedEntry& meaning : found->card->meaning) {
            // Counts each meaning of each live entry, so a language's weight follows the cards
            // still to come. The pointers kept here lead into the library's cards and are used
            // within this call only.
            const auto counted = std::ranges::find_if(tag_counts, [&](const auto& tag) { return *tag.first == meaning.lang; });
            if (counted == tag_counts.end()) {
                tag_counts.emplace_back(&meaning.lang, 1);
            } else {
                ++counted->second;
            }
        }
        // The set answers whether a deck was met already, while the vector keeps the order of
        // meeting, which a hash set would lose.
        if (met.insert(found->deck).second) decks_met.push_back(found->deck);
    }

    // Most used first, ties in the tags' byte order.
    std::ranges::sort(tag_counts, [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return *a.first < *b.first;
    });
    view.languages.reserve(tag_counts.size());
    for (const auto& [tag, count] : tag_counts) view.languages.push_back(*tag);

    for (const model::Deck* deck : decks_met) {
        for (const auto& [tag, definition] : deck->custom_languages) {
            // When several decks define the same tag, the name comes from the deck met first in
            // the queue, and the titles of all of them are listed.
            auto [use, added] = view.custom_languages.try_emplace(tag);
            if (added) use->second.name = definition.name.str();
            use->second.decks.push_back(deck->title.str());
        }
    }

    // The summary appears when no live entry is left, even if the queue still holds entries whose
    // cards have gone. New cards and streak are read from the store here alone, which spares the
    // views during study.
    if (view.remaining == 0) {
        auto more_fresh = count_more_fresh(context, session);
        if (!more_fresh) return failure(std::move(more_fresh.error()));
        auto streak = schedule::count_study_streak(context.progress, context.clock, now);
        if (!streak) return failure(std::move(streak.error()));
        const Counters& counters = session.counters;
        view.summary = SessionSummary{
            .answered = counters.answered,
            .cards = count_u32(session.cards.size()),
            .again = counters.again,
            .hard = counters.hard,
            .good = counters.good,
            .easy = counters.easy,
            .learned = counters.learned,
            .duration_ms = now - session.started_at,
            .streak = *streak,
            .more_fresh = *more_fresh,
        };
    }
    return view;
}

// Intervals are written for Hard, Good and Easy; an Again answer brings the card back within the
// session instead. write_stage is called without a key before it, as it writes its own.
void write_session_card(json::Writer& writer, const SessionCard& card) {
    writer.begin_object();
    writer.key("key");
    writer.string(card.key);
    writer.key("deck_id");
    writer.string(card.deck_id);
    writer.key("deck_title");
    writer.string(card.deck_title);
    writer.key("language");
    writer.string(card.language.view());
    writer.key("custom_languages");
    deck_json::write_custom_languages(writer, card.custom_languages);
    writer.key("card");
    deck_json::write_card(writer, card.card);
    writer.key("direction");
    writer.string(progress::direction_text(card.direction));
    progress::write_stage(writer, card.stage);
    writer.key("intervals");
    writer.begin_object();
    writer.key("hard");
    writer.number(card.intervals.hard);
    writer.key("good");
    writer.number(card.intervals.good);
    writer.key("easy");
    writer.number(card.intervals.easy);
    writer.end_object();
    writer.end_object();
}

// Writes its own key as well as the value, with null while the session is still going, so the key
// is present in every view.
void write_summary(json::Writer& writer, const std::optional<SessionSummary>& summary) {
    writer.key("summary");
    if (!summary) {
        writer.null();
        return;
    }
    writer.begin_object();
    // The braced list needs pairs of one single type, which is why the 64-bit duration is written
    // separately after the loop.
    for (const auto& [key, value] :
         {std::pair{"answered", summary->answered}, std::pair{"cards", summary->cards},
          std::pair{"again", summary->again}, std::pair{"hard", summary->hard}, std::pair{"good", summary->good},
          std::pair{"easy", summary->easy}, std::pair{"learned", summary->learned}}) {
        writer.key(key);
        writer.number(value);
    }
    writer.key("duration_ms");
    writer.number(summary->duration_ms);
    writer.key("streak");
    writer.number(summary->streak);
    writer.key("more_fresh");
    writer.number(summary->more_fresh);
    writer.end_object();
}

// Keeps the order it is given, which in a session view is most used first.
void write_session_languages(json::Writer& writer, std::span<const lang::Lang> languages) {
    writer.key("languages");
    writer.begin_array();
    for (const lang::Lang& tag : languages) writer.string(tag.view());
    writer.end_array();
}

void write_session_custom_languages(json::Writer& writer, const std::map<lang::Lang, CustomLanguageUse>& uses) {
    writer.key("custom_languages");
    writer.begin_object();
    for (const auto& [tag, use] : uses) {
        writer.key(tag.view());
        writer.begin_object();
        writer.key("name");
        writer.string(use.name);
        writer.key("decks");
        writer.begin_array();
        for (const std::string& title : use.decks) writer.string(title);
        writer.end_array();
        writer.end_object();
    }
    writer.end_object();
}

// Every top-level key is written in each view; a missing current card or summary is shown as null
// and not left out.
std::string write_session_view(const SessionView& view) {
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    writer.key("id");
    writer.number(view.id);
    writer.key("title");
    writer.string(view.title);
    writer.key("current");
    if (view.current) {
        write_session_card(writer, *view.current);
    } else {
        writer.null();
    }
    writer.key("upcoming");
    writer.begin_array();
    for (const SessionCard& card : view.upcoming) write_session_card(writer, card);
    writer.end_array();
    writer.key("answered");
    writer.number(view.answered);
    writer.key("remaining");
    writer.number(view.remaining);
    write_session_languages(writer, view.languages);
    write_session_custom_languages(writer, view.custom_languages);
    writer.key("can_undo");
    writer.boolean(view.can_undo);
    write_summary(writer, view.summary);
    writer.end_object();
    return out;
}

// Open sessions

StudySession* OpenSessions::find(std::uint32_t id) {
    const auto found = sessions_.find(id);
    return found == sessions_.end() ? nullptr : &found->second;
}

const StudySession* OpenSessions::find(std::uint32_t id) const {
    const auto found = sessions_.find(id);
    return found == sessions_.end() ? nullptr : &found->second;
}

void OpenSessions::add(StudySession session) {
    while (sessions_.size() >= kMaxOpen) sessions_.erase(sessions_.begin());
    // Read out before the session is moved, so that the key does not refer into an object that is
    // being emptied.
    const std::uint32_t id = session.id;
    sessions_.insert_or_assign(id, std::move(session));
}

bool OpenSessions::remove(std::uint32_t id) {
    return sessions_.erase(id) > 0;
}

Result<SessionView> start_study_session(OpenSessions& sessions, const StudyContext& context, const Scope& scope,
                                        std::uint32_t new_per_day, std::uint32_t extra_new, std::int64_t now) {
    if (const auto* one = std::get_if<Scope::Deck>(&scope.target)) {
        // check_deck is asked first because its error can tell why a deck cannot be studied, where
        // resolve_scope_decks would just say that it no longer exists.
        if (auto studied = context.library.check_deck(one->id); !studied) {
            return std::unexpected(SessionError{std::move(studied.error())});
        }
    }
    // Only the items of the decks studied matter to the session.
    const auto decks = resolve_scope_decks(scope, context.library);
    if (!decks) return std::unexpected(decks.error());
    auto items = progress::load_progress_items_of_decks(context.progress, *decks);
    if (!items) return failure(std::move(items.error()));
    // The day begins at the start of the study day given by the clock, so cards introduced before
    // it do not count against today's limit.
    const std::int64_t today_start = schedule::study_day_start(context.clock, schedule::study_day(context.clock, now));
    auto introduced = progress::count_introduced_since(context.progress, today_start);
    if (!introduced) return failure(std::move(introduced.error()));

    // Taken once the reads above have succeeded. The id also seeds the shuffle, so two sessions
    // built at the same moment can differ in order.
    const std::uint32_t id = sessions.take_id();
    const NewCardBudget budget{std::min(new_per_day, kMaxNewPerSession), *introduced,
                               std::min(extra_new, kMaxNewPerSession)};
    auto session = build_study_session(id, scope, context.library, *items, now, budget);
    if (!session) return std::unexpected(std::move(session.error()));
    auto view = build_session_view(context, *session, now);
    // An error here leaves the open sessions as they were, apart from the id used up.
    if (!view) return view;
    // Older sessions go only once the new one stands.
    sessions.add(std::move(*session));
    return view;
}

Result<SessionView> study_session_view(const OpenSessions& sessions, const StudyContext& context, std::uint32_t id,
                                       std::int64_t now) {
    const StudySession* session = sessions.find(id);
    if (session == nullptr) return std::unexpected(SessionError{SessionError::Ended{}});
    return build_session_view(context, *session, now);
}

Result<SessionView> answer_in_session(OpenSessions& sessions, const StudyContext& context, std::uint32_t id,
                                      std::string_view entry_key, progress::Rating rating, std::int64_t elapsed_ms,
                                      std::int64_t now) {
    StudySession* session = sessions.find(id);
    if (session == nullptr) return std::unexpected(SessionError{SessionError::Ended{}});
    // An answer that no longer matches counts as success, so the caller simply gets the current
    // view.
    if (auto answered = answer_study_card(context, *session, entry_key, rating, elapsed_ms, now); !answered) {
        return failure(std::move(answered.error()));
    }
    // If building the view fails, the answer is already recorded. Sending it again with the same
    // key records nothing twice and just builds the view anew.
    return build_session_view(context, *session, now);
}

Result<SessionView> undo_in_session(OpenSessions& sessions, const StudyContext& context, std::uint32_t id,
                                    std::int64_t now) {
    StudySession* session = sessions.find(id);
    if (session == nullptr) return std::unexpected(SessionError{SessionError::Ended{}});
    if (auto undone = undo_study_answer(context, *session); !undone) return std::unexpected(std::move(undone.error()));
    return build_session_view(context, *session, now);
}

bool end_study_session(OpenSessions& sessions, std::uint32_t id, memory::FitSlot& slot, memory::MemoryModel& model,
                       sqlite::Connection& progress, const schedule::StudyClock& clock, std::int64_t now,
                       const std::function<void(std::string_view)>& report) {
    // Must come before the call below, which is told whether other sessions are still open. An
    // unknown id is ignored and the pending fit is tried all the same.
    sessions.remove(id);
    auto applied =
        memory::apply_pending_fit(slot, model, progress, !sessions.empty(), schedule::study_day_counter(clock), now);
    if (applied) return *applied;
    // The session has ended in any case, so a failure goes to the report callback and the caller
    // gets false.
    report(fmt::format("fernwick: {}", applied.error().message()));
    return false;
}

}  // namespace fernwick_core::session
