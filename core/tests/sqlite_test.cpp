/*
 * Tests the SQLite wrapper against real database files: values bound and read back, error codes,
 * locking, transactions, read-only access and migrations. Each test gets a fixture with its own
 * scratch folder and a path to a database that does not exist yet; the open helper creates it on
 * first use. Several tests open and close connections in inner blocks, so that the file is closed
 * before its bytes are compared or another connection takes over. The migration tests share one
 * list of steps and check both the stored version and the contents that remain after a failure.
 */
#include "fernwick_core/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "scratch_folder.hpp"

namespace sqlite = fernwick_core::sqlite;
using fernwick_test::read_bytes;
using fernwick_test::ScratchFolder;

namespace {

class SqliteTest : public ::testing::Test {
protected:
    // With the default options a missing database file is created. Tests that expect opening to
    // fail call Connection::open directly.
    sqlite::Connection open(sqlite::OpenOptions options = {}) {
        auto connection = sqlite::Connection::open(path.string(), options);
        EXPECT_TRUE(connection.has_value()) << connection.error().render();
        return std::move(*connection);
    }

    // Every table's rows as text, to compare a database before and after.
    static std::string dump(sqlite::Connection& db) {
        std::string out;
        // Lists the schema entries by name, so two dumps of the same database come out in the same
        // order. The SQL text of each entry is included, which makes a changed column visible even
        // in an empty table.
        auto tables = db.prepare("SELECT name, sql FROM sqlite_schema ORDER BY name");
        while (*tables->step()) {
            out += tables->column_text(1) + "\n";
            auto rows = db.prepare("SELECT * FROM \"" + tables->column_text(0) + "\"");
            if (!rows) continue;  // indexes
            while (*rows->step()) {
                for (int i = 0; i < rows->column_count(); ++i) out += rows->column_text(i) + "|";
                out += "\n";
            }
        }
        // The user version is added because a migration changes it along with the tables.
        return out + "version " + std::to_string(*db.user_version());
    }

    ScratchFolder folder;
    // Must stay below folder, since members are initialised in the order of declaration and this
    // one is built from it.
    std::filesystem::path path = folder / "test.sqlite";
};

TEST_F(SqliteTest, BoundValuesReadBackWithTheirTypes) {
    auto db = open();
    ASSERT_TRUE(db.execute("CREATE TABLE t (i, d, s, b, n)"));
    auto insert = db.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)");
    ASSERT_TRUE(insert);
    // The length is given because the data starts with a zero byte; without it the string would
    // end there and be empty. The text bound below holds a zero byte for the same check.
    const std::string blob("\0\xff\x01", 3);
    ASSERT_TRUE(insert->bind_int64(1, INT64_MIN));
    ASSERT_TRUE(insert->bind_double(2, 0.1));
    ASSERT_TRUE(insert->bind_text(3, std::string_view("a\0b", 3)));
    ASSERT_TRUE(insert->bind_blob(4, blob));
    ASSERT_TRUE(insert->bind_null(5));
    ASSERT_TRUE(insert->run());
    EXPECT_EQ(db.changes(), 1);
    EXPECT_EQ(db.last_insert_rowid(), 1);

    auto select = db.prepare("SELECT i, d, s, b, n FROM t");
    ASSERT_TRUE(select);
    ASSERT_TRUE(*select->step());
    EXPECT_EQ(select->column_int64(0), INT64_MIN);
    EXPECT_EQ(select->column_double(1), 0.1);
    EXPECT_EQ(select->column_text(2), std::string("a\0b", 3));
    EXPECT_EQ(select->column_type(3), SQLITE_BLOB);
    EXPECT_EQ(select->column_blob(3), blob);
    EXPECT_TRUE(select->column_is_null(4));
    EXPECT_FALSE(*select->step());

    // run() leaves the statement ready to run again with the bindings it kept.
    ASSERT_TRUE(insert->run());
    // The second run needs no new binds and adds a second row, so the row id goes from 1 to 2.
    EXPECT_EQ(db.last_insert_rowid(), 2);
}

TEST_F(SqliteTest, ErrorsCarryCodesAndSqliteMessage) {
    auto db = open();
    ASSERT_TRUE(db.execute("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER NOT NULL)"));
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES ('a', 1)"));

    auto duplicate = db.execute("INSERT INTO t VALUES ('a', 2)");
    ASSERT_FALSE(duplicate);
    // The plain code names only the class of error. The extended code tells a primary key conflict
    // from the NOT NULL failure further down.
    EXPECT_EQ(duplicate.error().code, SQLITE_CONSTRAINT);
    EXPECT_EQ(duplicate.error().extended_code, SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_EQ(duplicate.error().render(), "UNIQUE constraint failed: t.k");

    auto insert = db.prepare("INSERT INTO t VALUES (?1, ?2)");
    ASSERT_TRUE(insert->bind_text(1, "b"));
    ASSERT_TRUE(insert->bind_null(2));
    auto not_null = insert->run();
    ASSERT_FALSE(not_null);
    EXPECT_EQ(not_null.error().extended_code, SQLITE_CONSTRAINT_NOTNULL);
    EXPECT_EQ(not_null.error().render(), "NOT NULL constraint failed: t.v");

    // The statement has two parameters, so index 3 is out of range. SQLite answers a bind on a
    // statement that has not been reset with SQLITE_MISUSE, so this code also shows that the
    // failed run left the statement reset.
    auto out_of_range = insert->bind_int64(3, 1);
    ASSERT_FALSE(out_of_range);
    EXPECT_EQ(out_of_range.error().code, SQLITE_RANGE);

    auto syntax = db.prepare("SELEKT 1");
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().code, SQLITE_ERROR);
    EXPECT_EQ(syntax.error().render(), "near \"SELEKT\": syntax error");
}

TEST_F(SqliteTest, SecondWriterIsRefusedAsBusyWhileTheFirstHoldsTheLock) {
    auto first = open();
    auto second = open();
    ASSERT_TRUE(first.execute("CREATE TABLE t (v)"));
    // A timeout of zero makes the second connection report the lock at once instead of waiting for
    // it.
    ASSERT_TRUE(second.set_busy_timeout(std::chrono::milliseconds(0)));

    // An immediate transaction takes the write lock when it begins, so the conflict shows without
    // any write.
    auto held = sqlite::Transaction::begin(first, sqlite::TransactionKind::Immediate);
    ASSERT_TRUE(held);
    auto refused = sqlite::Transaction::begin(second, sqlite::TransactionKind::Immediate);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, SQLITE_BUSY);
    EXPECT_EQ(refused.error().render(), "database is locked");

    ASSERT_TRUE(held->commit());
    EXPECT_TRUE(sqlite::Transaction::begin(second, sqlite::TransactionKind::Immediate));
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
    auto db = open();
    ASSERT_TRUE(db.execute("CREATE TABLE t (v)"));
    {
        // Leaves its block without a commit, so its destructor has to undo the insert.
        auto dropped = sqlite::Transaction::begin(db);
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
    }
    // Autocommit is on only when no transaction is open, so this shows that the first one really
    // ended.
    EXPECT_TRUE(db.autocommit());
    {
        auto kept = sqlite::Transaction::begin(db);
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (2)"));
        ASSERT_TRUE(kept->commit());
        EXPECT_FALSE(kept->commit());  // already ended
    }
    // Joins all remaining values; the result "2" means that the row with 1 is gone and the
    // committed row is there.
    auto values = db.prepare("SELECT group_concat(v) FROM t");
    ASSERT_TRUE(*values->step());
    EXPECT_EQ(values->column_text(0), "2");
}

TEST_F(SqliteTest, ReadOnlyConnectionRefusesWrites) {
    {
        // The inner block closes the writing connection before the file's bytes are recorded.
        auto db = open();
        ASSERT_TRUE(db.execute("CREATE TABLE t (v)"));
    }
    const std::string before = read_bytes(path);
    // Read-only access can be asked for by option or through the mode in a file URI, and both must
    // refuse writes in the same way.
    for (auto [name, options] : {
             std::pair{path.string(), sqlite::OpenOptions{.access = sqlite::Access::ReadOnly}},
             std::pair{"file:" + path.string() + "?mode=ro", sqlite::OpenOptions{.uri = true}},
         }) {
        SCOPED_TRACE(name);
        auto db = sqlite::Connection::open(name, options);
        ASSERT_TRUE(db) << db.error().render();
        auto write = db->execute("INSERT INTO t VALUES (1)");
        ASSERT_FALSE(write);
        EXPECT_EQ(write.error().code, SQLITE_READONLY);
        // The user version is stored in the database file, so setting it is a write as well.
        EXPECT_FALSE(db->set_user_version(5));
    }
    EXPECT_EQ(read_bytes(path), before);
}

TEST_F(SqliteTest, OpeningAMissingFileWithoutCreateFails) {
    // Neither mode may create the file, not even the one that allows writing. The check after the
    // loop confirms that no empty file was left.
    for (auto access : {sqlite::Access::ReadOnly, sqlite::Access::ReadWrite}) {
        auto db = sqlite::Connection::open(path.string(), {.access = access});
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error().code, SQLITE_CANTOPEN);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Versions rise from 1, and a step may hold several statements. Running step 1 or 2 twice fails,
// because the table or column already exists, and the tests use this to notice a repeated step.
constexpr sqlite::Migration kSteps[] = {
    {1, "CREATE TABLE a (v INTEGER NOT NULL); INSERT INTO a VALUES (1);"},
    {2, "ALTER TABLE a ADD COLUMN w TEXT; CREATE TABLE b (v);"},
    {3, "CREATE INDEX b_v ON b (v);"},
};

TEST_F(SqliteTest, MigrationAppliesOnlyTheStepsAboveTheStoredVersion) {
    auto db = open();
    auto reached = sqlite::migrate(db, std::span(kSteps).first(2));
    ASSERT_TRUE(reached) << reached.error().render();
    EXPECT_EQ(*reached, 2);
    reached = sqlite::migrate(db, kSteps);  // steps 1 and 2 would fail if run again
    ASSERT_TRUE(reached) << reached.error().render();
    EXPECT_EQ(*reached, 3);
    EXPECT_EQ(*db.user_version(), 3);
    // With nothing left to apply, the call succeeds and returns the version already stored.
    EXPECT_EQ(*sqlite::migrate(db, kSteps), 3);
}

TEST_F(SqliteTest, FailedMigrationStepLeavesTheDatabaseAsItWas) {
    {
        // Brings the file to version 1 and closes it, so the bytes read below are those of a
        // finished database.
        auto db = open();
        ASSERT_TRUE(sqlite::migrate(db, std::span(kSteps).first(1)));
    }
    // The failing step has already changed things when its last statement fails.
    const sqlite::Migration steps[] = {
        kSteps[0],
        {2, "CREATE TABLE c (v); INSERT INTO a VALUES (2); UPDATE a SET v = NULL;"},
        {3, "CREATE TABLE d (v);"},
    };
    const std::string bytes_before = read_bytes(path);
    std::string rows_before;
    {
        auto db = open();
        rows_before = dump(db);
        auto failed = sqlite::migrate(db, steps);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().extended_code, SQLITE_CONSTRAINT_NOTNULL);
        // No transaction may stay open on the connection after the failure.
        EXPECT_TRUE(db.autocommit());
        EXPECT_EQ(dump(db), rows_before);
    }
    // Compared only after the connection has closed, and byte for byte, which is stricter than
    // comparing the dumps.
    EXPECT_EQ(read_bytes(path), bytes_before);
}

TEST_F(SqliteTest, EarlierMigrationStepsStayCommittedWhenALaterOneFails) {
    auto db = open();
    // Step 2 creates a table that step 1 has already made, so it fails after step 1 was applied.
    // The version stays at 1, which means each step is committed on its own and a later call can
    // go on from there.
    const sqlite::Migration steps[] = {kSteps[0], {2, "CREATE TABLE a (v);"}};
    auto failed = sqlite::migrate(db, steps);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().render(), "table a already exists");
    EXPECT_EQ(*db.user_version(), 1);
}

TEST_F(SqliteTest, NegativeVersionRunsEveryStep) {
    auto db = open();
    // The user version is a signed number. As -7 is below 1, no step counts as already applied,
    // and all three run.
    ASSERT_TRUE(db.set_user_version(-7));
    EXPECT_EQ(*db.user_version(), -7);
    EXPECT_EQ(*sqlite::migrate(db, kSteps), 3);
}

}  // namespace
