/*
 * Checks the final step of an import, where the cards prepared in a review are written to a deck
 * file and the library index is brought up to date. A test opens a table, which starts a review at
 * revision 1, may revise it under a higher number, and then applies it by naming that number. The
 * fixture's folder, index, review and fault-injecting file system are shared by these steps.
 * Results are therefore checked on disk as well as in the index, and a refusal must leave both as
 * they were.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/hash.hpp"
#include "fernwick_core/transfer/review.hpp"
#include "review_fixture.hpp"
#include "../deck_values.hpp"

namespace fernwick_core::transfer {
namespace {

namespace stdfs = std::filesystem;
using fernwick_test::basic_card;
using fernwick_test::describe_error;
using fernwick_test::kStale;
using fernwick_test::outcome;
using fernwick_test::spanish_deck;

using fernwick_core::test_values::tag;

// A private-use language tag, so a deck that uses it has to carry its own definition of the
// language. The backup test relies on this to raise the deck's format.
constexpr std::string_view kElvish = "x-fw-0a1b2c3d-0a1b2c3d-0a1b2c3d-0a1b2c3d";

class ApplyImportTest : public fernwick_test::ReviewLibrary {
protected:
    // Opens the table into the deck decks/x.json, which holds one card "gato".
    void open_into_x(std::string_view table = "hola,hello\nadiós,bye\n", int format = 2) {
        // The destination has to exist before the table is opened against it. With the default
        // table, its one card plus two new ones make three after the import.
        folder.write("decks/x.json", spanish_deck("x", basic_card("c1", "gato", "cat"), "es", format));
        auto opened = open(table, "x");
        ASSERT_TRUE(opened) << describe_error(opened.error());
    }
    model::Deck deck_in(const stdfs::path& relative) {
        // Reads the deck back from disk and not from the index, so a comparison between the two
        // means something.
        auto loaded = deck_file::read_deck_file(folder.read(relative));
        EXPECT_TRUE(loaded);
        // ASSERT can't be used in a function that returns a value, so a failed read is recorded
        // above and an empty deck is returned for the caller's checks to fail on.
        return loaded ? loaded->deck : model::Deck{};
    }
    std::size_t files_in_library() {
        std::size_t count = 0;
        // Walks hidden folders too, so a backup or a leftover temporary file would also raise the
        // count.
        for (const auto& entry : stdfs::recursive_directory_iterator(folder.root())) count += entry.is_regular_file();
        return count;
    }
};

TEST_F(ApplyImportTest, ANewDeckIsCreatedOnceAndIndexed) {
    // The middle row has no text in its first column and gives no card, so three rows add two
    // cards.
    auto opened = open("hola,hello\n,empty\nadiós,bye\n");
    ASSERT_TRUE(opened);
    auto applied = apply_import_review(*review, index, 1);
    ASSERT_TRUE(applied) << describe_error(applied.error());
    const std::string_view id = applied->deck.view();
    ASSERT_TRUE(id.starts_with("imported-cards-")) << id;
    EXPECT_EQ(id.size(), std::string_view("imported-cards-").size() + 32) << id;
    // The prefix imported-cards- is 15 characters long, so the search starts at the first of the
    // 32 lower-case hex digits.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 15), std::string_view::npos) << id;
    EXPECT_EQ(applied->added, 2u);
    EXPECT_EQ(applied->problems, opened->problems);
    const auto found = library::find_deck_entry(index, applied->deck.view());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->deck.cards.size(), 2u);
    EXPECT_EQ(found->deck.title.view(), "Imported cards");
    // The file and the index entry must hold the same deck, or later reads of the library would
    // disagree with the disk.
    EXPECT_EQ(deck_in(found->file), found->deck);
    EXPECT_EQ(files_in_library(), 1u);

    const std::string bytes = folder.read(found->file);
    // Applying a committed revision again returns the first result and writes nothing. Without
    // this, a repeated request would create a second deck.
    auto again = apply_import_review(*review, index, 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->deck, applied->deck);
    EXPECT_EQ(again->added, applied->added);
    EXPECT_EQ(again->problems, applied->problems);
    EXPECT_EQ(files_in_library(), 1u);
    EXPECT_EQ(folder.read(found->file), bytes);

    // A second import with the same title gets a deck of its own.
    ASSERT_TRUE(open("uno,one\n"));
    // Opening a table starts a new review, so the number is 1 again and the earlier commit doesn't
    // count for it.
    auto second = apply_import_review(*review, index, 1);
    ASSERT_TRUE(second);
    EXPECT_NE(second->deck, applied->deck);
    EXPECT_EQ(files_in_library(), 2u);
    // A committed review takes no further revision.
    EXPECT_EQ(outcome(revise_import_review(*review, 2, review->options, index, std::nullopt)), kStale);
}

TEST_F(ApplyImportTest, CardsAreAppendedToTheDestination) {
    open_into_x();
    auto applied = apply_import_review(*review, index, 1);
    ASSERT_TRUE(applied) << describe_error(applied.error());
    EXPECT_EQ(applied->deck.view(), "x");
    const model::Deck deck = deck_in("decks/x.json");
    ASSERT_EQ(deck.cards.size(), 3u);
    // The existing card stays in front and the new ones follow in the order of the table rows.
    EXPECT_EQ(deck.cards[0].text.view(), "gato");
    EXPECT_EQ(deck.cards[1].text.view(), "hola");
    EXPECT_EQ(deck.cards[2].text.view(), "adiós");
    EXPECT_EQ(deck.format, 2u);
    EXPECT_EQ(library::find_deck_entry(index, "x")->deck, deck);
    // The format stays at 2, so the old file is not backed up. Only the rising format tested
    // further down leaves a copy.
    EXPECT_FALSE(stdfs::exists(folder / ".backup"));

    const std::string bytes = folder.read("decks/x.json");
    // The same call again must not append hola and adiós a second time.
    ASSERT_TRUE(apply_import_review(*review, index, 1));
    EXPECT_EQ(folder.read("decks/x.json"), bytes);
}

TEST_F(ApplyImportTest, OnlyTheCurrentPreparedRevisionIsApplied) {
    open_into_x();
    ImportOptions options = review->options;
    // Jumps from revision 1 to 3, so numbers may leave gaps. The apply must then name 3 exactly:
    // both the lower 2 and the higher 4 are stale.
    ASSERT_TRUE(revise_import_review(*review, 3, options, index, std::string("x")));
    EXPECT_EQ(outcome(apply_import_review(*review, index, 2)), kStale);
    EXPECT_EQ(outcome(apply_import_review(*review, index, 4)), kStale);

    options.language = tag("fr");
    EXPECT_FALSE(revise_import_review(*review, 4, options, index, std::string("x")));
    // A refused revision leaves nothing prepared under its number, so 4 is stale here as well and
    // the destination keeps its single card.
    EXPECT_EQ(outcome(apply_import_review(*review, index, 4)), kStale);
    EXPECT_EQ(deck_in("decks/x.json").cards.size(), 1u);
}

TEST_F(ApplyImportTest, NothingToImportIsRefused) {
    ASSERT_TRUE(open(",empty\n"));
    EXPECT_EQ(outcome(apply_import_review(*review, index, 1)), "conflict: there are no new cards to import");
    open_into_x("gato,cat\n");
    EXPECT_EQ(review->prepared->rows[0].skip, SkipReason::already_in_deck);
    EXPECT_EQ(outcome(apply_import_review(*review, index, 1)), "conflict: there are no new cards to import");
    // Only the destination written by the fixture exists, so the first refusal did not leave an
    // empty new deck behind.
    EXPECT_EQ(files_in_library(), 1u);
}

// What a refusal case may change between the review and the apply.
struct Scene {
    // References to the fixture's own members, because the case functions are written outside the
    // fixture and can't reach them. Changes made through them act on the running test.
    fernwick_test::LibraryFolder& folder;
    std::optional<ImportReview>& review;
    files::FaultInjectingFileSystem& file_system;
};

struct RefusalCase {
    std::string name;
    // Runs after the review is opened and before it is applied.
    std::function<void(Scene&)> between;
    std::string expected;
};

class ApplyRefusal : public ApplyImportTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ApplyRefusal, KeepsTheFileAndTheIndex) {
    open_into_x();
    Scene scene{folder, review, file_system};
    GetParam().between(scene);
    // Taken after the case function has run, since that may rewrite the file itself. The index was
    // not told of such a write and may still describe the file as first opened, and a refused
    // apply must not refresh it either.
    const std::string bytes = folder.read("decks/x.json");
    const auto entries = fernwick_test::describe_entries(index);
    const std::uint64_t hash = index.entries.at(folder / "decks/x.json").hash;

    EXPECT_EQ(outcome(apply_import_review(*review, index, 1)), GetParam().expected);
    EXPECT_EQ(folder.read("decks/x.json"), bytes);
    EXPECT_EQ(fernwick_test::describe_entries(index), entries);
    EXPECT_EQ(index.entries.at(folder / "decks/x.json").hash, hash);
    // A refused review must not count as applied, or the next call would report success for cards
    // that were never written.
    EXPECT_FALSE(review->committed);
    EXPECT_FALSE(stdfs::exists(folder / ".backup"));
}

INSTANTIATE_TEST_SUITE_P(
    ApplyImport, ApplyRefusal,
    ::testing::Values(
        RefusalCase{"DestinationEdited",
                    [](Scene& scene) {
                        // Same deck and card ids, with only the meaning changed from cat to cats.
                        // That is enough for a conflict, because the user reviewed different
                        // content.
                        scene.folder.write("decks/x.json", spanish_deck("x", basic_card("c1", "gato", "cats")));
                    },
                    "conflict: the destination deck changed; review the import again"},
        RefusalCase{"AnotherDeckInTheFile",
                    [](Scene& scene) {
                        // This deck differs from the reviewed one as well, but the message about
                        // the other id must win, so identity is checked before content.
                        scene.folder.write("decks/x.json", spanish_deck("other", basic_card("c1", "gato", "cat")));
                    },
                    "conflict: decks/x.json now holds the deck \"other\", so nothing was changed"},
        RefusalCase{"APreparedCardAlreadyInTheFile",
                    [](Scene& scene) {
                        const std::string bytes =
                            spanish_deck("x", basic_card("c1", "gato", "cat") + "," + basic_card("c2", "hola", "hi"));
                        scene.folder.write("decks/x.json", bytes);
                        // Makes the review agree with the edited file, so the check for a changed
                        // destination passes and the one for duplicate cards is reached. The
                        // conflict arises although the meanings differ, hi here and hello in the
                        // table.
                        scene.review->destination = deck_file::read_deck_file(bytes)->deck;
                    },
                    "conflict: these additions include a card already in the destination"},
        RefusalCase{"TheWriteFails",
                    [](Scene& scene) {
                        // Fails the rename that would put the new bytes in place of the old file,
                        // so the deck must still have its former content.
                        scene.file_system.before(files::Operation::RenameReplacing,
                                                 [](const stdfs::path&) { return files::Error::from_errno(EIO); });
                    },
                    "io: Input/output error (os error 5)"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ApplyImportTest, ARisingFormatKeepsABackupOfTheOldFile) {
    open_into_x("hola,suilad\n");
    ImportOptions options = review->options;
    options.answer_language = tag(kElvish);
    options.custom_languages.emplace(tag(kElvish), lang::Definition{*text::Text::make("Elvish")});
    auto revised = revise_import_review(*review, 2, options, index, std::string("x"));
    ASSERT_TRUE(revised) << describe_error(revised.error());
    // Read before the apply replaces the file, because both the backup's name and its content are
    // checked against these bytes.
    const std::string old_bytes = folder.read("decks/x.json");

    auto applied = apply_import_review(*review, index, 2);
    ASSERT_TRUE(applied) << describe_error(applied.error());
    const model::Deck deck = deck_in("decks/x.json");
    EXPECT_EQ(deck.format, 3u);
    EXPECT_EQ(deck.custom_languages.size(), 1u);
    EXPECT_EQ(deck.cards.size(), 2u);
    // The backup mirrors the deck's path below .backup. Its name holds the old format number, 2,
    // and the 64-bit hash of the old bytes, padded with zeros to 16 hex digits.
    const auto backup =
        folder / ".backup" / "decks" / fmt::format("x.before-format-2-{:016x}.json", hash::fnv1a_64(old_bytes));
    EXPECT_EQ(folder.read(stdfs::relative(backup, folder.root())), old_bytes);
}

}  // namespace
}  // namespace fernwick_core::transfer
