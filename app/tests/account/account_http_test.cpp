/*
 * Checks how the account code reads the service's answers: the bounded JSON reader, the fetch of a
 * session's user and the sign-out built for the same client. A fixture joins a scripted double of
 * the service, a hand-driven clock, a runtime and an HTTP client, and its helpers turn the
 * callback calls into blocking ones through a promise and a future. A test scripts an answer for a
 * path, or gives the double an account and a session, then makes the call and compares the value
 * or error kind. The client's time-out follows the hand-driven clock, while the tests' own waits
 * run in real time.
 */
#include "fernwick/account/account_http.hpp"

#include <gtest/gtest.h>

#include <future>

#include "service_double.hpp"

namespace fernwick::account {
namespace {

using namespace std::chrono_literals;
using fernwick::testing::answer;
using fernwick::testing::ScriptedAnswer;
using fernwick::testing::ServiceDouble;

const std::string kBearerToken = "tok-ABCDEFGHIJKLMNOP.0123456789_z";

// The limit of 20 seconds is real time, so a call that never answers ends the run instead of
// hanging it.
template <class T>
T wait_for(std::future<T>& future) {
    if (future.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "the call did not end";
        // Returning is no option here: the callbacks hold references to a promise on the caller's
        // stack, and a late answer would write to it after that frame is gone.
        std::abort();
    }
    return future.get();
}

// A JSON string value whose text is exactly `size` bytes.
std::string json_text_of_size(std::size_t size) {
    // The two quotes count towards the size, so 16384 gives 16,382 letters between them. A size
    // below 2 would wrap around, as the type is unsigned.
    return "\"" + std::string(size - 2, 'x') + "\"";
}

// The values go into the JSON text unescaped, so they must hold no quote, backslash or control
// character.
std::string session_body(const std::string& id, const std::string& email, const std::string& name) {
    return R"({"user":{"id":")" + id + R"(","email":")" + email + R"(","name":")" + name + R"("}})";
}

class AuthCallTest : public ::testing::Test {
protected:
    AuthCallTest() : runtime(clock) {
        auto built = service::HttpClient::build(double_.url(), clock);
        EXPECT_TRUE(built);
        client = std::move(*built);
    }

    // Runs the reader on any path without a token, and shows its status and parsed body before the
    // session rules are applied. The call's handle and the promise both stay in scope until the
    // answer is there.
    std::expected<AuthAnswer, AccountErrorKind> read(const std::string& path) {
        std::promise<std::expected<AuthAnswer, AccountErrorKind>> promise;
        auto future = promise.get_future();
        service::HttpRequest request;
        request.url = client->address(path);
        auto call = read_auth_response(runtime, *client, std::move(request),
                                     [&](std::expected<AuthAnswer, AccountErrorKind> answer) { promise.set_value(std::move(answer)); });
        return wait_for(future);
    }

    std::expected<AccountView, AccountErrorKind> fetch(const std::string& token = kBearerToken) {
        std::promise<std::expected<AccountView, AccountErrorKind>> promise;
        auto future = promise.get_future();
        auto call = fetch_session(runtime, *client, token,
                                  [&](std::expected<AccountView, AccountErrorKind> account) { promise.set_value(std::move(account)); });
        return wait_for(future);
    }

    std::expected<void, AccountErrorKind> sign_out(const std::string& token = kBearerToken) {
        std::promise<std::expected<void, AccountErrorKind>> promise;
        auto future = promise.get_future();
        auto call = post_sign_out(runtime, *client, token,
                                  [&](std::expected<void, AccountErrorKind> done) { promise.set_value(done); });
        return wait_for(future);
    }

    // The order matters: the runtime is built on the clock, so the clock comes first, and
    // destruction runs backwards, so the client goes before the runtime, clock and double it was
    // set up with.
    ServiceDouble double_;
    ManualClock clock;
    Runtime runtime;
    std::unique_ptr<service::HttpClient> client;
};

TEST_F(AuthCallTest, UnusableStatusesAndOversizedLengthsAnswerWithoutWaitingForTheBody) {
    const std::vector<std::pair<std::uint16_t, AccountErrorKind>> statuses = {
        {401, AccountErrorKind::unauthorized},
        {403, AccountErrorKind::server},
        {429, AccountErrorKind::rate_limited},
        {503, AccountErrorKind::server},
        {200, AccountErrorKind::invalid_response},  // with a declared length of 16,385
    };
    for (const auto& [status, kind] : statuses) {
        ScriptedAnswer stalled = answer(status, std::string(100, ' '));
        stalled.stall = ScriptedAnswer::Stall::mid_body;
        // No byte of the body is sent, and the clock is never advanced here, so the read can end
        // only if the status or declared length alone settles it.
        stalled.stall_after = 0;
        // One byte over the 16,384 that the next test accepts. Without it the status 200 would
        // give the reader a reason to wait for the body.
        if (status == 200) stalled.declared_length = 16385;
        double_.script("/stalled", stalled);
        const auto read_answer = read("/stalled");
        ASSERT_FALSE(read_answer) << status;
        EXPECT_EQ(read_answer.error(), kind) << status;
    }
    // The stalls must last until every status is checked, or an answer could come from a finished
    // body.
    double_.release();
}

TEST_F(AuthCallTest, TheAnswerReaderKeepsItsBoundsAndClassesEachAnswer) {
    ScriptedAnswer chunked = answer(200, json_text_of_size(16385));
    // In pieces of 4,000 bytes the limit is passed only in the fifth, at 16,000 + 385, so the
    // reader has to count the bytes as they arrive.
    chunked.chunk_size = 4000;
    ScriptedAnswer cut = answer(200, R"({"user":null})");
    // Five of the body's 13 bytes arrive before the cut. The result below is offline, not
    // invalid_response: a broken transfer is told apart from a complete answer that is not JSON.
    cut.cut_after = 5;
    double_.script("/exact", answer(200, json_text_of_size(16384)));
    double_.script("/over", chunked);
    double_.script("/bad-request", answer(400, R"({"error":"authorization_pending"})"));
    double_.script("/not-json", answer(200, "<html>"));
    double_.script("/empty", answer(204, ""));
    double_.script("/missing", answer(404, "<html>"));
    double_.script("/cut", cut);

    const auto exact = read("/exact");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->status, 200);
    // 16,384 bytes less the two quotes.
    EXPECT_EQ(exact->body.get<std::string>().size(), 16382u);

    // A 400 with JSON is an answer to this reader, which leaves the error text to its caller; the
    // session fetch below turns the same status into a server error.
    const auto bad_request = read("/bad-request");
    ASSERT_TRUE(bad_request);
    EXPECT_EQ(bad_request->status, 400);
    EXPECT_EQ(bad_request->body["error"], "authorization_pending");

    // The status decides before the body does: the same HTML text is invalid_response with 200 but
    // server with 404.
    const std::vector<std::pair<std::string, AccountErrorKind>> failures = {
        {"/over", AccountErrorKind::invalid_response},    {"/not-json", AccountErrorKind::invalid_response},
        {"/empty", AccountErrorKind::invalid_response},   {"/missing", AccountErrorKind::server},
        {"/cut", AccountErrorKind::offline},
    };
    for (const auto& [path, kind] : failures) {
        const auto failed = read(path);
        ASSERT_FALSE(failed) << path;
        EXPECT_EQ(failed.error(), kind) << path;
    }
}

TEST_F(AuthCallTest, FetchSessionReadsTheUserWithinItsBounds) {
    struct Case {
        const char* name;
        std::uint16_t status;
        std::string body;
        std::expected<AccountView, AccountErrorKind> result;
    };
    const auto invalid = std::unexpected(AccountErrorKind::invalid_response);
    // The length limits are tested on both sides: 128 and 129 for the id, 254 and 255 for the
    // e-mail (249 or 250 letters plus the five of "@b.io"), 800 and 801 for the name. A body of
    // null means no session and so unauthorized, while an object whose user is null or absent is
    // malformed. A repeated key is refused rather than letting one of the two ids win.
    const std::vector<Case> cases = {
        {"account", 200, session_body("u1", "a@b.c", "Ana"), AccountView{"u1", "a@b.c", "Ana"}},
        {"extra keys", 200, R"({"session":{"expires":1},"user":{"name":"Ana","id":"u1","email":"a@b.c","image":null}})",
         AccountView{"u1", "a@b.c", "Ana"}},
        {"array form", 200, R"({"user":["u1","a@b.c","Ana"]})", AccountView{"u1", "a@b.c", "Ana"}},
        {"null body", 200, "null", std::unexpected(AccountErrorKind::unauthorized)},
        {"null user", 200, R"({"user":null})", invalid},
        {"no user", 200, R"({"session":{}})", invalid},
        {"array body", 200, R"([{"id":"u1","email":"a@b.c","name":"Ana"}])", invalid},
        {"repeated key", 200, R"({"user":{"id":"u1","email":"a@b.c","name":"Ana","id":"u2"}})", invalid},
        {"empty id", 200, session_body("", "a@b.c", "Ana"), invalid},
        {"id of 128", 200, session_body(std::string(128, 'i'), "a@b.c", "Ana"),
         AccountView{std::string(128, 'i'), "a@b.c", "Ana"}},
        {"id of 129", 200, session_body(std::string(129, 'i'), "a@b.c", "Ana"), invalid},
        {"e-mail without at sign", 200, session_body("u1", "ab.c", "Ana"), invalid},
        {"e-mail of 254", 200, session_body("u1", std::string(249, 'e') + "@b.io", "Ana"),
         AccountView{"u1", std::string(249, 'e') + "@b.io", "Ana"}},
        {"e-mail of 255", 200, session_body("u1", std::string(250, 'e') + "@b.io", "Ana"), invalid},
        {"empty name", 200, session_body("u1", "a@b.c", ""), AccountView{"u1", "a@b.c", ""}},
        {"name of 800", 200, session_body("u1", "a@b.c", std::string(800, 'n')),
         AccountView{"u1", "a@b.c", std::string(800, 'n')}},
        {"name of 801", 200, session_body("u1", "a@b.c", std::string(801, 'n')), invalid},
        {"redirect", 302, session_body("u1", "a@b.c", "Ana"), std::unexpected(AccountErrorKind::server)},
        {"400 with JSON", 400, R"({"error":"bad"})", std::unexpected(AccountErrorKind::server)},
        {"401", 401, "", std::unexpected(AccountErrorKind::unauthorized)},
    };
    for (const auto& c : cases) {
        double_.script("/api/v1/auth/get-session", answer(c.status, c.body));
        EXPECT_EQ(fetch(), c.result) << c.name;
    }
    // The calls differ only in their answers, so the first request stands for the rest.
    const auto requests = double_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + kBearerToken);
    EXPECT_TRUE(requests[0].body.empty());
}

TEST_F(AuthCallTest, SignOutPostsAnEmptyObjectAndCountsAGoneSessionAsEnded) {
    // A 401 is success, as the session to be ended is already gone. A 204 fails although its
    // status is a success, because its empty body is not JSON.
    const std::vector<std::tuple<std::uint16_t, std::string, std::expected<void, AccountErrorKind>>> cases = {
        {200, "{}", {}},
        {204, "", std::unexpected(AccountErrorKind::invalid_response)},
        {401, "", {}},
        {403, "", std::unexpected(AccountErrorKind::server)},
        {429, "", std::unexpected(AccountErrorKind::rate_limited)},
        {404, "{}", std::unexpected(AccountErrorKind::server)},
    };
    for (const auto& [status, body, result] : cases) {
        double_.script("/api/v1/auth/sign-out", answer(status, body));
        EXPECT_EQ(sign_out(), result) << status;
    }
    const auto request = double_.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/v1/auth/sign-out");
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("authorization"), "Bearer " + kBearerToken);
}

TEST_F(AuthCallTest, CallsThatCannotReachTheServiceAreOffline) {
    double_.set_offline(true);
    EXPECT_EQ(fetch(), std::unexpected(AccountErrorKind::offline));
    EXPECT_EQ(sign_out(), std::unexpected(AccountErrorKind::offline));
}

TEST_F(AuthCallTest, AStalledSessionAnswerIsOfflineAtTheClientsTimeOut) {
    ScriptedAnswer stalled;
    stalled.stall = ScriptedAnswer::Stall::before_head;
    double_.script("/api/v1/auth/get-session", stalled);
    std::promise<std::expected<AccountView, AccountErrorKind>> promise;
    auto future = promise.get_future();
    auto call = fetch_session(runtime, *client, kBearerToken,
                              [&](std::expected<AccountView, AccountErrorKind> account) { promise.set_value(account); });
    // The request must have reached the double before the clock moves; otherwise the time could
    // pass before the call's time-out has begun.
    ASSERT_TRUE(double_.wait_for_requests(1));
    clock.advance(14s);
    // At 14 seconds the call must still be open; the next second brings it to 15 and ends it. The
    // 50 ms are real time, giving a wrongly early answer the chance to show.
    EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout);
    clock.advance(1s);
    EXPECT_EQ(wait_for(future), std::unexpected(AccountErrorKind::offline));
    double_.release();
}

// Nothing is scripted here, so the double's own session state decides the answers: the first
// sign-out ends the session, the next fetch is unauthorized, and a second sign-out still succeeds.
TEST_F(AuthCallTest, TheDoublesSessionsAnswerFetchAndSignOut) {
    double_.add_account({"u7", "seven@example.com", "Seven"});
    double_.add_session(kBearerToken, "u7");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fetch(), (AccountView{"u7", "seven@example.com", "Seven"}));
    EXPECT_EQ(sign_out(), (std::expected<void, AccountErrorKind>{}));
    EXPECT_FALSE(double_.session_active(kBearerToken));
    EXPECT_EQ(fetch(), std::unexpected(AccountErrorKind::unauthorized));
    EXPECT_EQ(sign_out(), (std::expected<void, AccountErrorKind>{}));
    const std::string written = ::testing::internal::GetCapturedStderr();
    // The captured text spans all four calls, accepted and refused, and the bearer token must not
    // appear in it.
    EXPECT_EQ(written.find(kBearerToken), std::string::npos);
}

}  // namespace
}  // namespace fernwick::account
