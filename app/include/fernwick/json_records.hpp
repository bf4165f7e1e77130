// Reading records straight from JSON text with the pull reader: unsigned integers, texts, lists,
// and records whose fields a table describes (key, required, reader). A record is a JSON object or
// an array of its fields' values in declaration order. Keys match byte for byte; a key given twice,
// or a required key missing, fails; a strict record fails on a key it does not define, a lenient
// one skips it with its value. Unsigned integers are JSON numbers without fraction or exponent.
//
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fernwick_core/json.hpp"

namespace fernwick::json_records {

namespace json = fernwick_core::json;

// --- Values ------------------------------------------------------------------------------------

inline json::Result<std::uint64_t> read_u64(json::Reader& reader) {
    auto number = reader.read_number("u64");
    if (!number) return std::unexpected(std::move(number.error()));
    if (const auto* value = std::get_if<std::uint64_t>(&*number)) return *value;
    return std::unexpected(json::invalid_value(json::describe_number(*number), "u64"));
}

inline json::Result<std::uint32_t> read_u32(json::Reader& reader) {
    auto value = read_u64(reader);
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(json::invalid_value(json::describe_number(*value), "u32"));
    }
    return static_cast<std::uint32_t>(*value);
}

inline json::Result<std::string> read_text(json::Reader& reader) {
    auto text = reader.read_string("a string");
    if (!text) return std::unexpected(std::move(text.error()));
    return std::string(*text);
}

// A JSON array whose elements `read_one` reads, in order.
template <class Read>
auto read_list(json::Reader& reader, Read read_one)
    -> json::Result<std::vector<typename std::invoke_result_t<Read&, json::Reader&>::value_type>> {
    using T = typename std::invoke_result_t<Read&, json::Reader&>::value_type;
    if (reader.peek() != '[') return std::unexpected(reader.invalid_type_here("a sequence"));
    if (auto entered = reader.enter_container(); !entered) return std::unexpected(std::move(entered.error()));
    std::vector<T> items;
    bool first = true;
    for (;;) {
        auto more = reader.next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto item = read_one(reader);
        if (!item) return std::unexpected(std::move(item.error()));
        items.push_back(std::move(*item));
    }
    if (auto end = reader.end_array(); !end) return std::unexpected(std::move(end.error()));
    return items;
}

inline json::Result<std::vector<std::string>> read_text_list(json::Reader& reader) {
    return read_list(reader, read_text);
}

// --- Records -----------------------------------------------------------------------------------

// One field of a record: its key, whether it must be given, and how its value is read into the
// record.
template <class R>
struct Field {
    std::string_view key;
    bool required;
    json::Result<void> (*read)(json::Reader&, R&);
};

// Stores a value read into the record's member.
template <class T>
inline json::Result<void> store(json::Result<T>&& value, T& member) {
    if (!value) return std::unexpected(std::move(value.error()));
    member = std::move(*value);
    return {};
}

// Reads a record in either form. `fields` is in declaration order; a positional form may stop
// before the fields from `positional_minimum` on. Unknown keys fail a strict record and are
// skipped by a lenient one.
template <class R, std::size_t N>
inline json::Result<R> read_record(json::Reader& reader, std::string_view name, const std::array<Field<R>, N>& fields,
                            bool strict, std::size_t positional_minimum = N) {
    R record{};
    const auto c = reader.peek();
    if (c == '{') {
        if (auto entered = reader.enter_container(); !entered) return std::unexpected(std::move(entered.error()));
        std::bitset<N> seen;
        bool first = true;
        for (;;) {
            auto key = reader.next_key(first);
            if (!key) return std::unexpected(std::move(key.error()));
            if (!*key) break;
            std::size_t index = 0;
            while (index < N && fields[index].key != **key) ++index;
            if (index == N) {
                if (strict) {
                    std::array<std::string_view, N> names;
                    for (std::size_t i = 0; i < N; ++i) names[i] = fields[i].key;
                    return std::unexpected(reader.fix_position(json::unknown_field(**key, names)));
                }
                if (auto colon = reader.expect_colon(); !colon) return std::unexpected(std::move(colon.error()));
                if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(std::move(skipped.error()));
                continue;
            }
            if (seen[index]) return std::unexpected(reader.fix_position(json::duplicate_field(fields[index].key)));
            seen[index] = true;
            if (auto colon = reader.expect_colon(); !colon) return std::unexpected(std::move(colon.error()));
            if (auto read = fields[index].read(reader, record); !read) {
                return std::unexpected(reader.fix_position(std::move(read.error())));
            }
        }
        if (auto end = reader.end_object(); !end) return std::unexpected(std::move(end.error()));
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i].required && !seen[i]) return std::unexpected(reader.fix_position(json::missing_field(fields[i].key)));
        }
        return record;
    }
    if (c == '[') {
        if (auto entered = reader.enter_container(); !entered) return std::unexpected(std::move(entered.error()));
        bool first = true;
        std::size_t count = 0;
        for (; count < N; ++count) {
            auto more = reader.next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            if (auto read = fields[count].read(reader, record); !read) {
                return std::unexpected(reader.fix_position(std::move(read.error())));
            }
        }
        const auto expected = positional_minimum == N ? std::string(name) + " with " + std::to_string(N) + " elements"
                                                      : std::string(name) + " with " + std::to_string(positional_minimum) +
                                                            " or " + std::to_string(N) + " elements";
        if (count < positional_minimum) return std::unexpected(reader.fix_position(json::invalid_length(count, expected)));
        if (count == N) {
            auto more = reader.next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (*more) return std::unexpected(reader.fix_position(json::invalid_length(N + 1, expected)));
        }
        if (auto end = reader.end_array(); !end) return std::unexpected(std::move(end.error()));
        return record;
    }
    return std::unexpected(reader.invalid_type_here(name));
}

// The whole body: checked as one value first, then read as the record.
template <class T>
inline json::Result<T> read_body(std::string_view body, json::Result<T> (*read)(json::Reader&)) {
    {
        json::Reader check(body);
        if (auto value = check.skip_value(); !value) return std::unexpected(std::move(value.error()));
        if (auto end = check.finish(); !end) return std::unexpected(std::move(end.error()));
    }
    json::Reader reader(body);
    auto record = read(reader);
    if (!record) return record;
    if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
    return record;
}

inline json::Result<std::optional<std::string>> optional_string(json::Reader& reader) {
    auto null = reader.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return std::optional<std::string>{};
    auto text = read_text(reader);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

inline json::Result<std::optional<std::uint64_t>> optional_u64(json::Reader& reader) {
    auto null = reader.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return std::optional<std::uint64_t>{};
    auto value = read_u64(reader);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<std::uint64_t>(*value);
}

}  // namespace fernwick::json_records
