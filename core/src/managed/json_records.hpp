// Reading the store's JSON records (replica metadata, the earlier sharing file, folder identities)
// with the pull reader: a record is an object whose defined keys come at most once in any order
// and whose other keys are skipped, or an array of all its fields in declaration order. Every
// field of these records is required.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/json.hpp"

namespace fernwick_core::managed::json_records {

// Runs `body` inside the object or array whose opening byte the reader has just peeked, then
// closes it. After a failing body the closing step still runs (its own complaint dropped) so that
// a fault without a position gets the one after the container.
template <class Body>
json::Result<void> within_container(json::Reader& reader, bool object, Body&& body) {
    if (auto entered = reader.enter_container(); !entered) return entered;
    json::Result<void> outcome = body();
    if (!outcome) {
        (void)(object ? reader.end_object() : reader.end_array());
        return std::unexpected(reader.fix_position(std::move(outcome.error())));
    }
    return object ? reader.end_object() : reader.end_array();
}

// A whole number from 0 to `max`; `expected` names it in messages ("u64", "u32").
inline json::Result<std::uint64_t> read_unsigned(json::Reader& reader, std::uint64_t max, std::string_view expected) {
    auto number = reader.read_number(expected);
    if (!number) return std::unexpected(std::move(number.error()));
    if (auto* value = std::get_if<std::uint64_t>(&*number); value && *value <= max) return *value;
    auto fault = std::holds_alternative<double>(*number)
                     ? json::invalid_type(json::describe_number(*number), expected)
                     : json::invalid_value(json::describe_number(*number), expected);
    return std::unexpected(reader.fix_position(std::move(fault)));
}

struct RecordShape {
    std::string_view expected;         // "struct Replica"
    std::string_view expected_length;  // "struct Replica with 9 elements"
    std::span<const std::string_view> fields;
};

// Reads one record; `read_field(i)` reads the value of field i where the reader stands.
template <class ReadField>
json::Result<void> read_record(json::Reader& reader, const RecordShape& shape, ReadField&& read_field) {
    auto c = reader.peek();
    if (!c) return std::unexpected(reader.error_after_peek(json::Syntax::eof_while_parsing_value));
    if (*c != '{' && *c != '[') return std::unexpected(reader.invalid_type_here(shape.expected));
    bool object = *c == '{';
    return within_container(reader, object, [&]() -> json::Result<void> {
        bool first = true;
        if (!object) {
            for (std::size_t i = 0; i < shape.fields.size(); ++i) {
                auto more = reader.next_element(first);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return std::unexpected(json::invalid_length(i, shape.expected_length));
                if (auto value = read_field(i); !value) return value;
            }
            return {};
        }
        std::vector<bool> seen(shape.fields.size(), false);
        std::string key;
        for (;;) {
            auto next = reader.next_key(first);
            if (!next) return std::unexpected(std::move(next.error()));
            if (!*next) break;
            key.assign(**next);
            std::size_t index = 0;
            while (index < shape.fields.size() && shape.fields[index] != key) ++index;
            if (index < shape.fields.size() && seen[index]) return std::unexpected(json::duplicate_field(key));
            if (auto colon = reader.expect_colon(); !colon) return colon;
            if (index == shape.fields.size()) {
                if (auto skipped = reader.skip_value(); !skipped) return skipped;
                continue;
            }
            seen[index] = true;
            if (auto value = read_field(index); !value) return value;
        }
        for (std::size_t i = 0; i < shape.fields.size(); ++i) {
            if (!seen[i]) return std::unexpected(json::missing_field(shape.fields[i]));
        }
        return {};
    });
}

}  // namespace fernwick_core::managed::json_records
