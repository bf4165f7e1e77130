/*
 * Checks how a study session is built, answered, undone, shown and ended. The queue tests pass
 * decks and progress straight to the builder, while the two fixtures run against a real SQLite
 * progress store in a scratch folder, one with decks held in memory and one with deck files found
 * by a library scan. Time is passed in by hand: sessions start at t0, and tests move their own now
 * forward after an answer, so due times and durations come out exact. Queue entries are named by
 * keys such as "k1", and an answer has to name the entry at the head.
 */
#include "fernwick_core/session.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../testing/study_decks.hpp"
#include "fernwick_core/files.hpp"
#include "library_fixture.hpp"
#include "scratch_folder.hpp"

namespace memory = fernwick_core::memory;
namespace model = fernwick_core::model;
namespace progress = fernwick_core::progress;
namespace schedule = fernwick_core::schedule;
namespace session = fernwick_core::session;
using fernwick_testing::study_deck;
using fernwick_testing::study_item;
using progress::Direction;
using progress::ProgressKey;
using progress::Rating;
using testing::ElementsAre;

namespace {

constexpr std::int64_t t0 = 1'700'000'000'000;
constexpr std::int64_t kDayMs = schedule::kDayMs;

const session::Scope all_decks{session::Scope::All{}};
session::Scope one_deck(std::string id) {
    return {session::Scope::Deck{std::move(id)}};
}

// The direction is fixed to Forward, so these keys match only cards that are not marked as
// reverse.
ProgressKey key(std::string deck, std::string card) {
    return {std::move(deck), std::move(card), Direction::Forward};
}

// The card ids of the queue, in order.
std::vector<std::string> queued_cards(const session::StudySession& s) {
    std::vector<std::string> cards;
    for (const session::QueueEntry& entry : s.queue) cards.push_back(entry.key.card);
    return cards;
}

std::vector<std::string> entry_keys(const session::StudySession& s) {
    std::vector<std::string> keys;
    for (const session::QueueEntry& entry : s.queue) keys.push_back(entry.entry_key());
    return keys;
}

// Throws when the session cannot be built, because gtest's ASSERT macros work only in functions
// that return void; the exception fails the calling test with the error's message.
session::StudySession build(const std::vector<model::Deck>& decks, const std::map<ProgressKey, progress::Item>& items,
                            session::NewCardBudget budget = {}, std::uint32_t id = 1, std::int64_t now = t0,
                            const session::Scope& scope = all_decks) {
    session::DeckList library(decks);
    auto built = session::build_study_session(id, scope, library, items, now, budget);
    if (!built) throw std::runtime_error(built.error().message());
    return std::move(*built);
}

}  // namespace

// Building the queue

TEST(StudyQueue, LearningFirstThenNewCardsSpreadAmongTheShuffledDue) {
    // d0..d7 due, n0 n1 new, l0 in learning, f0 due tomorrow.
    model::Deck deck = study_deck("french", "French", 0);
    std::map<ProgressKey, progress::Item> items;
    for (int i = 0; i < 8; ++i) {
        deck.cards.push_back(fernwick_testing::study_card(fmt::format("d{}", i)));
        // Due times run from t0 down to t0 - 7, so d0 is due exactly at the moment of the build,
        // and that already counts as due.
        items[key("french", fmt::format("d{}", i))] = study_item(t0 - i);
    }
    for (const char* id : {"n0", "f0", "l0", "n1"}) deck.cards.push_back(fernwick_testing::study_card(id));
    items[key("french", "f0")] = study_item(t0 + kDayMs);
    items[key("french", "l0")] = study_item(t0 + kDayMs, true);  // in learning whatever its due time

    const auto s = build({deck}, items);
    // Twelve cards are in the deck but eleven are queued, since f0 is not due yet. After l0 the
    // ten others follow as two due, n0, four due, n1, two due, which spaces the new cards evenly.
    EXPECT_THAT(queued_cards(s), ElementsAre("l0", "d7", "d2", "n0", "d1", "d4", "d0", "d3", "n1", "d5", "d6"));
    // Keys are numbered by final queue position, not by deck order: l0 is the tenth or later card
    // in the deck but gets k1.
    EXPECT_EQ(entry_keys(s).front(), "k1");
    EXPECT_EQ(entry_keys(s).back(), "k11");
    // next_key holds the last number given out, not the next free one: eleven entries leave it at
    // 11.
    EXPECT_EQ(s.next_key, 11u);
    EXPECT_EQ(s.title, "Today");
    EXPECT_EQ(s.started_at, t0);

    // Same scope, millisecond and id: same order; another id shuffles anew.
    EXPECT_EQ(queued_cards(build({deck}, items)), queued_cards(s));
    // Only the due cards change places with the other id; l0, n0 and n1 stay at positions 0, 3 and
    // 8.
    EXPECT_THAT(queued_cards(build({deck}, items, {}, 2)),
                ElementsAre("l0", "d4", "d2", "n0", "d5", "d7", "d0", "d6", "n1", "d3", "d1"));
}

TEST(StudyQueue, OneKindAloneKeepsItsOwnOrder) {
    const model::Deck deck = study_deck("french", "French", 4);
    // With no progress at all, each card is new, and new cards come in deck order.
    EXPECT_THAT(queued_cards(build({deck}, {})), ElementsAre("c0", "c1", "c2", "c3"));
    std::map<ProgressKey, progress::Item> all_due;
    for (const auto& card : deck.cards) all_due[key("french", card.id.str())] = study_item(t0);
    // Due cards are shuffled even when nothing else is queued, so only the set of cards is
    // checked.
    EXPECT_THAT(queued_cards(build({deck}, all_due)), testing::UnorderedElementsAre("c0", "c1", "c2", "c3"));
}

TEST(StudyQueue, NewCardsFollowTheDailyBudget) {
    const model::Deck deck = study_deck("french", "French", 40);
    struct Case {
        session::NewCardBudget budget;
        std::size_t offered;
    };
    // The number offered is what is left of the daily amount, at least 0, plus the extra, limited
    // by the 40 cards of the deck. In the first case 20 - 25 counts as 0 and not as -5, so the 5
    // extra cards are all offered. The last case allows 520 but the deck ends at 40.
    for (const Case& c : {
             Case{{20, 25, 5}, 5},
             Case{{20, 25, 0}, 0},
             Case{{20, 5, 0}, 15},
             Case{{20, 0, 500}, 40},
         }) {
        EXPECT_EQ(build({deck}, {}, c.budget).queue.size(), c.offered)
            << c.budget.new_per_day << " " << c.budget.introduced_today << " " << c.budget.extra_new;
    }
}

TEST(StudyQueue, ScopeIsEveryDeckByTitleThenIdOrOneDeck) {
    const std::vector<model::Deck> decks = {study_deck("b-deck", "Same", 1, "b"), study_deck("zulu", "Alpha", 1, "z"),
                                            study_deck("a-deck", "Same", 1, "a")};
    session::DeckList library(decks);
    // "Alpha" puts zulu first although its id is the last of the three; the two decks titled
    // "Same" are then ordered by id, whatever their order in the list.
    EXPECT_THAT(*session::resolve_scope_decks(all_decks, library), ElementsAre("zulu", "a-deck", "b-deck"));
    EXPECT_THAT(queued_cards(build(decks, {})), ElementsAre("z0", "a0", "b0"));

    // A session over one deck takes that deck's title instead of "Today".
    const auto single = build(decks, {}, {}, 1, t0, one_deck("a-deck"));
    EXPECT_EQ(single.title, "Same");
    EXPECT_THAT(queued_cards(single), ElementsAre("a0"));

    auto missing = session::build_study_session(1, one_deck("gone"), library, {}, t0, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "This deck no longer exists.");
}

// Answering and undoing, over a real progress store

class StudySessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = progress::open_progress_store(fernwick_core::files::linux_file_system(), folder.path());
        // gtest evaluates the streamed message only when the assertion fails, so error() is not
        // called on a result that holds a value.
        ASSERT_TRUE(opened) << opened.error().render();
        db.emplace(std::move(*opened));
    }

    // Needs the store opened by SetUp, because it dereferences db. Tests call it anew for each
    // operation, so a library they have replaced in between is the one used.
    session::StudyContext context() { return {*db, library, clock}; }

    session::StudySession new_session(std::uint32_t id = 1) {
        // Progress is read from the store on each call, so a session made later in a test sees the
        // answers recorded before it.
        auto items = progress::load_progress_items(*db);
        // The allowance of 500 new cards is larger than any deck used with this fixture, the
        // largest having 300, so the whole deck enters the queue.
        auto built = session::build_study_session(id, all_decks, library, *items, now, {500, 0, 0});
        EXPECT_TRUE(built);
        return std::move(*built);
    }

    void answer(session::StudySession& s, Rating rating, std::int64_t elapsed_ms = 10'000) {
        // The key is copied because answering takes the head out of the queue, which would leave a
        // reference into the entry dangling.
        const std::string head = s.queue.front().entry_key();
        auto answered = session::answer_study_card(context(), s, head, rating, elapsed_ms, now);
        ASSERT_TRUE(answered) << answered.error().render();
        // The clock moves on only after the answer is recorded, so the first answer of a test is
        // stored at t0 itself.
        now += elapsed_ms;
    }

    // Members are destroyed in reverse order, so the connection declared below closes before its
    // folder is removed.
    fernwick_test::ScratchFolder folder;
    std::optional<fernwick_core::sqlite::Connection> db;
    std::vector<model::Deck> decks = {study_deck("french", "French", 10)};
    // Has to stay below decks, which must be constructed before the list is built over it.
    session::DeckList library{decks};
    schedule::StudyClock clock = schedule::make_study_clock(schedule::fixed_offset_zone(0), 4, 0.9f, {});
    std::int64_t now = t0;
};

TEST_F(StudySessionTest, AnswerRecordsTheHeadAndMovesOn) {
    auto s = new_session();
    answer(s, Rating::Good);
    // A "good" answer on a new card takes it out of the session; only "again" puts it back, as the
    // next test shows.
    EXPECT_THAT(queued_cards(s), ElementsAre("c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"));
    EXPECT_EQ(s.counters, (session::Counters{.good = 1, .answered = 1, .learned = 1}));
    EXPECT_EQ(s.cards, (std::set<ProgressKey>{key("french", "c0")}));
    const auto item = progress::read_progress_item(*db, key("french", "c0"));
    ASSERT_TRUE(item && *item);
    EXPECT_EQ((*item)->reps, 1u);
    EXPECT_EQ((*item)->last_review, t0);

    // An answer to an entry that is not the head changes nothing.
    auto late = session::answer_study_card(context(), s, "k1", Rating::Good, 1000, now);
    // k1 has already been answered and k3 still waits behind k2. Both calls succeed without
    // recording anything, so an answer sent twice or too late is not an error and does not count.
    ASSERT_TRUE(late);
    auto other = session::answer_study_card(context(), s, "k3", Rating::Good, 1000, now);
    ASSERT_TRUE(other);
    EXPECT_EQ(s.queue.size(), 9u);
    EXPECT_EQ(s.counters.answered, 1u);
}

TEST_F(StudySessionTest, AgainComesBackAfterAboutThreeMinutesAtTheRecentPace) {
    struct Case {
        std::size_t queue;            // entries before the "again"
        std::int64_t pace_ms;         // every answer's time
        std::size_t earlier_answers;  // "good" answers before it
        std::size_t position;         // where the card comes back
    };
    // The card comes back about 180000 ms later, counted in cards: that time divided by the recent
    // pace, rounded up, and limited to the entries left. With 30 cards at 10 s it is 18 places of
    // the 29 left. At 60 s it is exactly 3. In the 500 ms case three earlier answers and the
    // "again" leave 30 - 4 = 26 entries, so 180 becomes 26.
    for (const Case& c : {
             Case{2, 10'000, 0, 1},                            // min(0 + 18, 1): last
             Case{10, 10'000, 0, 9},                           // 18 places later, but the queue is shorter
             Case{30, 10'000, 0, 18}, Case{30, 60'000, 3, 3},  // never sooner than three cards later
             Case{30, 500, 3, 26},     // a pace under 1 s counts as 1 s: 180 later, capped by the queue
             Case{300, 7'000, 5, 26},  // ⌈180000 / 7000⌉
         }) {
        decks = {study_deck("french", "French", c.queue)};
        // The list is rebuilt together with the decks it was made from.
        library = session::DeckList(decks);
        // Each case uses the same card ids, so progress left by the case before would keep those
        // cards from being new and shorten the queue.
        ASSERT_TRUE(db->execute("DELETE FROM item; DELETE FROM review;"));
        auto s = new_session();
        for (std::size_t i = 0; i < c.earlier_answers; ++i) answer(s, Rating::Good, c.pace_ms);
        // The head's card is remembered first, since the answer moves it and the position is
        // looked up by card id.
        const std::string card = s.queue.front().key.card;
        answer(s, Rating::Again, c.pace_ms);
        const auto cards = queued_cards(s);
        const auto back = std::find(cards.begin(), cards.end(), card);
        ASSERT_NE(back, cards.end());
        EXPECT_EQ(static_cast<std::size_t>(back - cards.begin()), c.position) << c.queue << " " << c.pace_ms;
        // The returning card gets a fresh key instead of its old one: a queue of 300 used k1 to
        // k300, so the card comes back as k301.
        EXPECT_EQ(s.queue[c.position].entry_key(), fmt::format("k{}", c.queue + 1));
        EXPECT_EQ(s.counters.again, 1u);
    }
}

TEST_F(StudySessionTest, UndoRestoresQueueCountersAndStore) {
    auto s = new_session();
    answer(s, Rating::Good);
    // The snapshots are taken between the two answers, so the first undo has to return to a
    // session with one answer in it and not to an untouched one.
    const auto queue_before = entry_keys(s);
    const auto counters_before = s.counters;
    const auto cards_before = s.cards;
    answer(s, Rating::Again);  // c1 goes back into the queue as k11
    EXPECT_THAT(entry_keys(s), testing::Contains("k11"));

    ASSERT_TRUE(session::undo_study_answer(context(), s));
    EXPECT_EQ(entry_keys(s), queue_before);
    EXPECT_EQ(s.queue.front().key.card, "c1");
    EXPECT_EQ(s.counters, counters_before);
    EXPECT_EQ(s.cards, cards_before);
    // c1 had no progress before its answer, so undoing removes its record altogether rather than
    // leaving one with zero repetitions.
    EXPECT_EQ(*progress::read_progress_item(*db, key("french", "c1")), std::nullopt);
    // Ten cards used k1 to k10 and the "again" took k11. Because the number does not go back, a
    // late answer naming k11 cannot hit another entry.
    EXPECT_EQ(s.next_key, 11u);  // keys given out stay given out

    // The second undo takes back the "good" on c0 and leaves the history empty, so the third call
    // fails with a message of its own.
    ASSERT_TRUE(session::undo_study_answer(context(), s));
    EXPECT_EQ(queued_cards(s).front(), "c0");
    EXPECT_EQ(s.counters, session::Counters{});
    EXPECT_TRUE(s.cards.empty());
    auto nothing = session::undo_study_answer(context(), s);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message(), "There is no answer to undo.");
}

TEST_F(StudySessionTest, OnlyTheLast200AnswersCanBeUndone) {
    decks = {study_deck("french", "French", 201)};
    library = session::DeckList(decks);
    auto s = new_session();
    for (int i = 0; i < 201; ++i) answer(s, Rating::Good, 1000);
    // The 201st answer pushes the oldest one out of the history, which from then on cannot be
    // undone although it still counts.
    EXPECT_EQ(s.history.size(), 200u);
    // All the answers were "good", so the queue is empty here and each undo puts exactly one card
    // back at its front.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(session::undo_study_answer(context(), s));
    // The first answer stays: c0 is gone from the queue, which starts again at c1.
    EXPECT_EQ(s.queue.size(), 200u);
    EXPECT_EQ(s.queue.front().key.card, "c1");
    EXPECT_EQ(s.counters.answered, 1u);
    EXPECT_FALSE(session::undo_study_answer(context(), s));
}

TEST_F(StudySessionTest, FailedUndoLeavesTheSessionAsItWas) {
    auto first = new_session(1);
    auto second = new_session(2);
    // Both sessions start with c0 at their head after the same shuffle-free build.
    answer(first, Rating::Good);
    // The second session still has c0 queued from its own build, so this is a second review of the
    // same card in the shared store, later than the one the first session remembers.
    answer(second, Rating::Good);
    const auto queue = entry_keys(first);
    // Taking back the first review now would also discard what the second session recorded, so the
    // store refuses.
    auto refused = session::undo_study_answer(context(), first);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "this card was answered again since, so the earlier answer cannot be taken back");
    EXPECT_EQ(entry_keys(first), queue);
    // The refused answer stays in the history, so the session does not forget an answer that is
    // still in the store.
    EXPECT_EQ(first.history.size(), 1u);
    EXPECT_EQ(first.counters.answered, 1u);
}

TEST_F(StudySessionTest, StoreFailureLeavesTheSessionAsItWas) {
    auto s = new_session();
    // Without this table the review cannot be saved, while the item table is still intact.
    ASSERT_TRUE(db->execute("DROP TABLE review"));
    auto failed = session::answer_study_card(context(), s, "k1", Rating::Good, 1000, now);
    ASSERT_FALSE(failed);
    EXPECT_EQ(s.queue.size(), 10u);
    EXPECT_EQ(s.counters, session::Counters{});
    // The card's new state is not left behind without its review: either both are stored or
    // neither is.
    EXPECT_EQ(*progress::read_progress_item(*db, key("french", "c0")), std::nullopt);
}

TEST_F(StudySessionTest, CardsThatLeaveTheirDeckAreSkipped) {
    auto s = new_session();
    decks[0].cards.erase(decks[0].cards.begin());  // c0, the head
    // The erase has moved the cards up by one, so index 2 is c3. Its queued entry was built as
    // Forward and no longer fits the card. With c0 gone as well, 8 of the 10 entries are live.
    decks[0].cards[2].reverse = true;              // c3 is now studied the other way
    // The list was not rebuilt after the edits, so this count relies on it reading decks in place.
    EXPECT_EQ(session::count_live_entries(s, library), 8u);
    // The head is now c1.
    auto skipped = session::answer_study_card(context(), s, "k1", Rating::Good, 1000, now);
    // k1 names the entry of the removed c0, so the call succeeds but counts nothing; k2 belongs to
    // c1 and is accepted as the head.
    ASSERT_TRUE(skipped);
    EXPECT_EQ(s.counters.answered, 0u);
    ASSERT_TRUE(session::answer_study_card(context(), s, "k2", Rating::Good, 1000, now));
    EXPECT_EQ(s.counters.answered, 1u);
    EXPECT_EQ(session::count_live_entries(s, library), 7u);
}

// The view and the open sessions

TEST_F(StudySessionTest, ViewShowsTheHeadTwoMoreTheLanguagesAndTheSummaryAtTheEnd) {
    model::Deck korean = study_deck("korean", "Korean", 0);
    korean.cards.push_back(fernwick_testing::study_card("k0", {"ko", "en"}));
    korean.cards.push_back(fernwick_testing::study_card("k1", {"de", "ko"}));
    const auto custom =
        fernwick_testing::valid(fernwick_core::lang::parse_language_tag("x-fw-00000000-00000000-00000000-00000001"));
    // Both decks use the same custom tag under different names, to show which name wins when a
    // session covers both.
    korean.custom_languages[custom] = {fernwick_testing::valid(fernwick_core::text::Text::make("Elvish"))};
    model::Deck french = study_deck("french", "French", 1);
    french.custom_languages[custom] = {fernwick_testing::valid(fernwick_core::text::Text::make("Sindarin"))};
    decks = {korean, french};
    library = session::DeckList(decks);

    session::OpenSessions open;
    auto view = session::start_study_session(open, context(), all_decks, 20, 0, now);
    ASSERT_TRUE(view) << view.error().message();
    EXPECT_EQ(view->id, 1u);
    EXPECT_EQ(view->remaining, 3u);
    ASSERT_TRUE(view->current);
    EXPECT_EQ(view->current->card.id.str(), "c0");  // "French" comes before "Korean"
    // Of the three entries, one is the current card, so the other two are upcoming.
    ASSERT_EQ(view->upcoming.size(), 2u);
    EXPECT_EQ(view->current->stage, progress::Stage::New);
    // A new card has no stored memory, so the expected intervals are computed from an empty state
    // at the same moment.
    EXPECT_EQ(view->current->intervals, schedule::interval_days(schedule::next_card_states(clock, std::nullopt, now)));

    const std::string written = session::write_session_view(*view);
    // The compared text stops just before the interval numbers, which are already checked on the
    // view above.
    EXPECT_THAT(written,
                testing::StartsWith(
                    R"({"id":1,"title":"Today","current":{"key":"k1","deck_id":"french","deck_title":"French",)"
                    R"("language":"fr","custom_languages":{"x-fw-00000000-00000000-00000000-00000001":)"
                    R"({"name":"Sindarin"}},"card":{"id":"c0","kind":"basic","text":"front of c0",)"
                    R"("meaning":{"en":"en of c0"}},"direction":"forward","stage":"new","intervals":{"hard":)"));
    // "Sindarin" wins because French sorts before Korean, yet both decks are listed as users of
    // the tag. Each language appears once, and the French deck's own "fr" is not among them.
    EXPECT_THAT(written,
                testing::EndsWith(
                    R"(],"answered":0,"remaining":3,"languages":["en","ko","de"],"custom_languages":)"
                    R"({"x-fw-00000000-00000000-00000000-00000001":{"name":"Sindarin","decks":["French","Korean"]}},)"
                    R"("can_undo":false,"summary":null})"));

    for (int i = 0; i < 3; ++i) {
        // The key is copied out because the next line replaces the view it came from.
        auto head = view->current->key;
        view = session::answer_in_session(open, context(), 1, head, i == 0 ? Rating::Easy : Rating::Good, 5000, now);
        ASSERT_TRUE(view) << view.error().message();
        now += 5000;
    }
    EXPECT_EQ(view->current, std::nullopt);
    EXPECT_TRUE(view->upcoming.empty());
    EXPECT_EQ(view->remaining, 0u);
    EXPECT_TRUE(view->can_undo);
    // The fields stand in the order of the JSON below. The duration is 10000 and not 15000 because
    // the third answer is given at t0 + 10000 and now moves on only after it.
    const session::SessionSummary summary{3, 3, 0, 0, 2, 1, 3, 10'000, 1, 0};
    EXPECT_EQ(view->summary, summary);
    EXPECT_THAT(session::write_session_view(*view),
                testing::EndsWith(R"("summary":{"answered":3,"cards":3,"again":0,"hard":0,"good":2,"easy":1,)"
                                  R"("learned":3,"duration_ms":10000,"streak":1,"more_fresh":0}})"));
    // The duration grows with every later look.
    EXPECT_EQ(session::study_session_view(open, context(), 1, now + 7000)->summary->duration_ms, 22'000);
}

TEST(SessionCardTest, WrittenWithItsKeysInOrder) {
    model::Deck deck = study_deck("d", "Deck", 1);
    const auto custom =
        fernwick_testing::valid(fernwick_core::lang::parse_language_tag("x-fw-00000000-00000000-00000000-00000001"));
    // The quotes in the name check that the writer escapes strings, which would otherwise break
    // the JSON.
    deck.custom_languages[custom] = {fernwick_testing::valid(fernwick_core::text::Text::make("Elvish \"old\""))};
    // Every field is filled by position, so the order here has to follow the struct. The three
    // intervals are written as hard, good and easy; there is none for "again".
    const session::SessionCard card{"k7",
                                    "d",
                                    "Deck",
                                    deck.language,
                                    deck.custom_languages,
                                    deck.cards[0],
                                    Direction::Reverse,
                                    progress::Stage::Learning,
                                    {1, 3, 8}};
    std::string written;
    fernwick_core::json::Writer writer(written);
    session::write_session_card(writer, card);
    EXPECT_EQ(written, R"({"key":"k7","deck_id":"d","deck_title":"Deck","language":"fr",)"
                       R"("custom_languages":{"x-fw-00000000-00000000-00000000-00000001":{"name":"Elvish \"old\""}},)"
                       R"("card":{"id":"c0","kind":"basic","text":"front of c0","meaning":{"en":"en of c0"}},)"
                       R"("direction":"reverse","stage":"learning","intervals":{"hard":1,"good":3,"easy":8}})");
}

TEST_F(StudySessionTest, AFifthSessionEndsTheOldest) {
    session::OpenSessions open;
    for (std::uint32_t expected = 1; expected <= 5; ++expected) {
        auto view = session::start_study_session(open, context(), all_decks, 20, 0, now);
        ASSERT_TRUE(view);
        // Ids keep counting up when a session is dropped: the fifth gets 5 and does not reuse 1,
        // so a client still holding 1 cannot reach someone else's session.
        EXPECT_EQ(view->id, expected);
    }
    // At most four sessions stay open, so starting the fifth drops number 1.
    EXPECT_EQ(open.size(), 4u);
    EXPECT_EQ(open.find(1), nullptr);
    auto ended = session::answer_in_session(open, context(), 1, "k1", Rating::Good, 1000, now);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message(), "This session has ended.");
    // The cause tells an ended session apart from a failure of the store or the library, without
    // comparing message text.
    EXPECT_TRUE(std::holds_alternative<session::SessionError::Ended>(ended.error().cause));
    EXPECT_TRUE(session::answer_in_session(open, context(), 2, "k1", Rating::Good, 1000, now));

    auto missing = session::start_study_session(open, context(), one_deck("gone"), 20, 0, now);
    ASSERT_FALSE(missing);
    EXPECT_EQ(open.size(), 4u);  // nothing was evicted for a session that was not built
    EXPECT_NE(open.find(2), nullptr);
}

TEST_F(StudySessionTest, EndingTheLastSessionAppliesAWaitingModel) {
    session::OpenSessions open;
    ASSERT_TRUE(session::start_study_session(open, context(), all_decks, 20, 0, now));
    ASSERT_TRUE(session::start_study_session(open, context(), all_decks, 20, 0, now));
    memory::FitSlot slot;
    memory::MemoryModel model;
    memory::PendingFit fitted{fernwick_core::fsrs::default_parameters, 40, 400};
    // One changed parameter is enough to tell the waiting model from the default one once it is
    // applied.
    fitted.parameters[0] = 0.5f;
    slot.hold(fitted);
    std::vector<std::string> reports;
    const auto report = [&](std::string_view line) { reports.emplace_back(line); };

    // The result says whether a waiting model was applied, not whether a session was closed:
    // session 1 does end here, but the model has to wait for session 2.
    EXPECT_FALSE(session::end_study_session(open, 1, slot, model, *db, clock, now, report));
    EXPECT_EQ(slot.state(), memory::FitSlot::State::pending);                                 // session 2 is still open
    EXPECT_FALSE(session::end_study_session(open, 7, slot, model, *db, clock, now, report));  // not open: fine
    EXPECT_TRUE(session::end_study_session(open, 2, slot, model, *db, clock, now, report));
    EXPECT_EQ(model.parameters[0], 0.5f);
    // The model is stamped with the time at which it was applied and with the 400 carried by the
    // fit.
    EXPECT_EQ(model.fitted, (memory::Fitted{now, 400}));
    EXPECT_TRUE(reports.empty());

    // No session is open now, so ending the unknown id 3 still tries to apply the model, unlike id
    // 7 above, when session 2 was open.
    slot.hold(fitted);
    ASSERT_TRUE(db->execute("DROP TABLE model"));
    // A failed save is not returned as an error: the call gives false and hands one line to the
    // report function.
    EXPECT_FALSE(session::end_study_session(open, 3, slot, model, *db, clock, now, report));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0], testing::StartsWith("fernwick: study progress could not be read or saved: no such table"));
}

// Studying the decks of a library folder

class LibraryStudyTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = progress::open_progress_store(fernwick_core::files::linux_file_system(), data.path());
        ASSERT_TRUE(opened) << opened.error().render();
        db.emplace(std::move(*opened));
        // "Deck alpha" (3 cards) sorts before "Deck beta" (2 cards); another file claims the id
        // "alpha" and loses it to alpha.json; a broken file and a shared deck without confirmed
        // content cannot be studied.
        folder.write("a/alpha.json", fernwick_test::deck_text("alpha", 3));
        folder.write("beta.json", fernwick_test::deck_text("beta", 2));
        folder.write("copy.json", fernwick_test::deck_text("alpha", 5));
        // The text breaks off in the middle of an object, so it cannot be parsed and yields no
        // deck.
        folder.write("broken.json", "{\"format\": 1, \"id\": ");
        const auto shared = fernwick_core::model::validate_id("shared").value();
        index.managed.emplace(shared, folder / "shared.json");
        // The entry for the shared deck is put in by hand, with no file written for it, and the
        // tests rely on it surviving the scan that follows.
        index.entries.emplace(
            folder / "shared.json",
            fernwick_core::library::LibraryEntry{std::nullopt, fernwick_core::library::Unconfirmed{shared}, 0});
        // The scan comes last because it reads the files written above.
        fernwick_core::library::rescan_library(index);
    }

    session::StudyContext context() { return {*db, decks, clock}; }

    session::SessionView start(const session::Scope& scope) {
        auto view = session::start_study_session(open, context(), scope, 20, 0, now);
        EXPECT_TRUE(view) << view.error().message();
        // An empty view is returned after the failure has been recorded, since a function with a
        // return value cannot use ASSERT; tests that read current directly need a start that
        // worked.
        return view ? std::move(*view) : session::SessionView{};
    }

    // The progress store has its own folder, so its files do not lie among the decks being
    // scanned.
    fernwick_test::ScratchFolder data;
    fernwick_test::LibraryFolder folder;
    std::optional<fernwick_core::sqlite::Connection> db;
    // Declared after folder, whose root it needs, and before decks, which reads through it. Tests
    // change files and rescan this index without rebuilding decks.
    fernwick_core::library::LibraryIndex index{folder.root()};
    session::LibraryDecks decks{index};
    schedule::StudyClock clock = schedule::make_study_clock(schedule::fixed_offset_zone(0), 4, 0.9f, {});
    session::OpenSessions open;
    std::int64_t now = t0;
};

TEST_F(LibraryStudyTest, SessionsStudyTheDecksThatLoadedEachIdOnce) {
    EXPECT_THAT(*session::resolve_scope_decks(all_decks, decks), ElementsAre("alpha", "beta"));
    auto all = start(all_decks);
    EXPECT_EQ(all.title, "Today");
    // Three cards from alpha and two from beta. Had copy.json won the id, its five cards would
    // have made it seven.
    EXPECT_EQ(all.remaining, 5u);
    ASSERT_TRUE(all.current);
    EXPECT_EQ(all.current->deck_id, "alpha");
    EXPECT_EQ(all.current->deck_title, "Deck alpha");
    EXPECT_EQ(all.current->card.id.str(), "c1");
    EXPECT_THAT(all.languages, ElementsAre(fernwick_testing::valid(fernwick_core::lang::parse_language_tag("en"))));

    auto beta = start(one_deck("beta"));
    EXPECT_EQ(beta.title, "Deck beta");
    EXPECT_EQ(beta.remaining, 2u);
    ASSERT_TRUE(beta.current);
    EXPECT_EQ(beta.current->card.text.str(), "단어 1");
}

TEST_F(LibraryStudyTest, DecksThatCannotBeStudiedAloneGiveTheLibrarysError) {
    struct Case {
        std::string deck;
        std::string message;
    };
    // A text that is not a valid id gets the same answer as a valid id that no deck has.
    for (const Case& c :
         {Case{"shared", "the shared deck has no confirmed content yet"}, Case{"nowhere", "this deck no longer exists"},
          Case{"not an id", "this deck no longer exists"}}) {
        auto refused = session::start_study_session(open, context(), one_deck(c.deck), 20, 0, now);
        ASSERT_FALSE(refused) << c.deck;
        EXPECT_EQ(refused.error().message(), c.message);
        // The library's own error is passed on inside the session error, so its reason can still
        // be told apart.
        EXPECT_TRUE(std::holds_alternative<fernwick_core::library::LibraryError>(refused.error().cause));
    }
    EXPECT_TRUE(open.empty());

    // A deck file removed while its session is open: its cards are skipped from then on.
    const std::uint32_t id = start(one_deck("beta")).id;
    std::filesystem::remove(folder / "beta.json");
    fernwick_core::library::rescan_library(index);
    auto view = session::study_session_view(open, context(), id, now);
    ASSERT_TRUE(view);
    // The session itself stays open and can be viewed; with no live entry left it counts as
    // finished and shows a summary.
    EXPECT_EQ(view->remaining, 0u);
    EXPECT_EQ(view->summary->more_fresh, 0u);
    EXPECT_EQ(session::start_study_session(open, context(), one_deck("beta"), 20, 0, now).error().message(),
              "this deck no longer exists");
}

TEST_F(LibraryStudyTest, ProgressFollowsTheDeckIdAcrossFileMovesAndEdits) {
    auto view = start(one_deck("alpha"));
    view = *session::answer_in_session(open, context(), view.id, view.current->key, Rating::Good, 4000, now);
    EXPECT_EQ(view.remaining, 2u);

    // The deck moves to another folder and loses its card c2: the open session skips c2, and a new
    // session knows c1 was answered.
    std::filesystem::create_directories(folder / "moved");
    // Only the path changes; the id inside the file stays "alpha", and progress is stored under
    // that id.
    std::filesystem::rename(folder / "a/alpha.json", folder / "moved/alpha.json");
    std::string edited = fernwick_test::deck_text("alpha", 3);
    const auto c2 = edited.find(R"(, {"id": "c2")");
    // The first closing brace after c2 ends an object nested in the card, and the second ends the
    // card itself. Erasing from the leading comma through that second brace keeps the array valid
    // JSON. This depends on the layout that deck_text writes.
    edited.erase(c2, edited.find('}', edited.find('}', c2) + 1) + 1 - c2);
    fernwick_test::write_bytes(folder / "moved/alpha.json", edited);
    fernwick_core::library::rescan_library(index);
    ASSERT_NE(decks.find_deck("alpha"), nullptr);
    // Two cards also show that the moved file still wins the id over copy.json, which has five.
    ASSERT_EQ(decks.find_deck("alpha")->cards.size(), 2u);

    view = *session::study_session_view(open, context(), view.id, now);
    // Of alpha's three cards c1 is answered and c2 is gone, which leaves c3.
    EXPECT_EQ(view.remaining, 1u);
    EXPECT_EQ(view.current->card.id.str(), "c3");
    auto fresh = start(one_deck("alpha"));
    // c1 now has progress and is not due yet, so it is neither new nor due, and the new session
    // offers c3 alone.
    EXPECT_EQ(fresh.remaining, 1u);
    EXPECT_EQ(fresh.current->card.id.str(), "c3");
}
