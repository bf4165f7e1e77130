/*
 * Runs HttpClient against a scripted HTTP service on loopback and checks both ends of each
 * exchange: what the service received, and what the receiver was told. A typical test scripts an
 * answer for a path, sends a request, waits for the receiver's end and then compares the records.
 * The handle that send() returns has to stay alive until then, because dropping it abandons the
 * request without an end. Time-outs run on a manual clock, so they come due only when a test
 * advances it, while the sockets work in real time; tests therefore wait for bytes or requests to
 * arrive before moving the clock. The last tests check which origins a client may be built for.
 */
#include "fernwick/service/http_client.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "recording_receiver.hpp"
#include "service_double.hpp"

namespace fernwick::service {
namespace {

using namespace std::chrono_literals;
using fernwick::testing::ScriptedAnswer;
using fernwick::testing::ServiceDouble;
using fernwick::testing::RecordingReceiver;

// A loopback port that nothing listens on.
std::uint16_t closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing the address leaves sin_port at 0, which makes bind pick a free port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname takes the buffer size from here, so it must be set before the call that fills in
    // the chosen port.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is stored in network byte order. The socket never listened and is closed by now, so
    // a connection to this number is refused.
    return ntohs(address.sin_port);
}

class HttpClientTest : public ::testing::Test {
protected:
    // Builds the client on the fixture's clock, so clock.advance() in a test drives the client's
    // time-outs.
    std::unique_ptr<HttpClient> client(HttpClient::Options options = {}) {
        auto built = HttpClient::build(service.url(), clock, std::move(options));
        EXPECT_TRUE(built.has_value());
        return std::move(*built);
    }

    ManualClock clock;
    ServiceDouble service;
};

TEST_F(HttpClientTest, SendsTheUserAgentAndTheCallersHeadersInOrderAndTheExactBody) {
    auto http = client();
    auto receiver = std::make_shared<RecordingReceiver>();
    // The length is explicit because the text holds a NUL: 7 bytes of JSON, 2 for the line break,
    // 1 NUL and 4 for the tail make 14. Built from the bare literal, the string would end after 9
    // bytes and the test would no longer cover binary bodies.
    const std::string body = std::string("{\"a\":1}\r\n\0tail", 14);
    auto handle = http->send(HttpRequest{"POST", http->address("/echo"),
                                         {{"x-first", "1", false},
                                          {"authorization", "Bearer secret-token-value", true},
                                          {"x-first", "2", false},
                                          {"content-type", "application/json", false}},
                                         body, std::nullopt},
                             receiver);
    ASSERT_EQ(receiver->wait_end(), HttpEnd::complete);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/echo");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.header("user-agent"), "Fernwick/0.6.27 Linux");
    // The caller asked for neither of these, so the transport must not add them on its own;
    // accept-encoding, for one, would invite a compressed answer.
    EXPECT_FALSE(request.header("accept-encoding"));
    EXPECT_FALSE(request.header("expect"));
    std::vector<std::pair<std::string, std::string>> named;
    // Headers the transport adds itself are left out, so the comparison below covers just the
    // caller's. Keeping them as a list of pairs shows that the two x-first headers are neither
    // merged nor moved past the authorization between them.
    for (const auto& [name, value] : request.headers) {
        if (name.starts_with("x-") || name == "authorization" || name == "content-type") named.emplace_back(name, value);
    }
    EXPECT_EQ(named, (std::vector<std::pair<std::string, std::string>>{{"x-first", "1"},
                                                                          {"authorization", "Bearer secret-token-value"},
                                                                          {"x-first", "2"},
                                                                          {"content-type", "application/json"}}));
}

TEST_F(HttpClientTest, AHeaderWithALineBreakOrNulConnectsNothing) {
    auto http = client();
    // Three bad values and one bad name. The value with the NUL needs its length of 7, or it would
    // shrink to a valid "one".
    const std::vector<HttpHeader> bad = {{"x-a", "one\r\nx-injected: two", false},
                                         {"x-a", "one\ntwo", false},
                                         {"x-a", std::string("one\0two", 7), false},
                                         {"x-a\r\nx-b", "one", false}};
    for (const auto& header : bad) {
        auto receiver = std::make_shared<RecordingReceiver>();
        auto handle = http->send(HttpRequest{"GET", http->address("/x"), {header}, std::nullopt, std::nullopt}, receiver);
        // The refusal arrives through the receiver like a failed connection, so a caller has one
        // place to handle both.
        EXPECT_EQ(receiver->wait_end(), HttpEnd::not_connected) << header.name << header.value;
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(HttpClientTest, ARedirectReachesTheCallerAsItIs) {
    ScriptedAnswer redirect;
    redirect.status = 302;
    redirect.headers = {{"location", "/elsewhere"}, {"set-cookie", "a=1"}, {"set-cookie", "b=2"}};
    service.script("/moved", redirect);
    auto http = client();
    auto receiver = std::make_shared<RecordingReceiver>();
    auto handle = http->send(HttpRequest{"GET", http->address("/moved"), {}, std::nullopt, std::nullopt}, receiver);
    ASSERT_EQ(receiver->wait_end(), HttpEnd::complete);
    const HttpHead head = receiver->head();
    EXPECT_EQ(head.status, 302);
    // The lookup ignores case: the service sent the name as "location".
    EXPECT_EQ(head.header("Location"), "/elsewhere");
    std::vector<std::string> cookies;
    // Repeated headers must stay separate and in order, since cookies can't be joined into one
    // value.
    for (const auto& [name, value] : head.headers) {
        if (name == "set-cookie") cookies.push_back(value);
    }
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));
    // Following the redirect would have produced a second request, for /elsewhere.
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(HttpClientTest, ARefusedPortEndsNotConnected) {
    auto built = HttpClient::build("http://127.0.0.1:" + std::to_string(closed_port()), clock);
    ASSERT_TRUE(built);
    auto receiver = std::make_shared<RecordingReceiver>();
    auto handle = (*built)->send(HttpRequest{"GET", (*built)->address("/x"), {}, std::nullopt, std::nullopt}, receiver);
    EXPECT_EQ(receiver->wait_end(), HttpEnd::not_connected);
}

// One scripted answer and what the receiver must have seen of it. An advance of zero means the
// case ends without the clock moving.
struct EndCase {
    const char* name;
    ScriptedAnswer answer;
    Duration advance;  // virtual time moved once the request was seen
    HttpEnd end;
    std::string body;  // what arrived
};

TEST_F(HttpClientTest, EachWayAnAnswerGoesWrongEndsAsItShould) {
    ScriptedAnswer stall_before_head;
    stall_before_head.stall = ScriptedAnswer::Stall::before_head;
    ScriptedAnswer short_body;
    short_body.body = std::string(40, 'b');
    short_body.declared_length = 100;
    ScriptedAnswer stall_mid_body;
    stall_mid_body.body = std::string(100, 'm');
    stall_mid_body.stall = ScriptedAnswer::Stall::mid_body;
    stall_mid_body.stall_after = 30;
    ScriptedAnswer bare_close;
    bare_close.bare_close = true;
    // The cut counts bytes as sent, framing included. A chunk of 10 takes 15 bytes: "a" and a line
    // break (3), the data (10) and a closing line break (2). So 45 bytes hold three whole chunks,
    // and 30 bytes of body arrive.
    ScriptedAnswer cut_chunks;
    cut_chunks.body = std::string(100, 'c');
    cut_chunks.chunk_size = 10;
    cut_chunks.cut_after = 45;
    // A chunk of 16 takes 22 bytes with its framing, which 7 doesn't divide, so the pieces split
    // size lines and data at shifting places. The body must still come out whole.
    ScriptedAnswer trickle;
    trickle.body = std::string(64, 't');
    trickle.chunk_size = 16;
    trickle.trickle_bytes = 7;
    trickle.trickle_pause = 1ms;

    // What separates the two failures is whether a head arrived: without one the end is no_head,
    // and with one but an incomplete body it is interrupted, with the bytes received so far
    // already delivered.
    const std::vector<EndCase> cases = {
        {"stall before the head, 15 s", stall_before_head, 15s, HttpEnd::no_head, ""},
        {"100 declared, 40 sent", short_body, 0s, HttpEnd::interrupted, std::string(40, 'b')},
        {"stall mid-body, 15 s", stall_mid_body, 15s, HttpEnd::interrupted, std::string(30, 'm')},
        {"bare close", bare_close, 0s, HttpEnd::no_head, ""},
        {"chunks cut", cut_chunks, 0s, HttpEnd::interrupted, std::string(30, 'c')},
        {"trickled chunks", trickle, 0s, HttpEnd::complete, std::string(64, 't')},
    };
    // One client serves all the cases, so a failed exchange must also leave it usable for the
    // next.
    auto http = client();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = "/case" + std::to_string(i);
        service.script(path, c.answer);
        auto receiver = std::make_shared<RecordingReceiver>();
        auto handle = http->send(HttpRequest{"GET", http->address(path), {}, std::nullopt, std::nullopt}, receiver);
        if (c.advance > 0s) {
            // The service counts requests over the whole loop and each case sends one, so case i
            // waits for i + 1: the mid-body stall, at index 2, waits for the third.
            ASSERT_TRUE(service.wait_for_requests(i + 1));
            // Without this wait the clock could move before the head and the first 30 bytes are
            // in, and the case would test a different failure.
            if (c.end == HttpEnd::interrupted) {
                ASSERT_TRUE(receiver->wait_body_size(c.body.size()));
            }
            // Stopping 1 ms short pins the limit from both sides: at 14.999 s the request must
            // still be running, and at 15 s it must end.
            clock.advance(c.advance - 1ms);
            EXPECT_FALSE(receiver->ended());
            clock.advance(1ms);
        }
        EXPECT_EQ(receiver->wait_end(), c.end);
        EXPECT_EQ(receiver->body(), c.body);
    }
    // Lets go of the answers that the two stalling cases left held in the service.
    service.release();
}

// A kept-alive connection that the server closes on receiving the request looks, to libcurl,
// like a stale one; a request that changes something must still reach the server only once.
TEST_F(HttpClientTest, ARequestWithABodyIsNotSentAgainWhenItsConnectionDies) {
    ScriptedAnswer bare_close;
    bare_close.bare_close = true;
    service.script("/gone", bare_close);
    auto http = client();
    std::size_t seen = 0;
    for (const char* method : {"POST", "PUT", "DELETE"}) {
        SCOPED_TRACE(method);
        // A finished GET leaves its connection open for the next request.
        auto warm = std::make_shared<RecordingReceiver>();
        auto first = http->send(HttpRequest{"GET", http->address("/warm"), {}, std::nullopt, std::nullopt}, warm);
        ASSERT_EQ(warm->wait_end(), HttpEnd::complete);
        auto receiver = std::make_shared<RecordingReceiver>();
        auto handle = http->send(HttpRequest{method, http->address("/gone"), {}, std::string("{}"), std::nullopt}, receiver);
        EXPECT_EQ(receiver->wait_end(), HttpEnd::no_head);
        // Each round adds the warm-up GET and the request under test, giving totals of 2, 4 and 6.
        // A silent resend would make the first round 3.
        seen += 2;
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), seen);
        EXPECT_EQ(requests.back().method, method);
    }
}

TEST_F(HttpClientTest, TheCallerMayStopAtTheHeadOrInTheBody) {
    ScriptedAnswer large;
    // 1 MiB is far more than arrives in one piece, so a receiver that stops at the first piece
    // ends up with a shorter body.
    large.body = std::string(1 << 20, 'x');
    service.script("/large", large);
    auto http = client();
    auto at_head = std::make_shared<RecordingReceiver>(RecordingReceiver::StopAt::head);
    auto handle = http->send(HttpRequest{"GET", http->address("/large"), {}, std::nullopt, std::nullopt}, at_head);
    EXPECT_EQ(at_head->wait_end(), HttpEnd::stopped);
    EXPECT_EQ(at_head->head().status, 200);
    EXPECT_TRUE(at_head->body().empty());
    auto in_body = std::make_shared<RecordingReceiver>(RecordingReceiver::StopAt::first_piece);
    auto second = http->send(HttpRequest{"GET", http->address("/large"), {}, std::nullopt, std::nullopt}, in_body);
    EXPECT_EQ(in_body->wait_end(), HttpEnd::stopped);
    EXPECT_LT(in_body->body().size(), large.body.size());
}

TEST_F(HttpClientTest, DroppingTheHandleAbandonsTheRequestSilently) {
    ScriptedAnswer stalled;
    stalled.body = std::string(100, 's');
    stalled.stall = ScriptedAnswer::Stall::mid_body;
    stalled.stall_after = 10;
    service.script("/stalled", stalled);
    auto http = client();
    auto receiver = std::make_shared<RecordingReceiver>();
    {
        // The handle lives only in this block and is dropped while the answer is stalled after 10
        // bytes, so the request is certainly under way.
        auto handle = http->send(HttpRequest{"GET", http->address("/stalled"), {}, std::nullopt, std::nullopt}, receiver);
        ASSERT_TRUE(receiver->wait_body_size(10));
    }
    // Abandoning must also close the connection, which only the service can observe.
    EXPECT_TRUE(service.wait_for_client_closes(1));
    // Well past the 15 s at which a stalled answer ends: a time-out left behind would fire here
    // and reach the receiver.
    clock.advance(60s);
    EXPECT_FALSE(receiver->ended());
    EXPECT_EQ(clock.pending_timers(), 0u);
}

// Drops its own request's handle when the head arrives, as a caller does whose work was overtaken.
class DroppingReceiver final : public HttpReceiver {
public:
    bool on_head(const HttpHead&) override {
        // The test thread stores the handle under this same mutex, so the callback can't run its
        // reset until the handle is in place.
        std::lock_guard lock(mutex);
        // The handle is destroyed while its own request is still inside this callback, so dropping
        // it must not wait for the callback to return.
        handle = HttpRequestHandle();
        heads += 1;
        changed.notify_all();
        // Returning true asks to go on, so it is the dropped handle and not this answer that stops
        // the request.
        return true;
    }
    bool on_body(std::string_view) override { return true; }
    void on_end(HttpEnd) override {
        // Counted so that the test can show it is never reached after the drop.
        std::lock_guard lock(mutex);
        ends += 1;
    }

    std::mutex mutex;
    std::condition_variable changed;
    HttpRequestHandle handle;
    int heads = 0;
    int ends = 0;
};

TEST_F(HttpClientTest, AReceiverMayDropItsOwnHandleFromACallback) {
    ScriptedAnswer held;
    held.stall = ScriptedAnswer::Stall::before_head;
    held.body = "body";
    service.script("/held", held);
    auto http = client();
    auto receiver = std::make_shared<DroppingReceiver>();
    {
        // Held across send() and the assignment. If the head were handled in between, the reset
        // would clear an empty handle and the real one would then be stored and kept.
        std::lock_guard lock(receiver->mutex);
        receiver->handle = http->send(HttpRequest{"GET", http->address("/held"), {}, std::nullopt, std::nullopt}, receiver);
    }
    ASSERT_TRUE(service.wait_for_requests(1));
    service.release();
    {
        std::unique_lock lock(receiver->mutex);
        // The predicate covers a head that arrived before the wait began; the 10 s is real time
        // and only bounds a failing run.
        ASSERT_TRUE(receiver->changed.wait_for(lock, 10s, [&] { return receiver->heads == 1; }));
    }
    // A second request on the same transport ends normally once the first was dropped.
    auto after = std::make_shared<RecordingReceiver>();
    auto handle = http->send(HttpRequest{"GET", http->address("/other"), {}, std::nullopt, std::nullopt}, after);
    EXPECT_EQ(after->wait_end(), HttpEnd::complete);
    EXPECT_TRUE(service.wait_for_requests(2));
    std::lock_guard lock(receiver->mutex);
    EXPECT_EQ(receiver->ends, 0);
}

TEST_F(HttpClientTest, LoopbackRequestsGoAroundAProxyOfTheEnvironment) {
    // Nothing listens at the proxy's address, so a request sent through it would end
    // not_connected.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(closed_port());
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::setenv("HTTP_PROXY", proxy.c_str(), 1);
    auto http = client();
    auto receiver = std::make_shared<RecordingReceiver>();
    auto handle = http->send(HttpRequest{"GET", http->address("/x"), {}, std::nullopt, std::nullopt}, receiver);
    // The result is kept so that the environment is restored before any check, and later tests
    // don't inherit the proxy.
    const HttpEnd end = receiver->wait_end();
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    EXPECT_EQ(end, HttpEnd::complete);
    // The service answers 404 for a path without a script, so this status shows that the service
    // itself replied.
    EXPECT_EQ(receiver->head().status, 404);
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST(HttpClientTls, PassesWithTheRunsAuthorityAndFailsWithout) {
    ManualClock clock;
    ServiceDouble service(ServiceDouble::Options{.tls = true});
    ASSERT_TRUE(service.url().starts_with("https://127.0.0.1:"));
    HttpClient::Options trusting;
    // The double's certificate is signed by its own authority, which the client accepts only when
    // given it here.
    trusting.transport.ca_pem = service.authority_pem();
    auto trusted = HttpClient::build(service.url(), clock, trusting);
    ASSERT_TRUE(trusted);
    auto receiver = std::make_shared<RecordingReceiver>();
    auto handle = (*trusted)->send(HttpRequest{"GET", (*trusted)->address("/x"), {}, std::nullopt, std::nullopt}, receiver);
    EXPECT_EQ(receiver->wait_end(), HttpEnd::complete);
    EXPECT_EQ(receiver->head().status, 404);

    auto plain = HttpClient::build(service.url(), clock);
    ASSERT_TRUE(plain);
    auto refused = std::make_shared<RecordingReceiver>();
    auto second = (*plain)->send(HttpRequest{"GET", (*plain)->address("/x"), {}, std::nullopt, std::nullopt}, refused);
    // The handshake fails before any request is sent, so it counts as not connected, and the
    // service still has just the request of the first client.
    EXPECT_EQ(refused->wait_end(), HttpEnd::not_connected);
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST(ServiceOrigins, OnlyHttpsOriginsAndPlainLoopbackOutsideReleaseBuildsPass) {
    struct Case {
        const char* origin;
        bool ok;
        bool ok_in_release;
    };
    const std::vector<Case> cases = {
        {"https://fernwick.app", true, true},
        {"https://fernwick.app:8443", true, true},
        {"https://fernwick.app/", false, false},
        {"https://fernwick.app/x", false, false},
        {"https://fernwick.app?q", false, false},
        {"https://u@h", false, false},
        {"https://h:0", false, false},
        {"https://h:65536", false, false},
        {"https://", false, false},
        {"ftp://h", false, false},
        {"HTTPS://h", false, false},
        {"http://example.com", false, false},
        {"http://127.0.0.1:4000", true, false},
        {"http://[::1]:4000", true, false},
        {"http://localhost", true, false},
        {"http://127.0.0.2", false, false},
        {"http://localhost.example.com", false, false},
    };
    for (const auto& c : cases) {
        // The second argument says whether plain loopback is allowed. It changes the result for
        // just the three loopback rows.
        EXPECT_EQ(check_service_origin(c.origin, true).has_value(), c.ok) << c.origin;
        EXPECT_EQ(check_service_origin(c.origin, false).has_value(), c.ok_in_release) << c.origin;
    }
}

TEST(ServiceOrigins, AClientCannotBeBuiltForAnOriginThatBreaksTheRule) {
    ManualClock clock;
    // The same rule applied through build(), so an origin that fails it never yields a client to
    // send with.
    EXPECT_FALSE(HttpClient::build("http://example.com", clock));
    EXPECT_FALSE(HttpClient::build("https://fernwick.app/", clock));
    EXPECT_TRUE(HttpClient::build("https://fernwick.app", clock));
}

}  // namespace
}  // namespace fernwick::service
