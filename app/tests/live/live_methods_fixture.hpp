// The live store's methods as the page reaches them: the real storage thread on the test's data
// folder with a credential store in memory, the `live_store` command through the dispatcher, a
// signed-in learner who may edit the shared decks the tests write into, and a table helper that
// runs requests in order and compares each answer (or rejection) as JSON text.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

#include "../command_fixture.hpp"
#include "fernwick/account/account.hpp"
#include "fernwick/live/live_proof.hpp"
#include "fernwick/platform/credential_store.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/store.hpp"
#include "live_test_support.hpp"

namespace fernwick::testing {

inline constexpr char kMismatchReply[] =
    R"({"code":"generation-mismatch","message":"The document has moved to another generation."})";
inline constexpr char kDraftsFullReply[] =
    R"({"code":"drafts-full","message":"Drafts kept on this device have reached their bound."})";

// One request and the JSON text expected back.
struct LiveCase {
    std::string method;
    std::string args;
    std::string expected;
};

// The key of account `a` or `b`, instance `i`, as JSON members without braces.
inline std::string key_members(std::string_view account, std::string_view instance, std::string_view document) {
    return fmt::format(R"("account":"{}","instance":"{}","document":"{}")", account, instance, document);
}
inline std::string key_json(std::string_view account, std::string_view instance, std::string_view document) {
    return "{" + key_members(account, instance, document) + "}";
}
// A document record; `generation` is JSON text ("null" or a quoted text).
inline std::string document_json(std::string_view account, std::string_view instance, std::string_view document,
                                 std::string_view generation, std::string_view base = "") {
    return fmt::format(R"({{{},"generation":{},"allocation":"al","base":"{}"}})",
                       key_members(account, instance, document), generation, base);
}
// A list of the one value `json`, as the methods answer their rows.
inline std::string wrapped(const std::string& json) { return "[" + json + "]"; }
// Base64 of `n` bytes of "A" (n a multiple of 3 gives no padding).
inline std::string base64_of(std::size_t n) {
    std::string text;
    text.reserve((n + 2) / 3 * 4);
    for (std::size_t i = 0; i + 3 <= n; i += 3) text += "QUFB";
    if (n % 3 == 1) text += "QQ==";
    if (n % 3 == 2) text += "QUE=";
    return text;
}

class LiveMethodsTest : public CommandTest {
protected:
    LiveMethodsTest() {
        open();
        with_open_context([&](AppContext& context) {
            auto memory = fernwick_core::sqlite::Connection::open(":memory:");
            ASSERT_TRUE(memory);
            ASSERT_TRUE(fernwick_core::managed::set_up_shared_store(*memory));
            context.sharing_store = std::move(*memory);
            for (const char* account : {"a", "b"}) {
                for (const char* deck : {"d", "e", "d1", "d10", "d%", "dx", "d_"}) seed(context, account, deck);
            }
        });
        start();
        session_ = std::make_shared<account::AccountService>(app_, account::AccountConfig{"dev.fernwick", nullptr, nullptr});
        sign_in("a");
        app_.states().manage(std::make_shared<Online>(Online{session_}));
    }

    void seed(AppContext& context, std::string account, std::string remote) {
        fernwick_core::managed::Replica replica;
        replica.account = account;
        replica.remote = remote;
        replica.local = account + "-" + std::to_string(seeded_++);
        replica.root = context.library.root;
        replica.path = replica.root / (replica.local + ".json");
        replica.view = fernwick_core::json::Value{{"role", "edit"}};
        const std::string deck = fmt::format(
            R"({{"format": 1, "id": "{}", "title": "Shared", "language": "es", "cards": [)"
            R"({{"id": "c1", "kind": "word", "text": "w", "meaning": {{"en": "m"}}}}]}})",
            replica.local);
        EXPECT_TRUE(fernwick_core::managed::upsert_replica(context.sharing_store, replica, deck)) << remote;
    }
    void sign_in(const std::string& account) {
        auto data = session_->lock();
        data->session = account::SavedSession{"token-0123456789abcdef", {account, "ann@example.com", "Ann"}};
    }

    std::shared_ptr<LiveStorage> start_storage() {
        return start_live_storage(
            data(), live_store::live_store_executor(credentials_, live_store::live_proof_key_target("dev.fernwick")));
    }
    void start() {
        storage_ = start_storage();
        app_.states().manage(storage_);
        page_ = ok("live_store_context").get<std::string>();
    }
    // A new storage thread on the same data folder, as after a restart of the application; the
    // requests from here on go straight to its channel, as the registered state cannot change.
    void restart() { restarted_ = start_storage(); }

    std::string run(std::string_view method, std::string_view args) {
        if (restarted_) return run_restarted(method, args);
        return call("live_store", live_store_arguments(page_, method, args)).json;
    }
    std::string run_restarted(std::string_view method, std::string_view args) {
        auto value = fernwick_core::json::parse_value(args);
        EXPECT_TRUE(value) << args;
        if (!value) return "";
        auto reply = restarted_->submit("main", *restarted_->page_token("main"), std::string(method), std::move(*value));
        if (!reply) return fernwick_core::json::to_text(reply.error().to_value());
        std::promise<std::string> answered;
        auto wait = reply->receive(app_.runtime(), [&](std::expected<LiveStorageReply, NoReply> got) {
            if (!got) {
                answered.set_value("<no reply>");
            } else if (*got) {
                answered.set_value(fernwick_core::json::to_text(**got));
            } else {
                answered.set_value(fernwick_core::json::to_text(got->error().to_value()));
            }
        });
        auto future = answered.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return future.get();
    }
    void expect_all(const std::vector<LiveCase>& cases) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const LiveCase& c = cases[i];
            EXPECT_EQ(run(c.method, c.args), c.expected)
                << "case " << i << ": " << c.method << " " << c.args.substr(0, 300);
        }
    }

    std::filesystem::path live_file() const { return data() / "live.sqlite"; }
    // A connection of the test's own to the live store's file, between requests.
    fernwick_core::sqlite::Connection live_connection() const {
        auto connection = fernwick_core::sqlite::Connection::open(live_file().string());
        EXPECT_TRUE(connection);
        EXPECT_TRUE(connection->set_busy_timeout(std::chrono::seconds(5)));
        return std::move(*connection);
    }
    std::vector<std::string> column(const std::string& sql) const {
        auto connection = live_connection();
        std::vector<std::string> values;
        auto statement = connection.prepare(sql);
        EXPECT_TRUE(statement) << sql;
        while (statement && statement->step().value_or(false)) values.push_back(statement->column_text(0));
        return values;
    }
    std::string single(const std::string& sql) const {
        const auto values = column(sql);
        return values.empty() ? "<none>" : values.front();
    }
    void execute(const std::string& sql) const {
        auto connection = live_connection();
        EXPECT_TRUE(connection.execute(sql)) << sql;
    }

    std::shared_ptr<platform::MemoryCredentialStore> credentials_ = std::make_shared<platform::MemoryCredentialStore>();
    std::shared_ptr<LiveStorage> storage_;
    std::shared_ptr<LiveStorage> restarted_;
    std::shared_ptr<account::AccountService> session_;
    std::string page_;
    int seeded_ = 0;
};

}  // namespace fernwick::testing
