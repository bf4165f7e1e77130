/*
 * Checks the spaced-repetition memory model from single steps up to fitting. Reference numbers pin
 * the scheduler's stability, difficulty, intervals and recall probability; further tests cover how
 * parameter lists are converted, clipped or refused, and which card states are accepted. The
 * fitting tests compare gradients with known values, then fit simulated reviews and evaluate the
 * result on the same items. A review is written as its rating, 1 to 4, followed by the days since
 * the previous one, and the first review of a history has 0 days.
 */
#include "fernwick_core/fsrs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "../../testing/fsrs_synthetic.hpp"
#include "../src/fsrs_model.hpp"

namespace fsrs = fernwick_core::fsrs;

namespace {

// An absolute margin. Near 53.6 neighbouring floats lie about 4e-6 apart, so this leaves room for
// rounding over several steps while still catching a changed formula.
constexpr float tolerance = 1e-4f;
const float not_a_number = std::numeric_limits<float>::quiet_NaN();

// Picks the state that follows from a rating. Anything other than 1, 2 or 3 counts as easy, so
// callers must pass 1 to 4.
fsrs::MemoryState chosen(const fsrs::NextStates& states, std::uint32_t rating) {
    switch (rating) {
    case 1: return states.again.memory;
    case 2: return states.hard.memory;
    case 3: return states.good.memory;
    default: return states.easy.memory;
    }
}

// Answers a card day by day through `next_states`, as scheduling does.
fsrs::MemoryState answer_in_turn(const fsrs::Scheduler& scheduler,
                                 const std::vector<fsrs::Review>& reviews) {
    // Empty before the first review, which makes the scheduler treat the card as new; after that
    // each answer feeds the next step.
    std::optional<fsrs::MemoryState> state;
    for (const fsrs::Review& review : reviews) {
        const auto next = scheduler.next_states(state, 0.9f, review.delta_days);
        // Not fatal, because a function that returns a value can't use ASSERT.
        EXPECT_TRUE(next.has_value());
        state = chosen(*next, review.rating);
    }
    // Needs at least one review, or there would be no state to return.
    return *state;
}

// Works on its own copy, so the shared defaults stay as they are.
fsrs::Parameters with(fsrs::Parameters parameters, std::size_t index, float value) {
    parameters[index] = value;
    return parameters;
}

}  // namespace

// The published reference values of the algorithm.
TEST(FsrsReference, MemoryStateAfterAHistory) {
    // An "again" and a "good" on the first day, then "good" after 1, 3, 8 and 21 days. The second
    // entry is the one same-day review, so it is where the two parameter sets below can part.
    const std::vector<fsrs::Review> reviews = {{1, 0}, {3, 0}, {3, 1}, {3, 3}, {3, 8}, {3, 21}};
    struct Case {
        const char* name;
        fsrs::Parameters parameters;
        fsrs::MemoryState expected;
    };
    fsrs::Parameters no_same_day = fsrs::default_parameters;
    // Switches off the same-day terms. The expected stability changes from 53.62691 to 53.335106
    // while the difficulty stays the same, so these parameters act on stability alone.
    no_same_day[17] = no_same_day[18] = no_same_day[19] = 0.0f;
    const std::vector<Case> cases = {
        {"defaults", fsrs::default_parameters, {53.62691f, 6.3574867f}},
        {"without same-day terms", no_same_day, {53.335106f, 6.3574867f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fsrs::Scheduler scheduler(c.parameters);
        const fsrs::MemoryState answered = answer_in_turn(scheduler, reviews);
        EXPECT_NEAR(answered.stability, c.expected.stability, tolerance);
        EXPECT_NEAR(answered.difficulty, c.expected.difficulty, tolerance);
        const auto replayed = scheduler.replay(reviews);
        ASSERT_TRUE(replayed.has_value());
        // Exact equality on purpose: replaying a history in one call must give the same floats as
        // stepping through it.
        EXPECT_EQ(*replayed, answered);
    }
}

TEST(FsrsReference, IntervalsForDesiredRetention) {
    const fsrs::Scheduler scheduler(fsrs::default_parameters);
    // Days for a stability of 1 at retentions 0.1, 0.2 and so on up to 1.0. A stricter retention
    // gives a shorter interval, and at 0.9 the interval equals the stability, here 1.
    const std::vector<long> expected = {3116766, 34793, 2508, 387, 90, 27, 9, 3, 1, 1};
    for (int tenth = 1; tenth <= 10; ++tenth) {
        const float interval = scheduler.interval(1.0f, static_cast<float>(tenth) / 10.0f);
        // Rounds to whole days with a minimum of one, so the last entry is 1 even though full
        // retention leaves no time to forget. The 1L matches the long that lround returns, as
        // std::max needs equal types.
        EXPECT_EQ(std::max(std::lround(interval), 1L), expected[tenth - 1]) << "retention 0." << tenth;
    }
}

TEST(FsrsReference, RetrievabilityWithDecay) {
    // Index 20 holds the decay, which shapes how fast recall falls.
    const fsrs::Scheduler scheduler(with(fsrs::default_parameters, 20, 0.2f));
    // Indexed by days elapsed. Recall starts at 1 and reaches 0.9 when the elapsed days equal the
    // stability, here after one day.
    const std::vector<float> expected = {1.0f, 0.9f, 0.84028935f, 0.7985001f};
    for (int day = 0; day <= 3; ++day)
        EXPECT_NEAR(scheduler.retrievability(static_cast<float>(day), 1.0f), expected[day], tolerance);
}

// Single steps from a stability of 5 with the defaults.
TEST(FsrsReference, StabilityAndDifficultySteps) {
    const fsrs::Scheduler scheduler(fsrs::default_parameters);
    // Zero elapsed days selects the same-day rules instead of those for a later review.
    const auto same_day = scheduler.next_states(fsrs::MemoryState{5.0f, 5.0f}, 0.9f, 0);
    ASSERT_TRUE(same_day.has_value());
    // A same-day "hard" or "good" never lowers the stability; "again" does.
    EXPECT_NEAR(same_day->again.memory.stability, 1.596818f, tolerance);
    EXPECT_NEAR(same_day->hard.memory.stability, 5.0f, tolerance);
    EXPECT_NEAR(same_day->good.memory.stability, 5.0f, tolerance);
    EXPECT_NEAR(same_day->easy.memory.stability, 8.12961f, tolerance);
    // In rating order, starting from 5: "again" raises the difficulty to about 8.34, "good" leaves
    // it almost unchanged and "easy" lowers it to about 3.31.
    const std::vector<float> difficulties = {8.341763f, 6.6659956f, 4.990228f, 3.3144615f};
    for (std::uint32_t rating = 1; rating <= 4; ++rating)
        EXPECT_NEAR(chosen(*same_day, rating).difficulty, difficulties[rating - 1], tolerance);
}

// A 19-value (FSRS-5) parameter set, converted, reproduces the published
// FSRS-5 results.
TEST(FsrsReference, ConvertedFsrs5Parameters) {
    const std::vector<float> fsrs5 = {0.6845422f, 1.6790825f, 4.7349424f, 10.042885f, 7.4410233f,
                                      0.64219797f, 1.071918f, 0.0025195254f, 1.432437f, 0.1544f,
                                      0.8692766f, 2.0696752f, 0.0953f, 0.2975f, 2.4691248f,
                                      0.19542035f, 3.201072f, 0.18046261f, 0.121442534f};
    // Turns the 19 values into the full 21 by appending 0 and the older decay of 0.5, so one
    // scheduler can serve both kinds of list.
    const auto parameters = fsrs::check_parameters(fsrs5);
    ASSERT_TRUE(parameters.has_value());
    const fsrs::Scheduler scheduler(*parameters);
    const auto replayed = scheduler.replay(std::vector<fsrs::Review>{{1, 0}, {3, 1}, {3, 3}, {3, 8}, {3, 21}});
    ASSERT_TRUE(replayed.has_value());
    EXPECT_NEAR(replayed->stability, 31.722992f, tolerance);
    EXPECT_NEAR(replayed->difficulty, 7.382128f, tolerance);
    // Starts from a given state instead of a history, so this step is checked apart from the
    // replay above.
    const auto next = scheduler.next_states(fsrs::MemoryState{20.925528f, 7.005062f}, 0.9f, 21);
    ASSERT_TRUE(next.has_value());
    EXPECT_NEAR(next->good.memory.stability, 40.87456f, tolerance);
    EXPECT_NEAR(next->good.memory.difficulty, 6.9913807f, tolerance);
    // At a retention of 0.9 the interval is the stability.
    EXPECT_NEAR(next->good.interval, next->good.memory.stability, 1e-3f);
}

TEST(FsrsParameters, CheckAcceptsConvertsAndRefuses) {
    const std::vector<float> fsrs45 = {0.4f, 0.6f, 2.4f, 5.8f, 4.93f, 0.94f, 0.86f, 0.01f, 1.49f,
                                       0.14f, 0.94f, 2.18f, 0.05f, 0.34f, 1.26f, 0.29f, 2.61f};
    // The fifth to seventh values are recomputed and the rest kept: 4.93 + 2 × 0.94 = 6.81, ln(3 ×
    // 0.94 + 1) / 3 = 0.44675, and 0.86 + 0.5 = 1.36. Three zeros and the decay of 0.5 fill the
    // list up to 21.
    const fsrs::Parameters fsrs45_converted = {0.4f, 0.6f, 2.4f, 5.8f, 6.81f, 0.44675013f, 1.36f,
                                               0.01f, 1.49f, 0.14f, 0.94f, 2.18f, 0.05f, 0.34f,
                                               1.26f, 0.29f, 2.61f, 0.0f, 0.0f, 0.0f, 0.5f};
    // The first 19 defaults stand in for a list of that length, so the expected result differs
    // from the defaults in the last two places alone.
    std::vector<float> fsrs5(fsrs::default_parameters.begin(), fsrs::default_parameters.begin() + 19);
    fsrs::Parameters fsrs5_converted = fsrs::default_parameters;
    fsrs5_converted[19] = 0.0f;
    fsrs5_converted[20] = 0.5f;
    const std::vector<float> own(fsrs::default_parameters.begin(), fsrs::default_parameters.end());
    std::vector<float> with_nan = own;
    with_nan[7] = not_a_number;
    std::vector<float> infinite_fsrs5 = fsrs5;
    infinite_fsrs5[0] = std::numeric_limits<float>::infinity();

    struct Case {
        const char* name;
        std::vector<float> values;
        // Holds either the converted list or the exact error, so a single table covers both
        // outcomes.
        std::expected<fsrs::Parameters, fsrs::Error> expected;
    };
    const std::vector<Case> cases = {
        {"empty gives the defaults", {}, fsrs::default_parameters},
        {"17 values are converted", fsrs45, fsrs45_converted},
        {"19 values gain the FSRS-5 decay", fsrs5, fsrs5_converted},
        {"21 values are kept", own, fsrs::default_parameters},
        {"5 values are refused", {1, 2, 3, 4, 5},
         std::unexpected(fsrs::Error{.code = fsrs::ErrorCode::parameter_count, .value = 5})},
        {"NaN is refused", with_nan,
         std::unexpected(fsrs::Error{.code = fsrs::ErrorCode::parameter_not_finite, .index = 7})},
        {"infinity is refused after conversion", infinite_fsrs5,
         std::unexpected(fsrs::Error{.code = fsrs::ErrorCode::parameter_not_finite, .index = 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = fsrs::check_parameters(c.values);
        // Fatal, because the branch below reads the value or the error from both sides.
        ASSERT_EQ(checked.has_value(), c.expected.has_value());
        if (checked) {
            for (std::size_t i = 0; i < fsrs::parameter_count; ++i)
                EXPECT_NEAR((*checked)[i], (*c.expected)[i], 1e-6f) << "parameter " << i;
        } else {
            // Compares the whole error, including the index or count that the message is built
            // from.
            EXPECT_EQ(checked.error(), c.expected.error());
        }
    }
    EXPECT_EQ(fsrs::check_parameters(std::vector<float>{1, 2, 3, 4, 5}).error().message(),
              "5 parameters were given, but the memory model takes 0, 17, 19 or 21");
    // The index counts from zero but the message from one, so index 7 is reported as parameter 8.
    EXPECT_EQ(fsrs::check_parameters(with_nan).error().message(), "parameter 8 is not a finite number");
}

TEST(FsrsParameters, SchedulerClipsToTheBounds) {
    // Out-of-range values are pulled to the nearest bound when the scheduler is built and are not
    // refused: -5 becomes the minimum stability, 1000 becomes 100 and a decay of 3 becomes 0.8.
    fsrs::Parameters wild = fsrs::default_parameters;
    wild[0] = -5.0f;       // below the lowest initial stability
    wild[3] = 1000.0f;     // above the highest
    wild[20] = 3.0f;       // decay above 0.8
    const fsrs::Scheduler scheduler(wild);
    EXPECT_EQ(scheduler.parameters()[0], fsrs::min_stability);
    EXPECT_EQ(scheduler.parameters()[3], 100.0f);
    EXPECT_EQ(scheduler.parameters()[20], 0.8f);
    // A value already within its bounds passes through unchanged.
    EXPECT_EQ(scheduler.parameters()[5], fsrs::default_parameters[5]);
}

TEST(FsrsNextStates, NewCardGetsTheInitialStates) {
    const fsrs::Scheduler scheduler(fsrs::default_parameters);
    // The 12 elapsed days have no bearing on a card without a state; the results below come from
    // the parameters alone.
    const auto next = scheduler.next_states(std::nullopt, 0.9f, 12);
    ASSERT_TRUE(next.has_value());
    for (std::uint32_t rating = 1; rating <= 4; ++rating) {
        const fsrs::MemoryState state = chosen(*next, rating);
        // The first four parameters are the starting stabilities for ratings 1 to 4.
        EXPECT_FLOAT_EQ(state.stability, fsrs::default_parameters[rating - 1]);
        // The starting difficulty falls as the rating rises. For rating 1 the exponential is
        // exp(0) = 1, which cancels the added 1 and leaves the fifth parameter itself. The result
        // is then clamped to 1 to 10.
        const float d0 = fsrs::default_parameters[4] -
                         std::exp(fsrs::default_parameters[5] * static_cast<float>(rating - 1)) + 1.0f;
        EXPECT_FLOAT_EQ(state.difficulty, std::clamp(d0, 1.0f, 10.0f));
    }
    EXPECT_LT(next->again.interval, next->hard.interval);
    EXPECT_LT(next->good.interval, next->easy.interval);
}

TEST(FsrsNextStates, RefusesStatesThatCannotBeScheduled) {
    const fsrs::Scheduler scheduler(fsrs::default_parameters);
    // Stability must be finite and above zero, and a difficulty that is NaN is refused too. Each
    // entry breaks one rule and is otherwise ordinary.
    const std::vector<fsrs::MemoryState> invalid = {
        {not_a_number, 5.0f}, {5.0f, not_a_number}, {std::numeric_limits<float>::infinity(), 5.0f}, {0.0f, 5.0f}, {-3.0f, 5.0f}};
    for (const fsrs::MemoryState& state : invalid) {
        SCOPED_TRACE(testing::Message() << state.stability << ", " << state.difficulty);
        const auto next = scheduler.next_states(state, 0.9f, 3);
        ASSERT_FALSE(next.has_value());
        EXPECT_EQ(next.error().code, fsrs::ErrorCode::memory_state);
    }
}

TEST(FsrsNextStates, RefusedStateFallsBackToANewCard) {
    const fsrs::Scheduler scheduler(fsrs::default_parameters);
    const auto as_new = scheduler.next_states(std::nullopt, 0.85f, 0);
    // Given 9 elapsed days where the new card had 0; equal results show that the fallback drops
    // the elapsed time along with the unusable state.
    const auto fallback = scheduler.next_states_or_new(fsrs::MemoryState{not_a_number, 5.0f}, 0.85f, 9);
    ASSERT_TRUE(as_new && fallback);
    EXPECT_EQ(fallback->good.memory, as_new->good.memory);
    EXPECT_EQ(fallback->easy.interval, as_new->easy.interval);
    // A valid state must not take the fallback, so the result has to match next_states for the
    // same input.
    const auto kept = scheduler.next_states_or_new(fsrs::MemoryState{5.0f, 5.0f}, 0.85f, 9);
    EXPECT_EQ(kept->good.memory, scheduler.next_states(fsrs::MemoryState{5.0f, 5.0f}, 0.85f, 9)->good.memory);
}

// Whatever finite values a stored list holds, its scheduler takes new cards.
TEST(FsrsNextStates, NewCardIsNeverRefused) {
    // A fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
    std::mt19937 random(5);
    // Draws the exponent and not the value, so sizes from about 2^-30 to 2^30 come up evenly on a
    // logarithmic scale, with either sign.
    std::uniform_real_distribution<float> magnitude(-30.0f, 30.0f);
    std::bernoulli_distribution negative(0.5);
    for (int round = 0; round < 2000; ++round) {
        std::vector<float> values(fsrs::parameter_count);
        for (float& value : values) value = (negative(random) ? -1.0f : 1.0f) * std::exp2(magnitude(random));
        const auto parameters = fsrs::check_parameters(values);
        // Values far outside the bounds still pass the check, as long as they are finite; clipping
        // is left to the scheduler.
        ASSERT_TRUE(parameters.has_value());
        for (float retention : {0.7f, 0.99f}) {
            const auto next = fsrs::Scheduler(*parameters).next_states(std::nullopt, retention, 0);
            ASSERT_TRUE(next.has_value()) << "round " << round;
            // A huge parameter could overflow to infinity without any error being returned, so the
            // interval is checked as well.
            EXPECT_TRUE(std::isfinite(next->easy.interval));
        }
    }
}

TEST(FsrsReplay, RefusesRatingsOutsideOneToFour) {
    const fsrs::Scheduler scheduler(fsrs::default_parameters);
    const auto replayed = scheduler.replay(std::vector<fsrs::Review>{{3, 0}, {5, 2}});
    ASSERT_FALSE(replayed.has_value());
    // The error carries the offending rating, 5, although the first review of the history was
    // valid.
    EXPECT_EQ(replayed.error(), (fsrs::Error{.code = fsrs::ErrorCode::rating, .value = 5}));
    // An empty history has no final state to return, so it is refused too.
    EXPECT_FALSE(scheduler.replay({}).has_value());
}

// The optimiser's gradients against the published optimiser's, for a batch
// of four items (with same-day reviews, a lapse and a forgotten card) under
// the default parameters.
TEST(FsrsFit, GradientMatchesThePublishedOptimiser) {
    const std::vector<std::vector<fsrs::Review>> items = {
        {{1, 0}, {3, 0}, {1, 0}, {4, 0}, {3, 1}, {2, 3}, {3, 4}},
        {{2, 0}, {4, 0}, {4, 0}, {3, 1}, {1, 3}, {3, 6}, {3, 11}},
        {{3, 0}, {2, 0}, {4, 0}, {3, 1}, {3, 3}, {3, 6}, {3, 12}},
        {{4, 0}, {4, 0}, {3, 1}, {3, 3}, {3, 5}, {4, 12}, {1, 23}},
    };
    const std::array<double, fsrs::parameter_count> expected = {
        -0.095688485, -0.0051607806, -0.0012249565, 0.007462064, 0.03650761, -0.082112335,
        0.0593964,    -2.1474836,    0.57626534,    -2.8751316,  0.7154875,  -0.028993709,
        0.0099172965, -0.2189217,    -0.0017800558, -0.089381434, 0.299141,  0.068104014,
        -0.011605468, -0.25398168,   0.27700496};
    // Each weight carries its value and its derivatives by all the parameters. Seeding weight i as
    // variable i lets one prediction yield the whole gradient.
    std::array<fsrs::detail::Dual, fsrs::parameter_count> weights;
    for (std::size_t i = 0; i < fsrs::parameter_count; ++i)
        weights[i] = fsrs::detail::Dual::variable(fsrs::default_parameters[i], i);
    const fsrs::detail::Model<fsrs::detail::Dual> model(weights);
    double loss = 0.0;
    std::array<double, fsrs::parameter_count> gradient{};
    for (const auto& item : items) {
        // The probability of recall at the item's last review; the earlier reviews serve to build
        // up the memory state.
        const fsrs::detail::Dual p = model.predict(item);
        // Rating 1 means that the card was forgotten; 2 to 4 all count as recalled.
        const bool recalled = item.back().rating > 1;
        loss -= recalled ? std::log(p.v) : std::log(1.0 - p.v);
        // The derivative of the loss by the predicted probability, which the chain rule then
        // multiplies into each parameter's derivative. At a prediction of 0.9 it is about -1.11
        // for a recalled card and 10 for a forgotten one.
        const double slope = recalled ? -1.0 / p.v : 1.0 / (1.0 - p.v);
        for (std::size_t i = 0; i < fsrs::parameter_count; ++i) gradient[i] += slope * p.d[i];
    }
    EXPECT_NEAR(loss, 4.0466027, 1e-5);
    // The margin grows with the expected value, from 1e-5 near zero to about 3e-4 for the entry of
    // -2.8751316, so large and small entries are tested with similar strictness.
    for (std::size_t i = 0; i < fsrs::parameter_count; ++i)
        EXPECT_NEAR(gradient[i], expected[i], 1e-5 + 1e-4 * std::abs(expected[i])) << "parameter " << i;
}

TEST(FsrsFit, BeatsTheDefaultsOnAnotherLearnersReviews) {
    const auto log = fernwick_testing::simulate_reviews(fernwick_testing::unusual_learner(), 300, 8, 7);
    const auto fitted = fsrs::fit_parameters(log.items);
    ASSERT_TRUE(fitted.has_value()) << fitted.error().message();
    // Bounds are inclusive. A fitted value outside them would be clipped by the scheduler and so
    // would not act as fitted.
    for (std::size_t i = 0; i < fsrs::parameter_count; ++i) {
        EXPECT_GE((*fitted)[i], fsrs::parameter_bounds[i].low) << "parameter " << i;
        EXPECT_LE((*fitted)[i], fsrs::parameter_bounds[i].high) << "parameter " << i;
    }
    // Both sets are scored on the items used for fitting, so this shows that the fit improved on
    // its starting data and not how it does on new reviews.
    const auto by_defaults = fsrs::evaluate(fsrs::default_parameters, log.items);
    const auto by_fit = fsrs::evaluate(*fitted, log.items);
    ASSERT_TRUE(by_defaults && by_fit);
    EXPECT_LT(by_fit->log_loss, by_defaults->log_loss);
    EXPECT_LT(by_fit->rmse_bins, by_defaults->rmse_bins);
    // The same items give the same parameters.
    EXPECT_EQ(fsrs::fit_parameters(log.items), fitted);
}

TEST(FsrsFit, TooFewItemsKeepTheDefaults) {
    const auto log = fernwick_testing::simulate_reviews(fernwick_testing::unusual_learner(), 7, 2, 3);
    // Guards the premise: if the simulation produced more items, the fit might really run and the
    // next check would mean something else.
    ASSERT_EQ(log.items.size(), 7u);
    // Too little data is not an error; the call succeeds and returns the defaults unchanged.
    EXPECT_EQ(fsrs::fit_parameters(log.items), fsrs::default_parameters);
}

TEST(FsrsFit, RefusesMalformedItems) {
    const std::vector<fsrs::Review> lone = {{3, 0}};
    const std::vector<fsrs::Review> rated_five = {{3, 0}, {5, 2}};
    const std::vector<fsrs::Review> late_start = {{3, 2}, {3, 2}};
    const std::vector<fsrs::Review> same_day_end = {{3, 0}, {3, 0}};
    // Valid, and placed first in the list, so that the faulty item sits at index 1 and the error
    // has to name the right one.
    const std::vector<fsrs::Review> good = {{3, 0}, {3, 2}};
    struct Case {
        std::vector<fsrs::Review> item;
        fsrs::Error expected;
        const char* message;
    };
    // Errors hold the zero-based index 1 while the messages say item 2. Each item breaks a single
    // rule, so the expected error doesn't depend on the order of the checks.
    const std::vector<Case> cases = {
        {lone, {fsrs::ErrorCode::item_too_short, 1}, "training item 2 has fewer than two reviews"},
        {rated_five, {fsrs::ErrorCode::item_rating, 1, 5},
         "training item 2 has a review rated 5, but ratings go from 1 to 4"},
        {late_start, {fsrs::ErrorCode::item_first_review, 1},
         "training item 2 does not start with a first review (0 days)"},
        {same_day_end, {fsrs::ErrorCode::item_last_review, 1},
         "training item 2 does not end with a review on a later day"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::vector<fsrs::TrainingItem> items = {good, c.item};
        EXPECT_EQ(fsrs::fit_parameters(items).error(), c.expected);
        // Evaluation must apply the same checks as fitting and report the same error for the same
        // list.
        EXPECT_EQ(fsrs::evaluate(fsrs::default_parameters, items).error(), c.expected);
        EXPECT_EQ(c.expected.message(), c.message);
    }
    EXPECT_EQ(fsrs::evaluate(fsrs::default_parameters, {}).error().code, fsrs::ErrorCode::no_items);
}
