/*
 * Checks how the earlier sharing file is read and how its records are imported into the store,
 * once per library root. Plain tests give hand-written JSON to the reader and compare records,
 * rendered errors and the size bound. The import fixture sends its records through that same
 * reader, passes them to the migration with a library folder in a scratch directory, then reads
 * the rows back. The rows, the deck files and a done mark per root are the shared state, so deck
 * files are written before migrating.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "fernwick_core/hash.hpp"
#include "fernwick_core/managed/oldfern.hpp"
#include "memory_store.hpp"
#include "scratch_folder.hpp"

namespace {

using namespace fernwick_core;
using fernwick_test::ScratchFolder;
using managed::ManagedError;

// Doubled braces are fmt's escape for single ones. The extra text lands right after the language
// value, so a non-empty one has to bring its own leading comma, as in ,"reverse":true, or the JSON
// would not parse.
std::string legacy_deck_bytes(std::string_view id, std::string_view extra = "") {
    return fmt::format(R"({{"format":3,"id":"{}","title":"T","language":"ko"{},"cards":[)"
                       R"({{"id":"c1","kind":"word","text":"사과","meaning":{{"en":"apple"}}}}]}})",
                       id, extra);
}

// One record of the earlier file, in its array form.
std::string record(const std::filesystem::path& root, std::string_view local, std::uint64_t hash,
                   std::string_view remote = "") {
    // The nine elements go by position: account, remote, local, root, path, hash, revision, cards,
    // view. With local "same" and no remote, the second element is "rem-same" and the path is the
    // root followed by /same.json.
    return fmt::format(R"(["acc","{}","{}","{}","{}/{}.json",{},7,{{"c1":3}},{{"sharing":{{}}}}])",
                       remote.empty() ? std::string("rem-") + std::string(local) : std::string(remote), local,
                       root.string(), root.string(), local, hash);
}

TEST(OldfernFile, ReadsBothFormsAndAMissingFileAsEmpty) {
    ScratchFolder folder;
    auto& fs = files::linux_file_system();
    EXPECT_TRUE(managed::read_oldfern_sharing_file(fs, folder / "sharing.json").value().empty());

    // The keys stand in another order than in the array form and end with an extra one, note, so
    // this form has to be matched by name and tolerate unknown keys.
    const std::string replica = R"({"view":{},"cards":{},"revision":2,"hash":1,"path":"/lib/d.json","root":"/lib",)"
                                R"("local":"d","remote":"r","account":"a","note":true})";
    fernwick_test::write_bytes(folder / "object.json", R"( {"version":1,"replicas":[)" + replica + "]}\n");
    // The outer array stands for the file's one-field struct and the inner one for its replicas,
    // while the record itself stays an object: the forms can be mixed by level.
    fernwick_test::write_bytes(folder / "array.json", "[[" + replica + "]]");
    for (const char* name : {"object.json", "array.json"}) {
        auto read = managed::read_oldfern_sharing_file(fs, folder / name);
        ASSERT_TRUE(read.has_value()) << name << ": " << read.error().render();
        ASSERT_EQ(read->size(), 1u) << name;
        EXPECT_EQ(read->front().path, "/lib/d.json") << name;
        EXPECT_EQ(read->front().revision, 2u) << name;
    }
}

TEST(OldfernFile, RefusesWhatIsNotTheEarlierRecord) {
    ScratchFolder folder;
    struct Case {
        const char* text;
        const char* rendered;
    };
    // Each column is where the parser gives up, counted from 1. In the duplicate case the second
    // key spans columns 16 to 25, so the error sits on its closing quote; in the trailing case the
    // object ends at 15 and the stray bracket is at 17.
    const Case cases[] = {
        {R"({"other":[]})", "shared metadata could not be read or saved: missing field `replicas` at line 1 column 12"},
        {R"({"replicas":[],"replicas":[]})",
         "shared metadata could not be read or saved: duplicate field `replicas` at line 1 column 25"},
        {"[]",
         "shared metadata could not be read or saved: invalid length 0, expected struct Oldfern with 1 element at line "
         "1 "
         "column 2"},
        {R"("replicas")",
         "shared metadata could not be read or saved: invalid type: string \"replicas\", expected struct "
         "Oldfern at line 1 column 10"},
        {R"({"replicas":[["a"]]})",
         "shared metadata could not be read or saved: invalid length 1, expected struct Replica with 9 elements at "
         "line 1 "
         "column 18"},
        {R"({"replicas":[]} [])",
         "shared metadata could not be read or saved: trailing characters at line 1 column 17"},
    };
    for (const Case& c : cases) {
        fernwick_test::write_bytes(folder / "sharing.json", c.text);
        auto read = managed::read_oldfern_sharing_file(files::linux_file_system(), folder / "sharing.json");
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error().render(), c.rendered);
    }
}

TEST(OldfernFile, IsReadUpTo64MiB) {
    ScratchFolder folder;
    std::string text = R"({"replicas":[]})";
    // Spaces after the closing brace keep the JSON valid, so size alone decides: 64 * 1024 * 1024
    // = 67108864 bytes are read, and one more space is refused.
    text.resize(67'108'864, ' ');
    fernwick_test::write_bytes(folder / "sharing.json", text);
    EXPECT_TRUE(managed::read_oldfern_sharing_file(files::linux_file_system(), folder / "sharing.json").has_value());
    fernwick_test::write_bytes(folder / "sharing.json", text + " ");
    auto refused = managed::read_oldfern_sharing_file(files::linux_file_system(), folder / "sharing.json");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().render(),
              "shared oldfern files could not be read: the shared data file exceeds its size limit");
}

class OldfernImport : public fernwick_test::MemoryStoreTest {
protected:
    void SetUp() override {
        MemoryStoreTest::SetUp();
        std::filesystem::create_directory(lib_);
    }


    // Goes through a real file and the real reader, so the migration gets what the reader
    // produces. A failed read is reported and yields an empty list, which lets the test go on
    // without touching a missing value.
    std::vector<managed::Replica> earlier(const std::vector<std::string>& records) {
        std::string text = R"({"replicas":[)";
        for (std::size_t i = 0; i < records.size(); ++i) text += (i ? "," : "") + records[i];
        fernwick_test::write_bytes(scratch_ / "sharing.json", text + "]}");
        auto read = managed::read_oldfern_sharing_file(files::linux_file_system(), scratch_ / "sharing.json");
        EXPECT_TRUE(read.has_value());
        return read.value_or(std::vector<managed::Replica>{});
    }

    managed::Result<void> migrate(const std::vector<managed::Replica>& replicas) {
        return managed::migrate_oldfern_replicas(db(), files::linux_file_system(), lib_, replicas);
    }

    // hash, mirror base, projection ("-" for NULL) and direction of a replica's row.
    std::string row(std::string_view local) {
        // This lookup goes by root and local name, so a deck of another root gives "no row". The
        // SQL below filters by local name alone, which is enough while a test uses each name under
        // one root.
        auto replica = managed::read_replica_metadata(db(), lib_, local);
        EXPECT_TRUE(replica.has_value());
        if (!replica || !*replica) return "no row";
        auto statement = db().prepare(
            "SELECT ifnull(CAST(mirror_base AS TEXT),'-'), ifnull(CAST(projection AS TEXT),'-'), study_reverse "
            "FROM replica WHERE local=?");
        EXPECT_TRUE(statement.has_value());
        EXPECT_TRUE(statement->bind_text(1, local).has_value());
        EXPECT_TRUE(statement->step().value_or(false));
        return fmt::format("{} {} {} {}", (*replica)->hash, statement->column_text(0), statement->column_text(1),
                           statement->column_int64(2));
    }

    ScratchFolder scratch_;
    // Declared after scratch_ because its initializer uses it, and members are initialised in
    // declaration order.
    std::filesystem::path lib_ = scratch_ / "lib";
};

TEST_F(OldfernImport, ImportsTheRecordsOfItsRootWithTheContentThatStillMatches) {
    std::string same = legacy_deck_bytes("same");
    std::string edited = legacy_deck_bytes("edited");
    std::string reversed = legacy_deck_bytes("reversed", R"(,"reverse":true)");
    std::string wrong_id = legacy_deck_bytes("somebody");
    fernwick_test::write_bytes(lib_ / "same.json", same);
    fernwick_test::write_bytes(lib_ / "edited.json", edited);
    fernwick_test::write_bytes(lib_ / "reversed.json", reversed);
    fernwick_test::write_bytes(lib_ / "wrong-id.json", wrong_id);
    auto other_root = scratch_ / "other";
    // Only same and reversed carry both the hash of their file and an id equal to their name. The
    // reversed record writes the root with a trailing slash and must still count as lib_. The
    // other lib_ records get a row without hash, base or projection, shown as "0 - - 0".
    auto replicas = earlier({
        record(lib_, "same", hash::fnv1a_64(same)),
        record(lib_, "edited", hash::fnv1a_64(edited) + 1),  // changed since the last sync
        record(lib_ / "", "reversed", hash::fnv1a_64(reversed)),
        record(lib_, "wrong-id", hash::fnv1a_64(wrong_id)),
        record(lib_, "missing", 5),
        record(other_root, "elsewhere", 0),
    });
    auto migrated = migrate(replicas);
    ASSERT_TRUE(migrated.has_value()) << migrated.error().render();

    EXPECT_EQ(row("same"), fmt::format("{} {} {} 0", hash::fnv1a_64(same), same, same));
    EXPECT_EQ(row("edited"), "0 - - 0");
    EXPECT_EQ(row("wrong-id"), "0 - - 0");
    EXPECT_EQ(row("missing"), "0 - - 0");
    // The shared projection is the deck without the learner's direction; the mirror keeps the bytes.
    auto projection = managed::read_replica_projection(db(), lib_, "reversed").value();
    ASSERT_TRUE(projection.has_value());
    auto deck = managed::parse_projection("reversed", *projection);
    ASSERT_TRUE(deck.has_value());
    EXPECT_FALSE(deck->reverse);
    EXPECT_EQ(row("reversed"), fmt::format("{} {} {} 1", hash::fnv1a_64(reversed), reversed, *projection));

    auto kept = managed::read_replica_metadata(db(), lib_, "same").value();
    EXPECT_EQ(kept->cards.at("c1"), 3u);
    EXPECT_EQ(kept->revision, 7u);
    EXPECT_EQ(row("elsewhere"), "no row");
    EXPECT_TRUE(managed::oldfern_migration_done(db(), lib_).value());
    EXPECT_FALSE(managed::oldfern_migration_done(db(), other_root).value());

    // Recorded roots are not imported again.
    ASSERT_TRUE(db().execute("DELETE FROM replica").has_value());
    ASSERT_TRUE(migrate(replicas).has_value());
    EXPECT_EQ(row("same"), "no row");
}

TEST_F(OldfernImport, AReplicaAlreadyPresentIsLeftAsItIs) {
    managed::Replica present = earlier({record(lib_, "deck-1", 0)}).front();
    // Changed after reading, so it differs from the view in the record; an import that wrote over
    // the row would bring the record's view back.
    present.view = json::parse_value(R"({"kept":true})").value();
    ASSERT_TRUE(managed::upsert_replica(db(), present, legacy_deck_bytes("deck-1")).has_value());
    ASSERT_TRUE(migrate(earlier({record(lib_, "deck-1", 0)})).has_value());
    EXPECT_EQ(managed::read_replica_metadata(db(), lib_, "deck-1").value()->view, present.view);
    EXPECT_TRUE(managed::oldfern_migration_done(db(), lib_).value());
}

TEST_F(OldfernImport, AFailingRecordRollsTheWholeImportBack) {
    managed::Replica present = earlier({record(lib_, "deck-1", 0)}).front();
    ASSERT_TRUE(managed::upsert_replica(db(), present, legacy_deck_bytes("deck-1")).has_value());
    struct Case {
        std::string conflicting;
        const char* rendered;
    };
    // The stored deck-1 has the remote rem-deck-1, so a record naming another-deck clashes with
    // it. The second record fails on its local id instead.
    const Case cases[] = {
        {record(lib_, "deck-1", 0, "another-deck"), "this local deck belongs to a different shared deck or account"},
        {record(lib_, "Not An Id", 0), "invalid shared deck metadata"},
    };
    for (const Case& c : cases) {
        // The good record comes first, so an import that kept partial work would leave its row.
        // The root stays unmarked as well, which leaves it open to another import.
        auto migrated = migrate(earlier({record(lib_, "fine", 0), c.conflicting}));
        ASSERT_FALSE(migrated.has_value());
        EXPECT_EQ(migrated.error().render(), c.rendered);
        EXPECT_EQ(row("fine"), "no row");
        EXPECT_FALSE(managed::oldfern_migration_done(db(), lib_).value());
    }
}

}  // namespace
