/*
 * Checks the SQLite store that keeps shared decks: its layout, the upgrades from layouts 0 to 11
 * up to 12, its constraints and triggers, and the error texts they lead to. The upgrade tests
 * build an old layout with the store's own steps, fill it with rows, close that connection, open
 * the file through open_shared_store and compare schema and rows. build_layout has to run before
 * fill_rows with the same version, and expect_rows_kept takes that starting version to know what
 * should be there. Constraint and trigger tests run plain SQL on an in-memory database instead.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fernwick_core/managed/store.hpp"
#include "scratch_folder.hpp"

namespace {

using namespace fernwick_core;
using fernwick_test::ScratchFolder;
using managed::ManagedError;

// Opens the file without set-up or upgrade, so a test can plant an old, newer or negative version
// and later read what was left there. open_shared_store would upgrade the file or refuse it.
sqlite::Connection raw_connection(const std::filesystem::path& path) {
    auto connection = sqlite::Connection::open(path.string());
    EXPECT_TRUE(connection.has_value());
    return std::move(*connection);
}

// The string may hold several statements. A failed ASSERT returns from this helper and not from
// the test that called it; the failure is recorded together with the SQL.
void exec(sqlite::Connection& connection, std::string_view sql) {
    auto done = connection.execute(sql);
    ASSERT_TRUE(done.has_value()) << done.error().render() << "\n" << sql;
}

std::string text_of(sqlite::Connection& connection, std::string_view sql) {
    auto statement = connection.prepare(sql);
    // ASSERT macros need a function returning void, so the checks here are EXPECT followed by an
    // early return. A query without a row is a recorded failure and gives an empty string.
    EXPECT_TRUE(statement.has_value()) << sql;
    if (!statement) return {};
    auto row = statement->step();
    EXPECT_TRUE(row.has_value() && *row) << sql;
    if (!row || !*row) return {};
    return statement->column_text(0);
}

// stoll throws on the empty text that text_of returns for a missing row, so a missing row cannot
// pass for the number 0.
std::int64_t number_of(sqlite::Connection& connection, std::string_view sql) {
    return std::stoll(text_of(connection, sql));
}

// Every table, index and trigger with its statement, by name.
std::map<std::string, std::string> schema_of(sqlite::Connection& connection) {
    std::map<std::string, std::string> schema;
    // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY have no statement but NULL.
    // Joining text with NULL gives NULL, so without ifnull their type would be lost as well.
    auto statement = connection.prepare("SELECT name, type || ': ' || ifnull(sql,'') FROM sqlite_master");
    EXPECT_TRUE(statement.has_value());
    while (statement && statement->step().value_or(false))
        schema[statement->column_text(0)] = statement->column_text(1);
    return schema;
}

std::vector<std::string> columns_of(sqlite::Connection& connection, const std::string& table) {
    std::vector<std::string> columns;
    auto statement = connection.prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
    EXPECT_TRUE(statement.has_value());
    if (!statement) return columns;
    EXPECT_TRUE(statement->bind_text(1, table).has_value());
    while (statement->step().value_or(false)) columns.push_back(statement->column_text(0));
    return columns;
}

// The journal's AUTOINCREMENT counter. The rebuilds' copies leave a row even for an empty journal
// (SQLite writes one for every INSERT ... SELECT), which then stands at 0: no number handed out.
constexpr std::string_view kJournalCounter = "SELECT ifnull(max(seq),0) FROM sqlite_sequence WHERE name='review_apply'";

// Brings a new file to `version` by the store's own steps, as an earlier program left it.
void build_layout(sqlite::Connection& connection, std::int32_t version) {
    // Immediate takes the write lock at the start, before the first step looks at the file.
    auto transaction = sqlite::Transaction::begin(connection, sqlite::TransactionKind::Immediate);
    ASSERT_TRUE(transaction.has_value());
    // The second argument is the layout to stop at, which lets the tests halt the upgrade anywhere
    // on its way. With 0 the file keeps user_version 0.
    auto upgraded = managed::upgrade_shared_store_schema(connection, version);
    ASSERT_TRUE(upgraded.has_value()) << upgraded.error().render();
    ASSERT_TRUE(transaction->commit().has_value());
    ASSERT_EQ(connection.user_version().value(), version);
}

// Fills every table that exists at `version` with rows an earlier program could have written.
// The journal ends with the change sets 1, 2 and 3 while its counter stands at 5.
void fill_rows(sqlite::Connection& db, std::int32_t version) {
    // The conditions build on each other: version 9 gets the rows of layouts 1, 3, 4 and 9, and
    // version 0 gets none.
    if (version >= 1) {
        exec(db, R"(INSERT INTO replica VALUES ('/lib','d1','acc','rem','/lib/d1.json','{}',x'01',x'02',1);
                    INSERT INTO publication VALUES ('/lib','d1','pub-1',3,x'aa',NULL,1);
                    INSERT INTO oldfern_migration VALUES ('/lib');
                    INSERT INTO library_root VALUES ('/lib','/real/lib','{"inode":{"device":1,"inode":2}}');)");
    }
    // Layout 2 has no sequence column, so b is written before a and neither has a number.
    // Numbering by id must give a the 1 and b the 2, which are the numbers the other branch writes
    // itself; one expected text then fits both.
    if (version == 2) {
        exec(
            db,
            R"(INSERT INTO retention(id,root,local,metadata,bytes,keep,action) VALUES ('b','/lib','d1','{}',NULL,1,'leave');
                    INSERT INTO retention(id,root,local,metadata,bytes,keep,action,confirmed,completed)
                        VALUES ('a','/lib','d1','{}',x'03',0,'stop',1,1);)");
    } else if (version >= 3) {
        exec(
            db,
            R"(INSERT INTO retention(id,root,local,metadata,bytes,keep,action,sequence) VALUES ('b','/lib','d1','{}',NULL,1,'leave',2);
                    INSERT INTO retention(id,root,local,metadata,bytes,keep,action,confirmed,completed,sequence)
                        VALUES ('a','/lib','d1','{}',x'03',0,'stop',1,1,1);)");
    }
    if (version >= 4) {
        // In layouts 4 to 11, the ones filled here, request, candidate and base are columns of
        // review_apply. Layout 12 keeps them in review_payload, so this statement does not fit it.
        const char* columns =
            "(sequence,id,root,local,account,remote,path,source,request,candidate,base,operations,phase,"
            "receipt,refusal)";
        for (int sequence = 1; sequence <= 5; ++sequence) {
            // The fragment fills the last three columns: phase, receipt and refusal. Change set 2
            // is refused with the reason "no" and has no receipt; the others are complete with a
            // receipt and no refusal.
            const char* phase = sequence == 2 ? "'refused',NULL,'no'" : "'complete','receipt',NULL";
            // For sequence 2 this writes id op-2, request x'02', candidate x'cc', base NULL and
            // operations 1, so each payload can be traced to its own change set after the move.
            exec(db,
                 fmt::format("INSERT INTO review_apply {} VALUES ({},'op-{}','/lib','d1','acc','rem','/lib/d1.json',"
                             "'/lib/d1.json',x'{:02x}',x'cc',NULL,1,{})",
                             columns, sequence, sequence, sequence, phase));
        }
        // Deleting rows 4 and 5 does not lower an AUTOINCREMENT counter. It stays at 5 above a
        // highest row of 3, which is how the tests notice a rebuild that derives the counter from
        // the rows.
        exec(db, "DELETE FROM review_apply WHERE sequence>3");
    }
    if (version >= 9) {
        exec(db,
             "INSERT INTO file_sync(root,local,account,remote,path,token) VALUES "
             "('/lib','d1','acc','rem','/lib/d1.json','" +
                 std::string(36, 't') + "')");
    }
    if (version >= 11) {
        // The placeholders are policy, request and candidate: 36 letters, then two strings of 64
        // hex digits that make 32 bytes each. The closing 5, 6 and 7 are created_at, settled_at
        // and expires_at, and the 7 is looked up after the upgrade.
        exec(db, fmt::format(
                     "INSERT INTO review_proof VALUES ('proof-1','/lib','d1','acc','rem','/lib/d1.json','/lib/d1.json',"
                     "'{}',x'{}',x'{}',NULL,2,1,'receipt',5,6,7)",
                     std::string(36, 'p'), std::string(64, 'a'), std::string(64, 'b')));
    }
}

// What every upgrade must keep of the rows of fill_rows.
void expect_rows_kept(sqlite::Connection& db, std::int32_t from) {
    // The conditions follow those of fill_rows, so rows are expected just where that version wrote
    // them.
    if (from >= 1) {
        // Joining the columns checks them in one go, since a single NULL would turn the whole text
        // into NULL. The tail "{}01021" is metadata {}, projection 01, mirror_base 02 and
        // study_reverse 1.
        EXPECT_EQ(text_of(db,
                          "SELECT root||local||account||remote||path||metadata||hex(projection)||hex(mirror_base)||"
                          "study_reverse FROM replica"),
                  "/libd1accrem/lib/d1.json{}01021");
        // The parts are pub-1, revision 3, bytes AA and observed 1.
        EXPECT_EQ(text_of(db, "SELECT id||revision||hex(bytes)||observed FROM publication"), "pub-13AA1");
        EXPECT_EQ(text_of(db, "SELECT root FROM oldfern_migration"), "/lib");
        EXPECT_EQ(text_of(db, "SELECT canonical||file_id FROM library_root"),
                  R"(/real/lib{"inode":{"device":1,"inode":2}})");
    }
    // Each item is id, sequence, accepted_drafts and completed: a has 1, 0 and 1, which reads
    // a101, and b has 2, 0 and 0, which reads b200. The sort sits in a subquery because
    // group_concat joins rows as they arrive.
    if (from >= 2) {
        // Numbered by id at the upgrade to 3, kept as written after it.
        EXPECT_EQ(text_of(db,
                          "SELECT group_concat(id||sequence||accepted_drafts||completed, ' ') FROM "
                          "(SELECT * FROM retention ORDER BY id)"),
                  "a101 b200");
    }
    if (from >= 4) {
        // Change set 2 reads as 2, op-2, refused, a dash for the missing receipt, the refusal
        // "no", four zeros for seen, paused, control_revision and admission_required, and a dash
        // for the missing policy. Columns that the old layout lacked must arrive with these
        // defaults.
        EXPECT_EQ(text_of(db,
                          "SELECT group_concat(sequence||id||phase||ifnull(receipt,'-')||ifnull(refusal,'-')||seen||"
                          "paused||control_revision||admission_required||ifnull(automatic_policy,'-'), ' ') "
                          "FROM (SELECT * FROM review_apply ORDER BY sequence)"),
                  "1op-1completereceipt-0000- 2op-2refused-no0000- 3op-3completereceipt-0000-");
        // fill_rows put these values into review_apply, so finding them here shows that they
        // moved. Item 101CC- is sequence 1, request 01, candidate CC and no base.
        EXPECT_EQ(text_of(db,
                          "SELECT group_concat(sequence||hex(request)||hex(candidate)||ifnull(base,'-'), ' ') FROM "
                          "(SELECT * FROM review_payload ORDER BY sequence)"),
                  "101CC- 202CC- 303CC-");
        EXPECT_EQ(number_of(db, kJournalCounter), 5);
    } else {
        // Before layout 4 fill_rows writes no change sets, so no number has been handed out.
        EXPECT_EQ(number_of(db, kJournalCounter), 0);
    }
    if (from >= 9) {
        // The two dashes stand for accepted_base and mirror_anchor, which fill_rows leaves unset
        // and an upgrade must not invent.
        EXPECT_EQ(text_of(db, "SELECT token||ifnull(accepted_base,'-')||ifnull(mirror_anchor,'-') FROM file_sync"),
                  std::string(36, 't') + "--");
    }
    if (from >= 11) {
        EXPECT_EQ(number_of(db, "SELECT expires_at FROM review_proof WHERE id='proof-1'"), 7);
    }
}

TEST(SharedStoreSchema, NewFileHasTheCurrentLayout) {
    ScratchFolder folder;
    auto store = managed::open_shared_store(folder / "sharing.sqlite");
    ASSERT_TRUE(store.has_value()) << store.error().render();
    EXPECT_EQ(store->user_version().value(), 12);
    // The WAL mode is stored in the file, while synchronous and foreign_keys belong to the
    // connection, so opening has to set those two each time.
    EXPECT_EQ(text_of(*store, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(number_of(*store, "PRAGMA synchronous"), 2);  // FULL
    EXPECT_EQ(number_of(*store, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(number_of(*store, kJournalCounter), 0);

    // The lists are compared in order, so a column that is added, dropped or moved in the schema
    // fails here. request, candidate and base are absent from review_apply because review_payload
    // holds them.
    const std::map<std::string, std::vector<std::string>> tables = {
        {"replica",
         {"root", "local", "account", "remote", "path", "metadata", "projection", "mirror_base", "study_reverse"}},
        {"publication", {"root", "local", "id", "revision", "bytes", "base", "observed"}},
        {"oldfern_migration", {"root"}},
        {"library_root", {"root", "canonical", "file_id"}},
        {"retention",
         {"id", "root", "local", "metadata", "bytes", "keep", "action", "confirmed", "publication", "completed",
          "accepted_drafts", "sequence"}},
        {"review_apply",
         {"sequence",
          "id",
          "root",
          "local",
          "account",
          "remote",
          "path",
          "source",
          "operations",
          "phase",
          "attempts",
          "receipt",
          "refusal",
          "seen",
          "details",
          "created_at",
          "settled_at",
          "paused",
          "control_revision",
          "admission_required",
          "automatic_policy"}},
        {"review_payload", {"sequence", "request", "candidate", "base"}},
        {"file_sync", {"root", "local", "account", "remote", "path", "token", "accepted_base", "mirror_anchor"}},
        {"review_proof",
         {"id", "root", "local", "account", "remote", "path", "source", "policy", "request", "candidate", "base",
          "operations", "attempts", "receipt", "created_at", "settled_at", "expires_at"}},
    };
    for (const auto& [table, columns] : tables) EXPECT_EQ(columns_of(*store, table), columns) << table;

    auto schema = schema_of(*store);
    for (const char* name : {"active_retention", "retention_sequence", "pending_review_apply", "review_apply_account",
                             "review_apply_history", "review_proof_expiry", "review_proof_deck", "file_sync_identity",
                             "review_payload_immutable"}) {
        EXPECT_TRUE(schema.contains(name)) << name;
    }
    // The condition is matched letter for letter, spacing included. If the name were absent, the
    // lookup would give an empty text and the search would fail as well.
    EXPECT_NE(schema["pending_review_apply"].find("WHERE paused=0 AND phase IN ('ready','sent','applied')"),
              std::string::npos);
    // The step to 8 creates review_apply_v8 while it rebuilds the journal; no such working table
    // may remain in a finished file.
    for (const char* gone : {"review_apply_v8", "review_apply_v11"}) EXPECT_FALSE(schema.contains(gone));
}

TEST(SharedStoreSchema, SetUpWorksOnAnInMemoryConnection) {
    auto memory = sqlite::Connection::open(":memory:");
    ASSERT_TRUE(memory.has_value());
    // Sets up the layout without a file around it, which the constraint and trigger tests below
    // depend on. No WAL mode is expected, since SQLite has none for in-memory databases.
    auto set_up = managed::set_up_shared_store(*memory);
    ASSERT_TRUE(set_up.has_value()) << set_up.error().render();
    EXPECT_EQ(memory->user_version().value(), 12);
    EXPECT_EQ(columns_of(*memory, "review_payload").size(), 4u);
}

TEST(SharedStoreSchema, OpeningACurrentFileChangesNothing) {
    ScratchFolder folder;
    auto path = folder / "sharing.sqlite";
    {
        auto db = raw_connection(path);
        build_layout(db, 11);
        fill_rows(db, 11);
    }
    std::map<std::string, std::string> upgraded;
    {
        // The first opening does the upgrade from 11 to 12; the second one further down must find
        // nothing left to do.
        auto store = managed::open_shared_store(path);
        ASSERT_TRUE(store.has_value());
        upgraded = schema_of(*store);
    }
    // The bytes are read after the upgrading connection has closed. The last connection to close
    // moves the WAL into the main file, so these bytes hold the upgraded content.
    auto before = fernwick_test::read_bytes(path);
    auto again = managed::open_shared_store(path);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(schema_of(*again), upgraded);
    expect_rows_kept(*again, 11);
    EXPECT_EQ(fernwick_test::read_bytes(path), before);
}

class SharedStoreUpgradeSteps : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(SharedStoreUpgradeSteps, KeepsEveryRowAndEndsAtTheCurrentLayout) {
    std::int32_t from = GetParam();
    ScratchFolder folder;
    std::map<std::string, std::string> fresh;
    {
        // The schema of a new file is the reference, so an upgraded file has to match it statement
        // by statement, with no separate copy of the schema to maintain here.
        auto reference = managed::open_shared_store(folder / "fresh.sqlite");
        ASSERT_TRUE(reference.has_value());
        fresh = schema_of(*reference);
    }
    auto path = folder / "sharing.sqlite";
    {
        auto db = raw_connection(path);
        build_layout(db, from);
        fill_rows(db, from);
    }
    auto store = managed::open_shared_store(path);
    ASSERT_TRUE(store.has_value()) << store.error().render();
    EXPECT_EQ(store->user_version().value(), 12);
    EXPECT_EQ(schema_of(*store), fresh);
    expect_rows_kept(*store, from);

    // Files from layouts below 4 had no change sets, so their counter starts at 0 and the number 6
    // would not come up.
    if (from >= 4) {
        // The counter survived the rebuilds: the next change set is 6, never a number used before.
        exec(*store,
             "INSERT INTO review_apply(id,root,local,account,remote,path,source,operations,phase) "
             "VALUES ('op-new','/lib','d2','acc','rem2','/lib/d2.json','/lib/d2.json',1,'ready')");
        EXPECT_EQ(store->last_insert_rowid(), 6);
    }
}

// Range leaves out its end, so the versions are 0 to 11. Raising the current layout means raising
// this end too, or the newest upgrade step is not started from directly. Test names read from_0,
// from_1 and so on.
INSTANTIATE_TEST_SUITE_P(FromEveryEarlierVersion, SharedStoreUpgradeSteps, ::testing::Range(0, 12),
                         [](const auto& info) { return "from_" + std::to_string(info.param); });

TEST(SharedStoreUpgrade, AnEmptyJournalKeepsItsCounterThroughBothRebuilds) {
    // A file at 7 passes through the rebuild to 8 and the one to 12, while a file at 11 meets just
    // the second.
    for (std::int32_t from : {7, 11}) {
        ScratchFolder folder;
        auto path = folder / "sharing.sqlite";
        {
            auto db = raw_connection(path);
            build_layout(db, from);
            fill_rows(db, from);
            // With the counter at 9 and no rows left, the counter is the sole record of the
            // numbers used. A rebuild that copied rows alone would lose it and hand out old
            // numbers again.
            exec(db, "UPDATE sqlite_sequence SET seq=9 WHERE name='review_apply'; DELETE FROM review_apply;");
        }
        auto store = managed::open_shared_store(path);
        ASSERT_TRUE(store.has_value());
        EXPECT_EQ(number_of(*store, kJournalCounter), 9) << from;
    }
}

TEST(SharedStoreUpgrade, PayloadsMoveWithTheirChangeSetAndGoWithIt) {
    ScratchFolder folder;
    auto path = folder / "sharing.sqlite";
    {
        auto db = raw_connection(path);
        build_layout(db, 11);
        fill_rows(db, 11);
    }
    auto store = managed::open_shared_store(path);
    ASSERT_TRUE(store.has_value());
    // Removing change set 2 must take its payload along and leave those of 1 and 3.
    exec(*store, "DELETE FROM review_apply WHERE sequence=2");
    EXPECT_EQ(text_of(*store, "SELECT group_concat(sequence) FROM review_payload"), "1,3");
    // A payload may go with its change set but may not be altered in place. This refusal is no
    // uniqueness clash, so map_unique_violation reports it as a Store error that carries the
    // message.
    auto update = store->execute("UPDATE review_payload SET request=x'00' WHERE sequence=1");
    ASSERT_FALSE(update.has_value());
    auto error = managed::map_unique_violation(update.error());
    ASSERT_TRUE(error.is<ManagedError::Store>());
    EXPECT_EQ(error.render(), "shared content could not be read or saved: an admitted review packet cannot change");
}

TEST(SharedStoreUpgrade, AFailingStepLeavesTheFileAtItsVersion) {
    ScratchFolder folder;
    auto path = folder / "sharing.sqlite";
    {
        auto db = raw_connection(path);
        build_layout(db, 7);
        fill_rows(db, 7);
        // The planted table makes the CREATE TABLE inside the step fail, a real SQLite error in
        // the middle of an upgrade.
        exec(db, "CREATE TABLE review_apply_v8 (x)");  // in the way of the rebuild to 8
    }
    auto refused = managed::open_shared_store(path);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is<ManagedError::Store>());
    EXPECT_EQ(refused.error().render(),
              "shared content could not be read or saved: table review_apply_v8 already exists");
    {
        auto db = raw_connection(path);
        // Version, rows and counter must all be as before the attempt: 7, three change sets and 5.
        EXPECT_EQ(db.user_version().value(), 7);
        EXPECT_EQ(number_of(db, "SELECT count(*) FROM review_apply"), 3);
        EXPECT_EQ(number_of(db, kJournalCounter), 5);
        exec(db, "DROP TABLE review_apply_v8");
    }
    // With the obstacle gone the same file upgrades in full, so the failed attempt left nothing
    // behind that blocks a later one.
    auto store = managed::open_shared_store(path);
    ASSERT_TRUE(store.has_value());
    expect_rows_kept(*store, 7);
}

TEST(SharedStoreVersion, ANewerFileIsRefusedUntouched) {
    ScratchFolder folder;
    auto path = folder / "sharing.sqlite";
    {
        auto db = raw_connection(path);
        // Version 13 is one above the current 12, the nearest case that must be refused.
        exec(db, "CREATE TABLE future (x); INSERT INTO future VALUES (1); PRAGMA user_version=13;");
    }
    auto before = fernwick_test::read_bytes(path);
    auto refused = managed::open_shared_store(path);
    ASSERT_FALSE(refused.has_value());
    ASSERT_TRUE(refused.error().is<ManagedError::NewerSchema>());
    EXPECT_EQ(refused.error().render(), "sharing.sqlite uses schema 13; this version reads up to 12");
    EXPECT_EQ(fernwick_test::read_bytes(path), before);
    // Switching to WAL rewrites the file header and can create this side file. The version check
    // therefore has to come before the journal mode is set, and the file must still be in SQLite's
    // default mode, "delete".
    EXPECT_FALSE(std::filesystem::exists(folder / "sharing.sqlite-wal"));
    auto db = raw_connection(path);
    EXPECT_EQ(text_of(db, "PRAGMA journal_mode"), "delete");
}

TEST(SharedStoreVersion, ANegativeVersionIsRefusedUntouched) {
    ScratchFolder folder;
    auto path = folder / "sharing.sqlite";
    {
        auto db = raw_connection(path);
        // user_version is a signed number, so a test for values above 12 alone would let -1
        // through to the upgrade steps.
        exec(db, "PRAGMA user_version=-1");
    }
    auto refused = managed::open_shared_store(path);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().render(), "sharing.sqlite uses schema -1; this version reads up to 12");
    EXPECT_EQ(raw_connection(path).user_version().value(), -1);
}

TEST(SharedStoreVersion, TwoConnectionsUpgradingOneFileEndInOneSchema) {
    // Several rounds, since the two openings meet at a different step each time.
    for (std::int32_t from : {0, 3, 0, 3, 0, 3}) {
        ScratchFolder folder;
        auto path = folder / "sharing.sqlite";
        // For 0 no file is made beforehand, so the two threads also compete to create it.
        if (from > 0) {
            auto db = raw_connection(path);
            build_layout(db, from);
            fill_rows(db, from);
        }
        // Each thread counts down and waits for the other, so both openings begin as close
        // together as possible.
        std::latch start(2);
        // Each thread writes just its own slot, so no lock is needed; the slots are read after
        // both threads have been joined.
        std::optional<std::string> failures[2];
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            // i is captured by value because the loop changes it while the threads run. The latch,
            // path and failures are captured by reference and outlive the threads, which are
            // joined below.
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                auto store = managed::open_shared_store(path);
                if (!store) failures[i] = store.error().render();
            });
        }
        for (auto& thread : threads) thread.join();
        // The text is dereferenced just when the check fails, and then the slot holds a value.
        EXPECT_FALSE(failures[0]) << *failures[0];
        EXPECT_FALSE(failures[1]) << *failures[1];

        auto store = managed::open_shared_store(path);
        ASSERT_TRUE(store.has_value());
        auto fresh = managed::open_shared_store(folder / "fresh.sqlite");
        ASSERT_TRUE(fresh.has_value());
        EXPECT_EQ(schema_of(*store), schema_of(*fresh));
        expect_rows_kept(*store, from);
    }
}

TEST(SharedStoreErrors, OnlyReplicaClashesReadAsAnIdentityConflict) {
    auto memory = sqlite::Connection::open(":memory:");
    ASSERT_TRUE(memory.has_value());
    ASSERT_TRUE(managed::set_up_shared_store(*memory).has_value());
    // One replica, one library root and one unfinished retention request stand ready for the cases
    // to clash with.
    exec(
        *memory,
        R"(INSERT INTO replica(root,local,account,remote,path,metadata) VALUES ('/lib','d1','acc','rem','/lib/a.json','{}');
                     INSERT INTO library_root VALUES ('/lib','/real/lib','{}');
                     INSERT INTO retention(id,root,local,metadata,keep,action) VALUES ('r1','/lib','d1','{}',1,'leave');)");
    struct Case {
        const char* statement;
        const char* rendered;
    };
    // The three replica cases clash in different ways: by path, by account and remote, and by root
    // and local. The other tables keep SQLite's own text. The migration case inserts the same root
    // twice in one string, so its second statement fails. The last case has to stay last, because
    // it deletes the replica that the first three need.
    const Case cases[] = {
        {"INSERT INTO replica(root,local,account,remote,path,metadata) VALUES "
         "('/lib','d2','acc','other','/lib/a.json','{}')",
         "this local deck belongs to a different shared deck or account"},
        {"INSERT INTO replica(root,local,account,remote,path,metadata) VALUES "
         "('/lib','d2','acc','rem','/lib/b.json','{}')",
         "this local deck belongs to a different shared deck or account"},
        {"INSERT INTO replica(root,local,account,remote,path,metadata) VALUES ('/lib','d1','x','y','/lib/c.json','{}')",
         "this local deck belongs to a different shared deck or account"},
        {"INSERT INTO library_root VALUES ('/other','/real/lib','{}')",
         "shared content could not be read or saved: UNIQUE constraint failed: library_root.canonical"},
        {"INSERT INTO oldfern_migration VALUES ('/lib'); INSERT INTO oldfern_migration VALUES ('/lib')",
         "shared content could not be read or saved: UNIQUE constraint failed: oldfern_migration.root"},
        {"INSERT INTO retention(id,root,local,metadata,keep,action,sequence) VALUES ('r2','/lib','d1','{}',1,'stop',5)",
         "shared content could not be read or saved: UNIQUE constraint failed: retention.root, retention.local"},
        {"DELETE FROM replica; INSERT INTO publication VALUES ('/lib','zz','p',0,x'',NULL,0)",
         "shared content could not be read or saved: FOREIGN KEY constraint failed"},
    };
    for (const Case& c : cases) {
        auto done = memory->execute(c.statement);
        ASSERT_FALSE(done.has_value()) << c.statement;
        EXPECT_EQ(managed::map_unique_violation(done.error()).render(), c.rendered) << c.statement;
    }
}

TEST(SharedStoreTriggers, FileSyncFollowsTheReplicaIdentityAndPublicationsHoldTheirReplica) {
    auto memory = sqlite::Connection::open(":memory:");
    ASSERT_TRUE(memory.has_value());
    ASSERT_TRUE(managed::set_up_shared_store(*memory).has_value());
    exec(*memory,
         "INSERT INTO replica(root,local,account,remote,path,metadata) VALUES "
         "('/lib','d1','acc','rem','/lib/a.json','{}');"
         "INSERT INTO file_sync(root,local,account,remote,path,token) VALUES ('/lib','d1','acc','rem','/lib/a.json','" +
             std::string(36, 't') + "')");
    // Metadata is no part of the replica's identity, so its file_sync row must stay.
    exec(*memory, "UPDATE replica SET metadata='{\"v\":1}'");
    EXPECT_EQ(number_of(*memory, "SELECT count(*) FROM file_sync"), 1);
    // The path is part of that identity. After the change the file_sync row describes a replica
    // that no longer exists in that form, and the trigger removes it.
    exec(*memory, "UPDATE replica SET path='/lib/b.json'");
    EXPECT_EQ(number_of(*memory, "SELECT count(*) FROM file_sync"), 0);

    exec(*memory, "INSERT INTO publication(root,local,id,revision,bytes) VALUES ('/lib','d1','p1',1,x'00')");
    // The publication added above still refers to the replica, so the delete is refused. The
    // result is a Store error and not an identity conflict, although the statement concerns the
    // replica table.
    auto deleted = memory->execute("DELETE FROM replica");
    ASSERT_FALSE(deleted.has_value());
    EXPECT_TRUE(managed::map_unique_violation(deleted.error()).is<ManagedError::Store>());
}

TEST(SharedStoreHelpers, PathsWithoutUnicodeFormAreRefused) {
    EXPECT_EQ(managed::shared_path_str("/lib/deck.json").value(), "/lib/deck.json");
    // The byte 0xff does not occur in valid UTF-8, although a Linux file name may contain it. The
    // escape ends at the dot, since that is no hex digit.
    auto refused = managed::shared_path_str(std::filesystem::path("/lib/\xff.json"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().render(), "the shared deck path is not Unicode");
}

TEST(SharedStoreHelpers, PathsCompareByComponents) {
    // Doubled slashes, a closing slash and a "." step make no difference between paths.
    EXPECT_TRUE(managed::same_path("/a//b/", "/a/./b"));
    EXPECT_FALSE(managed::same_path("/a/b", "/a/bc"));
    // A folder is not inside itself, and /library merely begins with the same letters as /lib. The
    // last path climbs two levels from /lib/sub and ends at /etc/deck.json, so its leading /lib
    // must not count.
    EXPECT_TRUE(managed::is_strictly_inside("/lib/sub/deck.json", "/lib/"));
    EXPECT_FALSE(managed::is_strictly_inside("/lib", "/lib"));
    EXPECT_FALSE(managed::is_strictly_inside("/library/deck.json", "/lib"));
    EXPECT_FALSE(managed::is_strictly_inside("/lib/sub/../../etc/deck.json", "/lib"));
}

TEST(SharedStoreHelpers, DataFilesAreReadUpToTheirLimit) {
    ScratchFolder folder;
    // The limit is inclusive: with a limit of 10, ten bytes are read and eleven are refused. A
    // missing file must be recognisable as not found, apart from the size refusal.
    fernwick_test::write_bytes(folder / "ten", std::string(10, 'x'));
    fernwick_test::write_bytes(folder / "eleven", std::string(11, 'x'));
    auto& fs = files::linux_file_system();
    EXPECT_EQ(managed::read_shared_data_file(fs, folder / "ten", 10).value(), std::string(10, 'x'));
    auto refused = managed::read_shared_data_file(fs, folder / "eleven", 10);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().render(), "the shared data file exceeds its size limit");
    EXPECT_TRUE(managed::read_shared_data_file(fs, folder / "missing", 10).error().is_not_found());
}

TEST(SharedStoreHelpers, AnUnfinishedRequestHoldsItsReplica) {
    auto memory = sqlite::Connection::open(":memory:");
    ASSERT_TRUE(memory.has_value());
    ASSERT_TRUE(managed::set_up_shared_store(*memory).has_value());
    // d1 has a request that is confirmed and completed, d2 one that is neither. The finished one
    // must no longer block its deck, while the open one must.
    exec(*memory, R"(INSERT INTO retention(id,root,local,metadata,keep,action,confirmed,completed,sequence)
                         VALUES ('done','/lib','d1','{}',1,'leave',1,1,1);
                     INSERT INTO retention(id,root,local,metadata,keep,action,sequence)
                         VALUES ('open','/lib','d2','{}',1,'stop',2);)");
    EXPECT_FALSE(managed::has_pending_retention(*memory, "/lib", "d1").value());
    EXPECT_TRUE(managed::ensure_no_pending_retention(*memory, "/lib", "d1").has_value());
    auto leaving = managed::ensure_no_pending_retention(*memory, "/lib", "d2");
    ASSERT_FALSE(leaving.has_value());
    EXPECT_EQ(leaving.error().render(), "this shared deck is finishing a leave or stop-sharing request");
}

TEST(SharedStoreErrors, EveryCaseRendersItsText) {
    struct Case {
        ManagedError error;
        const char* rendered;
    };
    // These cases are built by hand. Store, NewerSchema and the identity conflict are left out
    // here because tests above render them from real failures. A wrapped error adds its own text
    // after a colon, as with ENOENT, which is error 2 on Linux, and EACCES, which is 13.
    const Case cases[] = {
        {{ManagedError::OldfernFiles{files::Error::from_errno(ENOENT)}},
         "shared oldfern files could not be read: No such file or directory (os error 2)"},
        {{ManagedError::Metadata{json::missing_field("view")}},
         "shared metadata could not be read or saved: missing field `view`"},
        {{ManagedError::RootUnchecked{"/old", files::Error::from_errno(EACCES)}},
         "the saved shared library at /old could not be checked: Permission denied (os error 13)"},
        {{ManagedError::RootAmbiguous{"/old"}},
         "the saved shared library at /old cannot be distinguished from the selected folder"},
        {{ManagedError::Changed{}}, "the shared deck changed before this operation completed"},
        {{ManagedError::PublicationPending{}}, "a file publication for this deck needs to finish or recover first"},
        {{ManagedError::ReviewPending{}}, "this shared deck has reviewed changes awaiting confirmation"},
        {{ManagedError::ReviewUnknown{}}, "the earlier reviewed submission has an unknown outcome"},
        {{ManagedError::ReviewRefreshing{}}, "the reviewed changes are applied; this local copy is still updating"},
        {{ManagedError::ReviewStorageFull{}},
         "review history has reached its storage limit; no saved work was removed"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.render(), c.rendered);
}

}  // namespace
