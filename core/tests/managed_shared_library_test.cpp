/*
 * Checks how shared decks are placed into a library index, one at a time or while a whole folder
 * is opened. The index tests apply a projection to an index and look at the entry, the managed
 * place, the id and the returned flag that says whether the entry differs from before. Refusals
 * are checked by comparing a text snapshot of the index from before the call with one from after
 * it. The opening tests pass a folder and a list of shared decks to one call and check the merged
 * index or the error that comes back.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fernwick_core/hash.hpp"
#include "fernwick_core/managed/shared_library.hpp"
#include "library_fixture.hpp"

namespace {

using namespace fernwick_core;
using fernwick_test::deck_text;
using fernwick_test::describe_entries;
using fernwick_test::LibraryFolder;
using managed::SharedProjection;

// Takes the validated id without a check, so callers must pass a text that validate_id accepts.
model::Id id(std::string_view text) {
    return model::validate_id(text).value();
}

// The defaults describe deck "shared" studied forward, so a test names just what it varies. A
// projection of nullopt holds a place without content, which is a different state from a text that
// is present but is no deck.
SharedProjection shared(const std::filesystem::path& path, std::optional<std::string> projection,
                        std::string_view local = "shared", bool study_reverse = false) {
    return SharedProjection{id(local), path, std::move(projection), study_reverse};
}

// What a test can see of an index: its entries described, its managed places and its ids.
std::string snapshot(const library::LibraryIndex& index) {
    std::string text;
    // An entry is described by a short text such as "loaded shared", so equal snapshots do not
    // prove equal cards. Tests that care about content compare the decks and hashes as well.
    for (const auto& [file, entry] : describe_entries(index)) text += fmt::format("{}={}; ", file, entry);
    for (const auto& [deck, place] : index.managed) text += fmt::format("managed {}@{}; ", deck.str(), place.string());
    for (const auto& [deck, file] : index.ids) text += fmt::format("id {}@{}; ", deck.str(), file.string());
    return text;
}

class SharedDecksInLibrary : public ::testing::Test {
protected:
    // folder has to be declared before index: members are initialised in this order, and the index
    // takes its root from the folder.
    LibraryFolder folder;
    library::LibraryIndex index{folder.root()};
};

// The direction travels beside the projection text, so one text can be loaded either way round.
TEST_F(SharedDecksInLibrary, AProjectionStandsAtItsPlaceWithTheLearnersDirection) {
    const std::string projection = deck_text("shared", 2);
    auto applied =
        managed::apply_shared_projection(index, shared(folder / "sub/deck.json", projection, "shared", true));
    ASSERT_TRUE(applied.has_value()) << applied.error().render();
    EXPECT_TRUE(*applied);

    const auto& entry = index.entries.at(folder / "sub/deck.json");
    ASSERT_NE(library::loaded_deck(entry), nullptr);
    EXPECT_TRUE(library::loaded_deck(entry)->deck.reverse);
    // The hash covers the projection text as given; the direction has no part in it.
    EXPECT_EQ(entry.hash, hash::fnv1a_64(projection));
    // The content came from the projection string and no file was written at this place, so the
    // entry carries no stamp.
    EXPECT_FALSE(entry.stamp.has_value());
    EXPECT_EQ(index.managed.at(id("shared")), folder / "sub/deck.json");
    EXPECT_EQ(index.ids.at(id("shared")), folder / "sub/deck.json");
}

// The steps run in turn on one index, so each expected flag depends on the state the steps before
// it left. The place stays the same throughout, because moving the deck would be refused.
TEST_F(SharedDecksInLibrary, ChangedOnlyWhenTheEntryDiffers) {
    const auto place = folder / "deck.json";
    struct Step {
        std::optional<std::string> projection;
        bool study_reverse;
        bool changed;
    };
    const Step steps[] = {
        {std::nullopt, false, true},            // a place held for the deck
        {std::nullopt, false, true},            // a held place is never the same state twice
        {deck_text("shared", 1), false, true},  // content confirmed
        {deck_text("shared", 1), false, false},
        {deck_text("shared", 1), true, true},  // the learner turned the direction
        {deck_text("shared", 2), true, true},  // new content
        {deck_text("shared", 2), true, false},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        auto applied = managed::apply_shared_projection(
            index, shared(place, steps[i].projection, "shared", steps[i].study_reverse));
        ASSERT_TRUE(applied.has_value()) << "step " << i << ": " << applied.error().render();
        EXPECT_EQ(*applied, steps[i].changed) << "step " << i;
    }
}

TEST_F(SharedDecksInLibrary, RefusalsLeaveTheIndexUnchanged) {
    // Two decks stand before the cases run: "shared" with content at a.json, and "pending" with
    // just its place held at b.json. Several cases clash with one or the other.
    ASSERT_TRUE(managed::apply_shared_projection(index, shared(folder / "a.json", deck_text("shared"))).has_value());
    ASSERT_TRUE(
        managed::apply_shared_projection(index, shared(folder / "b.json", std::nullopt, "pending")).has_value());
    // One snapshot serves the whole table, since no case may alter the index. A case that did
    // would also fail the ones after it.
    const std::string before = snapshot(index);

    struct Case {
        std::string name;
        // The member shares its name with the helper function, but the table below lies outside
        // the struct, so shared(...) there still calls the helper.
        SharedProjection shared;
        std::string error;
    };
    // Adding "-2" to the root keeps its text as a prefix but changes its last path component, so a
    // plain text comparison would wrongly count it as inside. The path x/../c.json would lead to a
    // place within the folder, yet it is refused: a place must be written without dot steps.
    const Case cases[] = {
        {"outside the folder", shared(folder.outside("a.json"), deck_text("other"), "other"),
         "the managed deck path is outside this library"},
        {"a folder whose name begins like the library's",
         shared(folder.root().string() + "-2/a.json", deck_text("other"), "other"),
         "the managed deck path is outside this library"},
        {"the folder itself", shared(folder.root(), deck_text("other"), "other"), "the managed deck identity changed"},
        {"a step up", shared(folder / "x/../c.json", deck_text("other"), "other"), "the managed deck identity changed"},
        {"a dot step", shared(folder / "./c.json", deck_text("other"), "other"), "the managed deck identity changed"},
        {"the deck at another place", shared(folder / "moved.json", deck_text("shared")),
         "the managed deck identity changed"},
        {"a place of another deck", shared(folder / "b.json", deck_text("other"), "other"),
         "the managed deck identity changed"},
        {"a projection of another deck", shared(folder / "c.json", deck_text("another"), "other"),
         "the projection belongs to a different deck"},
        {"a projection that is no deck", shared(folder / "c.json", std::string("{\"format\":1}"), "other"),
         "the result would not be a valid deck"},
        {"confirmed content taken away", shared(folder / "a.json", std::nullopt),
         "confirmed shared content cannot be made unavailable"},
    };
    for (const Case& c : cases) {
        auto applied = managed::apply_shared_projection(index, c.shared);
        ASSERT_FALSE(applied.has_value()) << c.name;
        EXPECT_EQ(applied.error().render(), c.error) << c.name;
        EXPECT_EQ(snapshot(index), before) << c.name;
    }
}

// A projection the caller has read already stands exactly as one read here, in either direction;
// a deck read from other bytes is still refused when its id is not the deck's.
TEST_F(SharedDecksInLibrary, AProjectionReadByTheCallerStandsAsIfReadHere) {
    const std::string projection = deck_text("shared", 2);
    // Both indexes are new in each round, so the second application is the first one its index
    // sees and has to report a change.
    for (const bool study_reverse : {false, true}) {
        SCOPED_TRACE(study_reverse ? "reverse" : "forward");
        const auto given = shared(folder / "deck.json", projection, "shared", study_reverse);
        library::LibraryIndex read_here(folder.root());
        ASSERT_TRUE(managed::apply_shared_projection(read_here, given).has_value());
        library::LibraryIndex read_before(folder.root());
        auto read = managed::read_shared_projection("shared", projection);
        ASSERT_TRUE(read.has_value()) << read.error().render();
        // The deck read earlier is moved in while the text still comes along in given; the deck
        // and the hash must both match those of the index that did its own reading.
        auto applied = managed::apply_shared_projection(read_before, given, std::move(*read));
        ASSERT_TRUE(applied.has_value()) << applied.error().render();
        EXPECT_TRUE(*applied);
        EXPECT_EQ(snapshot(read_before), snapshot(read_here));
        const auto& before_entry = read_before.entries.at(folder / "deck.json");
        const auto& here_entry = read_here.entries.at(folder / "deck.json");
        ASSERT_NE(library::loaded_deck(before_entry), nullptr);
        ASSERT_NE(library::loaded_deck(here_entry), nullptr);
        EXPECT_EQ(*library::loaded_deck(before_entry), *library::loaded_deck(here_entry));
        EXPECT_EQ(before_entry.hash, here_entry.hash);
    }

    const std::string before = snapshot(index);
    auto other = managed::read_shared_projection("other", deck_text("other"));
    ASSERT_TRUE(other.has_value());
    // The text handed over is that of "shared" and fits its id; just the deck passed beside it is
    // "other". The refusal shows that the id of the given deck is compared too.
    auto refused = managed::apply_shared_projection(index, shared(folder / "c.json", projection), std::move(*other));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().render(), "the projection belongs to a different deck");
    EXPECT_EQ(snapshot(index), before);
}

TEST_F(SharedDecksInLibrary, AProjectionThatIsNoDeckCarriesItsFindings) {
    // An empty array is well-formed JSON, so the refusal concerns the deck's form and must list
    // what is wrong with it.
    auto applied = managed::apply_shared_projection(index, shared(folder / "a.json", std::string("[]")));
    ASSERT_FALSE(applied.has_value());
    const auto* invalid = applied.error().get<library::LibraryError::Invalid>();
    ASSERT_NE(invalid, nullptr);
    EXPECT_FALSE(invalid->problems.empty());
}

TEST(OpeningALibraryWithSharedDecks, TheSharedContentWinsOverTheFileAtItsPlace) {
    LibraryFolder folder;
    folder.write("shared.json", deck_text("shared", 5));  // edited by the learner since
    folder.write("copy.json", deck_text("shared", 1));    // an ordinary copy with the same id
    folder.write("own.json", deck_text("own"));
    auto index = managed::open_library_with_shared_decks(
        folder.root(),
        {shared(folder / "shared.json", deck_text("shared", 2)), shared(folder / "later.json", std::nullopt, "later")});
    ASSERT_TRUE(index.has_value()) << index.error().render();
    // later.json is listed although no such file was written: a place held for a shared deck gets
    // an entry of its own.
    EXPECT_EQ(describe_entries(*index), (std::map<std::string, std::string>{{"copy.json", "loaded shared"},
                                                                            {"later.json", "unconfirmed later"},
                                                                            {"own.json", "loaded own"},
                                                                            {"shared.json", "loaded shared"}}));
    // The file on disk has five cards and the projection two, so the count of 2 tells which one
    // won.
    EXPECT_EQ(library::find_deck_entry(*index, "shared")->deck.cards.size(), 2u);
    // The copy stays loaded, but its id already belongs to shared.json, so it is marked as a
    // conflict.
    EXPECT_TRUE(index->conflicts.contains(folder / "copy.json"));
}

TEST(OpeningALibraryWithSharedDecks, AFolderThatCannotBeListed) {
    LibraryFolder folder;
    const auto missing = folder.outside("missing");

    // With no shared decks there is nothing to show, so the listing error becomes the result.
    auto plain = managed::open_library_with_shared_decks(missing, {});
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().render(), "No such file or directory (os error 2)");

    // Shared decks are still there to show: the index opens and keeps the folder's error.
    auto with_shared =
        managed::open_library_with_shared_decks(missing, {shared(missing / "a.json", deck_text("shared"))});
    ASSERT_TRUE(with_shared.has_value()) << with_shared.error().render();
    EXPECT_TRUE(with_shared->folder_error.has_value());
    EXPECT_TRUE(library::find_deck_entry(*with_shared, "shared").has_value());
}

TEST(OpeningALibraryWithSharedDecks, TheFirstRefusalEndsTheOpening) {
    LibraryFolder folder;
    // The first deck would be accepted alone; the second lies outside the folder, and the caller
    // gets its error instead of a partly filled index.
    auto index = managed::open_library_with_shared_decks(
        folder.root(),
        {shared(folder / "a.json", deck_text("shared")), shared(folder.outside("b.json"), std::nullopt, "other")});
    ASSERT_FALSE(index.has_value());
    EXPECT_EQ(index.error().render(), "the managed deck path is outside this library");
}

}  // namespace
