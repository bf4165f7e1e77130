/*
 * Turns parameter lists and review histories into memory states, review intervals and quality
 * figures for the FSRS memory model. A raw list first goes through check_parameters, which brings
 * the shorter layouts to full length; the Scheduler constructor then clips the values to
 * parameter_bounds. The Scheduler methods build a detail::Model from those stored values and
 * change no state, so they can be called in any order. Failures travel as an Error inside
 * std::expected. evaluate() checks the items before detail::evaluate_checked scores them, because
 * the scoring relies on those checks.
 */
#include "fernwick_core/fsrs.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <tuple>
#include <vector>

#include "fsrs_model.hpp"

namespace fernwick_core::fsrs {

namespace {

// A parameter list of the FSRS-5 era carries no forgetting-curve decay: its
// curve had the fixed decay 0.5.
constexpr float fsrs5_decay = 0.5f;

}  // namespace

// Row i limits parameter i, so the rows must keep the order of the parameter list. The first four
// belong to the initial stabilities for ratings 1 to 4, the last to the forgetting-curve decay.
const std::array<Bounds, parameter_count> parameter_bounds = {{
    {min_stability, detail::max_initial_stability},
    {min_stability, detail::max_initial_stability},
    {min_stability, detail::max_initial_stability},
    {min_stability, detail::max_initial_stability},
    {1.0f, 10.0f},
    {0.001f, 4.0f},
    {0.001f, 4.0f},
    {0.001f, 0.75f},
    {0.0f, 4.5f},
    {0.0f, 0.8f},
    {0.001f, 3.5f},
    {0.001f, 5.0f},
    {0.001f, 0.25f},
    {0.001f, 0.9f},
    {0.0f, 4.0f},
    {0.0f, 1.0f},
    {1.0f, 6.0f},
    {0.0f, 2.0f},
    {0.0f, 2.0f},
    {0.0f, 0.8f},
    {0.1f, 0.8f},
}};

std::string Error::message() const {
    switch (code) {
    case ErrorCode::parameter_count:
        return fmt::format("{} parameters were given, but the memory model takes 0, 17, 19 or 21",
                           value);
    case ErrorCode::parameter_not_finite:
        return fmt::format("parameter {} is not a finite number", index + 1);
    case ErrorCode::memory_state:
        return "the memory state is not a valid stability and difficulty";
    case ErrorCode::rating:
        return fmt::format("a review is rated {}, but ratings go from 1 to 4", value);
    case ErrorCode::item_too_short:
        return fmt::format("training item {} has fewer than two reviews", index + 1);
    case ErrorCode::item_rating:
        return fmt::format("training item {} has a review rated {}, but ratings go from 1 to 4",
                           index + 1, value);
    case ErrorCode::item_first_review:
        return fmt::format("training item {} does not start with a first review (0 days)",
                           index + 1);
    case ErrorCode::item_last_review:
        return fmt::format("training item {} does not end with a review on a later day",
                           index + 1);
    case ErrorCode::no_items:
        return "there are no training items";
    case ErrorCode::not_enough_data:
        return "the review log holds too few first reviews on a later day";
    case ErrorCode::not_finite:
        return "the optimisation gave parameters that are not finite numbers";
    case ErrorCode::evaluation_not_finite:
        return "the evaluation gave a log loss or error that is not a finite number";
    }
    return "unknown memory-model error";
}

// Brings a list of 0, 17, 19 or 21 values to the current layout; an empty list stands for the
// defaults. The values are not clipped here: the Scheduler constructor and
// detail::evaluate_checked do that.
std::expected<Parameters, Error> check_parameters(std::span<const float> values) {
    Parameters parameters{};
    switch (values.size()) {
    case 0:
        return default_parameters;
    case 17:
        // FSRS-4.5 to FSRS-6: the initial difficulty moved from the "again"
        // answer to the "good" one and became exponential in the rating.
        std::copy(values.begin(), values.end(), parameters.begin());
        // This line must run before the next one, since both need the old parameters[5]. With old
        // values 5 and 1 at positions 4 and 5, the new ones are 1 * 2 + 5 = 7 and ln(1 * 3 + 1) /
        // 3, about 0.46.
        parameters[4] = std::fma(parameters[5], 2.0f, parameters[4]);
        parameters[5] = std::log(std::fma(parameters[5], 3.0f, 1.0f)) / 3.0f;
        parameters[6] += 0.5f;
        parameters[17] = 0.0f;
        parameters[18] = 0.0f;
        parameters[19] = 0.0f;
        parameters[20] = fsrs5_decay;
        break;
    case 19:
        std::copy(values.begin(), values.end(), parameters.begin());
        parameters[19] = 0.0f;
        parameters[20] = fsrs5_decay;
        break;
    case parameter_count:
        std::copy(values.begin(), values.end(), parameters.begin());
        break;
    default:
        return std::unexpected(Error{.code = ErrorCode::parameter_count, .value = values.size()});
    }
    // Runs after the conversion, so it also catches a value that the conversion made non-finite: a
    // 17-value list with -1 at position 5 leads to the logarithm of -2, which is NaN.
    for (std::size_t i = 0; i < parameter_count; ++i) {
        if (!std::isfinite(parameters[i]))
            return std::unexpected(Error{.code = ErrorCode::parameter_not_finite, .index = i});
    }
    return parameters;
}

Parameters clip_parameters(const Parameters& parameters) {
    Parameters clipped = parameters;
    for (std::size_t i = 0; i < parameter_count; ++i)
        clipped[i] = detail::clamp_value(parameters[i], parameter_bounds[i].low,
                                         parameter_bounds[i].high);
    return clipped;
}

Scheduler::Scheduler(const Parameters& parameters) : parameters_(clip_parameters(parameters)) {}

namespace {

bool finite_state(const detail::State<float>& state) {
    return std::isfinite(state.stability) && std::isfinite(state.difficulty);
}

}  // namespace

std::expected<NextStates, Error> Scheduler::next_states(std::optional<MemoryState> current,
                                                        float desired_retention,
                                                        std::uint32_t days_elapsed) const {
    const detail::Model<float> model(parameters_);
    // Difficulty only has to be finite, while stability must also be above zero. Without a current
    // state the model starts from a first review, and days_elapsed is not used.
    if (current && !(std::isfinite(current->stability) && std::isfinite(current->difficulty) &&
                     current->stability > 0.0f))
        return std::unexpected(Error{.code = ErrorCode::memory_state});
    std::array<ItemState, 4> states{};
    for (std::uint32_t rating = 1; rating <= 4; ++rating) {
        const detail::State<float> state =
            current ? model.next({current->stability, current->difficulty}, days_elapsed, rating)
                    : model.first(rating);
        if (!finite_state(state)) return std::unexpected(Error{.code = ErrorCode::memory_state});
        states[rating - 1] = {{state.stability, state.difficulty},
                              interval(state.stability, desired_retention)};
    }
    return NextStates{states[0], states[1], states[2], states[3]};
}

std::expected<NextStates, Error> Scheduler::next_states_or_new(std::optional<MemoryState> current,
                                                               float desired_retention,
                                                               std::uint32_t days_elapsed) const {
    auto next = next_states(current, desired_retention, days_elapsed);
    // A failure with a current state leads to a second try that discards that state. Without one,
    // a retry would repeat the same computation, so the error is returned as it is.
    if (!next && current) return next_states(std::nullopt, desired_retention, 0);
    return next;
}

std::expected<MemoryState, Error> Scheduler::replay(std::span<const Review> reviews) const {
    if (reviews.empty()) return std::unexpected(Error{.code = ErrorCode::memory_state});
    for (const Review& review : reviews) {
        if (review.rating < 1 || review.rating > 4)
            return std::unexpected(Error{.code = ErrorCode::rating, .value = review.rating});
    }
    const detail::State<float> state = detail::Model<float>(parameters_).replay(reviews);
    if (!finite_state(state)) return std::unexpected(Error{.code = ErrorCode::memory_state});
    return MemoryState{state.stability, state.difficulty};
}

float Scheduler::interval(float stability, float desired_retention) const {
    const detail::Model<float> model(parameters_);
    // Solves (1 + factor * t / stability)^decay = desired_retention for the days t. With decay
    // -0.5, factor 0.2346 and stability 10, a retention of 0.8 gives 10 * (1.5625 - 1) / 0.2346,
    // about 24 days. The result is neither rounded nor limited.
    return stability * (std::pow(desired_retention, 1.0f / model.decay) - 1.0f) / model.factor;
}

float Scheduler::retrievability(float days, float stability) const {
    return detail::Model<float>(parameters_).retrievability(days, stability);
}

namespace detail {

std::expected<void, Error> check_items(std::span<const TrainingItem> items) {
    if (items.empty()) return std::unexpected(Error{.code = ErrorCode::no_items});
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TrainingItem item = items[i];
        // Has to come before front() and back() below, which need a non-empty item.
        if (item.size() < 2) return std::unexpected(Error{.code = ErrorCode::item_too_short, .index = i});
        for (const Review& review : item) {
            if (review.rating < 1 || review.rating > 4)
                return std::unexpected(
                    Error{.code = ErrorCode::item_rating, .index = i, .value = review.rating});
        }
        if (item.front().delta_days != 0)
            return std::unexpected(Error{.code = ErrorCode::item_first_review, .index = i});
        // This rule gives each item a later-day review, which first_long_term_days has to find,
        // and a last gap whose logarithm error_matrix_cell can take.
        if (item.back().delta_days == 0)
            return std::unexpected(Error{.code = ErrorCode::item_last_review, .index = i});
    }
    return {};
}

// The weight rises with the cube of the position, from 0.25 for the first item to 1 for the last,
// so the order of the items matters. Of three items the middle one sits at 0.5 and gets 0.25 +
// 0.75 * 0.125 = 0.34375.
std::vector<float> recency_weights(std::size_t count) {
    std::vector<float> weights(count);
    // The lower limit of 1 avoids dividing by zero for a single item, which then gets weight 0.25.
    const float last = std::max(static_cast<float>(count) - 1.0f, 1.0f);
    for (std::size_t i = 0; i < count; ++i) {
        const float position = static_cast<float>(i) / last;
        weights[i] = 0.25f + 0.75f * position * position * position;
    }
    return weights;
}

std::size_t long_term_reviews(TrainingItem item) {
    return static_cast<std::size_t>(
        std::count_if(item.begin(), item.end(), [](const Review& r) { return r.delta_days > 0; }));
}

namespace {

// Rounds a count down to a power of `base` and scales it: the bins of the
// published error matrix.
std::uint32_t bin(double count, double scale, double base) {
    // The count must be above zero, as its logarithm is taken. Ten days with scale 248 and base
    // 3.62 give floor(1.79) = 1, and so the bin 248 * 3.62, rounded to 898.
    const double power = std::floor(std::log(count) / std::log(base));
    return static_cast<std::uint32_t>(std::round(scale * std::pow(base, power)));
}

// Which cell of the error matrix an item falls into: by the days before its
// predicted review, its number of reviews on later days, and its lapses.
std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> error_matrix_cell(TrainingItem item) {
    const double days = item.back().delta_days;
    const std::uint32_t days_bin = bin(days, 2.48 * 100.0, 3.62);
    const std::uint32_t length_bin = bin(static_cast<double>(long_term_reviews(item)) + 1.0, 1.99, 1.89);
    // The predicted review is left out, so its own outcome does not decide the cell it is scored
    // in. Failures repeated on the same day do not count as lapses.
    const TrainingItem history = item.first(item.size() - 1);
    const auto lapses = std::count_if(history.begin(), history.end(), [](const Review& r) {
        return r.rating == 1 && r.delta_days > 0;
    });
    // Zero lapses get a bin of their own, as bin() cannot take the logarithm of 0.
    const std::uint32_t lapse_bin = lapses == 0 ? 0 : bin(static_cast<double>(lapses), 1.65, 1.73);
    return {days_bin, length_bin, lapse_bin};
}

}  // namespace

// Gathers two figures in one pass: the recency-weighted mean log loss, and the root mean square
// gap between predicted and actual recall over the cells of the error matrix. An empty span would
// divide zero by zero, so check_items must have passed.
Evaluation evaluate_checked(const Parameters& parameters, std::span<const TrainingItem> items) {
    const Model<float> model(clip_parameters(parameters));
    const std::vector<float> weights = recency_weights(items.size());
    struct Cell {
        double predicted = 0.0;
        double actual = 0.0;
        double count = 0.0;
        double weight = 0.0;
    };
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, Cell> cells;
    double loss = 0.0;
    double weight_sum = 0.0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const double p = model.predict(items[i]);
        const double label = items[i].back().rating > 1 ? 1.0 : 0.0;
        loss -= (label * std::log(p) + (1.0 - label) * std::log(1.0 - p)) * weights[i];
        weight_sum += weights[i];
        Cell& cell = cells[error_matrix_cell(items[i])];
        cell.predicted += p;
        cell.actual += label;
        cell.count += 1.0;
        cell.weight += weights[i];
    }
    double squared = 0.0;
    double cell_weights = 0.0;
    for (const auto& [key, cell] : cells) {
        // The averages within a cell are plain; the recency weights only set how much the cell
        // counts. Predictions 0.9 and 0.7 with one recall out of two give 0.8 - 0.5 = 0.3, so 0.09
        // times the cell's weight is added.
        const double difference = cell.predicted / cell.count - cell.actual / cell.count;
        squared += difference * difference * cell.weight;
        cell_weights += cell.weight;
    }
    return {static_cast<float>(loss / weight_sum), static_cast<float>(std::sqrt(squared / cell_weights))};
}

}  // namespace detail

std::expected<Evaluation, Error> evaluate(const Parameters& parameters,
                                          std::span<const TrainingItem> items) {
    if (auto checked = detail::check_items(items); !checked) return std::unexpected(checked.error());
    return detail::evaluate_checked(parameters, items);
}

}  // namespace fernwick_core::fsrs
