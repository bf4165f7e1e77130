// A store file in a data folder beside a settled library folder holding one replica,
// "deck-1" at lib/shared/deck.json, with helpers to put the replica's projection, mirror base and
// publication row, and the library file, into any state.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "fernwick_core/files.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/managed/library_root.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/store.hpp"
#include "scratch_folder.hpp"

namespace fernwick_test {

// The doubled braces are fmt's escape for single ones. Title and id are inserted as they are, so
// they must not contain characters that JSON would need escaped. The single card has the id c1,
// which make_replica also lists.
inline std::string shared_deck_bytes(std::string_view title, std::string_view id = "deck-1") {
    return fmt::format(R"({{"format":3,"id":"{}","title":"{}","language":"ko","cards":[)"
                       R"({{"id":"c1","kind":"word","text":"사과","meaning":{{"en":"apple"}}}}]}})",
                       id, title);
}

class SharedDeckFixture : public ::testing::Test {
public:
    // The order matters: the folders must exist before the store is opened inside one of them, and
    // the library root is settled before a replica that refers to it is stored. The ASSERT macros
    // return from SetUp at the first failure, and GoogleTest then skips the test body.
    void SetUp() override {
        std::filesystem::create_directories(scratch_ / "data");
        std::filesystem::create_directories(scratch_ / "lib");
        auto opened = fernwick_core::managed::open_shared_store(scratch_ / "data" / "sharing.sqlite");
        ASSERT_TRUE(opened.has_value()) << opened.error().render();
        db_ = std::move(*opened);
        auto root =
            fernwick_core::managed::settle_library_root(*db_, access(), library(), scratch_ / "data" / "sharing.json");
        ASSERT_TRUE(root.has_value()) << root.error().render();
        // Later rows use library() as their root value, so the settled root must be exactly that
        // path.
        ASSERT_EQ(*root, library());
        replica_ = make_replica();
        auto upserted = fernwick_core::managed::upsert_replica(*db_, replica_, shared_deck_bytes("v1"));
        ASSERT_TRUE(upserted.has_value()) << upserted.error().render();
    }

    // Only builds a value; nothing is stored until a test passes it to the store. Another local id
    // still gets the same account, remote and file path.
    fernwick_core::managed::Replica make_replica(std::string_view local = "deck-1") const {
        fernwick_core::managed::Replica replica;
        replica.account = "acc";
        replica.remote = "rem";
        replica.local = std::string(local);
        replica.root = library();
        replica.path = library() / "shared" / "deck.json";
        replica.revision = 3;
        replica.cards = {{"c1", 1}};
        replica.view = fernwick_core::json::parse_value(R"({"role":"edit"})").value();
        return replica;
    }

    // Usable once SetUp has filled db_.
    fernwick_core::sqlite::Connection& db() { return *db_; }
    fernwick_core::managed::LibraryFolderAccess access() {
        // Hands over the fault-injecting file system instead of the plain Linux one it wraps, so
        // tests can use it to make folder operations fail.
        return {file_system_, fernwick_core::managed::linux_folder_identities()};
    }
    std::filesystem::path library() const { return scratch_ / "lib"; }
    const std::filesystem::path& library_file() const { return replica_.path; }
    const fernwick_core::managed::Replica& replica() const { return replica_; }

    // Sets the replica's projection and mirror base; none stores NULL.
    void set_contents(const std::optional<std::string>& projection, const std::optional<std::string>& base) {
        // The id is fixed in the statement, so replicas stored under another local id keep their
        // contents. Parameters are numbered from 1.
        auto statement = db().prepare("UPDATE replica SET projection=?,mirror_base=? WHERE local='deck-1'");
        ASSERT_TRUE(statement.has_value());
        ASSERT_TRUE((projection ? statement->bind_blob(1, *projection) : statement->bind_null(1)).has_value());
        ASSERT_TRUE((base ? statement->bind_blob(2, *base) : statement->bind_null(2)).has_value());
        ASSERT_TRUE(statement->run().has_value());
    }

    void insert_publication_row(std::string_view id, const std::string& bytes, const std::optional<std::string>& base,
                                bool observed) {
        // The local id and the revision are fixed to match the replica from make_replica, deck-1
        // at revision 3. The placeholders therefore run root, id, bytes, base, observed, and an
        // absent base is stored as NULL.
        auto statement = db().prepare(
            "INSERT INTO publication(root,local,id,revision,bytes,base,observed) VALUES (?,'deck-1',?,3,?,?,?)");
        ASSERT_TRUE(statement.has_value());
        ASSERT_TRUE(statement->bind_text(1, library().native()).has_value());
        ASSERT_TRUE(statement->bind_text(2, id).has_value());
        ASSERT_TRUE(statement->bind_blob(3, bytes).has_value());
        ASSERT_TRUE((base ? statement->bind_blob(4, *base) : statement->bind_null(4)).has_value());
        ASSERT_TRUE(statement->bind_int64(5, observed ? 1 : 0).has_value());
        ASSERT_TRUE(statement->run().has_value());
    }

    // The number of rows the query counts.
    std::int64_t count(std::string_view sql) {
        auto statement = db().prepare(sql);
        EXPECT_TRUE(statement.has_value());
        // A failed step and a query without a row both count as failures here. EXPECT is used
        // because the ASSERT macros can't return from a function that gives back a value.
        EXPECT_TRUE(statement->step().value_or(false));
        return statement->column_int64(0);
    }

    void write_library_file(const std::string& bytes) {
        // SetUp creates only the library folder itself, so the "shared" folder below it has to be
        // made before the file can be written.
        std::filesystem::create_directories(library_file().parent_path());
        write_bytes(library_file(), bytes);
    }

    // Puts a new, empty folder where the library folder was: same path, another folder.
    void replace_library_folder() {
        // The old folder is moved aside and not deleted. While it still exists, the file system
        // can't give its inode to the new folder, so the two are sure to have different
        // identities.
        std::filesystem::rename(library(), scratch_ / "lib-moved");
        std::filesystem::create_directories(library());
    }

    // Members are destroyed in reverse order. Being first, the folder outlives the connection in
    // db_, whose database file lies inside it.
    ScratchFolder scratch_;
    fernwick_core::files::FaultInjectingFileSystem file_system_{fernwick_core::files::linux_file_system()};
    // Empty until SetUp has opened the store.
    std::optional<fernwick_core::sqlite::Connection> db_;
    fernwick_core::managed::Replica replica_;
};

}  // namespace fernwick_test
