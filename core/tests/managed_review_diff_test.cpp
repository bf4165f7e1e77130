/*
 * Checks a three-way comparison of decks: the candidate, the remote deck that the service holds
 * and an optional base, together with states for single cards. Small builders make decks and
 * states, diff_review_cards turns them into entries and deck flags, and a text form of the entries
 * lets a table row state its whole result. Further tests carry chosen entries on into
 * selected_review_cards and current_card_for_entry, and hold cards_same to the equality of the
 * cards' JSON values.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "deck_values.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/review_diff.hpp"
#include "review_fixture.hpp"

namespace {

using namespace fernwick_core;
using namespace fernwick_test;
using managed::CardState;
using managed::CardStates;
namespace values = fernwick_core::test_values;

// The cards go through the deck file reader, so the comparison gets decks in their loaded form.
// The id is fixed because decks with differing ids make the comparison fail.
model::Deck deck(const std::vector<std::string>& cards, int format = 3, std::string_view extra = "") {
    auto loaded = deck_file::read_deck_file(deck_json_text(cards, "deck-1", format, extra));
    EXPECT_TRUE(loaded.has_value());
    return loaded->deck;
}

model::Deck japanese(const std::vector<std::string>& cards) {
    auto d = deck(cards);
    d.language = lang::parse_language_tag("ja").value();
    return d;
}

// The empty optional means that the card has no live session, and the outer flag that it is not
// deleted. Revision 0 is refused by the comparison, so the default is 1.
CardState live(std::uint64_t revision = 1) {
    return {{revision, std::nullopt}, false};
}
// A live generation whose low 64 bits are all zero: not nil.
uuid::Uuid generation() {
    // A nil check that read just the lower half would take this value for nil and fail the
    // comparison, so the rows that use it cover the upper half too.
    return uuid::Uuid::parse("00000000-0000-0001-0000-000000000000").value();
}
CardState deleted() {
    return {{1, std::nullopt}, true};
}

// "id:status[/reason]:kind" for each entry.
std::string entries(const managed::ReviewDiff& diff) {
    std::vector<std::string> out;
    for (const auto& entry : diff.entries) {
        auto reason = managed::blocked_reason(entry.status);
        // The array is indexed by the number of the enumerator, so its order has to follow the
        // enum: 0 gives addition, 1 change and 2 removal. A further change kind needs its own
        // string here, or the index runs past the end.
        const char* kinds[] = {"addition", "change", "removal"};
        out.push_back(fmt::format("{}:{}{}:{}", entry.id, managed::candidate_status_text(entry.status),
                                  reason ? "/" + std::string(*reason) : "", kinds[static_cast<int>(entry.change)]));
    }
    // The entries keep the order of the diff, so an expected string fixes their order as well as
    // their content. An empty diff gives an empty string.
    return fmt::format("{}", fmt::join(out, " "));
}

TEST(ReviewDiff, StatusesAndChangeKinds) {
    const std::string a = card_json("a");
    struct Case {
        std::string name;
        model::Deck candidate;
        model::Deck remote;
        std::optional<model::Deck> base;
        CardStates states;
        std::string entries;
    };
    // For an edited card the status follows from three versions. With pear in the candidate, a
    // remote card equal to the base gives eligible, a remote plum gives conflict and a remote pear
    // gives already-present, even under a live draft. Deletion, a live draft, the deck language or
    // the deck format can turn an eligible change into a blocked one. Without a base nothing tells
    // which side moved, so the differences read unknown-base.
    const Case cases[] = {
        {"edited, service unchanged since the base",
         deck({card_json("a", "pear")}),
         deck({a}),
         deck({a}),
         {{"a", live()}},
         "a:eligible:change"},
        {"edited, service moved on",
         deck({card_json("a", "pear")}),
         deck({card_json("a", "plum")}),
         deck({a}),
         {{"a", live()}},
         "a:conflict:change"},
        {"service already has it",
         deck({card_json("a", "pear")}),
         deck({card_json("a", "pear")}),
         deck({a}),
         {{"a", {{1, managed::Live{true, generation(), 1}}, false}}},
         "a:already-present:change"},
        {"removed here and deleted there",
         deck({card_json("b")}),
         deck({card_json("b")}),
         deck({a, card_json("b")}),
         {{"a", deleted()}, {"b", live()}},
         "a:already-present:removal"},
        {"removed here",
         deck({card_json("b")}),
         deck({a, card_json("b")}),
         deck({a, card_json("b")}),
         {{"a", live()}, {"b", live()}},
         "a:eligible:removal"},
        {"edited, deleted on the service",
         deck({card_json("a", "pear")}),
         deck({}),
         deck({a}),
         {{"a", deleted()}},
         "a:blocked/deleted:change"},
        {"edited under a live draft",
         deck({card_json("a", "pear")}),
         deck({a}),
         deck({a}),
         {{"a", {{4, managed::Live{true, generation(), 4}}, false}}},
         "a:blocked/live-draft:change"},
        {"a live session without draft",
         deck({card_json("a", "pear")}),
         deck({a}),
         deck({a}),
         {{"a", {{4, managed::Live{false, generation(), 4}}, false}}},
         "a:eligible:change"},
        // A new card has no state: the service answers only for cards it holds or held.
        {"added", deck({a, card_json("n")}), deck({a}), deck({a}), {{"a", live()}}, "n:eligible:addition"},
        {"added under an id the service deleted",
         deck({a, card_json("n")}),
         deck({a}),
         deck({a}),
         {{"a", live()}, {"n", deleted()}},
         "n:blocked/deleted:addition"},
        {"another language blocks additions",
         japanese({a, card_json("n")}),
         deck({a}),
         deck({a}),
         {{"a", live()}},
         "n:blocked/language:addition"},
        {"a basic card added to a format-1 deck",
         deck({a, card_json("n", "x", true)}),
         deck({a}, 1),
         deck({a}, 1),
         {{"a", live()}},
         "n:blocked/format:addition"},
        {"a basic card added to a format-2 deck",
         deck({a, card_json("n", "x", true)}),
         deck({a}, 2),
         deck({a}, 2),
         {{"a", live()}},
         "n:eligible:addition"},
        {"another language blocks changes, not removals",
         japanese({card_json("a", "pear")}),
         deck({a, card_json("b")}),
         deck({a, card_json("b")}),
         {{"a", live()}, {"b", live()}},
         "a:blocked/language:change b:eligible:removal"},
        {"a basic card for a format-1 deck",
         deck({card_json("a", "x", true)}),
         deck({a}, 1),
         deck({a}, 1),
         {{"a", live()}},
         "a:blocked/format:change"},
        {"a basic card for a format-2 deck",
         deck({card_json("a", "x", true)}),
         deck({a}, 2),
         deck({a}, 2),
         {{"a", live()}},
         "a:eligible:change"},
        {"without a base",
         deck({card_json("a", "pear"), card_json("n")}),
         deck({a}),
         std::nullopt,
         {{"a", live()}},
         "a:unknown-base:change n:unknown-base:addition"},
        {"without a base, same as the service", deck({a}), deck({a}), std::nullopt, {{"a", live()}}, ""},
    };
    for (const Case& c : cases) {
        // The base is passed as a pointer into the case, or null when the optional is empty. The
        // ASSERT has to precede the dereference of the diff, and a failure there ends the whole
        // test, later rows included.
        auto diff = managed::diff_review_cards(c.candidate, c.remote, c.base ? &*c.base : nullptr, c.states);
        ASSERT_TRUE(diff.has_value()) << c.name;
        EXPECT_EQ(entries(*diff), c.entries) << c.name;
    }
}

TEST(ReviewDiff, CardSizeBlocksAboveSixtyFourKibibytes) {
    // The card's compact JSON is 65,536 bytes plus `extra`: a meaning and a note in 16 languages
    // and a romanization of the remaining length.
    auto sized_card = [](std::size_t extra) {
        // Sixteen texts of 2,000 bytes make one object of 32,129 bytes: 16 entries of 2,007 bytes
        // with key, colon and quotes, 15 commas and two braces. Meaning and note both use it,
        // which brings the card close to the limit.
        const char* languages[] = {"en", "de", "fr", "es", "it", "pt", "nl", "sv",
                                   "da", "fi", "pl", "cs", "ja", "zh", "ru", "tr"};
        std::vector<std::string> parts;
        for (const char* language : languages)
            parts.push_back(fmt::format(R"("{}":"{}")", language, std::string(2000, 'm')));
        const std::string localized = "{" + fmt::format("{}", fmt::join(parts, ",")) + "}";
        auto card = [&](std::size_t romanization) {
            return fmt::format(R"({{"id":"n","kind":"word","text":"사과","meaning":{},"romanization":"{}","note":{}}})",
                               localized, std::string(romanization, 'r'), localized);
        };
        // The card is measured with an empty romanization and then filled up with one-byte
        // letters. Empty, it has 64,335 bytes, 6 of them for the two Hangul syllables in UTF-8, so
        // the romanization gets 1,201 letters for an extra of 0 and 1,202 for 1. The fixed part
        // must stay below the target, or the unsigned subtraction wraps.
        return card(65'536 + extra - card(0).size());
    };
    for (auto [extra, expected] :
         {std::pair{std::size_t{0}, "n:eligible:change"}, {std::size_t{1}, "n:blocked/card-size:change"}}) {
        auto candidate = deck({sized_card(extra)});
        auto remote = deck({card_json("n")});
        // The remote deck doubles as the base, so the service counts as unchanged and the size
        // alone decides between eligible and blocked.
        auto diff = managed::diff_review_cards(candidate, remote, &remote, {{"n", live()}});
        ASSERT_TRUE(diff.has_value());
        EXPECT_EQ(entries(*diff), expected) << extra;
    }
}

TEST(ReviewDiff, AnInconsistentServiceAnswerFailsTheWholeComparison) {
    const std::string a = card_json("a");
    auto other_deck = [] {
        auto d = deck({});
        d.id = model::validate_id("deck-2").value();
        return d;
    };
    struct Case {
        std::string name;
        model::Deck candidate;
        model::Deck remote;
        std::optional<model::Deck> base;
        CardStates states;
    };
    // The second copy is added after loading, so the duplicate reaches the comparison whatever the
    // reader does with repeated ids.
    auto twice = [&] {
        auto d = deck({a});
        d.cards.push_back(d.cards.front());
        return d;
    };
    // The states have to match the decks. A card in the remote deck needs a state that is not
    // deleted, a card that just the base holds needs a state too, and a state for a card in none
    // of the decks fails. A card found in the candidate alone needs no state, but one that is
    // given must be deleted. Revisions 0 and 2^53 are out of range, and a live session of an
    // undeleted card must name a generation that is not nil and the card's own revision.
    const Case cases[] = {
        {"candidate of another deck", other_deck(), deck({}), std::nullopt, {}},
        {"base of another deck", deck({}), deck({}), other_deck(), {}},
        {"a card twice in the remote deck", deck({a}), twice(), std::nullopt, {{"a", live()}}},
        {"a card twice in the base", deck({a}), deck({a}), twice(), {{"a", live()}}},
        {"a state for no card", deck({a}), deck({a}), std::nullopt, {{"a", live()}, {"z", live()}}},
        {"a state of revision 0", deck({a}), deck({a}), std::nullopt, {{"a", live(0)}}},
        {"a state of revision 2^53", deck({a}), deck({a}), std::nullopt, {{"a", live(9'007'199'254'740'992)}}},
        {"deleted yet on the service", deck({a}), deck({a}), std::nullopt, {{"a", deleted()}}},
        {"not deleted yet missing on the service", deck({a}), deck({}), std::nullopt, {{"a", live()}}},
        {"a live state of the nil generation",
         deck({a}),
         deck({a}),
         std::nullopt,
         {{"a", {{1, managed::Live{false, uuid::Uuid{}, 1}}, false}}}},
        {"a live state of another revision",
         deck({a}),
         deck({a}),
         std::nullopt,
         {{"a", {{1, managed::Live{false, generation(), 2}}, false}}}},
        {"a remote card without a state", deck({a}), deck({a, card_json("b")}), std::nullopt, {{"a", live()}}},
        {"a base card without a state", deck({a}), deck({a}), deck({a, card_json("b")}), {{"a", live()}}},
        {"a new card's state not deleted",
         deck({a, card_json("n")}),
         deck({a}),
         std::nullopt,
         {{"a", live()}, {"n", live()}}},
    };
    for (const Case& c : cases) {
        auto diff = managed::diff_review_cards(c.candidate, c.remote, c.base ? &*c.base : nullptr, c.states);
        EXPECT_FALSE(diff.has_value()) << c.name;
    }
    EXPECT_EQ(managed::ReviewDiffError::code, "invalid-response");
    EXPECT_EQ(managed::ReviewDiffError::message, "Incomplete shared deck response.");
    // A deleted card's live state may name another revision.
    auto candidate = deck({});
    auto remote = deck({});
    // The card is in the base and gone from the remote deck, which agrees with its deleted flag.
    // That leaves revision 7 against 1 as the one oddity, and it passes, whereas 2 against 1 fails
    // above for a card that is not deleted.
    auto base = deck({a});
    EXPECT_TRUE(managed::diff_review_cards(candidate, remote, &base,
                                           {{"a", {{1, managed::Live{false, generation(), 7}}, true}}})
                    .has_value());
}

TEST(ReviewDiff, DeckFlags) {
    const std::string a = card_json("a");
    const std::string b = card_json("b");
    const std::string c = card_json("c");
    const std::string n = card_json("n");
    struct Case {
        std::string name;
        model::Deck candidate;
        model::Deck reference;
        // With false no base is passed, and a changed direction is then not reported.
        bool as_base;
        std::string flags;  // metadata format order direction
    };
    auto retitled = [&] {
        auto d = deck({a});
        d.title = text::Text::make("Other").value();
        return d;
    };
    auto reversed = [&] {
        auto d = deck({a});
        d.reverse = true;
        return d;
    };
    // The order flag follows the cards that both decks share and the place of new ones. Against a
    // b, the candidates b a and a n b set it, while a b n does not. Dropping b from a b c leaves
    // it clear, because a still comes before c.
    const Case cases[] = {
        {"unchanged", deck({a, b}), deck({a, b}), true, "0000"},
        {"a card appended", deck({a, b, n}), deck({a, b}), true, "0000"},
        {"a card placed between", deck({a, n, b}), deck({a, b}), true, "0010"},
        {"cards swapped", deck({b, a}), deck({a, b}), true, "0010"},
        {"a card removed", deck({a, c}), deck({a, b, c}), true, "0000"},
        {"a new title", retitled(), deck({a}), true, "1000"},
        {"another format", deck({a}, 2), deck({a}), true, "0100"},
        {"the direction against the base", reversed(), deck({a}), true, "0001"},
        {"the direction without a base", reversed(), deck({a}), false, "0000"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> ids;
        CardStates states;
        for (const auto* d : {&k.candidate, &k.reference}) {
            for (const auto& card : d->cards) states[card.id.str()] = live();
        }
        // Without a base the reference is the remote deck; with one, the service holds the same.
        auto diff = managed::diff_review_cards(k.candidate, k.reference, k.as_base ? &k.reference : nullptr, [&] {
            // A card that the reference lacks must not have an undeleted state, or the comparison
            // fails as inconsistent. For the candidate a b n against a b, this leaves a and b live
            // and marks n as deleted, and the row still expects 0000.
            CardStates only_remote;
            for (auto& [id, state] : states) {
                bool on_service = false;
                for (const auto& card : k.reference.cards) on_service = on_service || card.id.str() == id;
                only_remote[id] = on_service ? state : deleted();
            }
            return only_remote;
        }());
        ASSERT_TRUE(diff.has_value()) << k.name;
        EXPECT_EQ(fmt::format("{:d}{:d}{:d}{:d}", diff->metadata_changed, diff->format_changed, diff->order_changed,
                              diff->direction_changed),
                  k.flags)
            << k.name;
    }
}

TEST(ReviewDiff, SelectionTurnsIntoAdditionsChangesAndRemovals) {
    const std::string a = card_json("a");
    auto candidate = deck({card_json("a", "pear"), card_json("n"), card_json("k")});
    auto remote = deck({a, card_json("gone"), card_json("k")});
    // The base decides how each difference reads. The remote a equals it, so the edit of a is
    // eligible. Candidate and remote hold the same k, which differs from the base, so k is already
    // present. The card gone is in base and remote but not in the candidate, which makes it a
    // removal.
    auto base = deck({a, card_json("gone"), card_json("k", "old")});
    CardStates states{{"a", live(3)}, {"gone", live(4)}, {"k", live(5)}};
    auto diff = managed::diff_review_cards(candidate, remote, &base, states);
    ASSERT_TRUE(diff.has_value());
    // The cards of the candidate come first, in deck order, and the removal follows because it has
    // no place there.
    EXPECT_EQ(entries(*diff), "a:eligible:change n:eligible:addition k:already-present:change gone:eligible:removal");

    auto selected = managed::selected_review_cards(*diff, {"a", "n", "gone"});
    ASSERT_EQ(selected.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<managed::SelectedChange>(selected[0]));
    // This compares addresses, not values: the selection refers to the card inside the candidate
    // deck, so that deck must outlive the selection and keep its cards in place.
    EXPECT_EQ(std::get<managed::SelectedChange>(selected[0]).card, &candidate.cards[0]);
    EXPECT_EQ(std::get<managed::SelectedChange>(selected[0]).state, live(3));
    ASSERT_TRUE(std::holds_alternative<managed::SelectedAddition>(selected[1]));
    EXPECT_EQ(std::get<managed::SelectedAddition>(selected[1]).card, &candidate.cards[1]);
    ASSERT_TRUE(std::holds_alternative<managed::SelectedRemoval>(selected[2]));
    EXPECT_EQ(std::get<managed::SelectedRemoval>(selected[2]).id, "gone");
    EXPECT_EQ(std::get<managed::SelectedRemoval>(selected[2]).state, live(4));

    // The map leaves out k, so the third lookup is for a card without a selected change. The
    // lookups give the candidate's version of the changed card, nothing for the removed one, and
    // the card passed in for the one not listed.
    std::map<std::string, managed::SelectedReviewCard> by_id{{"a", selected[0]}, {"gone", selected[2]}};
    EXPECT_EQ(managed::current_card_for_entry(by_id, remote.cards[0]), candidate.cards[0]);
    EXPECT_EQ(managed::current_card_for_entry(by_id, remote.cards[1]), std::nullopt);
    EXPECT_EQ(managed::current_card_for_entry(by_id, remote.cards[2]), remote.cards[2]);
}

TEST(ReviewDiff, CardsAreTheSameAsValuesWhateverTheOrderOfTheirTexts) {
    auto first = deck({R"({"id":"a","kind":"word","text":"사과","meaning":{"en":"apple","de":"Apfel"}})"});
    auto second = deck({R"({"id":"a","kind":"word","text":"사과","meaning":{"de":"Apfel","en":"apple"}})"});
    auto third = deck({card_json("a")});
    EXPECT_TRUE(managed::cards_same(nullptr, nullptr));
    EXPECT_FALSE(managed::cards_same(&first.cards[0], nullptr));
    EXPECT_TRUE(managed::cards_same(&first.cards[0], &second.cards[0]));
    EXPECT_FALSE(managed::cards_same(&first.cards[0], &third.cards[0]));
}

// Reverses the entries of a text keyed by language.
lang::Localized reversed(const lang::Localized& value) {
    // The reverse iterators copy the entries back to front, and each text stays with its language.
    // A value with fewer than two entries would come out unchanged, so a reordering row needs at
    // least two to test anything.
    std::vector<lang::LocalizedEntry> entries(value.entries().rbegin(), value.entries().rend());
    return lang::Localized::from_entries(std::move(entries)).value();
}

TEST(ReviewDiff, CardsAreTheSameExactlyWhenTheirJsonValuesAre) {
    // Entry order does not count in a text keyed by language, but list order does, as the rows
    // that swap examples and tags show. Clearing an optional field also makes the card differ.
    const struct {
        const char* name;
        std::function<void(model::Card&)> change;
        bool same;
    } cases[] = {
        {"unchanged", [](model::Card&) {}, true},
        {"meaning reordered", [](model::Card& c) { c.meaning = reversed(c.meaning); }, true},
        {"pattern, literal and note reordered",
         [](model::Card& c) {
             // The rows dereference optional fields and index into lists without a check, so
             // full_card has to set these fields and hold at least two examples and two tags.
             c.pattern = reversed(*c.pattern);
             c.literal = reversed(*c.literal);
             c.note = reversed(*c.note);
         },
         true},
        {"word gloss, note and part gloss reordered",
         [](model::Card& c) {
             c.words[0].gloss = reversed(c.words[0].gloss);
             c.words[0].note = reversed(*c.words[0].note);
             c.words[0].parts[0].gloss = reversed(c.words[0].parts[0].gloss);
         },
         true},
        {"form label reordered", [](model::Card& c) { c.forms[0].label = reversed(c.forms[0].label); }, true},
        {"example meaning and its word reordered",
         [](model::Card& c) {
             c.examples[0].meaning = reversed(c.examples[0].meaning);
             c.examples[0].words[0].gloss = reversed(c.examples[0].words[0].gloss);
         },
         true},
        {"compare meaning and note reordered",
         [](model::Card& c) {
             c.compare[0].meaning = reversed(c.compare[0].meaning);
             c.compare[0].note = reversed(*c.compare[0].note);
         },
         true},
        {"id", [](model::Card& c) { c.id = values::id("c2"); }, false},
        {"kind", [](model::Card& c) { c.kind = model::Kind::phrase; }, false},
        {"text", [](model::Card& c) { c.text = values::txt("먹어"); }, false},
        {"one meaning's text",
         [](model::Card& c) {
             c.meaning = values::loc({{"en", "to eat"}, {"de", "fressen"}});
         },
         false},
        {"texts swapped between languages",
         [](model::Card& c) {
             c.meaning = values::loc({{"en", "essen"}, {"de", "to eat"}});
         },
         false},
        {"a meaning fewer",
         [](model::Card& c) {
             c.meaning = values::loc({{"en", "to eat"}});
         },
         false},
        {"a meaning more",
         [](model::Card& c) {
             c.meaning = values::loc({{"en", "to eat"}, {"de", "essen"}, {"fr", "manger"}});
         },
         false},
        {"another language, same count",
         [](model::Card& c) {
             c.meaning = values::loc({{"en", "to eat"}, {"fr", "essen"}});
         },
         false},
        {"pos unset", [](model::Card& c) { c.pos.reset(); }, false},
        {"romanization", [](model::Card& c) { c.romanization = values::txt("meogda"); }, false},
        {"register", [](model::Card& c) { c.register_ = model::Register::formal; }, false},
        {"note unset", [](model::Card& c) { c.note.reset(); }, false},
        {"word lemma unset", [](model::Card& c) { c.words[0].lemma.reset(); }, false},
        {"word part removed", [](model::Card& c) { c.words[0].parts.clear(); }, false},
        {"word removed", [](model::Card& c) { c.words.clear(); }, false},
        {"form text", [](model::Card& c) { c.forms[0].text = values::txt("먹는다"); }, false},
        {"examples reordered", [](model::Card& c) { std::swap(c.examples[0], c.examples[1]); }, false},
        {"example register set", [](model::Card& c) { c.examples[1].register_ = model::Register::casual; }, false},
        {"compare note unset", [](model::Card& c) { c.compare[0].note.reset(); }, false},
        {"tags reordered", [](model::Card& c) { std::swap(c.tags[0], c.tags[1]); }, false},
        {"reverse false", [](model::Card& c) { c.reverse = false; }, false},
        {"reverse unset", [](model::Card& c) { c.reverse.reset(); }, false},
    };
    const model::Card original = values::full_card();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model::Card changed = original;
        c.change(changed);
        EXPECT_EQ(managed::cards_same(&original, &changed), c.same);
        // The arguments are also swapped, because a walk over the entries of one side alone could
        // miss an extra language on the other.
        EXPECT_EQ(managed::cards_same(&changed, &original), c.same);
        // The comparison it replaces: the cards' JSON values.
        EXPECT_EQ(deck_json::card_to_value(original) == deck_json::card_to_value(changed), c.same);
    }
}
}  // namespace
