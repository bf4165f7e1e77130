// The FSRS-6 model equations, written once for any number type: plain floats
// for scheduling and evaluation, and dual numbers (a float with its partial
// derivatives by the 21 parameters) for the optimiser's gradients.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fernwick_core/fsrs.hpp"

namespace fernwick_core::fsrs::detail {

inline constexpr float min_difficulty = 1.0f;
inline constexpr float max_difficulty = 10.0f;
// The published upper bound of an initial stability.
inline constexpr float max_initial_stability = 100.0f;

// A value with its gradient by the parameters, carried forward through every
// operation (forward-mode automatic differentiation).
struct Dual {
    float v = 0.0f;
    std::array<float, parameter_count> d{};

    Dual() = default;
    Dual(float value) : v(value) {}  // NOLINT: constants mix freely with duals

    static Dual variable(float value, std::size_t index) {
        Dual x(value);
        x.d[index] = 1.0f;
        return x;
    }
};

inline float value_of(float x) { return x; }
inline float value_of(const Dual& x) { return x.v; }

inline Dual operator+(const Dual& a, const Dual& b) {
    Dual r(a.v + b.v);
    for (std::size_t i = 0; i < parameter_count; ++i) r.d[i] = a.d[i] + b.d[i];
    return r;
}
inline Dual operator-(const Dual& a, const Dual& b) {
    Dual r(a.v - b.v);
    for (std::size_t i = 0; i < parameter_count; ++i) r.d[i] = a.d[i] - b.d[i];
    return r;
}
inline Dual operator-(const Dual& a) {
    Dual r(-a.v);
    for (std::size_t i = 0; i < parameter_count; ++i) r.d[i] = -a.d[i];
    return r;
}
inline Dual operator*(const Dual& a, const Dual& b) {
    Dual r(a.v * b.v);
    for (std::size_t i = 0; i < parameter_count; ++i) r.d[i] = a.d[i] * b.v + b.d[i] * a.v;
    return r;
}
inline Dual operator/(const Dual& a, const Dual& b) {
    Dual r(a.v / b.v);
    const float inverse = 1.0f / b.v;
    for (std::size_t i = 0; i < parameter_count; ++i)
        r.d[i] = (a.d[i] - r.v * b.d[i]) * inverse;
    return r;
}
// A dual with a plain constant on one side: the constant has no derivatives.
inline Dual operator+(const Dual& a, float b) {
    Dual r = a;
    r.v += b;
    return r;
}
inline Dual operator+(float a, const Dual& b) { return b + a; }
inline Dual operator-(const Dual& a, float b) {
    Dual r = a;
    r.v -= b;
    return r;
}
inline Dual operator-(float a, const Dual& b) {
    Dual r = -b;
    r.v = a - b.v;
    return r;
}
inline Dual operator*(const Dual& a, float b) {
    Dual r(a.v * b);
    for (std::size_t i = 0; i < parameter_count; ++i) r.d[i] = a.d[i] * b;
    return r;
}
inline Dual operator*(float a, const Dual& b) { return b * a; }
inline Dual operator/(const Dual& a, float b) {
    Dual r(a.v / b);
    const float inverse = 1.0f / b;
    for (std::size_t i = 0; i < parameter_count; ++i) r.d[i] = a.d[i] * inverse;
    return r;
}
inline Dual operator/(float a, const Dual& b) {
    Dual r(a / b.v);
    const float slope = -r.v / b.v;
    for (std::size_t i = 0; i < parameter_count; ++i) r.d[i] = slope * b.d[i];
    return r;
}

// Scales every derivative by `slope`: the chain rule for a function of one value.
inline Dual chain(float result, float slope, const Dual& x) {
    Dual r(result);
    for (std::size_t i = 0; i < parameter_count; ++i) r.d[i] = slope * x.d[i];
    return r;
}
inline Dual exp(const Dual& x) {
    const float e = std::exp(x.v);
    return chain(e, e, x);
}
inline Dual log(const Dual& x) { return chain(std::log(x.v), 1.0f / x.v, x); }
// base^exponent for a positive base.
inline Dual pow(const Dual& base, const Dual& exponent) {
    Dual r(std::pow(base.v, exponent.v));
    const float by_base = exponent.v * std::pow(base.v, exponent.v - 1.0f);
    const float by_exponent = r.v * std::log(base.v);
    for (std::size_t i = 0; i < parameter_count; ++i)
        r.d[i] = by_base * base.d[i] + by_exponent * exponent.d[i];
    return r;
}

using std::exp;
using std::log;
using std::pow;

// Clamping keeps NaN (so that a broken state is noticed) and, like the
// published model, passes no gradient through a bound that is hit.
template <class T>
T clamp_value(const T& x, float low, float high) {
    if (value_of(x) < low) return T(low);
    if (value_of(x) > high) return T(high);
    return x;
}
template <class T>
T at_least(const T& x, float low) {
    return value_of(x) < low ? T(low) : x;
}

template <class T>
struct State {
    T stability;
    T difficulty;
};

// A parameter set with the values every step derives from it.
template <class T>
struct Model {
    std::array<T, parameter_count> w;
    T decay;
    T factor;
    T success_scale;        // e^w8
    T easy_difficulty;      // initial difficulty of an easy first answer
    T failure_floor_scale;  // e^(w17 w18)
    T minus_w9;
    T minus_w12;
    T minus_w19;

    explicit Model(const std::array<T, parameter_count>& weights)
        : w(weights),
          decay(-w[20]),
          factor(exp(std::log(0.9f) / decay) - 1.0f),
          success_scale(exp(w[8])),
          easy_difficulty(initial_difficulty(4)),
          failure_floor_scale(exp(w[17] * w[18])),
          minus_w9(-w[9]),
          minus_w12(-w[12]),
          minus_w19(-w[19]) {}

    T initial_difficulty(std::uint32_t rating) const {
        return w[4] - exp(w[5] * static_cast<float>(rating - 1)) + 1.0f;
    }

    T retrievability(float days, const T& stability) const {
        return pow(days / stability * factor + 1.0f, decay);
    }

    State<T> first(std::uint32_t rating) const {
        return {clamp_value(w[rating - 1], min_stability, max_stability),
                clamp_value(initial_difficulty(rating), min_difficulty, max_difficulty)};
    }

    State<T> next(const State<T>& last, std::uint32_t delta_days, std::uint32_t rating) const {
        const T& s = last.stability;
        const T& d = last.difficulty;
        const float grade = static_cast<float>(rating);
        T stability;
        if (delta_days == 0) {
            // Another review on the same day.
            T increase = exp(w[17] * ((grade - 3.0f) + w[18])) * pow(s, minus_w19);
            if (rating >= 2) increase = at_least(increase, 1.0f);
            stability = s * increase;
        } else {
            const T r = retrievability(static_cast<float>(delta_days), s);
            if (rating == 1) {
                const T forgotten = w[11] * pow(d, minus_w12) * (pow(s + 1.0f, w[13]) - 1.0f) *
                                    exp((1.0f - r) * w[14]);
                const T floor = s / failure_floor_scale;
                stability = value_of(floor) < value_of(forgotten) ? floor : forgotten;
            } else {
                T gain = success_scale * (11.0f - d) * pow(s, minus_w9) * (exp((1.0f - r) * w[10]) - 1.0f);
                if (rating == 2) gain = gain * w[15];
                if (rating == 4) gain = gain * w[16];
                stability = s * (gain + 1.0f);
            }
        }
        const T change = -w[6] * (grade - 3.0f);
        const T damped = d + (10.0f - d) * (change / 9.0f);
        const T reverted = w[7] * (easy_difficulty - damped) + damped;
        return {clamp_value(stability, min_stability, max_stability),
                clamp_value(reverted, min_difficulty, max_difficulty)};
    }

    // The state after every review of `reviews` (at least one).
    State<T> replay(std::span<const Review> reviews) const {
        State<T> state = first(reviews.front().rating);
        for (const Review& review : reviews.subspan(1))
            state = next(state, review.delta_days, review.rating);
        return state;
    }

    // The predicted probability that the last review of an item succeeds.
    T predict(TrainingItem item) const {
        const State<T> state = replay(item.first(item.size() - 1));
        return retrievability(static_cast<float>(item.back().delta_days), state.stability);
    }
};

// Items are checked once at the entry points; the model assumes valid items:
// at least two reviews rated 1..4, the first on day 0, the last on a later day.
std::expected<void, Error> check_items(std::span<const TrainingItem> items);

// The published weights of items given oldest first: from 0.25 for the
// oldest, rising with the cube of the position, to 1 for the newest.
std::vector<float> recency_weights(std::size_t count);

// How many reviews of an item came on a later day than the one before.
std::size_t long_term_reviews(TrainingItem item);

// `evaluate` on items that passed `check_items`.
Evaluation evaluate_checked(const Parameters& parameters, std::span<const TrainingItem> items);

}  // namespace fernwick_core::fsrs::detail
