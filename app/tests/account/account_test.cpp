/*
 * Runs the account service against a service double on loopback, with an in-memory credential
 * store and a clock the tests move by hand. A test first prepares the store and the double, then
 * calls start(), which registers the service and sets off the restore of the stored session. From
 * there it sends commands through the dispatcher and compares the state text, the
 * "account-changed" events, the stored entry and the requests the double has seen. Answers arrive
 * from another thread of work, so tests wait for a state or a request count before they assert on
 * what follows.
 */
#include "fernwick/account/account.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../fake_app.hpp"
#include "account_values.hpp"
#include "fernwick/account/stored_session.hpp"
#include "fernwick/dispatcher.hpp"
#include "service_double.hpp"

namespace fernwick::account {
namespace {

using namespace std::chrono_literals;
using platform::MemoryCredentialStore;
using Operation = MemoryCredentialStore::Operation;
using testing::FakeApp;
using testing::ServiceDouble;


// The "checking" and "offline" states carry the same account object as "signed_in", so one builder
// serves for all three by changing the state word.
std::string signed_in(std::string_view state = "signed_in", std::string_view name = "Ann") {
    return R"({"state":")" + std::string(state) + R"(","account":{"id":"u1","email":"ann@example.com","name":")" +
           std::string(name) + R"("}})";
}

class AccountTest : public ::testing::Test {
protected:
    // The double knows the account and its session from the beginning, but the service is not
    // registered here: a test must be able to fill the store or hold a read before the restore
    // begins.
    AccountTest() {
        register_account_commands(table);
        service_double.add_account({"u1", "ann@example.com", "Ann"});
        service_double.add_session(kToken, "u1");
    }
    // Members are destroyed after this body, so waiting here lets running work finish while the
    // store, clock and double still exist.
    ~AccountTest() override { app.runtime().wait_idle(); }

    // Puts the entry straight into the store, as if an earlier run had signed in. It must come
    // before start() for the restore to find it.
    void store_session(const AccountView& account = kAnn) {
        store->put(kTarget, stored_session_text({kToken, account}));
    }
    // An empty origin stands for the double's own URL. The store is shared with the service, so
    // tests can inspect it or make it fail while the service uses it.
    void start(std::string origin = "") {
        register_online(app, OnlineSetup{"dev.fernwick", origin.empty() ? service_double.url() : origin, store});
    }
    // Null when start() was given an origin the service cannot use, so state() and reaches() need
    // a start that worked.
    std::shared_ptr<AccountService> service() { return app.states().get<Online>()->service; }
    // The lock is held until the text is built, so the state cannot change halfway through.
    std::string state() {
        auto data = service()->lock();
        return account_state_json(data->state);
    }
    // Waits (real time) for the state value, which follows answers that come over loopback.
    bool reaches(const std::string& expected) {
        // Tries 1000 times with pauses of 5 ms, so it gives up after roughly five seconds. An idle
        // runtime alone proves nothing, because an answer may still be on its way.
        for (int i = 0; i < 1000; ++i) {
            app.runtime().wait_idle();
            if (state() == expected) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    Reply call(std::string name, std::string arguments = "{}") {
        return testing::invoke(dispatcher, std::move(name), std::move(arguments));
    }
    // Waits for running work first, so that an event about to be emitted is included. The payloads
    // keep the order of emission, which several tests compare.
    std::vector<std::string> account_events() {
        app.runtime().wait_idle();
        std::vector<std::string> payloads;
        for (const auto& event : app.events()) {
            if (event.name == "account-changed") payloads.push_back(event.payload);
        }
        return payloads;
    }
    std::size_t session_requests() {
        std::size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise, so sign-out requests are not counted.
        for (const auto& request : service_double.requests()) n += request.target == "/api/v1/auth/get-session";
        return n;
    }
    // Waits until the double has seen `count` get-session requests.
    bool sees_session_requests(std::size_t count) {
        // The loop stops once at least `count` requests are there, and the equality below then
        // refuses a surplus. With the count already reached it does not pause, so it also serves
        // to check that nothing more was sent.
        for (int i = 0; i < 1000 && session_requests() < count; ++i) std::this_thread::sleep_for(5ms);
        app.runtime().wait_idle();
        return session_requests() == count;
    }

    // Members are built in this order: the clock exists before the app that takes it, and the app
    // and table before the dispatcher that refers to them. Destruction runs the other way round,
    // so the store and the double outlive the app.
    ServiceDouble service_double;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    ManualClock clock;
    FakeApp app{clock};
    CommandTable table;
    Dispatcher dispatcher{app, table};
};

testing::ScriptedAnswer unauthorized_answer() {
    testing::ScriptedAnswer answer;
    answer.status = 401;
    answer.body = R"({"error":"unauthorized"})";
    return answer;
}

// Holds the answer back before its first byte, which keeps a request in flight until the double is
// released.
testing::ScriptedAnswer stalled_answer() {
    testing::ScriptedAnswer answer;
    answer.stall = testing::ScriptedAnswer::Stall::before_head;
    return answer;
}

// --- The state value ---------------------------------------------------------------------------

TEST(AccountStateJson, EachVariantInItsKeyOrder) {
    using Kind = AccountState::Kind;
    // Texts are compared byte for byte, so key order and escaping count. The error kinds are
    // written with hyphens: credential_storage becomes "credential-storage".
    const std::vector<std::pair<AccountState, std::string>> cases = {
        {AccountState::of(Kind::loading), R"({"state":"loading"})"},
        {AccountState::of(Kind::signed_out), R"({"state":"signed_out"})"},
        {AccountState::of(Kind::starting), R"({"state":"starting"})"},
        {AccountState::pending({"WDJB-MJHT", "https://fernwick.app/connect?user_code=WDJB-MJHT", 1700000600000}),
         R"({"state":"pending","flow":{"user_code":"WDJB-MJHT","verification_uri":"https://fernwick.app/connect?user_code=WDJB-MJHT","expires_at":1700000600000}})"},
        {AccountState::with_account(Kind::signed_in, kAnn), signed_in()},
        {AccountState::with_account(Kind::checking, {"u\"2", "e", "N\n"}),
         R"({"state":"checking","account":{"id":"u\"2","email":"e","name":"N\n"}})"},
        {AccountState::with_account(Kind::offline, kAnn), signed_in("offline")},
        {AccountState::failed(AccountErrorKind::credential_storage), R"({"state":"failed","code":"credential-storage"})"},
        {AccountState::failed(AccountErrorKind::invalid_response), R"({"state":"failed","code":"invalid-response"})"},
    };
    for (const auto& [state, json] : cases) EXPECT_EQ(account_state_json(state), json);
}

TEST_F(AccountTest, WhileTheStoreReadIsHeldTheAccountIsLoading) {
    // The hold must be in place before start(), or the restore could read the store before the
    // test looks at the state.
    store->hold(Operation::read);
    start();
    ASSERT_TRUE(store->wait_until_held(Operation::read));
    EXPECT_EQ(call("account"), (Reply{true, R"({"state":"loading"})"}));
    store->release(Operation::read);
    EXPECT_TRUE(reaches(R"({"state":"signed_out"})"));
}

TEST_F(AccountTest, AnUnusableOriginLeavesTheAccountUnavailable) {
    // With this scheme no service is created, so the commands answer with the "server" error and
    // the credential store is not even opened.
    start("ftp://example.com");
    EXPECT_FALSE(service());
    const auto unavailable = error("server");
    EXPECT_EQ(call("account"), unavailable);
    EXPECT_EQ(call("refresh_account"), unavailable);
    EXPECT_EQ(call("sign_out"), unavailable);
    EXPECT_TRUE(app.reported().empty());
    EXPECT_EQ(store->calls(Operation::open), 0u);
}

// --- Restore -------------------------------------------------------------------------------------

TEST_F(AccountTest, NothingStoredSignsOutWithoutARequest) {
    start();
    ASSERT_TRUE(reaches(R"({"state":"signed_out"})"));
    // A single event: with nothing stored there is no account to check, so no "checking" comes
    // first.
    EXPECT_EQ(account_events(), (std::vector<std::string>{R"({"state":"signed_out"})"}));
    EXPECT_TRUE(service_double.requests().empty());
}

TEST_F(AccountTest, AStoredSessionIsCheckedThenSignedIn) {
    store_session();
    start();
    ASSERT_TRUE(reaches(signed_in()));
    // The stored account is announced as "checking" before the service has answered, and the
    // answer then confirms it.
    EXPECT_EQ(account_events(), (std::vector<std::string>{signed_in("checking"), signed_in()}));
    const auto requests = service_double.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + kToken);
    EXPECT_EQ(store->calls(Operation::write), 0u) << "the same account rewrites nothing";
}

TEST_F(AccountTest, ANewNameRewritesTheEntry) {
    // The double knows this account as "Ann", so its answer differs from the stored "Old" and the
    // entry is written again with the same token.
    store_session({"u1", "ann@example.com", "Old"});
    start();
    ASSERT_TRUE(reaches(signed_in()));
    EXPECT_EQ(store->value(kTarget), stored_session_text({kToken, kAnn}));
}

TEST_F(AccountTest, ARefusedSessionFailsUnauthorizedAndIsDeleted) {
    store_session();
    // The scripted 401 takes the place of the double's own answer, which would have accepted this
    // token.
    service_double.script("/api/v1/auth/get-session", unauthorized_answer());
    start();
    ASSERT_TRUE(reaches(R"({"state":"failed","code":"unauthorized"})"));
    EXPECT_FALSE(store->value(kTarget));
    // The refresh replies with success and the failed state as its value, not with an error.
    EXPECT_EQ(call("refresh_account"), (Reply{true, R"({"state":"failed","code":"unauthorized"})"}));
}

TEST_F(AccountTest, AnOfflineServiceKeepsTheSession) {
    store_session();
    // No answer is not a refusal: unlike after a 401, the session stays usable and the entry stays
    // stored, so a later check can still confirm it.
    service_double.set_offline(true);
    start();
    ASSERT_TRUE(reaches(signed_in("offline")));
    EXPECT_EQ(account_events(), (std::vector<std::string>{signed_in("checking"), signed_in("offline")}));
    EXPECT_TRUE(current_session(service()));
    EXPECT_EQ(call("refresh_account"), error("offline"));
    EXPECT_TRUE(store->value(kTarget));
}

TEST_F(AccountTest, AFailedReadFailsWithoutARequestAndSignOutCannotDelete) {
    store_session();
    // One failing read is enough, as the restore does not go on to the service without a token.
    store->fail_next(Operation::read);
    start();
    ASSERT_TRUE(reaches(R"({"state":"failed","code":"credential-storage"})"));
    EXPECT_TRUE(service_double.requests().empty());
    // The sign-out reports the storage error and leaves both the failed state and the entry as
    // they were.
    EXPECT_EQ(call("sign_out"), error("credential-storage"));
    EXPECT_EQ(state(), R"({"state":"failed","code":"credential-storage"})");
    EXPECT_TRUE(store->value(kTarget));
}

// --- Session operations ----------------------------------------------------------------------

TEST_F(AccountTest, SessionHandlesFollowTheSignedInSession) {
    start();
    ASSERT_TRUE(reaches(R"({"state":"signed_out"})"));
    EXPECT_EQ(current_session(service()).error(), CommandError("unauthorized", "Sign in to use shared decks."));

    // The restore has already found an empty store, so the entry and the session in memory are put
    // in place by hand.
    store_session({"u1", "ann@example.com", "Old"});
    {
        // As a sign-in leaves it: the entry's session in memory.
        auto data = service()->lock();
        data->session = SavedSession{kToken, {"u1", "ann@example.com", "Old"}};
    }
    // Taken while the name is still "Old"; the refresh below changes it to "Ann".
    auto handle = current_session(service());
    ASSERT_TRUE(handle);
    ASSERT_TRUE(call("refresh_account").ok);
    EXPECT_EQ(state(), signed_in());
    {
        auto data = service()->lock();
        EXPECT_TRUE(require_same_account(*handle, *data)) << "a rename keeps the handle valid";
    }
    ASSERT_EQ(call("sign_out"), (Reply{true, "null"}));
    {
        auto data = service()->lock();
        // The token and the account id equal those the handle was taken for, so it is the sign-out
        // in between that makes the handle stale.
        data->session = SavedSession{kToken, kAnn};  // the same account signed in again
        EXPECT_EQ(require_same_account(*handle, *data).error(),
                  CommandError("cancelled", "The signed-in account changed."));
    }
}

// --- Timers --------------------------------------------------------------------------------------

TEST_F(AccountTest, ARefreshIsDueThreeHundredSecondsAfterTheLast) {
    store_session();
    start();
    ASSERT_TRUE(reaches(signed_in()));
    ASSERT_TRUE(sees_session_requests(1));
    // The restore's request counts as the last refresh: 299 s after it nothing is due, and one
    // more second makes the 300.
    clock.advance(299s);
    refresh_account_if_due(service());
    EXPECT_TRUE(sees_session_requests(1));
    clock.advance(1s);
    refresh_account_if_due(service());
    // The second call comes right after a refresh was started and must not start another, so the
    // count below is 2 and not 3.
    refresh_account_if_due(service());
    EXPECT_TRUE(sees_session_requests(2));
}

TEST_F(AccountTest, FocusEveryTenSecondsRefreshesAtMostEveryThreeHundred) {
    store_session();
    start();
    ASSERT_TRUE(reaches(signed_in()));
    ASSERT_TRUE(sees_session_requests(1));
    // The clock passes 300, 600 and 900 s and stops at 1190, short of both the next multiple and
    // the half-hour timer. That makes three refreshes. The expected number of events is 2 from the
    // restore plus second / 300: still 2 at 290, 3 at 300 and 5 at 1190. Waiting for it in each
    // round lets a refresh finish before the clock moves on.
    for (int second = 10; second <= 1190; second += 10) {
        clock.advance(10s);
        refresh_account_if_due(service());
        // Each refresh ends with a confirmed "signed_in", after its answer came over loopback.
        ASSERT_TRUE(app.wait_for_event("account-changed", 2 + second / 300, 10s)) << second;
        app.runtime().wait_idle();
    }
    EXPECT_TRUE(sees_session_requests(1 + 3));
    EXPECT_EQ(account_events().size(), 2u + 3u);
}

TEST_F(AccountTest, TheTimerRefreshesEveryHalfHourAndItsFirstTickDoesNothing) {
    store_session();
    start();
    ASSERT_TRUE(reaches(signed_in()));
    ASSERT_TRUE(sees_session_requests(1)) << "the restore's request only";
    // One second short of the 1800 s period, so the request count must stay at the restore's one.
    // The restore also left two events, which makes the timer's first refresh the third.
    clock.advance(1799s);
    EXPECT_TRUE(sees_session_requests(1));
    clock.advance(1s);
    // Each refresh ends with a confirmed "signed_in", after its answer came over loopback.
    ASSERT_TRUE(app.wait_for_event("account-changed", 3, 10s));
    EXPECT_TRUE(sees_session_requests(2));
    clock.advance(1800s);
    ASSERT_TRUE(app.wait_for_event("account-changed", 4, 10s));
    EXPECT_TRUE(sees_session_requests(3));
}

TEST_F(AccountTest, TwoRefreshesAtOnceGiveOneBusy) {
    store_session();
    start();
    ASSERT_TRUE(reaches(signed_in()));
    // Scripted after the restore has its answer, so it is the refresh below that stalls.
    service_double.script("/api/v1/auth/get-session", stalled_answer());
    // The call blocks until its reply comes, so it needs a thread of its own while the test goes
    // on.
    auto first = std::async(std::launch::async, [this] { return call("refresh_account"); });
    // The second request at the double proves that the first refresh is under way; without this
    // wait, the call below could be the one that goes through.
    ASSERT_TRUE(sees_session_requests(2));
    EXPECT_EQ(call("refresh_account"), error("busy"));
    service_double.release();
    service_double.script("/api/v1/auth/get-session", {});
    first.wait();
}

// --- Sign-out ----------------------------------------------------------------------------------

TEST_F(AccountTest, SignOutChecksTheExpectedAccount) {
    start();
    ASSERT_TRUE(reaches(R"({"state":"signed_out"})"));
    // Nobody is signed in, so the expected account cannot match and the command is cancelled
    // instead of succeeding with nothing to do.
    EXPECT_EQ(call("sign_out", R"({"expectedAccount":"u1"})"), error("cancelled"));
    EXPECT_TRUE(service_double.requests().empty());
}

TEST_F(AccountTest, SignOutOfAnotherAccountChangesNothing) {
    store_session();
    start();
    ASSERT_TRUE(reaches(signed_in()));
    // The account is compared before anything is deleted or sent: the one request counted below is
    // the restore's.
    EXPECT_EQ(call("sign_out", R"({"expectedAccount":"u2"})"), error("cancelled"));
    EXPECT_EQ(state(), signed_in());
    EXPECT_TRUE(store->value(kTarget));
    EXPECT_EQ(service_double.requests().size(), 1u);
}

TEST_F(AccountTest, AFailingDeleteKeepsTheLearnerSignedIn) {
    store_session();
    start();
    ASSERT_TRUE(reaches(signed_in()));
    // The learner stays signed in when the entry cannot be removed. If the state changed anyway,
    // the remaining entry would sign the learner in again at the next start.
    store->fail_next(Operation::remove);
    EXPECT_EQ(call("sign_out"), error("credential-storage"));
    EXPECT_EQ(state(), signed_in());
    EXPECT_TRUE(store->value(kTarget));
}

TEST_F(AccountTest, SignOutWhileOfflineStillSignsOutLocally) {
    store_session();
    start();
    ASSERT_TRUE(reaches(signed_in()));
    service_double.set_offline(true);
    // The reply is an error although the local sign-out is complete, so a caller must not take
    // "offline" to mean that the learner is still signed in.
    EXPECT_EQ(call("sign_out", R"({"expectedAccount":"u1"})"), error("offline"));
    EXPECT_EQ(state(), R"({"state":"signed_out"})");
    EXPECT_FALSE(store->value(kTarget));
}

TEST_F(AccountTest, SignOutEndsTheSessionAtTheService) {
    store_session();
    start();
    ASSERT_TRUE(reaches(signed_in()));
    EXPECT_EQ(call("sign_out"), (Reply{true, "null"}));
    EXPECT_EQ(state(), R"({"state":"signed_out"})");
    EXPECT_FALSE(store->value(kTarget));
    const auto requests = service_double.requests();
    // The first request is the restore's check, the second the sign-out.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/api/v1/auth/sign-out");
    EXPECT_FALSE(service_double.session_active(kToken));
    EXPECT_EQ(service()->generation_watch().get(), 1u) << "the new generation is published";
}

TEST_F(AccountTest, AFailureIsShownOnlyForTheGenerationItBelongsTo) {
    store_session();
    start();
    ASSERT_TRUE(reaches(signed_in()));
    // No sign-out has happened, so the current generation is 0. A failure for generation 1 is
    // dropped, while the same failure for 0 is shown.
    fail_if_current(*service(), 1, AccountErrorKind::denied);
    EXPECT_EQ(state(), signed_in());
    fail_if_current(*service(), 0, AccountErrorKind::denied);
    EXPECT_EQ(state(), R"({"state":"failed","code":"denied"})");
    EXPECT_TRUE(current_session(service())) << "the session stays";
}

// --- Locks, prompts and events ---------------------------------------------------------------

TEST_F(AccountTest, AListenerMayReadTheAccountAndEventsKeepTheirOrder) {
    std::vector<std::string> seen;
    std::mutex seen_mutex;
    // The listener runs a command during delivery, so this test would hang if events were sent
    // while holding a lock that the "account" command needs.
    app.listen("account-changed", [&](std::string_view) {
        const auto answer = call("account");
        std::lock_guard lock(seen_mutex);
        seen.push_back(answer.json);
    });
    store_session();
    start();
    ASSERT_TRUE(reaches(signed_in()));
    ASSERT_EQ(call("sign_out"), (Reply{true, "null"}));
    EXPECT_EQ(account_events(),
              (std::vector<std::string>{signed_in("checking"), signed_in(), R"({"state":"signed_out"})"}));
    std::lock_guard lock(seen_mutex);
    // Just the number of answers is checked, since an answer may already show a later state than
    // the event that prompted it.
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(AccountTest, TheAccountAnswersWhileAnUnlockWaitsForTheLearner) {
    store_session();
    start();
    ASSERT_TRUE(reaches(signed_in()));
    // Set before the sign-out starts, so the sign-out is certain to stop at the unlock. It runs on
    // its own thread because its call does not return until the release.
    store->hold(Operation::unlock);
    auto signing_out = std::async(std::launch::async, [this] { return call("sign_out"); });
    ASSERT_TRUE(store->wait_until_held(Operation::unlock));
    EXPECT_EQ(call("account"), (Reply{true, signed_in()}));
    store->release(Operation::unlock);
    EXPECT_EQ(signing_out.get(), (Reply{true, "null"}));
}

TEST_F(AccountTest, ALockedCollectionFailsTheDeleteAtOnce) {
    store_session();
    start();
    ASSERT_TRUE(reaches(signed_in()));
    // In a locked collection the delete depends on the unlock, so a refused unlock ends as a
    // storage error and the session stays.
    store->set_locked(true);
    store->fail_next(Operation::unlock);  // the learner refused to unlock
    EXPECT_EQ(call("sign_out"), error("credential-storage"));
    EXPECT_EQ(state(), signed_in());
}

}  // namespace
}  // namespace fernwick::account
