/*
 * Turns the card and rating arguments of a command into core types and words the faults found on
 * the way. Cards go straight to the core's deck parser, while ratings are matched here against a
 * fixed list of names whose order ties it to the Rating enum.
 */
#include "fernwick/card_records.hpp"

#include <fmt/format.h>

#include <array>

namespace fernwick {

namespace json = fernwick_core::json;
namespace deck_json = fernwick_core::deck_json;

namespace {

constexpr std::array<std::string_view, 4> rating_names{"again", "hard", "good", "easy"};

}  // namespace

std::string argument_fault_message(const ArgumentFault& fault) {
    return fmt::format("{}: {}", fault.path, fault.error.message);
}

std::expected<fernwick_core::model::Card, ArgumentFault> card_from_argument(json::Value&& content) {
    return deck_json::card_from_content(std::move(content));
}

json::Result<std::vector<fernwick_core::model::Card>> cards_from_text(json::Reader& reader) {
    return deck_json::card_list_from_text(reader);
}

std::string_view rating_name(Rating rating) {
    // Ratings count from 1 and the list from 0, so good, which is 3, reads slot 2. The value must
    // lie between 1 and 4.
    return rating_names[static_cast<std::size_t>(rating) - 1];
}

// The name is judged before the value beside it, as for the card's own choices.
json::Result<Rating> rating_from_argument(const json::Value& value) {
    std::string_view name;
    const json::Value* beside = nullptr;
    if (value.is_string()) {
        name = value.get_ref<const std::string&>();
    } else if (value.is_object()) {
        // The size is checked first because an empty map has no first key to read.
        if (value.size() != 1) return std::unexpected(json::invalid_value("map", "map with a single key"));
        name = value.begin().key();
        beside = &value.begin().value();
    } else {
        return std::unexpected(json::invalid_type(json::describe_value(value), "string or map"));
    }
    std::size_t index = 0;
    while (index < rating_names.size() && rating_names[index] != name) ++index;
    if (index == rating_names.size()) return std::unexpected(json::unknown_variant(name, rating_names));
    // A null beside the name is accepted, so {"good": null} gives 3 just as "good" does.
    if (beside && !beside->is_null()) return std::unexpected(json::invalid_type(json::describe_value(*beside), "unit"));
    return static_cast<Rating>(index + 1);
}

}  // namespace fernwick
