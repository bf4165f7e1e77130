/*
 * Drives the study commands as the interface does, with JSON arguments and replies, on decks that
 * each test writes into its own library. A typical test writes decks, opens the application,
 * starts a session and answers cards, then compares the reply with the items and review rows read
 * straight from the progress store. Sessions, the fit slot and the memory model live in one
 * application, so ending a session can start a fit and apply a model that was waiting. Time stands
 * still unless a test advances the clock, which lets stored times be compared exactly with now().
 */
#include "fernwick/study_commands.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "../../testing/memory_host.hpp"
#include "command_fixture.hpp"
#include "fernwick/memory_fit.hpp"
#include "fernwick/setup.hpp"
#include "fernwick/views.hpp"
#include "fernwick_core/overview_cache.hpp"
#include "fernwick_core/progress.hpp"

namespace fernwick {
namespace {

namespace json = fernwick_core::json;
namespace memory = fernwick_core::memory;
namespace progress = fernwick_core::progress;
using namespace std::chrono_literals;

constexpr std::int64_t kHourMs = 3'600'000;
// 86,400,000 ms, the number that the SQL in the last test writes out.
constexpr std::int64_t kDayMs = 24 * kHourMs;

// A deck of word cards "c0", "c1", ... in that order.
std::string deck_text(std::string_view id, std::string_view title, int cards) {
    // The id and title go into the JSON unescaped, so callers must pass text without quotes or
    // backslashes.
    std::string list;
    for (int card = 0; card < cards; ++card) {
        // Doubled braces are fmt's escape for one brace. Card 0 becomes {"id": "c0", "kind":
        // "word", "text": "palabra 0", "meaning": {"en": "word 0"}}, and each later card brings
        // its own leading comma, so the list has no trailing one.
        list += fmt::format(R"({}{{"id": "c{}", "kind": "word", "text": "palabra {}", "meaning": {{"en": "word {}"}}}})",
                            card == 0 ? "" : ", ", card, card, card);
    }
    return fmt::format(R"({{"format": 1, "id": "{}", "title": "{}", "language": "es", "cards": [{}]}})", id, title,
                       list);
}

// One row of the review table as the tests compare it; has_previous tells whether the row stored
// an earlier item for the card.
struct ReviewRow {
    std::string card;
    std::int64_t rating;
    std::int64_t elapsed_ms;
    bool has_previous;
    bool operator==(const ReviewRow&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of ReviewRow; without it a failed comparison would print raw bytes.
void PrintTo(const ReviewRow& row, std::ostream* out) {
    *out << row.card << " rating " << row.rating << " elapsed " << row.elapsed_ms
         << (row.has_previous ? " with previous" : " without previous");
}

// The study commands on a library of the test's own. Fits that the commands start run on threads
// the test joins before the application goes.
class StudyCommandTest : public testing::CommandTest {
protected:
    StudyCommandTest() {
        // Registers a starter that puts each fit on a thread kept by the fixture, so that tests
        // can count the fits and join them.
        app_.states().manage(std::make_shared<MemoryFitStarter>(
            MemoryFitStarter{[this](std::shared_ptr<memory::FitHost> host) {
                std::lock_guard lock(fits_mutex_);
                // The thread's own closure takes over the host, which therefore lives as long as
                // the fit runs.
                fits_.emplace_back([host = std::move(host)] { memory::run_fit(*host); });
            }}));
    }
    // Joining here comes before the members and the base class are destroyed. A std::thread that
    // is destroyed while still joinable ends the whole process.
    ~StudyCommandTest() override { join_fits(); }

    void join_fits() {
        std::lock_guard lock(fits_mutex_);
        for (auto& fit : fits_) fit.join();
        // Clearing the list keeps a second call from joining the same threads again; it also sets
        // fits_started() back to 0.
        fits_.clear();
    }
    std::size_t fits_started() {
        std::lock_guard lock(fits_mutex_);
        return fits_.size();
    }

    std::int64_t now() const { return now_unix_ms(clock_); }

    // The scope is inserted as raw JSON, so a test can pass an object of either kind.
    json::Value start(std::string_view scope = R"({"kind": "all"})", std::uint32_t extra_new = 0) {
        return ok("start_session", fmt::format(R"({{"scope": {}, "extraNew": {}}})", scope, extra_new));
    }
    // The key names a place in the session's queue, such as "k1", and not the card's id.
    json::Value answer(std::uint32_t session, const std::string& key, std::string_view rating,
                       std::int64_t elapsed_ms = 4000) {
        return ok("answer", fmt::format(R"({{"session": {}, "key": "{}", "rating": "{}", "elapsedMs": {}}})", session,
                                        key, rating, elapsed_ms));
    }
    // Answers the view's current card.
    json::Value answer_current(const json::Value& view, std::string_view rating, std::int64_t elapsed_ms = 4000) {
        return answer(view["id"].get<std::uint32_t>(), view["current"]["key"].get<std::string>(), rating, elapsed_ms);
    }
    // An empty string stands for a finished session, so callers can compare cards without looking
    // for null first.
    static std::string current_card(const json::Value& view) {
        return view["current"].is_null() ? "" : view["current"]["card"]["id"].get<std::string>();
    }

    // Gives nothing when the store has no item for the card. A failed ASSERT leaves only the
    // lambda, so after a read error the result is empty too, with the failure already recorded.
    std::optional<progress::Item> item(const std::string& card, const std::string& deck = "verbs") {
        std::optional<progress::Item> found;
        with_open_context([&](AppContext& context) {
            auto read = progress::read_progress_item(context.progress_store, {deck, card});
            ASSERT_TRUE(read) << read.error().render();
            found = *read;
        });
        return found;
    }
    // Writes the item past the commands: no review row is added and no session hears of it, which
    // lets a test change progress behind an open session.
    void put_item(const std::string& card, const progress::Item& item, const std::string& deck = "verbs") {
        with_open_context([&](AppContext& context) {
            ASSERT_TRUE(progress::upsert_progress_item(context.progress_store, {deck, card}, item));
        });
    }
    // Rows come in id order, the order in which the answers were recorded.
    std::vector<ReviewRow> reviews() {
        std::vector<ReviewRow> rows;
        with_open_context([&](AppContext& context) {
            auto select = context.progress_store.prepare(
                "SELECT card, rating, elapsed_ms, previous IS NOT NULL FROM review ORDER BY id");
            ASSERT_TRUE(select);
            while (true) {
                // A step has two layers: the outer one is empty on an error, the inner value is
                // false after the last row.
                auto row = select->step();
                ASSERT_TRUE(row);
                if (!*row) break;
                rows.push_back({select->column_text(0), select->column_int64(1), select->column_int64(2),
                                select->column_int64(3) != 0});
            }
        });
        return rows;
    }

private:
    // Guards the thread list, since the starter may be called from another thread than the test's.
    std::mutex fits_mutex_;
    std::vector<std::thread> fits_;
};

TEST_F(StudyCommandTest, ASessionStudiesEveryDeckByTitleOrOneDeck) {
    write("verbs.json", deck_text("verbs", "Verbs", 3));
    write("nouns.json", deck_text("nouns", "Nouns", 2));
    open();

    const auto all = start();
    EXPECT_EQ(all["id"], 1);
    EXPECT_EQ(all["title"], "Today");
    EXPECT_EQ(all["current"]["key"], "k1");
    EXPECT_EQ(all["current"]["deck_id"], "nouns");  // by title
    EXPECT_EQ(all["current"]["stage"], "new");
    // Five cards remain, but the view shows only the current one and the next two.
    EXPECT_EQ(all["upcoming"].size(), 2u);
    EXPECT_EQ(all["remaining"], 5);
    EXPECT_EQ(all["answered"], 0);
    EXPECT_EQ(all["can_undo"], false);
    EXPECT_TRUE(all["summary"].is_null());

    const auto one = start(R"({"kind": "deck", "id": "verbs"})");
    EXPECT_EQ(one["id"], 2);
    EXPECT_EQ(one["title"], "Verbs");
    EXPECT_EQ(one["remaining"], 3);
    // Reading a session gives the same view as starting it and leaves its state alone. Session 1
    // is still open beside it.
    EXPECT_EQ(ok("session", R"({"session": 2})"), one);

    EXPECT_EQ(failure("start_session", R"({"scope": {"kind": "deck", "id": "gone"}, "extraNew": 0})"),
              "not-found: this deck no longer exists");
    EXPECT_EQ(library_changes(), 0);  // starting and looking change nothing
}

TEST_F(StudyCommandTest, AnEmptyScopeStartsAFinishedSession) {
    open();
    // No deck was written, so there is nothing to study; the session is still created and carries
    // its summary from the first view on.
    const auto view = start();
    EXPECT_TRUE(view["current"].is_null());
    EXPECT_EQ(view["remaining"], 0);
    EXPECT_EQ(view["summary"]["answered"], 0);
    EXPECT_EQ(view["summary"]["more_fresh"], 0);
}

TEST_F(StudyCommandTest, NewCardsFollowTheDailyBudgetAndTheLearnersExtra) {
    write("verbs.json", deck_text("verbs", "Verbs", 30));
    open();
    struct Case {
        int introduced_today;  // items of another deck introduced since today's 04:00
        std::uint32_t extra_new;
        int remaining;
    };
    // The budget is 20 new cards a day. With 10,000 extra the 30 cards of the deck are the limit.
    // With 25 introduced the budget counts as 0 and not as -5, so 5 extra still give 5 cards.
    const Case cases[] = {{0, 0, 20}, {0, 10'000, 30}, {20, 0, 0}, {20, 5, 5}, {25, 5, 5}};
    // The count carries over, because the items stay in the store from case to case;
    // introduced_today must therefore never fall from one row to the next.
    int introduced = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} introduced, extra {}", c.introduced_today, c.extra_new));
        for (; introduced < c.introduced_today; ++introduced) {
            progress::Item other;
            // Due in ten days, so these items use up the budget without adding reviews to the
            // session.
            other.due = now() + 10 * kDayMs;
            other.introduced = now() - kHourMs;
            put_item(fmt::format("o{}", introduced), other, "other");
        }
        EXPECT_EQ(start(R"({"kind": "all"})", c.extra_new)["remaining"], c.remaining);
    }
}

// One answer to the first card of a one-deck session, by rating and by the card's item before.
struct RatingCase {
    // The name becomes part of the test's name, so it must be unique and made of letters and
    // digits. The last three fields are the values expected after the answer, while before is the
    // item put in first.
    std::string name;
    std::string rating;
    std::optional<progress::Item> before;
    std::uint32_t reps;
    std::uint32_t lapses;
    bool learning;
};

// WithParamInterface adds GetParam() to a fixture that already derives from a test class.
class AnswerByRating : public StudyCommandTest, public ::testing::WithParamInterface<RatingCase> {};

// An item last reviewed five days before the fixed time and due two days before it. The times are
// constants because the parameters are built when the tests are registered, before a fixture and
// its clock exist.
progress::Item reviewed(bool learning) {
    progress::Item item;
    item.stability = 3;
    item.difficulty = 5;
    item.due = 1'700'000'000'000 - 2 * kDayMs;
    item.last_review = 1'700'000'000'000 - 5 * kDayMs;
    item.reps = 5;
    item.lapses = 2;
    item.learning = learning;
    item.introduced = 1'690'000'000'000;
    return item;
}

// Every card has the same item before (or none), so whichever card comes first is answered.
TEST_P(AnswerByRating, SchedulesTheCardAndRecordsTheAnswer) {
    const RatingCase& c = GetParam();
    write("verbs.json", deck_text("verbs", "Verbs", 4));
    open();
    if (c.before) {
        for (const char* card : {"c0", "c1", "c2", "c3"}) put_item(card, *c.before);
    }
    const auto started = start(R"({"kind": "deck", "id": "verbs"})");
    const std::string card = current_card(started);
    // Four cards either way: without items all are new and within the budget, with them all are
    // due.
    ASSERT_EQ(started["remaining"], 4);

    const auto view = answer_current(started, c.rating);
    const auto after = item(card);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->reps, c.reps);
    EXPECT_EQ(after->lapses, c.lapses);
    EXPECT_EQ(after->learning, c.learning);
    EXPECT_EQ(after->last_review, now());
    // The time of introduction is set by the first answer only; a later answer must keep it, since
    // the daily budget counts by it.
    EXPECT_EQ(after->introduced, c.before ? c.before->introduced : now());
    if (c.rating == "again") {
        EXPECT_EQ(after->due, now());
        EXPECT_EQ(view["remaining"], 4);  // the card comes back later in the session
    } else {
        // At the start of a later study day (04:00 UTC).
        EXPECT_GT(after->due, now());
        // Study days begin at 04:00 UTC. Unix time counts whole days from midnight UTC, so a due
        // time less four hours must divide evenly by a day.
        EXPECT_EQ((after->due - 4 * kHourMs) % kDayMs, 0);
        EXPECT_EQ(view["remaining"], 3);
    }
    // The store keeps ratings as the numbers 1 to 4, from again to easy.
    const std::int64_t rating_number = c.rating == "again" ? 1 : c.rating == "hard" ? 2 : c.rating == "good" ? 3 : 4;
    EXPECT_THAT(reviews(), ::testing::ElementsAre(ReviewRow{card, rating_number, 4000, c.before.has_value()}));
    EXPECT_EQ(view["answered"], 1);
    EXPECT_EQ(view["can_undo"], true);
    // Holds for "again" as well: the failed card goes further back in the queue and is not shown
    // twice in a row.
    EXPECT_NE(current_card(view), card);
    EXPECT_EQ(library_changes(), 1);
}

// A new card ends with one repetition and no lapse, even when it is failed. A reviewed item goes
// from 5 to 6 repetitions with each rating, but its lapses go from 2 to 3 only if it is failed
// outside learning; failed while in learning it stays at 2.
INSTANTIATE_TEST_SUITE_P(
    Ratings, AnswerByRating,
    ::testing::Values(RatingCase{"NewAgain", "again", std::nullopt, 1, 0, true},
                      RatingCase{"NewHard", "hard", std::nullopt, 1, 0, false},
                      RatingCase{"NewGood", "good", std::nullopt, 1, 0, false},
                      RatingCase{"NewEasy", "easy", std::nullopt, 1, 0, false},
                      RatingCase{"ReviewedAgainLapses", "again", reviewed(false), 6, 3, true},
                      RatingCase{"LearningAgainKeepsLapses", "again", reviewed(true), 6, 2, true},
                      RatingCase{"ReviewedGood", "good", reviewed(false), 6, 2, false}),
    [](const ::testing::TestParamInfo<RatingCase>& info) { return info.param.name; });

// The stored time is held between 0 and one hour: -5 becomes 0, 5,000,000 becomes 3,600,000, and
// 4321 stays as it is.
TEST_F(StudyCommandTest, TheAnswerTimeIsStoredWithinItsLimits) {
    write("verbs.json", deck_text("verbs", "Verbs", 3));
    open();
    auto view = start();
    for (const std::int64_t elapsed : {std::int64_t{-5}, std::int64_t{5'000'000}, std::int64_t{4321}}) {
        view = answer_current(view, "good", elapsed);
    }
    EXPECT_THAT(reviews(), ::testing::ElementsAre(ReviewRow{"c0", 3, 0, false}, ReviewRow{"c1", 3, 3'600'000, false},
                                                  ReviewRow{"c2", 3, 4321, false}));
}

// A card answered "again" comes back after about three minutes of cards at the median of the
// recent answer times (each counted within 1 to 60 s), never sooner than three cards later.
TEST_F(StudyCommandTest, AgainComesBackAtTheLearnersRecentPace) {
    struct Case {
        std::vector<std::int64_t> earlier;  // times of the answers before the "again"
        std::int64_t again;
        int cards_between;
    };
    // The gap is 180 s divided by the median, in which the failed answer counts too. For 4 and 5 s
    // the larger is taken, and 180 / 5 gives 36. For 2, 3, 4 and 9 s it is 4 s, which gives 45. At
    // 1 s a card the gap of 180 exceeds the 49 other cards, so the card goes to the end.
    const Case cases[] = {
        {{}, 5'000'000, 3},          // 60 s a card at most: 180 s / 60 s
        {{4000}, 5000, 36},          // the median of two is the larger
        {{2000, 3000, 4000}, 9000, 45},
        {{}, -5, 49},                // 1 s a card: 180 cards, more than the queue holds
        {{}, 20'000, 9},
    };
    write("verbs.json", deck_text("verbs", "Verbs", 50));
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("again after {} earlier answers, in {} ms", c.earlier.size(), c.again));
        // The daily 20 and the extra 30 together admit all 50 cards.
        auto view = start(R"({"kind": "deck", "id": "verbs"})", 30);
        ASSERT_EQ(view["remaining"], 50);
        for (const std::int64_t time : c.earlier) view = answer_current(view, "good", time);
        const std::string failed = current_card(view);
        view = answer_current(view, "again", c.again);
        int between = 0;
        // Each card on the way is answered "easy" so that it does not come back and get counted
        // twice. The check for null ends the loop if the failed card never returns.
        while (!view["current"].is_null() && current_card(view) != failed) {
            view = answer_current(view, "easy");
            ++between;
        }
        EXPECT_EQ(current_card(view), failed);
        EXPECT_EQ(between, c.cards_between);
        ok("end_session", fmt::format(R"({{"session": {}}})", view["id"].get<std::uint32_t>()));
        // The next case starts from new cards again.
        with_open_context([](AppContext& context) {
            // Both tables have to be emptied: items would use up the new-card budget, and old
            // reviews would enter the next case's median.
            ASSERT_TRUE(context.progress_store.execute("DELETE FROM item; DELETE FROM review"));
        });
    }
}

TEST_F(StudyCommandTest, ARepeatedAnswerChangesNothing) {
    write("verbs.json", deck_text("verbs", "Verbs", 3));
    open();
    start();
    const auto first = answer(1, "k1", "good");
    // The first answer made k2 the current card, so k1 no longer matches. The command then replies
    // with the present view and writes nothing, which makes it harmless to send an answer twice.
    const auto second = answer(1, "k1", "good");
    EXPECT_EQ(second, first);
    EXPECT_EQ(second, ok("session", R"({"session": 1})"));
    EXPECT_EQ(reviews().size(), 1u);
    EXPECT_EQ(answer(1, "k3", "good"), first);  // not the current card either
    EXPECT_EQ(reviews().size(), 1u);
}

TEST_F(StudyCommandTest, UndoPutsTheCardBackAndRestoresItsProgress) {
    write("verbs.json", deck_text("verbs", "Verbs", 5));
    open();
    start();
    // c1 has been studied since the session began; the undo puts that item back.
    put_item("c1", reviewed(false));
    auto view = answer(1, "k1", "good");
    view = answer(1, "k2", "again");
    // Four cards are left after the first answer. The failed one leaves the front and a copy joins
    // further back, so the count stays at 4.
    EXPECT_EQ(view["remaining"], 4);
    // The item had 2 lapses and was not in learning, so this failure adds one.
    EXPECT_EQ(item("c1")->lapses, 3u);

    view = ok("undo", R"({"session": 1})");
    EXPECT_EQ(view["current"]["key"], "k2");
    EXPECT_EQ(view["remaining"], 4);  // the copy put back for "again" is gone
    EXPECT_EQ(view["answered"], 1);
    // The whole item is compared, so times, stability and difficulty must come back as well as the
    // counters.
    EXPECT_EQ(item("c1"), reviewed(false));

    view = ok("undo", R"({"session": 1})");
    EXPECT_EQ(view["current"]["key"], "k1");
    EXPECT_EQ(view["remaining"], 5);
    EXPECT_EQ(view["answered"], 0);
    EXPECT_EQ(view["can_undo"], false);
    EXPECT_FALSE(item("c0"));  // a new card's answer leaves no item behind
    EXPECT_TRUE(reviews().empty());
    EXPECT_EQ(failure("undo", R"({"session": 1})"), "not-found: There is no answer to undo.");
    // Two answers and two undos were announced; the refused undo was not.
    EXPECT_EQ(library_changes(), 4);
}

TEST_F(StudyCommandTest, UndoIsRefusedWhenTheCardWasAnsweredSinceInAnotherSession) {
    write("verbs.json", deck_text("verbs", "Verbs", 3));
    open();
    start();
    answer(1, "k1", "again");
    const auto second = start();  // c0 is in learning now, so it comes first
    ASSERT_EQ(current_card(second), "c0");
    // The card's item now differs from the one that session 1 wrote, which is what its undo runs
    // into.
    answer_current(second, "good");

    EXPECT_EQ(failure("undo", R"({"session": 1})"),
              "conflict: This card was answered again since, so the earlier answer cannot be taken back");
    // The refused undo used nothing up: session 1 still has its answer to take back, and both
    // review rows remain.
    EXPECT_EQ(ok("session", R"({"session": 1})")["can_undo"], true);
    EXPECT_EQ(reviews().size(), 2u);
    // Undoing in reverse order works: this puts back the item as session 1 left it, so the next
    // undo finds what it expects.
    ok("undo", R"({"session": 2})");
    EXPECT_EQ(ok("undo", R"({"session": 1})")["answered"], 0);
    EXPECT_TRUE(reviews().empty());
}

TEST_F(StudyCommandTest, AtMostFourSessionsStayOpenAndTheOldestGoesFirst) {
    write("verbs.json", deck_text("verbs", "Verbs", 3));
    open();
    // The fifth start closes session 1, the oldest, without an error for the caller.
    for (int id = 1; id <= 5; ++id) EXPECT_EQ(start()["id"], id);
    EXPECT_EQ(failure("session", R"({"session": 1})"), "not-found: This session has ended.");
    for (int id = 2; id <= 5; ++id) EXPECT_EQ(ok("session", fmt::format(R"({{"session": {}}})", id))["id"], id);
}

TEST_F(StudyCommandTest, CommandsOnASessionThatIsNotOpen) {
    open();
    for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::string>>{
             {"session", R"({"session": 7})"},
             {"answer", R"({"session": 7, "key": "k1", "rating": "good", "elapsedMs": 1000})"},
             {"undo", R"({"session": 7})"}}) {
        EXPECT_EQ(failure(name, arguments), "not-found: This session has ended.") << name;
    }
    // Ending a session that is not open succeeds with null, unlike the other three commands, so an
    // interface may end a session twice.
    EXPECT_EQ(call("end_session", R"({"session": 7})"), (Reply{true, "null"}));
    EXPECT_EQ(library_changes(), 0);
}

TEST_F(StudyCommandTest, EndingASessionClosesItAndStartsAFit) {
    write("verbs.json", deck_text("verbs", "Verbs", 3));
    open();
    start();
    EXPECT_EQ(call("end_session", R"({"session": 1})"), (Reply{true, "null"}));
    EXPECT_EQ(failure("session", R"({"session": 1})"), "not-found: This session has ended.");
    EXPECT_EQ(fits_started(), 1u);
    EXPECT_EQ(library_changes(), 0);  // no new model
    // The count of ids goes on after a session has closed, so a late command with an old id cannot
    // reach a newer session.
    EXPECT_EQ(start()["id"], 2);      // ids are not given out twice
}

// A fit that finished while sessions were open waits; the end of the last session applies it.
TEST_F(StudyCommandTest, APendingModelIsAppliedWhenTheLastSessionEnds) {
    write("verbs.json", deck_text("verbs", "Verbs", 3));
    open();
    start();
    start();
    auto fitted = memory::default_memory_parameters();
    // One value is changed so that the fitted parameters can be told from the defaults.
    fitted[0] = 0.6f;
    // Puts a finished result straight into the slot, as a fit would leave it while sessions are
    // open.
    with_open_context([&](AppContext& context) { context.fit_slot.hold({fitted, 12, 30}); });

    ok("end_session", R"({"session": 1})");
    // Session 2 is still open, so the model must not change under it and nothing is announced.
    EXPECT_EQ(library_changes(), 0);
    with_open_context([](AppContext& context) {
        EXPECT_EQ(context.fit_slot.state(), memory::FitSlot::State::pending);
        EXPECT_FALSE(context.memory_model.fitted);
    });

    ok("end_session", R"({"session": 2})");
    EXPECT_EQ(library_changes(), 1);
    with_open_context([&](AppContext& context) {
        EXPECT_EQ(context.memory_model.parameters, fitted);
        // The model records when it was applied and the 30 that was handed in with the result.
        EXPECT_EQ(context.memory_model.fitted, (memory::Fitted{now(), 30}));
    });
    // The end of each session started a fit, also the one that left another session open.
    EXPECT_EQ(fits_started(), 2u);
}

// A learner whose answers a fit of the memory model clearly improves on.
void record_telling_answers(AppContext& context) {
    // 300 times 8 makes 2400 answers, the number that the applied model reports in the next test.
    const auto histories = fernwick_testing::answer_histories(
        fernwick_testing::simulate_reviews(fernwick_testing::unusual_learner(), 300, 8, 11));
    ASSERT_TRUE(fernwick_testing::record_histories(context.progress_store, histories));
}

TEST_F(StudyCommandTest, AFitOverTheContextAppliesItsModelAndAnnouncesIt) {
    open();
    with_open_context(record_telling_answers);
    ContextFitHost host(app_, shared());
    // The fit runs on the test's own thread, so its result is returned directly. With no session
    // open, the model is applied at once.
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::applied);
    EXPECT_EQ(library_changes(), 1);
    with_open_context([&](AppContext& context) {
        EXPECT_EQ(context.memory_model.fitted, (memory::Fitted{now(), 2400}));
        // The slot is only for results that have to wait, so it is empty after a direct
        // application.
        EXPECT_EQ(context.fit_slot.state(), memory::FitSlot::State::empty);
    });
}

TEST_F(StudyCommandTest, AFitThatEndsDuringASessionWaitsForItsEnd) {
    open();
    with_open_context(record_telling_answers);
    start();
    ContextFitHost host(app_, shared());
    // The same answers as in the test before; the open session alone turns the result from applied
    // into pending.
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::pending);
    EXPECT_EQ(library_changes(), 0);
    ok("end_session", R"({"session": 1})");
    EXPECT_EQ(library_changes(), 1);
    with_open_context([](AppContext& context) { EXPECT_TRUE(context.memory_model.fitted); });
}

TEST_F(StudyCommandTest, AFitReportsAContextThatDidNotOpen) {
    std::filesystem::create_directories(data());
    // A lone bracket is not valid JSON. The temporary stream is closed at the end of this
    // statement, so the file is complete before the application reads it.
    std::ofstream(data() / "settings.json") << "[";
    open_allowing_failure();
    ContextFitHost host(app_, shared());
    // The fit needs the opened context; without it, the run ends with this result and one reported
    // line, and does not throw.
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::lock_failed);
    ASSERT_EQ(app_.reported().size(), 1u);
    // Only the beginning is compared, because the reader's own error text follows it.
    EXPECT_THAT(app_.reported()[0],
                ::testing::StartsWith("fernwick: the memory model was not fitted: The settings could not be read: "));
}

TEST_F(StudyCommandTest, MovingTheLibraryEndsEverySession) {
    write("verbs.json", deck_text("verbs", "Verbs", 3));
    open();
    start();
    const auto other = root() / "other";
    ok("save_settings", fmt::format(R"({{"settings": {{"library": "{}"}}}})", other.string()));
    EXPECT_EQ(failure("session", R"({"session": 1})"), "not-found: This session has ended.");
    // The count of ids survives the move, so an id from the old library is not given to a session
    // in the new one.
    EXPECT_EQ(start()["id"], 2);
}

TEST_F(StudyCommandTest, TheShellRefusesArgumentsThatDoNotRead) {
    open();
    struct Case {
        std::string command;
        std::string arguments;
        std::string text;
    };
    // No session is open here, yet the answer and undo rows are refused for their arguments and
    // not for an ended session: arguments are read before the command looks anything up.
    const Case cases[] = {
        {"start_session", R"({"scope": {"kind": "some"}, "extraNew": 0})",
         "invalid args `scope` for command `start_session`: unknown variant `some`, expected `all` or `deck`"},
        {"start_session", R"({"scope": {"id": "verbs"}, "extraNew": 0})",
         "invalid args `scope` for command `start_session`: missing field `kind`"},
        {"start_session", R"({"scope": {"kind": "deck", "id": "Verbs"}, "extraNew": 0})",
         "invalid args `scope` for command `start_session`: \"Verbs\" is not a valid id: use 1 to 64 lowercase "
         "letters, digits and hyphens, e.g. \"saenggak\""},
        {"start_session", R"({"scope": {"kind": "all"}})",
         "invalid args `extraNew` for command `start_session`: command start_session missing required key extraNew"},
        {"answer", R"({"session": 1, "key": "k1", "rating": "great", "elapsedMs": 1000})",
         "invalid args `rating` for command `answer`: unknown variant `great`, expected one of `again`, `hard`, "
         "`good`, `easy`"},
        {"answer", R"({"session": 1, "key": "k1", "rating": "good", "elapsedMs": 1.5})",
         "invalid args `elapsedMs` for command `answer`: invalid type: floating point `1.5`, expected i64"},
        {"undo", R"({"session": -1})", "invalid args `session` for command `undo`: invalid value: integer `-1`, expected u32"},
    };
    for (const Case& c : cases) {
        // An error reply is itself a JSON string, so the expected text is encoded the same way,
        // with the quotes around Verbs escaped.
        EXPECT_EQ(call(c.command, c.arguments), (Reply{false, Json::string(c.text).text})) << c.arguments;
    }
}

// The interface reads `library` after every answer, and the view keeps what it read of the
// progress store between calls. Whatever happened since, it must answer what a reading afresh
// answers, with the streak that walking the answers day by day gives.
TEST_F(StudyCommandTest, TheLibraryViewAnswersWhatAFreshReadingAnswersAfterEveryChange) {
    write("verbs.json", deck_text("verbs", "Verbs", 4));
    write("nouns.json", deck_text("nouns", "Nouns", 3));
    open();
    // The reply to the last session command; the steps below share it, so each one answers the
    // card that the step before left current.
    json::Value view;
    const auto answer_current_as = [&](std::string_view rating) { view = answer_current(view, rating); };
    const auto studied_on_days_before = [&](int days) {
        with_open_context([&](AppContext& context) {
            // Records one answer on each earlier day, the latest day first, so the times fall
            // while the row ids rise. A streak taken from the order of the rows would come out
            // wrong.
            for (int day = 1; day <= days; ++day) {
                const progress::ProgressKey key{"nouns", "c2"};
                progress::Item next;
                next.due = now() + kDayMs;
                next.introduced = now() - days * kDayMs;
                ASSERT_TRUE(progress::record_answer(
                    context.progress_store,
                    {key, std::nullopt, next, progress::Rating::Good, now() - day * kDayMs, 1000}));
            }
        });
    };
    // The steps build on each other and cannot be reordered. For example, the undo after the clock
    // moved removes the answer of the day before, so a past day loses its only answer, which a
    // view that refreshed today's figures alone would miss.
    const struct Step {
        std::string_view what;
        std::function<void()> change;
    } steps[] = {
        {"nothing studied", [] {}},
        {"a session started", [&] { view = start(); }},
        {"an answer", [&] { answer_current_as("good"); }},
        {"an again answer", [&] { answer_current_as("again"); }},
        {"an answer taken back", [&] { view = ok("undo", R"({"session": 1})"); }},
        {"the next study day", [&] { clock_.advance(std::chrono::milliseconds(kDayMs)); }},
        {"yesterday's answer taken back today", [&] { view = ok("undo", R"({"session": 1})"); }},
        {"answers of the next day",
         [&] {
             answer_current_as("easy");
             answer_current_as("hard");
         }},
        {"an item written outside a session",
         [&] {
             // Due an hour ago and introduced three days ago, with no review row: it adds a due
             // card but neither an answer nor a new card of today.
             progress::Item item;
             item.due = now() - kHourMs;
             item.introduced = now() - 3 * kDayMs;
             put_item("c3", item, "nouns");
         }},
        {"a commit by another connection",
         [&] {
             // A second connection to the same file commits without passing through the
             // application's own, so counting the application's writes would not reveal this
             // change.
             auto other = fernwick_core::sqlite::Connection::open((data() / progress::kProgressFileName).string());
             ASSERT_TRUE(other);
             ASSERT_TRUE(other->execute("UPDATE item SET due = due + 7 * 86400000"));
         }},
        {"answers on each of the 150 days before", [&] { studied_on_days_before(150); }},
        {"cards added",
         [&] {
             write("verbs.json", deck_text("verbs", "Verbs", 7));
             rescan();
         }},
        {"cards removed and a deck gone",
         [&] {
             // Takes away cards and a whole deck in one rescan, so figures kept for them must drop
             // out of the totals.
             write("verbs.json", deck_text("verbs", "Verbs", 2));
             std::filesystem::remove(library() / "nouns.json");
             rescan();
         }},
        {"an answer after the library changed", [&] { answer_current_as("good"); }},
        {"a deck renamed", [&] { ok("rename_deck", R"({"deck": "verbs", "title": "Abc verbs"})"); }},
        {"a deck studied in reverse", [&] { ok("set_deck_reverse", R"({"deck": "verbs", "on": true})"); }},
        // A shared deck's direction is kept in the shared-deck store: the entry's bytes stay as they were.
        {"a deck's direction changed without its bytes",
         [&] {
             with_open_context([&](AppContext& context) {
                 // Only verbs is left after nouns.json was removed, so the first id is that deck.
                 const auto& path = context.library.ids.begin()->second;
                 auto& loaded = std::get<fernwick_core::check::LoadedDeck>(context.library.entries.at(path).state);
                 // Flips the flag in memory, with no command and no rescan that could tell the
                 // view about it.
                 loaded.deck.reverse = !loaded.deck.reverse;
             });
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Calling the command at every step also matters for the next one: it fills what the view
        // keeps, which the following change then makes out of date.
        const Reply cached = call("library");
        ASSERT_TRUE(cached.ok) << cached.json;
        with_open_context([&](AppContext& context) {
            const auto clock = study_clock(context);
            // Reads the library and the progress store directly, with the same clock and time, and
            // so takes nothing from what the command kept between calls.
            auto fresh = fernwick_core::library::load_library_overview(context.library, context.progress_store, clock,
                                                                       context.settings.new_per_day, now());
            ASSERT_TRUE(fresh) << fresh.error().render();
            std::string text;
            json::Writer writer(text);
            write_library_overview(writer, *fresh, context.memory_model);
            // Both sides are compared as text, so any field that differs shows, including its
            // formatting and order.
            EXPECT_EQ(cached.json, text);
            // Both readings could share a mistake in the streak, so it is checked once more by a
            // separate count over the answers.
            auto streak = fernwick_core::schedule::count_study_streak(context.progress_store, clock, now());
            ASSERT_TRUE(streak);
            EXPECT_EQ(fresh->today.streak, *streak);
        });
    }
}

}  // namespace
}  // namespace fernwick
