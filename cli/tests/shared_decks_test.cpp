// `list` and `check` over a library with shared decks: the application's store file read without
// creating or changing a file, the earlier sharing file imported into memory only, and the refusals
// of stores the tool cannot read.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fernctl_runner.hpp"
#include "fernwick_core/hash.hpp"
#include "fernwick_core/managed/folder_identity.hpp"
#include "fernwick_core/managed/library_root.hpp"
#include "fernwick_core/managed/oldfern.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/store.hpp"

namespace {

using namespace fernwick_core;
namespace fs = std::filesystem;

std::string deck_bytes(std::string_view id, int cards = 1) {
    std::string text = fmt::format(R"({{"format": 1, "id": "{}", "title": "T", "language": "ko", "cards": [)", id);
    for (int i = 1; i <= cards; ++i) {
        text += fmt::format(R"({}{{"id": "c{}", "kind": "word", "text": "물", "meaning": {{"en": "water {}"}}}})",
                            i == 1 ? "" : ", ", i, i);
    }
    return text + "]}\n";
}

// Every file of a folder with its size and a hash of its bytes (not the bytes: a failure would
// print whole databases).
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[fs::relative(entry.path(), folder).string()] =
            fmt::format("{} bytes, {:016x}", bytes.str().size(), hash::fnv1a_64(bytes.str()));
    }
    return files;
}

// The application's side: the store file with the library registered and shared decks in it.
class SharedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = managed::open_shared_store(home.data() / managed::kSharedStoreFileName);
        ASSERT_TRUE(opened.has_value()) << opened.error().render();
        store.emplace(std::move(*opened));
        auto registered =
            managed::register_library_root(*store, {files::linux_file_system(), managed::linux_folder_identities()},
                                           home.library(), home.data() / managed::kOldfernFileName);
        ASSERT_TRUE(registered.has_value()) << registered.error().render();
    }

    // A shared deck; `projection` none leaves it without confirmed copy.
    void share(std::string_view local, const fs::path& relative, std::optional<std::string> projection,
               bool study_reverse = false) {
        managed::Replica replica;
        replica.account = "account";
        replica.remote = "remote-" + std::string(local);
        replica.local = local;
        replica.root = home.library();
        replica.path = home.library() / relative;
        replica.revision = 1;
        replica.cards = {{"c1", 1}};
        auto upserted = managed::upsert_replica(*store, replica, projection.value_or(deck_bytes(local)));
        ASSERT_TRUE(upserted.has_value()) << upserted.error().render();
        auto statement = store->prepare("UPDATE replica SET projection=?, study_reverse=? WHERE local=?");
        ASSERT_TRUE(statement.has_value());
        ASSERT_TRUE((projection ? statement->bind_blob(1, *projection) : statement->bind_null(1)).has_value());
        ASSERT_TRUE(statement->bind_int64(2, study_reverse ? 1 : 0).has_value());
        ASSERT_TRUE(statement->bind_text(3, std::string(local)).has_value());
        ASSERT_TRUE(statement->run().has_value());
    }

    ToolHome home;
    std::optional<sqlite::Connection> store;
};

TEST_F(SharedLibrary, SharedDecksAreListedAsTheApplicationShowsThem) {
    home.write(home.library() / "own.json", deck_bytes("own", 2));
    // The file at a confirmed deck's place says otherwise; the store's copy and direction count.
    home.write(home.library() / "shared/deck.json", deck_bytes("edited-elsewhere", 9));
    share("shared", "shared/deck.json", deck_bytes("shared", 3), /*study_reverse=*/true);
    share("pending", "pending.json", std::nullopt);
    store.reset();

    auto list = home.run({"list"});
    EXPECT_EQ(list.exit_code, 1) << list.err;
    EXPECT_EQ(list.out,
              "own.json                         own                              2 cards\n"
              "shared/deck.json                 shared                           3 cards, reversed\n"
              "pending.json                     pending                      shared, no confirmed copy yet\n");

    auto check = home.run({"check"});
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_EQ(check.out,
              "own.json: ok (2 cards)\n"
              "pending.json:\n"
              "  error   file: this shared deck has no confirmed copy yet; open Fernwick and sync it\n"
              "shared/deck.json: ok (3 cards)\n"
              "1 error · 0 warnings · 0 hints\n");
}

TEST_F(SharedLibrary, ReadingChangesNoFileWhetherTheApplicationIsRunningOrNot) {
    share("shared", "deck.json", deck_bytes("shared"));
    store.reset();  // closed: no side files
    auto before = contents(home.data());
    for (const std::string command : {"list", "check"}) {
        auto run = home.run({command});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(contents(home.data()), before) << command << " with the store closed";
    }

    // The application holds the store open and writes between the tool's runs.
    auto reopened = managed::open_shared_store(home.data() / managed::kSharedStoreFileName);
    ASSERT_TRUE(reopened.has_value());
    store.emplace(std::move(*reopened));
    share("second", "second.json", deck_bytes("second"));
    // The "-shm" file is the shared-memory index through which every reader of a write-ahead log,
    // the application's own included, registers its read position; readers write there by design.
    // What must stay as it was is every file's presence and the bytes of the database and its log.
    auto durable = [&] {
        auto files = contents(home.data());
        files["sharing.sqlite-shm"] = "present";
        return files;
    };
    auto before_open = durable();
    ASSERT_TRUE(fs::exists(home.data() / "sharing.sqlite-shm"));
    for (const std::string command : {"list", "check"}) {
        auto run = home.run({command});
        EXPECT_NE(run.out.find("second.json"), std::string::npos) << run.out << run.err;
        EXPECT_EQ(durable(), before_open) << command << " with the store open";
    }
}

TEST(FernctlStore, UnreadableSchemasAreRefused) {
    struct Case {
        int user_version;
        std::string error;
    };
    const std::vector<Case> cases = {
        {0, "fernctl: the library could not be read: the shared database has no supported schema\n"},
        {-1, "fernctl: the library could not be read: the shared database has no supported schema\n"},
        {13, "fernctl: the library could not be read: sharing.sqlite uses schema 13; this version reads up to 12\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user_version);
        ToolHome home;
        {
            auto db = sqlite::Connection::open((home.data() / "sharing.sqlite").string());
            ASSERT_TRUE(db.has_value());
            ASSERT_TRUE(db->execute(fmt::format("PRAGMA user_version={}", c.user_version)).has_value());
        }
        auto before = contents(home.data());
        for (const std::string command : {"list", "check"}) {
            auto run = home.run({command});
            EXPECT_EQ(run.exit_code, 2);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, c.error);
        }
        EXPECT_EQ(contents(home.data()), before);
    }
}

// Decks shared under the earlier format, never migrated: shown from an in-memory import, while
// neither sharing.json nor any store file is touched.
TEST(FernctlStore, EarlierSharingFileIsImportedIntoMemoryOnly) {
    ToolHome home;
    const std::string kept = deck_bytes("kept", 2);
    home.write(home.library() / "kept.json", kept);
    home.write(home.library() / "stale.json", deck_bytes("stale"));
    const auto root = home.library().string();
    auto record = [&](std::string_view local, std::uint64_t hash) {
        return fmt::format(R"(["account","remote-{}","{}","{}","{}/{}.json",{},4,{{"c1":1}},{{}}])", local, local,
                           root, root, local, hash);
    };
    home.write("data/sharing.json", "{\"replicas\":[" + record("kept", hash::fnv1a_64(kept)) + "," +
                                        record("stale", 12345) + "]}");
    auto before = contents(home.data());

    auto list = home.run({"list"});
    EXPECT_EQ(list.exit_code, 1) << list.err;
    EXPECT_EQ(list.out,
              "kept.json                        kept                             2 cards\n"
              "stale.json                       stale                        shared, no confirmed copy yet\n");
    EXPECT_EQ(contents(home.data()), before);
}

}  // namespace
