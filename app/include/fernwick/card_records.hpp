// Cards as the interface and the maker's service hand them to the application, and the rating of
// a study answer.
//
// - The `card` argument of save_card arrives as a parsed value (object members in ascending byte
//   order of their keys); a card that does not read names the path of the innermost failing
//   value, which save_card puts in front of the message.
// - The card lists of shared-deck previews arrive as JSON text (members in document order, keys
//   given twice refused); a failure names the line and column instead.
// Both apply the deck files' own record rules: the same fields, defaults, refusals and messages.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/model.hpp"

namespace fernwick {

/// A command argument that did not read: the fault and the path from the argument down to the
/// innermost value that failed ("examples[1].words[0].gloss.ko"; "." for the argument itself).
using ArgumentFault = fernwick_core::deck_json::ReadFailure;

/// "{path}: {message}", as save_card reports an argument that did not read.
std::string argument_fault_message(const ArgumentFault& fault);

/// The `card` argument of save_card: an object with the card's keys or an array of its 18 fields
/// in declaration order.
std::expected<fernwick_core::model::Card, ArgumentFault> card_from_argument(fernwick_core::json::Value&& content);

/// A JSON array of cards, each in object or array form, from a text the caller is part-way
/// through; leaves the reader after the closing bracket.
fernwick_core::json::Result<std::vector<fernwick_core::model::Card>> cards_from_text(
    fernwick_core::json::Reader& reader);

/// The answer to one study card, in the order of the FSRS grades 1 to 4.
enum class Rating : std::uint8_t { again = 1, hard, good, easy };

std::string_view rating_name(Rating rating);

/// The `rating` argument of answer: its name as a string, or an object whose one key is the
/// name with null.
fernwick_core::json::Result<Rating> rating_from_argument(const fernwick_core::json::Value& value);

}  // namespace fernwick
