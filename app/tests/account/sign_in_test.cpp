#include "fernwick/account/sign_in.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../fake_app.hpp"
#include "account_values.hpp"
#include "fernwick/account/service_pages.hpp"
#include "fernwick/account/stored_session.hpp"
#include "fernwick/dispatcher.hpp"
#include "service_double.hpp"

namespace fernwick::account {
namespace {

using namespace std::chrono_literals;
using platform::MemoryCredentialStore;
using Operation = MemoryCredentialStore::Operation;
using testing::FakeApp;
using testing::ScriptedAnswer;
using testing::ServiceDouble;

constexpr std::string_view kCodePath = "/api/v1/auth/device/code";
constexpr std::string_view kTokenPath = "/api/v1/auth/device/token";
constexpr std::string_view kSessionPath = "/api/v1/auth/get-session";
constexpr std::string_view kSignOutPath = "/api/v1/auth/sign-out";
const std::string kDeviceCode = "device-code-0123456789";
const std::string kUserCode = "WDJB-MJHT";
// The token the double issues for kDeviceCode.
const std::string kIssuedToken = "session-token-" + kDeviceCode;
const std::string kSignedIn = R"({"state":"signed_in","account":{"id":"u1","email":"ann@example.com","name":"Ann"}})";
const std::string kSignedOut = R"({"state":"signed_out"})";

std::string failed(std::string_view code) {
    return R"({"state":"failed","code":")" + std::string(code) + R"("})";
}

ScriptedAnswer json_answer(std::uint16_t status, std::string body) {
    ScriptedAnswer answer;
    answer.status = status;
    answer.headers = {{"content-type", "application/json"}};
    answer.body = std::move(body);
    return answer;
}

ScriptedAnswer closed_answer() {
    ScriptedAnswer answer;
    answer.bare_close = true;
    return answer;
}

class SignInTest : public ::testing::Test {
protected:
    SignInTest() {
        register_account_commands(table);
        register_sign_in_commands(table);
        register_service_page_commands(table);
        service_double.add_account({"u1", "ann@example.com", "Ann"});
        service_double.set_next_device_code({kDeviceCode, kUserCode, 600, 5});
    }
    ~SignInTest() override {
        // A sign-in still polling ends here, so that nothing outlives the test.
        if (const auto online = app.states().get<Online>(); online && online->service) {
            cancel_sign_in(*online->service);
        }
        app.runtime().wait_idle();
    }

    // Starts the account service; nothing is stored, so it settles on "signed_out".
    void start() {
        register_online(app, OnlineSetup{"dev.fernwick", service_double.url(), store});
        ASSERT_TRUE(reaches(kSignedOut));
        ASSERT_TRUE(service()->lock()->entry);
    }
    std::shared_ptr<AccountService> service() { return app.states().get<Online>()->service; }
    std::string state() {
        auto data = service()->lock();
        return account_state_json(data->state);
    }
    std::uint64_t generation() { return service()->lock()->generation; }
    bool reaches(const std::string& expected) {
        for (int i = 0; i < 2000; ++i) {
            app.runtime().wait_idle();
            if (state() == expected) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    Reply call(std::string name) { return testing::invoke(dispatcher, std::move(name)); }
    std::vector<std::string> account_events() {
        app.runtime().wait_idle();
        std::vector<std::string> payloads;
        for (const auto& event : app.events()) {
            if (event.name == "account-changed") payloads.push_back(event.payload);
        }
        return payloads;
    }
    std::vector<testing::RecordedRequest> requests_to(std::string_view path) {
        std::vector<testing::RecordedRequest> found;
        for (auto& request : service_double.requests()) {
            if (request.target == path) found.push_back(std::move(request));
        }
        return found;
    }
    // Lets every request under way come back and be handled: no auth call is left waiting and
    // the runtime has nothing to do.
    void settle() {
        for (int i = 0; i < 2000; ++i) {
            app.runtime().wait_idle();
            if (service()->calls_in_flight() == 0) {
                app.runtime().wait_idle();
                if (service()->calls_in_flight() == 0) return;
            }
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "a request did not come back";
    }
    // Moves virtual time by whole seconds, settling after each.
    void pass(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            clock.advance(1s);
            settle();
        }
    }
    struct Timeline {
        std::vector<int> waits;  // seconds before each request to `path`, each from the one before
        int ended_at = -1;       // when the state value left "pending"
    };
    // Runs the sign-in second by second for at most `limit` seconds, noting when requests to
    // `path` arrive at the double, until the state value leaves "pending".
    Timeline follow(std::string_view path, int limit = 700) {
        Timeline timeline;
        std::size_t seen = requests_to(path).size();
        int last = 0;
        for (int second = 1; second <= limit; ++second) {
            pass(1);
            if (const auto now = requests_to(path).size(); now > seen) {
                timeline.waits.push_back(second - last);
                last = second;
                seen = now;
            }
            if (!state().starts_with(R"({"state":"pending")")) {
                timeline.ended_at = second;
                break;
            }
        }
        return timeline;
    }
    std::string flow_json(std::int64_t started_ms, std::string_view user_code = kUserCode) {
        return R"({"user_code":")" + std::string(user_code) + R"(","verification_uri":")" + service_double.url() +
               "/connect?user_code=" + std::string(user_code) + R"(","expires_at":)" +
               std::to_string(started_ms + 600000) + "}";
    }
    // A started sign-in, pending.
    void start_pending() {
        const auto started = call("start_sign_in");
        ASSERT_TRUE(started.ok) << started.json;
        ASSERT_TRUE(state().starts_with(R"({"state":"pending")"));
    }

    ServiceDouble service_double;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    ManualClock clock;
    FakeApp app{clock};
    CommandTable table;
    Dispatcher dispatcher{app, table};
};

// --- Starting and signing in ------------------------------------------------------------------

TEST_F(SignInTest, AStartShowsTheFlowOpensThePageAndApprovalSignsIn) {
    start();
    const auto started_ms = utc_now_ms(clock);
    const std::string flow = flow_json(started_ms);
    const std::string page = service_double.url() + "/connect?user_code=" + kUserCode;
    EXPECT_EQ(call("start_sign_in"), (Reply{true, flow}));
    EXPECT_EQ(app.opened(), std::vector<std::string>{page}) << "the page is opened before the answer";
    EXPECT_EQ(account_events(), (std::vector<std::string>{kSignedOut, R"({"state":"starting"})",
                                                          R"({"state":"pending","flow":)" + flow + "}"}));
    const auto code_requests = requests_to(kCodePath);
    ASSERT_EQ(code_requests.size(), 1u);
    EXPECT_EQ(code_requests[0].method, "POST");
    EXPECT_EQ(code_requests[0].body, R"({"client_id":"fernwick-windows"})");
    EXPECT_EQ(code_requests[0].header("content-type"), "application/json");
    EXPECT_FALSE(code_requests[0].header("authorization"));
    const auto started_generation = generation();
    EXPECT_EQ(started_generation, 1u);

    pass(5);
    ASSERT_EQ(requests_to(kTokenPath).size(), 1u);
    service_double.approve_device(kUserCode, "u1");
    pass(5);
    EXPECT_EQ(state(), kSignedIn);
    EXPECT_EQ(account_events().back(), kSignedIn);
    const auto token_requests = requests_to(kTokenPath);
    ASSERT_EQ(token_requests.size(), 2u);
    for (const auto& request : token_requests) {
        EXPECT_EQ(request.body, R"({"client_id":"fernwick-windows","device_code":")" + kDeviceCode +
                                    R"(","grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");
        EXPECT_EQ(request.header("content-type"), "application/json");
        EXPECT_FALSE(request.header("authorization"));
    }
    EXPECT_EQ(requests_to(kSessionPath).at(0).header("authorization"), "Bearer " + kIssuedToken);
    EXPECT_EQ(store->value(kTarget), stored_session_text({kIssuedToken, kAnn}));
    EXPECT_EQ(generation(), started_generation);
    EXPECT_TRUE(requests_to(kSignOutPath).empty());
    EXPECT_TRUE(call("refresh_account").ok) << "the refresh gate was given back";
}

TEST_F(SignInTest, WhilePendingAStartAnswersTheSameFlowAndDoesNothingElse) {
    start();
    const auto first = call("start_sign_in");
    ASSERT_TRUE(first.ok);
    const auto events = account_events().size();
    EXPECT_EQ(call("start_sign_in"), first);
    EXPECT_EQ(service_double.requests().size(), 1u);
    EXPECT_EQ(app.opened().size(), 1u);
    EXPECT_EQ(account_events().size(), events);
}

TEST_F(SignInTest, AStartWithASessionOrDuringARefreshIsBusyAndChangesNothing) {
    using Kind = AccountState::Kind;
    start();
    for (const auto kind : {Kind::signed_in, Kind::checking, Kind::offline}) {
        const auto state_value = AccountState::with_account(kind, kAnn);
        {
            auto data = service()->lock();
            data->session = SavedSession{"tok_0123456789abcdef", kAnn};
            data->state = state_value;
        }
        EXPECT_EQ(call("start_sign_in"), error("busy")) << account_state_json(state_value);
        EXPECT_EQ(state(), account_state_json(state_value));
    }
    {
        auto data = service()->lock();
        data->session.reset();
        data->state = AccountState::of(Kind::signed_out);
    }
    {
        const auto refreshing = service()->try_refresh_gate();
        EXPECT_EQ(call("start_sign_in"), error("busy"));
    }
    EXPECT_EQ(state(), kSignedOut);
    EXPECT_EQ(generation(), 0u);
    EXPECT_TRUE(service_double.requests().empty());
    EXPECT_TRUE(app.opened().empty());
    EXPECT_EQ(account_events(), std::vector<std::string>{kSignedOut});
}

TEST_F(SignInTest, AfterARestoreThatCouldNotReadTheStoreAStartFailsAndKeepsTheState) {
    store->fail_next(Operation::read);
    register_online(app, OnlineSetup{"dev.fernwick", service_double.url(), store});
    ASSERT_TRUE(reaches(failed("credential-storage")));
    EXPECT_EQ(call("start_sign_in"), error("credential-storage"));
    EXPECT_EQ(state(), failed("credential-storage"));
    EXPECT_EQ(generation(), 0u);
    EXPECT_TRUE(service_double.requests().empty());
    const auto refreshed = call("refresh_account");
    EXPECT_NE(refreshed, error("busy")) << "the refresh gate was given back";
}

TEST_F(SignInTest, CodeAnswersThatBreakTheRulesFailAndOthersAreRead) {
    start();
    const std::string uri = R"("verification_uri":")" + service_double.url() + R"(/connect")";
    const std::string device = R"("device_code":")" + kDeviceCode + R"(")";
    const std::string user = R"("user_code":"WDJB-MJHT")";
    const auto body = [&](std::string device_part, std::string user_part, std::string uri_part, std::string rest) {
        return "{" + device_part + "," + user_part + "," + uri_part + "," + rest + "}";
    };
    struct Case {
        std::string name;
        ScriptedAnswer answer;
        std::string code;  // empty: read
    };
    const std::vector<Case> cases = {
        {"interval 4", json_answer(200, body(device, user, uri, R"("expires_in":600,"interval":4)")), "invalid-response"},
        {"interval 61", json_answer(200, body(device, user, uri, R"("expires_in":600,"interval":61)")), "invalid-response"},
        {"expires_in 0", json_answer(200, body(device, user, uri, R"("expires_in":0,"interval":5)")), "invalid-response"},
        {"expires_in 601", json_answer(200, body(device, user, uri, R"("expires_in":601,"interval":5)")), "invalid-response"},
        {"expires_in 300.0", json_answer(200, body(device, user, uri, R"("expires_in":300.0,"interval":5)")), "invalid-response"},
        {"interval -5", json_answer(200, body(device, user, uri, R"("expires_in":600,"interval":-5)")), "invalid-response"},
        {"no interval", json_answer(200, body(device, user, uri, R"("expires_in":600)")), "invalid-response"},
        {"repeated interval", json_answer(200, body(device, user, uri, R"("expires_in":600,"interval":5,"interval":5)")), "invalid-response"},
        {"user code of 21 bytes", json_answer(200, body(device, R"("user_code":"ABCDEFGHIJ-KLMNOPQRST")", uri, R"("expires_in":600,"interval":5)")), "invalid-response"},
        {"user code with a space", json_answer(200, body(device, R"("user_code":"WDJB MJHT")", uri, R"("expires_in":600,"interval":5)")), "invalid-response"},
        {"empty user code", json_answer(200, body(device, R"("user_code":"")", uri, R"("expires_in":600,"interval":5)")), "invalid-response"},
        {"device code of 15 bytes", json_answer(200, body(R"("device_code":"device-code-012")", user, uri, R"("expires_in":600,"interval":5)")), "invalid-response"},
        {"address with a trailing slash", json_answer(200, body(device, user, R"("verification_uri":")" + service_double.url() + R"(/connect/")", R"("expires_in":600,"interval":5)")), "invalid-response"},
        {"not JSON", json_answer(200, "<html>"), "invalid-response"},
        {"array of 4", json_answer(200, R"([")" + kDeviceCode + R"(","WDJB-MJHT",")" + service_double.url() + R"(/connect",600])"), "invalid-response"},
        {"status 401", json_answer(401, "{}"), "unauthorized"},
        {"status 429", json_answer(429, "{}"), "rate-limited"},
        {"status 500", json_answer(500, "{}"), "server"},
        {"status 302", json_answer(302, "{}"), "server"},
        {"status 400 with a code", json_answer(400, body(device, user, uri, R"("expires_in":600,"interval":5)")), "server"},
        {"closed unanswered", closed_answer(), "offline"},
        {"extra keys", json_answer(200, body(device, user, uri, R"("expires_in":600,"interval":5,"extra":{"a":[1]})")), ""},
        {"array of 5", json_answer(200, R"([")" + kDeviceCode + R"(","WDJB-MJHT",")" + service_double.url() + R"(/connect",600,5])"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_double.script(std::string(kCodePath), c.answer);
        const auto events = account_events().size();
        const auto answer = call("start_sign_in");
        if (c.code.empty()) {
            EXPECT_EQ(answer, (Reply{true, flow_json(utc_now_ms(clock))}));
            EXPECT_TRUE(state().starts_with(R"({"state":"pending")"));
            ASSERT_EQ(call("cancel_sign_in"), (Reply{true, "null"}));
            settle();
            continue;
        }
        EXPECT_EQ(answer, error(c.code));
        EXPECT_EQ(state(), failed(c.code));
        const auto all = account_events();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(events), all.end()),
                  (std::vector<std::string>{R"({"state":"starting"})", failed(c.code)}));
    }
    EXPECT_EQ(app.opened().size(), 2u) << "only the read answers open a page";
}

// --- Polling ------------------------------------------------------------------------------------

TEST_F(SignInTest, SlowDownAddsFiveSecondsUpToAMinute) {
    start();
    service_double.script(std::string(kTokenPath), json_answer(400, R"({"error":"slow_down"})"));
    start_pending();
    const auto timeline = follow(kTokenPath);
    EXPECT_EQ(timeline.waits, (std::vector<int>{5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 60, 60, 60}));
    EXPECT_EQ(timeline.ended_at, 600);
    EXPECT_EQ(state(), failed("expired"));
}

TEST_F(SignInTest, AnUnreachableServiceDoublesTheWaitUntilTheCodeExpires) {
    start();
    start_pending();
    service_double.set_offline(true);
    const auto timeline = follow(kTokenPath);
    EXPECT_EQ(timeline.waits, (std::vector<int>{5, 10, 20, 40, 60, 60, 60, 60, 60, 60, 60, 60}));
    EXPECT_EQ(timeline.ended_at, 600);
    EXPECT_EQ(state(), failed("expired"));
    service_double.set_offline(false);
    EXPECT_TRUE(call("start_sign_in").ok) << "the refresh gate was given back";
}

TEST_F(SignInTest, PendingKeepsTheIntervalAndUnknownErrorsCountAsServerFailures) {
    start();
    start_pending();
    const auto pending = follow(kTokenPath, 15);
    EXPECT_EQ(pending.waits, (std::vector<int>{5, 5, 5}));
    for (const std::string text : {"invalid_request", "Authorization_Pending"}) {
        SCOPED_TRACE(text);
        service_double.script(std::string(kTokenPath), json_answer(400, R"({"error":")" + text + R"("})"));
        const auto doubled = follow(kTokenPath, 35);
        EXPECT_EQ(doubled.waits, (std::vector<int>{5, 10, 20}));
        EXPECT_TRUE(state().starts_with(R"({"state":"pending")"));
        ASSERT_EQ(call("cancel_sign_in"), (Reply{true, "null"}));
        settle();
        service_double.set_next_device_code({kDeviceCode, kUserCode, 600, 5});
        service_double.script(std::string(kTokenPath), json_answer(400, R"({"error":"authorization_pending"})"));
        start_pending();
        follow(kTokenPath, 5);
    }
}

TEST_F(SignInTest, TokenAnswersEndInTheirClass) {
    start();
    struct Case {
        std::uint16_t status;
        std::string body;
        std::string end;  // the state value at the end
    };
    const std::string token = R"("access_token":"session-token-0123456789")";
    const std::vector<Case> cases = {
        {200, "{" + token + R"(,"token_type":"BEARER"})", kSignedIn},
        {200, "{" + token + R"(,"token_type":"Bearer","expires_in":5})", kSignedIn},
        {200, "{" + token + R"(,"token_type":"mac"})", failed("invalid-response")},
        {200, "{" + token + R"(,"token_type":5})", failed("invalid-response")},
        {200, "{" + token + "}", failed("invalid-response")},
        {200, R"({"access_token":"short","token_type":"bearer"})", failed("invalid-response")},
        {200, "[]", failed("invalid-response")},
        {400, R"({"error":"access_denied"})", failed("denied")},
        {400, R"({"error":"expired_token"})", failed("expired")},
        {400, R"({"error":"invalid_grant"})", failed("expired")},
        {401, R"({"error":"authorization_pending"})", failed("unauthorized")},
    };
    service_double.add_session("session-token-0123456789", "u1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        service_double.script(std::string(kTokenPath), json_answer(c.status, c.body));
        start_pending();
        pass(5);
        EXPECT_EQ(state(), c.end);
        if (c.end == kSignedIn) {
            ASSERT_EQ(call("sign_out"), (Reply{true, "null"}));
            service_double.add_session("session-token-0123456789", "u1");
        }
    }
}

TEST_F(SignInTest, ATokenAnsweredAfterTheDeadlineIsSignedOut) {
    start();
    service_double.set_next_device_code({kDeviceCode, kUserCode, 10, 5});
    auto late = json_answer(200, R"({"access_token":"session-token-late-0001","token_type":"bearer"})");
    late.stall = ScriptedAnswer::Stall::before_head;
    service_double.script(std::string(kTokenPath), late);
    service_double.add_session("session-token-late-0001", "u1");
    start_pending();
    clock.advance(5s);
    ASSERT_TRUE(service_double.wait_for_requests(2));
    clock.advance(6s);  // past the deadline, within the request's time-out
    app.runtime().wait_idle();
    EXPECT_TRUE(state().starts_with(R"({"state":"pending")")) << "a request in flight is not interrupted";
    service_double.release();
    ASSERT_TRUE(reaches(failed("expired")));
    settle();
    const auto sign_outs = requests_to(kSignOutPath);
    ASSERT_EQ(sign_outs.size(), 1u);
    EXPECT_EQ(sign_outs[0].header("authorization"), "Bearer session-token-late-0001");
    EXPECT_FALSE(service_double.session_active("session-token-late-0001"));
    EXPECT_TRUE(requests_to(kSessionPath).empty());
    EXPECT_FALSE(store->value(kTarget));
}

// --- Reading the account ----------------------------------------------------------------------

TEST_F(SignInTest, AnUnreachableAccountIsRetriedUntilTheDeadline) {
    start();
    service_double.script(std::string(kSessionPath), closed_answer());
    start_pending();
    service_double.approve_device(kUserCode, "u1");
    const auto timeline = follow(kSessionPath);
    ASSERT_GE(timeline.waits.size(), 5u);
    EXPECT_EQ(std::vector<int>(timeline.waits.begin(), timeline.waits.begin() + 5), (std::vector<int>{5, 5, 10, 20, 40}))
        << "the first read follows the token at 5 s";
    EXPECT_EQ(timeline.ended_at, 600);
    EXPECT_EQ(state(), failed("expired"));
    settle();
    ASSERT_EQ(requests_to(kSignOutPath).size(), 1u);
    EXPECT_EQ(requests_to(kSignOutPath)[0].header("authorization"), "Bearer " + kIssuedToken);
    EXPECT_FALSE(service_double.session_active(kIssuedToken));
}

TEST_F(SignInTest, AnUnreadableAccountSignsTheTokenOutBeforeTheFailureShows) {
    start();
    service_double.script(std::string(kSessionPath), json_answer(200, R"({"user":{"id":"u1"}})"));
    auto held = json_answer(200, R"({"success":true})");
    held.stall = ScriptedAnswer::Stall::before_head;
    service_double.script(std::string(kSignOutPath), held);
    start_pending();
    service_double.approve_device(kUserCode, "u1");
    clock.advance(5s);
    ASSERT_TRUE(service_double.wait_for_requests(4));  // code, token, account, sign-out
    app.runtime().wait_idle();
    EXPECT_TRUE(state().starts_with(R"({"state":"pending")")) << "the sign-out comes first";
    service_double.release();
    ASSERT_TRUE(reaches(failed("invalid-response")));
    EXPECT_EQ(requests_to(kSignOutPath).at(0).header("authorization"), "Bearer " + kIssuedToken);
    EXPECT_FALSE(store->value(kTarget));
    EXPECT_FALSE(service()->lock()->session);
}

TEST_F(SignInTest, ASessionThatCannotBeStoredIsSignedOut) {
    start();
    start_pending();
    service_double.approve_device(kUserCode, "u1");
    store->fail_next(Operation::write);
    pass(5);
    EXPECT_EQ(state(), failed("credential-storage"));
    ASSERT_EQ(requests_to(kSignOutPath).size(), 1u);
    EXPECT_FALSE(service_double.session_active(kIssuedToken));
    EXPECT_FALSE(service()->lock()->session);
    EXPECT_TRUE(call("start_sign_in").ok) << "the refresh gate was given back";
}

// --- Cancelling -----------------------------------------------------------------------------------

TEST_F(SignInTest, CancelDuringTheFirstWaitEndsTheTaskWithoutATokenRequest) {
    start();
    start_pending();
    pass(2);
    EXPECT_EQ(call("cancel_sign_in"), (Reply{true, "null"}));
    EXPECT_EQ(state(), kSignedOut);
    EXPECT_EQ(generation(), 2u);
    pass(10);
    EXPECT_TRUE(requests_to(kTokenPath).empty());
    EXPECT_EQ(account_events().back(), kSignedOut);
    service_double.set_next_device_code({kDeviceCode, "ABCD-EFGH", 600, 5});
    const auto again = call("start_sign_in");
    EXPECT_TRUE(again.ok) << "the task gave the gate back: " << again.json;
}

TEST_F(SignInTest, CancelDuringTheCodeRequestStandsAndTheStartAnswersCancelled) {
    start();
    auto held = json_answer(500, "{}");
    held.stall = ScriptedAnswer::Stall::before_head;
    service_double.script(std::string(kCodePath), held);
    auto starting = std::async(std::launch::async, [this] { return call("start_sign_in"); });
    ASSERT_TRUE(service_double.wait_for_requests(1));
    EXPECT_EQ(call("cancel_sign_in"), (Reply{true, "null"}));
    EXPECT_EQ(state(), kSignedOut);
    service_double.release();
    EXPECT_EQ(starting.get(), error("cancelled"));
    EXPECT_EQ(state(), kSignedOut);
    EXPECT_EQ(account_events(), (std::vector<std::string>{kSignedOut, R"({"state":"starting"})", kSignedOut}));
}

TEST_F(SignInTest, CancelWhenNothingIsStartingDoesNothing) {
    start();
    EXPECT_EQ(call("cancel_sign_in"), (Reply{true, "null"}));
    EXPECT_EQ(generation(), 0u);
    EXPECT_EQ(account_events(), std::vector<std::string>{kSignedOut});
}

TEST_F(SignInTest, SignOutWhilePendingEndsTheTaskWithoutTouchingTheState) {
    start();
    start_pending();
    service_double.approve_device(kUserCode, "u1");
    EXPECT_EQ(call("sign_out"), (Reply{true, "null"}));
    EXPECT_EQ(state(), kSignedOut);
    pass(10);
    EXPECT_EQ(state(), kSignedOut);
    EXPECT_TRUE(requests_to(kTokenPath).empty());
    EXPECT_EQ(account_events().back(), kSignedOut);
}

TEST_F(SignInTest, NothingOfTheCodesOrTheTokenReachesStandardError) {
    ::testing::internal::CaptureStderr();
    start();
    start_pending();
    pass(5);
    service_double.approve_device(kUserCode, "u1");
    pass(5);
    ASSERT_EQ(state(), kSignedIn);
    ASSERT_EQ(call("sign_out"), (Reply{true, "null"}));
    service_double.set_next_device_code({kDeviceCode, kUserCode, 600, 5});
    service_double.script(std::string(kTokenPath), json_answer(200, R"({"access_token":"x","token_type":"bearer"})"));
    start_pending();
    pass(5);
    ASSERT_EQ(state(), failed("invalid-response"));
    const auto written = ::testing::internal::GetCapturedStderr();
    for (const auto& secret : {kDeviceCode, kUserCode, kIssuedToken}) {
        EXPECT_EQ(written.find(secret), std::string::npos) << written;
    }
    EXPECT_TRUE(app.reported().empty());
}

}  // namespace
}  // namespace fernwick::account
