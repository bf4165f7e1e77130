#include "fernwick_core/memory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

#include "../../testing/fsrs_synthetic.hpp"
#include "../../testing/memory_host.hpp"

namespace memory = fernwick_core::memory;
namespace fsrs = fernwick_core::fsrs;
using fernwick_testing::InMemoryFitHost;
using testing::ElementsAre;

namespace {

constexpr std::int64_t hour_ms = 3'600'000;
constexpr std::int64_t day_ms = fernwick_testing::day_ms;

// The answer log of a learner with other parameters than the defaults.
std::vector<memory::AnswerHistory> unusual_answer_log(std::size_t cards) {
    const auto log = fernwick_testing::simulate_reviews(fernwick_testing::unusual_learner(), cards, 8, 11);
    std::vector<memory::AnswerHistory> histories;
    for (std::size_t card = 0; card < cards; ++card)
        histories.push_back(fernwick_testing::answers_on_days(log.histories[card], log.days[card]));
    return histories;
}

// `count` card directions answered "good" on day 0 and again on day 3.
std::vector<memory::AnswerHistory> two_day_histories(std::size_t count) {
    return std::vector<memory::AnswerHistory>(count, {{10 * hour_ms, 3}, {3 * day_ms + 10 * hour_ms, 3}});
}

}  // namespace

TEST(MemoryModel, FromStoredRow) {
    const std::vector<float> fsrs5(fsrs::default_parameters.begin(), fsrs::default_parameters.begin() + 19);
    fsrs::Parameters fsrs5_converted = fsrs::default_parameters;
    fsrs5_converted[19] = 0.0f;
    fsrs5_converted[20] = 0.5f;
    const std::vector<float> five = {1, 2, 3, 4, 5};
    const std::vector<float> nulls(21, std::numeric_limits<float>::quiet_NaN());
    struct Case {
        const char* name;
        const std::vector<float>* parameters;  // null for SQL NULL
        std::expected<memory::MemoryModel, std::string> expected;
    };
    const std::vector<float> empty;
    const std::vector<Case> cases = {
        {"never fitted", nullptr, memory::MemoryModel{std::nullopt, fsrs::default_parameters, 7}},
        {"19 values are converted", &fsrs5,
         memory::MemoryModel{memory::Fitted{1'700'000'000'000, 4000}, fsrs5_converted, 7}},
        {"an empty list is the defaults", &empty,
         memory::MemoryModel{memory::Fitted{1'700'000'000'000, 4000}, fsrs::default_parameters, 7}},
        {"5 values are refused", &five,
         std::unexpected("5 parameters were given, but the memory model takes 0, 17, 19 or 21")},
        {"a null inside is refused", &nulls, std::unexpected("parameter 1 is not a finite number")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memory::ModelRow row;
        row.checked = 7;
        if (c.parameters) {
            row.parameters = *c.parameters;
            row.fitted_at = 1'700'000'000'000;
            row.fitted_answers = 4000;
        }
        const auto model = memory::memory_model_from_row(row);
        ASSERT_EQ(model.has_value(), c.expected.has_value());
        if (model)
            EXPECT_EQ(*model, *c.expected);
        else
            EXPECT_EQ(model.error().message(), c.expected.error());
    }
}

TEST(MemoryModel, NextModelAfterAFit) {
    const memory::MemoryModel current{memory::Fitted{10, 20}, fsrs::default_parameters, 30};
    const auto unchanged = memory::next_memory_model(current, {std::nullopt, 45, 300}, 99);
    ASSERT_TRUE(unchanged.has_value());
    EXPECT_EQ(*unchanged, (memory::MemoryModel{memory::Fitted{10, 20}, fsrs::default_parameters, 45}));

    const fsrs::Parameters fitted = fernwick_testing::unusual_learner();
    const auto renewed = memory::next_memory_model(current, {fitted, 45, 300}, 99);
    ASSERT_TRUE(renewed.has_value());
    EXPECT_EQ(*renewed, (memory::MemoryModel{memory::Fitted{99, 300}, fitted, 45}));

    fsrs::Parameters broken = fitted;
    broken[3] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(memory::next_memory_model(current, {broken, 45, 300}, 99).error().code,
              fsrs::ErrorCode::parameter_not_finite);
}

TEST(MemoryModel, FitNeedsEnoughNewItems) {
    struct Case {
        std::uint32_t items;
        std::uint32_t checked;
        bool expected;
    };
    constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
    const std::vector<Case> cases = {
        {7, 0, false},   {8, 0, true},      {119, 100, false}, {120, 100, true},
        {37, 30, false}, {38, 30, true},    {15, 7, true},     {14, 7, false},
        {most - 1, most - 3, false}, {most, most - 3, true}, {3'600'000'000, 3'000'000'000, true}, {3'599'999'999, 3'000'000'000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(memory::enough_new_items(c.items, c.checked), c.expected) << c.items << " items, checked " << c.checked;
}

TEST(MemoryFitSlot, MovesThroughItsStates) {
    memory::FitSlot slot;
    EXPECT_EQ(slot.take(), std::nullopt);
    slot.start();
    EXPECT_EQ(slot.take(), std::nullopt);
    EXPECT_EQ(slot.state(), memory::FitSlot::State::running);
    const memory::PendingFit result{fernwick_testing::unusual_learner(), 40, 400};
    slot.hold(result);
    EXPECT_EQ(slot.state(), memory::FitSlot::State::pending);
    EXPECT_EQ(slot.take(), result);
    EXPECT_EQ(slot.state(), memory::FitSlot::State::empty);
}

TEST(MemoryTrainingItems, StudyDaysOrderAndCounts) {
    // Study days that begin at 04:00.
    const memory::StudyDay study_day = [](std::int64_t at) { return (at - 4 * hour_ms) / day_ms; };
    const std::vector<memory::AnswerHistory> histories = {
        // 03:59 still belongs to the day before; 04:00 starts the next one.
        {{1 * day_ms + 12 * hour_ms, 3}, {2 * day_ms + 3 * hour_ms + 59 * 60'000, 3}, {2 * day_ms + 4 * hour_ms, 1}},
        // A same-day answer makes no item; an answer on the day after does.
        {{1 * day_ms + 10 * hour_ms, 1}, {1 * day_ms + 11 * hour_ms, 3}, {3 * day_ms + 10 * hour_ms, 4}},
        // The clock went back: never fewer than 0 days.
        {{5 * day_ms + 10 * hour_ms, 2}, {4 * day_ms + 10 * hour_ms, 3}},
        {},
    };
    using R = fsrs::Review;
    EXPECT_THAT(memory::history_reviews(histories[0], study_day), ElementsAre(R{3, 0}, R{3, 0}, R{1, 1}));
    EXPECT_THAT(memory::history_reviews(histories[2], study_day), ElementsAre(R{2, 0}, R{3, 0}));

    const memory::TrainingSet set = memory::build_training_items(histories, study_day);
    EXPECT_EQ(set.answer_count(), 8u);
    ASSERT_EQ(set.item_count(), 2u);
    // By the time of the predicted answer: day 2 04:00 comes before day 3.
    EXPECT_THAT(set.items()[0], ElementsAre(R{3, 0}, R{3, 0}, R{1, 1}));
    EXPECT_THAT(set.items()[1], ElementsAre(R{1, 0}, R{3, 0}, R{4, 2}));
}

TEST(MemoryTrainingItems, EqualTimesFollowTheHistoryOrder) {
    const memory::StudyDay study_day = InMemoryFitHost::study_day;
    const std::vector<memory::AnswerHistory> histories = {
        {{0, 2}, {3 * day_ms, 4}},
        {{0, 1}, {3 * day_ms, 3}},
    };
    const memory::TrainingSet set = memory::build_training_items(histories, study_day);
    ASSERT_EQ(set.item_count(), 2u);
    EXPECT_EQ(set.items()[0].front().rating, 2u);
    EXPECT_EQ(set.items()[1].front().rating, 1u);
}

TEST(MemoryReplay, AnswersBecomeTheSchedulersState) {
    const fsrs::Scheduler scheduler = memory::build_memory_model(fsrs::default_parameters);
    const memory::AnswerHistory answers = {{0, 1}, {hour_ms, 3}, {day_ms, 3}, {4 * day_ms, 3}};
    const auto state = memory::replay_answers(scheduler, answers, InMemoryFitHost::study_day);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(*state, *scheduler.replay(std::vector<fsrs::Review>{{1, 0}, {3, 0}, {3, 1}, {3, 3}}));
}

class MemoryFit : public testing::Test {
protected:
    InMemoryFitHost host;
};

TEST_F(MemoryFit, SevenItemsFitNothing) {
    host.histories = two_day_histories(7);
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::too_few_items);
    EXPECT_EQ(host.model, memory::MemoryModel{});
    EXPECT_EQ(host.saves, 0);
    EXPECT_EQ(host.slot.state(), memory::FitSlot::State::empty);
}

// Eight items are too few for the optimiser, which keeps the defaults: equal
// to the parameters in use, so they are not taken, but the count is saved.
TEST_F(MemoryFit, EightItemsRunAFitAndSaveTheCount) {
    host.histories = two_day_histories(8);
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::kept);
    EXPECT_EQ(host.model, (memory::MemoryModel{std::nullopt, fsrs::default_parameters, 8}));
    EXPECT_EQ(host.saves, 1);
    EXPECT_EQ(host.slot.state(), memory::FitSlot::State::empty);
    EXPECT_THAT(host.reports, testing::IsEmpty());
    // The next fit waits for 8 more items.
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::too_few_items);
    EXPECT_EQ(host.saves, 1);
}

TEST_F(MemoryFit, BetterParametersAreAppliedAndEveryStateReplayed) {
    host.histories = unusual_answer_log(300);
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::applied);
    ASSERT_TRUE(host.model.fitted.has_value());
    EXPECT_EQ(host.model.fitted->at, host.now);
    EXPECT_EQ(host.model.fitted->answers, 2400u);
    EXPECT_GT(host.model.checked, 1000u);
    EXPECT_NE(host.model.parameters, fsrs::default_parameters);
    EXPECT_EQ(host.slot.state(), memory::FitSlot::State::empty);
    EXPECT_EQ(host.applied.get_future().get(), std::this_thread::get_id());
    ASSERT_EQ(host.states.size(), host.histories.size());
    const fsrs::Scheduler scheduler(host.model.parameters);
    EXPECT_EQ(host.states[17], *memory::replay_answers(scheduler, host.histories[17], InMemoryFitHost::study_day));
    // The lock is taken twice: for the snapshot and for the outcome.
    EXPECT_EQ(host.locks, 2);
}

// The same items fitted again give the same parameters, whose log loss is
// not strictly lower than that of the parameters in use.
TEST_F(MemoryFit, EqualLogLossKeepsTheParametersInUse) {
    host.histories = unusual_answer_log(300);
    ASSERT_EQ(memory::run_fit(host), memory::FitRun::applied);
    const memory::MemoryModel fitted = host.model;
    host.model.checked = 0;
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::kept);
    EXPECT_EQ(host.model, fitted);
}

TEST_F(MemoryFit, OpenSessionLeavesTheResultPending) {
    host.histories = unusual_answer_log(300);
    host.open_sessions = 1;
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::pending);
    EXPECT_EQ(host.model, memory::MemoryModel{});
    ASSERT_TRUE(host.slot.pending().has_value());
    EXPECT_EQ(host.slot.pending()->answers, 2400u);
    // While the result waits, no other fit starts.
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::busy);
}

TEST_F(MemoryFit, ChangedSlotDropsTheOutcome) {
    host.histories = unusual_answer_log(300);
    host.on_lock = [](InMemoryFitHost& h) {
        if (h.locks == 2) h.slot.clear();
    };
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::dropped);
    EXPECT_EQ(host.model, memory::MemoryModel{});
    EXPECT_EQ(host.saves, 0);
}

TEST_F(MemoryFit, FailuresAreReportedOnOneLine) {
    struct Case {
        const char* name;
        std::function<void(InMemoryFitHost&)> arrange;
        memory::FitRun expected;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"poisoned lock", [](InMemoryFitHost& h) { h.lock_failure = "Fernwick hit an internal error earlier. Restart it."; },
         memory::FitRun::lock_failed,
         "fernwick: the memory model was not fitted: Fernwick hit an internal error earlier. Restart it."},
        {"unreadable log", [](InMemoryFitHost& h) { h.load_failure = "study progress could not be read or saved: disk I/O error"; },
         memory::FitRun::load_failed,
         "fernwick: the memory model was not fitted: study progress could not be read or saved: disk I/O error"},
        {"unwritable model", [](InMemoryFitHost& h) { h.store_failure = "study progress could not be read or saved: database is locked"; },
         memory::FitRun::store_failed, "fernwick: study progress could not be read or saved: database is locked"},
        {"malformed answers", [](InMemoryFitHost& h) { h.histories[3][1].rating = 9; },
         memory::FitRun::kept,
         "fernwick: the memory model was not fitted: training item 4 has a review rated 9, but ratings go from 1 to 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryFitHost host;
        host.histories = two_day_histories(10);
        c.arrange(host);
        EXPECT_EQ(memory::run_fit(host), c.expected);
        EXPECT_THAT(host.reports, ElementsAre(c.line));
        EXPECT_NE(host.slot.state(), memory::FitSlot::State::running);
    }
}

TEST(MemoryFitThread, RunsOnAThreadOfItsOwn) {
    auto host = std::make_shared<InMemoryFitHost>();
    host->histories = unusual_answer_log(300);
    auto applied = host->applied.get_future();
    memory::fit_memory_model(host, std::chrono::milliseconds(0));
    ASSERT_EQ(applied.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(applied.get(), std::this_thread::get_id());
}
