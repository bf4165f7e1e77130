/*
 * Checks the scheduling code from study days up to the JSON written for the today view. Nearly all
 * expected times are built from UTC calendar dates through day_number and utc_ms, so they do not
 * depend on the zone code under test. clock_in supplies the clocks, and the daylight saving
 * expectations are shared by a zone object from the test helpers and by the system's zone, read in
 * a child process. Two fixtures hold a fixed moment and its clock, one for single answers and one
 * for streaks counted from a real progress store.
 */
#include "fernwick_core/schedule.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "../../testing/time_zones.hpp"
#include "fernwick_core/files.hpp"
#include "scratch_folder.hpp"

// POSIX leaves it to the program to declare this itself; the system zone test copies the child's
// environment from it.
extern char** environ;

namespace fsrs = fernwick_core::fsrs;
namespace memory = fernwick_core::memory;
namespace progress = fernwick_core::progress;
namespace schedule = fernwick_core::schedule;
using progress::Direction;
using progress::Item;
using progress::ProgressKey;
using progress::Rating;

namespace {

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t minute_ms = 60'000;

// Days since 1970-01-01 of a calendar date.
std::int64_t day_number(int year, unsigned month, unsigned day) {
    using namespace std::chrono;
    // sys_days counts whole days from the epoch, so 10 May 2024 gives 19853, and dates before 1970
    // give negative numbers.
    return sys_days{std::chrono::year{year} / month / day}.time_since_epoch().count();
}

// Milliseconds of a UTC date and time.
std::int64_t utc_ms(int year, unsigned month, unsigned day, int hour, int minute = 0) {
    return day_number(year, month, day) * schedule::kDayMs + hour * kHourMs + minute * minute_ms;
}

// Only the zone and the starting hour vary between the tests; the retention of 0.9 and the default
// memory model are the same for each clock made here.
schedule::StudyClock clock_in(std::shared_ptr<const schedule::TimeZone> zone, std::uint32_t day_starts_at = 4) {
    return schedule::make_study_clock(std::move(zone), day_starts_at, 0.9f, memory::MemoryModel{});
}

// Study days around both clock changes of 2024 in central Europe, with the
// day starting at 04:00 and at 02:00 (the hour the clocks skip and repeat).
void expect_central_european_study_days(std::shared_ptr<const schedule::TimeZone> zone) {
    // 04:00 local lies after both clock changes, which happen at 01:00 UTC. The start therefore
    // moves in UTC: 03:00 while CET (UTC+1) holds, 02:00 while CEST (UTC+2) holds.
    const auto four = clock_in(zone, 4);
    struct Case {
        const char* what;
        std::int64_t at;
        std::int64_t day;
    };
    // Each pair sits one minute before the day's start and exactly on it. Adding 24 hours to the
    // start of 30 March (03:00 UTC) would put the next one at 03:00 UTC, an hour late, and the
    // 04:00 case would then fall on the 30th.
    for (const Case& c : {
             // 31 March: 03:59 local (CEST, just after the jump) is still the 30th.
             Case{"spring 03:59", utc_ms(2024, 3, 31, 1, 59), day_number(2024, 3, 30)},
             Case{"spring 04:00", utc_ms(2024, 3, 31, 2), day_number(2024, 3, 31)},
             // 27 October: 03:59 and 04:00 local are CET again.
             Case{"fall 03:59", utc_ms(2024, 10, 27, 2, 59), day_number(2024, 10, 26)},
             Case{"fall 04:00", utc_ms(2024, 10, 27, 3), day_number(2024, 10, 27)},
         }) {
        EXPECT_EQ(schedule::study_day(four, c.at), c.day) << c.what;
    }
    EXPECT_EQ(schedule::study_day_start(four, day_number(2024, 3, 30)), utc_ms(2024, 3, 30, 3));
    EXPECT_EQ(schedule::study_day_start(four, day_number(2024, 3, 31)), utc_ms(2024, 3, 31, 2));  // a 23-hour day
    EXPECT_EQ(schedule::study_day_start(four, day_number(2024, 10, 26)), utc_ms(2024, 10, 26, 2));
    EXPECT_EQ(schedule::study_day_start(four, day_number(2024, 10, 27)), utc_ms(2024, 10, 27, 3));  // a 25-hour day

    // With 02:00 the start itself falls on the hour that is missing or doubled, so a plain
    // conversion from local time to UTC has no answer in spring and two in autumn.
    const auto two = clock_in(zone, 2);
    // 02:00 is skipped in spring: the day starts at 03:00 local, which is 01:00 UTC.
    EXPECT_EQ(schedule::study_day_start(two, day_number(2024, 3, 31)), utc_ms(2024, 3, 31, 1));
    // 00:59 UTC is 01:59 CET, the last minute before the jump; one minute later the local clock
    // shows 03:00 and the new day has begun.
    EXPECT_EQ(schedule::study_day(two, utc_ms(2024, 3, 31, 0, 59)), day_number(2024, 3, 30));
    EXPECT_EQ(schedule::study_day(two, utc_ms(2024, 3, 31, 1)), day_number(2024, 3, 31));
    // 02:00 comes twice in autumn: the day starts at the first, and the
    // repeated hour belongs to it too.
    EXPECT_EQ(schedule::study_day_start(two, day_number(2024, 10, 27)), utc_ms(2024, 10, 27, 0));
    // 23:59 UTC is 01:59 CEST, a minute before the first 02:00. 01:30 UTC is 02:30 CET, inside the
    // second pass through that hour.
    EXPECT_EQ(schedule::study_day(two, utc_ms(2024, 10, 26, 23, 59)), day_number(2024, 10, 26));
    EXPECT_EQ(schedule::study_day(two, utc_ms(2024, 10, 27, 1, 30)), day_number(2024, 10, 27));
}

}  // namespace

TEST(StudyDays, BeginAtTheLearnersHourInAFixedZone) {
    // The offset is in seconds east of UTC.
    const auto clock = clock_in(schedule::fixed_offset_zone(9 * 3600), 4);  // UTC+9
    // Midnight of 10 May at UTC+9 is 15:00 UTC on 9 May, so the UTC date and the local date differ
    // for the times checked here.
    const std::int64_t local_midnight = utc_ms(2024, 5, 10, 0) - 9 * kHourMs;
    EXPECT_EQ(schedule::study_day(clock, local_midnight + 3 * kHourMs + 59 * minute_ms), day_number(2024, 5, 9));
    EXPECT_EQ(schedule::study_day(clock, local_midnight + 4 * kHourMs), day_number(2024, 5, 10));
    EXPECT_EQ(schedule::study_day_start(clock, day_number(2024, 5, 10)), local_midnight + 4 * kHourMs);
    // Before 1970 the days still count down one by one.
    const auto utc = clock_in(schedule::fixed_offset_zone(0), 0);
    // The division into days has to round down: one millisecond before the epoch is day -1, where
    // truncation towards zero would give day 0.
    EXPECT_EQ(schedule::study_day(utc, -1), -1);
    EXPECT_EQ(schedule::study_day_start(utc, -1), -schedule::kDayMs);
    // Times the calendar cannot hold give some day without overflowing.
    schedule::study_day(utc, std::numeric_limits<std::int64_t>::min());
    // The results are not compared, because no particular day is promised at these limits; the
    // calls only have to return without signed overflow.
    schedule::study_day_start(clock, std::numeric_limits<std::int64_t>::max());
}

TEST(StudyDays, FollowTheClocksAcrossDaylightSavingChanges) {
    expect_central_european_study_days(fernwick_testing::central_european_2024());
}

// The system's zone is read by the C library from TZ, which belongs to the
// whole process; the check runs in a child process of this test program with
// TZ set, so no other test sees the change.
TEST(StudyDays, FollowTheSystemZoneAcrossDaylightSavingChanges) {
    // The child runs this same test and finds the variable set, so it does the checks and returns.
    // Without this branch it would spawn a child of its own, and so on without end.
    if (std::getenv("FERNWICK_ZONE_CHILD") != nullptr) {
        expect_central_european_study_days(schedule::local_time_zone());
        return;
    }
    // TZ and the marker come first, followed by the parent's environment without its own TZ, which
    // would otherwise appear twice. The GTEST_ variables are dropped as well: sharding settings,
    // for example, could make the child skip its one test and still exit with 0.
    std::vector<std::string> variables = {"TZ=Europe/Berlin", "FERNWICK_ZONE_CHILD=1"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("TZ=") && !variable.starts_with("GTEST_")) variables.emplace_back(variable);
    }
    // These pointers lead into the strings of `variables`, so that vector must not grow or change
    // from here until the spawn. The closing null ends the array, as posix_spawn expects.
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // The link resolves to the running test binary, whatever the working directory or the name it
    // was started under. The texts are non-const strings because argv takes writable char
    // pointers.
    std::string program = "/proc/self/exe";
    // This must match the suite and test name above; a rename has to be made in both places, or
    // the child selects no test.
    std::string filter = "--gtest_filter=StudyDays.FollowTheSystemZoneAcrossDaylightSavingChanges";
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t child = 0;
    // posix_spawn returns the error number itself instead of setting errno. Stopping here on
    // failure also keeps waitpid from being called with 0, which would wait for any child of the
    // process group.
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status means something only after a normal exit, so WIFEXITED is asked first; a
    // child killed by a signal counts as failed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's checks failed; see its output";
}

TEST(StudyDays, CounterForTheMemoryModelOutlivesTheClock) {
    memory::StudyDay counter;
    {
        // The clock and the zone passed to it live only in this block, so the counter must keep
        // what it needs of them itself. The calls below would otherwise reach a destroyed object.
        const auto clock = clock_in(fernwick_testing::central_european_2024(), 4);
        counter = schedule::study_day_counter(clock);
    }
    EXPECT_EQ(counter(utc_ms(2024, 3, 31, 1, 59)), day_number(2024, 3, 30));
    EXPECT_EQ(counter(utc_ms(2024, 3, 31, 2)), day_number(2024, 3, 31));
}

TEST(StudyClockTest, KeepsTheSettingsWithinTheirRanges) {
    // Values out of range are moved to the nearest limit, not refused: hour 30 becomes 23,
    // retention 0.5 becomes 0.7, and 1.0 becomes 0.99.
    const auto clock = schedule::make_study_clock(schedule::fixed_offset_zone(0), 30, 0.5f, memory::MemoryModel{});
    EXPECT_EQ(clock.day_starts_at, 23);
    EXPECT_EQ(clock.desired_retention, 0.7f);
    EXPECT_EQ(schedule::make_study_clock(clock.zone, 4, 1.0f, {}).desired_retention, 0.99f);
}

TEST(IntervalDays, RoundClampAndSpread) {
    const auto states = [](float hard, float good, float easy) {
        fsrs::NextStates next{};
        next.hard.interval = hard;
        next.good.interval = good;
        next.easy.interval = easy;
        return next;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        fsrs::NextStates states;
        schedule::IntervalDays days;
    };
    // Each interval is rounded and kept within 1 to 36500, then good is lifted to at least hard +
    // 1 and easy to at least good + 1. So 1.2, 1.4, 1.6 round to 1, 1, 2 and end as 1, 2, 3. NaN
    // and infinity count as the shortest interval, not the longest: infinity after a hard of 1
    // gives 2. The lifting comes after the cap, which is why 36501 and 36502 can occur.
    for (const Case& c : {
             Case{states(1.2f, 1.4f, 1.6f), {1, 2, 3}},
             Case{states(nan, 3.6f, 3.6f), {1, 4, 5}},
             Case{states(2.5f, 3.5f, 9.49f), {3, 4, 9}},  // halves away from zero
             Case{states(0.2f, -4.0f, 0.0f), {1, 2, 3}},
             Case{states(10.0f, 10.0f, 10.0f), {10, 11, 12}},
             Case{states(-3.0f, inf, 7.0f), {1, 2, 7}},
             Case{states(40000.0f, 50000.0f, inf), {36500, 36501, 36502}},
             Case{states(12.0f, 30.0f, 90.0f), {12, 30, 90}},
         }) {
        EXPECT_EQ(schedule::interval_days(c.states), c.days)
            << c.states.hard.interval << " " << c.states.good.interval << " " << c.states.easy.interval;
    }
}

TEST(FuzzInterval, ShortIntervalsAreKeptAndLongOnesSpreadWithinTheirRange) {
    struct Case {
        std::uint32_t days;
        std::uint32_t minimum;
        std::uint32_t low;  // every seed gives a result in low..high, and narrow ranges are filled
        std::uint32_t high;
    };
    // An interval of 10 spreads over 8 to 12 and one of 100 over 93 to 107. A minimum above the
    // whole range replaces it, as 10 with minimum 20 gives 20 for every seed. The cap of 36500 is
    // stronger than the minimum, so a minimum of 36502, which the lifting in interval_days can
    // produce, still gives 36500.
    for (const Case& c : {
             Case{2, 5, 5, 5},
             Case{1, 1, 1, 1},
             Case{0, 0, 0, 0},
             Case{3, 1, 2, 4},
             Case{10, 1, 8, 12},
             Case{10, 11, 11, 12},  // the minimum lifts the low end
             Case{10, 20, 20, 20},
             Case{100, 1, 93, 107},
             Case{36500, 1, 34673, 36500},
             Case{40000, 1, 36500, 36500},  // beyond the longest interval
             Case{36500, 36502, 36500, 36500},
         }) {
        // The set is ordered, so its first and last elements are the smallest and largest results
        // over all 2000 seeds.
        std::set<std::uint32_t> seen;
        for (std::uint64_t seed = 0; seed < 2000; ++seed)
            seen.insert(schedule::fuzz_interval(c.days, c.minimum, seed * 7919));
        EXPECT_GE(*seen.begin(), c.low) << c.days << " min " << c.minimum;
        EXPECT_LE(*seen.rbegin(), c.high) << c.days << " min " << c.minimum;
        // With 15 values at most, 2000 seeds are expected to reach every one. The range from 34673
        // to 36500 has 1828 values, too many for that many draws to fill, so only its ends are
        // checked.
        if (c.high - c.low < 100) {
            EXPECT_EQ(seen.size(), c.high - c.low + 1) << c.days << " min " << c.minimum;
        }
    }
    // One SplitMix64 step decides: from seed 0 it gives 0xE220A8397B1DCDAF,
    // which is 0 modulo 5 (8 + 0); from 12345, 0x22118258A9D111A0 (8 + 4).
    EXPECT_EQ(schedule::fuzz_interval(10, 1, 0), 8u);
    EXPECT_EQ(schedule::fuzz_interval(10, 1, 12345), 12u);
}

TEST(FuzzInterval, SeedIsTheHashOfTheCardDirectionAndItsRepetitions) {
    // Fixed values pin the hash: if it changed, the same answer to the same card would be fuzzed
    // to another day. The second case changes both the direction and the repetitions.
    EXPECT_EQ(schedule::fuzz_seed({"french", "bonjour", Direction::Forward}, 0), 0xdb5d39ec05eae746ULL);
    EXPECT_EQ(schedule::fuzz_seed({"french", "bonjour", Direction::Reverse}, 3), 0x68a03ff806767adeULL);
}

class ScheduleAnswerTest : public ::testing::Test {
protected:
    // Members are initialised in the order declared. At UTC+1 the late evening is 22:00 UTC and
    // the next study day starts at 03:00 UTC, only five hours later.
    const schedule::StudyClock clock = clock_in(schedule::fixed_offset_zone(3600), 4);  // UTC+1
    const ProgressKey key{"french", "bonjour", Direction::Forward};
    // 23:00 local on 10 May 2024.
    const std::int64_t late_evening = utc_ms(2024, 5, 10, 22);
    const std::int64_t next_day_start = utc_ms(2024, 5, 11, 3);  // 04:00 local
};

TEST_F(ScheduleAnswerTest, NewCardAgainIsDueAtOnceAndInLearning) {
    const auto states = schedule::next_card_states(clock, std::nullopt, late_evening);
    const Item item = schedule::schedule_answer(clock, key, std::nullopt, Rating::Again, late_evening);
    // The answer time appears three times: as the due time, as the time of the last review and as
    // the time of introduction. The first Again counts one repetition but no lapse, since the card
    // had not left learning.
    EXPECT_EQ(item, (Item{states.again.memory.stability, states.again.memory.difficulty, late_evening, late_evening, 1,
                          0, true, late_evening}));
}

TEST_F(ScheduleAnswerTest, OneDayIntervalEndsAtTheNextStudyDayStartNotADayLater) {
    // The check below depends on Hard giving a new card exactly one day; if the memory model
    // changed that, the test should stop here instead of failing on the due time.
    ASSERT_EQ(schedule::interval_days(schedule::next_card_states(clock, std::nullopt, late_evening)).hard, 1u);
    const Item item = schedule::schedule_answer(clock, key, std::nullopt, Rating::Hard, late_evening);
    // Intervals count study days, not blocks of 24 hours: one day from 23:00 local ends at 04:00
    // the next morning.
    EXPECT_EQ(item.due, next_day_start);
    EXPECT_FALSE(item.learning);
    EXPECT_EQ(item.reps, 1u);
    EXPECT_EQ(item.introduced, late_evening);
}

TEST_F(ScheduleAnswerTest, AgainAddsALapseOnlyOutsideLearning) {
    // Four repetitions, two lapses and introduced at 1000; the copy below differs only in its
    // learning flag, so any difference in lapses comes from that flag.
    const Item reviewed{5.0f, 5.0f, late_evening, late_evening - 5 * schedule::kDayMs, 4, 2, false, 1000};
    Item learning = reviewed;
    learning.learning = true;
    const Item after_review = schedule::schedule_answer(clock, key, reviewed, Rating::Again, late_evening);
    const Item after_learning = schedule::schedule_answer(clock, key, learning, Rating::Again, late_evening);
    EXPECT_EQ(after_review.lapses, 3u);
    EXPECT_EQ(after_learning.lapses, 2u);
    EXPECT_EQ(after_review.reps, 5u);
    EXPECT_EQ(after_review.introduced, 1000);
    EXPECT_EQ(schedule::schedule_answer(clock, key, reviewed, Rating::Good, late_evening).lapses, 2u);
}

TEST_F(ScheduleAnswerTest, ReviewIsDueAtADayStartWithinItsFuzzedRangeAndTheSameEachTime) {
    const Item reviewed{30.0f, 5.0f, late_evening, late_evening - 30 * schedule::kDayMs, 6, 0, false, 1000};
    const auto days = schedule::interval_days(schedule::next_card_states(clock, reviewed, late_evening));
    // A longer interval makes sure the fuzz has room to move the due day, as it does for 10 days
    // in the FuzzInterval cases.
    ASSERT_GE(days.good, 10u);
    const Item item = schedule::schedule_answer(clock, key, reviewed, Rating::Good, late_evening);
    const std::int64_t due_day = schedule::study_day(clock, item.due);
    // Going from the due time to its study day and back must return the same time, which holds
    // only when the due time is itself the start of a day.
    EXPECT_EQ(schedule::study_day_start(clock, due_day), item.due);
    const std::int64_t interval = due_day - schedule::study_day(clock, late_evening);
    // The bounds are looser than the real spread, so the test does not repeat its formula: for 100
    // days they allow 84 to 116, while the fuzz stays within 93 to 107. The other lower bound,
    // hard + 1, keeps Good later than Hard even after fuzzing.
    EXPECT_GE(interval, std::max<std::int64_t>(days.hard + 1, std::lround(days.good * 0.85) - 1));
    EXPECT_LE(interval, std::lround(days.good * 1.15) + 1);
    // The seed comes from the card, the direction and the repetitions, so answering again from the
    // same stored state gives an equal item.
    EXPECT_EQ(schedule::schedule_answer(clock, key, reviewed, Rating::Good, late_evening), item);
}

TEST_F(ScheduleAnswerTest, RefusedStoredStateIsScheduledAsANewCard) {
    const auto fresh = schedule::next_card_states(clock, std::nullopt, late_evening);
    // Zero, negative and NaN stabilities cannot be continued from, so the results must equal those
    // of a card without stored state instead of carrying the bad value forward.
    for (const float stability : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        const Item broken{stability, 5.0f, 0, late_evening - schedule::kDayMs, 3, 0, false, 0};
        const auto states = schedule::next_card_states(clock, broken, late_evening);
        EXPECT_EQ(states.good.memory, fresh.good.memory) << stability;
        EXPECT_EQ(states.easy.interval, fresh.easy.interval) << stability;
    }
}

class StudyStreakTest : public ::testing::Test {
protected:
    // The connection exists only once the store has opened, hence the optional. A failed assertion
    // here keeps the test body from running on an empty one.
    void SetUp() override {
        auto opened = progress::open_progress_store(fernwick_core::files::linux_file_system(), folder.path());
        ASSERT_TRUE(opened) << opened.error().render();
        db.emplace(std::move(*opened));
    }

    // One answer an hour into each of the given study days, counted back from today.
    void answer_on_days_ago(std::vector<std::int64_t> days_ago) {
        // The helper runs once per case on the same store, so the answers of the previous case
        // have to go first.
        ASSERT_TRUE(db->execute("DELETE FROM review"));
        // One transaction covers all inserts; the largest case has 10,001 of them, and each would
        // otherwise be committed by itself.
        ASSERT_TRUE(db->execute("BEGIN"));
        auto insert =
            db->prepare("INSERT INTO review (deck, card, at, rating, elapsed_ms) VALUES ('d', 'c', ?1, 3, 0)");
        for (const std::int64_t ago : days_ago) {
            // An hour after the start is well inside the day and, for today, still before `now`:
            // the day starts at 09:00 UTC, the answer is at 10:00 and `now` is 18:00.
            ASSERT_TRUE(insert->bind_int64(1, schedule::study_day_start(clock, today - ago) + kHourMs));
            ASSERT_TRUE(insert->run());
        }
        ASSERT_TRUE(db->execute("COMMIT"));
    }

    // The order of these members matters. The connection is destroyed before the folder it was
    // opened in, and `today` is computed from `clock` and `now`, so it must come after both.
    fernwick_test::ScratchFolder folder;
    std::optional<fernwick_core::sqlite::Connection> db;
    const schedule::StudyClock clock = clock_in(schedule::fixed_offset_zone(-5 * 3600), 4);
    const std::int64_t now = utc_ms(2024, 5, 10, 18);
    const std::int64_t today = schedule::study_day(clock, now);
};

TEST_F(StudyStreakTest, CountsBackFromTodayOrYesterday) {
    // Days 0 to 10,000 without a gap, one more than the longest streak reported, so the last case
    // shows the count stopping at 10,000.
    std::vector<std::int64_t> every_day(10'001);
    for (std::size_t i = 0; i < every_day.size(); ++i) every_day[i] = static_cast<std::int64_t>(i);
    struct Case {
        std::vector<std::int64_t> days_ago;
        std::uint32_t streak;
    };
    // A day without answers ends the streak, except today, which may still get one: answers 1 and
    // 2 days ago give 2, while 2 and 3 days ago give 0.
    for (const Case& c : {
             Case{{0, 1, 2}, 3},
             Case{{1, 2}, 2},
             Case{{0, 2, 3}, 1},
             Case{{2, 3}, 0},
             Case{{}, 0},
             Case{every_day, 10'000},
         }) {
        answer_on_days_ago(c.days_ago);
        auto streak = schedule::count_study_streak(*db, clock, now);
        ASSERT_TRUE(streak) << streak.error().render();
        // Only the first four days are printed, so a failure of the longest case stays readable.
        EXPECT_EQ(*streak, c.streak) << fmt::format(
            "{}", fmt::join(c.days_ago.begin(), c.days_ago.begin() + std::min<std::size_t>(c.days_ago.size(), 4), ","));
    }
    // With the table gone the count must report an error, not a streak of 0.
    ASSERT_TRUE(db->execute("DROP TABLE review"));
    EXPECT_FALSE(schedule::count_study_streak(*db, clock, now));
}

TEST(TodayViewTest, ForecastCountsByStudyDayFromTomorrow) {
    const auto clock = clock_in(schedule::fixed_offset_zone(0), 4);
    const std::int64_t now = utc_ms(2024, 5, 10, 12);
    const std::int64_t today = schedule::study_day(clock, now);
    const auto start = [&](std::int64_t day) { return schedule::study_day_start(clock, day); };

    // The times stand on either side of each boundary: three are today, two are the first and last
    // millisecond of tomorrow, one starts the seventh day ahead and one the eighth.
    const std::vector<std::int64_t> due = {
        now - 1, now, now + 1, start(today + 1), start(today + 2) - 1, start(today + 7), start(today + 8)};
    // Index 0 is tomorrow, so its two times give the leading 2 and the seventh day gives the
    // closing 1. Cards due today, even later than `now`, and those from the eighth day on are not
    // counted.
    EXPECT_EQ(schedule::count_forecast(clock, due, now), (std::array<std::uint32_t, 7>{2, 0, 0, 0, 0, 0, 1}));
}

// The activity day of an answer as the starts place it: 0 the oldest, 140 when outside.
std::size_t activity_day(const std::array<std::int64_t, schedule::kActivityDays + 1>& starts, std::int64_t at) {
    // upper_bound finds the first start later than `at`, so the day holding `at` is the one before
    // it, and a time exactly on a start belongs to the day it begins. The array has one entry more
    // than there are days: the last is the end of today.
    const auto after = std::upper_bound(starts.begin(), starts.end(), at);
    if (after == starts.begin() || after == starts.end()) return schedule::kActivityDays;
    return static_cast<std::size_t>(after - starts.begin() - 1);
}

// An answer counts on the study day it was given, which begins at `day_starts_at`:
// in the small hours it still belongs to the day before.
TEST(TodayViewTest, ActivityDaysBeginAtTheStudyDaysStart) {
    struct Case {
        const char* what;
        std::uint32_t day_starts_at;
        std::int64_t now;
        std::int64_t at;
        std::size_t day;  // 140 when left out
    };
    // Noon on 10 May. 139 days earlier is 23 December 2023, which makes that the oldest day, index
    // 0, and 10 May itself index 139.
    const std::int64_t now = utc_ms(2024, 5, 10, 12);
    for (const Case& c : {
             Case{"03:30 with the day starting at 04:00 is yesterday", 4, now, utc_ms(2024, 5, 10, 3, 30), 138},
             Case{"04:00 begins today", 4, now, utc_ms(2024, 5, 10, 4), 139},
             Case{"03:30 with the day starting at midnight is today", 0, now, utc_ms(2024, 5, 10, 3, 30), 139},
             Case{"before 04:00 it is still the previous study day", 4, utc_ms(2024, 5, 10, 3), utc_ms(2024, 5, 10, 2),
                  139},
             Case{"the first of the 140 days", 4, now, utc_ms(2023, 12, 23, 4), 0},
             Case{"the day before it is left out", 4, now, utc_ms(2023, 12, 23, 3, 59), 140},
             Case{"an answer after now today counts", 4, now, utc_ms(2024, 5, 11, 3, 59), 139},
             Case{"tomorrow is left out", 4, now, utc_ms(2024, 5, 11, 4), 140},
         }) {
        const auto clock = clock_in(schedule::fixed_offset_zone(0), c.day_starts_at);
        EXPECT_EQ(activity_day(schedule::activity_day_starts(clock, c.now), c.at), c.day) << c.what;
    }
}

// Counting between the days' starts must agree with study_day answer by answer, across both
// clock changes and whichever hour the day starts at.
TEST(TodayViewTest, ActivityDaysAgreeWithStudyDayAcrossClockChanges) {
    const auto zone = fernwick_testing::central_european_2024();
    // Hours 0 to 4 surround the hour that is skipped or repeated, and 23 puts the start late in
    // the evening.
    for (const std::uint32_t day_starts_at : {0u, 1u, 2u, 3u, 4u, 23u}) {
        const auto clock = clock_in(zone, day_starts_at);
        // The 140 days before the first moment contain the spring change and those before the
        // second the autumn change; the third is half an hour after the clocks jump.
        for (const std::int64_t now : {utc_ms(2024, 4, 20, 12), utc_ms(2024, 11, 30, 1), utc_ms(2024, 3, 31, 1, 30)}) {
            const auto starts = schedule::activity_day_starts(clock, now);
            const std::int64_t first = schedule::study_day(clock, now) - 139;
            // The walk begins before the oldest day and ends after today, so times outside on both
            // sides are covered. A step of 7 minutes does not divide an hour, so the minute
            // checked shifts from hour to hour.
            for (std::int64_t at = now - 145 * schedule::kDayMs; at <= now + schedule::kDayMs; at += 7 * minute_ms) {
                const std::int64_t day = schedule::study_day(clock, at) - first;
                const std::size_t expected = day >= 0 && day < 140 ? static_cast<std::size_t>(day) : 140;
                // An assertion that stops at the first mismatch, as one wrong start would
                // otherwise report a failure for many of the times walked.
                ASSERT_EQ(activity_day(starts, at), expected) << day_starts_at << " " << now << " " << at;
            }
        }
    }
}

TEST(TodayViewTest, WrittenCompactInItsKeyOrder) {
    schedule::TodayView today;
    today.due = 3;
    today.reviewed = 7;
    // Activity runs from the oldest day to today, so 139 is today; the forecast begins with
    // tomorrow at index 0.
    today.activity[139] = 7;
    today.forecast[0] = 4;
    std::string out;
    fernwick_core::json::Writer writer(out);
    writer.begin_object();
    // write_today adds its own "today" key, so it needs an object already open in the writer.
    schedule::write_today(writer, today);
    // The view has already been written, so these changes do not reach its JSON: there `due` stays
    // 3 and the unset `next_due_at` is null. The second write shows that a negative time is a
    // number like any other and not taken as absent.
    today.due = 0;
    today.next_due_at = -5;
    schedule::write_optional_time(writer, "due_at", today.next_due_at);
    writer.end_object();
    std::vector<int> activity(140, 0);
    activity[139] = 7;
    // The whole text is compared, which fixes the order of the keys and the lack of spaces as well
    // as the values. Doubled braces stand for single ones in the format string.
    EXPECT_EQ(out, fmt::format(R"({{"today":{{"due":3,"fresh":0,"reviewed":7,"streak":0,"next_due_at":null,)"
                               R"("activity":[{}],"forecast":[4,0,0,0,0,0,0]}},"due_at":-5}})",
                               fmt::join(activity, ",")));
}
