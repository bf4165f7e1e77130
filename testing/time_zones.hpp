// Time zones for tests: a zone whose offset changes at given instants, and the
// central European rules of 2024 built from it (UTC+1, UTC+2 from 31 March
// 01:00 UTC, UTC+1 again from 27 October 01:00 UTC).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "fernwick_core/schedule.hpp"

namespace fernwick_testing {

class TransitionZone final : public fernwick_core::schedule::TimeZone {
public:
    struct Change {
        std::int64_t at;  // unix seconds from which `offset` holds
        std::int32_t offset;
    };
    TransitionZone(std::int32_t initial, std::vector<Change> changes)
        : initial_(initial), changes_(std::move(changes)) {}

    std::int32_t utc_offset(std::int64_t unix_seconds) const override {
        std::int32_t offset = initial_;
        for (const Change& change : changes_) {
            if (unix_seconds >= change.at) offset = change.offset;
        }
        return offset;
    }

private:
    std::int32_t initial_;
    std::vector<Change> changes_;
};

inline constexpr std::int64_t spring_forward_2024 = 1'711'846'800;  // 2024-03-31 01:00 UTC
inline constexpr std::int64_t fall_back_2024 = 1'729'990'800;       // 2024-10-27 01:00 UTC

inline std::shared_ptr<const TransitionZone> central_european_2024() {
    return std::make_shared<const TransitionZone>(
        3600, std::vector<TransitionZone::Change>{{spring_forward_2024, 7200}, {fall_back_2024, 3600}});
}

}  // namespace fernwick_testing
