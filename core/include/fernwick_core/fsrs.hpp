// The FSRS-6 spaced-repetition algorithm: the memory model (stability,
// difficulty, retrievability) with its 21 parameters, the next memory states
// of a card for each rating, replaying a review history, checking and
// converting stored parameter lists, evaluating parameters on review
// histories, and fitting the parameters to them.
//
// Numbers follow the published algorithm: 32-bit floats throughout the model,
// the published parameter bounds, and the published optimiser's defaults.
//
// Thread-safety: everything here is a pure function or an immutable value;
// a `Scheduler` may be shared between threads once built.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace fernwick_core::fsrs {

inline constexpr std::size_t parameter_count = 21;
using Parameters = std::array<float, parameter_count>;

// The published FSRS-6 defaults.
inline constexpr Parameters default_parameters = {
    0.212f,  1.2931f, 2.3065f, 8.2956f, 6.4133f, 0.8334f, 3.0194f,
    0.001f,  1.8722f, 0.1666f, 0.796f,  1.4835f, 0.0614f, 0.2629f,
    1.6483f, 0.6014f, 1.8729f, 0.5425f, 0.0912f, 0.0658f, 0.1542f,
};

// The lowest and highest value each parameter may take; a scheduler and
// every optimiser step clip the parameters into these bounds.
struct Bounds {
    float low;
    float high;
};
extern const std::array<Bounds, parameter_count> parameter_bounds;

inline constexpr float min_stability = 0.001f;
inline constexpr float max_stability = 36500.0f;

enum class ErrorCode : std::uint8_t {
    parameter_count,       // `value`: how many parameters were given
    parameter_not_finite,  // `index`: which parameter
    memory_state,          // a memory state that cannot be scheduled
    rating,                // `value`: the rating outside 1..4
    item_too_short,        // `index`: which training item
    item_rating,           // `index`, `value`: the item and its rating
    item_first_review,     // `index`
    item_last_review,      // `index`
    no_items,
    not_enough_data,
    not_finite,            // the optimiser produced non-finite parameters
    evaluation_not_finite, // a log loss or error that is not a finite number
};

// The algorithm's own failures; `message` gives their English text.
struct Error {
    ErrorCode code;
    std::size_t index = 0;
    std::size_t value = 0;

    std::string message() const;
    bool operator==(const Error&) const = default;
};

struct MemoryState {
    float stability;
    float difficulty;
    bool operator==(const MemoryState&) const = default;
};

// One review of a history: its rating (1 again, 2 hard, 3 good, 4 easy) and
// the whole days since the previous review (0 for the first review).
struct Review {
    std::uint32_t rating;
    std::uint32_t delta_days;
    bool operator==(const Review&) const = default;
};

// One training item: a whole review history whose last review is the one
// predicted from the reviews before it. The reviews live elsewhere (items of
// one card usually share them), so an item is a view.
using TrainingItem = std::span<const Review>;

// What a rating leads to: the new memory state and the interval in days that
// reaches the desired retention (not rounded, not clamped).
struct ItemState {
    MemoryState memory;
    float interval;
};

struct NextStates {
    ItemState again;
    ItemState hard;
    ItemState good;
    ItemState easy;
};

// Log loss weighted towards recent items, and the root-mean-square error of
// binned predictions, both as the published optimiser computes them.
struct Evaluation {
    float log_loss;
    float rmse_bins;
};

// Checks a stored parameter list: 21 values are taken as they are, 19 (FSRS-5)
// and 17 (FSRS-4.5) values are converted to 21, an empty list gives the
// defaults, any other length is refused; so is a non-finite value.
std::expected<Parameters, Error> check_parameters(std::span<const float> values);

// `parameters` clipped into `parameter_bounds` (a NaN stays NaN).
Parameters clip_parameters(const Parameters& parameters);

// The algorithm configured with one parameter set (clipped on construction).
class Scheduler {
public:
    explicit Scheduler(const Parameters& parameters);

    const Parameters& parameters() const { return parameters_; }

    // The memory state and interval for each rating, `days_elapsed` after the
    // review that gave `current` (no state: a new card, whose days are
    // ignored). Refused when `current` or any resulting state is not a valid
    // state; a new card is never refused by a scheduler built from checked
    // parameters.
    std::expected<NextStates, Error> next_states(std::optional<MemoryState> current,
                                                 float desired_retention,
                                                 std::uint32_t days_elapsed) const;

    // `next_states`, or a new card's states (no state, 0 days) when `current`
    // is refused. A new card is never refused by a scheduler built from
    // checked parameters, so an error here is an internal fault.
    std::expected<NextStates, Error> next_states_or_new(std::optional<MemoryState> current,
                                                        float desired_retention,
                                                        std::uint32_t days_elapsed) const;

    // The memory state after a whole history, starting from a new card.
    std::expected<MemoryState, Error> replay(std::span<const Review> reviews) const;

    // Days until retrievability falls to `desired_retention`.
    float interval(float stability, float desired_retention) const;

    // Probability of recall `days` after a review that left `stability`.
    float retrievability(float days, float stability) const;

private:
    Parameters parameters_;
};

// Evaluates `parameters` on training items given oldest first (the order
// sets the recency weights). Refuses an empty list and malformed items.
std::expected<Evaluation, Error> evaluate(const Parameters& parameters,
                                          std::span<const TrainingItem> items);

// Fits the 21 parameters to training items given oldest first, with the
// published optimiser's defaults: outlier filter, pre-training of the initial
// stabilities, Adam (learning rate 0.04, cosine-annealed) for 5 epochs in
// batches of 512 with a fixed seed, histories up to 256 reviews, an L2 pull
// towards the starting values and clipping after every step. Fewer than 8
// usable items give the defaults.
std::expected<Parameters, Error> fit_parameters(std::span<const TrainingItem> items);

}  // namespace fernwick_core::fsrs
