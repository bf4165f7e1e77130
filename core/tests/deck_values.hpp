// Short constructors for deck values in tests: each unwraps a value that must be valid.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fernwick_core/lang.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick_core::test_values {

// `piece` written `times` times over.
inline std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A well-formed private-use language tag.
inline const std::string klingon = "x-fw-0123abcd-0123abcd-0123abcd-0123abcd";

// The keys of a card as the readers' "unknown field" message lists them.
inline const std::string card_keys =
    "one of `id`, `kind`, `text`, `meaning`, `pos`, `lemma`, `romanization`, `hanja`, `register`, `pattern`, "
    "`literal`, `note`, `words`, `forms`, `examples`, `compare`, `tags`, `reverse`";

inline text::Text txt(std::string_view s) {
    auto made = text::Text::make(s);
    if (!made) throw std::invalid_argument(made.error().message());
    return *made;
}

inline lang::Lang tag(std::string_view s) {
    auto parsed = lang::parse_language_tag(s);
    if (!parsed) throw std::invalid_argument(parsed.error().message());
    return *parsed;
}

inline std::vector<lang::Lang> tags(std::initializer_list<std::string_view> texts) {
    std::vector<lang::Lang> list;
    for (auto text : texts) list.push_back(tag(text));
    return list;
}

inline model::Id id(std::string_view s) {
    auto valid = model::validate_id(s);
    if (!valid) throw std::invalid_argument(valid.error().message());
    return *valid;
}

inline lang::Localized loc(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
    std::vector<lang::LocalizedEntry> list;
    for (const auto& [language, text] : entries) list.push_back({tag(language), txt(text)});
    auto made = lang::Localized::from_entries(std::move(list));
    if (!made) throw std::invalid_argument(made.error().message());
    return *made;
}

// A card of the given kind with an id, a front and an English meaning.
inline model::Card card(std::string_view card_id, model::Kind kind, std::string_view text,
                        std::string_view meaning) {
    model::Card c;
    c.id = id(card_id);
    c.kind = kind;
    c.text = txt(text);
    c.meaning = loc({{"en", meaning}});
    return c;
}

// A deck of the given format and language holding the cards.
inline model::Deck deck(std::uint32_t format, std::string_view language, std::vector<model::Card> cards) {
    model::Deck d;
    d.format = format;
    d.id = id("test-deck");
    d.title = txt("Test deck");
    d.language = tag(language);
    d.cards = std::move(cards);
    return d;
}

// A card with every field set, texts keyed by language holding two entries at every level.
inline model::Card full_card() {
    model::Card c = card("c1", model::Kind::word, "먹다", "to eat");
    c.meaning = loc({{"en", "to eat"}, {"de", "essen"}});
    c.pos = model::Pos::verb;
    c.lemma = txt("먹다");
    c.romanization = txt("meokda");
    c.hanja = txt("食");
    c.register_ = model::Register::casual;
    c.pattern = loc({{"en", "N을 먹다"}, {"de", "N essen"}});
    c.literal = loc({{"en", "eat"}, {"de", "essen"}});
    c.note = loc({{"en", "common"}, {"de", "häufig"}});
    const model::Part stem{txt("먹"), loc({{"en", "eat"}, {"de", "ess"}})};
    c.words.push_back(model::Word{txt("먹어요"),
                                  loc({{"en", "eats"}, {"de", "isst"}}),
                                  txt("먹다"),
                                  model::Pos::verb,
                                  {stem},
                                  loc({{"en", "polite"}, {"de", "höflich"}})});
    c.forms.push_back(model::Form{txt("먹었다"), loc({{"en", "past"}, {"de", "Vergangenheit"}})});
    c.examples.push_back(model::Example{txt("밥을 먹어요"), loc({{"en", "I eat rice"}, {"de", "Ich esse Reis"}}),
                                        c.words, model::Register::polite});
    c.examples.push_back(model::Example{txt("빵을 먹어요"), loc({{"en", "I eat bread"}}), {}, std::nullopt});
    c.compare.push_back(model::Compare{txt("마시다"), loc({{"en", "to drink"}, {"de", "trinken"}}),
                                       loc({{"en", "liquids"}, {"de", "Flüssigkeiten"}})});
    c.tags = {txt("verb"), txt("topik-1")};
    c.reverse = true;
    return c;
}

}  // namespace fernwick_core::test_values
