// The language-defaults store on the real storage thread, reached through the dispatcher as the
// page reaches it: its file, the record's accepted forms and check, the written body, the pending
// flag and the bound of 32 accounts.
#include <gtest/gtest.h>

#include "../fake_app.hpp"
#include "fernwick/live/live_store_command.hpp"
#include "fernwick/live/profile_language_cache.hpp"
#include "live_test_support.hpp"

namespace fernwick::testing {
namespace {

namespace sqlite = fernwick_core::sqlite;

constexpr char kStorageFullReply[] =
    R"({"code":"storage-full","message":"Language changes are waiting for other accounts. Sync them before adding another account on this device."})";
constexpr char kEmptyRecord[] = R"({"confirmed":null,"sending":null,"next":null,"settled":false})";
constexpr char kEmptyBody[] = R"({"confirmed":null,"sending":null,"next":null,"held":null,"settled":false})";
// The answer of a read: a value, members in byte order.
constexpr char kEmptyAnswer[] = R"({"confirmed":null,"held":null,"next":null,"sending":null,"settled":false})";
constexpr char kRevision[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kDefaults[] = R"({"answer_languages":["en","ko"],"learning_language":"ko","custom_languages":{}})";

std::string sending_record(std::string_view base) {
    return std::string(R"({"confirmed":null,"sending":{"template":)") + kDefaults + R"(,"base":)" + std::string(base) +
           R"(},"next":null,"held":null,"settled":true})";
}

class LanguageDefaultsStoreTest : public ::testing::Test {
protected:
    LanguageDefaultsStoreTest() {
        register_live_store_commands(table_);
        storage_ = start_live_storage(folder_.path(), script_.executor());
        app_.states().manage(storage_);
    }
    ~LanguageDefaultsStoreTest() override { app_.runtime().wait_idle(); }

    std::string token() {
        const Reply reply = invoke(dispatcher_, "live_store_context", "{}");
        auto value = fernwick_core::json::parse_value(reply.json);
        return value && value->is_string() ? value->get<std::string>() : "";
    }
    std::string answer(std::string_view method, std::string_view args) {
        return invoke(dispatcher_, "live_store", live_store_arguments(token(), method, args)).json;
    }
    std::string read(std::string_view account) { return answer("profileLanguagesRead", "[" + testing::quoted(account) + "]"); }
    std::string write(std::string_view account, std::string_view record) {
        return answer("profileLanguagesWrite", "[" + testing::quoted(account) + "," + std::string(record) + "]");
    }

    std::filesystem::path file() const { return folder_.path() / "language-defaults.sqlite"; }
    sqlite::Connection open_file() const {
        auto connection = sqlite::Connection::open(file().string());
        EXPECT_TRUE(connection);
        return std::move(*connection);
    }
    void run(const std::string& sql) const {
        auto connection = open_file();
        EXPECT_TRUE(connection.execute(sql)) << sql;
    }
    std::vector<std::string> column(const std::string& sql) const {
        auto connection = open_file();
        std::vector<std::string> values;
        auto statement = connection.prepare(sql);
        EXPECT_TRUE(statement) << sql;
        while (statement && statement->step().value_or(false)) values.push_back(statement->column_text(0));
        return values;
    }

    TemporaryFolder folder_;
    ScriptedStore script_;
    ManualClock clock_;
    FakeApp app_{clock_};
    CommandTable table_;
    Dispatcher dispatcher_{app_, table_};
    std::shared_ptr<LiveStorage> storage_;
};

// --- The file ----------------------------------------------------------------------------------

TEST_F(LanguageDefaultsStoreTest, TheFirstLanguageJobCreatesTheStoreEvenWithBadArguments) {
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(answer("profileLanguagesRead", "[1]"), kStorageReply);
    ASSERT_TRUE(std::filesystem::exists(file()));
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "live.sqlite")) << "the live store stays unopened";
    EXPECT_EQ(column("PRAGMA user_version"), std::vector<std::string>{"1"});
    EXPECT_EQ(column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(column("SELECT name FROM sqlite_master WHERE type='table'"), std::vector<std::string>{"profile_language"});
    EXPECT_EQ(read("ann"), "null");
}

TEST_F(LanguageDefaultsStoreTest, AForeignVersionRefusesLanguageJobsButNotLiveJobs) {
    {
        auto connection = sqlite::Connection::open(file().string());
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->set_user_version(2));
    }
    EXPECT_EQ(read("ann"), kStorageReply);
    EXPECT_EQ(write("ann", kEmptyRecord), kStorageReply);
    EXPECT_EQ(answer("instances", R"(["live"])"), "\"live\"");
    EXPECT_EQ(column("PRAGMA user_version"), std::vector<std::string>{"2"});
    EXPECT_TRUE(column("SELECT name FROM sqlite_master").empty()) << "the file is left as found";
    // Once the file is usable again, the next language job opens it.
    std::filesystem::remove(file());
    EXPECT_EQ(write("ann", kEmptyRecord), "null");
    EXPECT_EQ(read("ann"), kEmptyAnswer);
}

// --- Records -----------------------------------------------------------------------------------

TEST_F(LanguageDefaultsStoreTest, AWriteStoresTheWrittenFormAndItsPendingFlag) {
    EXPECT_EQ(write("ann", kEmptyRecord), "null");
    EXPECT_EQ(column("SELECT body || ' ' || pending FROM profile_language WHERE account='ann'"),
              std::vector<std::string>{std::string(kEmptyBody) + " 0"});
    EXPECT_EQ(read("ann"), kEmptyAnswer);

    // The array form, a change waiting in `next`, defaults in array form, keys in any order.
    const std::string next = std::string(R"([null,null,[["fr"],null],null,true])");
    EXPECT_EQ(write("ann", next), "null");
    const std::string body =
        R"({"confirmed":null,"sending":null,"next":{"answer_languages":["fr"],"learning_language":null,"custom_languages":{}},"held":null,"settled":true})";
    EXPECT_EQ(column("SELECT body || ' ' || pending FROM profile_language"), std::vector<std::string>{body + " 1"});

    const std::string confirmed = std::string(R"({"settled":false,"held":null,"next":null,"sending":null,"confirmed":{"revision":")") +
                                  kRevision + R"(","template":)" + kDefaults + "}}";
    EXPECT_EQ(write("ann", confirmed), "null");
    EXPECT_EQ(column("SELECT pending FROM profile_language"), std::vector<std::string>{"0"});
    // Answers are values: members in byte order.
    EXPECT_EQ(read("ann"), std::string(R"({"confirmed":{"revision":")") + kRevision +
                               R"(","template":{"answer_languages":["en","ko"],"custom_languages":{},"learning_language":"ko"}},"held":null,"next":null,"sending":null,"settled":false})");
}

TEST_F(LanguageDefaultsStoreTest, ArgumentsAndRecordsThatBreakTheRulesChangeNothing) {
    EXPECT_EQ(write(std::string(128, 'a'), kEmptyRecord), "null");
    const std::string bad_defaults = R"({"answer_languages":[],"learning_language":null,"custom_languages":{}})";
    const std::string undefined_custom =
        R"({"answer_languages":["x-fw-00000000-00000000-00000000-00000001"],"learning_language":null,"custom_languages":{}})";
    struct Case {
        const char* name;
        std::string method;
        std::string args;
    };
    const std::string record = kEmptyRecord;
    const std::vector<Case> cases = {
        {"account of 129 bytes", "profileLanguagesWrite", "[" + testing::quoted(std::string(129, 'a')) + "," + record + "]"},
        {"empty account", "profileLanguagesWrite", R"(["",)" + record + "]"},
        {"account with a NUL", "profileLanguagesWrite", R"(["a\u0000b",)" + record + "]"},
        {"account as a number", "profileLanguagesWrite", "[7," + record + "]"},
        {"write with one argument", "profileLanguagesWrite", R"(["ann"])"},
        {"write with three arguments", "profileLanguagesWrite", R"(["ann",)" + record + ",1]"},
        {"read with two arguments", "profileLanguagesRead", R"(["ann","ann"])"},
        {"arguments not an array", "profileLanguagesRead", R"("ann")"},
        {"a sixth key", "profileLanguagesWrite",
         R"(["ann",{"confirmed":null,"sending":null,"next":null,"settled":false,"extra":1}])"},
        {"settled missing", "profileLanguagesWrite", R"(["ann",{"confirmed":null,"sending":null,"next":null}])"},
        {"settled not a boolean", "profileLanguagesWrite",
         R"(["ann",{"confirmed":null,"sending":null,"next":null,"settled":0}])"},
        {"array of four", "profileLanguagesWrite", R"(["ann",[null,null,null,false]])"},
        {"base in upper case", "profileLanguagesWrite", R"(["ann",)" + sending_record(R"("0F8FAD5B-D9CB-469F-A165-70867728950E")") + "]"},
        {"base without hyphens", "profileLanguagesWrite", R"(["ann",)" + sending_record(R"("0f8fad5bd9cb469fa16570867728950e")") + "]"},
        {"nil base", "profileLanguagesWrite", R"(["ann",)" + sending_record(R"("00000000-0000-0000-0000-000000000000")") + "]"},
        {"sending without base", "profileLanguagesWrite",
         std::string(R"(["ann",{"confirmed":null,"sending":{"template":)") + kDefaults + R"(},"next":null,"settled":true}])"},
        {"confirmed template without revision", "profileLanguagesWrite",
         std::string(R"(["ann",{"confirmed":{"template":)") + kDefaults + R"(,"revision":null},"sending":null,"next":null,"settled":true}])"},
        {"next without answer languages", "profileLanguagesWrite",
         R"(["ann",{"confirmed":null,"sending":null,"next":)" + bad_defaults + R"(,"settled":true}])"},
        {"held with an undefined custom language", "profileLanguagesWrite",
         R"(["ann",{"confirmed":null,"sending":null,"next":null,"held":)" + undefined_custom + R"(,"settled":true}])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answer(c.method, c.args), kStorageReply) << c.name;
    }
    EXPECT_EQ(column("SELECT count(*) FROM profile_language"), std::vector<std::string>{"1"});
    // The same base in canonical form passes, and a null base too.
    EXPECT_EQ(write("ann", sending_record(std::string("\"") + kRevision + "\"")), "null");
    EXPECT_EQ(write("bea", sending_record("null")), "null");
    EXPECT_EQ(write("cy", std::string(R"({"confirmed":{"template":null,"revision":null},"sending":null,"next":null,"settled":true})")),
              "null");
}

TEST_F(LanguageDefaultsStoreTest, AStoredBodyThatNoLongerReadsStaysUnreadableUntilReplaced) {
    EXPECT_EQ(write("ann", kEmptyRecord), "null");
    // White space around a stored record is allowed, up to the body's bound.
    const std::string padded = std::string(kEmptyBody) + std::string(32'768 - std::string(kEmptyBody).size(), ' ');
    run("UPDATE profile_language SET body='" + padded + "'");
    EXPECT_EQ(read("ann"), kEmptyAnswer);
    // One byte more can only be there when the table's check was bypassed; it is not read.
    run("PRAGMA ignore_check_constraints=ON; UPDATE profile_language SET body='" + padded + " '");
    EXPECT_EQ(read("ann"), kStorageReply);
    for (const std::string& body : {std::string(R"({"confirmed":null,"sending":null,"next":null,"settled":false} x)"),
                                   std::string(R"({"confirmed":null,"sending":null,"next":null,"held":null,"held":null,"settled":false})"),
                                   sending_record(R"("0F8FAD5B-D9CB-469F-A165-70867728950E")")}) {
        run("UPDATE profile_language SET body='" + body + "'");
        EXPECT_EQ(read("ann"), kStorageReply) << body;
    }
    EXPECT_EQ(write("ann", kEmptyRecord), "null");
    EXPECT_EQ(read("ann"), kEmptyAnswer);
}

TEST_F(LanguageDefaultsStoreTest, RecordTextsOverTheBoundAreRefusedBeforeAnyStatement) {
    EXPECT_EQ(write("ann", kEmptyRecord), "null");
    // Padding inside a name keeps the text long; a text over the bound is refused before it is
    // read, whatever it holds.
    const std::string over = R"({"confirmed":null,"sending":null,"next":null,"settled":false,"pad":")" +
                             std::string(32'769, 'p') + "\"}";
    EXPECT_EQ(write("ann", over), kStorageReply);
    EXPECT_EQ(column("SELECT body FROM profile_language"), std::vector<std::string>{kEmptyBody});
}

// --- Bound of accounts -------------------------------------------------------------------------

TEST_F(LanguageDefaultsStoreTest, ANewAccountEvictsTheOldestAccountWithoutWaitingChanges) {
    for (int i = 0; i < 31; ++i) ASSERT_EQ(write("acc" + std::to_string(100 + i), kEmptyRecord), "null");
    EXPECT_EQ(write("acc131", sending_record("null")), "null") << "31 rows: no eviction";
    EXPECT_EQ(column("SELECT count(*) FROM profile_language"), std::vector<std::string>{"32"});
    // acc105 and acc107 are the oldest; acc100 is older still but has a change waiting.
    run("UPDATE profile_language SET updated=updated+100");
    run("UPDATE profile_language SET updated=1 WHERE account IN ('acc107','acc105')");
    run("UPDATE profile_language SET updated=0, pending=1, body='" + sending_record("null") +
        "' WHERE account='acc100'");
    EXPECT_EQ(write("new1", kEmptyRecord), "null");
    EXPECT_EQ(column("SELECT count(*) FROM profile_language"), std::vector<std::string>{"32"});
    EXPECT_TRUE(column("SELECT account FROM profile_language WHERE account='acc105'").empty());
    EXPECT_EQ(column("SELECT account FROM profile_language WHERE account IN ('acc100','acc107')"),
              (std::vector<std::string>{"acc100", "acc107"}));
    // An existing account is written in place whatever the count.
    EXPECT_EQ(write("acc107", kEmptyRecord), "null");
    EXPECT_EQ(column("SELECT count(*) FROM profile_language"), std::vector<std::string>{"32"});
}

TEST_F(LanguageDefaultsStoreTest, WithEveryAccountWaitingANewAccountIsRefused) {
    for (int i = 0; i < 32; ++i) ASSERT_EQ(write("acc" + std::to_string(100 + i), sending_record("null")), "null");
    const auto before = column("SELECT account || body || pending || updated FROM profile_language ORDER BY account");
    EXPECT_EQ(write("new", kEmptyRecord), kStorageFullReply);
    EXPECT_EQ(column("SELECT account || body || pending || updated FROM profile_language ORDER BY account"), before);
    // An existing account still writes; once it has nothing waiting it makes room.
    EXPECT_EQ(write("acc131", kEmptyRecord), "null");
    EXPECT_EQ(column("SELECT pending FROM profile_language WHERE account='acc131'"), std::vector<std::string>{"0"});
    EXPECT_EQ(write("new", kEmptyRecord), "null");
    EXPECT_TRUE(column("SELECT account FROM profile_language WHERE account='acc131'").empty());
    EXPECT_EQ(read("new"), kEmptyAnswer);
}

}  // namespace
}  // namespace fernwick::testing
