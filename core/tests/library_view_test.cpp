/*
 * Checks how deck files and study progress turn into card revisions, deck summaries, deck views
 * and the library overview. The file-based tests write JSON decks into a folder, rescan it into a
 * LibraryIndex and only then look decks up, since a new file enters the index through a rescan.
 * Progress comes either as a plain map keyed by deck, card and direction, or from a real progress
 * store for the load functions. The present time is a fixed number passed in, so the expected
 * counts can be worked out by hand.
 */
#include "fernwick_core/library_view.hpp"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <optional>

#include "deck_values.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/hash.hpp"
#include "fernwick_core/overview_cache.hpp"
#include "library_fixture.hpp"

namespace library = fernwick_core::library;
namespace model = fernwick_core::model;
namespace progress = fernwick_core::progress;
using namespace fernwick_core::test_values;
using fernwick_test::deck_text;
using fernwick_test::LibraryFolder;
using progress::Direction;

namespace {

// A fixed present in milliseconds keeps due and not due apart by exact amounts, whatever the clock
// of the machine says.
constexpr std::int64_t kViewNow = 1'700'000'000'000;
// 24 x 3600 x 1000, so times here are in milliseconds.
constexpr std::int64_t kDay = 86'400'000;

// Sets just the four fields that the views read most directly. The introduction time keeps its
// default, so a test that depends on the daily limit for new cards has to set it afterwards.
progress::Item item(bool learning, std::int64_t due, std::uint32_t reps = 1, std::uint32_t lapses = 0) {
    progress::Item made;
    made.learning = learning;
    made.due = due;
    made.reps = reps;
    made.lapses = lapses;
    return made;
}

// Assigning the meaning replaces what card() put there, so the card has exactly the listed
// languages. The language counts below depend on that.
model::Card word(std::string_view card_id,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> meaning) {
    model::Card c = card(card_id, model::Kind::word, "단어", "x");
    c.meaning = loc(meaning);
    return c;
}

// Revisions

TEST(CardRevisionTest, IsTheZeroPaddedHashOfTheCompactCard) {
    // A 64-bit hash starts with the hex digit 0 about once in 16, so 200 cards give around 12 such
    // revisions. Without one among them, a format that forgot the padding would pass the length
    // check too.
    bool saw_leading_zero = false;
    for (int i = 0; i < 200; ++i) {
        model::Card c = card(fmt::format("c{}", i), model::Kind::word, "단어", "word");
        const std::string revision = library::card_revision(c);
        ASSERT_EQ(revision.size(), 16u);
        // Building the expected text from the compact card and the hash pins both parts: a change
        // to the card's serialization or to the hash changes the revisions.
        EXPECT_EQ(revision, fmt::format("{:016x}",
                                        fernwick_core::hash::fnv1a_64(fernwick_core::deck_json::card_compact_text(c))));
        saw_leading_zero |= revision.front() == '0';
    }
    EXPECT_TRUE(saw_leading_zero);
}

TEST(CardRevisionTest, FollowsTheCardNotTheFileLayout) {
    const std::string compact = deck_text("french", 2);
    // The same deck written by a person with other white space.
    std::string spaced = compact;
    // The replacement is three characters long, so adding 3 resumes the search just behind it. The
    // loop does not know about JSON strings: it needs a deck whose texts hold no comma followed by
    // a space, as a raw line break inside a string is not valid JSON.
    for (std::size_t at = 0; (at = spaced.find(", ", at)) != std::string::npos; at += 3) spaced.replace(at, 2, ",\n ");
    auto first = fernwick_core::deck_file::read_deck_file(compact).value().deck;
    auto second = fernwick_core::deck_file::read_deck_file(spaced).value().deck;
    // If the loop had found nothing to replace, both texts would be the same and the equal
    // revisions would prove nothing.
    ASSERT_NE(compact, spaced);
    EXPECT_EQ(library::card_revision(first.cards[0]), library::card_revision(second.cards[0]));

    model::Card changed = first.cards[0];
    changed.tags.push_back(txt("verb"));
    EXPECT_NE(library::card_revision(changed), library::card_revision(first.cards[0]));
    // Going back to the unchanged card tests the reverse setting alone. With the extra tag still
    // in place the revisions would differ anyway.
    changed = first.cards[0];
    changed.reverse = false;  // set, even to the deck's value, is a change
    EXPECT_NE(library::card_revision(changed), library::card_revision(first.cards[0]));
}

// The digests are written out rather than computed, so a change to the order of the four values or
// to the way an unset one is written fails here. An unset value is hashed as null and an empty set
// of custom languages as {}, so both still hold their place in the list.
TEST(DeckLanguageRevisionTest, HashesTheFourLanguageSettings) {
    model::Deck d = deck(1, "ko", {});
    // SHA-256 of ["ko",null,null,{}]
    EXPECT_EQ(library::deck_language_revision(d), "3bbdf60e30c3d5657e8c5782e17acc00ac41ba3d7536eba9d984b54a1481ee27");
    d.purpose = model::DeckPurpose::general;
    // SHA-256 of ["ko",null,"general",{}]
    EXPECT_EQ(library::deck_language_revision(d), "ccba1e643c4abb93d394b01ab3dfede4ec7290ed5e349b53a59922f54bbeda22");
    // The same tag is used as an answer language and as the key of its definition, which is how a
    // deck refers to a language it defines itself.
    const auto elvish = tag("x-fw-00000000-00000000-00000000-00000001");
    d.purpose = model::DeckPurpose::language;
    d.answer_languages = std::vector{tag("en"), elvish};
    d.custom_languages.emplace(elvish, fernwick_core::lang::Definition{txt("Elvish")});
    d.cards.push_back(card("c1", model::Kind::word, "단어", "word"));  // cards do not count
    EXPECT_EQ(library::deck_language_revision(d), "d995e162c565fdfafe75531357b7723fc43e7db60ddb7c25f54316de44f4b876");
}

// States and summaries

TEST(SortCardsByStateTest, LearningCountsWhateverItsDueTimeAndReviewsOnlyOnceDue) {
    // Each card stands for one outcome. "learning" is due a day from now and still counts as
    // learning, while "review-later" with the same due time lands in none of the three lists.
    model::Deck d =
        deck(2, "ko",
             {word("learning", {{"en", "a"}}), word("review-later", {{"en", "b"}}), word("review-now", {{"en", "c"}}),
              word("new", {{"en", "d"}}), word("reversed", {{"en", "e"}})});
    // The card's own setting turns its direction round, so its progress is looked up under the
    // Reverse key. The Forward item below is not found that way and the card counts as new.
    d.cards[4].reverse = true;
    library::ProgressItems items{
        {{"test-deck", "learning", Direction::Forward}, item(true, kViewNow + kDay)},
        {{"test-deck", "review-later", Direction::Forward}, item(false, kViewNow + kDay)},
        {{"test-deck", "review-now", Direction::Forward}, item(false, kViewNow)},
        // Progress of the other direction does not count for the reversed card.
        {{"test-deck", "reversed", Direction::Forward}, item(false, kViewNow - kDay)},
    };
    auto sorted = library::sort_cards_by_state(d, items, kViewNow);
    using Key = progress::ProgressKey;
    EXPECT_EQ(sorted.learning, (std::vector<Key>{{"test-deck", "learning", Direction::Forward}}));
    // The item is due at exactly kViewNow, so the limit is inclusive: due at or before the present
    // counts.
    EXPECT_EQ(sorted.due, (std::vector<Key>{{"test-deck", "review-now", Direction::Forward}}));
    // The lists are compared in order: "new" stands before "reversed", as in the deck. The keys
    // carry the direction in which the card will be studied.
    EXPECT_EQ(sorted.fresh, (std::vector<Key>{{"test-deck", "new", Direction::Forward},
                                              {"test-deck", "reversed", Direction::Reverse}}));
}

struct LanguagesCase {
    std::string name;
    // Cards with only an English meaning. The card with both languages adds one more to English,
    // so the total is this number plus one.
    int english_cards;
    std::vector<std::string> languages;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LanguagesCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const LanguagesCase& c, std::ostream* out) {
    *out << c.name;
}

class SummaryLanguagesTest : public ::testing::TestWithParam<LanguagesCase> {};

// Counts cards per meaning language and checks the order of the result: the higher count first,
// and for equal counts the smaller tag.
TEST_P(SummaryLanguagesTest, MostUsedFirstThenByTag) {
    std::vector<model::Card> cards;
    for (int i = 0; i < 3; ++i) cards.push_back(word(fmt::format("de{}", i), {{"de", "Wort"}}));
    for (int i = 0; i < GetParam().english_cards; ++i) cards.push_back(word(fmt::format("en{}", i), {{"en", "word"}}));
    // One card with both counts once for each.
    cards.push_back(word("both", {{"en", "word"}, {"ja", "言葉"}}));
    model::Deck d = deck(1, "ko", std::move(cards));
    std::vector<fernwick_core::check::Problem> findings;
    const std::filesystem::path path = "/lib/x.json";
    // A DeckRef put together by hand is enough here. Nothing is read from disk, so no file has to
    // exist at the path.
    auto summary = library::summarize_deck(library::DeckRef{"x.json", d, path, findings}, {}, kViewNow);
    std::vector<std::string> languages;
    for (const auto& language : summary.languages) languages.push_back(language.str());
    EXPECT_EQ(languages, GetParam().languages);
}

// German stays at 3 cards and Japanese at 1. With 2 English cards the shared one makes 3, a tie
// that "de" wins over "en"; with 3 it makes 4, and English comes first.
INSTANTIATE_TEST_SUITE_P(Cases, SummaryLanguagesTest,
                         ::testing::Values(LanguagesCase{"TieGoesToTheSmallerTag", 2, {"de", "en", "ja"}},
                                           LanguagesCase{"MoreCardsFirst", 3, {"en", "de", "ja"}}));

// Card "a" takes the deck's reverse setting, while "b" sets its own to false and is studied
// forward. The two cards and the two kinds of finding let one deck check counts, directions and
// warnings together.
TEST(SummarizeDeckTest, CountsCopiesAndKeepsOnlyWarnings) {
    LibraryFolder folder;
    // "hello" has no Hangul: a warning; the empty deck's "no cards yet" is a hint.
    folder.write("sub/words.json",
                 R"({"format": 1, "id": "words", "title": "Words", "language": "ko", "reverse": true, "cards": [
                      {"id": "a", "kind": "word", "text": "hello", "meaning": {"en": "hello"}},
                      {"id": "b", "kind": "word", "text": "안녕", "meaning": {"en": "hi"}, "reverse": false}]})");
    folder.write("empty.json", deck_text("empty", 0));
    library::LibraryIndex index(folder.root());
    library::rescan_library(index);

    // Stored under Reverse because that is the direction of "a". It was due one millisecond ago,
    // so "a" is the one due card, and "b" without an item is the one new card.
    library::ProgressItems items{{{"words", "a", Direction::Reverse}, item(false, kViewNow - 1)}};
    auto summary = library::summarize_deck(*library::find_deck_entry(index, "words"), items, kViewNow);
    EXPECT_EQ(summary.id.str(), "words");
    // The file is given relative to the library folder, with its subfolder.
    EXPECT_EQ(summary.file, "sub/words.json");
    EXPECT_EQ(summary.cards, 2u);
    EXPECT_EQ(summary.due, 1u);
    EXPECT_EQ(summary.fresh, 1u);
    // This is the setting of the deck itself; the different choice of card "b" does not alter it.
    EXPECT_TRUE(summary.reverse);
    ASSERT_EQ(summary.warnings.size(), 1u);
    // The path of a finding counts cards from zero, so cards[0] is card "a".
    EXPECT_EQ(summary.warnings[0].path, "cards[0].text");

    auto empty = library::summarize_deck(*library::find_deck_entry(index, "empty"), {}, kViewNow);
    EXPECT_TRUE(empty.warnings.empty());
    // Shows that the index does hold a finding for this deck. Without this line, the empty
    // warnings above could just mean that nothing had been found.
    EXPECT_FALSE(library::find_deck_entry(index, "empty")->findings.empty());
}

// Deck views

TEST(DeckViewTest, EveryCardWithItsRevisionDirectionAndProgress) {
    LibraryFolder folder;
    folder.write("french.json", deck_text("french", 3));
    library::LibraryIndex index(folder.root());
    library::rescan_library(index);
    // "c1" is left without an item on purpose. The other two share a due time one day ahead and
    // differ in the learning flag, so the stage and the due count can come only from that flag.
    library::ProgressItems items{{{"french", "c2", Direction::Forward}, item(true, kViewNow + kDay, 4, 2)},
                                 {{"french", "c3", Direction::Forward}, item(false, kViewNow + kDay, 7, 1)}};
    auto view = library::build_deck_view(index, items, "french", kViewNow);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->cards.size(), 3u);
    const auto& deck = library::find_deck_entry(index, "french")->deck;
    // Rows follow the order of the cards in the deck, so row i is compared with card i of the
    // index.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(view->cards[i].card, deck.cards[i]);
        EXPECT_EQ(view->cards[i].revision, library::card_revision(deck.cards[i]));
        EXPECT_EQ(view->cards[i].direction, Direction::Forward);
    }
    // A card without progress gets the stage New, no due time and zero counts, so a caller need
    // not treat it as a special case.
    EXPECT_EQ(view->cards[0].progress, (library::CardProgress{progress::Stage::New, std::nullopt, 0, 0}));
    EXPECT_EQ(view->cards[1].progress, (library::CardProgress{progress::Stage::Learning, kViewNow + kDay, 4, 2}));
    EXPECT_EQ(view->cards[2].progress, (library::CardProgress{progress::Stage::Review, kViewNow + kDay, 7, 1}));
    // The one due card is "c2", which is in learning and so counts a day early. "c3" is a review
    // not yet due and is in neither count.
    EXPECT_EQ(view->summary.due, 1u);
    EXPECT_EQ(view->summary.fresh, 1u);
    // An unknown deck id gives an empty result here; load_deck_view turns the same case into an
    // error with a text.
    EXPECT_FALSE(library::build_deck_view(index, items, "missing", kViewNow));
}

// Runs the same view from a real progress store and tells apart two refusals: a deck id the index
// does not know, and a shared deck that is known but has no confirmed content.
TEST(LoadDeckViewTest, ReadsProgressAndReportsDecksThatCannotBeShown) {
    LibraryFolder folder;
    folder.write("french.json", deck_text("french", 2));
    library::LibraryIndex index(folder.root());
    library::rescan_library(index);
    auto shared = id("shared");
    index.managed.emplace(shared, folder / "shared.json");
    index.entries.emplace(folder / "shared.json", library::LibraryEntry{std::nullopt, library::Unconfirmed{shared}, 0});
    // The entry was added by hand after the rescan, so the lookup by id has to be built again.
    // Otherwise "shared" would be unknown and the test would meet the wrong refusal.
    library::index_decks_by_id(index);

    auto db = progress::open_progress_store(fernwick_core::files::linux_file_system(), folder.outside("data"));
    ASSERT_TRUE(db) << db.error().render();
    // A due time of 0 lies far before kViewNow, so this card is due. Its 3 repetitions come back
    // as the number of reviews.
    ASSERT_TRUE(progress::upsert_progress_item(*db, {"french", "c1", Direction::Forward}, item(false, 0, 3, 1)));

    auto view = library::load_deck_view(index, *db, "french", kViewNow);
    ASSERT_TRUE(view) << view.error().render();
    EXPECT_EQ(view->cards[0].progress.reviews, 3u);
    EXPECT_EQ(view->summary.due, 1u);

    auto missing = library::load_deck_view(index, *db, "spanish", kViewNow);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().render(), "this deck no longer exists");
    auto unconfirmed = library::load_deck_view(index, *db, "shared", kViewNow);
    ASSERT_FALSE(unconfirmed);
    // Checked first because std::get throws when the variant holds another cause, which would end
    // the test with an exception instead of a plain failure.
    ASSERT_TRUE(std::holds_alternative<library::LibraryError>(unconfirmed.error().cause));
    EXPECT_TRUE(
        std::get<library::LibraryError>(unconfirmed.error().cause).is<library::LibraryError::SharedUnavailable>());
}

// The library overview

namespace schedule = fernwick_core::schedule;

// Noon UTC; with the day starting at 04:00 UTC, today began eight hours ago.
constexpr std::int64_t kNoon = 19'675 * kDay + 12 * 3'600'000;
// The first millisecond of today's study day. Adding kDay gives the first of tomorrow's, and one
// less than that is the last of today's; the cases below use both sides of this edge.
constexpr std::int64_t kToday4 = kNoon - 8 * 3'600'000;
constexpr std::int64_t kHour = 3'600'000;

// An offset of zero with no daylight saving makes each study day exactly kDay long, which the sums
// with kToday4 need.
schedule::StudyClock utc_clock() {
    return schedule::make_study_clock(schedule::fixed_offset_zone(0), 4, 0.9f, {});
}

// Gathers the input of build_library_overview without a store: it describes each deck, fills in
// the progress of its cards and hands the decks over in the order of index.ids. Tests can so give
// progress as a plain map.
library::LibraryOverview overview_of(const library::LibraryIndex& index, const library::ProgressItems& items,
                                     const library::StudyRecord& record = {}) {
    std::vector<library::OverviewDeck> decks;
    for (const auto& [id, path] : index.ids) {
        const auto ref = library::find_deck_entry(index, id.view());
        // An id without a usable deck is passed over. Unavailable and broken files reach the
        // overview through the index, which is passed along as well.
        if (!ref) continue;
        auto& deck = decks.emplace_back(library::describe_overview_deck(*ref));
        // keys and items run in parallel, one slot for each card. Only the deck's own keys are
        // looked up, so progress of a removed card or of the other direction is left behind in the
        // map.
        for (std::size_t at = 0; at < deck.keys.size(); ++at) {
            if (const auto found = items.find(deck.keys[at]); found != items.end()) deck.items[at] = found->second;
        }
    }
    // Pointers are taken in a second loop, once decks has stopped growing. Taken in the first,
    // they would dangle as soon as emplace_back moved the elements to larger storage.
    std::vector<const library::OverviewDeck*> in_id_order;
    for (const auto& deck : decks) in_id_order.push_back(&deck);
    return library::build_library_overview(index, in_id_order, utc_clock(), record, kNoon);
}

// Names only the days with a count; the empty braces set the others to zero. Slot 0 is tomorrow,
// slot 6 the seventh day from today.
std::array<std::uint32_t, 7> forecast(std::initializer_list<std::pair<std::size_t, std::uint32_t>> counts) {
    std::array<std::uint32_t, 7> made{};
    for (const auto& [day, count] : counts) made[day] = count;
    return made;
}

TEST(LibraryOverviewTest, TodaysCountsFromThePresentCards) {
    LibraryFolder folder;
    folder.write("spanish.json", deck_text("spanish", 3));
    library::LibraryIndex index(folder.root());
    library::rescan_library(index);
    const auto key = [](std::string_view card, Direction direction = Direction::Forward) {
        return progress::ProgressKey{"spanish", std::string(card), direction};
    };

    struct Case {
        const char* what;
        library::ProgressItems items;
        // Together with introduced_today this caps the new cards: with 3 in the library, 20 - 18
        // leaves 2 of them, and 25 introduced against a limit of 20 leaves 0 rather than a
        // negative number.
        std::uint32_t new_per_day;
        std::int64_t introduced_today;
        std::uint32_t due;
        std::uint32_t fresh;
        // Empty when nothing is scheduled, and also when a card is due already: there is no point
        // in naming a later time then.
        std::optional<std::int64_t> next_due_at;
        // A due time on study day n from today goes into slot n - 1. So kToday4 + 7 * kDay + 3 *
        // kHour lands in slot 6, kToday4 + 8 * kDay falls outside, and kToday4 + kDay - 1 is still
        // today and is not counted.
        std::array<std::uint32_t, 7> forecast;
    };
    const Case cases[] = {
        {"nothing studied yet", {}, 20, 0, 0, 3, std::nullopt, {}},
        {"more introduced today than the daily limit", {}, 20, 25, 0, 0, std::nullopt, {}},
        {"what the daily limit leaves", {}, 20, 18, 0, 2, std::nullopt, {}},
        {"due later today: not due, not in the forecast, but next",
         {{key("c1"), item(false, kNoon + 30 * 60'000)}},
         20, 0, 0, 2, kNoon + 30 * 60'000, {}},
        {"one card due now hides the next due time",
         {{key("c1"), item(false, kNoon)}, {key("c2"), item(false, kToday4 + kDay)}},
         20, 0, 1, 1, std::nullopt, forecast({{0, 1}})},
        {"a card in learning is due whatever its due time",
         {{key("c1"), item(true, kNoon + kHour)}},
         20, 0, 1, 2, std::nullopt, {}},
        {"the forecast counts by study day from tomorrow",
         {{key("c1"), item(false, kToday4 + kDay - 1)},
          {key("c2"), item(false, kToday4 + kDay)},
          {key("c3"), item(false, kToday4 + 7 * kDay + 3 * kHour)}},
         20, 0, 0, 0, kToday4 + kDay - 1, forecast({{0, 1}, {6, 1}})},
        {"the eighth day is beyond the forecast",
         {{key("c1"), item(false, kToday4 + 8 * kDay)}},
         20, 0, 0, 2, kToday4 + 8 * kDay, {}},
        {"removed cards and the other direction are left out",
         {{key("c9"), item(false, kNoon + kHour)},
          {key("c1", Direction::Reverse), item(false, kToday4 + kDay)},
          {{"gone", "c1", Direction::Forward}, item(false, kToday4 + 2 * kDay)}},
         20, 0, 0, 3, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        library::StudyRecord record;
        record.new_per_day = c.new_per_day;
        record.introduced_today = c.introduced_today;
        // The last of the activity slots is today, so the 4 placed here has to come back as
        // today's reviewed count.
        record.activity[139] = 4;
        record.streak = 2;
        const auto overview = overview_of(index, c.items, record);
        const schedule::TodayView& today = overview.today;
        EXPECT_EQ(today.due, c.due) << c.what;
        EXPECT_EQ(today.fresh, c.fresh) << c.what;
        EXPECT_EQ(today.next_due_at, c.next_due_at) << c.what;
        EXPECT_EQ(today.forecast, c.forecast) << c.what;
        EXPECT_EQ(today.reviewed, 4u) << c.what;
        EXPECT_EQ(today.streak, 2u) << c.what;
    }
}

TEST(LibraryOverviewTest, EmptyLibrary) {
    LibraryFolder folder;
    library::LibraryIndex index(folder.root());
    library::rescan_library(index);
    // The progress belongs to a deck the library does not have. It must not show up as a next due
    // time, so today's view has to equal an empty one.
    const auto overview =
        overview_of(index, {{{"gone", "c1", Direction::Forward}, item(false, kNoon + kHour)}}, {20, 0, {}, 0});
    EXPECT_EQ(overview.folder, folder.root().string());
    EXPECT_EQ(overview.folder_problem, std::nullopt);
    EXPECT_TRUE(overview.decks.empty());
    EXPECT_TRUE(overview.unavailable.empty());
    EXPECT_TRUE(overview.broken.empty());
    EXPECT_EQ(overview.today, schedule::TodayView{});
}

// Doubled braces are how fmt writes a literal brace. The id and title go in without JSON escaping,
// so they must not hold quotes or backslashes.
std::string titled_deck(std::string_view id, std::string_view title) {
    return fmt::format(R"({{"format": 1, "id": "{}", "title": "{}", "language": "ko", "cards": []}})", id, title);
}

TEST(LibraryOverviewTest, DecksByLowerCaseTitleThenIdAndTheFilesThatCannotBeUsed) {
    LibraryFolder folder;
    // "Alpha" and "alpha" are equal in lower case, so the id decides and "b" comes before "c".
    // "ärger" and "Ärger" work the same way, which needs lower-casing beyond ASCII: by their UTF-8
    // bytes the capital would come first.
    folder.write("a.json", titled_deck("a", "beta"));
    folder.write("b.json", titled_deck("b", "Alpha"));
    folder.write("c.json", titled_deck("c", "alpha"));
    folder.write("d.json", titled_deck("d", "ärger"));
    folder.write("e.json", titled_deck("e", "Ärger"));
    folder.write("f.json", titled_deck("f", "Zeta"));
    folder.write("zz.json", "{");
    // Repeats the id of a.json. The file in the subfolder is the one reported as broken, while
    // a.json keeps the id and stays among the decks.
    folder.write("sub/copy.json", titled_deck("a", "beta again"));
    library::LibraryIndex index(folder.root());
    // The shared decks are added before the rescan and have to survive it, although neither file
    // exists. "shared-2" goes in first, so the expected order cannot come from the order of
    // insertion.
    for (const auto& [id, file] : {std::pair{"shared-2", "s2.json"}, std::pair{"shared-1", "s1.json"}}) {
        const auto shared = fernwick_core::model::validate_id(id).value();
        index.managed.emplace(shared, folder / file);
        index.entries.emplace(folder / file, library::LibraryEntry{std::nullopt, library::Unconfirmed{shared}, 0});
    }
    library::rescan_library(index);

    const auto overview = overview_of(index, {});
    std::vector<std::string> titles;
    for (const auto& deck : overview.decks) titles.push_back(deck.title.str());
    // Compared as written, "Zeta" would come first and "Ärger" before "ärger".
    EXPECT_EQ(titles, (std::vector<std::string>{"Alpha", "alpha", "beta", "Zeta", "ärger", "Ärger"}));
    EXPECT_EQ(overview.unavailable,
              (std::vector<library::UnavailableDeck>{{"shared-1", "s1.json"}, {"shared-2", "s2.json"}}));
    ASSERT_EQ(overview.broken.size(), 2u);
    EXPECT_EQ(overview.broken[0].file, "sub/copy.json");
    // Only one id is used twice, so the first conflict is the right one to compare with.
    EXPECT_EQ(overview.broken[0].problems, index.conflicts.begin()->second);
    EXPECT_EQ(overview.broken[1].file, "zz.json");
    EXPECT_FALSE(overview.broken[1].problems.empty());
}

TEST(LibraryOverviewTest, FolderThatCannotBeListedIsReported) {
    LibraryFolder folder;
    library::LibraryIndex index(folder.outside("missing"));
    library::rescan_library(index);
    // A rescan that fails keeps its error in the index. This check has to come first, because the
    // error is dereferenced below.
    ASSERT_TRUE(index.folder_error);
    const auto overview = overview_of(index, {});
    EXPECT_EQ(overview.folder_problem, index.folder_error->render());
}

// Builds the overview from stored answers instead of a record made by hand, then adds progress
// that must not be counted, and last makes the store fail.
TEST(LoadLibraryOverviewTest, ReadsTheStudyRecordFromTheProgressStore) {
    LibraryFolder folder;
    folder.write("spanish.json", deck_text("spanish", 3));
    library::LibraryIndex index(folder.root());
    library::rescan_library(index);
    auto db = progress::open_progress_store(fernwick_core::files::linux_file_system(), folder.outside("data"));
    ASSERT_TRUE(db) << db.error().render();

    // c1 answered yesterday at 05:00 and today at 03:30 (before the day began: still yesterday);
    // c2 first answered today, twice.
    struct Answer {
        std::string_view card;
        std::int64_t at;
    };
    // The answers are in order of time, since each one builds on the item left by the one before
    // it for the same card.
    for (const Answer& answer : {Answer{"c1", kToday4 - 23 * kHour}, Answer{"c1", kToday4 - 30 * 60'000},
                                 Answer{"c2", kToday4 + kHour}, Answer{"c2", kNoon - kHour}}) {
        const progress::ProgressKey key{"spanish", std::string(answer.card), Direction::Forward};
        auto previous = progress::read_progress_item(*db, key).value();
        progress::Item next = item(false, kToday4 + 3 * kDay);
        // Only the first answer sets the introduction time. So "c1" was introduced yesterday and
        // "c2" today, and just one of the 20 new cards for today is used up.
        next.introduced = previous ? previous->introduced : answer.at;
        ASSERT_TRUE(progress::record_answer(*db, {key, previous, next, progress::Rating::Good, answer.at, 1000}));
    }

    // Progress that is not the library's: a removed card, the other direction of a card, a
    // deck that is gone; and a deck studied in reverse, whose card has a forward item too.
    folder.write("verbs.json", R"({"format": 1, "id": "verbs", "title": "Verbs", "language": "ko", "reverse": true,
        "cards": [{"id": "c1", "kind": "word", "text": "가다", "meaning": {"en": "to go"}}]})");
    library::rescan_library(index);
    // The first entry spells out std::pair and so fixes the type of the braced entries after it.
    // Four of the five are due in an hour, so counting a wrong one would show up at once as the
    // next due time.
    for (const auto& [key, due] : {std::pair{progress::ProgressKey{"spanish", "c9", Direction::Forward}, kNoon + kHour},
                                   {{"spanish", "c1", Direction::Reverse}, kNoon + kHour},
                                   {{"gone", "c1", Direction::Forward}, kNoon + kHour},
                                   {{"verbs", "c1", Direction::Forward}, kNoon + kHour},
                                   {{"verbs", "c1", Direction::Reverse}, kToday4 + 6 * kDay}}) {
        progress::Item stored = item(false, due);
        // Introduced five days ago, so these items do not use up today's new cards.
        stored.introduced = kToday4 - 5 * kDay;
        ASSERT_TRUE(progress::upsert_progress_item(*db, key, stored));
    }

    auto overview = library::load_library_overview(index, *db, utc_clock(), 20, kNoon);
    ASSERT_TRUE(overview) << overview.error().render();
    const schedule::TodayView& today = overview->today;
    EXPECT_EQ(today.activity[139], 2u);
    EXPECT_EQ(today.activity[138], 2u);
    // Only recorded answers count as activity: the five items stored directly add nothing to the
    // four answers.
    EXPECT_EQ(std::accumulate(today.activity.begin(), today.activity.end(), 0u), 4u);
    EXPECT_EQ(today.reviewed, 2u);
    EXPECT_EQ(today.streak, 2u);
    EXPECT_EQ(today.fresh, 1u);  // 19 new cards left today, 1 in the library
    // "c1" and "c2" are both due three study days from now, slot 2, and the reverse card of
    // "verbs" six days from now, slot 5.
    EXPECT_EQ(today.forecast, forecast({{2, 2}, {5, 1}}));
    EXPECT_EQ(today.next_due_at, kToday4 + 3 * kDay);
    ASSERT_EQ(overview->decks.size(), 2u);
    // The decks come by title, Spanish before Verbs. "c3" is the new card of the first; the only
    // card of the second has progress in its own direction.
    EXPECT_EQ(overview->decks[0].fresh, 1u);
    EXPECT_EQ(overview->decks[1].fresh, 0u);

    // With its table gone the store can no longer give the study record. The whole overview has to
    // fail then, rather than show zeros as if nothing had been studied.
    ASSERT_TRUE(db->execute("DROP TABLE review"));
    auto failed = library::load_library_overview(index, *db, utc_clock(), 20, kNoon);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().render(), "study progress could not be read or saved: no such table: review");
}

}  // namespace
