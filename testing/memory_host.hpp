// An application context in memory for fits: the memory model, the fit slot,
// the answer log and the number of open study sessions behind one mutex, with
// the apply step done the way the study commands do it (replaying every
// history through the new parameters). Failures can be injected, and every
// time the lock was held is recorded.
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

namespace fernwick_testing {

namespace memory = fernwick_core::memory;
namespace fsrs = fernwick_core::fsrs;

inline constexpr std::int64_t day_ms = 86'400'000;

class InMemoryFitHost : public memory::FitHost {
public:
    // Guarded by the lock.
    memory::MemoryModel model;
    memory::FitSlot slot;
    std::vector<memory::AnswerHistory> histories;
    std::vector<fsrs::MemoryState> states;  // by history, written when a model is applied
    int open_sessions = 0;
    int saves = 0;
    std::int64_t now = 1'700'000'000'000;
    std::optional<std::string> lock_failure;
    std::optional<std::string> load_failure;
    std::optional<std::string> store_failure;
    // Runs with the lock held each time it is taken; `locks` counts them.
    std::function<void(InMemoryFitHost&)> on_lock;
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
        Context(InMemoryFitHost& host, std::unique_lock<std::mutex> guard)
            : host_(host), guard_(std::move(guard)), since_(std::chrono::steady_clock::now()) {}
        ~Context() override { host_.hold_times.push_back(std::chrono::steady_clock::now() - since_); }

        memory::FitSlot& fit_slot() override { return host_.slot; }
        const memory::MemoryModel& memory_model() override { return host_.model; }

        std::expected<std::vector<memory::AnswerHistory>, memory::ContextError> load_answer_histories() override {
            if (host_.load_failure) return std::unexpected(memory::ContextError{*host_.load_failure});
            return host_.histories;
        }

        memory::StudyDay study_day() override { return &InMemoryFitHost::study_day; }

        std::expected<void, memory::ContextError> store_memory_model(const memory::MemoryModel& model) override {
            if (host_.store_failure) return std::unexpected(memory::ContextError{*host_.store_failure});
            host_.model = model;
            ++host_.saves;
            return {};
        }

        std::expected<bool, memory::ContextError> update_memory_model() override {
            if (host_.open_sessions > 0) return false;
            const std::optional<memory::PendingFit> pending = host_.slot.take();
            if (!pending) return false;
            const auto next = memory::next_memory_model(
                host_.model, {pending->parameters, pending->checked, pending->answers}, host_.now);
            if (!next) return std::unexpected(failed(next.error()));
            const fsrs::Scheduler scheduler = memory::build_memory_model(next->parameters);
            std::vector<fsrs::MemoryState> states;
            for (const memory::AnswerHistory& history : host_.histories) {
                const auto state = memory::replay_answers(scheduler, history, &InMemoryFitHost::study_day);
                if (!state) return std::unexpected(failed(state.error()));
                states.push_back(*state);
            }
            if (auto stored = store_memory_model(*next); !stored) return std::unexpected(stored.error());
            host_.states = std::move(states);
            return true;
        }

    private:
        static memory::ContextError failed(const fsrs::Error& error) {
            return {fmt::format("The memory model could not be updated: {}", error.message())};
        }

        InMemoryFitHost& host_;
        std::unique_lock<std::mutex> guard_;
        std::chrono::steady_clock::time_point since_;
    };

    std::mutex mutex_;
    std::mutex reports_mutex_;
};

// One card direction's answers at the given study days, at 10:00 UTC, a
// minute apart within a day.
inline memory::AnswerHistory answers_on_days(const std::vector<fsrs::Review>& reviews,
                                             const std::vector<std::int64_t>& days) {
    memory::AnswerHistory answers;
    for (std::size_t i = 0; i < reviews.size(); ++i)
        answers.push_back({days[i] * day_ms + 10 * 3'600'000 + static_cast<std::int64_t>(i) * 60'000,
                           reviews[i].rating});
    return answers;
}

}  // namespace fernwick_testing
