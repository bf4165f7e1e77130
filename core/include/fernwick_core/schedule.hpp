// Scheduling of study: the study clock (a time zone, the hour at which a study
// day begins, the memory model's scheduler and the desired retention), the
// study-day arithmetic built on it, the next scheduling state of a card
// direction after an answer (memory states from the algorithm, whole-day
// intervals, a deterministic fuzz, due times at the start of a study day), the
// study streak, and today's figures of the library view.
//
// A study day is numbered by the local calendar date of (local time minus
// `day_starts_at` hours), so every study day begins at `day_starts_at`:00 local
// time, also on days when the clocks change.
//
// Thread-safety: everything here is a pure function or an immutable value,
// except `count_study_streak` and `count_answered_days_back`, which read the progress store through a
// connection that its caller holds exclusively. Time zones may be shared
// between threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "fernwick_core/fsrs.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/memory.hpp"
#include "fernwick_core/progress.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_core::schedule {

// The mapping from instants to local time.
class TimeZone {
public:
    virtual ~TimeZone() = default;
    // Seconds that local time is ahead of UTC at the instant `unix_seconds`.
    virtual std::int32_t utc_offset(std::int64_t unix_seconds) const = 0;
};

// The system's local time zone, as the C library reads it (`localtime_r`).
std::shared_ptr<const TimeZone> local_time_zone();
// A zone that is always `seconds_east` ahead of UTC.
std::shared_ptr<const TimeZone> fixed_offset_zone(std::int32_t seconds_east);

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::uint32_t kMaxIntervalDays = 36'500;

struct StudyClock {
    std::shared_ptr<const TimeZone> zone;
    std::uint8_t day_starts_at = 4;  // hour, 0..23
    fsrs::Scheduler scheduler;
    float desired_retention = 0.9f;  // 0.7..0.99
};

// The clock of one command: the settings' hour (at most 23) and retention
// (kept within 0.7..0.99), and the scheduler of the memory model in use.
StudyClock make_study_clock(std::shared_ptr<const TimeZone> zone, std::uint32_t day_starts_at, float retention,
                            const memory::MemoryModel& model);

// The study day of a time (ms since the Unix epoch): consecutive study days
// have consecutive numbers.
std::int64_t study_day(const StudyClock& clock, std::int64_t ms);
// When a study day begins: its date at `day_starts_at`:00 local time. When the
// clocks are set back and that local time happens twice, the earlier instant;
// when they are set forward over it, the same local time an hour later; should
// that not exist either, the local time read as UTC.
std::int64_t study_day_start(const StudyClock& clock, std::int64_t day);
// `study_day` as the memory model's fit counts days; it keeps what it needs
// and may outlive the clock.
memory::StudyDay study_day_counter(const StudyClock& clock);

// The algorithm's next states for each rating, for a card direction with
// `item` (or none) answered `now`, with the whole study days since its last
// answer. A stored state the algorithm refuses is scheduled as a new card.
fsrs::NextStates next_card_states(const StudyClock& clock, const std::optional<progress::Item>& item, std::int64_t now);

struct IntervalDays {
    std::uint32_t hard;
    std::uint32_t good;
    std::uint32_t easy;
    bool operator==(const IntervalDays&) const = default;
};

// The hard, good and easy intervals rounded to whole days (halves away from
// zero; 1 for a non-finite one), kept within 1..36500, and spread so that
// hard < good < easy.
IntervalDays interval_days(const fsrs::NextStates& states);

// Spreads an interval of `days` (3 or more) over a range that widens with it,
// picking by `seed`; shorter intervals are kept. Never below `minimum`, never
// above 36500.
std::uint32_t fuzz_interval(std::uint32_t days, std::uint32_t minimum, std::uint64_t seed);

// The fuzz seed of an answer: FNV-1a of "deck/card/reps", or
// "deck/card/reverse/reps" for a reverse direction, with the repetitions
// before the answer.
std::uint64_t fuzz_seed(const progress::ProgressKey& key, std::uint32_t reps);

// The item after answering `now`: "again" makes the card direction due at once
// and puts it into learning; the other ratings make it due at the start of the
// study day that their fuzzed interval reaches.
progress::Item schedule_answer(const StudyClock& clock, const progress::ProgressKey& key,
                               const std::optional<progress::Item>& previous, progress::Rating rating,
                               std::int64_t now);

inline constexpr std::uint32_t kMaxStreak = 10'000;

// Consecutive study days with at least one answer, ending today (or
// yesterday while nothing was answered today yet); at most 10000.
progress::Result<std::uint32_t> count_study_streak(sqlite::Connection& db, const StudyClock& clock, std::int64_t now);
// Consecutive study days with at least one answer, going back from `day`
// (included); at most `most`.
progress::Result<std::uint32_t> count_answered_days_back(sqlite::Connection& db, const StudyClock& clock,
                                                         std::int64_t day, std::uint32_t most);

// How many study days the activity record and the forecast cover.
inline constexpr std::size_t kActivityDays = 140;
inline constexpr std::size_t kForecastDays = 7;

// Today's figures of the library view.
struct TodayView {
    std::uint32_t due = 0;
    std::uint32_t fresh = 0;
    std::uint32_t reviewed = 0;
    std::uint32_t streak = 0;
    std::optional<std::int64_t> next_due_at;
    std::array<std::uint32_t, kActivityDays> activity{};  // answers per study day, oldest first; today last
    std::array<std::uint32_t, kForecastDays> forecast{};  // due on each of the next study days, tomorrow first
    bool operator==(const TodayView&) const = default;
};

// The starts of the kActivityDays study days that end today, oldest first,
// followed by the start of tomorrow: the answers given from starts[d] until
// starts[d + 1] are those of day d. Study days begin where `study_day` moves
// on to the next number, so counting between consecutive starts counts by
// study day without working out the local time of every answer.
std::array<std::int64_t, kActivityDays + 1> activity_day_starts(const StudyClock& clock, std::int64_t now);
// Which of the days that consecutive `day_starts` begin (the last start ends the last day) `at`
// falls on; none before the first start or from the last on.
std::optional<std::size_t> day_among(std::span<const std::int64_t> day_starts, std::int64_t at);
// Card directions falling due on each of the 7 study days after today, from
// the due times of the card directions (those not after `now` are left out).
std::array<std::uint32_t, kForecastDays> count_forecast(const StudyClock& clock, std::span<const std::int64_t> due_times,
                                            std::int64_t now);

// Writes "today" and the view into the object being written.
void write_today(json::Writer& writer, const TodayView& today);
// Writes `key` and the time (ms since the Unix epoch), or null when absent.
void write_optional_time(json::Writer& writer, std::string_view key, const std::optional<std::int64_t>& time);

}  // namespace fernwick_core::schedule
