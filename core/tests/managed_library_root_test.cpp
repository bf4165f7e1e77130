/*
 * Tests how a selected folder is matched to the key under which its library is saved. Settling
 * compares the folder's canonical path and file identity with the rows of library_root, and on a
 * first open also with the roots named in an earlier sharing file. It then returns the saved key,
 * registers a new one, or refuses when the match is not clear. Opening a library goes through the
 * same step and loads its decks afterwards. The folders are real ones in a scratch folder; only
 * their identities can be replaced.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "fernwick_core/managed/library_root.hpp"
#include "fernwick_core/managed/oldfern.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "library_fixture.hpp"
#include "memory_store.hpp"
#include "scratch_folder.hpp"

namespace {

using namespace fernwick_core;
using fernwick_test::ScratchFolder;
using managed::FileId;
using managed::ManagedError;

// The system's identities, except for folders made unreadable and folders given another
// identity (keyed by canonical path).
class FakeIdentities final : public managed::FolderIdentities {
public:
    // Compared with the path exactly as it is passed in, so the same folder reached through a
    // symlink stays readable.
    std::set<std::filesystem::path> unreadable;
    std::map<std::filesystem::path, FileId> ids;

    files::Result<std::filesystem::path> canonical_path(const std::filesystem::path& folder) override {
        if (unreadable.contains(folder)) return std::unexpected(files::Error::from_errno(EACCES));
        return managed::linux_folder_identities().canonical_path(folder);
    }
    files::Result<FileId> file_id(const std::filesystem::path& folder) override {
        if (unreadable.contains(folder)) return std::unexpected(files::Error::from_errno(EACCES));
        // Resolving the path first lets a folder and a symlink to it share one replaced identity,
        // as they would share a real one.
        auto canonical = managed::linux_folder_identities().canonical_path(folder);
        if (canonical && ids.contains(*canonical)) return ids.at(*canonical);
        return managed::linux_folder_identities().file_id(folder);
    }
};

class LibraryRoots : public fernwick_test::MemoryStoreTest {
protected:
    // Settling is given this path even when nothing has been written there; a missing file then
    // means that there are no earlier roots.
    std::filesystem::path earlier_file() const { return data_ / "sharing.json"; }

    // The file system can be swapped to make an operation fail, while the identities always come
    // from the fake, which passes on to the system by default.
    managed::Result<std::filesystem::path> settle(const std::filesystem::path& folder,
                                                  files::FileSystem& file_system = files::linux_file_system()) {
        return managed::settle_library_root(db(), {file_system, identities_}, folder, earlier_file());
    }

    managed::Result<library::LibraryIndex> open(const std::filesystem::path& folder) {
        return managed::register_library_root(db(), {files::linux_file_system(), identities_}, folder, earlier_file());
    }

    // Gives success and failure as text, with a prefix for success, so an unexpected success shows
    // the folder it settled at.
    std::string settle_error(const std::filesystem::path& folder) {
        auto settled = settle(folder);
        return settled ? "settled at " + settled->string() : settled.error().render();
    }

    // Every row of library_root, "root canonical file_id" with "-" for NULL.
    std::vector<std::string> saved_rows() {
        std::vector<std::string> rows;
        // ifnull is needed because joining NULL with || gives NULL in SQLite, which would lose the
        // whole row.
        auto statement = db().prepare(
            "SELECT root||' '||ifnull(canonical,'-')||' '||ifnull(file_id,'-') FROM library_root ORDER BY root");
        EXPECT_TRUE(statement.has_value());
        while (statement->step().value_or(false)) rows.push_back(statement->column_text(0));
        return rows;
    }

    // Takes the identity from the system and not from the fake, so it describes only folders whose
    // identity has not been replaced.
    std::string saved_row(const std::filesystem::path& folder) {
        auto id = managed::linux_folder_identities().file_id(folder);
        EXPECT_TRUE(id.has_value());
        return fmt::format("{} {} {}", folder.string(), std::filesystem::canonical(folder).string(),
                           managed::file_id_json(*id));
    }

    // A replica of `root` with no identity of its own, as an earlier program could have left it.
    void add_replica_of(const std::filesystem::path& root) {
        managed::Replica replica;
        replica.account = "acc";
        replica.remote = "rem-" + root.filename().string();
        replica.local = "deck-1";
        replica.root = root;
        replica.path = root / "deck.json";
        auto metadata = managed::encode_replica_metadata(replica);
        ASSERT_TRUE(metadata.has_value());
        // Written straight into the table, so no library_root row is made for the root. That gap
        // is what the tests of unclear identities need.
        auto statement =
            db().prepare("INSERT INTO replica(root,local,account,remote,path,metadata) VALUES (?,?,?,?,?,?)");
        ASSERT_TRUE(statement.has_value());
        ASSERT_TRUE(statement->bind_text(1, root.string()).has_value());
        ASSERT_TRUE(statement->bind_text(2, replica.local).has_value());
        ASSERT_TRUE(statement->bind_text(3, replica.account).has_value());
        ASSERT_TRUE(statement->bind_text(4, replica.remote).has_value());
        ASSERT_TRUE(statement->bind_text(5, replica.path.string()).has_value());
        ASSERT_TRUE(statement->bind_text(6, *metadata).has_value());
        ASSERT_TRUE(statement->run().has_value());
    }

    // Members are initialized in the order of declaration, and data_ takes its path from scratch_,
    // so scratch_ has to stay first.
    ScratchFolder scratch_;
    std::filesystem::path data_ = scratch_.path();
    FakeIdentities identities_;
};

TEST(FileIdJson, EveryVariantHasItsStoredFormAndReadsBack) {
    // C++ has no literal of 128 bits, so the value is put together from two halves of 64.
    const managed::uint128 big = (managed::uint128(0xfedcba9876543210u) << 64) | 0x0123456789abcdefu;
    struct Case {
        FileId id;
        const char* json;
    };
    // The cases reach the largest value of each field: 4294967295 for 32 bits,
    // 18446744073709551615 for 64, and the value with all 128 bits set. Numbers passed through a
    // double would lose digits here and fail.
    const Case cases[] = {
        {{FileId::Inode{2049, 131}}, R"({"inode":{"device":2049,"inode":131}})"},
        {{FileId::LowRes{4294967295u, 18446744073709551615u}},
         R"({"lowres":{"volume":4294967295,"index":18446744073709551615}})"},
        {{FileId::HighRes{7, big}}, R"({"highres":{"volume":7,"file":338770000845734292516042252062085074415}})"},
        {{FileId::HighRes{0, ~managed::uint128(0)}},
         R"({"highres":{"volume":0,"file":340282366920938463463374607431768211455}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(managed::file_id_json(c.id), c.json);
        auto read = managed::parse_file_id_json(c.json);
        ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error().to_string();
        EXPECT_EQ(*read, c.id) << c.json;
    }
    // The same numbers in another variant are another identity.
    EXPECT_NE((FileId{FileId::LowRes{1, 2}}), (FileId{FileId::HighRes{1, 2}}));
}

TEST(FileIdJson, TextThatIsNoFileIdIsRefused) {
    // Besides wrong shapes, the list steps just outside the ranges: 4294967296 is one more than 32
    // bits hold, and the number ending in 456 is one more than 128 bits hold. Negative numbers,
    // fractions and text after the object are refused too.
    for (const char* text : {R"("inode")", R"({})", R"({"ext4":{"device":1,"inode":2}})", R"({"inode":{"device":1}})",
                             R"({"lowres":{"volume":4294967296,"index":1}})", R"({"highres":{"volume":1,"file":-1}})",
                             R"({"highres":{"volume":1,"file":340282366920938463463374607431768211456}})",
                             R"({"highres":{"volume":1,"file":1.5}})", R"({"inode":{"device":1,"inode":2}} x)"}) {
        EXPECT_FALSE(managed::parse_file_id_json(text).has_value()) << text;
    }
}

TEST_F(LibraryRoots, AFirstOpenRegistersTheFolderUnderItsOwnPath) {
    auto lib = scratch_ / "lib";  // created by the opening
    auto settled = settle(lib);
    ASSERT_TRUE(settled.has_value()) << settled.error().render();
    EXPECT_EQ(*settled, lib);
    EXPECT_TRUE(std::filesystem::is_directory(lib));
    EXPECT_EQ(saved_rows(), std::vector{saved_row(lib)});
    // A first open marks the earlier data as imported even when there was none, so it is not
    // looked for again under this root.
    EXPECT_TRUE(managed::oldfern_migration_done(db(), lib).value());
    EXPECT_TRUE(managed::check_library_root(db(), identities_, lib).value());

    // A second opening finds the row and adds none.
    EXPECT_EQ(settle(lib).value(), lib);
    EXPECT_EQ(saved_rows().size(), 1u);
}

TEST_F(LibraryRoots, ASecondPathOfARegisteredFolderFindsItsRootKey) {
    auto lib = scratch_ / "lib";
    ASSERT_TRUE(settle(lib).has_value());
    std::filesystem::create_directory_symlink(lib, scratch_ / "link");
    // The answer is the registered path, not the link. Shared decks are stored under that key and
    // would not be found under another spelling of the folder.
    EXPECT_EQ(settle_error(scratch_ / "link"), "settled at " + lib.string());
    EXPECT_EQ(saved_rows(), std::vector{saved_row(lib)});
}

TEST_F(LibraryRoots, AMovedFolderIsNotTakenOverByItsNewPath) {
    auto lib = scratch_ / "lib";
    ASSERT_TRUE(settle(lib).has_value());
    // A rename keeps the inode, so the folder still matches the saved identity, but the saved path
    // no longer leads to it. Settling refuses instead of changing the key by itself.
    std::filesystem::rename(lib, scratch_ / "moved");
    EXPECT_EQ(settle_error(scratch_ / "moved"), "the saved library path no longer reaches the selected folder");
    EXPECT_FALSE(managed::check_library_root(db(), identities_, lib).value());
}

TEST_F(LibraryRoots, AnIdentityMatchingTwoSavedRowsIsRefused) {
    auto lib = scratch_ / "lib";
    std::filesystem::create_directory(lib);
    auto id = managed::file_id_json(managed::linux_folder_identities().file_id(lib).value());
    // The first row matches the folder by canonical path alone, the second by file identity alone.
    // They name different libraries, and either choice could attach the wrong decks.
    auto statement = db().prepare(
        "INSERT INTO library_root VALUES ('/by-path',?,'{\"inode\":{\"device\":0,\"inode\":0}}'),"
        "('/by-id','/elsewhere',?)");
    ASSERT_TRUE(statement.has_value());
    ASSERT_TRUE(statement->bind_text(1, std::filesystem::canonical(lib).string()).has_value());
    ASSERT_TRUE(statement->bind_text(2, id).has_value());
    ASSERT_TRUE(statement->run().has_value());
    EXPECT_EQ(settle_error(lib), "the selected folder matches multiple saved library identities");
    // The refusal leaves both rows as they were.
    EXPECT_EQ(saved_rows().size(), 2u);
}

TEST_F(LibraryRoots, AFolderReplacedAtARegisteredPath) {
    auto first = scratch_ / "first";
    auto second = scratch_ / "second";
    ASSERT_TRUE(settle(first).has_value());
    ASSERT_TRUE(settle(second).has_value());

    // The second library's folder now stands at the first one's path.
    std::filesystem::rename(first, scratch_ / "first-aside");  // kept, so its inode is not reused
    std::filesystem::rename(second, first);
    // The path matches the first row while the identity is that of the second. Without the second
    // look, the decks of one library would be shown in the folder of another.
    EXPECT_EQ(settle_error(first), "the selected folder now belongs to a different saved library");

    // A brand-new folder there opens under the same key; the old identity stays saved.
    std::filesystem::rename(first, second);
    // The new folder has an inode that no row knows, so only the path matches and nothing speaks
    // for another library.
    std::filesystem::create_directory(first);
    auto before = saved_rows();
    EXPECT_EQ(settle_error(first), "settled at " + first.string());
    EXPECT_EQ(saved_rows(), before);
    // Settling accepts the path, but the check also compares the identity. It still sees the old
    // one in the row and says no.
    EXPECT_FALSE(managed::check_library_root(db(), identities_, first).value());
}

TEST_F(LibraryRoots, AFolderWithoutIdentityIsRegisteredWithoutOneAndBlocksWhatItCouldBe) {
    auto hidden = scratch_ / "hidden";
    std::filesystem::create_directory(hidden);
    identities_.unreadable.insert(hidden);
    ASSERT_TRUE(settle(hidden).has_value());
    // Neither a canonical path nor a file identity could be read, so both are stored as NULL and
    // the row is known by its root alone.
    EXPECT_EQ(saved_rows(), std::vector<std::string>{hidden.string() + " - -"});
    // An identity that cannot be read cannot be confirmed, and this counts as no, not as an error.
    EXPECT_FALSE(managed::check_library_root(db(), identities_, hidden).value());

    // Without replicas it blocks nothing.
    auto other = scratch_ / "other";
    ASSERT_TRUE(settle(other).has_value());
    // Once it owns a replica, a folder it could be cannot be told apart from it.
    add_replica_of(hidden);
    // The new folder may be the hidden one under another name. Opening it as a new library would
    // then split the shared decks from their folder, so it is refused while that cannot be ruled
    // out.
    auto third = scratch_ / "third";
    EXPECT_EQ(settle_error(third),
              fmt::format("the saved shared library at {} cannot be distinguished from the selected folder",
                          hidden.string()));
    // Once the hidden folder can be read, its identity differs from that of the third, and the
    // doubt is gone without any change to the saved replica.
    identities_.unreadable.erase(hidden);
    EXPECT_EQ(settle_error(third), "settled at " + third.string());
}

TEST_F(LibraryRoots, IdentitiesOfDifferentVariantsNeverMatch) {
    auto lib = scratch_ / "lib";
    std::filesystem::create_directory(lib);
    auto canonical = std::filesystem::canonical(lib);
    // Keyed by the canonical path, because that is what the fake looks up.
    identities_.ids[canonical] = FileId{FileId::LowRes{5, 77}};
    ASSERT_TRUE(settle(lib).has_value());
    EXPECT_TRUE(managed::check_library_root(db(), identities_, lib).value());
    // The numbers stay 5 and 77 and only the variant changes, so a comparison of the bare numbers
    // would wrongly match.
    identities_.ids[canonical] = FileId{FileId::HighRes{5, 77}};
    EXPECT_FALSE(managed::check_library_root(db(), identities_, lib).value());
}

TEST_F(LibraryRoots, ASavedFileIdThatIsNotFileIdJsonIsAnError) {
    // Valid JSON, but the inode variant needs an object with a device and an inode. Damaged data
    // must come out as an error and not as a plain no.
    ASSERT_TRUE(db().execute("INSERT INTO library_root VALUES ('/lib','/lib','{\"inode\":1}')").has_value());
    auto checked = managed::check_library_root(db(), identities_, "/lib");
    ASSERT_FALSE(checked.has_value());
    EXPECT_TRUE(checked.error().is<ManagedError::Metadata>());
}

TEST_F(LibraryRoots, AFolderThatCannotBeCreatedIsAFileError) {
    files::FaultInjectingFileSystem faulty(files::linux_file_system());
    // The error is given in place of the operation, so the test does not need a folder that is
    // really read-only.
    faulty.before(files::Operation::CreateDirectories,
                  [](const auto&) { return std::optional(files::Error::from_errno(EROFS)); });
    auto settled = settle(scratch_ / "lib", faulty);
    ASSERT_FALSE(settled.has_value());
    EXPECT_EQ(settled.error().render(), "shared oldfern files could not be read: Read-only file system (os error 30)");
    // The failure left no row behind, so a later attempt starts as a first open.
    EXPECT_TRUE(saved_rows().empty());
}

TEST_F(LibraryRoots, APathWithoutUnicodeFormIsRefused) {
    // The byte 0xff does not occur in UTF-8, although Linux allows it in a file name. The path has
    // to be kept as text, so it is refused instead of being saved in an altered form.
    EXPECT_EQ(settle_error(scratch_ / "\xff"), "the shared deck path is not Unicode");
}

// A shared deck "shared" of `root` with confirmed content of two cards.
void share_deck_in(sqlite::Connection& db, const std::filesystem::path& root) {
    managed::Replica replica;
    replica.account = "acc";
    replica.remote = "rem";
    replica.local = "shared";
    replica.root = root;
    replica.path = root / "shared.json";
    auto upserted = managed::upsert_replica(db, replica, fernwick_test::deck_text("shared", 2));
    ASSERT_TRUE(upserted.has_value()) << upserted.error().render();
}

TEST_F(LibraryRoots, OpeningByASecondPathFindsTheSharedDecksOfTheRegisteredFolder) {
    auto lib = scratch_ / "lib";
    ASSERT_TRUE(open(lib).has_value());
    share_deck_in(db(), lib);
    // The file has seven cards and the confirmed content two, so the card count further down tells
    // which of them was loaded.
    fernwick_test::write_bytes(lib / "shared.json", fernwick_test::deck_text("shared", 7));
    fernwick_test::write_bytes(lib / "own.json", fernwick_test::deck_text("own"));
    std::filesystem::create_directory_symlink(lib, scratch_ / "link");
    // Taken after the first opening, to show that opening by the link adds or changes no row.
    const auto rows = saved_rows();

    auto index = open(scratch_ / "link");
    ASSERT_TRUE(index.has_value()) << index.error().render();
    // The index uses the registered root, so the stored path of the shared deck fits the files
    // found in the folder.
    EXPECT_EQ(index->root, lib);
    EXPECT_EQ(fernwick_test::describe_entries(*index),
              (std::map<std::string, std::string>{{"own.json", "loaded own"}, {"shared.json", "loaded shared"}}));
    EXPECT_EQ(library::find_deck_entry(*index, "shared")->deck.cards.size(), 2u);  // the projection, not the file
    EXPECT_TRUE(library::is_managed_deck(*index, "shared"));
    EXPECT_EQ(saved_rows(), rows);
}

// The cases are refusals of settling seen through the opening of a library: the same text has to
// arrive, and no index may be returned.
TEST_F(LibraryRoots, AFolderThatCannotBeConfirmedOpensNoLibrary) {
    struct Case {
        std::string name;
        // Prepares the store and the folders; gives the folder to open.
        std::function<std::filesystem::path()> arrange;
        std::string error;
    };
    const Case cases[] = {
        {"moved away from its registered path",
         [&] {
             auto lib = scratch_ / "moved-lib";
             // EXPECT is used inside these functions because ASSERT returns without a value, which
             // a function that returns a path does not allow.
             EXPECT_TRUE(open(lib).has_value());
             share_deck_in(db(), lib);
             std::filesystem::rename(lib, scratch_ / "moved-lib-new");
             return scratch_ / "moved-lib-new";
         },
         "the saved library path no longer reaches the selected folder"},
        {"matching two saved identities",
         [&] {
             auto lib = scratch_ / "twice";
             std::filesystem::create_directory(lib);
             // One row saved the folder's canonical path, the other its file identity.
             auto statement = db().prepare(
                 "INSERT INTO library_root VALUES ('/by-path',?,'{\"inode\":{\"device\":0,\"inode\":0}}'),"
                 "('/by-id','/elsewhere',?)");
             EXPECT_TRUE(statement.has_value());
             EXPECT_TRUE(statement->bind_text(1, std::filesystem::canonical(lib).string()).has_value());
             EXPECT_TRUE(
                 statement->bind_text(2, managed::file_id_json(managed::linux_folder_identities().file_id(lib).value()))
                     .has_value());
             EXPECT_TRUE(statement->run().has_value());
             return lib;
         },
         "the selected folder matches multiple saved library identities"},
        {"possibly a saved library without identity",
         [&] {
             // This root does not exist, so no identity can be read for it, and it owns a replica.
             // Any folder not yet registered could then be the old library.
             add_replica_of("/nowhere/old-library");
             return scratch_ / "fresh";
         },
         "the saved shared library at /nowhere/old-library cannot be distinguished from the selected folder"},
    };
    for (const Case& c : cases) {
        // Only the store is new for each case. The scratch folder stays the same one, so the cases
        // have to use different folder names.
        SetUp();  // a fresh store for each case
        auto folder = c.arrange();
        auto index = open(folder);
        ASSERT_FALSE(index.has_value()) << c.name;
        EXPECT_EQ(index.error().render(), c.error) << c.name;
    }
}

TEST_F(LibraryRoots, ARefusalOfTheLibraryIsReportedAsSuch) {
    auto lib = scratch_ / "lib";
    ASSERT_TRUE(open(lib).has_value());
    share_deck_in(db(), lib);
    // Confirmed content that no longer loads.
    ASSERT_TRUE(db().execute("UPDATE replica SET projection='{}'").has_value());
    auto index = open(lib);
    ASSERT_FALSE(index.has_value());
    // The error keeps its kind: the library could be identified, but its content was refused. The
    // text is passed through from the library's own error.
    ASSERT_TRUE(index.error().is<ManagedError::Library>());
    EXPECT_EQ(index.error().render(), "the result would not be a valid deck");
}

// The earlier sharing file names its roots; a first open picks the one that reaches the folder.
class EarlierRoots : public LibraryRoots {
protected:
    // Writes one replica for each root as an array of values by position, numbered from 1 in the
    // order given, so the first root owns "deck-1". The paths go in without JSON escaping.
    void write_earlier(const std::vector<std::filesystem::path>& roots) {
        std::string replicas;
        int n = 0;
        for (const auto& root : roots) {
            ++n;
            replicas += fmt::format(R"({}["acc","rem-{}","deck-{}","{}","{}/deck-{}.json",0,1,{{}},{{}}])",
                                    replicas.empty() ? "" : ",", n, n, root.string(), root.string(), n);
        }
        fernwick_test::write_bytes(earlier_file(), R"({"replicas":[)" + replicas + "]}");
    }
};

TEST_F(EarlierRoots, TheOneEarlierRootReachingTheFolderBecomesItsKey) {
    auto lib = scratch_ / "lib";
    std::filesystem::create_directory(lib);
    std::filesystem::create_directory_symlink(lib, scratch_ / "old-name");
    auto elsewhere = scratch_ / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    // Two roots are named, but only "old-name" leads to the selected folder. The other exists and
    // has an identity of its own, so it can be ruled out.
    write_earlier({scratch_ / "old-name", elsewhere});
    auto settled = settle(lib);
    ASSERT_TRUE(settled.has_value()) << settled.error().render();
    // The earlier spelling becomes the key although the folder was opened as "lib", because the
    // earlier replicas are recorded under that root.
    EXPECT_EQ(*settled, scratch_ / "old-name");
    auto replicas = managed::select_replicas_of_root(db(), *settled);
    ASSERT_TRUE(replicas.has_value()) << replicas.error().render();
    ASSERT_EQ(replicas->size(), 1u);
    EXPECT_EQ(replicas->front().local, "deck-1");
    // Only the chosen root is imported. The other one is still waiting for the first open of its
    // own folder.
    EXPECT_FALSE(managed::oldfern_migration_done(db(), elsewhere).value());
}

TEST_F(EarlierRoots, TwoEarlierRootsReachingTheFolderAreRefused) {
    auto lib = scratch_ / "lib";
    std::filesystem::create_directory(lib);
    std::filesystem::create_directory_symlink(lib, scratch_ / "a");
    std::filesystem::create_directory_symlink(lib, scratch_ / "b");
    write_earlier({scratch_ / "b", scratch_ / "a"});
    EXPECT_EQ(settle_error(lib), "multiple oldfern library identities refer to this folder");
    // Nothing is registered on refusal, so the folder is still open to a later decision.
    EXPECT_TRUE(saved_rows().empty());

    // A root imported already no longer counts.
    ASSERT_TRUE(db().execute(fmt::format("INSERT INTO oldfern_migration VALUES ('{}')", (scratch_ / "a").string()))
                    .has_value());
    // With "a" marked as imported, "b" is the only earlier root left that reaches the folder, and
    // the choice is clear.
    EXPECT_EQ(settle_error(lib), "settled at " + (scratch_ / "b").string());
}

TEST_F(EarlierRoots, AnEarlierRootThatCannotBeCheckedIsReported) {
    auto lib = scratch_ / "lib";
    std::filesystem::create_directory(lib);
    // This folder is never created, so it cannot be resolved. It might be the selected one under
    // an old name, so the opening stops and names the root.
    auto old_root = scratch_ / "gone";
    write_earlier({old_root});
    EXPECT_EQ(settle_error(lib), fmt::format("the saved shared library at {} could not be checked: No such file or "
                                             "directory (os error 2)",
                                             old_root.string()));
    // Now the selected folder has no identity either. There is nothing to compare an earlier root
    // with, and the refusal says that instead of naming the failed check.
    identities_.unreadable.insert(lib);
    EXPECT_EQ(settle_error(lib),
              fmt::format("the saved shared library at {} cannot be distinguished from the selected folder",
                          old_root.string()));
}

}  // namespace
