// Shared decks with review journal entries, for the guard, review-status and review-history tests:
// the context's real "sharing.sqlite" in the test's data folder, replicas seeded into it, journal
// rows and proofs written straight into its tables, an account service whose session the test
// sets, and the fake application on a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <string>

#include "../command_fixture.hpp"
#include "fernwick/account/account.hpp"
#include "fernwick/account/stored_session.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/store.hpp"

namespace fernwick::testing {

inline constexpr char kRemoteA[] = "aaaaaaaa-0000-4000-8000-000000000001";
inline constexpr char kRemoteB[] = "bbbbbbbb-0000-4000-8000-000000000002";
inline constexpr char kPolicy[] = "cccccccc-0000-4000-8000-000000000003";

// A shared deck id of its own for each further deck, `n` from 1.
inline std::string remote_id(int n) { return fmt::format("dddddddd-0000-4000-8000-{:012}", n); }

// A journal id that reads as a UUID: number `n`.
inline std::string review_id(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

class JournalTest : public CommandTest {
protected:
    JournalTest() {
        open();
        with_open_context([&](AppContext& context) { root_ = context.library.root; });
        account_ = std::make_shared<account::AccountService>(app_, account::AccountConfig{"dev.fernwick", nullptr, nullptr});
        app_.states().manage(std::make_shared<Online>(Online{account_}));
        service_ = *sharing_service(app_);
        sign_in("acc");
        deck_ = seed("acc", kRemoteA, "deck-a", fernwick_core::json::Value{{"role", "edit"}});
    }

    fernwick_core::managed::Replica seed(std::string account, std::string remote, std::string local,
                                         fernwick_core::json::Value view) {
        fernwick_core::managed::Replica replica;
        replica.account = std::move(account);
        replica.remote = std::move(remote);
        replica.local = std::move(local);
        replica.root = root_;
        replica.path = root_ / (replica.local + ".json");
        replica.view = std::move(view);
        const std::string projection = fmt::format(
            R"({{"format":1,"id":"{}","title":"Shared","language":"es","cards":[]}})", replica.local);
        with_open_context([&](AppContext& context) {
            auto stored = fernwick_core::managed::upsert_replica(context.sharing_store, replica, projection);
            ASSERT_TRUE(stored) << stored.error().render();
        });
        return replica;
    }

    void sql(const std::string& text) {
        with_open_context([&](AppContext& context) {
            auto done = context.sharing_store.execute(text);
            ASSERT_TRUE(done) << text;
        });
    }
    std::int64_t number(const std::string& query) {
        std::int64_t value = -1;
        with_open_context([&](AppContext& context) {
            auto statement = context.sharing_store.prepare(query);
            ASSERT_TRUE(statement) << query;
            auto row = statement->step();
            ASSERT_TRUE(row && *row) << query;
            value = statement->column_int64(0);
        });
        return value;
    }
    std::int64_t journal_rows() { return number("SELECT count(*) FROM review_apply"); }

    // A journal row of `replica`'s deck in `phase`, then `assignments` (SQL) on it.
    void journal(const std::string& id, const fernwick_core::managed::Replica& replica, std::string_view phase,
                 std::string_view assignments = "") {
        const bool receipt = phase == "applied" || phase == "complete";
        sql(fmt::format(
            "INSERT INTO review_apply(id,root,local,account,remote,path,source,operations,phase,attempts,receipt,"
            "refusal,created_at) VALUES ('{0}','{1}','{2}','{3}','{4}','{5}','{5}',2,'{6}',{7},{8},{9},1000)",
            id, replica.root.string(), replica.local, replica.account, replica.remote, replica.path.string(), phase,
            phase == "ready" || phase == "cancelled" ? 0 : 1,
            receipt ? fmt::format(R"('{{"operation_id":"{}","revision":5,"applied":2}}')", id) : "NULL",
            phase == "refused" ? "'gone'" : "NULL"));
        sql(fmt::format("INSERT INTO review_payload SELECT sequence,x'00',x'00',NULL FROM review_apply WHERE id='{}'", id));
        if (!assignments.empty()) sql(fmt::format("UPDATE review_apply SET {} WHERE id='{}'", assignments, id));
    }
    // The saved proof of a completed automatic review of `replica`'s deck.
    void proof(const std::string& id, const fernwick_core::managed::Replica& replica, std::int64_t settled_at) {
        sql(fmt::format(
            "INSERT INTO review_proof(id,root,local,account,remote,path,source,policy,request,candidate,operations,"
            "attempts,receipt,created_at,settled_at,expires_at) VALUES ('{0}','{1}','{2}','{3}','{4}','{5}','{5}','{6}',"
            R"(zeroblob(32),zeroblob(32),2,1,'{{"operation_id":"{0}","revision":5,"applied":2}}',1000,{7},{8}))",
            id, replica.root.string(), replica.local, replica.account, replica.remote, replica.path.string(), kPolicy,
            settled_at, settled_at + 1'000'000'000'000));
    }

    // A new session of `account` (a new generation), or signed out.
    void sign_in(std::optional<std::string> account) {
        auto data = account_->lock();
        if (account) {
            data->session = account::SavedSession{"token-0123456789abcdef", {*account, "ann@example.com", "Ann"}};
        } else {
            data->session.reset();
        }
        account_->advance_generation(*data);
    }
    account::SessionHandle session() {
        auto handle = account::current_session(account_);
        EXPECT_TRUE(handle);
        return handle ? *handle : account::SessionHandle{};
    }
    // Points the context at another library folder.
    void switch_library() {
        with_open_context([&](AppContext& context) { context.library.root = root_.parent_path() / "Elsewhere"; });
    }

    std::filesystem::path root_;
    std::shared_ptr<account::AccountService> account_;
    std::shared_ptr<SharingService> service_;
    fernwick_core::managed::Replica deck_;
};

// "code: message" of a failure.
inline std::string failure_text(const CommandError& error) { return std::string(error.code) + ": " + error.message; }

}  // namespace fernwick::testing
