// The edit-rights check of `live_store`: a signed-in learner, a library whose sharing store is in
// memory and seeded with shared decks of each kind, and the real storage thread behind it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../command_fixture.hpp"
#include "fernwick/account/account.hpp"
#include "fernwick/sharing/edit_role.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/retention.hpp"
#include "fernwick_core/managed/store.hpp"
#include "live_test_support.hpp"

namespace fernwick::testing {
namespace {

using fernwick_core::json::Value;
namespace managed = fernwick_core::managed;

// Sends live_store requests as the page does and compares the JSON replies, to pin down who may
// write into which shared deck. The fixture seeds one deck for each state into an in-memory
// sharing store, starts the storage thread with a scripted executor, signs in "acc" and fetches
// the page token that request sends along. The reply "done" means that a request passed the check
// and reached the thread; the error replies compared here are given before that.
constexpr char kLeavingReply[] =
    R"({"code":"leaving-deck","message":"Sharing is ending for this deck. New changes have not been saved."})";
constexpr char kReviewPendingReply[] =
    R"({"code":"review-pending","message":"Reviewed changes are awaiting confirmation. New changes have not been saved."})";

class LiveEditRightsTest : public CommandTest {
protected:
    LiveEditRightsTest() {
        open();
        with_open_context([&](AppContext& context) {
            auto memory = fernwick_core::sqlite::Connection::open(":memory:");
            ASSERT_TRUE(memory);
            ASSERT_TRUE(managed::set_up_shared_store(*memory));
            context.sharing_store = std::move(*memory);
            // seed builds each replica's root and path from root_, so it has to be set before the
            // first seed call.
            root_ = context.library.root;
            seed(context, "acc", "edit-deck", Value{{"role", "edit"}});
            seed(context, "acc", "owner-deck", Value{{"role", "owner"}});
            seed(context, "acc", "study-deck", Value{{"role", "study"}});
            seed(context, "acc", "roleless-deck", Value::object());
            seed(context, "acc", "number-role-deck", Value{{"role", 3}});
            // The same remote deck for a second account. seed names this copy "other-edit-deck"
            // and the first one "local-edit-deck", so the two local ids stay apart.
            seed(context, "other", "edit-deck", Value{{"role", "edit"}});
            // The role is "edit", so a refusal for this deck can only come from the retention
            // begun on the next line, not from the role.
            const auto leaving = seed(context, "acc", "leaving-deck", Value{{"role", "edit"}});
            ASSERT_TRUE(managed::begin_retention(context.sharing_store, leaving, managed::RetentionAction::Leave, false, 0));
            seed(context, "acc", "review-deck", Value{{"role", "owner"}});
            // An owner's deck is blocked by this row alone. Its root, local, account and remote
            // values have to match what seed stored for "review-deck", including the "local-"
            // prefix.
            ASSERT_TRUE(context.sharing_store.execute(
                "INSERT INTO review_apply(id,root,local,account,remote,path,source,operations,phase) VALUES ('op','" +
                root_.string() + "','local-review-deck','acc','review-deck','p','s',1,'ready')"));
        });
        // The thread is real but runs the script's executor, so these tests see whether a request
        // arrives and not what a live database would do with it.
        storage_ = start_live_storage(data(), script_.executor());
        app_.states().manage(storage_);
        session_ = std::make_shared<account::AccountService>(app_, account::AccountConfig{"dev.fernwick", nullptr, nullptr});
        sign_in("acc");
        app_.states().manage(std::make_shared<Online>(Online{session_}));
        page_ = ok("live_store_context").get<std::string>();
    }

    managed::Replica seed(AppContext& context, std::string account, std::string remote, Value view) {
        managed::Replica replica;
        replica.account = account;
        replica.remote = remote;
        replica.local = account == "acc" ? "local-" + remote : account + "-" + remote;
        replica.root = root_;
        replica.path = root_ / (replica.local + ".json");
        replica.view = std::move(view);
        EXPECT_TRUE(managed::upsert_replica(context.sharing_store, replica, shared_deck_file(replica.local))) << remote;
        return replica;
    }
    void sign_in(std::optional<std::string> account) {
        // The session is changed under the account's lock. No new session generation is announced
        // here; the edit check is expected to follow the saved session itself.
        auto data = session_->lock();
        if (account) {
            data->session = account::SavedSession{"token-0123456789abcdef", {*account, "ann@example.com", "Ann"}};
        } else {
            data->session.reset();
        }
    }

    std::string key(std::string_view account, std::string_view document) {
        // Doubled braces are literal ones to fmt, so ("acc", "edit-deck/card") gives
        // {"account":"acc","instance":"ins","document":"edit-deck/card"}.
        return fmt::format(R"({{"account":"{}","instance":"ins","document":"{}"}})", account, document);
    }
    std::string request(std::string_view method, std::string_view args, std::optional<std::string> page = {}) {
        return call("live_store", live_store_arguments(page ? *page : page_, method, args)).json;
    }
    // Each checked method, writing into the deck `document` names, for `account`.
    std::vector<std::pair<std::string, std::string>> checked_requests(std::string_view account,
                                                                      std::string_view document) {
        // The first three methods take the key as their first argument, while putPending carries
        // the same members inside the value. The row is "local" and the text is not empty, because
        // remote rows and removed values skip the check.
        const std::string k = key(account, document);
        return {
            {"append", "[" + k + R"(,null,"local","QQ=="])"},
            {"addCommand", "[" + k + R"(,{"operation":"op","generation":"g","base":"b","intent":{}},1])"},
            {"movePending", "[" + k + R"(,"g","r","f",null,"QQ=="])"},
            {"putPending", fmt::format(R"([{{"account":"{}","instance":"ins","document":"{}","generation":"g",)"
                                       R"("row":"r","field":"f","text":"typed","updated":1}}])",
                                       account, document)},
        };
    }

    ScriptedStore script_;
    std::shared_ptr<LiveStorage> storage_;
    std::shared_ptr<account::AccountService> session_;
    std::filesystem::path root_;
    std::string page_;
};

TEST_F(LiveEditRightsTest, EveryCheckedMethodAnswersByTheDecksState) {
    struct Case {
        std::string document;
        std::string reply;
    };
    // The deck id is the part before the first slash, so "owner-deck/card/with/slashes" still
    // finds "owner-deck". A deck that is known but has no role, or a role that is not text, is
    // denied; a document without a slash or with an unknown deck is a storage error instead.
    const std::vector<Case> cases = {
        {"edit-deck/card", R"("done")"},
        {"owner-deck/card/with/slashes", R"("done")"},
        {"study-deck/card", kPermissionDeniedReply},
        {"roleless-deck/card", kPermissionDeniedReply},
        {"number-role-deck/card", kPermissionDeniedReply},
        {"leaving-deck/card", kLeavingReply},
        {"review-deck/card", kReviewPendingReply},
        {"no-slash", kStorageReply},
        {"unknown-deck/card", kStorageReply},
    };
    for (const auto& c : cases) {
        for (const auto& [method, args] : checked_requests("acc", c.document)) {
            EXPECT_EQ(request(method, args), c.reply) << method << " " << c.document;
        }
    }
}

TEST_F(LiveEditRightsTest, RemoteRowsAndRemovedValuesAreNotChecked) {
    const std::string study = key("acc", "study-deck/card");
    // The same deck refuses a "local" row in the test above, so the row's kind alone makes the
    // difference.
    EXPECT_EQ(request("append", "[" + study + R"(,null,"remote","QQ=="])"), R"("done")");
    // An empty text without a seed removes the slot's value. Nothing new is written, so a learner
    // who may only study can still clear it.
    EXPECT_EQ(request("putPending", R"([{"account":"acc","instance":"ins","document":"study-deck/card",)"
                                    R"("generation":"g","row":"r","field":"f","text":"","updated":1}])"),
              R"("done")");
    // With a seed the value is stored, and checked.
    EXPECT_EQ(request("putPending", R"([{"account":"acc","instance":"ins","document":"study-deck/card",)"
                                    R"("generation":"g","row":"r","field":"f","language":"ko","text":"",)"
                                    R"("updated":1,"seed":["hi",null]}])"),
              kPermissionDeniedReply);
    // Neither are other methods, nor requests for which the page names no deck at all.
    EXPECT_EQ(request("deckUnsent", R"(["acc","study-deck"])"), R"("done")");
    // Dropping a value removes it as well, and passes for the study deck like the empty text
    // above.
    EXPECT_EQ(request("dropPending", "[" + study + R"(,"r","f",null])"), R"("done")");
}

TEST_F(LiveEditRightsTest, OnlyTheSignedInAccountMayEdit) {
    // "other" may edit its own copy of the deck, but it is not the signed-in account.
    for (const auto& [method, args] : checked_requests("other", "edit-deck/card")) {
        // The replica seeded for "other" has the role "edit", so the denial comes from the account
        // not being the signed-in one.
        EXPECT_EQ(request(method, args), kPermissionDeniedReply) << method;
    }
    // With nobody signed in, even the requests that "acc" was allowed before are denied.
    sign_in(std::nullopt);
    for (const auto& [method, args] : checked_requests("acc", "edit-deck/card")) {
        EXPECT_EQ(request(method, args), kPermissionDeniedReply) << method;
    }
    sign_in("other");
    // Index 1 is addCommand in the list from checked_requests. The request was denied above and
    // passes now that its account is signed in.
    EXPECT_EQ(request("addCommand", checked_requests("other", "edit-deck/card")[1].second), R"("done")");
}

TEST_F(LiveEditRightsTest, CheckedRequestsMapEveryOtherRefusalToStorage) {
    const std::string edit = key("acc", "edit-deck/card");
    // A stale page is "storage" here, not "stale-page".
    const std::string stale = "00000000-0000-4000-8000-000000000000";
    // The key is one that may be edited, so only the page token is wrong.
    EXPECT_EQ(request("movePending", "[" + edit + R"(,"g","r","f",null,"QQ=="])", stale), kStorageReply);
    // deckUnsent is not a checked method and keeps the more exact stale-page reply for the same
    // wrong token.
    EXPECT_EQ(request("deckUnsent", R"(["acc","edit-deck"])", stale), kStalePageReply);
    // A key that breaks the text rule, and arguments that do not decode.
    EXPECT_EQ(request("addCommand", "[" + key("", "edit-deck/card") + R"(,["op","g","b",{}],1])"), kStorageReply);
    // The list holds the key only, without the command and the number that follow it in
    // checked_requests.
    EXPECT_EQ(request("addCommand", "[" + edit + "]"), kStorageReply);
    // Nothing reached the thread.
    EXPECT_TRUE(script_.order.empty());
}

TEST_F(LiveEditRightsTest, RequireEditRoleChangesNothing) {
    with_open_context([&](AppContext& context) {
        // The result has two layers, a failed lookup and a replica that was not found, so both are
        // tested before the double dereference.
        auto replica = managed::find_replica_by_remote(context.sharing_store, root_, "acc", "review-deck");
        ASSERT_TRUE(replica && *replica);
        // The deck's role is "owner", so the pending review takes precedence over a role that
        // would allow editing.
        const auto refused = require_edit_role(context, **replica);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, "review-pending");
        auto study = managed::find_replica_by_remote(context.sharing_store, root_, "acc", "study-deck");
        ASSERT_TRUE(study && *study);
        EXPECT_EQ(require_edit_role(context, **study).error(),
                  CommandError("permission-denied", "You can study this deck, but cannot edit it."));
    });
}

}  // namespace
}  // namespace fernwick::testing
