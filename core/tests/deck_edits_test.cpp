/*
 * Drives the library's deck edits against a real folder and checks what an edit can touch: the
 * deck file, the index in memory and the other files beside them. The fixture starts with
 * french.json already scanned, so a test can alter the file, the list of shared decks or the
 * behaviour of the file system before it calls the edit. Errors are flattened to one line of text
 * so that a table of cases can name them. Successful saves are read back from disk, matched with
 * the index and scanned again. Rules that need no folder, such as the lowest format for a deck or
 * the id made from a title, are tested on plain values.
 */
#include "fernwick_core/deck_edits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "deck_values.hpp"
#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/hash.hpp"
#include "fernwick_core/library_view.hpp"
#include "library_fixture.hpp"

namespace library = fernwick_core::library;
namespace files = fernwick_core::files;
namespace model = fernwick_core::model;
namespace stdfs = std::filesystem;
using namespace fernwick_core::test_values;
using fernwick_test::deck_text;
using fernwick_test::describe_entries;
using fernwick_test::LibraryFolder;
using library::LanguageAddition;

namespace {

// A custom language ID: a prefix and four groups of eight hexadecimal digits. A deck that uses
// such an ID needs a definition for it.
constexpr std::string_view kElvish = "x-fw-00000000-00000000-00000000-00000001";

// "kind: text" of an error, with the first problem for Invalid and BrokenDeck.
std::string describe(const library::LibraryError& error) {
    using E = library::LibraryError;
    // Only the first problem is shown, so front() needs at least one in the list, and a case would
    // not notice further ones. An empty path is left out to avoid a stray second colon.
    if (auto* invalid = error.get<E::Invalid>()) {
        const auto& first = invalid->problems.front();
        return first.path.empty() ? "invalid: " + first.message : "invalid: " + first.path + ": " + first.message;
    }
    if (error.is<E::BrokenDeck>()) return "broken-deck: " + error.get<E::BrokenDeck>()->problems.front().message;
    if (error.is<E::NotFound>()) return "not-found: " + error.render();
    if (error.is<E::Conflict>()) return "conflict: " + error.render();
    if (error.is<E::Lang>()) return "lang: " + error.render();
    if (error.is<E::Io>()) return "io: " + error.render();
    // Kinds without a prefix here, SharedDeck among them, come out as bare text; the tests for
    // those ask is<...>() instead of comparing strings.
    return error.render();
}

// Every file below the folder (hidden ones included), relative to it.
std::set<std::string> all_files(const stdfs::path& folder) {
    // A set makes comparisons independent of the order in which the directory is walked, which the
    // standard leaves open.
    std::set<std::string> found;
    for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
        // Folders are left out, so an empty .backup folder would not show up, only files inside
        // it.
        if (entry.is_regular_file()) found.insert(entry.path().lexically_relative(folder).string());
    }
    return found;
}

// The "x" only fills the helper's last argument. The given translations then replace the whole
// meaning, so {{"de", "zwei"}} gives a card with German and no English.
model::Card card_with(std::string_view card_id,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> meaning) {
    model::Card c = card(card_id, model::Kind::word, "단어", "x");
    c.meaning = loc(meaning);
    return c;
}

// A library holding french.json (format 1, cards c1 and c2), scanned.
class DeckEditTest : public ::testing::Test {
protected:
    // Member initialisers run before this body, so the file is on disk and the index is built when
    // the first scan starts.
    DeckEditTest() { rescan(); }

    void rescan() { library::rescan_library(index); }
    // Reads the index, not the file: after a change made behind the index's back this still gives
    // the deck as last scanned or saved.
    const model::Deck& stored(std::string_view deck_id = "french") {
        return library::find_deck_entry(index, deck_id).value().deck;
    }
    // Gives the revision an editor that opened the card earlier would send back. An unknown id
    // gives an empty string, which the delete test uses to see that the card is gone.
    std::string revision_of(std::string_view card_id) {
        for (const auto& c : stored().cards) {
            if (c.id.view() == card_id) return library::card_revision(c);
        }
        return "";
    }

    // The order of these members matters, because C++ initialises them as declared: french needs
    // folder, and index needs both folder and file_system.
    LibraryFolder folder;
    stdfs::path french = folder.write("french.json", deck_text("french", 2));
    // Lets a test make one operation fail, act just before it, or hold a file for a while. Tests
    // that set no hook get plain Linux results, such as os error 2 for a missing file.
    files::FaultInjectingFileSystem file_system{files::linux_file_system()};
    library::LibraryIndex index{folder.root(), file_system};
};

// Saving a card

enum class Revision { None, Stored, Stale };

// One row of the save table. It describes what the save meets (an outside change, the revision the
// editor saw, the languages to add) and then the outcome, where either error or saved is used, not
// both.
struct SaveCase {
    std::string name;
    std::function<void(LibraryFolder&)> before;  // run after the scan, before the save
    std::string deck;
    // A function rather than a card, so that the card is built when the test runs and not while
    // the table is set up.
    std::function<model::Card()> card;
    // Stored takes the revision from the index, Stale sends a fixed value that does not match, and
    // None sends nothing, which tells the save that the card is meant to be new.
    Revision revision;
    std::optional<LanguageAddition> addition;
    std::string error;  // empty: the save succeeds
    // The default does nothing but must be callable, because the test calls it without looking and
    // an empty std::function would throw.
    std::function<void(const model::Deck&)> saved = [](const model::Deck&) {};
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of a dump
// of the object's bytes.
void PrintTo(const SaveCase& c, std::ostream* out) {
    *out << c.name;
}

class SaveCardTest : public DeckEditTest, public ::testing::WithParamInterface<SaveCase> {};

// Takes a snapshot, saves, then follows one of two paths. An expected error must leave the file,
// the index entries and the set of files as in the snapshot, so a temporary file or backup left
// behind fails the row. A success must show the same deck on disk and in the index.
TEST_P(SaveCardTest, SavesOrLeavesEverythingAsItWas) {
    const SaveCase& c = GetParam();
    if (c.before) {
        // Runs before the snapshot, so the outside change does not count as something the save
        // did. There is no scan after it, so the index still describes the older file.
        c.before(folder);
    }
    const std::string bytes_before = folder.read("french.json");
    const auto entries_before = describe_entries(index);
    const auto files_before = all_files(folder.root());
    const model::Card saving = c.card();
    std::optional<std::string> revision;
    // Taken from the index even when the file has been reformatted since, which shows that a
    // revision depends on the card's content and not on the white space around it.
    if (c.revision == Revision::Stored) revision = revision_of(saving.id.view());
    if (c.revision == Revision::Stale) revision = "0123456789abcdef";

    auto saved = library::save_card_to_deck(index, c.deck, saving, revision, c.addition);
    if (!c.error.empty()) {
        ASSERT_FALSE(saved);
        EXPECT_EQ(describe(saved.error()), c.error);
        EXPECT_EQ(folder.read("french.json"), bytes_before);
        EXPECT_EQ(describe_entries(index), entries_before);
        EXPECT_EQ(all_files(folder.root()), files_before);
        return;
    }
    ASSERT_TRUE(saved) << describe(saved.error());
    // The save returns the revision of the card just written, the value that the next save of this
    // card has to pass.
    EXPECT_EQ(*saved, library::card_revision(saving));
    auto on_disk = fernwick_core::deck_file::read_deck_file(folder.read("french.json"));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->deck, stored());  // the index holds what the file holds
    // Whole cards are compared, so this fails if the card was lost, altered on the way or written
    // twice.
    EXPECT_EQ(std::ranges::count(on_disk->deck.cards, saving), 1);
    c.saved(on_disk->deck);
    // False means that the scan found nothing new. The save has to bring the index up to date
    // itself, or this scan would report a change.
    EXPECT_FALSE(library::rescan_library(index));
}

// An omitted oldfern stays nullopt, which differs from an empty list. The row that passes {"fr"}
// gets "fr" at the head of the deck's answer languages.
LanguageAddition adding(std::vector<std::string_view> tags, std::optional<std::vector<std::string_view>> oldfern = {},
                        std::vector<std::pair<std::string_view, std::string_view>> definitions = {}) {
    LanguageAddition addition;
    for (auto t : tags) addition.add.push_back(tag(t));
    if (oldfern) {
        addition.oldfern.emplace();
        for (auto t : *oldfern) addition.oldfern->push_back(tag(t));
    }
    for (auto [custom, name] : definitions)
        addition.definitions.emplace(tag(custom), fernwick_core::lang::Definition{txt(name)});
    return addition;
}

// value() throws when the deck has no list of its own, so a save that did not write one fails here
// instead of passing as an empty list.
std::vector<std::string> answer_languages(const model::Deck& deck) {
    std::vector<std::string> tags;
    for (const auto& language : deck.answer_languages.value()) tags.push_back(language.str());
    return tags;
}

// The first raw string stops right after the opening quote of the key, so that the ID can be put
// in. The custom language is defined but not listed in answer_languages, so adding it later is a
// real addition that meets an existing name.
const std::string kElvishDeck = std::string(R"({"format": 3, "id": "french", "title": "French", "language": "ko",
    "answer_languages": ["en"], "custom_languages": {")") +
                                std::string(kElvish) + R"(": {"name": "Elvish"}},
    "cards": [{"id": "c1", "kind": "word", "text": "단어", "meaning": {"en": "word"}}]})";

// Whether a revision is passed and whether the id is in the deck together decide between append,
// replace and the three card conflicts. Rows with no outside change work on cards c1 and c2 as
// scanned.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveCardTest,
    ::testing::Values(
        SaveCase{"ANewCardIsAppended",
                 {},
                 "french",
                 [] {
                     return card_with("c3", {{"en", "three"}});
                 },
                 Revision::None,
                 std::nullopt,
                 "",
                 [](const model::Deck& d) {
                     // The size is asserted first because index 2 could be out of range. ASSERT_EQ
                     // leaves only this lambda, not the whole test.
                     ASSERT_EQ(d.cards.size(), 3u);
                     EXPECT_EQ(d.cards[2].id.str(), "c3");
                     // An English text needs nothing newer than format 1, so the save leaves the
                     // number alone.
                     EXPECT_EQ(d.format, 1u);
                 }},
        SaveCase{"TheSeenCardIsReplacedInPlace",
                 {},
                 "french",
                 [] {
                     return card_with("c1", {{"en", "changed"}});
                 },
                 Revision::Stored,
                 std::nullopt,
                 "",
                 [](const model::Deck& d) {
                     // Still two cards, with c1 at index 0: a replacement keeps the card's place
                     // instead of moving it to the end.
                     ASSERT_EQ(d.cards.size(), 2u);
                     EXPECT_EQ(d.cards[0].meaning, loc({{"en", "changed"}}));
                 }},
        SaveCase{"ReformattedByAnAgentStillMatchesTheRevision",
                 [](LibraryFolder& f) {
                     std::string spaced = deck_text("french", 2);
                     // Each ", " of 2 characters becomes 5: comma, newline, tab and two spaces.
                     // Moving on by 5 lands just past the new text. This needs ", " to stand only
                     // between JSON tokens, since a raw newline inside a string is not valid JSON.
                     for (std::size_t at = 0; (at = spaced.find(", ", at)) != std::string::npos; at += 5) {
                         spaced.replace(at, 2, ",\n\t  ");
                     }
                     f.write("french.json", spaced);
                 },
                 "french",
                 [] {
                     return card_with("c2", {{"en", "changed"}});
                 },
                 Revision::Stored, std::nullopt, ""},
        SaveCase{"ACardChangedMeanwhile",
                 {},
                 "french",
                 [] {
                     // The id is in the deck, but the revision passed is not the card's, so the
                     // text in the file stays and "mine" is not written.
                     return card_with("c1", {{"en", "mine"}});
                 },
                 Revision::Stale,
                 std::nullopt,
                 "conflict: this card changed while you were editing it"},
        SaveCase{"ANewCardWhoseIdIsTaken",
                 {},
                 "french",
                 [] {
                     // No revision means a new card, so an id already in use is a conflict and not
                     // a silent overwrite.
                     return card_with("c1", {{"en", "mine"}});
                 },
                 Revision::None,
                 std::nullopt,
                 "conflict: a card with the id \"c1\" already exists in this deck"},
        SaveCase{"ACardDeletedMeanwhile",
                 {},
                 "french",
                 [] {
                     // A revision says that the card was seen before. As the deck has no c9, the
                     // card counts as deleted and is not appended again.
                     return card_with("c9", {{"en", "mine"}});
                 },
                 Revision::Stale,
                 std::nullopt,
                 "conflict: this card was deleted meanwhile"},
        SaveCase{"AnUnknownDeck",
                 {},
                 "spanish",
                 [] {
                     return card_with("c1", {{"en", "x"}});
                 },
                 Revision::None,
                 std::nullopt,
                 "not-found: this deck no longer exists"},
        SaveCase{"TheFileNowHoldsAnotherDeck", [](LibraryFolder& f) { f.write("french.json", deck_text("other")); },
                 "french",
                 [] {
                     // The index still links french.json to "french", but the save reads the file
                     // again and compares the id inside it. Going by the path alone would put the
                     // card into the wrong deck.
                     return card_with("c3", {{"en", "x"}});
                 },
                 Revision::None, std::nullopt,
                 "conflict: french.json now holds the deck \"other\", so nothing was changed"},
        SaveCase{"TheFileIsBrokenNow", [](LibraryFolder& f) { f.write("french.json", "{"); }, "french",
                 [] {
                     return card_with("c3", {{"en", "x"}});
                 },
                 Revision::None, std::nullopt,
                 "broken-deck: not valid JSON: EOF while parsing an object at line 1 column 1"},
        SaveCase{"TheFileIsGone", [](LibraryFolder& f) { stdfs::remove(f / "french.json"); }, "french",
                 [] {
                     // The save does not write the file anew from the deck in the index, which
                     // would bring back a deck that someone removed.
                     return card_with("c3", {{"en", "x"}});
                 },
                 Revision::None, std::nullopt, "io: No such file or directory (os error 2)"},
        SaveCase{"TheCardWouldBreakTheDeck",
                 {},
                 "french",
                 [] {
                     // The changed deck is checked before it is written. The new card would follow
                     // two others, so the path in the error is cards[2], counted from zero.
                     model::Card basic = card("c3", model::Kind::basic, "Front", "Back");
                     basic.romanization = txt("not on a basic card");
                     return basic;
                 },
                 Revision::None,
                 std::nullopt,
                 "invalid: cards[2].romanization: this detail belongs to a language card; keep that kind or remove the "
                 "detail explicitly"},
        SaveCase{"AddingALanguageWithItsFirstText",
                 {},
                 "french",
                 [] {
                     // The language and its first German text travel in one save, so the deck does
                     // not gain a language without any text in it.
                     return card_with("c1", {{"en", "word"}, {"de", "Wort"}});
                 },
                 Revision::Stored,
                 adding({"de"}),
                 "",
                 [](const model::Deck& d) {
                     // The format 1 deck had no list, so one is made: "en", already in use, then
                     // the added "de". Such a list needs format 3, so the number rises in the same
                     // write.
                     EXPECT_EQ(answer_languages(d), (std::vector<std::string>{"en", "de"}));
                     EXPECT_EQ(d.format, 3u);
                 }},
        SaveCase{"AddingALanguageStartsFromTheEarlierList",
                 {},
                 "french",
                 [] {
                     return card_with("c3", {{"en", "word"}, {"de", "Wort"}});
                 },
                 Revision::None,
                 adding({"de"}, std::vector<std::string_view>{"fr"}),
                 "",
                 [](const model::Deck& d) {
                     // The list passed as oldfern comes first, then "en", which the deck already
                     // uses, then the added "de".
                     EXPECT_EQ(answer_languages(d), (std::vector<std::string>{"fr", "en", "de"}));
                 }},
        SaveCase{"AddingALanguageWithoutItsText",
                 {},
                 "french",
                 [] {
                     return card_with("c3", {{"en", "word"}});
                 },
                 Revision::None,
                 adding({"de"}),
                 "invalid: languages: a language joins the deck when its first text is saved"},
        SaveCase{"AddingNoLanguage",
                 {},
                 "french",
                 [] {
                     // An empty addition is not the same as none: nullopt asks for no change,
                     // while a list without languages fails the check.
                     return card_with("c3", {{"en", "word"}});
                 },
                 Revision::None,
                 adding({}),
                 "lang: choose between one and sixteen distinct answer languages"},
        SaveCase{"AnEarlierListThatRepeatsALanguage",
                 {},
                 "french",
                 [] {
                     // The earlier list is checked as well as the added one, so the repeated "fr"
                     // is enough to refuse the save.
                     return card_with("c3", {{"de", "Wort"}});
                 },
                 Revision::None,
                 adding({"de"}, std::vector<std::string_view>{"fr", "fr"}),
                 "lang: choose between one and sixteen distinct answer languages"},
        SaveCase{"ADefinitionOfALanguageNotAdded",
                 {},
                 "french",
                 [] { return card_with("c3", {{"de", "Wort"}}); },
                 Revision::None,
                 adding({"de"}, std::nullopt, {{kElvish, "Elvish"}}),
                 "invalid: languages: a new definition must belong to a language being added"},
        SaveCase{"ACustomLanguageRenamed", [](LibraryFolder& f) { f.write("french.json", kElvishDeck); }, "french",
                 [] {
                     // The file, rewritten after the scan, already names this ID "Elvish". The
                     // addition says "Sindarin", and the save neither renames the language nor
                     // drops the new name quietly.
                     return card_with("c2", {{"en", "word"}, {kElvish, "quel"}});
                 },
                 Revision::None, adding({kElvish}, std::nullopt, {{kElvish, "Sindarin"}}),
                 "conflict: this custom language was renamed; review the deck's languages"},
        SaveCase{"ACustomLanguageAddedWithItsDefinition",
                 {},
                 "french",
                 [] {
                     return card_with("c3", {{kElvish, "quel"}});
                 },
                 Revision::None,
                 adding({kElvish}, std::nullopt, {{kElvish, "Elvish"}}),
                 "",
                 [](const model::Deck& d) {
                     // "en" heads the list although the new card has no English, because it comes
                     // from the deck and not from the card being saved.
                     EXPECT_EQ(answer_languages(d), (std::vector<std::string>{"en", std::string(kElvish)}));
                     EXPECT_EQ(d.custom_languages.at(tag(kElvish)).name, txt("Elvish"));
                 }}));

TEST_F(DeckEditTest, ASharedDeckIsNeverEditedHere) {
    // An entry in managed is all that makes the deck shared; its file is the same ordinary one
    // that the other tests edit.
    index.managed.emplace(id("french"), french);
    auto saved =
        library::save_card_to_deck(index, "french", card_with("c3", {{"en", "x"}}), std::nullopt, std::nullopt);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().is<library::LibraryError::SharedDeck>());
    auto deleted = library::delete_card_from_deck(index, "french", "c1");
    ASSERT_FALSE(deleted);
    EXPECT_TRUE(deleted.error().is<library::LibraryError::SharedDeck>());
}

// Deleting a card

TEST_F(DeckEditTest, DeletingCards) {
    auto missing = library::delete_card_from_deck(index, "french", "c9");
    ASSERT_FALSE(missing);
    EXPECT_EQ(describe(missing.error()), "not-found: this card no longer exists");

    ASSERT_TRUE(library::delete_card_from_deck(index, "french", "c1"));
    // This call has to see the result of the one before. It leaves an empty card list, which still
    // reads as a valid deck.
    ASSERT_TRUE(library::delete_card_from_deck(index, "french", "c2"));
    auto left = fernwick_core::deck_file::read_deck_file(folder.read("french.json"));
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->deck.cards.empty());
    EXPECT_FALSE(library::rescan_library(index));
}

// A delete can carry the revision that the user saw. A wrong one is refused with the same text as
// a stale save, and the matching one goes through.
TEST_F(DeckEditTest, DeletingACardSeenAtAnotherRevisionChangesNothing) {
    const std::string before = folder.read("french.json");
    auto stale = library::delete_card_from_deck(index, "french", "c1", std::string("0123456789abcdef"));
    ASSERT_FALSE(stale);
    EXPECT_EQ(describe(stale.error()), "conflict: this card changed while you were editing it");
    EXPECT_EQ(folder.read("french.json"), before);

    ASSERT_TRUE(library::delete_card_from_deck(index, "french", "c1", revision_of("c1")));
    EXPECT_EQ(revision_of("c1"), "");
}

// Editing a deck's own settings

TEST_F(DeckEditTest, ADeckEditRefusedByTheChangeWritesNothing) {
    const std::string before = folder.read("french.json");
    // The callback gets the deck before anything is written, and its error comes back unchanged as
    // the result of the edit.
    auto refused = library::edit_deck_file(index, "french", [](model::Deck&) -> library::Result<void> {
        return std::unexpected(library::LibraryError{library::LibraryError::Conflict{"changed"}});
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(describe(refused.error()), "conflict: changed");
    EXPECT_EQ(folder.read("french.json"), before);

    ASSERT_TRUE(library::edit_deck_file(index, "french", [](model::Deck& d) -> library::Result<void> {
        d.reverse = true;
        return {};
    }));
    // No scan happens in between, so the edit itself has put the changed deck into the index.
    EXPECT_TRUE(stored().reverse);
}

// Formats and backups

TEST(RequiredDeckFormatTest, TheLowestFormatThatHoldsTheDeck) {
    // The deck says format 3, yet 1 is enough: the result comes from the content and not from the
    // number the deck carries.
    EXPECT_EQ(library::required_deck_format(deck(3, "ko", {card("w", model::Kind::word, "단어", "word")})), 1u);
    // "pt-BR" does not call for format 3, while the script tag "zh-Hant" and the numeric region
    // "es-419" below do, even without cards.
    EXPECT_EQ(library::required_deck_format(deck(1, "pt-BR", {card("b", model::Kind::basic, "a", "b")})), 2u);
    EXPECT_EQ(library::required_deck_format(deck(1, "zh-Hant", {})), 3u);
    EXPECT_EQ(library::required_deck_format(deck(1, "es-419", {})), 3u);
    model::Deck with_script_meaning = deck(1, "ko", {card("w", model::Kind::word, "단어", "word")});
    // A script tag in one card's note is enough, so the check goes beyond the deck's own language.
    with_script_meaning.cards[0].note = loc({{"sr-Latn", "reč"}});
    EXPECT_EQ(library::required_deck_format(with_script_meaning), 3u);
    model::Deck with_purpose = deck(1, "ko", {});
    with_purpose.purpose = model::DeckPurpose::general;
    EXPECT_EQ(library::required_deck_format(with_purpose), 3u);
}

// The name holds the old format and a hash of the old bytes, 16 hexadecimal digits with leading
// zeros, so the same file gives the same name again. "Spanish/verbs" with format 2 starts as
// ".backup/Spanish/verbs.before-format-2-".
std::string backup_name(std::string_view stem, int format, std::string_view bytes) {
    return fmt::format(".backup/{}.before-format-{}-{:016x}.json", stem, format, fernwick_core::hash::fnv1a_64(bytes));
}

// Goes through a rise from format 2 to 3, a save that needs no rise, and the same rise once more.
// The backup keeps the subfolder of the deck but ends in ".json" even though the deck ends in
// ".JSON".
TEST_F(DeckEditTest, AFormatRiseKeepsExactlyOneBackupOfTheOlderFile) {
    const std::string format2 = deck_text("verbs", 1, 2);
    folder.write("Spanish/verbs.JSON", format2);
    rescan();
    auto saved = library::save_card_to_deck(index, "verbs", card_with("c1", {{"en", "word"}, {"de", "Wort"}}),
                                            library::card_revision(stored("verbs").cards[0]), adding({"de"}));
    ASSERT_TRUE(saved) << describe(saved.error());
    const std::string backup = backup_name("Spanish/verbs", 2, format2);
    EXPECT_EQ(all_files(folder.root()), (std::set<std::string>{"french.json", "Spanish/verbs.JSON", backup}));
    // The backup holds the exact old bytes and not the deck written out again, so its former
    // layout survives too.
    EXPECT_EQ(folder.read(backup), format2);
    EXPECT_EQ(stored("verbs").format, 3u);

    // Saving again in format 3 makes no further backup.
    ASSERT_TRUE(
        library::save_card_to_deck(index, "verbs", card_with("c2", {{"de", "zwei"}}), std::nullopt, std::nullopt));
    // "de" is already on the deck's list, so the save before this needed no addition. The three
    // files are two decks and one backup.
    EXPECT_EQ(all_files(folder.root()).size(), 3u);

    // An outside program restores the old file; the same rise finds its equal backup.
    folder.write("Spanish/verbs.JSON", format2);
    // Without this scan the index would still hold the newer c1, and the revision passed below
    // would not match the restored card.
    rescan();
    ASSERT_TRUE(library::save_card_to_deck(index, "verbs", card_with("c1", {{"en", "word"}, {"de", "Wort"}}),
                                           library::card_revision(stored("verbs").cards[0]), adding({"de"})));
    // The same old bytes give the same hash and name, so the backup in place is accepted and not
    // doubled.
    EXPECT_EQ(all_files(folder.root()).size(), 3u);
}

TEST_F(DeckEditTest, ADifferentFileUnderTheBackupNameStopsTheEdit) {
    const std::string format2 = deck_text("verbs", 1, 2);
    folder.write("verbs.json", format2);
    const std::string backup = backup_name("verbs", 2, format2);
    // Other bytes take the name before the edit starts. The save must not overwrite them, nor go
    // on without a true copy of the old deck.
    folder.write(backup, "something else");
    rescan();
    auto saved =
        library::save_card_to_deck(index, "verbs", card_with("c2", {{"de", "Wort"}}), std::nullopt, adding({"de"}));
    ASSERT_FALSE(saved);
    EXPECT_EQ(describe(saved.error()),
              fmt::format("io: {} is not a complete copy of this deck; the original was left unchanged",
                          (folder / backup).string()));
    EXPECT_EQ(folder.read("verbs.json"), format2);
}

TEST_F(DeckEditTest, AFailedBackupLeavesNoPartOfItAndTheDeckUnchanged) {
    const std::string format2 = deck_text("verbs", 1, 2);
    folder.write("verbs.json", format2);
    rescan();
    // Fails the sync as a full disk would; ENOSPC is 28 on Linux, hence the number in the message
    // below.
    file_system.before(files::Operation::Sync, [](const stdfs::path&) { return files::Error::from_errno(ENOSPC); });
    auto saved =
        library::save_card_to_deck(index, "verbs", card_with("c2", {{"de", "Wort"}}), std::nullopt, adding({"de"}));
    ASSERT_FALSE(saved);
    EXPECT_EQ(describe(saved.error()), "io: No space left on device (os error 28)");
    EXPECT_EQ(folder.read("verbs.json"), format2);
    EXPECT_EQ(all_files(folder.root()), (std::set<std::string>{"french.json", "verbs.json"}));
}

TEST_F(DeckEditTest, AnEditNeverLowersTheFormat) {
    folder.write("basic.json",
                 R"({"format": 2, "id": "basic", "title": "B", "language": "en", "cards": [
                      {"id": "b1", "kind": "basic", "text": "Front", "meaning": {"en": "Back"}}]})");
    rescan();
    // The basic card is gone, yet the number stays 2. As the format does not rise, no backup
    // folder appears either.
    ASSERT_TRUE(library::delete_card_from_deck(index, "basic", "b1"));
    EXPECT_EQ(stored("basic").format, 2u);
    EXPECT_FALSE(stdfs::exists(folder / ".backup"));
}

TEST_F(DeckEditTest, AnEditThatWouldPassTheSizeLimitIsRefusedAndTheFileKept) {
    // A compact deck just under 8 MiB; one more long card cannot fit even in the compact form.
    std::string text = R"({"format":1,"id":"huge","title":"Huge","language":"en","cards":[)";
    const std::string front(2000, 'a');
    // A card takes about 2,060 bytes, and the loop stops once the text is within 3,000 bytes of
    // the limit, so roughly 900 to 3,000 bytes stay free.
    for (int i = 0; text.size() < files::kFileSizeLimit - 3000; ++i) {
        text +=
            fmt::format(R"({}{{"id":"c{}","kind":"word","text":"{}","meaning":{{"en":"w"}}}})", i ? "," : "", i, front);
    }
    text += "]}";
    folder.write("huge.json", text);
    rescan();
    // Makes sure that the deck loaded at this size; otherwise the save would fail for another
    // reason.
    ASSERT_TRUE(library::find_deck_entry(index, "huge"));
    // Carries the 2,000 letters twice, as text and as meaning, so it needs over 4,000 bytes and
    // cannot fit into the space left.
    model::Card big = card("big", model::Kind::word, front, "x");
    big.meaning = loc({{"en", front}});
    auto saved = library::save_card_to_deck(index, "huge", big, std::nullopt, std::nullopt);
    ASSERT_FALSE(saved);
    // The size is rounded down to whole megabytes, so a deck just over the limit reads as 8 MB
    // against a limit of 8 MB.
    EXPECT_EQ(describe(saved.error()),
              "invalid: the deck would take 8 MB as a file; decks are limited to 8 MB, so split it into several decks");
    EXPECT_EQ(folder.read("huge.json"), text);
}

// Replacing a file another program holds

struct HeldCase {
    std::string name;
    // Counted from the moment the hook calls hold, not from the start of the save.
    std::chrono::milliseconds held;
    bool saved;
};

void PrintTo(const HeldCase& c, std::ostream* out) {
    *out << c.name;
}

class HeldTargetTest : public DeckEditTest, public ::testing::WithParamInterface<HeldCase> {};

// The save tries again while another program holds its target. In the failing case the tries take
// 1405 ms together, so a hold of 500 ms ends in time and one of 2000 ms outlasts them.
TEST_P(HeldTargetTest, TheSaveRetriesForAboutOneAndAHalfSeconds) {
    const std::string before = folder.read("french.json");
    // The editor grabs the file once the new bytes are on their way, after the save read it.
    bool grabbed = false;
    file_system.before(files::Operation::CreateNewFile, [&](const stdfs::path&) -> std::optional<files::Error> {
        // std::exchange returns the old flag, so only the first new file starts the hold and a
        // later one cannot start it afresh. Returning nullopt afterwards lets the operation go on.
        if (!std::exchange(grabbed, true)) file_system.hold(french, GetParam().held);
        return std::nullopt;
    });
    auto saved =
        library::save_card_to_deck(index, "french", card_with("c3", {{"en", "x"}}), std::nullopt, std::nullopt);
    // Checked before the two outcomes part, since the temporary file has to go whether the save
    // worked or not.
    EXPECT_EQ(all_files(folder.root()), std::set<std::string>{"french.json"});  // no temporary file left
    if (GetParam().saved) {
        ASSERT_TRUE(saved) << describe(saved.error());
        EXPECT_EQ(stored().cards.size(), 3u);
        return;
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(describe(saved.error()),
              "io: The process cannot access the file because it is being used by another process. (os error 32)");
    EXPECT_EQ(folder.read("french.json"), before);
    EXPECT_EQ(file_system.elapsed(), std::chrono::milliseconds(1405));
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldTargetTest,
                         ::testing::Values(HeldCase{"HalfASecond", std::chrono::milliseconds(500), true},
                                           HeldCase{"TwoSeconds", std::chrono::milliseconds(2000), false}));

// Creating decks

TEST_F(DeckEditTest, CreatingADeckFileNeverReplacesAnything) {
    model::Deck spanish = deck(1, "es", {});
    spanish.id = id("spanish");
    struct Refused {
        stdfs::path path;
        std::string error;
    };
    // This path is reserved although no file is there. The list below asks for "shared/ä.json", so
    // the comparison has to ignore case, also for letters outside ASCII.
    index.managed.emplace(id("shared"), folder / "Shared/Ä.json");
    for (const auto& refused : {
             Refused{french, "conflict: french.json already exists"},
             Refused{folder / "shared/ä.json", "conflict: this file is reserved for a shared deck"},
             Refused{folder / "missing/spanish.json", "io: No such file or directory (os error 2)"},
             Refused{french / "spanish.json", "io: Not a directory (os error 20)"},
         }) {
        auto created = library::create_deck_file(index, refused.path, spanish);
        ASSERT_FALSE(created) << refused.path;
        EXPECT_EQ(describe(created.error()), refused.error);
    }
    EXPECT_FALSE(stdfs::exists(folder / "missing"));

    model::Deck shared = spanish;
    shared.id = id("shared");
    // The path is free this time; the deck's id alone is enough to refuse it.
    EXPECT_TRUE(library::create_deck_file(index, folder / "other.json", shared)
                    .error()
                    .is<library::LibraryError::SharedDeck>());

    // Another program puts a file there between the check and the move.
    file_system.before(files::Operation::RenameNoReplace,
                       [&](const stdfs::path& target) -> std::optional<files::Error> {
                           // The target was still free when it was checked, so only a move that
                           // refuses to replace can notice this file. Comparing the target keeps
                           // the hook away from spanish.json further down.
                           if (target == folder / "raced.json") fernwick_test::write_bytes(target, "theirs");
                           return std::nullopt;
                       });
    auto raced = library::create_deck_file(index, folder / "raced.json", spanish);
    ASSERT_FALSE(raced);
    EXPECT_EQ(describe(raced.error()), "io: File exists (os error 17)");
    EXPECT_EQ(folder.read("raced.json"), "theirs");
    EXPECT_EQ(all_files(folder.root()), (std::set<std::string>{"french.json", "raced.json"}));

    ASSERT_TRUE(library::create_deck_file(index, folder / "spanish.json", spanish));
    EXPECT_EQ(stored("spanish"), spanish);
    EXPECT_TRUE(library::rescan_library(index));  // raced.json is new to the index
    // The second scan is quiet, so a file that is not a deck counts as a change once and not at
    // every scan.
    EXPECT_FALSE(library::rescan_library(index));
}

struct TitleCase {
    std::string title;
    // nullopt means that the title gives no id at all.
    std::optional<std::string> id;
};

void PrintTo(const TitleCase& c, std::ostream* out) {
    *out << c.title;
}

class IdFromTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(IdFromTitleTest, JoinsTheAsciiRunsThatFit) {
    auto made = library::id_from_title(GetParam().title);
    EXPECT_EQ(made ? std::optional(made->str()) : std::nullopt, GetParam().id);
}

// In these titles characters other than ASCII letters and digits end a run, so "ç" splits
// "Français" into "fran" and "ais". Whole runs are added while the id fits: 47 letters do, 48 do
// not. The fox title has 43 characters up to "dog", and "-again" would make 49. A first run that
// is too long gives no id rather than a shortened one.
INSTANTIATE_TEST_SUITE_P(Cases, IdFromTitleTest,
                         ::testing::Values(TitleCase{"Spanish verbs: irregular (A2)", "spanish-verbs-irregular-a2"},
                                           TitleCase{"Français", "fran-ais"}, TitleCase{"日本語の単語", std::nullopt},
                                           TitleCase{"The quick brown fox jumps over the lazy dog again",
                                                     "the-quick-brown-fox-jumps-over-the-lazy-dog"},
                                           TitleCase{std::string(47, 'a') + " b", std::string(47, 'a')},
                                           TitleCase{std::string(48, 'a'), std::nullopt}, TitleCase{"", std::nullopt}));

// The new id is at most 24 characters of the title's id, or "deck" if there is none, then a hyphen
// and the 32 digits of a UUID. The file name takes the title's id uncut and only the first 8
// digits. "korean-verbs-irregulars-x" cut at 24 ends in a hyphen, hence the double one.
TEST_F(DeckEditTest, ANewIdIsMadeFromTheTitleAndARandomUuid) {
    struct Case {
        std::string title;
        std::string id_start;
        std::string file_start;
    };
    for (const auto& c :
         {Case{std::string(60, 'x'), "deck-", "deck-"},
          Case{"The quick brown fox jumps over the lazy dog again", "the-quick-brown-fox-jump-",
               "the-quick-brown-fox-jumps-over-the-lazy-dog-"},
          // Cut after a hyphen: two hyphens in a row are still a valid id.
          Case{"Korean verbs, irregulars X", "korean-verbs-irregulars--", "korean-verbs-irregulars-x-"}}) {
        model::Deck d = deck(1, "ko", {});
        d.title = txt(c.title);
        auto made = library::create_deck_with_new_id(index, d);
        ASSERT_TRUE(made) << describe(made.error());
        const std::string& made_id = made->str();
        ASSERT_TRUE(made_id.starts_with(c.id_start)) << made_id;
        const std::string digits = made_id.substr(c.id_start.size());
        ASSERT_EQ(digits.size(), 32u);
        // UUID digits are grouped 8-4-4-4-12, so index 12 starts the third group, where the
        // version stands. The size check above keeps the index in range.
        EXPECT_EQ(digits[12], '4');  // a version 4 UUID
        EXPECT_EQ(library::find_deck_entry(index, made_id)->file, c.file_start + digits.substr(0, 8) + ".json");
    }
}

// Destinations of imports and language checks

TEST_F(DeckEditTest, ADestinationDeckIsACopyOfItsPresentState) {
    auto copy = library::load_destination_deck(index, "french");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->cards.size(), 2u);

    // A shared deck comes from the index, never from a file.
    folder.write("shared.json", deck_text("shared", 3));
    rescan();
    index.managed.emplace(id("shared"), folder / "shared.json");
    // The file goes only after the scan, so the three cards below can come from the index alone.
    stdfs::remove(folder / "shared.json");
    EXPECT_EQ(library::load_destination_deck(index, "shared")->cards.size(), 3u);
    // Shared, but no scan has seen its file, so there is no deck to hand out.
    index.managed.emplace(id("pending"), folder / "pending.json");
    EXPECT_TRUE(
        library::load_destination_deck(index, "pending").error().is<library::LibraryError::SharedUnavailable>());

    // For a deck that is not shared the file is read again, and an id other than "french" inside
    // it is a conflict.
    folder.write("french.json", deck_text("other"));
    EXPECT_EQ(describe(library::load_destination_deck(index, "french").error()),
              "conflict: the destination deck changed; review it again");
}

TEST(CheckDeckLanguagesTest, AnswersThenDefinitionsThenEveryCustomLanguageInUse) {
    using Kind = fernwick_core::lang::LangError::Kind;
    fernwick_core::lang::CustomLanguages elvish{{tag(kElvish), {txt("Elvish")}}};
    const auto other = tag("x-fw-00000000-00000000-00000000-00000002");
    EXPECT_TRUE(library::check_deck_languages(tag("ko"), std::vector{tag("en")}, {}));
    EXPECT_TRUE(library::check_deck_languages(tag(kElvish), std::vector{tag("en")}, elvish));
    // Having no answer language is an error of its own kind, whatever the definitions hold.
    EXPECT_EQ(library::check_deck_languages(tag("ko"), {}, elvish).error().kind, Kind::answers);
    EXPECT_EQ(library::check_deck_languages(other, std::vector{tag("en")}, elvish).error().custom_id, other.str());
    // Both IDs lack a definition here and the error names the answer language, so the answers are
    // looked at before the deck's own language.
    EXPECT_EQ(library::check_deck_languages(tag(kElvish), std::vector{other}, {}).error().custom_id, other.str());
}

}  // namespace
