/*
 * Runs the SQLite progress store against real files in a scratch folder, from opening and
 * upgrading a file to recording and undoing answers. The fixtures build on each other: the first
 * holds the paths and a file system that can be made to fail, the next opens a store before each
 * test, and the last adds a helper that records answers. Upgrade tests plant an older file over a
 * raw connection, open it through the store and inspect the result with plain SQL. Many checks
 * compare whole rendered messages, so a change of wording breaks them. The JSON tests near the end
 * cover the item text that undo reads back.
 */
#include "fernwick_core/progress.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "scratch_folder.hpp"

namespace files = fernwick_core::files;
namespace progress = fernwick_core::progress;
namespace sqlite = fernwick_core::sqlite;
using fernwick_test::read_bytes;
using fernwick_test::ScratchFolder;
using fernwick_test::write_bytes;
using progress::Direction;
using progress::Item;
using progress::ProgressKey;

namespace {

// A file as the first schema left it.
constexpr std::string_view kVersion1 = R"(
CREATE TABLE item (deck TEXT NOT NULL, card TEXT NOT NULL, stability REAL NOT NULL, difficulty REAL NOT NULL,
    due INTEGER NOT NULL, last_review INTEGER NOT NULL, reps INTEGER NOT NULL, lapses INTEGER NOT NULL,
    learning INTEGER NOT NULL, introduced INTEGER NOT NULL, PRIMARY KEY (deck, card)) WITHOUT ROWID;
CREATE TABLE review (id INTEGER PRIMARY KEY, deck TEXT NOT NULL, card TEXT NOT NULL, at INTEGER NOT NULL,
    rating INTEGER NOT NULL, elapsed_ms INTEGER NOT NULL, previous TEXT);
CREATE INDEX review_at ON review (at);
INSERT INTO item VALUES ('french', 'bonjour', 2.5, 5.0, 1000, 500, 3, 1, 0, 100);
INSERT INTO review VALUES (1, 'french', 'bonjour', 500, 3, 4000, NULL);
INSERT INTO review VALUES (2, 'french', 'merci', 600, 1, 2000, NULL);
PRAGMA user_version = 1;
)";

class ProgressStoreTest : public ::testing::Test {
protected:
    // Goes round open_progress_store, so no upgrade runs. Tests use it to plant a file in a chosen
    // state and to see what a failed opening left behind.
    sqlite::Connection raw(const std::filesystem::path& path) {
        auto db = sqlite::Connection::open(path.string());
        EXPECT_TRUE(db) << db.error().render();
        return std::move(*db);
    }

    // The SQL is added to whatever the file already holds, so a second call builds on the first.
    // ASSERT_TRUE leaves only this helper on failure, not the test that called it.
    void make_file(std::string_view sql) { ASSERT_TRUE(raw(database).execute(sql)); }

    // The store's file operations go through fake, so a hook set with fake.before can make a
    // chosen one fail.
    progress::Result<sqlite::Connection> open() { return progress::open_progress_store(fake, folder.path()); }

    sqlite::Connection open_ok() {
        auto db = open();
        EXPECT_TRUE(db) << db.error().render();
        return std::move(*db);
    }

    // Names come in the table's column order, and a table that does not exist gives an empty list.
    // The table name is pasted into the query, so it must not contain a quote.
    static std::vector<std::string> column_names(sqlite::Connection& db, const std::string& table) {
        std::vector<std::string> names;
        auto info = db.prepare("SELECT name FROM pragma_table_info('" + table + "')");
        while (*info->step()) names.push_back(info->column_text(0));
        return names;
    }

    // Flattens a result so that one string comparison covers its rows, columns and order. Columns
    // are joined with "|" and each row ends in ";": two rows of two columns read
    // "1|forward;2|forward;". A NULL leaves its place empty, and no rows give "".
    static std::string text_of(sqlite::Connection& db, const std::string& query) {
        auto select = db.prepare(query);
        EXPECT_TRUE(select) << select.error().render();
        std::string out;
        while (*select->step()) {
            // The parentheses matter: + binds tighter than ?:, so without them later columns would
            // add the separator but lose their text.
            for (int i = 0; i < select->column_count(); ++i) out += (i ? "|" : "") + select->column_text(i);
            out += ";";
        }
        return out;
    }

    // Members are built in the order of declaration, so folder has to stay above the two paths
    // made from it.
    ScratchFolder folder;
    std::filesystem::path database = folder / "progress.sqlite";
    std::filesystem::path before_v2 = folder / "before-v2.sqlite";
    files::FaultInjectingFileSystem fake{files::linux_file_system()};
};

TEST_F(ProgressStoreTest, NewFileGetsTheCurrentSchemaInWriteAheadLogMode) {
    auto db = open_ok();
    EXPECT_EQ(*db.user_version(), 3);
    EXPECT_EQ(column_names(db, "item"),
              (std::vector<std::string>{"deck", "card", "direction", "stability", "difficulty", "due", "last_review",
                                        "reps", "lapses", "learning", "introduced"}));
    // direction is last here but third in item, so an INSERT without a column list must follow
    // each table's own order.
    EXPECT_EQ(column_names(db, "review"), (std::vector<std::string>{"id", "deck", "card", "at", "rating",
                                                                    "elapsed_ms", "previous", "direction"}));
    EXPECT_EQ(column_names(db, "model"),
              (std::vector<std::string>{"id", "parameters", "fitted_at", "fitted_answers", "checked"}));
    EXPECT_EQ(text_of(db, "SELECT name FROM sqlite_schema WHERE type = 'index' AND name = 'review_at'"), "review_at;");
    EXPECT_EQ(text_of(db, "PRAGMA journal_mode"), "wal;");
    // SQLite keeps write-ahead mode in the file, but synchronous belongs to the connection and has
    // to be set at each opening.
    EXPECT_EQ(text_of(db, "PRAGMA synchronous"), "1;");  // NORMAL
    EXPECT_EQ(text_of(db, "SELECT COUNT(*) FROM model"), "0;");
    // A new file has no earlier progress to keep, so no copy is made.
    EXPECT_FALSE(std::filesystem::exists(before_v2));

    // Opening again changes nothing.
    db = open_ok();
    EXPECT_EQ(*db.user_version(), 3);
}

// One opening runs both steps: from 1 to 2 the rows gain a direction, from 2 to 3 the model table
// is added. Old rows all become forward, including the answer for merci, which has no item row.
TEST_F(ProgressStoreTest, Version1FileIsCopiedThenUpgradedWithForwardDirections) {
    make_file(kVersion1);
    auto db = open_ok();
    EXPECT_EQ(*db.user_version(), 3);
    EXPECT_EQ(text_of(db, "SELECT deck, card, direction, reps FROM item"), "french|bonjour|forward|3;");
    EXPECT_EQ(text_of(db, "SELECT id, direction FROM review ORDER BY id"), "1|forward;2|forward;");
    EXPECT_EQ(text_of(db, "SELECT COUNT(*) FROM model"), "0;");

    // The copy has to show the state before the first step: version 1, ten item columns (today's
    // eleven less direction) and both answers.
    auto copy = raw(before_v2);
    EXPECT_EQ(*copy.user_version(), 1);
    EXPECT_EQ(column_names(copy, "item").size(), 10u);
    EXPECT_EQ(text_of(copy, "SELECT deck, card, reps FROM item"), "french|bonjour|3;");
    EXPECT_EQ(text_of(copy, "SELECT COUNT(*) FROM review"), "2;");
}

TEST_F(ProgressStoreTest, ExistingCopyBeforeVersion2IsNeverReplaced) {
    make_file(kVersion1);
    // This text is not a database, yet the upgrade goes through. The presence of a copy is enough
    // to skip copying; its content is not checked.
    write_bytes(before_v2, "an earlier copy");
    auto db = open_ok();
    EXPECT_EQ(*db.user_version(), 3);
    EXPECT_EQ(read_bytes(before_v2), "an earlier copy");
}

TEST_F(ProgressStoreTest, Version2FileOnlyGainsTheModelTable) {
    {
        auto db = open_ok();
        // Turns a current file into a version 2 one. The scope ends this connection before the
        // store opens the file again.
        ASSERT_TRUE(db.execute("DROP TABLE model; PRAGMA user_version = 2;"));
    }
    auto db = open_ok();
    EXPECT_EQ(*db.user_version(), 3);
    EXPECT_EQ(column_names(db, "model").size(), 5u);
    // The copy belongs to the step from 1 to 2; a file that starts at 2 gets none.
    EXPECT_FALSE(std::filesystem::exists(before_v2));
}

TEST_F(ProgressStoreTest, NewerFileIsRefusedAndLeftByteForByte) {
    make_file("CREATE TABLE future (v); PRAGMA user_version = 4;");
    const std::string bytes = read_bytes(database);
    auto db = open();
    ASSERT_FALSE(db);
    EXPECT_TRUE(std::holds_alternative<progress::ProgressError::Newer>(db.error().cause));
    EXPECT_EQ(db.error().render(), "progress.sqlite was written by a newer Fernwick (schema 4); this version reads up to 3");
    // Switching to write-ahead mode rewrites the file's header, so the version has to be checked
    // before the journal mode is set. Swapping those two steps would break this comparison.
    EXPECT_EQ(read_bytes(database), bytes);
    EXPECT_FALSE(std::filesystem::exists(folder / "progress.sqlite-wal"));
}

TEST_F(ProgressStoreTest, NegativeVersionIsTreatedAsNew) {
    make_file("PRAGMA user_version = -1;");
    EXPECT_EQ(*open_ok().user_version(), 3);

    // With the tables already there, the first step fails and changes nothing.
    auto db = raw(database);
    // The version number alone picks the first step to run. The tables already in the file are not
    // consulted, so creating item collides with the existing one.
    ASSERT_TRUE(db.set_user_version(-1));
    auto refused = open();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().render(), "study progress could not be read or saved: table item already exists");
    EXPECT_EQ(*db.user_version(), -1);
}

TEST_F(ProgressStoreTest, FailedStepKeepsTheStepsBeforeItAndTheNextOpeningResumes) {
    make_file(kVersion1);
    make_file("CREATE TABLE model (blocking);");  // makes the schema 3 step fail
    auto failed = open();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().render(), "study progress could not be read or saved: table model already exists");
    auto db = raw(database);
    // The step to 2 was kept together with its version number before the step to 3 failed. The
    // next opening therefore starts from 2 and has only the model table left to add.
    EXPECT_EQ(*db.user_version(), 2);
    EXPECT_EQ(column_names(db, "model"), std::vector<std::string>{"blocking"});
    EXPECT_TRUE(std::filesystem::exists(before_v2));

    ASSERT_TRUE(db.execute("DROP TABLE model"));
    EXPECT_EQ(*open_ok().user_version(), 3);
}

TEST_F(ProgressStoreTest, FailedFirstStepLeavesTheVersion1FileAsItWas) {
    make_file(kVersion1);
    // The step to schema 2 creates a table with this name. SQLite cannot alter a primary key in
    // place, and direction has to join deck and card in the key of item, so a new table is needed.
    make_file("CREATE TABLE item_v2 (blocking);");  // makes the schema 2 step fail
    auto failed = open();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().render(), "study progress could not be read or saved: table item_v2 already exists");
    auto db = raw(database);
    EXPECT_EQ(*db.user_version(), 1);
    EXPECT_EQ(column_names(db, "item").size(), 10u);
    EXPECT_EQ(text_of(db, "SELECT deck, card, reps FROM item"), "french|bonjour|3;");
    // Seven columns mean that review has not gained direction either: no part of the failed step
    // remains.
    EXPECT_EQ(column_names(db, "review").size(), 7u);
    // The copy was made before the step and stays for the next attempt.
    EXPECT_EQ(*raw(before_v2).user_version(), 1);
}

TEST_F(ProgressStoreTest, OpeningAddsTheIndexesOfTheStudyQueries) {
    auto db = open_ok();
    // Indexes that SQLite makes by itself for a key have no SQL text, so the filter leaves those
    // made by a CREATE INDEX statement.
    EXPECT_EQ(text_of(db, "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
              "item_introduced;review_at;review_card;");
    // The queries of an answer's undo and of the day's budget use them.
    EXPECT_NE(text_of(db, "EXPLAIN QUERY PLAN SELECT EXISTS (SELECT 1 FROM review WHERE deck = 'a' AND card = 'b' "
                          "AND direction = 'forward' AND id > 5)")
                  .find("USING COVERING INDEX review_card"),
              std::string::npos);
    EXPECT_NE(text_of(db, "EXPLAIN QUERY PLAN SELECT COUNT(*) FROM item WHERE introduced >= 5").find("item_introduced"),
              std::string::npos);
}

TEST_F(ProgressStoreTest, FailedCopyStopsTheUpgradeAtVersion1) {
    make_file(kVersion1);
    // The copy's place looks empty but is not: the copy cannot be written there.
    write_bytes(before_v2, "taken");
    // Only the status check of the copy fails; nullopt lets the other calls go ahead. ENOENT makes
    // the store believe that there is no copy yet, so it tries to write one, and SQLite then meets
    // the real text in that place.
    fake.before(files::Operation::Status, [&](const std::filesystem::path& path) -> std::optional<files::Error> {
        if (path.filename() == "before-v2.sqlite") return files::Error::from_errno(ENOENT);
        return std::nullopt;
    });
    auto db = open();
    ASSERT_FALSE(db);
    EXPECT_TRUE(std::holds_alternative<progress::ProgressError::Backup>(db.error().cause));
    EXPECT_EQ(db.error().render(),
              "progress.sqlite was not upgraded, because a copy of it could not be saved first: "
              "file is not a database");
    // The copy comes before any change to the schema, so when it fails the progress file is still
    // at version 1.
    EXPECT_EQ(*raw(database).user_version(), 1);
    EXPECT_EQ(read_bytes(before_v2), "taken");
}

TEST_F(ProgressStoreTest, FolderThatCannotBeCreatedIsAFolderError) {
    // The hook ignores the path, so any attempt to create a folder fails. EACCES is 13 on Linux,
    // the number at the end of the message.
    fake.before(files::Operation::CreateDirectories,
                [](const std::filesystem::path&) { return files::Error::from_errno(EACCES); });
    auto db = open();
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().render(), "the progress folder could not be created: Permission denied (os error 13)");
}

TEST_F(ProgressStoreTest, FileThatIsNotADatabaseIsAStorageError) {
    // The content must be non-empty and not a database: SQLite takes an empty file for a new
    // database and would go on. It reads the header with the first statement rather than on
    // opening.
    write_bytes(database, std::string(4096, 'x'));
    auto db = open();
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().render(), "study progress could not be read or saved: file is not a database");
}

// Statements

class ProgressStatementsTest : public ProgressStoreTest {
protected:
    // GoogleTest calls this before each test body, so every test starts with a new store at the
    // current schema. db is empty until then, so connection() may only be used afterwards.
    void SetUp() override { db.emplace(open_ok()); }
    sqlite::Connection& connection() { return *db; }

    // Inserts the row directly instead of recording an answer, so a test can choose any time, use
    // a rating outside the scale and do without an item. Ids follow the order of the calls, and
    // previous stays NULL. The texts are pasted into the SQL and must not contain a quote.
    void add_review(const std::string& card, std::int64_t at, int rating, const std::string& direction = "forward") {
        ASSERT_TRUE(connection().execute(fmt::format(
            "INSERT INTO review (deck, card, direction, at, rating, elapsed_ms) VALUES ('french', '{}', '{}', {}, {}, 0)",
            card, direction, at, rating)));
    }

    std::optional<sqlite::Connection> db;
};

TEST_F(ProgressStatementsTest, ItemsAreWrittenReadAndReplacedByKey) {
    const ProgressKey forward{"french", "bonjour", Direction::Forward};
    const ProgressKey reverse{"french", "bonjour", Direction::Reverse};
    // 0.1f is not exactly 0.1, but a float widens to SQLite's 64-bit REAL and narrows back
    // unchanged. The comparisons below can therefore be exact.
    const Item first{0.1f, 7.25f, 1'700'000'000'000, 1'699'000'000'000, 4, 1, true, 1'600'000'000'000};
    Item second = first;
    second.reps = 5;
    second.learning = false;

    // A key without a row is a successful read of nothing, not an error: the star unwraps the
    // result, and the optional inside it is empty.
    EXPECT_EQ(*progress::read_progress_item(connection(), forward), std::nullopt);
    ASSERT_TRUE(progress::upsert_progress_item(connection(), forward, first));
    ASSERT_TRUE(progress::upsert_progress_item(connection(), reverse, first));
    ASSERT_TRUE(progress::upsert_progress_item(connection(), forward, second));

    EXPECT_EQ(*progress::read_progress_item(connection(), forward), second);
    EXPECT_EQ(*progress::read_progress_item(connection(), reverse), first);
    auto all = progress::load_progress_items(connection());
    ASSERT_TRUE(all) << all.error().render();
    EXPECT_EQ(*all, (std::map<ProgressKey, Item>{{forward, second}, {reverse, first}}));
    // The start counts as inside: both items were introduced at exactly this millisecond, and one
    // millisecond later gives 0. The two directions of one card count as two items.
    EXPECT_EQ(*progress::count_introduced_since(connection(), 1'600'000'000'000), 2);
    EXPECT_EQ(*progress::count_introduced_since(connection(), 1'600'000'000'001), 0);
}

// Only the wanted keys come back, whatever the byte order of their texts: upper case and
// digits before lower case, a shorter text before its extensions, forward before reverse.
TEST_F(ProgressStatementsTest, ItemsOfKeysAreTheWantedOnesOnly) {
    std::vector<ProgressKey> stored;
    for (const char* deck : {"a", "a-b", "ab", "b"}) {
        for (const char* card : {"C", "c", "c1", "c10", "c2", "\u00e9"}) {
            for (const Direction direction : {Direction::Forward, Direction::Reverse}) {
                stored.push_back({deck, card, direction});
            }
        }
    }
    Item item;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // Each item gets its own number, so a row returned under the wrong key would show in the
        // comparison.
        item.reps = static_cast<std::uint32_t>(i);
        ASSERT_TRUE(progress::upsert_progress_item(connection(), stored[i], item));
    }
    const auto all = progress::load_progress_items(connection()).value();
    std::vector<ProgressKey> wanted;
    std::map<ProgressKey, Item> expected;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // Leaves out 16 of the 48 stored keys (1, 4, 7 and so on up to 46), so there are gaps all
        // through the wanted list.
        if (i % 3 == 1) continue;
        wanted.push_back(stored[i]);
        expected.insert(*all.find(stored[i]));
    }
    // A wanted key that is not stored is left out of the result and does not fail the call, so
    // expected gets no entry for it.
    wanted.push_back({"ab", "missing", Direction::Forward});
    std::ranges::sort(wanted);
    EXPECT_EQ(progress::load_progress_items_of_keys(connection(), wanted).value(), expected);
    EXPECT_TRUE(progress::load_progress_items_of_keys(connection(), {}).value().empty());
}

TEST_F(ProgressStatementsTest, UnknownStoredDirectionFailsTheRead) {
    // With CHECK constraints off, the row gets in whatever the table's rules say about direction,
    // and the read has to catch it.
    ASSERT_TRUE(connection().execute(
        "PRAGMA ignore_check_constraints = ON;"
        "INSERT INTO item VALUES ('french', 'bonjour', 'sideways', 1, 1, 0, 0, 1, 0, 0, 0);"));
    auto items = progress::load_progress_items(connection());
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().render(), "study progress could not be read or saved: unknown direction \"sideways\"");
}

// The answers go in out of time order. For bonjour forward, the one at 200 has a lower id than the
// one at 100, yet 100 comes first in its history: the order follows the time, not the id.
TEST_F(ProgressStatementsTest, ReviewHistoriesAreGroupedByCardDirectionInAnswerOrder) {
    add_review("merci", 300, 3);
    add_review("bonjour", 200, 4);
    add_review("bonjour", 100, 1);
    add_review("bonjour", 150, 2, "reverse");
    auto histories = progress::load_review_histories(connection());
    ASSERT_TRUE(histories) << histories.error().render();
    ASSERT_EQ(histories->size(), 3u);
    using Answer = progress::ReviewHistory::Answer;
    EXPECT_EQ((*histories)[0].key, (ProgressKey{"french", "bonjour", Direction::Forward}));
    EXPECT_EQ((*histories)[0].answers, (std::vector<Answer>{{100, 1}, {200, 4}}));
    EXPECT_EQ((*histories)[1].key, (ProgressKey{"french", "bonjour", Direction::Reverse}));
    EXPECT_EQ((*histories)[2].answers, (std::vector<Answer>{{300, 3}}));

    // Five bounds make four periods over all cards and directions. 100 to 150 holds the answer at
    // 100, 150 to 150 is empty, 150 to 300 holds those at 150 and 200, and 300 to 301 holds the
    // one at 300.
    const std::int64_t bounds[] = {100, 150, 150, 300, 301};
    EXPECT_EQ(*progress::count_reviews_between_bounds(connection(), bounds),
              (std::vector<std::uint32_t>{1, 0, 2, 1}));  // each period includes its start only
    EXPECT_TRUE(*progress::any_review_between(connection(), 100, 101));
    EXPECT_FALSE(*progress::any_review_between(connection(), 201, 300));  // the end is not included
}

TEST_F(ProgressStatementsTest, StoredRatingOutsideTheScaleFailsTheHistories) {
    struct Case {
        int rating;
        std::string message;
    };
    // 7 and 0 are read as integers and then match no rating, which makes them corrupt answers. 300
    // does not even fit the integer type it is read into, so it fails earlier, as a storage error.
    for (const Case& c : {Case{7, "a stored answer could not be read back: an answer graded 7"},
                          Case{0, "a stored answer could not be read back: an answer graded 0"},
                          Case{300, "study progress could not be read or saved: integer 300 is out of range at column 4"}}) {
        ASSERT_TRUE(connection().execute("DELETE FROM review"));
        add_review("bonjour", 100, c.rating);
        auto histories = progress::load_review_histories(connection());
        ASSERT_FALSE(histories);
        EXPECT_EQ(histories.error().render(), c.message);
    }
}

TEST_F(ProgressStatementsTest, MemoryModelIsSavedWithTheItemsOrNotAtAll) {
    const ProgressKey key{"french", "bonjour", Direction::Forward};
    ASSERT_TRUE(progress::upsert_progress_item(connection(), key, Item{1, 5, 0, 0, 1, 0, false, 0}));
    EXPECT_EQ(*progress::read_stored_model(connection()), std::nullopt);

    progress::StoredModel unfitted;
    unfitted.checked = 12;
    ASSERT_TRUE(progress::save_memory_model(connection(), unfitted, {}));
    auto stored = progress::read_stored_model(connection());
    // Two layers are checked: that the read worked, and that a model was found. A model without
    // parameters still counts as stored, which differs from the empty optional before the first
    // save.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->parameters, std::nullopt);
    EXPECT_EQ((*stored)->checked, 12);

    progress::StoredModel fitted{"[0.5,1.5]", 1000, 40, 50};
    // One call saves the model and the listed memories, so the item's stability goes from 1 to 2.5
    // along with the new parameters.
    ASSERT_TRUE(progress::save_memory_model(connection(), fitted, std::vector<progress::FittedMemory>{{key, 2.5f, 6.5f}}));
    stored = progress::read_stored_model(connection());
    EXPECT_EQ((*stored)->parameters, "[0.5,1.5]");
    EXPECT_EQ((*stored)->fitted_at, 1000);
    EXPECT_EQ((*stored)->fitted_answers, 40);
    EXPECT_EQ(progress::read_progress_item(connection(), key)->value().stability, 2.5f);

    // Parameters without a fitting time break the table's rule; nothing changes.
    progress::StoredModel broken{"[1]", std::nullopt, 1, 1};
    auto refused = progress::save_memory_model(connection(), broken, std::vector<progress::FittedMemory>{{key, 9, 9}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().render().starts_with("study progress could not be read or saved: CHECK constraint failed"));
    EXPECT_EQ((*progress::read_stored_model(connection()))->parameters, "[0.5,1.5]");
    EXPECT_EQ(progress::read_progress_item(connection(), key)->value().stability, 2.5f);
    // SQLite leaves autocommit mode while a transaction is open, so true shows that the refused
    // save was rolled back and the connection can be used again.
    EXPECT_TRUE(connection().autocommit());
}

// Answers and their undo

class ProgressAnswersTest : public ProgressStatementsTest {
protected:
    static constexpr std::int64_t t0 = 1'700'000'000'000;
    const ProgressKey key{"french", "bonjour", Direction::Forward};

    // Answers `key` at `at` with a made-up next item; gives the answer's id.
    std::int64_t answer(std::int64_t at, std::int64_t elapsed_ms = 4000) {
        auto previous = progress::read_progress_item(connection(), key);
        EXPECT_TRUE(previous);
        // The first answer finds no item and starts from a default one introduced at this moment.
        // Later answers build on the stored item and keep its introduction time.
        Item next = previous->value_or(Item{.introduced = at});
        next.stability += 1.5f;
        next.difficulty = 5.25f;
        next.due = at + 86'400'000;
        next.last_review = at;
        next.reps += 1;
        // The replaced item goes in with the new one, because the review row keeps it for a later
        // undo. A first answer passes an empty optional.
        auto id = progress::record_answer(connection(), {key, *previous, next, progress::Rating::Good, at, elapsed_ms});
        EXPECT_TRUE(id) << id.error().render();
        return id.value_or(-1);
    }

    std::string reviews() { return text_of(connection(), "SELECT id, rating, elapsed_ms, previous FROM review ORDER BY id"); }
    std::optional<Item> item() { return progress::read_progress_item(connection(), key).value(); }
};

TEST_F(ProgressAnswersTest, AnswerKeepsTheItemItReplacedAndItsClampedTime) {
    // The time spent is kept between 0 and one hour: -5 is stored as 0, and the 7200000 ms below
    // as 3600000.
    const std::int64_t first = answer(t0, -5);
    const Item after_first = *item();
    const std::int64_t second = answer(t0 + 1000, 7'200'000);
    EXPECT_LT(first, second);
    EXPECT_EQ(item()->reps, 2u);
    // The first row ends in an empty column, since nothing came before it. The second holds the
    // item as the first answer left it, not as it is now.
    EXPECT_EQ(reviews(), fmt::format("{}|3|0|;{}|3|3600000|{};", first, second, progress::item_to_json(after_first)));
}

TEST_F(ProgressAnswersTest, UndoPutsBackThePreviousItemOrRemovesTheFirst) {
    const std::int64_t first = answer(t0);
    const Item after_first = *item();
    const std::int64_t second = answer(t0 + 1000);

    // Undo has to go from the newest answer back, because an answer with a later one for the same
    // key is refused.
    ASSERT_TRUE(progress::undo_answer(connection(), second));
    EXPECT_EQ(item(), after_first);
    ASSERT_TRUE(progress::undo_answer(connection(), first));
    // The first answer has no previous item, so undoing it removes the item's row instead of
    // restoring one.
    EXPECT_EQ(item(), std::nullopt);
    EXPECT_EQ(reviews(), "");
}

TEST_F(ProgressAnswersTest, UndoThatCannotHappenChangesNothing) {
    const std::int64_t first = answer(t0);
    const std::int64_t second = answer(t0 + 1000);
    const Item current = *item();
    const std::string log = reviews();
    using E = progress::ProgressError;
    struct Case {
        std::string name;
        std::int64_t id;
        std::string message;
        std::string previous;  // stored into the latest answer first, when set
    };
    // The cases that overwrite the latest answer's previous item come last, because that change
    // stays in the file for the rest of the loop.
    for (const Case& c : {
             Case{"answered since", first, "this card was answered again since, so the earlier answer cannot be taken back", ""},
             Case{"gone", second + 1, "that answer is no longer in the history", ""},
             Case{"corrupt", second, "a stored answer could not be read back: missing field `difficulty` at line 1 column 15",
                  R"({"stability":1})"},
             Case{"wrong length", second,
                  "a stored answer could not be read back: invalid length 2, expected struct Item with 8 elements at line 1 "
                  "column 5",
                  "[1,2]"},
         }) {
        SCOPED_TRACE(c.name);
        if (!c.previous.empty()) {
            auto update = connection().prepare("UPDATE review SET previous = ?1 WHERE id = ?2");
            ASSERT_TRUE(update->bind_text(1, c.previous) && update->bind_int64(2, second) && update->run());
        }
        auto undone = progress::undo_answer(connection(), c.id);
        ASSERT_FALSE(undone);
        EXPECT_EQ(undone.error().render(), c.message);
        EXPECT_EQ(item(), current);
        // A refused undo must not leave its transaction open, or the next case would start inside
        // it.
        EXPECT_TRUE(connection().autocommit());
    }
    EXPECT_TRUE(std::holds_alternative<E::AnsweredSince>(progress::undo_answer(connection(), first).error().cause));
    EXPECT_EQ(text_of(connection(), "SELECT COUNT(*) FROM review"), "2;");
}

TEST(ProgressItemJsonTest, WrittenInDeclarationOrderAndReadInEitherForm) {
    const Item item{0.1f, 7.25f, -5, 1'699'000'000'000, 4, 1, true, 1'600'000'000'000};
    const std::string text = progress::item_to_json(item);
    // The float is written in its shortest form, 0.1, not as the longer decimal of its exact
    // value.
    EXPECT_EQ(text,
              R"({"stability":0.1,"difficulty":7.25,"due":-5,"last_review":1699000000000,"reps":4,"lapses":1,)"
              R"("learning":true,"introduced":1600000000000})");
    EXPECT_EQ(progress::item_from_json(text), item);
    // Names decide here, not order: the fields are reversed, the unknown "extra" is skipped
    // together with its nested values, and the spaces around the object do not matter.
    EXPECT_EQ(progress::item_from_json(
                  R"( {"introduced":1600000000000,"learning":true,"lapses":1,"reps":4,"extra":[1,{}],)"
                  R"("last_review":1699000000000,"due":-5,"difficulty":7.25,"stability":0.1} )"),
              item);
    // In the array form the position decides, so all eight values must be there in the order of
    // declaration.
    EXPECT_EQ(progress::item_from_json("[0.1,7.25,-5,1699000000000,4,1,true,1600000000000]"), item);
    // Integers are taken for floats.
    EXPECT_EQ(progress::item_from_json("[3,5,0,0,0,0,false,0]")->stability, 3.0f);
}

TEST(ProgressItemJsonTest, RefusesWhatIsNotAnItem) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Columns count from 1 and name the last character read when the error was found. The second
    // "stability" ends at column 26, so the duplicate is reported before its value is read; in the
    // last case, x is character 22.
    for (const Case& c : std::vector<Case>{
             {R"({"stability":1,"stability":2})", "duplicate field `stability` at line 1 column 26"},
             {"[1,2,3,4,5,6,true,8,9]", "invalid length 9, expected struct Item with 8 elements at line 1 column 22"},
             {"[1,2,3,4,-5,6,true,8]", "invalid value: integer `-5`, expected u32 at line 1 column 11"},
             {"[1,2,3,4,5,6,1,8]", "invalid type: integer `1`, expected a boolean at line 1 column 14"},
             {"[1,2,3.5,4,5,6,true,8]", "invalid type: floating point `3.5`, expected i64 at line 1 column 8"},
             {R"("item")", "invalid type: string \"item\", expected struct Item at line 1 column 6"},
             {"[1,2,3,4,5,6,true,8] x", "trailing characters at line 1 column 22"},
         }) {
        auto item = progress::item_from_json(c.text);
        ASSERT_FALSE(item) << c.text;
        EXPECT_EQ(item.error().to_string(), c.message) << c.text;
    }
}

TEST(ProgressErrorTest, RendersEachCase) {
    using E = progress::ProgressError;
    struct Case {
        E error;
        std::string message;
    };
    for (const Case& c : {
             // The inner braces build one alternative of the cause, the outer ones the error
             // around it. Of these three, only Corrupt carries a text, which is put after a fixed
             // beginning.
             Case{E{E::Corrupt{"an answer graded 9"}}, "a stored answer could not be read back: an answer graded 9"},
             Case{E{E::AnswerGone{}}, "that answer is no longer in the history"},
             Case{E{E::AnsweredSince{}}, "this card was answered again since, so the earlier answer cannot be taken back"},
         }) {
        EXPECT_EQ(c.error.render(), c.message);
    }
}

}  // namespace
