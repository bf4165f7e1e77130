// The library overview from the items and answer counts read before, brought up to date.
#include "fernwick_core/overview_cache.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

namespace fernwick_core::library {
namespace {

// Beyond this many keys to read one by one (cards added since the last overview), one pass over
// the item table is quicker.
constexpr std::size_t kMostSingleReads = 1000;

// The study streak within the answers per day (today last), and whether it reaches the first of
// these days, so that it may go on before them.
struct StreakWithin {
    std::uint32_t days = 0;
    bool reaches_first_day = false;
};

StreakWithin streak_within(std::span<const std::uint32_t> answers) {
    std::size_t day = answers.size();
    if (answers.back() == 0) --day;  // a streak may go on today, not yet studied
    StreakWithin streak;
    while (day > 0 && answers[day - 1] > 0) {
        --day;
        ++streak.days;
    }
    streak.reaches_first_day = day == 0;
    return streak;
}

}  // namespace

progress::Result<OverviewCache::Stamp> OverviewCache::stamp_of(sqlite::Connection& progress_db) {
    auto data_version = progress_db.data_version();
    if (!data_version)
        return std::unexpected(progress::ProgressError{progress::ProgressError::Storage{data_version.error()}});
    return Stamp{progress_db.handle(), progress_db.total_changes(), *data_version};
}

bool OverviewCache::holds(sqlite::Connection& progress_db) {
    auto stamp = stamp_of(progress_db);
    return stamp && synced_ == *stamp;
}

void OverviewCache::forget() {
    *this = OverviewCache{};
}

progress::Result<void> OverviewCache::update_decks(const LibraryIndex& index, sqlite::Connection& progress_db) {
    std::map<std::string, KeptDeck, std::less<>> kept;
    std::vector<OverviewDeck*> described;  // decks new or changed: every item to read
    for (const auto& [id, path] : index.ids) {
        const auto entry = index.entries.find(path);
        if (entry == index.entries.end()) continue;
        const check::LoadedDeck* loaded = loaded_deck(entry->second);
        if (loaded == nullptr) continue;
        if (const auto before = decks_.find(id.view()); before != decks_.end()) {
            const KeptDeck& old = before->second;
            if (old.path == path && old.hash == entry->second.hash && old.reverse == loaded->deck.reverse) {
                kept.insert(decks_.extract(before));
                continue;
            }
        }
        const DeckRef ref{display_path_in_library(index.root, path), loaded->deck, path, loaded->findings};
        auto made = kept.insert_or_assign(id.str(), KeptDeck{path, entry->second.hash, loaded->deck.reverse,
                                                             describe_overview_deck(ref)});
        described.push_back(&made.first->second.deck);
    }

    // The places whose items are to be read: every key of a deck described afresh, and the keys
    // answered since their items were read.
    std::vector<std::pair<OverviewDeck*, std::size_t>> unread;
    for (OverviewDeck* deck : described) {
        for (std::size_t at = 0; at < deck->keys.size(); ++at) unread.emplace_back(deck, at);
    }
    for (const auto& key : answered_) {
        const auto found = kept.find(key.deck);
        if (found == kept.end()) continue;
        OverviewDeck& deck = found->second.deck;
        if (std::ranges::find(described, &deck) != described.end()) continue;
        const auto at = std::ranges::lower_bound(deck.keys, key);
        if (at != deck.keys.end() && *at == key) unread.emplace_back(&deck, at - deck.keys.begin());
    }

    if (unread.size() > kMostSingleReads) {
        // In key order: the decks' keys are, and the decks come in id order.
        std::ranges::sort(unread, {}, [](const auto& place) -> const progress::ProgressKey& {
            return place.first->keys[place.second];
        });
        std::vector<progress::ProgressKey> keys;
        keys.reserve(unread.size());
        for (const auto& [deck, at] : unread) keys.push_back(deck->keys[at]);
        auto items = progress::load_progress_items_of_keys(progress_db, keys);
        if (!items) return std::unexpected(std::move(items.error()));
        for (const auto& [deck, at] : unread) {
            const auto found = items->find(deck->keys[at]);
            deck->items[at] = found == items->end() ? std::nullopt : std::optional(found->second);
        }
    } else {
        for (const auto& [deck, at] : unread) {
            auto item = progress::read_progress_item(progress_db, deck->keys[at]);
            if (!item) return std::unexpected(std::move(item.error()));
            deck->items[at] = *item;
        }
    }
    answered_.clear();
    decks_ = std::move(kept);
    return {};
}

void OverviewCache::count_answer(std::int64_t at, bool taken_back) {
    if (!activity_) return;
    const auto day = schedule::day_among(activity_->day_starts, at);
    if (!day) return;  // outside the record
    std::uint32_t& answers = activity_->answers[*day];
    // A count that cannot follow (capped, or an answer taken back that was never counted) is read again.
    if (taken_back ? answers == 0 : answers == std::numeric_limits<std::uint32_t>::max()) {
        activity_.reset();
    } else if (taken_back) {
        --answers;
    } else {
        ++answers;
    }
}

std::expected<LibraryOverview, progress::ProgressError> OverviewCache::overview(const LibraryIndex& index,
                                                                                sqlite::Connection& progress_db,
                                                                                const schedule::StudyClock& clock,
                                                                                std::uint32_t new_per_day,
                                                                                std::int64_t now) {
    auto stamp = stamp_of(progress_db);
    if (!stamp) return std::unexpected(std::move(stamp.error()));
    if (synced_ != *stamp) forget();
    // Whatever fails below leaves nothing half brought up to date.
    auto failed = [this](progress::ProgressError error) {
        forget();
        return std::unexpected(std::move(error));
    };

    if (auto updated = update_decks(index, progress_db); !updated) return failed(updated.error());
    const std::int64_t today_start = schedule::study_day_start(clock, schedule::study_day(clock, now));
    auto introduced = progress::count_introduced_since(progress_db, today_start);
    if (!introduced) return failed(introduced.error());
    const auto day_starts = schedule::activity_day_starts(clock, now);
    if (!activity_ || activity_->day_starts != day_starts) {
        auto answers = progress::count_reviews_between_bounds(progress_db, day_starts);
        if (!answers) return failed(answers.error());
        activity_ = Activity{};  // not emplace(): clang judges Activity not default-constructible here
        activity_->day_starts = day_starts;
        std::ranges::copy(*answers, activity_->answers.begin());
    }
    const StreakWithin within = streak_within(activity_->answers);
    std::uint32_t streak = within.days;
    if (within.reaches_first_day) {
        const std::int64_t first_day = schedule::study_day(clock, day_starts.front());
        auto before =
            schedule::count_answered_days_back(progress_db, clock, first_day - 1, schedule::kMaxStreak - streak);
        if (!before) return failed(before.error());
        streak += *before;
    }
    synced_ = *stamp;

    const StudyRecord record{new_per_day, *introduced, activity_->answers, streak};
    std::vector<const OverviewDeck*> decks;
    decks.reserve(decks_.size());
    // `decks_` is ordered by the id's bytes, which is the order of the index's ids.
    for (const auto& [id, kept] : decks_) decks.push_back(&kept.deck);
    return build_library_overview(index, decks, clock, record, now);
}

OverviewCache::Writes::Writes(OverviewCache& cache, sqlite::Connection& progress_db)
    : cache_(cache), progress_db_(progress_db), followed_(cache.holds(progress_db)) {}

OverviewCache::Writes::~Writes() {
    if (!followed_) return;
    auto stamp = stamp_of(progress_db_);
    if (stamp) {
        cache_.synced_ = *stamp;
    } else {
        cache_.forget();
    }
}

void OverviewCache::Writes::answer_recorded(const progress::ProgressKey& key, std::int64_t at) {
    if (!followed_) return;
    cache_.answered_.insert(key);
    cache_.count_answer(at, false);
}

void OverviewCache::Writes::answer_taken_back(const progress::ProgressKey& key, std::int64_t answered_at) {
    if (!followed_) return;
    cache_.answered_.insert(key);
    cache_.count_answer(answered_at, true);
}

std::expected<LibraryOverview, progress::ProgressError> load_library_overview(const LibraryIndex& index,
                                                                              sqlite::Connection& progress_db,
                                                                              const schedule::StudyClock& clock,
                                                                              std::uint32_t new_per_day,
                                                                              std::int64_t now) {
    OverviewCache once;
    return once.overview(index, progress_db, clock, new_per_day, now);
}

}  // namespace fernwick_core::library
