// The storage thread on a data folder of the test's own, reached through the dispatcher as the
// page reaches it: the live store's file, transactions, the 16-slot channel and the page token.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "../fake_app.hpp"
#include "fernwick/live/live_database.hpp"
#include "fernwick/live/live_store_command.hpp"
#include "fernwick/platform/uuid.hpp"
#include "fernwick/window_events.hpp"
#include "live_test_support.hpp"

namespace fernwick::testing {
namespace {

using fernwick_core::json::Value;
namespace sqlite = fernwick_core::sqlite;

class LiveStorageTest : public ::testing::Test {
protected:
    LiveStorageTest() { register_live_store_commands(table_); }
    // Work still on the runtime may use the members, so it has to finish before they are
    // destroyed.
    ~LiveStorageTest() override { app_.runtime().wait_idle(); }

    // Without an argument the real executor runs. start_scripted puts `script_` in its place,
    // which lets a test hold the thread or make a job or its commit fail.
    void start(live_store::LiveExecutor executor = live_store::execute_live_store_request) {
        storage_ = start_live_storage(folder_.path(), std::move(executor));
        app_.states().manage(storage_);
    }
    void start_scripted() { start(script_.executor()); }

    Reply context(std::string webview = "main") { return invoke(dispatcher_, "live_store_context", "{}", webview); }
    // Asks as the main webview. If the reply is no string the result is empty, and a refused
    // request also fails the test here.
    std::string token() {
        const Reply reply = context();
        EXPECT_TRUE(reply.ok) << reply.json;
        auto value = fernwick_core::json::parse_value(reply.json);
        return value && value->is_string() ? value->get<std::string>() : "";
    }
    // With no `page` given, a current token is fetched first, so the request passes the token
    // check. Tests of stale tokens or of the refusal itself pass their own.
    Reply store(std::string_view method, std::string_view args, std::optional<std::string> page = std::nullopt,
                std::string webview = "main") {
        const std::string owner = page ? *page : token();
        return invoke(dispatcher_, "live_store", live_store_arguments(owner, method, args), webview);
    }
    // The request's answer when it succeeded, else the rejection, as JSON text.
    std::string answer(std::string_view method, std::string_view args) { return store(method, args).json; }

    std::filesystem::path live_file() const { return folder_.path() / "live.sqlite"; }
    // A separate read-only connection sees what has been committed and cannot change the file
    // under test.
    sqlite::Connection read_live_file() const {
        auto connection = sqlite::Connection::open(live_file().string(), {.access = sqlite::Access::ReadOnly});
        EXPECT_TRUE(connection);
        return std::move(*connection);
    }
    // Collects the first column of the result. A failing step ends the loop just as the last row
    // does.
    std::vector<std::string> column(const std::string& sql) const {
        auto connection = read_live_file();
        std::vector<std::string> values;
        auto statement = connection.prepare(sql);
        EXPECT_TRUE(statement) << sql;
        while (statement && statement->step().value_or(false)) values.push_back(statement->column_text(0));
        return values;
    }
    // The query must yield a row: at(0) throws on an empty result.
    std::int64_t count(const std::string& sql) const { return std::stoll(column(sql).at(0)); }

    // The order matters: `app_` is built on `clock_`, and `dispatcher_` on `app_` and `table_`.
    // Destruction runs backwards, so the folder and the script outlast the app and the storage
    // that use them.
    TemporaryFolder folder_;
    ScriptedStore script_;
    ManualClock clock_;
    FakeApp app_{clock_};
    CommandTable table_;
    Dispatcher dispatcher_{app_, table_};
    std::shared_ptr<LiveStorage> storage_;
};

// --- The file ----------------------------------------------------------------------------------

TEST_F(LiveStorageTest, TheFirstLiveJobCreatesTheStoreAtItsCurrentVersion) {
    start_scripted();
    // Starting the storage does not touch the disk; the file appears with the first live job.
    EXPECT_FALSE(std::filesystem::exists(live_file()));
    // The size limits and `synchronous` belong to a connection, not to the file. They have to be
    // asked through the store's own connection, which the scripted "settings" job does.
    const auto settings = fernwick_core::json::parse_value(answer("instances", R"(["settings"])"));
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)["page_size"], 4096);
    // 131072 pages of 4096 bytes cap the file at 512 MiB.
    EXPECT_EQ((*settings)["max_page_count"], 131072);
    EXPECT_EQ((*settings)["journal_size_limit"], 16777216);
    EXPECT_EQ((*settings)["synchronous"], 2);  // FULL

    // Version and journal mode are kept in the file itself, so the test's own connection can read
    // them.
    EXPECT_EQ(column("PRAGMA user_version"), std::vector<std::string>{"2"});
    EXPECT_EQ(column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // SQLite adds sqlite_sequence itself for a table with AUTOINCREMENT. The index query below
    // leaves out the sqlite_ names for the same reason: those indexes come from the primary keys.
    EXPECT_EQ(column("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
              (std::vector<std::string>{"commands", "documents", "drafts", "instances", "pending", "rows",
                                        "sqlite_sequence"}));
    EXPECT_EQ(column("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
              (std::vector<std::string>{"commands_document", "drafts_account", "rows_document"}));
}

TEST_F(LiveStorageTest, WithoutACredentialStoreNoInstanceIsStored) {
    // This runs the real executor, with no credential store given to the app. An instance that
    // cannot have its proof kept is refused whole, leaving no row, while listing and clearing
    // still work.
    start();
    EXPECT_EQ(answer("putInstance", R"([["acc","i","proof",false,1]])"), kStorageReply);
    EXPECT_EQ(count("SELECT count(*) FROM instances"), 0);
    EXPECT_EQ(answer("instances", R"(["acc"])"), "[]");
    EXPECT_EQ(answer("clearAccount", R"(["acc"])"), "null");
}

TEST_F(LiveStorageTest, AVersionOneFileGainsPendingAndKeepsItsRows) {
    {
        // Builds a version 1 file by hand, without `pending` and without the named indexes. The
        // block closes this connection before the store opens the file.
        auto connection = sqlite::Connection::open(live_file().string());
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->execute(
            "CREATE TABLE instances(account TEXT NOT NULL, id TEXT NOT NULL, created INTEGER NOT NULL, data TEXT NOT "
            "NULL, PRIMARY KEY(account,id)); CREATE TABLE documents(account TEXT NOT NULL, instance TEXT NOT NULL, "
            "document TEXT NOT NULL, generation TEXT, data TEXT NOT NULL, PRIMARY KEY(account,instance,document)); "
            "CREATE TABLE rows(seq INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT NOT NULL, instance TEXT NOT NULL, "
            "document TEXT NOT NULL, generation TEXT, kind TEXT NOT NULL, bytes BLOB NOT NULL, revision TEXT); "
            "CREATE TABLE commands(operation TEXT PRIMARY KEY NOT NULL, account TEXT NOT NULL, instance TEXT NOT "
            "NULL, document TEXT NOT NULL, generation TEXT NOT NULL, created INTEGER NOT NULL, data TEXT NOT NULL); "
            "CREATE TABLE drafts(id TEXT PRIMARY KEY NOT NULL, account TEXT NOT NULL, document TEXT NOT NULL, "
            "created INTEGER NOT NULL, bytes INTEGER NOT NULL, data TEXT NOT NULL); "
            "INSERT INTO instances VALUES('acc','kept',7,'{}'); INSERT INTO rows(account,instance,document,kind,bytes) "
            "VALUES('acc','kept','d/c','local',x'01'); PRAGMA user_version=1;"));
    }
    start_scripted();
    // The first live job brings the file to version 2 before it runs, so its own row lands beside
    // the old one.
    EXPECT_EQ(answer("instances", R"(["new"])"), "\"new\"");
    EXPECT_EQ(column("PRAGMA user_version"), std::vector<std::string>{"2"});
    EXPECT_EQ(count("SELECT count(*) FROM pending"), 0);
    // "acc" sorts before "new", so the old row comes first and the scripted job's row, whose id is
    // "id", second.
    EXPECT_EQ(column("SELECT id FROM instances ORDER BY account"), (std::vector<std::string>{"kept", "id"}));
    EXPECT_EQ(count("SELECT count(*) FROM rows"), 1);
}

// `make` writes the unusable file at the given path; `name` labels failures in the trace.
struct ForeignFile {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
};

// Each kind of file gets its own folder, app and dispatcher, so a refusal cannot carry over from
// one to the next.
TEST_F(LiveStorageTest, ANewerForeignOrDamagedFileRefusesEveryLiveJobAndStaysAsItWas) {
    const std::vector<ForeignFile> files = {
        {"version 3",
         [](const std::filesystem::path& path) {
             auto connection = sqlite::Connection::open(path.string());
             ASSERT_TRUE(connection && connection->execute("CREATE TABLE later(x); PRAGMA user_version=3;"));
         }},
        {"a text file", [](const std::filesystem::path& path) { std::ofstream(path) << "not a database\n"; }},
        // A sound header and version, and garbage in a page of the rows' tree.
        {"a damaged middle page",
         [](const std::filesystem::path& path) {
             {
                 // The real opening code lays out the tables, so this file has the right version
                 // and schema. 200 rows of 500 random bytes come to 100,000 bytes, at least 24
                 // pages, which leaves a middle page well away from the header.
                 auto connection = live_store::open_live_database(path);
                 ASSERT_TRUE(connection);
                 ASSERT_TRUE(connection->execute(
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200) "
                     "INSERT INTO rows(account,instance,document,kind,bytes) "
                     "SELECT 'acc','i','d/c','local',randomblob(500) FROM n"));
             }  // closing checkpoints the log into the file
             const auto pages = std::filesystem::file_size(path) / 4096;
             ASSERT_GT(pages, 10u);
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             // Dividing before multiplying lands on a page boundary: with 31 pages, 31 / 2 is 15
             // and the offset 61,440. The write then covers exactly one page, and the header in
             // the first page stays intact.
             file.seekp(static_cast<std::streamoff>(pages / 2 * 4096));
             file << std::string(4096, '\xab');
         }},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        TemporaryFolder folder;
        const auto path = folder.path() / "live.sqlite";
        file.make(path);
        const std::string before = file_bytes(path);

        FakeApp app(clock_);
        app.states().manage(start_live_storage(folder.path(), script_.executor()));
        Dispatcher dispatcher(app, table_);
        // The token is given out even here, because the file is not looked at until a live job
        // arrives.
        const auto page = fernwick_core::json::parse_value(invoke(dispatcher, "live_store_context").json)->get<std::string>();
        ::testing::internal::CaptureStderr();
        // Bad arguments and an unknown method get the same answer as a proper request. The second
        // "instances" job shows that the refusal lasts beyond the first attempt.
        for (const auto& [method, args] : std::vector<std::pair<std::string, std::string>>{
                 {"instances", R"(["acc"])"}, {"load", R"({"not":"an array"})"}, {"nothing", "[]"}, {"instances", R"(["again"])"}}) {
            EXPECT_EQ(invoke(dispatcher, "live_store", live_store_arguments(page, method, args)).json, kStorageReply)
                << method;
        }
        // The refusal is quiet: nothing on stderr and nothing reported to the app.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(app.reported().empty());
        // Even trying to open the file must not alter it or leave a write-ahead log beside it.
        EXPECT_EQ(file_bytes(path), before);
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "live.sqlite-wal"));
        // The fixture's destructor waits for `app_` only, so this local app has to be waited for
        // before it and its folder go.
        app.runtime().wait_idle();
    }
}

TEST_F(LiveStorageTest, LanguageJobsNeverOpenTheLiveStore) {
    // Both kinds of job can answer with the same storage reply, so it is the absence or presence
    // of the file that tells which way a method went.
    start_scripted();
    for (const char* method : {"profileLanguagesRead", "profileLanguagesWrite"}) {
        EXPECT_EQ(answer(method, "[]"), kStorageReply);  // no account: refused by the language store
    }
    EXPECT_FALSE(std::filesystem::exists(live_file()));
    // A name that differs in case is a live job, and is refused by decoding after the opening.
    EXPECT_EQ(answer("profileLanguagesread", "[]"), kStorageReply);
    EXPECT_TRUE(std::filesystem::exists(live_file()));
}

// --- Transactions ------------------------------------------------------------------------------

TEST_F(LiveStorageTest, FailedExecutionsAndCommitsLeaveTheStoreAsItWas) {
    // The account name tells the script what to do: "fail" makes the execution fail,
    // "commit-fails" the commit. Neither leaves a row, and "last" shows that the thread and its
    // connection still work afterwards.
    start_scripted();
    EXPECT_EQ(answer("instances", R"(["first"])"), "\"first\"");
    EXPECT_EQ(answer("instances", R"(["fail"])"), kStorageReply);
    EXPECT_EQ(answer("instances", R"(["commit-fails"])"), kStorageReply);
    EXPECT_EQ(answer("instances", R"(["last"])"), "\"last\"");
    EXPECT_EQ(column("SELECT account FROM instances ORDER BY account"), (std::vector<std::string>{"first", "last"}));
}

TEST_F(LiveStorageTest, AJobWhoseSenderLeftStillCommits) {
    start_scripted();
    {
        // Submits directly rather than through the dispatcher, so that the reply can be dropped
        // unread at the end of the block.
        auto reply = storage_->submit("main", token(), "instances", Value::array({"gone"}));
        ASSERT_TRUE(reply);
    }  // nobody waits for the reply any more
    // Jobs run in order, so once "after" is answered the job for "gone" has been dealt with and
    // the file can be read.
    EXPECT_EQ(answer("instances", R"(["after"])"), "\"after\"");
    EXPECT_EQ(column("SELECT account FROM instances ORDER BY account"), (std::vector<std::string>{"after", "gone"}));
}

// --- The channel -------------------------------------------------------------------------------

TEST_F(LiveStorageTest, SixteenWaitingJobsAreAnsweredInOrderAndASeventeenthIsRefusedAtOnce) {
    start_scripted();
    const std::string page = token();
    // Set before the submit, so that the script stops inside the first job.
    script_.hold = true;
    auto held = storage_->submit("main", page, "instances", Value::array({"hold"}));
    ASSERT_TRUE(held);
    // The thread must have taken the held job out of the channel first. Otherwise that job could
    // still fill one of the 16 slots, and the last submit of the loop would be refused.
    script_.wait_until_holding();
    EXPECT_EQ(script_.thread_name, "live-storage");

    std::vector<LiveStorage::Reply> waiting;
    for (int i = 0; i < 16; ++i) {
        auto reply = storage_->submit("main", page, "instances", Value::array({"n" + std::to_string(i)}));
        ASSERT_TRUE(reply) << i;
        waiting.push_back(std::move(*reply));
    }
    // The thread is still held here, so this answer cannot have come from it: a full channel
    // refuses without waiting for a slot.
    EXPECT_EQ(store("instances", R"(["n16"])", page).json, kStorageReply);
    script_.release();

    for (int i = 0; i < 16; ++i) {
        // The callback refers to this local promise, which is sound because get() below waits for
        // it before the loop body ends.
        std::promise<std::string> answered;
        waiting[i]
            .receive(app_.runtime(),
                     [&answered](std::expected<LiveStorageReply, NoReply> reply) {
                         // A missing or failed reply becomes the text "no answer", so the
                         // comparison fails instead of the test hanging.
                         answered.set_value(reply && *reply ? (*reply)->get<std::string>() : "no answer");
                     })
            .detach();
        EXPECT_EQ(answered.get_future().get(), "n" + std::to_string(i));
    }
    // 17 jobs ran: the held one and the sixteen that waited. The refused n16 does not appear, so
    // it never reached the script.
    std::vector<std::string> expected = {"hold"};
    for (int i = 0; i < 16; ++i) expected.push_back("n" + std::to_string(i));
    EXPECT_EQ(script_.order, expected);
}

// --- The page token ----------------------------------------------------------------------------

TEST_F(LiveStorageTest, ThePageTokenIsAFreshUuidThatAPageLoadOfMainRenews) {
    start_scripted();
    // In the 8-4-4-4-12 form, index 14 is the first digit of the third group, the version, and
    // index 19 the first of the fourth, the variant.
    const std::string first = token();
    // Lower-case canonical form, version 4, RFC variant.
    EXPECT_TRUE(platform::is_canonical_uuid(first) && first[14] == '4' &&
                std::string_view("89ab").find(first[19]) != std::string_view::npos)
        << first;
    EXPECT_EQ(store("instances", R"(["a"])", first).json, "\"a\"");

    // A page load in another webview leaves the token as it is.
    handle_page_load(app_, "popup");
    EXPECT_EQ(token(), first);
    // The load itself ends the old token: it is already stale before anyone has asked for the new
    // one.
    handle_page_load(app_, "main");
    EXPECT_EQ(store("instances", R"(["b"])", first).json, kStalePageReply);
    const std::string second = token();
    EXPECT_NE(second, first);
    EXPECT_EQ(store("instances", R"(["c"])", second).json, "\"c\"");

    // Destroying the main window also ends the current token, with no new page load needed.
    handle_window_event(app_, "main", WindowEvent::destroyed);
    EXPECT_EQ(store("instances", R"(["d"])", second).json, kStalePageReply);
}

TEST_F(LiveStorageTest, OnlyTheMainWebviewOwnsTheStore) {
    start_scripted();
    const Reply context_elsewhere = context("popup");
    EXPECT_FALSE(context_elsewhere.ok);
    EXPECT_EQ(context_elsewhere.json, kStalePageReply);
    // The token is the right one, so it is the webview that is refused. Knowing the token does not
    // give another webview access.
    EXPECT_EQ(store("instances", R"(["a"])", token(), "popup").json, kStalePageReply);
}

TEST_F(LiveStorageTest, SizesAreMeasuredBeforeTheTokenIsCompared) {
    start_scripted();
    // Well formed but not the page's token, so the reply shows which check came first: a stale
    // page means the sizes passed, a storage error that they did not. A method name may have 64
    // bytes but not 65.
    const std::string stale = "00000000-0000-4000-8000-000000000000";
    EXPECT_EQ(store(std::string(64, 'm'), "[]", stale).json, kStalePageReply);
    EXPECT_EQ(store(std::string(65, 'm'), "[]", stale).json, kStorageReply);
    // ["x…"] is four bytes around the text.
    const auto args = [](std::size_t size) { return "[\"" + std::string(size - 4, 'x') + "\"]"; };
    // The limit is inclusive: arguments of exactly kArgumentsLimit bytes pass, and one byte more
    // is refused.
    EXPECT_EQ(store("instances", args(live_store::kArgumentsLimit), stale).json, kStalePageReply);
    EXPECT_EQ(store("instances", args(live_store::kArgumentsLimit + 1), stale).json, kStorageReply);
    // A method of 64 bytes with the right token reaches the thread, which does not know it.
    EXPECT_EQ(answer(std::string(64, 'm'), "[]"), kStorageReply);
}

TEST_F(LiveStorageTest, AFailedStateAnswersStorageToBothCommands) {
    // A default-constructed LiveStorage is in the failed state. Both commands then answer storage
    // rather than stale page, even though "any" is no valid token.
    app_.states().manage(std::make_shared<LiveStorage>());
    EXPECT_EQ(context().json, kStorageReply);
    EXPECT_EQ(store("instances", R"(["a"])", "any").json, kStorageReply);
    // Starting without a folder gives a storage object in the failed state, not a null pointer.
    EXPECT_EQ(start_live_storage(std::nullopt)->failed(), true);
}

TEST_F(LiveStorageTest, TheCommandLayerRefusesMissingArgumentsBeforeTheBody) {
    start_scripted();
    // `args` is left out. The rejection does not mention storage, which sets it apart from the
    // store's own refusals.
    const Reply reply = invoke(dispatcher_, "live_store", R"({"page":"p","method":"instances"})");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json.find("storage"), std::string::npos) << reply.json;
}

}  // namespace
}  // namespace fernwick::testing
