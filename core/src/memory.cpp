#include "fernwick_core/memory.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fmt/format.h>
#include <limits>
#include <pthread.h>
#include <thread>
#include <tuple>

namespace fernwick_core::memory {

namespace {

constexpr std::uint32_t max_count = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturate(std::uint64_t count) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, max_count));
}

}  // namespace

const fsrs::Parameters& default_memory_parameters() { return fsrs::default_parameters; }

std::expected<MemoryModel, fsrs::Error> memory_model_from_row(const ModelRow& row) {
    MemoryModel model;
    model.checked = row.checked;
    if (!row.parameters) return model;
    const auto parameters = fsrs::check_parameters(*row.parameters);
    if (!parameters) return std::unexpected(parameters.error());
    model.parameters = *parameters;
    if (row.fitted_at && row.fitted_answers) model.fitted = Fitted{*row.fitted_at, *row.fitted_answers};
    return model;
}

fsrs::Scheduler build_memory_model(const fsrs::Parameters& parameters) {
    return fsrs::Scheduler(parameters);
}

std::expected<MemoryModel, fsrs::Error> next_memory_model(const MemoryModel& current,
                                                          const FitOutcome& outcome,
                                                          std::int64_t now) {
    MemoryModel next = current;
    next.checked = outcome.checked;
    if (!outcome.parameters) return next;
    const auto parameters = fsrs::check_parameters(*outcome.parameters);
    if (!parameters) return std::unexpected(parameters.error());
    next.parameters = *parameters;
    next.fitted = Fitted{now, outcome.answers};
    return next;
}

std::optional<PendingFit> FitSlot::take() {
    if (state_ != State::pending) return std::nullopt;
    std::optional<PendingFit> result = std::move(pending_);
    clear();
    return result;
}

std::vector<fsrs::Review> history_reviews(std::span<const Answer> answers, const StudyDay& study_day) {
    std::vector<fsrs::Review> reviews;
    reviews.reserve(answers.size());
    std::int64_t previous_day = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const std::int64_t day = study_day(answers[i].at);
        const std::int64_t days = i == 0 ? 0 : std::clamp<std::int64_t>(day - previous_day, 0, max_count);
        reviews.push_back({answers[i].rating, static_cast<std::uint32_t>(days)});
        previous_day = day;
    }
    return reviews;
}

std::expected<fsrs::MemoryState, fsrs::Error> replay_answers(const fsrs::Scheduler& scheduler,
                                                             std::span<const Answer> answers,
                                                             const StudyDay& study_day) {
    return scheduler.replay(history_reviews(answers, study_day));
}

std::uint32_t TrainingSet::item_count() const { return saturate(items_.size()); }

TrainingSet build_training_items(std::span<const AnswerHistory> histories, const StudyDay& study_day) {
    TrainingSet set;
    set.reviews_.reserve(histories.size());
    // (time of the predicted answer, history position, item length)
    std::vector<std::tuple<std::int64_t, std::size_t, std::size_t>> order;
    std::uint64_t answers = 0;
    for (std::size_t position = 0; position < histories.size(); ++position) {
        const AnswerHistory& history = histories[position];
        set.reviews_.push_back(history_reviews(history, study_day));
        answers += history.size();
        const std::vector<fsrs::Review>& reviews = set.reviews_.back();
        for (std::size_t i = 1; i < reviews.size(); ++i) {
            if (reviews[i].delta_days > 0) order.emplace_back(history[i].at, position, i + 1);
        }
    }
    std::sort(order.begin(), order.end());
    set.items_.reserve(order.size());
    for (const auto& [at, position, length] : order)
        set.items_.emplace_back(set.reviews_[position].data(), length);
    set.answers_ = saturate(answers);
    return set;
}

bool enough_new_items(std::uint32_t items, std::uint32_t checked) {
    const std::uint32_t more = std::max<std::uint32_t>(8, checked / 5);
    const std::uint32_t needed = checked > max_count - more ? max_count : checked + more;
    return items >= 8 && items >= needed;
}

std::expected<std::optional<fsrs::Parameters>, fsrs::Error> fit_better_parameters(
    std::span<const fsrs::TrainingItem> items, const fsrs::Parameters& in_use) {
    const auto fitted = fsrs::fit_parameters(items);
    if (!fitted) return std::unexpected(fitted.error());
    // The fitted list must pass the same check as a stored one.
    const auto parameters = fsrs::check_parameters(*fitted);
    if (!parameters) return std::unexpected(parameters.error());
    const auto by_fit = fsrs::evaluate(*parameters, items);
    if (!by_fit) return std::unexpected(by_fit.error());
    const auto by_use = fsrs::evaluate(in_use, items);
    if (!by_use) return std::unexpected(by_use.error());
    for (const fsrs::Evaluation& evaluation : {*by_fit, *by_use}) {
        if (!std::isfinite(evaluation.log_loss) || !std::isfinite(evaluation.rmse_bins))
            return std::unexpected(fsrs::Error{.code = fsrs::ErrorCode::evaluation_not_finite});
    }
    if (by_fit->log_loss < by_use->log_loss) return *parameters;
    return std::nullopt;
}

void FitHost::report(std::string_view line) { fmt::print(stderr, "{}\n", line); }

namespace {

constexpr std::string_view not_fitted = "fernwick: the memory model was not fitted: ";

// Empties the slot of a fit that stops early, unless it changed meanwhile.
void release_slot(FitHost& host) {
    auto locked = host.lock();
    if (!locked) {
        host.report(fmt::format("fernwick: {}", locked.error().message));
        return;
    }
    FitSlot& slot = (*locked)->fit_slot();
    if (slot.state() == FitSlot::State::running) slot.clear();
}

// Stores the outcome of a fit under the lock, and announces an applied model
// after releasing it.
FitRun store_outcome(FitHost& host, const FitOutcome& outcome) {
    FitRun run = FitRun::kept;
    {
        auto locked = host.lock();
        if (!locked) {
            host.report(fmt::format("fernwick: {}", locked.error().message));
            return FitRun::store_failed;
        }
        FitHost::Locked& context = **locked;
        FitSlot& slot = context.fit_slot();
        if (slot.state() != FitSlot::State::running) return FitRun::dropped;
        if (outcome.parameters) {
            slot.hold({*outcome.parameters, outcome.checked, outcome.answers});
            const auto applied = context.update_memory_model();
            if (!applied) {
                host.report(fmt::format("fernwick: {}", applied.error().message));
                return FitRun::store_failed;
            }
            run = *applied ? FitRun::applied : FitRun::pending;
        } else {
            slot.clear();
            // Without new parameters only `checked` changes; the time is unused.
            const auto next = next_memory_model(context.memory_model(), outcome, 0);
            if (!next) {
                host.report(fmt::format("fernwick: {}", next.error().message()));
                return FitRun::store_failed;
            }
            if (auto stored = context.store_memory_model(*next); !stored) {
                host.report(fmt::format("fernwick: {}", stored.error().message));
                return FitRun::store_failed;
            }
        }
    }
    if (run == FitRun::applied) host.memory_model_applied();
    return run;
}

}  // namespace

FitRun run_fit(FitHost& host) {
    // The snapshot, under the lock. Turning answers into training items needs
    // only the snapshot, so it waits until the lock is released; the slot is
    // already marked running so that no second fit starts meanwhile.
    std::vector<AnswerHistory> histories;
    StudyDay study_day;
    fsrs::Parameters in_use{};
    std::uint32_t checked = 0;
    {
        auto locked = host.lock();
        if (!locked) {
            host.report(fmt::format("{}{}", not_fitted, locked.error().message));
            return FitRun::lock_failed;
        }
        FitHost::Locked& context = **locked;
        if (context.fit_slot().state() != FitSlot::State::empty) return FitRun::busy;
        auto loaded = context.load_answer_histories();
        if (!loaded) {
            host.report(fmt::format("{}{}", not_fitted, loaded.error().message));
            return FitRun::load_failed;
        }
        histories = std::move(*loaded);
        study_day = context.study_day();
        in_use = context.memory_model().parameters;
        checked = context.memory_model().checked;
        context.fit_slot().start();
    }

    FitOutcome outcome;
    bool counted = false;
    try {
        const TrainingSet training = build_training_items(histories, study_day);
        histories = {};
        outcome.checked = training.item_count();
        outcome.answers = training.answer_count();
        counted = true;
        if (!enough_new_items(outcome.checked, checked)) {
            release_slot(host);
            return FitRun::too_few_items;
        }
        const auto better = fit_better_parameters(training.items(), in_use);
        if (better)
            outcome.parameters = *better;
        else
            host.report(fmt::format("{}{}", not_fitted, better.error().message()));
    } catch (const std::exception& failure) {
        // Out of memory, most likely. A failed fit still records what it
        // saw; without even the items the slot is simply released.
        host.report(fmt::format("{}{}", not_fitted, failure.what()));
        outcome.parameters.reset();
        if (!counted) {
            release_slot(host);
            return FitRun::load_failed;
        }
    }
    return store_outcome(host, outcome);
}

void fit_memory_model(std::shared_ptr<FitHost> host, std::chrono::milliseconds delay) {
    std::thread([host = std::move(host), delay] {
        pthread_setname_np(pthread_self(), "fernwick-fit");
        std::this_thread::sleep_for(delay);
        try {
            run_fit(*host);
        } catch (const std::exception& failure) {
            host->report(fmt::format("{}{}", not_fitted, failure.what()));
        }
    }).detach();
}

}  // namespace fernwick_core::memory
