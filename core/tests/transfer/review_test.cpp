/*
 * Follows an import review through its life: opening, revising, failing, and being compared with a
 * destination deck. A review carries a handle, a revision number that only rises, its options and
 * the prepared result, and the tests check which of these survive each kind of refusal. The
 * fixture's open creates the review and revise changes it, naming the next revision. A
 * parameterized suite covers rows dropped because the destination already holds them, and the last
 * test covers which custom language definitions are carried over.
 */
#include "fernwick_core/transfer/review.hpp"

#include <gtest/gtest.h>

#include "fernwick_core/uuid.hpp"
#include "review_fixture.hpp"
#include "../deck_values.hpp"

namespace fernwick_core::transfer {
namespace {

using fernwick_test::basic_card;
using fernwick_test::describe_error;
using fernwick_test::kStale;
using fernwick_test::outcome;
using fernwick_test::spanish_deck;
using test_values::tag;

// The id the preparation gives the card of a row "front,back" of a table without GUIDs.
std::string row_id(std::string_view front, std::string_view back) {
    // The NUL between the parts keeps different splits apart: "ab" with "c" and "a" with "bc"
    // would otherwise give the same content and the same id.
    std::string content(front);
    // Pushed as a character, because appending the literal "\0" as a C string would add nothing.
    content.push_back('\0');
    content += back;
    return import_id("row", content).str();
}

class ImportReviewTest : public fernwick_test::ReviewLibrary {
protected:
    // Leaving out the options repeats those the review holds. Leaving out the target means no
    // destination; it does not keep an earlier one.
    library::Result<ImportPreview> revise(std::uint32_t revision, std::optional<std::string> target = std::nullopt,
                                          std::optional<ImportOptions> options = std::nullopt) {
        return revise_import_review(*review, revision, options.value_or(review->options), index, target);
    }
};

// A revise must name a number above the current one, though gaps are fine, while reading rows
// needs exactly the current number.
TEST_F(ImportReviewTest, RevisionsOnlyRiseAndRowsFollowTheCurrentOne) {
    auto opened = open("hola,hello\nadiós,goodbye\n");
    ASSERT_TRUE(opened) << describe_error(opened.error());
    EXPECT_EQ(opened->revision, 1u);
    // A UUID in text form has 36 characters, and the one at index 14, after eight, a dash, four
    // and a dash, is the version digit. The 4 marks a random UUID.
    EXPECT_EQ(opened->handle.size(), 36u);
    EXPECT_TRUE(uuid::is_canonical(opened->handle));
    EXPECT_EQ(opened->handle[14], '4');
    EXPECT_EQ(opened->total_rows, 2u);

    // Equal to the current revision, and therefore already used.
    EXPECT_EQ(outcome(revise(1)), kStale);
    EXPECT_EQ(outcome(revise(0)), kStale);
    // Skipping from 1 to 5 is allowed, which lets a later request win even if those between never
    // arrive.
    auto fifth = revise(5);
    ASSERT_TRUE(fifth);
    EXPECT_EQ(fifth->revision, 5u);
    EXPECT_EQ(outcome(import_review_rows(*review, 2, 0)), kStale);
    EXPECT_EQ(import_review_rows(*review, 5, 0)->size(), 2u);
    // Above the original 1 but below the current 5, so a late request cannot undo a newer one.
    EXPECT_EQ(outcome(revise(4)), kStale);
    // The refused call has left the number where it was.
    EXPECT_EQ(review->revision, 5u);
}

// A revise that is accepted but then fails still uses up its number and clears the prepared
// result. Rows from the earlier options can then not be shown or imported as if they belonged to
// the new ones.
TEST_F(ImportReviewTest, AFailedReviseKeepsItsRevisionWithNothingPrepared) {
    // The review's front language is "en" from the default settings, so a French destination
    // cannot match it.
    folder.write("french.json", spanish_deck("french", basic_card("c1", "bonjour", "hello"), "fr"));
    ASSERT_TRUE(open("hola,hello\n"));
    auto failed = revise(2, "french");
    ASSERT_FALSE(failed);
    EXPECT_EQ(describe_error(failed.error()), "invalid: the front language must match the destination deck");
    EXPECT_EQ(review->revision, 2u);
    EXPECT_FALSE(review->prepared);
    EXPECT_FALSE(review->destination);
    // Revision 2 is the current one, yet there are no rows to give, so the answer is the same as
    // for an outdated number.
    EXPECT_EQ(outcome(import_review_rows(*review, 2, 0)), kStale);
    EXPECT_EQ(outcome(build_import_preview(*review)), kStale);

    // The failed attempt took number 2, so a retry needs a higher one.
    EXPECT_EQ(outcome(revise(2)), kStale);
    // Without the target the language conflict is gone, and the review works again from the source
    // it kept.
    auto later = revise(3);
    ASSERT_TRUE(later);
    EXPECT_EQ(import_review_rows(*review, 3, 0)->size(), 1u);
}

// A new review replaces the old one only once it has been made, so a bad file or a missing target
// does not cost the user the review in hand.
TEST_F(ImportReviewTest, AFailedOpenKeepsTheEarlierReview) {
    ASSERT_TRUE(open("hola,hello\n"));
    const std::string handle = review->handle;
    EXPECT_EQ(outcome(open("hola,hello\n", "missing")), "not found: this deck no longer exists");
    // The bytes FF and FE cannot occur in UTF-8, so the text is refused before any row is read.
    EXPECT_EQ(outcome(open("\xff\xfe,x\n")),
              "invalid: this is not UTF-8 text; in Excel, save as CSV UTF-8, then import that file");
    ASSERT_TRUE(review);
    EXPECT_EQ(review->handle, handle);
    EXPECT_EQ(review->revision, 1u);

    // The same member is reused, and the changed handle is what tells the new review from the old.
    ASSERT_TRUE(open("uno,one\n"));
    EXPECT_NE(review->handle, handle);
}

// A review belongs to the library folder it was opened against. This is checked before the number
// is taken, so unlike a failed preparation it leaves both revision 1 and its prepared rows in
// place.
TEST_F(ImportReviewTest, ARevisionIsStaleOnceTheLibraryFolderChanged) {
    ASSERT_TRUE(open("hola,hello\n"));
    library::LibraryIndex elsewhere(folder.outside("other"));
    EXPECT_EQ(outcome(revise_import_review(*review, 2, review->options, elsewhere, std::nullopt)), kStale);
    EXPECT_EQ(review->revision, 1u);
    EXPECT_TRUE(review->prepared);
}

// The first language in the settings serves as front and answer language. A target deck overrides
// the front language only.
TEST_F(ImportReviewTest, OpeningStartsFromTheSettingsOrTheTarget) {
    settings.languages = {tag("de"), tag("fr")};
    settings.custom_languages.emplace(tag("x-fw-0a1b2c3d-0a1b2c3d-0a1b2c3d-0a1b2c3d"),
                                      lang::Definition{*text::Text::make("Elvish")});
    folder.write("spanish.json", spanish_deck("spanish", basic_card("c1", "hola", "hello")));
    auto plain = open("hola,hallo\n");
    ASSERT_TRUE(plain) << describe_error(plain.error());
    EXPECT_EQ(plain->options.language, tag("de"));
    EXPECT_EQ(plain->options.answer_language, tag("de"));
    EXPECT_EQ(plain->options.title.view(), "Imported cards");
    EXPECT_FALSE(plain->target);

    // The front language comes from the Spanish deck and the answer language still from the
    // settings. The title is made from the file name, with the underscore turned into a space, and
    // not from the deck's title.
    auto targeted = open("casa,Haus\n", "spanish", "Haus_Wörter.csv");
    ASSERT_TRUE(targeted) << describe_error(targeted.error());
    EXPECT_EQ(targeted->options.language, tag("es"));
    EXPECT_EQ(targeted->options.answer_language, tag("de"));
    EXPECT_EQ(targeted->options.title.view(), "Haus Wörter");
    EXPECT_EQ(targeted->target->view(), "spanish");

    // A custom language chosen from the settings brings its definition along into the options.
    settings.languages = {tag("x-fw-0a1b2c3d-0a1b2c3d-0a1b2c3d-0a1b2c3d")};
    auto custom = open("hola,suilad\n");
    ASSERT_TRUE(custom) << describe_error(custom.error());
    EXPECT_EQ(custom->options.custom_languages.size(), 1u);

    // The language is still listed but nothing defines it any more, so opening is refused.
    settings.custom_languages.clear();
    EXPECT_EQ(outcome(open("hola,suilad\n")),
              "language: custom language x-fw-0a1b2c3d-0a1b2c3d-0a1b2c3d-0a1b2c3d needs a definition");
}

// The deck's own title, front language and first answer language win over the settings, which
// would give "en". There are no table options to choose.
TEST_F(ImportReviewTest, AJsonDeckStartsFromItsOwnLanguages) {
    const std::string deck = R"({"format": 3, "id": "words", "title": "Words", "language": "ko",
        "answer_languages": ["ja"], "cards": [{"id": "a", "kind": "word", "text": "물", "meaning": {"ja": "水"}}]})";
    auto opened = open(deck, std::nullopt, "words.json");
    ASSERT_TRUE(opened) << describe_error(opened.error());
    EXPECT_EQ(opened->options.title.view(), "Words");
    EXPECT_EQ(opened->options.language, tag("ko"));
    EXPECT_EQ(opened->options.answer_language, tag("ja"));
    EXPECT_FALSE(opened->options.table);
    EXPECT_EQ(opened->added, 1u);
}

TEST_F(ImportReviewTest, APendingSharedDeckIsRefusedAsTarget) {
    // The entry is put into the index by hand and no file is written, so the refusal rests on the
    // managed list alone. It has to outlast the rescan that open does.
    index.managed.emplace(*model::validate_id("shared"), folder / "shared.json");
    EXPECT_EQ(outcome(open("hola,hello\n", "shared")), "shared deck");
}

// One destination deck and one table, with what a revise against that deck should answer. A case
// that expects an error leaves added and skips at their empty defaults, as they are not looked at.
struct DestinationCase {
    std::string name;
    std::string destination_cards;
    std::string table;
    std::string answer;    // the options' answer language
    std::string expected;  // "ok", or the error
    std::uint32_t added = 0;
    std::vector<std::string> skips;  // "reason detail" per row, "-" for a kept row
};

class DestinationComparison : public ImportReviewTest, public ::testing::WithParamInterface<DestinationCase> {};

// The table is first opened without a destination, so the comparison happens in the revise to
// revision 2.
TEST_P(DestinationComparison, DropsWhatTheDestinationHolds) {
    const DestinationCase& c = GetParam();
    // Written before open, whose rescan makes the deck known to the index.
    folder.write("spanish.json", spanish_deck("spanish", c.destination_cards));
    ASSERT_TRUE(open(c.table));
    ImportOptions options = review->options;
    // Must equal the destination's language, or the revise would fail before it compares any card.
    options.language = tag("es");
    options.answer_language = tag(c.answer);
    auto revised = revise(2, "spanish", options);
    ASSERT_EQ(outcome(revised), c.expected);
    // The refused case ends here: there is no preview to compare, and nothing may stay prepared.
    if (!revised) {
        EXPECT_FALSE(review->prepared);
        return;
    }
    EXPECT_EQ(revised->added, c.added);
    EXPECT_EQ(revised->skipped, revised->total_rows - c.added);
    EXPECT_EQ(revised->target->view(), "spanish");
    std::vector<std::string> skips;
    for (const auto& row : revised->rows) {
        // A reason without detail leaves a trailing space, hence "already-in-deck " in the cases
        // below.
        skips.push_back(row.skipped ? fmt::format("{} {}", model::enum_name(*row.skipped), row.detail.value_or(""))
                                    : "-");
        // A row has a card or a reason for being skipped, and not both.
        EXPECT_EQ(row.card.has_value(), !row.skipped);
    }
    EXPECT_EQ(skips, c.skips);
    // The kept cards are the cards of the rows that were not skipped, in order.
    std::size_t next = 0;
    // In the prepared rows, card is an index into the deck's cards. With the second of three rows
    // skipped, the first holds 0 and the third holds 1.
    for (const auto& row : review->prepared->rows) {
        if (row.card) {
            EXPECT_EQ(*row.card, next++);
        }
    }
    // No card is left over that does not belong to a row.
    EXPECT_EQ(next, review->prepared->deck.cards.size());
    EXPECT_EQ(review->destination->id.view(), "spanish");
}

// An equal front is enough for already-in-deck, even when the meanings differ. The existing-id
// case gives the destination the very id the row would get, under another text, and expects that
// id as the detail. Skipping all rows is still a success with nothing added. The names have no
// spaces because GoogleTest builds test names from them.
INSTANTIATE_TEST_SUITE_P(
    ImportReview, DestinationComparison,
    ::testing::Values(
        DestinationCase{
            "NewCardsAreKept", basic_card("c1", "gato", "cat"), "hola,hello\nadiós,bye\n", "en", "ok", 2, {"-", "-"}},
        DestinationCase{"EqualTextIsAlreadyInDeck",
                        basic_card("c1", "hola", "hi there"),
                        "uno,one\nhola,hello\ndos,two\n",
                        "en",
                        "ok",
                        2,
                        {"-", "already-in-deck ", "-"}},
        DestinationCase{"ANewTextWithAnExistingIdIsExistingId",
                        basic_card(row_id("hola", "hello"), "otra", "other"),
                        "hola,hello\ndos,two\n",
                        "en",
                        "ok",
                        1,
                        {fmt::format("existing-id {}", row_id("hola", "hello")), "-"}},
        DestinationCase{"AllSkipped",
                        basic_card("c1", "hola", "hi") + "," + basic_card("c2", "dos", "2"),
                        "hola,hello\ndos,two\n",
                        "en",
                        "ok",
                        0,
                        {"already-in-deck ", "already-in-deck "}},
        DestinationCase{"CustomLanguageWithoutDefinition",
                        basic_card("c1", "gato", "cat"),
                        "hola,suilad\n",
                        "x-fw-0abc0abc-0abc0abc-0abc0abc-0abc0abc",
                        "invalid: custom language x-fw-0abc0abc-0abc0abc-0abc0abc-0abc0abc needs a definition",
                        0,
                        {}}),
    [](const auto& info) { return info.param.name; });

// Of the definitions offered, only those for languages that occur in the cards are added to the
// ones already held.
TEST(AdoptCardLanguageDefinitions, TakesOnlyWhatTheCardsUse) {
    auto card_with = [](std::string_view language) {
        model::Card card;
        card.id = *model::validate_id("a");
        card.kind = model::Kind::basic;
        card.text = *text::Text::make("x");
        card.meaning = single_translation(tag(language), *text::Text::make("y"));
        return card;
    };
    lang::CustomLanguages definitions{{tag("x-fw-0abc0abc-0abc0abc-0abc0abc-0abc0abc"), lang::Definition{*text::Text::make("Abc")}},
                                      {tag("x-fw-0f0f0f0f-0f0f0f0f-0f0f0f0f-0f0f0f0f"), lang::Definition{*text::Text::make("Unused")}}};
    // The card in "en" needs no definition; the second card needs the one named Abc, and no card
    // uses the other.
    std::vector<model::Card> cards{card_with("en"), card_with("x-fw-0abc0abc-0abc0abc-0abc0abc-0abc0abc")};
    auto adopted = adopt_card_language_definitions({}, definitions, cards);
    ASSERT_TRUE(adopted);
    EXPECT_EQ(*adopted, (lang::CustomLanguages{{tag("x-fw-0abc0abc-0abc0abc-0abc0abc-0abc0abc"), lang::Definition{*text::Text::make("Abc")}}}));

    // With nothing held and nothing offered, the custom language of the second card cannot be
    // resolved.
    auto missing = adopt_card_language_definitions({}, {}, cards);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "custom language x-fw-0abc0abc-0abc0abc-0abc0abc-0abc0abc needs a definition");

    // The definition already held has the name Abc under a different tag. Adopting the second Abc
    // is refused, so one name does not come to stand for two languages.
    lang::CustomLanguages clashing{{tag("x-fw-0e0e0e0e-0e0e0e0e-0e0e0e0e-0e0e0e0e"), lang::Definition{*text::Text::make("Abc")}}};
    EXPECT_FALSE(adopt_card_language_definitions(clashing, definitions, cards));
}

}  // namespace
}  // namespace fernwick_core::transfer
