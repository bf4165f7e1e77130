// An application context for fits, over a real progress store: the memory
// model, the fit slot, the store's connection and the number of open study
// sessions behind one mutex. The lock can be made to fail, a hook runs each
// time it is taken, and every time it was held is recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <fmt/format.h>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fernwick_core/memory.hpp"
#include "fernwick_core/progress.hpp"
#include "fernwick_core/sqlite.hpp"
#include "fsrs_synthetic.hpp"

namespace fernwick_testing {

namespace memory = fernwick_core::memory;
namespace progress = fernwick_core::progress;
namespace sqlite = fernwick_core::sqlite;

inline constexpr std::int64_t day_ms = 86'400'000;

class ProgressFitHost : public memory::FitHost {
public:
    explicit ProgressFitHost(sqlite::Connection store) : store(std::move(store)) {}

    // Guarded by the lock.
    sqlite::Connection store;
    memory::MemoryModel model;
    memory::FitSlot slot;
    int open_sessions = 0;
    std::int64_t now = 1'700'000'000'000;
    std::optional<std::string> lock_failure;
    // Runs with the lock held each time it is taken; `locks` counts them.
    std::function<void(ProgressFitHost&)> on_lock;
    int locks = 0;
    // How long each lock was held (written just before it is released).
    std::vector<std::chrono::nanoseconds> hold_times;

    // Written without the lock.
    std::vector<std::string> reports;
    std::promise<std::thread::id> applied;

    std::expected<std::unique_ptr<Locked>, memory::ContextError> lock() override {
        std::unique_lock guard(mutex_);
        if (lock_failure) return std::unexpected(memory::ContextError{*lock_failure});
        ++locks;
        if (on_lock) on_lock(*this);
        return std::make_unique<Context>(*this, std::move(guard));
    }

    void memory_model_applied() override { applied.set_value(std::this_thread::get_id()); }

    void report(std::string_view line) override {
        std::lock_guard guard(reports_mutex_);
        reports.emplace_back(line);
    }

    // Study days begin at midnight UTC.
    static std::int64_t study_day(std::int64_t at) { return at / day_ms - (at % day_ms < 0 ? 1 : 0); }

private:
    class Context : public Locked {
    public:
        Context(ProgressFitHost& host, std::unique_lock<std::mutex> guard)
            : host_(host), guard_(std::move(guard)), since_(std::chrono::steady_clock::now()) {}
        ~Context() override { host_.hold_times.push_back(std::chrono::steady_clock::now() - since_); }

        memory::FitSlot& fit_slot() override { return host_.slot; }
        memory::MemoryModel& memory_model() override { return host_.model; }
        sqlite::Connection& progress_store() override { return host_.store; }
        memory::StudyDay study_day() override { return &ProgressFitHost::study_day; }
        bool study_session_open() override { return host_.open_sessions > 0; }
        std::int64_t now() override { return host_.now; }

    private:
        ProgressFitHost& host_;
        std::unique_lock<std::mutex> guard_;
        std::chrono::steady_clock::time_point since_;
    };

    std::mutex mutex_;
    std::mutex reports_mutex_;
};

// The synthetic cards as answer histories of the deck "synthetic", each
// answer at 10:00 UTC of its study day, a minute apart within a day.
inline std::vector<progress::ReviewHistory> answer_histories(const SyntheticReviews& log) {
    std::vector<progress::ReviewHistory> histories;
    for (std::size_t card = 0; card < log.histories.size(); ++card) {
        progress::ReviewHistory history{{"synthetic", fmt::format("card-{:07}", card), progress::Direction::Forward}, {}};
        for (std::size_t i = 0; i < log.histories[card].size(); ++i)
            history.answers.push_back({log.days[card][i] * day_ms + 10 * 3'600'000 + static_cast<std::int64_t>(i) * 60'000,
                                       static_cast<std::uint8_t>(log.histories[card][i].rating)});
        histories.push_back(std::move(history));
    }
    return histories;
}

// Writes every answer into the review log, and an item for each card
// direction with a placeholder memory state, in one transaction.
inline sqlite::Result<void> record_histories(sqlite::Connection& store,
                                             const std::vector<progress::ReviewHistory>& histories) {
    auto transaction = sqlite::Transaction::begin(store);
    if (!transaction) return std::unexpected(transaction.error());
    auto review = store.prepare(
        "INSERT INTO review (deck, card, direction, at, rating, elapsed_ms) VALUES (?1, ?2, ?3, ?4, ?5, 0)");
    if (!review) return std::unexpected(review.error());
    auto item = store.prepare(
        "INSERT INTO item (deck, card, direction, stability, difficulty, due, last_review, reps, lapses, learning, "
        "introduced) VALUES (?1, ?2, ?3, 1.0, 5.0, 0, ?4, ?5, 0, 0, ?6)");
    if (!item) return std::unexpected(item.error());
    for (const progress::ReviewHistory& history : histories) {
        for (sqlite::Statement* statement : {&*review, &*item}) {
            if (auto bound = statement->bind_text(1, history.key.deck); !bound) return bound;
            if (auto bound = statement->bind_text(2, history.key.card); !bound) return bound;
            if (auto bound = statement->bind_text(3, progress::direction_text(history.key.direction)); !bound) return bound;
        }
        for (const progress::ReviewHistory::Answer& answer : history.answers) {
            if (auto bound = review->bind_int64(4, answer.at); !bound) return bound;
            if (auto bound = review->bind_int64(5, answer.rating); !bound) return bound;
            if (auto ran = review->run(); !ran) return ran;
        }
        if (auto bound = item->bind_int64(4, history.answers.back().at); !bound) return bound;
        if (auto bound = item->bind_int64(5, static_cast<std::int64_t>(history.answers.size())); !bound) return bound;
        if (auto bound = item->bind_int64(6, history.answers.front().at); !bound) return bound;
        if (auto ran = item->run(); !ran) return ran;
    }
    return transaction->commit();
}

}  // namespace fernwick_testing
