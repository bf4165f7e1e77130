// Decks for study tests and benchmarks: basic cards with made-up texts, and
// progress items that put card directions in learning, due or due later.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/lang.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/progress.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick_testing {

template <typename Result>
auto valid(Result result) {
    if (!result) throw std::invalid_argument("not a valid test value");
    return std::move(*result);
}

// A card "id" whose meaning has one text for each of `languages`.
inline fernwick_core::model::Card study_card(std::string_view id,
                                             const std::vector<std::string_view>& languages = {"en"}) {
    namespace lang = fernwick_core::lang;
    fernwick_core::model::Card card;
    card.id = valid(fernwick_core::model::validate_id(id));
    card.text = valid(fernwick_core::text::Text::make(fmt::format("front of {}", id)));
    std::vector<lang::LocalizedEntry> meaning;
    for (const std::string_view language : languages) {
        meaning.push_back({valid(lang::parse_language_tag(language)),
                           valid(fernwick_core::text::Text::make(fmt::format("{} of {}", language, id)))});
    }
    card.meaning = valid(lang::Localized::from_entries(std::move(meaning)));
    return card;
}

// A deck with cards "<prefix>0", "<prefix>1", ... in that order.
inline fernwick_core::model::Deck study_deck(std::string_view id, std::string_view title, std::size_t cards,
                                             std::string_view prefix = "c") {
    fernwick_core::model::Deck deck;
    deck.format = 3;
    deck.id = valid(fernwick_core::model::validate_id(id));
    deck.title = valid(fernwick_core::text::Text::make(title));
    deck.language = valid(fernwick_core::lang::parse_language_tag("fr"));
    for (std::size_t i = 0; i < cards; ++i) deck.cards.push_back(study_card(fmt::format("{}{}", prefix, i)));
    return deck;
}

// An item last answered a day before `due`.
inline fernwick_core::progress::Item study_item(std::int64_t due, bool learning = false) {
    return {5.0f, 5.0f, due, due - 86'400'000, 3, 0, learning, due - 10 * 86'400'000LL};
}

}  // namespace fernwick_testing
