// Synthetic review logs for tests and benchmarks: a learner whose memory
// follows FSRS-6 with known parameters studies cards on the schedule those
// parameters give, remembering each card with the predicted probability.
// Deterministic for a given seed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "fernwick_core/fsrs.hpp"

namespace fernwick_testing {

namespace fsrs = fernwick_core::fsrs;

struct SyntheticReviews {
    // One history per card, and the study day of each of its reviews.
    std::vector<std::vector<fsrs::Review>> histories;
    std::vector<std::vector<std::int64_t>> days;
    // Every review after the first on a later day, as a training item (a
    // view into `histories`), oldest first.
    std::vector<fsrs::TrainingItem> items;
    std::size_t review_count = 0;
};

// Parameters of a learner who differs clearly from the defaults.
inline fsrs::Parameters unusual_learner() {
    fsrs::Parameters w = fsrs::default_parameters;
    w[0] = 0.6f;
    w[1] = 2.0f;
    w[2] = 5.5f;
    w[3] = 18.0f;
    w[8] = 1.3f;
    w[11] = 2.2f;
    w[20] = 0.35f;
    return w;
}

inline SyntheticReviews simulate_reviews(const fsrs::Parameters& truth, std::size_t cards,
                                         std::size_t reviews_per_card, std::uint64_t seed) {
    const fsrs::Scheduler scheduler(truth);
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    auto pick = [&](double again, double hard, double good) -> std::uint32_t {
        const double u = uniform(random);
        return u < again ? 1 : u < again + hard ? 2 : u < again + hard + good ? 3 : 4;
    };
    SyntheticReviews log;
    log.histories.resize(cards);
    log.days.resize(cards);
    for (std::size_t card = 0; card < cards; ++card) {
        auto& history = log.histories[card];
        auto& days = log.days[card];
        std::int64_t day = static_cast<std::int64_t>(card % 200);  // cards start on different days
        std::uint32_t rating = pick(0.25, 0.1, 0.55);
        history.push_back({rating, 0});
        days.push_back(day);
        fsrs::MemoryState state = *scheduler.replay(history);
        while (history.size() < reviews_per_card) {
            std::uint32_t delta = 0;
            if (rating == 1 && uniform(random) < 0.5) {
                delta = 0;  // studied again the same day
            } else {
                const float interval = scheduler.interval(state.stability, 0.9f);
                const double fuzz = 0.8 + 0.4 * uniform(random);
                delta = static_cast<std::uint32_t>(std::clamp(std::lround(interval * fuzz), 1L, 3650L));
            }
            const double recall = delta == 0 ? 0.95 : scheduler.retrievability(static_cast<float>(delta), state.stability);
            rating = uniform(random) < recall ? pick(0.0, 0.15, 0.75) : 1;
            day += delta;
            history.push_back({rating, delta});
            days.push_back(day);
            const fsrs::NextStates next = *scheduler.next_states(state, 0.9f, delta);
            const fsrs::ItemState* chosen[] = {&next.again, &next.hard, &next.good, &next.easy};
            state = chosen[rating - 1]->memory;
        }
        log.review_count += history.size();
    }
    std::vector<std::tuple<std::int64_t, std::size_t, std::size_t>> order;  // (day, card, length)
    for (std::size_t card = 0; card < cards; ++card) {
        for (std::size_t i = 1; i < log.histories[card].size(); ++i) {
            if (log.histories[card][i].delta_days > 0) order.emplace_back(log.days[card][i], card, i + 1);
        }
    }
    std::sort(order.begin(), order.end());
    for (const auto& [day, card, length] : order)
        log.items.emplace_back(log.histories[card].data(), length);
    return log;
}

}  // namespace fernwick_testing
