// The library overview without reading the whole progress store each time. The interface asks
// for the overview after every answer; reading the items of every card and counting 140 days of
// answers each time costs more than a learner should wait on a large library. The cache keeps
// what it read (the items of the cards present, the answers per study day) and follows the
// answers and undos of study sessions, which are told to it through a `Writes` scope. What it
// made of each deck (summary, keys) is kept while the deck's entry in the index holds the same
// bytes, so an unchanged library costs one walk over the kept items.
//
// Whatever else changes the store is noticed by the connection's count of changed rows and by
// SQLite's data version (commits of other connections), and the cache then reads everything
// again: it answers exactly what `load_library_overview` answers.
//
// Thread-safety: none of its own; it belongs beside the index and the progress connection and is
// used under the same lock.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fernwick_core/library_view.hpp"
#include "fernwick_core/session.hpp"

namespace fernwick_core::library {

class OverviewCache {
public:
    // The overview as load_library_overview builds it.
    std::expected<LibraryOverview, progress::ProgressError> overview(const LibraryIndex& index,
                                                                     sqlite::Connection& progress_db,
                                                                     const schedule::StudyClock& clock,
                                                                     std::uint32_t new_per_day, std::int64_t now);

    // A scope around a session's answer or undo on `progress_db`, passed to the session as its
    // observer. When the cache was up to date as the scope began, it stays so: the answers told
    // to it are applied and the store's changes in the scope are taken as theirs. The scope must
    // see every write made in it, so it wraps one session operation and nothing else.
    class Writes final : public session::AnswerObserver {
    public:
        Writes(OverviewCache& cache, sqlite::Connection& progress_db);
        ~Writes() override;
        Writes(const Writes&) = delete;
        Writes& operator=(const Writes&) = delete;

        void answer_recorded(const progress::ProgressKey& key, std::int64_t at) override;
        void answer_taken_back(const progress::ProgressKey& key, std::int64_t answered_at) override;

    private:
        OverviewCache& cache_;
        sqlite::Connection& progress_db_;
        bool followed_;  // whether the cache was up to date when the scope began
    };

private:
    // Which state of the store the cache holds.
    struct Stamp {
        const void* connection = nullptr;
        std::int64_t changes = 0;       // rows changed through the connection
        std::int64_t data_version = 0;  // moves with other connections' commits
        bool operator==(const Stamp&) const = default;
    };
    struct Activity {
        std::array<std::int64_t, schedule::kActivityDays + 1> day_starts{};
        std::array<std::uint32_t, schedule::kActivityDays> answers{};
    };

    static progress::Result<Stamp> stamp_of(sqlite::Connection& progress_db);
    bool holds(sqlite::Connection& progress_db);
    void forget();
    progress::Result<void> update_decks(const LibraryIndex& index, sqlite::Connection& progress_db);
    void count_answer(std::int64_t at, bool taken_back);

    std::optional<Stamp> synced_;
    // One loaded deck as it was described and its items read, with what tells whether its entry
    // in the index still holds the same deck.
    struct KeptDeck {
        std::filesystem::path path;
        std::uint64_t hash = 0;  // of the entry's bytes
        bool reverse = false;    // a shared deck's direction is the store's, not its bytes'
        OverviewDeck deck;
    };
    std::map<std::string, KeptDeck, std::less<>> decks_;  // by deck id
    std::set<progress::ProgressKey> answered_;  // keys whose items changed since they were read
    std::optional<Activity> activity_;
};

// The overview read afresh from the progress store: a cache used once.
std::expected<LibraryOverview, progress::ProgressError> load_library_overview(const LibraryIndex& index,
                                                                              sqlite::Connection& progress_db,
                                                                              const schedule::StudyClock& clock,
                                                                              std::uint32_t new_per_day,
                                                                              std::int64_t now);

}  // namespace fernwick_core::library
