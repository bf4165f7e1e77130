// The generic JSON value: nlohmann's `json`, whose objects keep each key once in ascending byte
// order and whose numbers keep their kind (unsigned, negative integer, double). Values are always
// built by Fernwick's own reader, never by nlohmann's parser, so every text shares one wording of
// faults and one nesting limit; they are written by Fernwick's writer, so numbers and strings
// come out exactly as in deck files.
//
// This header pulls in nlohmann/json.hpp; include it only where values are built or taken apart.
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fernwick_core/json.hpp"

namespace fernwick_core::json {

using Value = nlohmann::json;

/// One whole text as a value: exactly one value, then only white space. A key given twice in one
/// object keeps its last value.
Result<Value> parse_value(std::string_view text);

/// The next value of a reader that is part-way through a larger text.
Result<Value> read_value(Reader& reader);

void write_value(Writer& writer, const Value& value);

/// Whether `text` is exactly the compact text of its own value: parse_value then write_value would
/// give the same bytes back (no white space, members in strictly ascending byte order of their
/// keys, strings and numbers as the writer puts them). Fails as parse_value does, with the same
/// faults, but builds no value.
Result<bool> is_compact_value_text(std::string_view text);

/// How a reader's fault names a value: "null", "boolean `true`", "integer `5`", "floating point
/// `2.5`", "string \"x\"", "sequence", "map".
std::string describe_value(const Value& value);

/// The value as text in the given layout (no final line feed).
std::string to_text(const Value& value, Layout layout = Layout::compact);

}  // namespace fernwick_core::json
