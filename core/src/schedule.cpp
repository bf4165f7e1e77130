/*
 * Turns instants into numbered study days and answers into card schedules, then summarises both as
 * streak, activity and forecast. A study day is local wall-clock time moved back by the hour at
 * which the day starts and divided into whole days; finding the first instant of a day has to
 * allow for clock changes. StudyClock carries the zone, start hour, scheduler and retention that
 * the functions share. An answer passes through next_card_states, interval_days and fuzz_interval,
 * and becomes due at the start of a study day. The counts use those same day starts, so they agree
 * with due times on where a day ends.
 */
#include "fernwick_core/schedule.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <utility>

namespace fernwick_core::schedule {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kDaySeconds = 86'400;
constexpr std::int64_t kHourSeconds = 3'600;

// Times so far off that the arithmetic would overflow stick to the ends of
// the range; they never come from real answers.
std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // A sum overflows only when both terms have the same sign, so the sign of b tells which end
    // was passed.
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMax : kMin;
    return sum;
}

std::int64_t multiply(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    // Overflow needs two nonzero factors, so comparing their signs is enough to pick the end.
    if (__builtin_mul_overflow(a, b, &product)) return (a < 0) != (b < 0) ? kMin : kMax;
    return product;
}

// Division in C++ truncates towards zero, which would merge the units on either side of 1970.
// Rounding down keeps them apart: -1 by 1000 gives quotient 0 with a remainder and differing
// signs, so the result is -1. The divisor must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t quotient = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? quotient - 1 : quotient;
}

class LocalTimeZone final : public TimeZone {
public:
    std::int32_t utc_offset(std::int64_t unix_seconds) const override {
        const auto time = static_cast<std::time_t>(unix_seconds);
        std::tm local{};
        if (localtime_r(&time, &local) == nullptr) return 0;  // beyond the calendar
        // The offset includes daylight saving, so it depends on the instant asked about and must
        // not be kept for other instants.
        return static_cast<std::int32_t>(local.tm_gmtoff);
    }
};

class FixedOffsetZone final : public TimeZone {
public:
    explicit FixedOffsetZone(std::int32_t seconds_east) : offset_(seconds_east) {}
    std::int32_t utc_offset(std::int64_t) const override { return offset_; }

private:
    std::int32_t offset_;
};

// Local wall-clock milliseconds of an instant: the instant shifted by the
// zone's offset, so that whole days of it fall on local midnights.
std::int64_t local_ms(const TimeZone& zone, std::int64_t ms) {
    return add(ms, std::int64_t{zone.utc_offset(floor_div(ms, 1000))} * 1000);
}

// Taking the start hour off first makes the day change at that hour instead of midnight. With a
// start hour of 4, 03:59 on day 10 becomes 23:59 on day 9 and still counts as day 9.
std::int64_t day_of(const TimeZone& zone, std::uint8_t day_starts_at, std::int64_t ms) {
    return floor_div(add(local_ms(zone, ms), -std::int64_t{day_starts_at} * kHourSeconds * 1000), kDayMs);
}

// The earliest instant (seconds) at which local time reads `local_seconds`, or
// none when the clocks skip it. The offsets in force a day either side are the
// only ones an instant near it can have.
std::optional<std::int64_t> earliest_instant(const TimeZone& zone, std::int64_t local_seconds) {
    std::optional<std::int64_t> earliest;
    for (const std::int64_t probe :
         {add(local_seconds, -kDaySeconds), local_seconds, add(local_seconds, kDaySeconds)}) {
        const std::int32_t offset = zone.utc_offset(probe);
        const std::int64_t instant = add(local_seconds, -offset);
        // An offset counts only if it is in force at the instant it yields. When clocks go back
        // from +2 h to +1 h, a repeated 02:30 passes with both offsets, giving 00:30 and 01:30
        // UTC, and the minimum keeps 00:30. A skipped time passes with neither.
        if (zone.utc_offset(instant) != offset) continue;
        if (!earliest || instant < *earliest) earliest = instant;
    }
    return earliest;
}

// Inverse of day_of for the first instant of a day, in milliseconds. The product counts wall-clock
// seconds, where a day has 86,400 even if clocks change; only the conversion to an instant
// accounts for a shorter or longer day.
std::int64_t day_start(const TimeZone& zone, std::uint8_t day_starts_at, std::int64_t day) {
    const std::int64_t local = add(multiply(day, kDaySeconds), std::int64_t{day_starts_at} * kHourSeconds);
    auto instant = earliest_instant(zone, local);
    // If clocks jump from 02:00 to 03:00 and the day starts at 2, that hour never occurs; asking
    // for 03:00 finds the instant of the jump.
    if (!instant) instant = earliest_instant(zone, add(local, kHourSeconds));
    return multiply(instant.value_or(local), 1000);
}

std::uint32_t whole_days(float interval) {
    // Casting NaN or infinity to an integer is undefined, so such an interval becomes one day
    // before the cast.
    if (!std::isfinite(interval)) return 1;
    return static_cast<std::uint32_t>(std::clamp(std::round(interval), 1.0f, static_cast<float>(kMaxIntervalDays)));
}

// Rounds half away from zero into 0..2^32 - 1.
std::uint32_t round_to_u32(double value) {
    return static_cast<std::uint32_t>(
        std::clamp(std::round(value), 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

// Spreads nearby seeds over all 64 bits, so that the remainder taken in fuzz_interval does not
// follow patterns in the seed.
std::uint64_t split_mix(std::uint64_t seed) {
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : bytes) {
        // Without the unsigned cast, a byte above 127 could be sign-extended and flip the upper
        // bits too, making the hash depend on the platform's char.
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

std::shared_ptr<const TimeZone> local_time_zone() {
    // Every caller shares this one stateless instance; initialising a function-local static is
    // thread-safe.
    static const auto zone = std::make_shared<const LocalTimeZone>();
    return zone;
}

std::shared_ptr<const TimeZone> fixed_offset_zone(std::int32_t seconds_east) {
    return std::make_shared<const FixedOffsetZone>(seconds_east);
}

StudyClock make_study_clock(std::shared_ptr<const TimeZone> zone, std::uint32_t day_starts_at, float retention,
                            const memory::MemoryModel& model) {
    return StudyClock{
        .zone = std::move(zone),
        .day_starts_at = static_cast<std::uint8_t>(std::min<std::uint32_t>(day_starts_at, 23)),
        .scheduler = memory::build_memory_model(model.parameters),
        .desired_retention = std::clamp(retention, 0.7f, 0.99f),
    };
}

std::int64_t study_day(const StudyClock& clock, std::int64_t ms) {
    return day_of(*clock.zone, clock.day_starts_at, ms);
}

std::int64_t study_day_start(const StudyClock& clock, std::int64_t day) {
    return day_start(*clock.zone, clock.day_starts_at, day);
}

memory::StudyDay study_day_counter(const StudyClock& clock) {
    // The zone pointer and hour are captured by value, so the returned function does not refer
    // back to the clock.
    return [zone = clock.zone, hour = clock.day_starts_at](std::int64_t ms) { return day_of(*zone, hour, ms); };
}

fsrs::NextStates next_card_states(const StudyClock& clock, const std::optional<progress::Item>& item,
                                  std::int64_t now) {
    std::optional<fsrs::MemoryState> memory;
    std::uint32_t days_elapsed = 0;
    if (item) {
        memory = fsrs::MemoryState{item->stability, item->difficulty};
        // Elapsed time is counted in study days, not in 24-hour spans: an answer late one evening
        // and another the next morning, past the start hour, are one day apart. If the last review
        // lies after now, the clamp below makes it 0.
        const std::int64_t days = add(study_day(clock, now), -study_day(clock, item->last_review));
        days_elapsed =
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(days, 0, std::numeric_limits<std::uint32_t>::max()));
    }
    auto states = clock.scheduler.next_states_or_new(memory, clock.desired_retention, days_elapsed);
    if (states) return *states;
    // A scheduler built from checked parameters always schedules a new card;
    // should it not, the published defaults do.
    return *fsrs::Scheduler(fsrs::default_parameters).next_states(std::nullopt, clock.desired_retention, 0);
}

// Makes the three intervals strictly increasing, so a better rating waits longer: 3, 3 and 3
// become 3, 4 and 5. Good must be raised before easy, which builds on it. The additions may pass
// kMaxIntervalDays; fuzz_interval caps them later.
IntervalDays interval_days(const fsrs::NextStates& states) {
    IntervalDays days{whole_days(states.hard.interval), whole_days(states.good.interval),
                      whole_days(states.easy.interval)};
    days.good = std::max(days.good, days.hard + 1);
    days.easy = std::max(days.easy, days.good + 1);
    return days;
}

// Picks a day from a range around the interval, the same one for the same seed. For 10 days delta
// is 1 + 0.15 * 4.5 + 0.10 * 3 = 1.975, so the range is 8 to 12. The minimum then lifts a low
// pick, and the cap comes last, so it wins over the minimum. Intervals under 3 days are not
// varied.
std::uint32_t fuzz_interval(std::uint32_t days, std::uint32_t minimum, std::uint64_t seed) {
    if (days < 3) return std::max(days, minimum);
    const double d = days;
    const auto part = [d](double lower, double upper) { return std::max(0.0, std::min(d, upper) - lower); };
    const double delta = 1.0 + 0.15 * part(2.5, 7.0) + 0.10 * part(7.0, 20.0) + 0.05 * std::max(0.0, d - 20.0);
    const std::uint64_t low = std::max<std::uint32_t>(2, round_to_u32(d - delta));
    const std::uint64_t high = std::min<std::uint32_t>(kMaxIntervalDays, round_to_u32(d + delta));
    // Above the longest interval the range is empty; its lower end stands.
    std::uint64_t result = high >= low ? low + split_mix(seed) % (high - low + 1) : low;
    result = std::max<std::uint64_t>(result, minimum);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(result, kMaxIntervalDays));
}

// The same card, direction and reps give the same seed, so repeating a calculation repeats its
// interval, while the next answer draws anew. Changing this text format would change the draw for
// existing cards.
std::uint64_t fuzz_seed(const progress::ProgressKey& key, std::uint32_t reps) {
    const bool reverse = key.direction == progress::Direction::Reverse;
    return fnv1a(fmt::format("{}/{}/{}{}", key.deck, key.card, reverse ? "reverse/" : "", reps));
}

progress::Item schedule_answer(const StudyClock& clock, const progress::ProgressKey& key,
                               const std::optional<progress::Item>& previous, progress::Rating rating,
                               std::int64_t now) {
    const fsrs::NextStates states = next_card_states(clock, previous, now);
    progress::Item next;
    next.reps = previous ? previous->reps + 1 : 1;
    next.lapses = previous ? previous->lapses : 0;
    next.last_review = now;
    next.introduced = previous ? previous->introduced : now;

    fsrs::MemoryState memory{};
    if (rating == progress::Rating::Again) {
        memory = states.again.memory;
        next.due = now;
        next.learning = true;
        // Only a card that had left learning lapses. A new card answered Again counts none, and
        // further Agains in a row add nothing, as the first one set learning.
        if (previous && !previous->learning) next.lapses += 1;
    } else {
        const IntervalDays days = interval_days(states);
        const std::uint64_t seed = fuzz_seed(key, previous ? previous->reps : 0);
        std::uint32_t interval = 0;
        switch (rating) {
            case progress::Rating::Hard:
                memory = states.hard.memory;
                interval = fuzz_interval(days.hard, 1, seed);
                break;
            case progress::Rating::Good:
                memory = states.good.memory;
                // The floor is the hard interval before fuzz, plus one: with hard at 8 and good at
                // 10, a draw of 8 is raised to 9.
                interval = fuzz_interval(days.good, days.hard + 1, seed);
                break;
            default:
                memory = states.easy.memory;
                interval = fuzz_interval(days.easy, days.good + 1, seed);
                break;
        }
        // Due times fall on the start of a study day whatever the hour of the answer: interval 3
        // on day 100 gives the start of day 103.
        next.due = study_day_start(clock, add(study_day(clock, now), interval));
        next.learning = false;
    }
    next.stability = memory.stability;
    next.difficulty = memory.difficulty;
    return next;
}

// Walks back from the given day and stops at the first one without a review, or after `most` days,
// which also bounds the number of queries. A limit of 0 asks nothing and returns 0.
progress::Result<std::uint32_t> count_answered_days_back(sqlite::Connection& db, const StudyClock& clock,
                                                         std::int64_t day, std::uint32_t most) {
    std::uint32_t days = 0;
    for (; days < most; day = add(day, -1)) {
        auto answered =
            progress::any_review_between(db, study_day_start(clock, day), study_day_start(clock, add(day, 1)));
        if (!answered) return std::unexpected(std::move(answered.error()));
        if (!*answered) break;
        ++days;
    }
    return days;
}

// Today is counted apart so that a day not yet studied does not end the streak: with four answered
// days before it the result is 4, and 5 once today has a review. Subtracting today's count keeps
// the total within kMaxStreak.
progress::Result<std::uint32_t> count_study_streak(sqlite::Connection& db, const StudyClock& clock, std::int64_t now) {
    const std::int64_t today = study_day(clock, now);
    auto today_answered = count_answered_days_back(db, clock, today, 1);
    if (!today_answered) return today_answered;
    auto before = count_answered_days_back(db, clock, add(today, -1), kMaxStreak - *today_answered);
    if (!before) return before;
    return *today_answered + *before;
}

namespace {

// The starts of `N` consecutive study days from `first_day` on.
template <std::size_t N>
std::array<std::int64_t, N> consecutive_day_starts(const StudyClock& clock, std::int64_t first_day) {
    std::array<std::int64_t, N> starts{};
    // Each start is worked out from its day number, since adding 24 hours would drift off the
    // start hour after a clock change.
    for (std::size_t d = 0; d < N; ++d) starts[d] = study_day_start(clock, add(first_day, static_cast<std::int64_t>(d)));
    return starts;
}

}  // namespace

// The oldest day is today + 1 - kActivityDays, and the extra last entry is the start of tomorrow,
// which closes today.
std::array<std::int64_t, kActivityDays + 1> activity_day_starts(const StudyClock& clock, std::int64_t now) {
    return consecutive_day_starts<kActivityDays + 1>(clock, add(study_day(clock, now), 1 - std::int64_t{kActivityDays}));
}

// Expects ascending starts, the last of which only ends the day before it. With 0, 10 and 20, a
// time of 10 belongs to day 1, while -1 and 20 belong to none.
std::optional<std::size_t> day_among(std::span<const std::int64_t> day_starts, std::int64_t at) {
    const auto after = std::ranges::upper_bound(day_starts, at);
    if (after == day_starts.begin() || after == day_starts.end()) return std::nullopt;
    return static_cast<std::size_t>(after - day_starts.begin() - 1);
}

std::array<std::uint32_t, kForecastDays> count_forecast(const StudyClock& clock, std::span<const std::int64_t> due_times,
                                            std::int64_t now) {
    // The days counted and the day after them, so that a due time finds its day without working
    // out its local time.
    const auto starts = consecutive_day_starts<kForecastDays + 1>(clock, add(study_day(clock, now), 1));
    std::array<std::uint32_t, kForecastDays> forecast{};
    for (const std::int64_t due : due_times) {
        if (due <= now) continue;
        // An item due later today passes the test above but lies before the first start, which is
        // tomorrow's, so it is not counted.
        if (const auto day = day_among(starts, due)) ++forecast[*day];
    }
    return forecast;
}

// A missing time is written as null, so the key is present either way.
void write_optional_time(json::Writer& writer, std::string_view key, const std::optional<std::int64_t>& time) {
    writer.key(key);
    if (time) {
        writer.number(*time);
    } else {
        writer.null();
    }
}

// Writes a key before its object, so the caller must already have an object open in the writer.
void write_today(json::Writer& writer, const TodayView& today) {
    const auto counts = [&writer](std::string_view key, std::span<const std::uint32_t> values) {
        writer.key(key);
        writer.begin_array();
        for (const std::uint32_t value : values) writer.number(value);
        writer.end_array();
    };
    writer.key("today");
    writer.begin_object();
    writer.key("due");
    writer.number(today.due);
    writer.key("fresh");
    writer.number(today.fresh);
    writer.key("reviewed");
    writer.number(today.reviewed);
    writer.key("streak");
    writer.number(today.streak);
    write_optional_time(writer, "next_due_at", today.next_due_at);
    counts("activity", today.activity);
    counts("forecast", today.forecast);
    writer.end_object();
}

}  // namespace fernwick_core::schedule
