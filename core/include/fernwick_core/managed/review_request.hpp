// The request of a reviewed change set to a shared deck, as the shared-deck store keeps it: which
// cards change, the revision each change expects to replace, and each card as it should be after
// (none: the card is removed). Read from its stored bytes, or from a parsed value.
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "fernwick_core/json.hpp"
#include "fernwick_core/lang.hpp"
#include "fernwick_core/model.hpp"

namespace fernwick_core::managed {

/// The revision a change expects to replace.
struct Expected {
    std::uint64_t revision = 0;
    bool operator==(const Expected&) const = default;
};

/// One card change: its id, the revision it expects (none for a new card) and the card afterwards
/// (none removes the card).
struct Change {
    model::Id id;
    std::optional<Expected> expected;
    std::optional<model::Card> card;
    bool operator==(const Change&) const = default;
};

struct Request {
    std::string operation_id;  // any string, kept as written
    std::uint32_t format = 0;  // its range is the store's check
    lang::Lang language;
    lang::CustomLanguages custom_languages;
    std::vector<Change> changes;  // in the order given; ids are not checked for repeats here
    bool operator==(const Request&) const = default;
};

/// Reads one request from its stored bytes: exactly one value, then only white space. The caller
/// bounds the bytes. A fault carries its line and column, no path.
json::Result<Request> read_review_request(std::string_view bytes);

/// Reads a request from a parsed value. A fault carries its message only.
json::Result<Request> request_from_value(nlohmann::json&& value);

/// The stored bytes of a request: its compact JSON with the members of every object in ascending
/// byte order of their keys and strings with only the required escapes. These are exactly the
/// bytes that parsing them as a value and writing that value back compactly gives, which is the
/// only form the review journal accepts.
std::string encode_review_request(const Request& request);

}  // namespace fernwick_core::managed

namespace fernwick_core::model {

template <>
struct RecordRules<managed::Request> {
    static constexpr std::string_view name = "Request";
    static constexpr std::array<FieldRule, 5> fields{{
        {"operation_id", Presence::required},
        {"format", Presence::required},
        {"language", Presence::required},
        {"custom_languages", Presence::defaulted},
        {"changes", Presence::required},
    }};
};

// `expected` and `card` must be present but may be null.
template <>
struct RecordRules<managed::Change> {
    static constexpr std::string_view name = "Change";
    static constexpr std::array<FieldRule, 3> fields{{
        {"id", Presence::required},
        {"expected", Presence::required},
        {"card", Presence::required},
    }};
};

template <>
struct RecordRules<managed::Expected> {
    static constexpr std::string_view name = "Expected";
    static constexpr std::array<FieldRule, 1> fields{{
        {"revision", Presence::required},
    }};
};

}  // namespace fernwick_core::model
