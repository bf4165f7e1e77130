/*
 * Tests how a learner's memory model is read, stored, refitted and applied, first as plain
 * functions and then through whole fits against a real progress store. The plain tests cover the
 * stored row and its text form, the rule for when a refit is due, the slot that carries a result
 * between its states, and the turning of answer logs into training items. The fixture tests record
 * answers into a scratch store, call run_fit on a host, and compare the outcome, the model in use,
 * the stored row and the slot. Many of them use the host's on_lock hook to change something at a
 * chosen lock, so they depend on the order in which run_fit takes its locks: snapshot, outcome,
 * one per batch of states, then the model.
 */
#include "fernwick_core/memory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

#include "../../testing/fsrs_synthetic.hpp"
#include "../../testing/memory_host.hpp"
#include "fernwick_core/files.hpp"
#include "scratch_folder.hpp"

namespace memory = fernwick_core::memory;
namespace fsrs = fernwick_core::fsrs;
namespace progress = fernwick_core::progress;
namespace sqlite = fernwick_core::sqlite;
namespace json = fernwick_core::json;
using fernwick_testing::ProgressFitHost;
using testing::ElementsAre;

namespace {

constexpr std::int64_t hour_ms = 3'600'000;
constexpr std::int64_t day_ms = fernwick_testing::day_ms;

// Fixes the deck and the direction, so two histories built here have different keys exactly when
// their card names differ.
progress::ReviewHistory history(std::string card, std::vector<progress::ReviewHistory::Answer> answers) {
    return {{"deck", std::move(card), progress::Direction::Forward}, std::move(answers)};
}

// `count` card directions answered "good" on day 0 and again on day 3.
std::vector<progress::ReviewHistory> two_day_histories(std::size_t count, std::string_view prefix = "card") {
    // The second answer falls three days after the first, so a history yields one training item
    // and `count` is also the number of items a fit sees. The prefix keeps the keys of separate
    // calls apart.
    std::vector<progress::ReviewHistory> histories;
    for (std::size_t i = 0; i < count; ++i)
        histories.push_back(history(fmt::format("{}-{}", prefix, i), {{10 * hour_ms, 3}, {3 * day_ms + 10 * hour_ms, 3}}));
    return histories;
}

// The answer log of a learner with other parameters than the defaults.
std::vector<progress::ReviewHistory> unusual_answer_log() {
    // Simulates 300 card directions with 8 answers each, which is where the 2400 answers expected
    // by the fit tests come from.
    return fernwick_testing::answer_histories(
        fernwick_testing::simulate_reviews(fernwick_testing::unusual_learner(), 300, 8, 11));
}

// fmt prints a float with the shortest text that reads back to the same value, so the parsed
// parameters can be compared exactly.
std::string parameter_text(const std::vector<float>& values) {
    return fmt::format("[{}]", fmt::join(values, ","));
}

}  // namespace

TEST(MemoryModel, FromStoredRow) {
    // The first 19 defaults stand for a shorter stored list. Reading it fills positions 19 and 20
    // with 0.0 and 0.5, not with the defaults at those positions.
    const std::vector<float> fsrs5(fsrs::default_parameters.begin(), fsrs::default_parameters.begin() + 19);
    fsrs::Parameters fsrs5_converted = fsrs::default_parameters;
    fsrs5_converted[19] = 0.0f;
    fsrs5_converted[20] = 0.5f;
    const memory::Fitted fitted{1'700'000'000'000, 4000};
    // Holds the 20 defaults after the first, so that putting a null in front gives 21 entries. The
    // count is then accepted and the error is about the null itself.
    const std::vector<float> after_first(fsrs::default_parameters.begin() + 1, fsrs::default_parameters.end());
    struct Case {
        const char* name;
        std::optional<std::string> parameters;
        std::expected<memory::MemoryModel, std::string> expected;
    };
    // A row without parameters means never fitted, while an empty list still counts as a fit that
    // uses the defaults. In the refusals the error text is compared whole, including the parameter
    // number, which counts from 1, and the column where parsing stopped.
    const std::vector<Case> cases = {
        {"never fitted", std::nullopt, memory::MemoryModel{std::nullopt, fsrs::default_parameters, 7}},
        {"19 values are converted", parameter_text(fsrs5), memory::MemoryModel{fitted, fsrs5_converted, 7}},
        {"an empty list is the defaults", "[ ]", memory::MemoryModel{fitted, fsrs::default_parameters, 7}},
        {"5 values are refused", "[1,2,3,4,5]",
         std::unexpected("a stored answer could not be read back: the memory model's parameters: 5 parameters "
                         "were given, but the memory model takes 0, 17, 19 or 21")},
        {"a null is not a finite number", fmt::format("[null,{}]", fmt::join(after_first, ",")),
         std::unexpected("a stored answer could not be read back: the memory model's parameters: parameter 1 is not "
                         "a finite number")},
        {"not a list", "{\"w\": [1]}",
         std::unexpected("a stored answer could not be read back: the memory model's parameters: invalid type: "
                         "map, expected a sequence at line 1 column 0")},
        {"not a number", "[1, \"2\"]",
         std::unexpected("a stored answer could not be read back: the memory model's parameters: invalid type: "
                         "string \"2\", expected f32 at line 1 column 7")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        progress::StoredModel row;
        // The checked count is set for the never-fitted row too, since it is kept independently of
        // whether a fit was taken.
        row.checked = 7;
        // The parameters, the time and the answer count go together: they are either all set or
        // all absent, which the reader turns into a fit or no fit.
        if (c.parameters) {
            row.parameters = c.parameters;
            row.fitted_at = fitted.at;
            row.fitted_answers = fitted.answers;
        }
        const auto model = memory::memory_model_from_row(row);
        // This has to be a fatal check, because the branches below read the value or the error of
        // both sides and would read the wrong one if they differed.
        ASSERT_EQ(model.has_value(), c.expected.has_value());
        if (model)
            EXPECT_EQ(*model, *c.expected);
        else
            EXPECT_EQ(model.error().render(), c.expected.error());
    }
}

// Loading gives a usable model in each case here. A missing row is the normal first start and is
// silent, while a damaged row or a failing query falls back to the defaults and adds one line
// saying that the model will be fitted again.
TEST(MemoryModel, LoadedFromTheStoreOrTheDefaultsWithOneLine) {
    fernwick_test::ScratchFolder folder;
    auto store = progress::open_progress_store(fernwick_core::files::linux_file_system(), folder.path());
    ASSERT_TRUE(store);
    std::vector<std::string> lines;
    const auto load = [&] { return memory::load_memory_model(*store, [&](std::string_view line) { lines.emplace_back(line); }); };

    EXPECT_EQ(load(), memory::MemoryModel{});  // no row

    // Differs from the defaults in the fit, one parameter and the checked count, so a load that
    // fell back to the defaults could not pass for a read of this row.
    memory::MemoryModel fitted{memory::Fitted{1'700'000'000'000, 900}, fsrs::default_parameters, 40};
    fitted.parameters[0] = 0.5f;
    ASSERT_TRUE(progress::save_memory_model(*store, memory::stored_memory_model(fitted), {}));
    EXPECT_EQ(load(), fitted);
    EXPECT_TRUE(lines.empty());

    // Relies on the row saved above, since an UPDATE on an empty table would change nothing. The
    // text is five characters long and has no closing bracket, hence column 5 in the expected
    // line.
    ASSERT_TRUE(store->execute("UPDATE model SET parameters = '[1, 2'"));
    EXPECT_EQ(load(), memory::MemoryModel{});
    ASSERT_TRUE(store->execute("DROP TABLE model"));
    EXPECT_EQ(load(), memory::MemoryModel{});
    EXPECT_THAT(lines, ElementsAre("fernwick: the memory model will be fitted again: a stored answer could not be read "
                                   "back: the memory model's parameters: EOF while parsing a list at line 1 column 5",
                                   "fernwick: the memory model will be fitted again: study progress could not be read "
                                   "or saved: no such table: model"));
}

TEST(MemoryModel, ViewNamesTheFitOrNull) {
    // write_memory_view writes a single member into an object that is already open, so the caller
    // must begin and end the object around it.
    const auto view = [](const memory::MemoryModel& model) {
        std::string out;
        json::Writer writer(out);
        writer.begin_object();
        memory::write_memory_view(writer, model);
        writer.end_object();
        return out;
    };
    EXPECT_EQ(view({}), R"({"memory":null})");
    // A negative time is written as it is, and neither the parameters nor the checked count appear
    // in the view.
    EXPECT_EQ(view({memory::Fitted{-5, 12}}), R"({"memory":{"at":-5,"answers":12}})");
}

TEST(MemoryModel, StoredFormReadsBack) {
    // A model can have been checked without ever being fitted. The count of 12 must survive
    // storing while the three fit columns stay empty.
    const memory::MemoryModel never_fitted{std::nullopt, fsrs::default_parameters, 12};
    const progress::StoredModel plain = memory::stored_memory_model(never_fitted);
    EXPECT_EQ(plain.parameters, std::nullopt);
    EXPECT_EQ(plain.fitted_at, std::nullopt);
    EXPECT_EQ(plain.fitted_answers, std::nullopt);
    EXPECT_EQ(plain.checked, 12);
    EXPECT_EQ(memory::memory_model_from_row(plain), never_fitted);

    const memory::MemoryModel fitted{memory::Fitted{99, 300}, fernwick_testing::unusual_learner(), 45};
    const progress::StoredModel row = memory::stored_memory_model(fitted);
    // Whole numbers keep their decimal part, as in 2.0 and 18.0, and the others use the shortest
    // text that reads back to the same float, which is why the round trip below can be compared
    // for equality.
    EXPECT_EQ(row.parameters,
              "[0.6,2.0,5.5,18.0,6.4133,0.8334,3.0194,0.001,1.3,0.1666,0.796,2.2,0.0614,0.2629,1.6483,0.6014,"
              "1.8729,0.5425,0.0912,0.0658,0.35]");
    EXPECT_EQ(row.fitted_at, 99);
    EXPECT_EQ(row.fitted_answers, 300);
    EXPECT_EQ(memory::memory_model_from_row(row), fitted);

    // A non-finite parameter is written as null, and refused when read.
    memory::MemoryModel broken = fitted;
    // Index 2 is reported as parameter 3 below, since the message counts from 1.
    broken.parameters[2] = std::numeric_limits<float>::infinity();
    const progress::StoredModel broken_row = memory::stored_memory_model(broken);
    EXPECT_THAT(*broken_row.parameters, testing::StartsWith("[0.6,2.0,null,18.0,"));
    EXPECT_EQ(memory::memory_model_from_row(broken_row).error().render(),
              "a stored answer could not be read back: the memory model's parameters: parameter 3 is not a finite number");
}

// The next model is built from the current one and a fit's result, which holds optional
// parameters, the number of items checked and the number of answers.
TEST(MemoryModel, NextModelAfterAFit) {
    const memory::MemoryModel current{memory::Fitted{10, 20}, fsrs::default_parameters, 30};
    // Without new parameters only the checked count moves, from 30 to 45. The 300 answers and the
    // time 99 are ignored, so the model still names the older fit at 10 with 20 answers.
    const auto unchanged = memory::next_memory_model(current, {std::nullopt, 45, 300}, 99);
    ASSERT_TRUE(unchanged.has_value());
    EXPECT_EQ(*unchanged, (memory::MemoryModel{memory::Fitted{10, 20}, fsrs::default_parameters, 45}));

    const fsrs::Parameters fitted = fernwick_testing::unusual_learner();
    // With new parameters the fit is replaced as well: its time is the one passed in, 99, and its
    // answers are the result's 300.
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
    // The cases agree with needing the larger of 8 and a fifth of the checked count on top of that
    // count. From 30 a fifth is 6, so 8 applies and 38 is enough; from 100 a fifth is 20, so 119
    // is too few and 120 is enough. Near the top of the type the sum would not fit in 32 bits, and
    // there the limit stays at the largest value instead of wrapping round to a small one.
    const std::vector<Case> cases = {
        {7, 0, false},   {8, 0, true},      {119, 100, false}, {120, 100, true},
        {37, 30, false}, {38, 30, true},    {15, 7, true},     {14, 7, false},
        {most - 1, most - 3, false}, {most, most - 3, true}, {3'600'000'000, 3'000'000'000, true}, {3'599'999'999, 3'000'000'000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(memory::enough_new_items(c.items, c.checked), c.expected) << c.items << " items, checked " << c.checked;
}

// The slot goes from empty to running to pending and back to empty. Taking gives a result only
// while one is pending, and a take while a fit runs must leave the running state alone, or a
// second fit could start beside it.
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
    // With days starting at 04:00, the three answers of "a" fall on study days 1, 1 and 2, those
    // of "b" on 1, 1 and 3, and those of "c" on 5 and 4.
    const std::vector<progress::ReviewHistory> histories = {
        // 03:59 still belongs to the day before; 04:00 starts the next one.
        history("a", {{1 * day_ms + 12 * hour_ms, 3}, {2 * day_ms + 3 * hour_ms + 59 * 60'000, 3}, {2 * day_ms + 4 * hour_ms, 1}}),
        // A same-day answer makes no item; an answer on the day after does.
        history("b", {{1 * day_ms + 10 * hour_ms, 1}, {1 * day_ms + 11 * hour_ms, 3}, {3 * day_ms + 10 * hour_ms, 4}}),
        // The clock went back: never fewer than 0 days.
        history("c", {{5 * day_ms + 10 * hour_ms, 2}, {4 * day_ms + 10 * hour_ms, 3}}),
    };
    using R = fsrs::Review;
    // A review holds the rating and the study days since the previous answer, with 0 for the
    // first. The last answer comes one minute after the one before it, yet counts as 1 day because
    // 04:00 lies between them.
    EXPECT_THAT(memory::history_reviews(histories[0].answers, study_day), ElementsAre(R{3, 0}, R{3, 0}, R{1, 1}));
    // Day 4 after day 5 would be -1 days, which is raised to 0.
    EXPECT_THAT(memory::history_reviews(histories[2].answers, study_day), ElementsAre(R{2, 0}, R{3, 0}));

    // All 3 + 3 + 2 = 8 answers are counted, but only the last answers of "a" and "b" come a day
    // or more after the one before, so there are two items. The clamped 0 days of "c" make none.
    const memory::TrainingSet set = memory::build_training_items(histories, study_day);
    EXPECT_EQ(set.answer_count(), 8u);
    ASSERT_EQ(set.item_count(), 2u);
    // By the time of the predicted answer: day 2 04:00 comes before day 3.
    EXPECT_THAT(set.items()[0], ElementsAre(R{3, 0}, R{3, 0}, R{1, 1}));
    // An item carries the whole history up to the predicted answer, same-day answers included. The
    // gap of 2 runs from day 1 to day 3.
    EXPECT_THAT(set.items()[1], ElementsAre(R{1, 0}, R{3, 0}, R{4, 2}));
}

// Both predicted answers share one time, so the items must keep the order of the input. The first
// rating, 2 for "a" and 1 for "b", tells which item is which.
TEST(MemoryTrainingItems, EqualTimesFollowTheHistoryOrder) {
    const std::vector<progress::ReviewHistory> histories = {
        history("a", {{0, 2}, {3 * day_ms, 4}}),
        history("b", {{0, 1}, {3 * day_ms, 3}}),
    };
    const memory::TrainingSet set = memory::build_training_items(histories, ProgressFitHost::study_day);
    ASSERT_EQ(set.item_count(), 2u);
    EXPECT_EQ(set.items()[0].front().rating, 2u);
    EXPECT_EQ(set.items()[1].front().rating, 1u);
}

TEST(MemoryReplay, AnswersBecomeTheSchedulersState) {
    const fsrs::Scheduler scheduler = memory::build_memory_model(fsrs::default_parameters);
    const std::vector<memory::Answer> answers = {{0, 1}, {hour_ms, 3}, {day_ms, 3}, {4 * day_ms, 3}};
    const auto state = memory::replay_answers(scheduler, answers, ProgressFitHost::study_day);
    ASSERT_TRUE(state.has_value());
    // The times turn into gaps of 0, 0, 1 and 3 days, and replaying those reviews directly on the
    // scheduler must end in the same state.
    EXPECT_EQ(*state, *scheduler.replay(std::vector<fsrs::Review>{{1, 0}, {3, 0}, {3, 1}, {3, 3}}));
}

// Fits against a real progress store in a scratch folder.
class MemoryFit : public testing::Test {
protected:
    // Throws instead of using an ASSERT macro, because it runs in the initializer of `host` and
    // has to return a connection.
    static sqlite::Connection open_store(const fernwick_test::ScratchFolder& folder) {
        auto store = progress::open_progress_store(fernwick_core::files::linux_file_system(), folder.path());
        if (!store) throw std::runtime_error(store.error().render());
        return std::move(*store);
    }

    // A failed ASSERT returns from this helper but not from the test that called it.
    void record(const std::vector<progress::ReviewHistory>& histories) {
        ASSERT_TRUE(fernwick_testing::record_histories(host.store, histories).has_value());
    }

    // Gives nullopt both when no row has been saved and when the row cannot be read.
    std::optional<memory::MemoryModel> stored_model() {
        auto row = progress::read_stored_model(host.store);
        if (!row || !*row) return std::nullopt;
        return *memory::memory_model_from_row(**row);
    }

    // Must be declared before `host`, whose initializer opens the store in this folder. The
    // reverse order on destruction also closes the store before the folder goes away.
    fernwick_test::ScratchFolder folder;
    ProgressFitHost host{open_store(folder)};
};

// Seven items are one short of the least a first fit needs. The run ends before anything is saved,
// so there is no stored row and the checked count stays 0.
TEST_F(MemoryFit, SevenItemsFitNothing) {
    record(two_day_histories(7));
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::too_few_items);
    EXPECT_EQ(host.model, memory::MemoryModel{});
    EXPECT_EQ(stored_model(), std::nullopt);
    EXPECT_EQ(host.slot.state(), memory::FitSlot::State::empty);
}

// Eight items are too few for the optimiser, which keeps the defaults: equal
// to the parameters in use, so they are not taken, but the count is saved.
TEST_F(MemoryFit, EightItemsRunAFitAndSaveTheCount) {
    record(two_day_histories(8));
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::kept);
    const memory::MemoryModel counted{std::nullopt, fsrs::default_parameters, 8};
    EXPECT_EQ(host.model, counted);
    EXPECT_EQ(stored_model(), counted);
    EXPECT_EQ(host.slot.state(), memory::FitSlot::State::empty);
    EXPECT_THAT(host.reports, testing::IsEmpty());
    // The next fit waits for 8 more items.
    record(two_day_histories(7, "more"));
    // Now 8 + 7 = 15 items, one short of 8 + 8 = 16. The prefixes "more" and "last" give new keys,
    // so these histories add items instead of extending earlier cards.
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::too_few_items);
    record(two_day_histories(1, "last"));
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::kept);
    EXPECT_EQ(host.model.checked, 16u);
}

TEST_F(MemoryFit, BetterParametersAreAppliedAndEveryStateReplayed) {
    const auto histories = unusual_answer_log();
    record(histories);
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::applied);
    ASSERT_TRUE(host.model.fitted.has_value());
    EXPECT_EQ(host.model.fitted->at, host.now);
    EXPECT_EQ(host.model.fitted->answers, 2400u);
    // The first answer of a card direction makes no item, so at most 300 × 7 = 2100 of the 2400
    // answers can.
    EXPECT_GT(host.model.checked, 1000u);
    EXPECT_NE(host.model.parameters, fsrs::default_parameters);
    EXPECT_EQ(stored_model(), host.model);
    EXPECT_EQ(host.slot.state(), memory::FitSlot::State::empty);
    // The host hands over the id of the thread on which the result was applied. Here that is the
    // test's own thread, as run_fit does its work before it returns.
    EXPECT_EQ(host.applied.get_future().get(), std::this_thread::get_id());
    // Every item's memory state now comes from its answers under the new
    // parameters; the rest of the item stays.
    const fsrs::Scheduler scheduler(host.model.parameters);
    // Items 0 and 17 belong to the first batch of written states and 299, the last one, to the
    // second.
    for (std::size_t i : {0, 17, 299}) {
        const auto item = progress::read_progress_item(host.store, histories[i].key);
        ASSERT_TRUE(item && *item);
        const auto replayed = memory::replay_answers(scheduler, histories[i].answers, ProgressFitHost::study_day);
        EXPECT_EQ((fsrs::MemoryState{(*item)->stability, (*item)->difficulty}), *replayed);
        EXPECT_EQ((*item)->reps, 8u);
    }
    // The lock is taken for the snapshot, for the outcome, for each of the two batches of memory
    // states (300 card directions) and for storing the model.
    EXPECT_EQ(host.locks, 5);
}

// Answers given between the batches that write the new memory states are kept, and their card
// directions end replayed under the new parameters, whether their batch was written before the
// answer (the first) or after it (the last).
TEST_F(MemoryFit, AnswersGivenBetweenBatchesAreKeptAndReplayed) {
    // Locks 3 and 4 are those of the two batches and lock 5 is the one that stores the model. At 5
    // both batches are already written, so the answers can only be picked up by a further replay.
    for (const int lock : {3, 4, 5}) {
        SCOPED_TRACE(lock);
        // Hides the fixture's folder, so that each pass starts from an empty store.
        fernwick_test::ScratchFolder folder;
        auto store = progress::open_progress_store(fernwick_core::files::linux_file_system(), folder.path());
        ASSERT_TRUE(store.has_value());
        ProgressFitHost between(std::move(*store));
        auto histories = unusual_answer_log();
        ASSERT_TRUE(fernwick_testing::record_histories(between.store, histories).has_value());
        // Extends only the expected histories, after recording. The store gets these answers
        // later, from the hook.
        for (std::size_t i : {std::size_t{0}, histories.size() - 1})
            histories[i].answers.push_back({histories[i].answers.back().at + 5 * 86'400'000, 1});
        // The row goes straight into the answer log and leaves the item's stored state alone, so a
        // correct state at the end has to come from the fit's own replay.
        between.on_lock = [&](ProgressFitHost& locked) {
            if (locked.locks != lock) return;
            for (std::size_t i : {std::size_t{0}, histories.size() - 1}) {
                const auto& answered = histories[i];
                auto insert = locked.store.prepare(
                    "INSERT INTO review (deck, card, direction, at, rating, elapsed_ms) VALUES (?1, ?2, ?3, ?4, 1, 0)");
                ASSERT_TRUE(insert.has_value());
                ASSERT_TRUE(insert->bind_text(1, answered.key.deck).has_value());
                ASSERT_TRUE(insert->bind_text(2, answered.key.card).has_value());
                ASSERT_TRUE(insert->bind_text(3, progress::direction_text(answered.key.direction)).has_value());
                ASSERT_TRUE(insert->bind_int64(4, answered.answers.back().at).has_value());
                ASSERT_TRUE(insert->run().has_value());
            }
        };
        ASSERT_EQ(memory::run_fit(between), memory::FitRun::applied);
        // Replaying the late answers takes no lock of its own: the count is the same as for a fit
        // without them.
        ASSERT_EQ(between.locks, 5);
        const fsrs::Scheduler scheduler(between.model.parameters);
        // Item 17 got no late answer and shows that the other states are replayed as usual.
        for (std::size_t i : {std::size_t{0}, std::size_t{17}, histories.size() - 1}) {
            const auto item = progress::read_progress_item(between.store, histories[i].key);
            ASSERT_TRUE(item && *item);
            const auto replayed = memory::replay_answers(scheduler, histories[i].answers, ProgressFitHost::study_day);
            EXPECT_EQ((fsrs::MemoryState{(*item)->stability, (*item)->difficulty}), *replayed) << i;
        }
        const auto log = progress::load_review_histories(between.store);
        ASSERT_TRUE(log.has_value());
        // The first and last card directions hold 8 + 1 = 9 answers, so the late ones were neither
        // lost nor written twice.
        EXPECT_EQ(log->front().answers.size(), histories.front().answers.size());
        EXPECT_EQ(log->back().answers.size(), histories.back().answers.size());
    }
}

// The fit reads the answer log without holding the lock, as it was when the read began; an
// answer given while the fit runs is not lost: applying the result replays it with the rest.
TEST_F(MemoryFit, AnAnswerGivenWhileTheFitRunsIsReplayedWhenItApplies) {
    auto histories = unusual_answer_log();
    record(histories);
    auto& answered = histories[0];
    const progress::ReviewHistory::Answer later{answered.answers.back().at + 3 * 86'400'000, 3};
    host.on_lock = [&](ProgressFitHost& locked) {
        if (locked.locks != 2) return;  // the outcome's lock: the snapshot was read before it
        auto insert = locked.store.prepare(
            "INSERT INTO review (deck, card, direction, at, rating, elapsed_ms) VALUES (?1, ?2, ?3, ?4, ?5, 0)");
        ASSERT_TRUE(insert.has_value());
        ASSERT_TRUE(insert->bind_text(1, answered.key.deck).has_value());
        ASSERT_TRUE(insert->bind_text(2, answered.key.card).has_value());
        ASSERT_TRUE(insert->bind_text(3, progress::direction_text(answered.key.direction)).has_value());
        ASSERT_TRUE(insert->bind_int64(4, later.at).has_value());
        ASSERT_TRUE(insert->bind_int64(5, later.rating).has_value());
        ASSERT_TRUE(insert->run().has_value());
    };
    // Added after recording, so the store still holds 8 answers for this card direction when the
    // fit takes its snapshot, while the expected replay below covers 9.
    answered.answers.push_back(later);
    ASSERT_EQ(memory::run_fit(host), memory::FitRun::applied);
    ASSERT_TRUE(host.model.fitted.has_value());
    // The model names the answers the parameters were fitted on, so the late one is replayed but
    // not counted: 2400, not 2401.
    EXPECT_EQ(host.model.fitted->answers, 2400u) << "the fit counts the answers of its snapshot";
    const auto item = progress::read_progress_item(host.store, answered.key);
    ASSERT_TRUE(item && *item);
    const auto replayed = memory::replay_answers(fsrs::Scheduler(host.model.parameters), answered.answers,
                                                 ProgressFitHost::study_day);
    EXPECT_EQ((fsrs::MemoryState{(*item)->stability, (*item)->difficulty}), *replayed);
}

// The same items fitted again give the same parameters, whose log loss is
// not strictly lower than that of the parameters in use.
TEST_F(MemoryFit, EqualLogLossKeepsTheParametersInUse) {
    record(unusual_answer_log());
    ASSERT_EQ(memory::run_fit(host), memory::FitRun::applied);
    const memory::MemoryModel fitted = host.model;
    // Without this the second run would stop at too_few_items, since no items were added. The run
    // sets the count back to what it was, which is why the whole model can be compared with the
    // earlier one.
    host.model.checked = 0;
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::kept);
    EXPECT_EQ(host.model, fitted);
    EXPECT_EQ(stored_model(), fitted);
}

TEST_F(MemoryFit, OpenSessionLeavesTheResultPendingUntilItEnds) {
    record(unusual_answer_log());
    host.open_sessions = 1;
    // The fit itself runs to the end, but the model in use must not change under an open session,
    // so the result is held in the slot.
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::pending);
    EXPECT_EQ(host.model, memory::MemoryModel{});
    ASSERT_TRUE(host.slot.pending().has_value());
    EXPECT_EQ(host.slot.pending()->answers, 2400u);
    // While the result waits, no other fit starts.
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::busy);
    // Still open: nothing applied; once ended, the result is applied.
    const auto study_day = ProgressFitHost::study_day;
    // The flag tells whether a session is still open. While it is, the call returns false and
    // leaves the result in the slot for a later attempt.
    EXPECT_EQ(memory::apply_pending_fit(host.slot, host.model, host.store, true, study_day, 5), false);
    EXPECT_EQ(host.slot.state(), memory::FitSlot::State::pending);
    EXPECT_EQ(memory::apply_pending_fit(host.slot, host.model, host.store, false, study_day, 5), true);
    // The fit's time is the moment it was applied, 5, while the 2400 answers come from the waiting
    // result.
    EXPECT_EQ(host.model.fitted, (memory::Fitted{5, 2400}));
    EXPECT_EQ(stored_model(), host.model);
    EXPECT_EQ(host.slot.state(), memory::FitSlot::State::empty);
    // The slot was emptied by the call before, so there is nothing left to apply and the model
    // keeps its time of 5.
    EXPECT_EQ(memory::apply_pending_fit(host.slot, host.model, host.store, false, study_day, 6), false);
}

TEST_F(MemoryFit, ChangedSlotDropsTheOutcome) {
    record(unusual_answer_log());
    // Lock 2 is where run_fit comes back with its outcome. It finds that the slot is no longer
    // running, so the result is thrown away and neither the model nor the store changes.
    host.on_lock = [](ProgressFitHost& h) {
        if (h.locks == 2) h.slot.clear();
    };
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::dropped);
    EXPECT_EQ(host.model, memory::MemoryModel{});
    EXPECT_EQ(stored_model(), std::nullopt);
}

TEST_F(MemoryFit, FailuresAreReportedOnOneLine) {
    struct Case {
        const char* name;
        std::function<void(ProgressFitHost&)> arrange;
        memory::FitRun expected;
        std::string line;
    };
    const auto drop_model_table = [](ProgressFitHost& h) { ASSERT_TRUE(h.store.execute("DROP TABLE model").has_value()); };
    // The failures hit different steps: taking the lock, reading the log and saving the model. In
    // the last case no better parameters are found, but the new checked count still has to be
    // saved, and that write fails.
    const std::vector<Case> cases = {
        {"poisoned lock", [](ProgressFitHost& h) { h.lock_failure = "Fernwick hit an internal error earlier. Restart it."; },
         memory::FitRun::lock_failed,
         "fernwick: the memory model was not fitted: Fernwick hit an internal error earlier. Restart it."},
        {"unreadable answer log",
         [](ProgressFitHost& h) { ASSERT_TRUE(h.store.execute("UPDATE review SET rating = 7 WHERE id = 3").has_value()); },
         memory::FitRun::load_failed,
         "fernwick: the memory model was not fitted: a stored answer could not be read back: an answer graded 7"},
        {"unwritable model, nothing better", drop_model_table, memory::FitRun::store_failed,
         "fernwick: study progress could not be read or saved: no such table: model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fernwick_test::ScratchFolder scratch;
        ProgressFitHost failing(open_store(scratch));
        // Ten items are enough for a fit to start, so a run cannot end early with too_few_items.
        // They must be recorded before `arrange`, which changes the review with id 3.
        ASSERT_TRUE(fernwick_testing::record_histories(failing.store, two_day_histories(10)).has_value());
        c.arrange(failing);
        EXPECT_EQ(memory::run_fit(failing), c.expected);
        EXPECT_THAT(failing.reports, ElementsAre(c.line));
        // The slot has to be empty again after a failure, or later fits would be turned away as
        // busy.
        EXPECT_EQ(failing.slot.state(), memory::FitSlot::State::empty);
        EXPECT_EQ(failing.model, memory::MemoryModel{});
    }
}

// Applying better parameters fails when the model cannot be saved: the line
// names the store's failure and the parameters in use stay.
// A session opened between two batches keeps the model in use: the states already written are
// put back under it, and the result waits in the slot for the session's end.
TEST_F(MemoryFit, SessionOpenedBetweenBatchesLeavesTheResultPending) {
    const auto histories = unusual_answer_log();
    record(histories);
    // Lock 3 wrote the first batch under the new parameters, so by lock 4 the store already holds
    // states that do not match the model in use.
    host.on_lock = [](ProgressFitHost& locked) {
        if (locked.locks == 4) ++locked.open_sessions;
    };
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::pending);
    EXPECT_EQ(host.model, memory::MemoryModel{});
    EXPECT_EQ(host.slot.state(), memory::FitSlot::State::pending);
    // The model in use is still the default one, so the states must equal a replay under the
    // default parameters.
    const fsrs::Scheduler in_use(host.model.parameters);
    for (std::size_t i : {0, 17, 255}) {  // the first batch, written before the session opened
        const auto item = progress::read_progress_item(host.store, histories[i].key);
        ASSERT_TRUE(item && *item);
        const auto replayed = memory::replay_answers(in_use, histories[i].answers, ProgressFitHost::study_day);
        EXPECT_EQ((fsrs::MemoryState{(*item)->stability, (*item)->difficulty}), *replayed) << i;
    }
}

// The table goes at lock 2, after the snapshot was read, so the fit has found better parameters by
// the time the store fails. The model in memory must change only once the store has taken it, or
// the two would disagree.
TEST_F(MemoryFit, FailedApplyKeepsTheModelInUse) {
    record(unusual_answer_log());
    host.on_lock = [](ProgressFitHost& h) {
        if (h.locks == 2) {
            ASSERT_TRUE(h.store.execute("DROP TABLE model").has_value());
        }
    };
    EXPECT_EQ(memory::run_fit(host), memory::FitRun::store_failed);
    EXPECT_THAT(host.reports, ElementsAre("fernwick: study progress could not be read or saved: no such table: model"));
    EXPECT_EQ(host.model, memory::MemoryModel{});
}

