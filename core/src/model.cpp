/*
 * Turns text into a checked Id or an error that quotes it, and answers two questions about a
 * deck's settings, where a card's own choice of direction goes before its deck's.
 */
#include "fernwick_core/model.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace fernwick_core::model {

std::string IdError::message() const {
    return fmt::format(
        "\"{}\" is not a valid id: use 1 to 64 lowercase letters, digits and hyphens, e.g. \"saenggak\"",
        text);
}

// A hyphen may stand anywhere but first: "a-" passes, "-a" fails. Emptiness is tested first
// because front() needs a character.
std::expected<Id, IdError> validate_id(std::string_view text) {
    const auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
    const bool valid = !text.empty() && text.size() <= max_id_bytes && text.front() != '-' &&
                       std::all_of(text.begin(), text.end(), allowed);
    if (!valid) return std::unexpected(IdError{std::string(text)});
    return Id(std::string(text));
}

bool has_language_settings(const Deck& deck) {
    return deck.answer_languages.has_value() || deck.purpose.has_value() || !deck.custom_languages.empty();
}

bool studied_in_reverse(const Deck& deck, const Card& card) {
    return card.reverse.value_or(deck.reverse);
}

}  // namespace fernwick_core::model
