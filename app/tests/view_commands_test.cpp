/*
 * Runs the library, deck and save_settings commands through the command fixture and checks their
 * JSON answers: deck order and counts, broken files, activity by study day, and the error when the
 * context did not open. Tests write their files first, then open, then put progress straight into
 * the store, which lets them place due times and answers around the fixture's fixed clock without
 * playing a review.
 */
#include "fernwick/view_commands.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_fixture.hpp"
#include "fernwick_core/progress.hpp"
#include "fernwick_core/schedule.hpp"

namespace fernwick {
namespace {

namespace json = fernwick_core::json;
namespace progress = fernwick_core::progress;
using testing::CommandTest;

constexpr std::int64_t kNow = 1'700'000'000'000;  // the fixture's manual clock
constexpr std::int64_t kHour = 3'600'000;

// Makes a deck of two cards, c1 and c2. Doubled braces are literal ones for fmt; id and title go
// in unescaped, so they must hold no quotes or backslashes.
std::string deck_text(std::string_view id, std::string_view title) {
    return fmt::format(R"({{"format": 1, "id": "{}", "title": "{}", "language": "es", "cards": [
  {{"id": "c1", "kind": "word", "text": "uno", "meaning": {{"en": "one"}}}},
  {{"id": "c2", "kind": "word", "text": "dos", "meaning": {{"en": "two"}}}}
]}})",
                       id, title);
}

class LibraryCommandTest : public CommandTest {
protected:
    // Stores a card as already learned, introduced two days ago, so it does not count as fresh. A
    // second call for the same card replaces its due time.
    void store_item(std::string_view deck, std::string_view card, std::int64_t due) {
        with_open_context([&](AppContext& context) {
            progress::Item item;
            item.due = due;
            item.reps = 2;
            item.introduced = kNow - 48 * kHour;
            // A failed assertion here leaves only the lambda; the test itself goes on.
            ASSERT_TRUE(progress::upsert_progress_item(context.progress_store,
                                                       {std::string(deck), std::string(card)}, item));
        });
    }
};

TEST_F(LibraryCommandTest, EmptyLibraryAnswersEveryKeyInOrder) {
    open();
    const Reply reply = call("library");
    ASSERT_TRUE(reply.ok) << reply.json;
    // One entry per day, the last being today.
    const std::vector<int> activity(140, 0);
    EXPECT_EQ(reply.json,
              fmt::format(R"({{"folder":"{}","folder_problem":null,"unavailable":[],"decks":[],"broken":[],)"
                          R"("today":{{"due":0,"fresh":0,"reviewed":0,"streak":0,"next_due_at":null,)"
                          R"("activity":[{}],"forecast":[0,0,0,0,0,0,0]}},"memory":null}})",
                          library().string(), fmt::join(activity, ",")));
}

TEST_F(LibraryCommandTest, DecksByTitleWithTheirCountsBesideTheDeckView) {
    write("a.json", deck_text("a", "beta"));
    write("b.json", deck_text("b", "Alpha"));
    write("c.json", deck_text("c", "alpha"));
    write("zz.json", "{");
    open();
    store_item("a", "c1", kNow - kHour);      // due
    store_item("b", "c1", kNow + 30 * 60'000);  // due in half an hour
    store_item("b", "c9", kNow - kHour);      // a card since removed

    const auto overview = ok("library");
    std::vector<std::string> titles;
    for (const auto& deck : overview["decks"]) titles.push_back(deck["title"]);
    EXPECT_EQ(titles, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
    // Only a/c1 counts: b/c9 is overdue too, but its deck has no such card.
    EXPECT_EQ(overview["today"]["due"], 1);
    // Three decks of two cards make six, less the two that have progress.
    EXPECT_EQ(overview["today"]["fresh"], 4);
    // Stays null while something is due, although b/c1 follows in half an hour.
    EXPECT_EQ(overview["today"]["next_due_at"], nullptr);
    ASSERT_EQ(overview["broken"].size(), 1u);
    EXPECT_EQ(overview["broken"][0]["file"], "zz.json");

    // Each deck's view carries the same summary as the library.
    for (const auto& summary : overview["decks"]) {
        const auto view = ok("deck", fmt::format(R"({{"id": "{}"}})", summary["id"].get<std::string>()));
        // The whole summary is compared, so the two commands cannot drift apart in any key.
        EXPECT_EQ(view["summary"], summary);
    }
    EXPECT_EQ(ok("deck", R"({"id": "b"})")["cards"][0]["progress"]["due_at"], kNow + 30 * 60'000);

    // Once nothing is due, the next due time shows; the daily limit caps the new cards.
    store_item("a", "c1", kNow + 2 * kHour);
    ok("save_settings", R"({"settings": {"new_per_day": 3}})");
    const auto later = ok("library");
    EXPECT_EQ(later["today"]["due"], 0);
    EXPECT_EQ(later["today"]["next_due_at"], kNow + 30 * 60'000);
    EXPECT_EQ(later["today"]["fresh"], 3);
}

// The clock stands at 2023-11-14 22:13 UTC; in UTC with the day starting at 04:00, an answer
// at 03:30 that day still belongs to the 13th.
TEST_F(LibraryCommandTest, AnswersCountOnTheStudyDayOfTheContextsTimeZone) {
    write("a.json", deck_text("a", "beta"));
    open();
    // Rounds the clock down to 00:00 UTC on the 14th.
    const std::int64_t midnight = kNow - (kNow % (24 * kHour));
    with_open_context([&](AppContext& context) {
        // A fixed zone keeps the result independent of the machine's own zone.
        context.time_zone = fernwick_core::schedule::fixed_offset_zone(0);
        for (const std::int64_t at : {midnight + 3 * kHour + 30 * 60'000, midnight + 5 * kHour}) {
            progress::Item next;
            // Midnight starting the 17th is before 04:00 and so belongs to the 16th, two study
            // days ahead. That is forecast[1], as the forecast begins with tomorrow. Both answers
            // are for one card, so it counts once.
            next.due = midnight + 3 * 24 * kHour;
            next.introduced = at;
            ASSERT_TRUE(progress::record_answer(context.progress_store,
                                                {{"a", "c1"}, std::nullopt, next, progress::Rating::Good, at, 1000}));
        }
    });
    const auto today = ok("library")["today"];
    // The 03:30 answer falls on yesterday and the 05:00 one on today, which gives one review today
    // and a streak of two.
    EXPECT_EQ(today["activity"][138], 1);
    EXPECT_EQ(today["activity"][139], 1);
    EXPECT_EQ(today["reviewed"], 1);
    EXPECT_EQ(today["streak"], 2);
    EXPECT_EQ(today["forecast"][1], 1);
}

TEST_F(LibraryCommandTest, ContextThatDidNotOpenAnswersIo) {
    std::filesystem::create_directories(data());
    // Written before opening, because that is when the settings are read.
    std::ofstream(data() / "settings.json") << R"({"ui_locale": "it"})";
    open_allowing_failure();
    // The failed opening shows up as an io answer to the next command. Only the start of the text
    // is compared, leaving the detail after it free.
    EXPECT_TRUE(failure("library").starts_with("io: The settings could not be read: ")) << failure("library");
}

}  // namespace
}  // namespace fernwick
