// Small deck files of the shared deck "deck-1", the review source of its library file, and the
// service's answer built in the test, for the tests of file reviews.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick/sharing/review/file_review.hpp"
#include "fernwick/sharing/review/review_decks.hpp"
#include "fernwick_core/deck_file.hpp"

namespace fernwick::sharing::review::fixture {

namespace managed = fernwick_core::managed;
namespace model = fernwick_core::model;

inline constexpr std::string_view kRemote = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

// Private-use language tags, in order.
inline const std::string kX1 = "x-fw-00000001-00000000-00000000-00000000";
inline const std::string kX2 = "x-fw-00000002-00000000-00000000-00000000";
inline const std::string kX3 = "x-fw-00000003-00000000-00000000-00000000";

// A word card whose text is "사과 " and its id; `extra` is added to its members.
inline std::string card(std::string_view id, std::string_view meaning = "apple", std::string_view extra = "") {
    return fmt::format(R"({{"id":"{}","kind":"word","text":"사과 {}","meaning":{{"en":"{}"}}{}}})", id, id, meaning,
                       extra);
}

// A deck file holding `cards`; `extra` is added to the deck's members before "cards".
inline std::string deck(const std::vector<std::string>& cards, std::string_view extra = "",
                        std::string_view id = "deck-1") {
    return fmt::format(R"({{"format":3,"id":"{}","title":"Deck","language":"ko"{},"cards":[{}]}})", id, extra,
                       fmt::join(cards, ","));
}

inline managed::ReviewSource source(std::string candidate, std::optional<std::string> base,
                                    std::string_view path = "/lib/sub/deck.json") {
    managed::ReviewSource source;
    source.replica.account = "acc";
    source.replica.remote = std::string(kRemote);
    source.replica.local = "deck-1";
    source.replica.root = "/lib";
    source.replica.path = std::string(path);
    source.replica.revision = 1;
    source.source = source.replica.path;
    source.bytes = std::move(candidate);
    source.base = std::move(base);
    return source;
}

inline ReviewDecks decks(std::string candidate, std::optional<std::string> base) {
    auto loaded = load_review_decks(source(std::move(candidate), std::move(base)));
    EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().to_json_text());
    return std::move(*loaded);
}

inline model::Id id(std::string_view text) {
    return model::validate_id(text).value();
}

// The service's answer for the deck file `current`: every card of it active at revision 3, and
// the `deleted` ids at revision 2.
inline account::Wire wire(std::string current, const std::vector<std::string>& deleted = {},
                          account::MemberRole role = account::MemberRole::edit) {
    account::Wire answer;
    answer.revision = 7;
    answer.role = role;
    auto loaded = fernwick_core::deck_file::read_deck_file(current);
    if (loaded) {
        for (const auto& card : loaded->deck.cards) answer.active.emplace(card.id, account::Active{3, std::nullopt});
    }
    for (const auto& removed : deleted) answer.deleted.emplace(id(removed), 2);
    answer.deck = std::move(current);
    return answer;
}

inline FileReview review(std::string candidate, std::optional<std::string> base, account::Wire answer) {
    auto built = parse_review_answer(decks(std::move(candidate), std::move(base)), std::move(answer), 1);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().to_json_text());
    return std::move(*built);
}

// b edited cleanly, c removed, d edited against a newer service copy, e edited but deleted on the
// service, n added; a unchanged.
inline FileReview mixed_review(account::MemberRole role = account::MemberRole::edit) {
    return review(deck({card("a"), card("b", "pear"), card("d", "fig"), card("e", "kiwi"), card("n")}),
                  deck({card("a"), card("b"), card("c"), card("d"), card("e")}),
                  wire(deck({card("a"), card("b"), card("c"), card("d", "plum")}), {"e"}, role));
}

inline std::string text(const fernwick_core::json::Value& value) {
    return fernwick_core::json::to_text(value);
}

}  // namespace fernwick::sharing::review::fixture
