/*
 * Checks how a library index is filled from a folder of deck files, kept up to date by repeated
 * rescans and asked for decks, cards and paths. The scanning tests write files into a scratch
 * folder, build an index on its root, call rescan_library and compare entries, ids and conflicts
 * with what was written. The index carries its state from one rescan to the next, so the order of
 * writes, edits to index.managed and rescans inside a test is part of what is tested. Tests that
 * count reads or need an error pass in a FaultInjectingFileSystem wrapped around the Linux one.
 * The texts made for paths are tested without files.
 */
#include "fernwick_core/library.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <vector>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/hash.hpp"
#include "library_fixture.hpp"

namespace library = fernwick_core::library;
namespace files = fernwick_core::files;
namespace stdfs = std::filesystem;
using fernwick_test::deck_text;
using fernwick_test::describe_entries;
using fernwick_test::LibraryFolder;
using Described = std::map<std::string, std::string>;

namespace {

// What one scan finds

struct ScanCase {
    std::string name;
    // Fills the empty library before the index is built. An ASSERT inside it leaves only this
    // function, so the scan still runs after such a failure.
    std::function<void(const LibraryFolder&)> make;
    // Compared as a whole map, so a file that should have been skipped fails the case just as a
    // missing one does.
    Described found;  // display path -> describe()
};

// GoogleTest finds this overload through the type's namespace and uses it to print the parameter.
// Without it the struct would be shown as raw bytes.
void PrintTo(const ScanCase& c, std::ostream* out) {
    *out << c.name;
}

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

// Runs one rescan on a new index. A file that is skipped has no entry at all, while a file that is
// refused has a "failed: ..." entry, and the cases rely on that difference.
TEST_P(ScanTest, FindsExactlyTheDeckFiles) {
    LibraryFolder folder;
    GetParam().make(folder);
    library::LibraryIndex index(folder.root());
    library::rescan_library(index);
    EXPECT_EQ(describe_entries(index), GetParam().found);
    EXPECT_FALSE(index.folder_error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanTest,
    ::testing::Values(ScanCase{"FiveFolderLevelsButNotSix",
                               [](const auto& f) {
                                   // Five folders lie between the root and five.json, six between
                                   // the root and six.json. Both hold valid decks, so depth alone
                                   // decides that only the first is found.
                                   f.write("1/2/3/4/5/five.json", deck_text("five"));
                                   f.write("1/2/3/4/5/6/six.json", deck_text("six"));
                               },
                               {{"1/2/3/4/5/five.json", "loaded five"}}},
                      ScanCase{"DotNamesAndNodeModulesAtAnyDepth",
                               [](const auto& f) {
                                   // Either the file's own name or a folder above it can rule a
                                   // file out: .hidden.json goes by its own dot, a.json by the dot
                                   // of .backup.
                                   f.write(".backup/a.json", deck_text("a"));
                                   f.write("sub/.deleted/b.json", deck_text("b"));
                                   f.write(".hidden.json", deck_text("c"));
                                   f.write("node_modules/d.json", deck_text("d"));
                                   f.write("sub/node_modules/e.json", deck_text("e"));
                                   // The node_modules rule compares the exact case, unlike the
                                   // rules for the .json ending and the schema file, so this
                                   // folder is scanned.
                                   f.write("Node_Modules/kept.json", deck_text("kept"));
                               },
                               {{"Node_Modules/kept.json", "loaded kept"}}},
                      ScanCase{"JsonInAnyCaseButNeverTheSchemaFile",
                               [](const auto& f) {
                                   f.write("Deck.JSON", deck_text("upper"));
                                   f.write("sub/deck.json", deck_text("lower"));
                                   // "{}" is no valid deck, so a schema file that was not skipped
                                   // would show up here as a failed entry.
                                   f.write("DECK.SCHEMA.JSON", "{}");
                                   f.write("sub/Deck.Schema.Json", "{}");
                                   f.write("notes.txt", "not a deck");
                                   // The whole name is "json" with no dot before it, so it has no
                                   // extension and does not count as a JSON file.
                                   f.write("json", "not a deck");
                               },
                               {{"Deck.JSON", "loaded upper"}, {"sub/deck.json", "loaded lower"}}},
                      ScanCase{"LinksAreNeverFollowed",
                               [](const auto& f) {
                                   f.write("real/deck.json", deck_text("real"));
                                   stdfs::create_directory_symlink(f / "real", f / "linked-folder");
                                   stdfs::create_symlink(f / "real/deck.json", f / "linked.json");
                                   // This link leads from a sub-folder back to the root. Following
                                   // it would reach real/deck.json again under ever longer paths.
                                   stdfs::create_directory_symlink(f.root(), f / "real/loop");
                               },
                               {{"real/deck.json", "loaded real"}}},
                      ScanCase{"TooLargeFilesNameTheirSizeInWholeMebibytes",
                               [](const auto& f) {
                                   // One byte over the limit: 8 * 1024 * 1024 is 8388608. The size
                                   // in the message is rounded down to whole mebibytes, so 8388609
                                   // bytes still read as "8 MB".
                                   f.write("over.json", std::string(8'388'609, ' '));
                                   f.write("big.json", std::string(20 * 1024 * 1024, ' '));
                               },
                               {{"over.json", "failed: the file is 8 MB; decks are limited to 8 MB"},
                                {"big.json", "failed: the file is 20 MB; decks are limited to 8 MB"}}},
                      ScanCase{"AFifoIsRefusedWithoutWaiting",
                               [](const auto& f) { ASSERT_EQ(::mkfifo((f / "pipe.json").c_str(), 0600), 0); },
                               {{"pipe.json", "failed: could not be read: not a regular file"}}},
                      ScanCase{"ABrokenDeckNamesItsFirstFault",
                               [](const auto& f) { f.write("broken.json", R"({"format": 1, "id": "broken"})"); },
                               {{"broken.json", "failed: missing field `title` at line 1 column 29"}}}));

// Both files hold valid decks, so the failures come from the injected errors alone. One error hits
// the status call and the other the read, and both must end in an entry with the same wording
// instead of a file missing from the index.
TEST(ScanReadFailureTest, AFileThatCannotBeReadIsAFailedEntry) {
    LibraryFolder folder;
    folder.write("status.json", deck_text("status"));
    folder.write("read.json", deck_text("read"));
    files::FaultInjectingFileSystem file_system(files::linux_file_system());
    // Builds a hook that fails for one file and returns nullopt for other paths, which lets the
    // real call go ahead. It holds the folder by reference, so the folder has to outlive the file
    // system that keeps the hook.
    auto refuse = [&](const char* name) {
        return [&folder, name](const stdfs::path& path) -> std::optional<files::Error> {
            if (path == folder / name) return files::Error::from_errno(EIO);
            return std::nullopt;
        };
    };
    file_system.before(files::Operation::Status, refuse("status.json"));
    file_system.before(files::Operation::ReadFile, refuse("read.json"));
    library::LibraryIndex index(folder.root(), file_system);
    library::rescan_library(index);
    EXPECT_EQ(describe_entries(index),
              (Described{{"read.json", "failed: could not be read: Input/output error (os error 5)"},
                         {"status.json", "failed: could not be read: Input/output error (os error 5)"}}));
}

// Rescans over time

TEST(RescanTest, AnUnchangedOrMerelyTouchedFileIsNeitherReadAgainNorAChange) {
    LibraryFolder folder;
    auto path = folder.write("french.json", deck_text("french"));
    files::FaultInjectingFileSystem file_system(files::linux_file_system());
    library::LibraryIndex index(folder.root(), file_system);
    EXPECT_TRUE(library::rescan_library(index));
    EXPECT_EQ(file_system.calls(files::Operation::ReadFile), 1);
    // A copy, because the rescan after the touch replaces the stamp inside the entry.
    const auto first_stamp = index.entries.at(path).stamp;

    // Size and modification time still match the stamp, so the file is not opened and the read
    // count stays at 1.
    EXPECT_FALSE(library::rescan_library(index));
    EXPECT_EQ(file_system.calls(files::Operation::ReadFile), 1);

    // A touch: a new modification time, the same bytes.
    timespec later[2] = {{0, UTIME_OMIT}, {1'700'000'000, 5}};
    // UTIME_OMIT leaves the access time alone; only the modification time changes, to a fixed
    // value with a nanosecond part.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    // The new stamp forces one more read, which takes the count to 2, but the hash of the bytes is
    // the same, so the rescan reports no change. The entry takes over the new stamp, or later
    // rescans would read the file again each time.
    EXPECT_FALSE(library::rescan_library(index));
    EXPECT_EQ(file_system.calls(files::Operation::ReadFile), 2);
    ASSERT_TRUE(index.entries.at(path).stamp);
    EXPECT_NE(index.entries.at(path).stamp, first_stamp);
    EXPECT_EQ(index.entries.at(path).hash, fernwick_core::hash::fnv1a_64(deck_text("french")));

    // A second card makes the file longer, so stamp and hash both differ and the deck is parsed
    // anew.
    folder.write("french.json", deck_text("french", 2));
    EXPECT_TRUE(library::rescan_library(index));
    EXPECT_EQ(library::loaded_deck(index.entries.at(path))->deck.cards.size(), 2u);
}

// Files are read on the scanning thread and hashed and parsed on workers; larger files first in
// path order make later ones finish first.
TEST(RescanTest, ManyFilesEachEndInTheirOwnEntryWhicheverWorkerFinishesFirst) {
    LibraryFolder folder;
    constexpr int kFiles = 24;
    // Two digits keep path order equal to number order: d02 comes before d10.
    auto name = [](int i) { return fmt::format("d{:02}", i); };
    // File 0 has 24 * 40 = 960 cards and file 23 has 40, so the work shrinks along the path order.
    // The round adds one card, 961 for file 0, which tells new content from old.
    auto cards = [](int i, int round) { return (kFiles - i) * 40 + round; };
    std::vector<stdfs::path> paths;
    for (int i = 0; i < kFiles; ++i) paths.push_back(folder.write(name(i) + ".json", deck_text(name(i), cards(i, 0))));
    library::LibraryIndex index(folder.root());
    EXPECT_TRUE(library::rescan_library(index));
    ASSERT_EQ(index.entries.size(), static_cast<std::size_t>(kFiles));

    // Even files get new bytes; odd files are rewritten with the same bytes (a new stamp only),
    // and their entries marked in memory, which a parse of the file would undo.
    timespec later[2] = {{0, UTIME_OMIT}, {1'700'000'000, 7}};
    const auto kept = fernwick_core::text::Text::make("kept").value();
    for (int i = 0; i < kFiles; ++i) {
        if (i % 2 == 0) {
            folder.write(name(i) + ".json", deck_text(name(i), cards(i, 1)));
        } else {
            ASSERT_EQ(::utimensat(AT_FDCWD, paths[i].c_str(), later, 0), 0);
            // The text on disk carries the title "Deck d01" for file 1. If the title is still
            // "kept" after the rescan, the entry was not parsed again, even though its stamp had
            // changed.
            std::get<fernwick_core::check::LoadedDeck>(index.entries.at(paths[i]).state).deck.title = kept;
        }
    }
    EXPECT_TRUE(library::rescan_library(index));
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(name(i));
        const auto& entry = index.entries.at(paths[i]);
        const auto* loaded = library::loaded_deck(entry);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->deck.id.str(), name(i));
        // Each file has its own id, so a result stored under the wrong path would show up here or
        // in the id check above.
        EXPECT_EQ(index.ids.at(loaded->deck.id), paths[i]);
        const int round = i % 2 == 0 ? 1 : 0;
        EXPECT_EQ(loaded->deck.cards.size(), static_cast<std::size_t>(cards(i, round)));
        EXPECT_EQ(entry.hash, fernwick_core::hash::fnv1a_64(folder.read(name(i) + ".json")));
        // The expected stamp is taken straight from the disk. Odd files need the new one too,
        // although their content was left as it was.
        auto status = files::linux_file_system().status(paths[i]);
        ASSERT_TRUE(status);
        EXPECT_EQ(entry.stamp, (library::FileStamp{status->size, status->modified_ns}));
        // True only for odd files: even ones were parsed again and have the title from their text.
        EXPECT_EQ(loaded->deck.title == kept, i % 2 == 1);
    }
}

// An oversized file has no parsed content to compare, so its message decides. At 9 MiB the second
// rescan finds the same text and reports nothing; at 10 MiB the text says "10 MB" and the rescan
// reports a change.
TEST(RescanTest, AFailureExplainedByAMessageIsAChangeOnlyWhenTheMessageChanges) {
    LibraryFolder folder;
    folder.write("big.json", std::string(9 * 1024 * 1024, ' '));
    library::LibraryIndex index(folder.root());
    EXPECT_TRUE(library::rescan_library(index));
    EXPECT_FALSE(library::rescan_library(index));
    folder.write("big.json", std::string(10 * 1024 * 1024, ' '));
    EXPECT_TRUE(library::rescan_library(index));
    EXPECT_EQ(describe_entries(index).at("big.json"), "failed: the file is 10 MB; decks are limited to 8 MB");
}

TEST(RescanTest, FilesBeyondTheCapAreStoodForByOneEntry) {
    LibraryFolder folder;
    const std::string bytes = deck_text("same");
    // One file more than the cap of 5000, spread over the folders d0 to d6. The files share one
    // id, which does not matter here because a file that loses the id keeps its entry.
    for (int i = 0; i < 5001; ++i) folder.write(fmt::format("d{}/deck-{}.json", i % 7, i), bytes);
    library::LibraryIndex index(folder.root());
    EXPECT_TRUE(library::rescan_library(index));
    // 5000 files that were read plus the one entry standing for the rest.
    ASSERT_EQ(index.entries.size(), 5001u);
    const auto& cap = index.entries.at(folder / "\u2026");
    EXPECT_EQ(fernwick_test::describe(cap), "failed: the folder holds more than 5000 files; only the first were read");
    EXPECT_EQ(cap.hash, 0u);
    EXPECT_FALSE(cap.stamp);
    EXPECT_FALSE(library::rescan_library(index));
    std::filesystem::remove(folder / "d0/deck-0.json");
    EXPECT_TRUE(library::rescan_library(index));
    EXPECT_EQ(index.entries.size(), 5000u);
    EXPECT_FALSE(index.entries.contains(folder / "\u2026"));
}

TEST(RescanTest, TheFolderVanishingAndComingBack) {
    LibraryFolder folder;
    folder.write("french.json", deck_text("french"));
    folder.write("shared.json", deck_text("shared"));
    library::LibraryIndex index(folder.root());
    library::rescan_library(index);
    // A shared deck's entry stays while the folder is gone.
    index.managed.emplace(fernwick_core::model::validate_id("shared").value(), folder / "shared.json");

    // The new place is beside the root in the same scratch folder, so a plain rename moves the
    // whole library and can bring it back.
    stdfs::rename(folder.root(), folder.outside("moved"));
    // Losing the folder is a change: the error is set and french.json, which is not managed, loses
    // its entry. The next rescan finds the same state and reports none.
    EXPECT_TRUE(library::rescan_library(index));
    ASSERT_TRUE(index.folder_error);
    EXPECT_EQ(index.folder_error->render(), "No such file or directory (os error 2)");
    EXPECT_EQ(describe_entries(index), (Described{{"shared.json", "loaded shared"}}));
    EXPECT_FALSE(library::rescan_library(index));

    stdfs::rename(folder.outside("moved"), folder.root());
    EXPECT_TRUE(library::rescan_library(index));
    EXPECT_FALSE(index.folder_error);
    EXPECT_EQ(describe_entries(index), (Described{{"french.json", "loaded french"}, {"shared.json", "loaded shared"}}));
}

// Managed places

TEST(RescanTest, AManagedPlaceIsNeverReadEvenUnderAnotherFormOfItsPath) {
    LibraryFolder folder;
    folder.write("shared/French.json", deck_text("other-content"));
    folder.write("own.json", deck_text("own"));
    // "Shared" reaches the same folder as "shared", like a case-insensitive file system.
    stdfs::create_directory_symlink(folder / "shared", folder / "Shared");
    library::LibraryIndex index(folder.root());
    const auto place = folder / "Shared/French.json";
    auto id = fernwick_core::model::validate_id("french").value();
    index.managed.emplace(id, place);
    // An unconfirmed entry has an id but no content, stamp or hash. If the file were read,
    // "other-content" would appear among the entries.
    index.entries.emplace(place, library::LibraryEntry{std::nullopt, library::Unconfirmed{id}, 0});

    library::rescan_library(index);
    EXPECT_EQ(describe_entries(index),
              (Described{{"Shared/French.json", "unconfirmed french"}, {"own.json", "loaded own"}}));
}

// The found path and the managed place differ only in case, so the scan has to resolve the managed
// one to tell whether they are the same file. When that fails with a permission error the question
// stays open, and the file becomes a failed entry instead of being loaded as an ordinary deck.
TEST(RescanTest, AFileWhoseManagedTwinCannotBeCheckedIsNotUsed) {
    LibraryFolder folder;
    folder.write("shared/french.json", deck_text("french"));
    files::FaultInjectingFileSystem file_system(files::linux_file_system());
    file_system.before(files::Operation::Canonical, [&](const stdfs::path& path) -> std::optional<files::Error> {
        if (path == folder / "Shared/French.json") return files::Error::from_errno(EACCES);
        return std::nullopt;
    });
    library::LibraryIndex index(folder.root(), file_system);
    index.managed.emplace(fernwick_core::model::validate_id("shared").value(), folder / "Shared/French.json");
    library::rescan_library(index);
    EXPECT_EQ(describe_entries(index),
              (Described{{"shared/french.json",
                          "failed: could not verify whether this file is a shared mirror: Permission denied (os "
                          "error 13)"}}));
}

TEST(RescanTest, ANameThatDiffersOnlyInCaseFromAMissingPlaceIsAnOrdinaryFile) {
    // Linux tells the two names apart: the managed place does not exist, so the file is read.
    LibraryFolder folder;
    folder.write("shared/french.json", deck_text("french"));
    library::LibraryIndex index(folder.root());
    // No such file exists, and unlike a permission error this settles the question: the file found
    // cannot be the managed one.
    index.managed.emplace(fernwick_core::model::validate_id("shared").value(), folder / "Shared/French.json");
    library::rescan_library(index);
    EXPECT_EQ(describe_entries(index), (Described{{"shared/french.json", "loaded french"}}));
}

// Duplicate ids

struct DuplicateCase {
    std::string name;
    std::vector<std::string> first_files;  // written before the first rescan
    std::vector<std::string> later_files;  // written before a second rescan
    std::optional<std::string> managed;    // a managed place for "french", holding it unconfirmed
    // The file that must own the id after both rescans. Each other file of the case must have a
    // conflict that names it.
    std::string keeper;
};

void PrintTo(const DuplicateCase& c, std::ostream* out) {
    *out << c.name;
}

class DuplicateIdTest : public ::testing::TestWithParam<DuplicateCase> {};

// Sets up the managed place first, then the two groups of files with a rescan after each. The
// second rescan also runs when there are no later files, so a case without them checks that the
// choice stays the same.
TEST_P(DuplicateIdTest, OneFileKeepsTheIdAndTheOthersAreTold) {
    const auto& c = GetParam();
    LibraryFolder folder;
    library::LibraryIndex index(folder.root());
    auto id = fernwick_core::model::validate_id("french").value();
    if (c.managed) {
        index.managed.emplace(id, folder / *c.managed);
        index.entries.emplace(folder / *c.managed, library::LibraryEntry{std::nullopt, library::Unconfirmed{id}, 0});
    }
    for (const auto& file : c.first_files) folder.write(file, deck_text("french"));
    library::rescan_library(index);
    for (const auto& file : c.later_files) folder.write(file, deck_text("french"));
    library::rescan_library(index);

    ASSERT_TRUE(index.ids.contains(id));
    EXPECT_EQ(index.ids.at(id), folder / c.keeper);
    std::map<std::string, std::string> conflicts;
    for (const auto& [path, problems] : index.conflicts) {
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].path, "id");
        EXPECT_EQ(problems[0].severity, fernwick_core::check::Severity::error);
        conflicts[library::display_path_in_library(index.root, path)] = problems[0].message;
    }
    // The message is first expected for every file of the case, and then the keeper is taken out,
    // because the owner of the id has no conflict.
    std::map<std::string, std::string> expected;
    const std::string message = "the deck id \"french\" is already used by " + c.keeper + "; give this deck its own id";
    for (const auto& file : c.first_files) expected[file] = message;
    for (const auto& file : c.later_files) expected[file] = message;
    if (c.managed) expected[*c.managed] = message;
    expected.erase(c.keeper);
    EXPECT_EQ(conflicts, expected);
    // The losing files stay loaded; only the id map leaves them out.
    for (const auto& file : c.first_files) EXPECT_TRUE(library::loaded_deck(index.entries.at(folder / file)));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DuplicateIdTest,
    ::testing::Values(
        DuplicateCase{"A_ManagedPlaceWins", {"a.json", "french.json"}, {}, "zz-shared.json", "zz-shared.json"},
        DuplicateCase{
            "B_TheFileThatHeldItKeepsIt", {"z/old.json"}, {"a/french.json", "b.json"}, std::nullopt, "z/old.json"},
        DuplicateCase{"C_AFileNamedAsTheId", {"a-copy.json", "sub/French.JSON"}, {}, std::nullopt, "sub/French.JSON"},
        DuplicateCase{"D_TheFirstInPathOrder", {"b.json", "a/x.json", "c.json"}, {}, std::nullopt, "a/x.json"}));

// Neither name matches the id, so a.json wins by path order at first. Once it is gone, b.json must
// get the id and lose its conflict, though b.json itself has not changed.
TEST(IndexDecksByIdTest, AFileKeepsItsIdWhenTheOtherHolderGoes) {
    LibraryFolder folder;
    folder.write("a.json", deck_text("french"));
    folder.write("b.json", deck_text("french"));
    library::LibraryIndex index(folder.root());
    library::rescan_library(index);
    EXPECT_EQ(index.conflicts.size(), 1u);
    stdfs::remove(folder / "a.json");
    library::rescan_library(index);
    EXPECT_EQ(index.ids.at(fernwick_core::model::validate_id("french").value()), folder / "b.json");
    EXPECT_TRUE(index.conflicts.empty());
}

// Texts of paths

struct DisplayCase {
    std::string name;
    stdfs::path root;
    stdfs::path path;
    std::string shown;
};

void PrintTo(const DisplayCase& c, std::ostream* out) {
    *out << c.name;
}

class DisplayPathTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayPathTest, RendersThePathForMessages) {
    EXPECT_EQ(library::display_path_in_library(GetParam().root, GetParam().path), GetParam().shown);
}

// The root is matched by whole path components, so Decks2 does not count as inside Decks, and ".."
// is kept as written instead of being resolved. A path outside the root is shown in full. A byte
// that is not valid UTF-8 becomes U+FFFD, the bytes ef bf bd.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayPathTest,
    ::testing::Values(
        DisplayCase{"InASubFolder", "/home/me/Decks", "/home/me/Decks/Spanish/verbs.json", "Spanish/verbs.json"},
        DisplayCase{"TheRootItself", "/home/me/Decks", "/home/me/Decks", ""},
        DisplayCase{"RootWithTrailingSlash", "/home/me/Decks/", "/home/me/Decks/a.json", "a.json"},
        DisplayCase{"OutsideTheRoot", "/home/me/Decks", "/tmp/other.json", "/tmp/other.json"},
        DisplayCase{"ASiblingWithTheSamePrefix", "/home/me/Decks", "/home/me/Decks2/a.json", "/home/me/Decks2/a.json"},
        DisplayCase{"ParentFolders", "/home/me/Decks", "/home/me/Decks/../x.json", "../x.json"},
        DisplayCase{"BytesThatAreNotUtf8", "/r", "/r/caf\xe9.json", "caf\xef\xbf\xbd.json"}));

// Folding reaches beyond ASCII, as with "Ä", and an invalid byte becomes U+FFFD, so the key is
// valid UTF-8 for such a path too.
TEST(LowercasePathKeyTest, FoldsEveryLetterAndRepairsBytes) {
    EXPECT_EQ(library::lowercase_path_key("/Lib/Ä/FRENCH.json"), "/lib/ä/french.json");
    EXPECT_EQ(library::lowercase_path_key("/lib/\xff"), "/lib/\xef\xbf\xbd");
}

// Lookups and managed places

TEST(LookupTest, InvalidIdsAreNeitherManagedNorFound) {
    LibraryFolder folder;
    folder.write("french.json", deck_text("french"));
    folder.write("upper.json", deck_text("French"));  // does not load: the id is invalid
    library::LibraryIndex index(folder.root());
    library::rescan_library(index);
    // An id in capitals, one of 65 letters and an empty one. The lookups take plain text and must
    // answer as they do for an unknown deck; upper.json shows that a file carrying such an id does
    // not help.
    for (std::string text : {std::string("French"), std::string(65, 'a'), std::string("")}) {
        EXPECT_FALSE(library::is_managed_deck(index, text));
        EXPECT_FALSE(library::find_deck_entry(index, text));
        EXPECT_EQ(library::find_deck_for_edit(index, text).error().render(), "this deck no longer exists");
    }
    auto found = library::find_deck_entry(index, "french");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file, "french.json");
    EXPECT_EQ(found->path, folder / "french.json");
    EXPECT_EQ(library::find_deck_for_edit(index, "french").value(), folder / "french.json");
}

// While a deck is managed but has no content, three answers differ: it counts as managed, it is
// not found for reading, and an edit gets SharedUnavailable instead of "no longer exists". The
// copy with the same id must not step in for it.
TEST(LookupTest, ASharedDeckWithoutContentUntilItIsReleased) {
    LibraryFolder folder;
    library::LibraryIndex index(folder.root());
    auto id = fernwick_core::model::validate_id("shared").value();
    const auto place = folder / "Shared.json";
    index.managed.emplace(id, place);
    index.entries.emplace(place, library::LibraryEntry{std::nullopt, library::Unconfirmed{id}, 0});
    // Entries put in by hand do not reach the id map by themselves; this call gives the id to the
    // managed place before the copy appears.
    library::index_decks_by_id(index);
    // The store has not written the file yet; a copy with that id sits elsewhere.
    folder.write("copy.json", deck_text("shared"));
    library::rescan_library(index);

    EXPECT_TRUE(library::is_managed_deck(index, "shared"));
    EXPECT_FALSE(library::find_deck_entry(index, "shared"));
    EXPECT_TRUE(library::find_deck_for_edit(index, "shared").error().is<library::LibraryError::SharedUnavailable>());
    EXPECT_TRUE(library::is_managed_path(index, folder / "shared.json"));
    EXPECT_FALSE(library::is_managed_path(index, folder / "other.json"));

    // Letting go of the place also hands the id to copy.json at once, as the edit lookup below
    // finds it with no rescan in between.
    library::release_managed_deck(index, "shared");
    EXPECT_FALSE(library::is_managed_deck(index, "shared"));
    EXPECT_EQ(library::find_deck_for_edit(index, "shared").value(), folder / "copy.json");
    stdfs::remove(folder / "copy.json");
    library::rescan_library(index);
    EXPECT_EQ(library::find_deck_for_edit(index, "shared").error().render(), "this deck no longer exists");
}

TEST(LookupTest, ManagedPlacesCompareWithoutRegardToLetterCase) {
    LibraryFolder folder;
    library::LibraryIndex index(folder.root());
    // No such file is created: the comparison works on the text of the paths. "Ä" and "ä" are
    // equal, but "a" without the dots is a different letter.
    index.managed.emplace(fernwick_core::model::validate_id("shared").value(), folder / "Ärger/Deck.json");
    EXPECT_TRUE(library::is_managed_path(index, folder / "ärger/DECK.json"));
    EXPECT_FALSE(library::is_managed_path(index, folder / "arger/deck.json"));
}

TEST(LookupTest, ACardIsFoundByItsKeyOnlyInItsStudyDirection) {
    LibraryFolder folder;
    // The deck asks for the reverse direction and card b overrides that with its own false. So a
    // exists only under a Reverse key and b only under a Forward key.
    folder.write("words.json", R"({"format": 1, "id": "words", "title": "W", "language": "ko", "reverse": true,
        "cards": [{"id": "a", "kind": "word", "text": "가", "meaning": {"en": "first"}},
                  {"id": "b", "kind": "word", "text": "나", "meaning": {"en": "forward"}, "reverse": false}]})");
    library::LibraryIndex index(folder.root());
    library::rescan_library(index);
    using fernwick_core::progress::Direction;
    auto reverse_a = library::find_card_for_key(index, {"words", "a", Direction::Reverse});
    ASSERT_TRUE(reverse_a);
    EXPECT_EQ(reverse_a->card.meaning.entries()[0].text.str(), "first");
    EXPECT_EQ(reverse_a->deck.file, "words.json");
    EXPECT_FALSE(library::find_card_for_key(index, {"words", "a", Direction::Forward}));
    EXPECT_TRUE(library::find_card_for_key(index, {"words", "b", Direction::Forward}));
    EXPECT_FALSE(library::find_card_for_key(index, {"words", "c", Direction::Forward}));
    EXPECT_FALSE(library::find_card_for_key(index, {"other", "a", Direction::Reverse}));

    // Only a card that both libraries hold is taken, from the second.
    LibraryFolder other;
    other.write("words.json", R"({"format": 1, "id": "words", "title": "W", "language": "ko", "reverse": true,
        "cards": [{"id": "a", "kind": "word", "text": "가", "meaning": {"en": "second"}}]})");
    library::LibraryIndex second(other.root());
    library::rescan_library(second);
    std::uint64_t counter = 0;
    const auto* both = library::find_card_in_both_libraries(index, second, counter, {"words", "a", Direction::Reverse});
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->meaning.entries()[0].text.str(), "second");
    // The first library has b in this direction, but the second has no such card, so there is no
    // match.
    EXPECT_EQ(library::find_card_in_both_libraries(index, second, counter, {"words", "b", Direction::Forward}),
              nullptr);
    EXPECT_EQ(library::find_card_in_both_libraries(second, index, counter, {"words", "z", Direction::Forward}),
              nullptr);
    // The counter was passed to three calls, of which only one found a card, so it does not count
    // matches.
    EXPECT_EQ(counter, 3u);
}

TEST(LookupTest, ARecordedFileIsKeptByTheNextRescanWithoutReadingIt) {
    LibraryFolder folder;
    files::FaultInjectingFileSystem file_system(files::linux_file_system());
    library::LibraryIndex index(folder.root(), file_system);
    const std::string bytes = deck_text("fresh");
    auto path = folder.write("fresh.json", bytes);
    // The file is already on disk, and the entry is built from the same bytes and their parsed
    // deck. The entry can be looked up straight away, and the rescan finds it up to date: no
    // change and no read.
    library::record_written_deck(index, path, bytes, fernwick_core::deck_file::read_deck_file(bytes).value());
    EXPECT_TRUE(library::find_deck_entry(index, "fresh"));
    EXPECT_FALSE(library::rescan_library(index));
    EXPECT_EQ(file_system.calls(files::Operation::ReadFile), 0);
}

}  // namespace
