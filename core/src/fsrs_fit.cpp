// Fitting the FSRS-6 parameters to training items, following the published
// optimiser step by step: outlier filter, pre-training of the four initial
// stabilities, then Adam on the whole model with an L2 pull towards the
// starting values, keeping the parameters of the epoch with the lowest loss.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <vector>

#include "fernwick_core/fsrs.hpp"
#include "fsrs_model.hpp"

namespace fernwick_core::fsrs {

namespace {

constexpr std::size_t min_items = 8;
constexpr std::size_t min_items_for_training = 64;
constexpr std::size_t epochs = 5;
constexpr std::size_t batch_size = 512;
constexpr std::size_t max_history = 256;
constexpr double learning_rate = 0.04;
// A fixed seed makes each fit of the same items shuffle the batches the same way.
constexpr std::uint64_t seed = 2023;
constexpr double l2_weight = 1.0;
constexpr double adam_beta1 = 0.9;
constexpr double adam_beta2 = 0.999;
constexpr double adam_epsilon = 1e-8;
using detail::max_initial_stability;

// How far each parameter usually lies from the defaults across learners; the
// L2 pull is measured in these units.
constexpr std::array<double, parameter_count> parameter_spread = {
    6.43, 9.66, 17.58, 27.85, 0.57, 0.28, 0.6,  0.12, 0.39, 0.18, 0.33,
    0.3,  0.09, 0.16,  0.57,  0.25, 1.03, 0.31, 0.32, 0.14, 0.27,
};

std::uint32_t first_rating(TrainingItem item) { return item.front().rating; }

// Dereferences the search result without a test, so the item must contain a later-day review.
// detail::check_items makes sure of that.
std::uint32_t first_long_term_days(TrainingItem item) {
    return std::find_if(item.begin(), item.end(), [](const Review& r) { return r.delta_days > 0; })
        ->delta_days;
}

bool recalled(TrainingItem item) { return item.back().rating > 1; }

struct PreparedItems {
    // Items whose predicted review is the first on a later day: they give the
    // initial stabilities.
    std::vector<TrainingItem> initialization;
    // Includes the items in initialization, as both lists leave out the same first intervals.
    // fit_parameters compares the two sizes on that basis.
    std::vector<TrainingItem> training;
};

// Splits off the items for pre-training and drops rare or extreme first
// intervals: within each first rating, the smallest groups of one first
// interval until 5 % (at least 20) of the items are gone, and every group of
// fewer than 6 items or with a first interval above 100 days (365 after an
// easy first answer). Training items with a dropped first interval go too.
PreparedItems prepare_items(std::span<const TrainingItem> items) {
    std::map<std::uint32_t, std::map<std::uint32_t, std::vector<TrainingItem>>> groups;
    for (TrainingItem item : items) {
        if (detail::long_term_reviews(item) == 1)
            groups[first_rating(item)][item.back().delta_days].push_back(item);
    }
    PreparedItems prepared;
    std::array<std::set<std::uint32_t>, 5> removed;
    for (auto& [rating, by_days] : groups) {
        std::vector<std::pair<std::uint32_t, std::vector<TrainingItem>*>> sub_groups;
        std::size_t total = 0;
        for (auto& [days, group] : by_days) {
            sub_groups.emplace_back(days, &group);
            total += group.size();
        }
        // Smallest groups first; among equal sizes the shorter interval first.
        std::sort(sub_groups.begin(), sub_groups.end(), [](const auto& a, const auto& b) {
            if (a.second->size() != b.second->size()) return a.second->size() < b.second->size();
            return a.first < b.first;
        });
        std::size_t removed_count = 0;
        const std::uint32_t max_days = rating == 4 ? 365 : 100;
        for (const auto& [days, group] : sub_groups) {
            // Groups are dropped while the running count stays below the limit. With 1000 items
            // the limit is 50, so groups of 10 and 20 go and one of 30 passes, as do the larger
            // ones sorted after it. The size test still matters then: with 16 items gone and a
            // limit of 20, a group of 4 passes but is dropped as too small.
            if (removed_count + group->size() >= std::max<std::size_t>(20, total / 20)) {
                if (group->size() >= 6 && days <= max_days)
                    prepared.initialization.insert(prepared.initialization.end(), group->begin(),
                                                   group->end());
                else
                    removed[rating].insert(days);
            } else {
                removed_count += group->size();
                removed[rating].insert(days);
            }
        }
    }
    for (TrainingItem item : items) {
        if (!removed[first_rating(item)].contains(first_long_term_days(item)))
            prepared.training.push_back(item);
    }
    return prepared;
}

double average_recall(std::span<const TrainingItem> items) {
    const auto recalls = std::count_if(items.begin(), items.end(), recalled);
    return items.empty() ? 0.0 : static_cast<double>(recalls) / static_cast<double>(items.size());
}

// Initial stabilities by first rating (index 1..4), absent where unknown.
using RatingValues = std::array<std::optional<float>, 5>;
using RatingCounts = std::array<std::uint32_t, 5>;

// The published pre-training curve keeps the default decay.
double default_curve(double days, double stability) {
    // The factor makes recall 0.9 when days equals stability: factor + 1 is 0.9^(1 / decay), and
    // raising that to decay gives 0.9 back.
    const double decay = -static_cast<double>(default_parameters[20]);
    const double factor = std::pow(0.9, 1.0 / decay) - 1.0;
    return std::pow(days / stability * factor + 1.0, decay);
}

struct RecallPoint {
    double days;
    double recall;
    double count;
};

// The stability that best explains the recall after the first interval, by
// ternary search, with a small pull towards the default.
float search_stability(const std::vector<RecallPoint>& points, double default_stability) {
    auto loss = [&](double stability) {
        double total = 0.0;
        for (const RecallPoint& point : points) {
            const double p = default_curve(point.days, stability);
            total -= (point.recall * std::log(p) + (1.0 - point.recall) * std::log(1.0 - p)) *
                     point.count;
        }
        // The pull costs 1 for every 16 days of distance from the default, whatever the number of
        // reviews, so it matters for sparse data and fades as the counts grow.
        return total + std::abs(stability - default_stability) / 16.0;
    };
    double low = min_stability;
    double high = max_initial_stability;
    double best = default_stability;
    // Each round cuts a third off the range on the side with the higher loss, which relies on the
    // loss having a single minimum. The iteration cap ends the search where neighbouring doubles
    // lie further apart than epsilon, as they do above 2, and the gap may stop shrinking.
    for (int iteration = 0; high - low > std::numeric_limits<double>::epsilon() && iteration < 1000;
         ++iteration) {
        const double third = low + (high - low) / 3.0;
        const double two_thirds = high - (high - low) / 3.0;
        if (loss(third) < loss(two_thirds))
            high = two_thirds;
        else
            low = third;
        best = (high + low) / 2.0;
    }
    return static_cast<float>(best);
}

// Orders the initial stabilities (a higher first rating never gets a lower
// stability; the rating seen more often decides) and fills in the missing
// ones from the known ones with the published ratios.
std::expected<std::array<float, 4>, Error> smooth_and_fill(RatingValues s, const RatingCounts& counts) {
    // Matters for the second call from fit_parameters, where each rating has a trained value: one
    // without pre-training items is cleared here and rebuilt from the others.
    for (std::uint32_t rating = 1; rating <= 4; ++rating) {
        if (counts[rating] == 0) s[rating].reset();
    }
    constexpr std::array<std::pair<int, int>, 6> pairs = {
        {{1, 2}, {2, 3}, {3, 4}, {1, 3}, {2, 4}, {1, 4}}};
    // Neighbours are compared first, and the wider pairs bridge a missing rating. If rating 1 has
    // 5 days from 10 items and rating 2 has 3 days from 40, rating 1 takes 3. With equal counts
    // the lower rating also takes the value of the higher one.
    for (const auto& [small, big] : pairs) {
        if (s[small] && s[big] && *s[small] > *s[big]) {
            if (counts[small] > counts[big])
                s[big] = s[small];
            else
                s[small] = s[big];
        }
    }
    // The fills below rest on two relations: s2 = s1^w1 * s3^(1 - w1) and s3 = s2^(1 - w2) *
    // s4^w2. The other formulas are these solved for a different term, or both solved together, so
    // a change to either has to reach the branches of cases 2 and 3 alike. With s1 = 1 and s3 =
    // 10, s2 is 10^0.59, about 3.9.
    constexpr float w1 = 0.41f;
    constexpr float w2 = 0.54f;
    const auto p = [](float base, float exponent) { return std::pow(base, exponent); };
    const int known = static_cast<int>(std::count_if(s.begin() + 1, s.end(), [](auto v) { return v.has_value(); }));
    switch (known) {
    case 0:
        return std::unexpected(Error{.code = ErrorCode::not_enough_data});
    case 1: {
        const int rating = static_cast<int>(std::find_if(s.begin() + 1, s.end(), [](auto v) { return v.has_value(); }) - s.begin());
        // One known value scales all four defaults alike: if it is twice its default, the others
        // double too.
        const float factor = *s[rating] / default_parameters[rating - 1];
        for (int r = 1; r <= 4; ++r) s[r] = default_parameters[r - 1] * factor;
        break;
    }
    case 2:
        if (s[3] && s[4]) {
            const float r3 = *s[3], r4 = *s[4];
            const float r2 = p(r3, 1.0f / (1.0f - w2)) * p(r4, 1.0f - 1.0f / (1.0f - w2));
            s[2] = r2;
            s[1] = p(r2, 1.0f / w1) * p(r3, 1.0f - 1.0f / w1);
        } else if (s[2] && s[4]) {
            const float r2 = *s[2], r4 = *s[4];
            const float r3 = p(r2, 1.0f - w2) * p(r4, w2);
            s[3] = r3;
            s[1] = p(r2, 1.0f / w1) * p(r3, 1.0f - 1.0f / w1);
        } else if (s[2] && s[3]) {
            const float r2 = *s[2], r3 = *s[3];
            s[4] = p(r2, 1.0f - 1.0f / w2) * p(r3, 1.0f / w2);
            s[1] = p(r2, 1.0f / w1) * p(r3, 1.0f - 1.0f / w1);
        } else if (s[1] && s[4]) {
            const float r1 = *s[1], r4 = *s[4];
            // Ratings 2 and 3 depend on each other here, so the two relations are solved together,
            // with w1 + w2 - w1 * w2 = 0.7286 as the denominator. With s1 = 1 and s4 = 16, s2 is
            // about 3.4 and s3 about 7.8.
            const float denominator = std::fma(w1, -w2, w1 + w2);
            s[2] = p(r1, w1 / denominator) * p(r4, 1.0f - w1 / denominator);
            s[3] = p(r1, 1.0f - w2 / denominator) * p(r4, w2 / denominator);
        } else if (s[1] && s[3]) {
            const float r1 = *s[1], r3 = *s[3];
            const float r2 = p(r1, w1) * p(r3, 1.0f - w1);
            s[2] = r2;
            s[4] = p(r2, 1.0f - 1.0f / w2) * p(r3, 1.0f / w2);
        } else {
            const float r1 = *s[1], r2 = *s[2];
            const float r3 = p(r1, 1.0f - 1.0f / (1.0f - w1)) * p(r2, 1.0f / (1.0f - w1));
            s[3] = r3;
            s[4] = p(r2, 1.0f - 1.0f / w2) * p(r3, 1.0f / w2);
        }
        break;
    case 3:
        if (!s[1])
            s[1] = p(*s[2], 1.0f / w1) * p(*s[3], 1.0f - 1.0f / w1);
        else if (!s[2])
            s[2] = p(*s[1], w1) * p(*s[3], 1.0f - w1);
        else if (!s[3])
            s[3] = p(*s[2], 1.0f - w2) * p(*s[4], w2);
        else
            s[4] = p(*s[2], 1.0f - 1.0f / w2) * p(*s[3], 1.0f / w2);
        break;
    default:
        break;
    }
    std::array<float, 4> stabilities{};
    // All four values are set by now. The clamp is needed because filling an end rating
    // extrapolates, with one exponent below 0 and one above 1, and can leave the allowed range.
    for (int r = 1; r <= 4; ++r)
        stabilities[r - 1] = detail::clamp_value(*s[r], min_stability, max_initial_stability);
    return stabilities;
}

struct Initialization {
    std::array<float, 4> stabilities;
    RatingCounts counts;
};

// Pre-training: the initial stability of each first rating from the recall
// at the first review on a later day, smoothed towards the average recall.
std::expected<Initialization, Error> initial_stabilities(std::span<const TrainingItem> items,
                                                         double recall) {
    std::array<std::map<std::uint32_t, std::pair<double, double>>, 5> by_rating;  // days -> (recalled, count)
    RatingCounts counts{};
    for (TrainingItem item : items) {
        auto& [recalls, count] = by_rating[first_rating(item)][item.back().delta_days];
        recalls += recalled(item) ? 1.0 : 0.0;
        count += 1.0;
        ++counts[first_rating(item)];
    }
    RatingValues stabilities;
    for (std::uint32_t rating = 1; rating <= 4; ++rating) {
        if (by_rating[rating].empty()) continue;
        std::vector<RecallPoint> points;
        for (const auto& [days, tally] : by_rating[rating]) {
            const auto [recalls, count] = tally;
            // Adds one imaginary review with the average recall, which keeps small groups away
            // from 0 and 1: six recalls out of six with an average of 0.9 become 6.9 / 7, about
            // 0.986. The point still weighs as its real count.
            points.push_back({static_cast<double>(days), (recalls + recall) / (count + 1.0), count});
        }
        stabilities[rating] = search_stability(points, default_parameters[rating - 1]);
    }
    auto smoothed = smooth_and_fill(stabilities, counts);
    if (!smoothed) return std::unexpected(smoothed.error());
    return Initialization{*smoothed, counts};
}

// A small deterministic generator (SplitMix64) for the batch order.
class Random {
public:
    explicit Random(std::uint64_t state) : state_(state) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    template <class T>
    void shuffle(std::vector<T>& values) {
        // Fisher-Yates from the end, where next() % i picks a position from 0 to i - 1.
        // std::shuffle may give a different order with another standard library, while this one
        // depends on the seed alone.
        for (std::size_t i = values.size(); i > 1; --i) std::swap(values[i - 1], values[next() % i]);
    }

private:
    std::uint64_t state_;
};

struct WeightedItem {
    TrainingItem item;
    // Set from the item's position in the full training list, before long items are dropped and
    // the rest is sorted by length.
    float weight;
};

using Batch = std::span<const WeightedItem>;

double item_loss(float p, bool label) {
    return -(label ? std::log(static_cast<double>(p)) : std::log(1.0 - static_cast<double>(p)));
}

// The L2 pull towards the starting values, scaled to a batch's share of the items.
double penalty(const Parameters& w, const Parameters& start, double share) {
    // A parameter one spread away from its start adds 1 before scaling. The shares of all batches
    // sum to 1, so an epoch applies the full penalty once.
    double sum = 0.0;
    for (std::size_t i = 0; i < parameter_count; ++i) {
        const double difference = static_cast<double>(w[i]) - start[i];
        sum += difference * difference / (parameter_spread[i] * parameter_spread[i]);
    }
    return l2_weight * share * sum;
}

// The summed weighted loss of a batch and its gradient, penalty included.
struct Gradient {
    std::array<double, parameter_count> values{};
};

Gradient batch_gradient(const Parameters& w, const Parameters& start, Batch batch, std::size_t total) {
    std::array<detail::Dual, parameter_count> weights;
    for (std::size_t i = 0; i < parameter_count; ++i) weights[i] = detail::Dual::variable(w[i], i);
    const detail::Model<detail::Dual> model(weights);
    Gradient gradient;
    for (const WeightedItem& weighted : batch) {
        const detail::Dual p = model.predict(weighted.item);
        // d(-(y ln p + (1 - y) ln(1 - p)))/dp
        const double slope = recalled(weighted.item) ? -1.0 / p.v : 1.0 / (1.0 - p.v);
        // Chain rule: the slope of the loss in p times the slope of p in each parameter. At p =
        // 0.8 a recall has the slope -1.25 and a failure 5, so an unexpected failure pushes harder
        // than an expected recall.
        const double scale = slope * weighted.weight;
        for (std::size_t i = 0; i < parameter_count; ++i) gradient.values[i] += scale * p.d[i];
    }
    const double share = static_cast<double>(batch.size()) / static_cast<double>(total);
    // The derivative of penalty(), which has to change together with it.
    for (std::size_t i = 0; i < parameter_count; ++i) {
        const double difference = static_cast<double>(w[i]) - start[i];
        gradient.values[i] +=
            2.0 * l2_weight * share * difference / (parameter_spread[i] * parameter_spread[i]);
    }
    return gradient;
}

// Has to measure the objective that batch_gradient differentiates, as train() picks the best epoch
// by it. The float model does without the derivatives.
double batch_loss(const Parameters& w, const Parameters& start, Batch batch, std::size_t total) {
    const detail::Model<float> model(w);
    double loss = 0.0;
    for (const WeightedItem& weighted : batch)
        loss += item_loss(model.predict(weighted.item), recalled(weighted.item)) * weighted.weight;
    return loss + penalty(w, start, static_cast<double>(batch.size()) / static_cast<double>(total));
}

class Adam {
public:
    void step(Parameters& w, const Gradient& gradient, double rate) {
        // Counted up first, because the corrections at step 0 would be 1 - 1 = 0 and divide by
        // zero. At step 1 they are 0.1 and 0.001 and cancel the start of both averages from zero,
        // so a parameter with a clear gradient moves by about the rate, whatever the gradient's
        // size.
        ++steps_;
        const double correction1 = 1.0 - std::pow(adam_beta1, steps_);
        const double correction2 = 1.0 - std::pow(adam_beta2, steps_);
        for (std::size_t i = 0; i < parameter_count; ++i) {
            const double g = gradient.values[i];
            first_[i] = adam_beta1 * first_[i] + (1.0 - adam_beta1) * g;
            second_[i] = adam_beta2 * second_[i] + (1.0 - adam_beta2) * g * g;
            const double update =
                (first_[i] / correction1) / (std::sqrt(second_[i] / correction2) + adam_epsilon);
            w[i] = static_cast<float>(w[i] - rate * update);
        }
    }

private:
    int steps_ = 0;
    std::array<double, parameter_count> first_{};
    std::array<double, parameter_count> second_{};
};

Parameters train(std::span<const TrainingItem> items, const Parameters& start) {
    const std::vector<float> recency = detail::recency_weights(items.size());
    std::vector<WeightedItem> weighted;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].size() <= max_history) weighted.push_back({items[i], recency[i]});
    }
    // Batches of similar lengths; their order is shuffled in every epoch.
    std::stable_sort(weighted.begin(), weighted.end(),
                     [](const WeightedItem& a, const WeightedItem& b) { return a.item.size() < b.item.size(); });
    std::vector<Batch> batches;
    // The batches are views into weighted, so that vector must not grow or be reordered from here
    // on. With 1100 items they hold 512, 512 and 76.
    for (std::size_t begin = 0; begin < weighted.size(); begin += batch_size)
        batches.emplace_back(weighted.data() + begin, std::min(batch_size, weighted.size() - begin));

    const std::size_t total = weighted.size();
    // With 1100 items this is (2 + 1) * 5 = 15, the number of steps taken, so the rate falls to 0
    // at the last one.
    const double annealing_steps = static_cast<double>((total / batch_size + 1) * epochs);
    Random random(seed);
    Adam adam;
    Parameters w = start;
    Parameters best = start;
    // Infinity lets the first epoch with a finite loss replace start. A NaN loss fails the
    // comparison below, so when all items exceed max_history and the mean becomes 0 / 0, start is
    // returned.
    double best_loss = std::numeric_limits<double>::infinity();
    std::size_t step = 0;
    for (std::size_t epoch = 0; epoch < epochs; ++epoch) {
        random.shuffle(batches);
        for (Batch batch : batches) {
            ++step;
            const double rate =
                learning_rate * (1.0 + std::cos(std::numbers::pi * static_cast<double>(step) / annealing_steps)) / 2.0;
            adam.step(w, batch_gradient(w, start, batch, total), rate);
            w = clip_parameters(w);
        }
        double loss = 0.0;
        // A separate pass with the parameters fixed at the end of the epoch; losses gathered
        // during the steps would mix several parameter sets.
        for (Batch batch : batches) loss += batch_loss(w, start, batch, total);
        loss /= static_cast<double>(total);
        if (loss < best_loss) {
            best_loss = loss;
            best = w;
        }
    }
    return best;
}

}  // namespace

// How much is fitted depends on the training items left after the filter: under min_items the
// result is the defaults, under min_items_for_training only the initial stabilities are fitted,
// and otherwise the whole model can be trained. Enough training items with none for pre-training
// give not_enough_data.
std::expected<Parameters, Error> fit_parameters(std::span<const TrainingItem> items) {
    if (auto checked = detail::check_items(items); !checked) return std::unexpected(checked.error());
    const PreparedItems prepared = prepare_items(items);
    if (prepared.training.size() < min_items) return default_parameters;
    const auto initialization = initial_stabilities(prepared.initialization, average_recall(prepared.training));
    if (!initialization) return std::unexpected(initialization.error());

    Parameters start = default_parameters;
    std::copy(initialization->stabilities.begin(), initialization->stabilities.end(), start.begin());
    // Equal sizes mean that no training item goes beyond its first later-day review, so the items
    // say nothing about what follows such a review.
    if (prepared.training.size() == prepared.initialization.size() ||
        prepared.training.size() < min_items_for_training)
        return start;

    Parameters fitted = train(prepared.training, start);
    if (!std::all_of(fitted.begin(), fitted.end(), [](float v) { return std::isfinite(v); }))
        return std::unexpected(Error{.code = ErrorCode::not_finite});
    RatingValues stabilities;
    for (std::uint32_t rating = 1; rating <= 4; ++rating) stabilities[rating] = fitted[rating - 1];
    // Training moves the four stabilities independently and can break their order, so they are
    // smoothed again. The pre-training counts decide once more which rating prevails.
    const auto smoothed = smooth_and_fill(stabilities, initialization->counts);
    if (!smoothed) return std::unexpected(smoothed.error());
    std::copy(smoothed->begin(), smoothed->end(), fitted.begin());
    return fitted;
}

}  // namespace fernwick_core::fsrs
