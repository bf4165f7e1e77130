// Opening live sockets against the loopback WebSocket double: the upgrade request as the double
// sees it, the strict checks of the answer, the one deadline in virtual time, the frames that
// follow (masked server frames refused), the message limit and TLS.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <future>
#include <map>
#include <thread>

#include "fernwick/live/live_transport.hpp"
#include "live_double.hpp"

namespace fernwick::testing {
namespace {

using ConnectResult = std::expected<std::unique_ptr<LiveSocket>, ConnectFailure>;
using Read = std::expected<std::string, std::string>;
constexpr auto kWait = std::chrono::seconds(10);

std::string failure_name(const ConnectResult& result) {
    if (result) return "connected";
    switch (result.error()) {
        case ConnectFailure::unauthorized: return "unauthorized";
        case ConnectFailure::retry_later: return "retry-later";
        case ConnectFailure::failed: return "failed";
    }
    return "?";
}

class LiveTransportTest : public ::testing::Test {
protected:
    std::shared_ptr<LiveHttp> http_for(const LiveDouble& live, std::string ca_pem = {}) {
        LiveHttp::Options options;
        options.ca_pem = ca_pem.empty() ? live.authority_pem() : std::move(ca_pem);
        auto http = LiveHttp::build(live.origin(), runtime_, std::move(options));
        EXPECT_TRUE(http) << http.error();
        return http ? *http : nullptr;
    }

    // Starts a connect; the future gets its result.
    std::future<ConnectResult> start(std::shared_ptr<LiveHttp> http) {
        auto promise = std::make_shared<std::promise<ConnectResult>>();
        auto future = promise->get_future();
        handle_ = connect_live_socket(std::move(http), "token-0123456789abcdef",
                                      [promise](ConnectResult result) { promise->set_value(std::move(result)); });
        return future;
    }
    ConnectResult connect(const LiveDouble& live) {
        auto future = start(http_for(live));
        if (future.wait_for(kWait) != std::future_status::ready) {
            ADD_FAILURE() << "the connect did not end";
            return std::unexpected(ConnectFailure::failed);
        }
        return future.get();
    }

    // One message read from the socket: its text, or the error's message.
    std::expected<std::string, std::string> read(LiveSocket& socket) {
        std::promise<std::expected<std::string, std::string>> promise;
        boost::beast::flat_buffer buffer;
        net::post(socket.get_executor(), [&] {
            socket.async_read(buffer, [&](boost::system::error_code error, std::size_t) {
                if (error) {
                    promise.set_value(std::unexpected(error.message()));
                } else {
                    promise.set_value(boost::beast::buffers_to_string(buffer.data()));
                }
            });
        });
        auto future = promise.get_future();
        if (future.wait_for(kWait) != std::future_status::ready) return std::unexpected("no message");
        return future.get();
    }
    bool write(LiveSocket& socket, const std::string& text) {
        std::promise<bool> promise;
        net::post(socket.get_executor(), [&] {
            socket.async_write(net::buffer(text), [&](boost::system::error_code error, std::size_t) {
                promise.set_value(!error);
            });
        });
        auto future = promise.get_future();
        return future.wait_for(kWait) == std::future_status::ready && future.get();
    }
    bool close(LiveSocket& socket, std::uint16_t code) {
        std::promise<bool> promise;
        net::post(socket.get_executor(), [&] {
            socket.async_close(boost::beast::websocket::close_reason(code), [&](boost::system::error_code error) {
                promise.set_value(!error);
            });
        });
        auto future = promise.get_future();
        return future.wait_for(kWait) == std::future_status::ready && future.get();
    }

    static LiveScript answering(std::string text, std::string after = {}) {
        LiveScript script;
        script.answer = [text](const RecordedHead& request) { return std::optional(with_accept(request, text)); };
        script.after = std::move(after);
        return script;
    }

    ManualClock clock_;
    Runtime runtime_{clock_};
    WaitHandle handle_;
};

TEST_F(LiveTransportTest, SendsTheUpgradeHeadersInTheirOrder) {
    LiveDouble live;
    const auto result = connect(live);
    ASSERT_TRUE(result) << failure_name(result);
    const auto requests = live.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedHead& head = requests[0];
    EXPECT_EQ(head.request_line, "GET /api/v1/live HTTP/1.1");
    std::vector<std::string> names;
    for (const auto& [name, value] : head.headers) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"authorization", "origin", "connection", "upgrade",
                                               "sec-websocket-version", "sec-websocket-key",
                                               "sec-websocket-protocol", "host", "user-agent"}));
    EXPECT_EQ(head.headers[0].second, "Bearer token-0123456789abcdef");
    EXPECT_EQ(head.headers[1].second, live.origin());
    EXPECT_EQ(head.headers[2].second, "Upgrade");
    EXPECT_EQ(head.headers[3].second, "websocket");
    EXPECT_EQ(head.headers[4].second, "13");
    const std::string key = head.headers[5].second;
    EXPECT_EQ(key.size(), 24u);
    EXPECT_TRUE(key.ends_with("==")) << key;  // 16 bytes in padded Base64
    EXPECT_EQ(head.headers[6].second, "fwk-live.v2");
    EXPECT_EQ(head.headers[7].second, "127.0.0.1:" + std::to_string(live.port()));

    // A second connect makes a new key.
    const auto again = connect(live);
    ASSERT_TRUE(again);
    EXPECT_NE(live.requests()[1].header("sec-websocket-key"), key);
}

struct AnswerCase {
    std::string name;
    std::string answer;  // "{accept}" stands for the right accept value
    std::string expected;
};

TEST_F(LiveTransportTest, ChecksTheAnswerStrictly) {
    const std::string upgrade = "upgrade: websocket\r\n";
    const std::string accept = "sec-websocket-accept: {accept}\r\n";
    const std::string protocol = "sec-websocket-protocol: fwk-live.v2\r\n";
    const std::string switching = "HTTP/1.1 101 Switching Protocols\r\n";
    const std::string connection = "connection: Upgrade\r\n";
    const std::string all = connection + upgrade + accept + protocol;
    const std::vector<AnswerCase> cases = {
        {"a correct answer", switching + all + "\r\n", "connected"},
        {"503 without upgrade headers", "HTTP/1.1 503 Service Unavailable\r\ncontent-length: 0\r\n\r\n", "retry-later"},
        {"429", "HTTP/1.1 429 Too Many Requests\r\nretry-after: 5\r\ncontent-length: 2\r\n\r\nno", "retry-later"},
        {"401 with a whole upgrade", "HTTP/1.1 401 Unauthorized\r\n" + all + "\r\n", "unauthorized"},
        {"401 without anything", "HTTP/1.1 401 Unauthorized\r\ncontent-length: 5\r\n\r\nsorry", "unauthorized"},
        {"200 with upgrade headers", "HTTP/1.1 200 OK\r\n" + all + "\r\n", "failed"},
        {"a 101 without connection", switching + upgrade + accept + protocol + "\r\n", "failed"},
        {"connection keep-alive, Upgrade", switching + "connection: keep-alive, Upgrade\r\n" + upgrade + accept + protocol + "\r\n",
         "connected"},
        {"connection upgraded", switching + "connection: upgraded\r\n" + upgrade + accept + protocol + "\r\n", "failed"},
        {"the token in the second connection", switching + "connection: keep-alive\r\nconnection:  upgrade \r\n" + upgrade +
                                                   accept + protocol + "\r\n",
         "connected"},
        {"the token beside a non-ASCII byte", switching + "connection: upgrade, \xc3\xa9\r\n" + upgrade + accept + protocol + "\r\n",
         "failed"},
        {"upgrade WebSocket", switching + connection + "upgrade: WebSocket\r\n" + accept + protocol + "\r\n", "connected"},
        {"upgrade websocket, h2c", switching + connection + "upgrade: websocket, h2c\r\n" + accept + protocol + "\r\n", "failed"},
        {"two upgrade headers", switching + connection + upgrade + upgrade + accept + protocol + "\r\n", "failed"},
        {"no upgrade header", switching + connection + accept + protocol + "\r\n", "failed"},
        {"protocol in capitals", switching + connection + upgrade + accept + "sec-websocket-protocol: FWK-LIVE.V2\r\n\r\n", "failed"},
        {"two protocol headers", switching + all + protocol + "\r\n", "failed"},
        {"no protocol header", switching + connection + upgrade + accept + "\r\n", "failed"},
        {"another protocol", switching + connection + upgrade + accept + "sec-websocket-protocol: fwk-live.v1\r\n\r\n", "failed"},
        {"two accept headers", switching + connection + upgrade + accept + accept + protocol + "\r\n", "failed"},
        {"a wrong accept", switching + connection + upgrade + "sec-websocket-accept: dGhlIHNhbXBsZSBub25jZQ==\r\n" + protocol + "\r\n",
         "failed"},
        {"an empty extensions header", switching + all + "sec-websocket-extensions:\r\n\r\n", "failed"},
        {"an extension", switching + all + "sec-websocket-extensions: permessage-deflate\r\n\r\n", "failed"},
        {"a broken head", "HTTP/1.1 1O1 Switching\r\n" + all + "\r\n", "failed"},
        {"a head cut short", switching + connection, "failed"},
    };
    for (const auto& item : cases) {
        LiveScript script = answering(item.answer);
        script.cut = true;
        LiveDouble live(script);
        ::testing::internal::CaptureStderr();
        const auto result = connect(live);
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(failure_name(result), item.expected) << item.name;
        EXPECT_EQ(errors, "") << item.name;
    }
}

TEST_F(LiveTransportTest, ASilentServiceFailsAtTenSecondsOfVirtualTime) {
    LiveScript silent;
    silent.answer = [](const RecordedHead&) { return std::optional<std::string>(); };
    LiveDouble live(silent);
    auto future = start(http_for(live));
    ASSERT_TRUE(live.wait_for_requests(1));
    clock_.advance(std::chrono::milliseconds(9999));
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    clock_.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(failure_name(future.get()), "failed");
}

TEST_F(LiveTransportTest, AnAbandonedConnectReportsNothing) {
    LiveScript silent;
    silent.answer = [](const RecordedHead&) { return std::optional<std::string>(); };
    LiveDouble live(silent);
    auto future = start(http_for(live));
    ASSERT_TRUE(live.wait_for_requests(1));
    handle_.cancel();
    clock_.advance(std::chrono::seconds(11));
    runtime_.wait_idle();
    // The completion was dropped uncalled: its promise ends broken, never with a result.
    if (future.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready) {
        EXPECT_THROW(future.get(), std::future_error);
    }
}

TEST_F(LiveTransportTest, ReadsFramesSentBehindTheAnswerAndRefusesMaskedOnes) {
    {
        LiveScript script;
        script.after = encode_frame({1, "first", false, true}) + encode_frame({1, "second", false, true});
        LiveDouble live(script);
        auto socket = connect(live);
        ASSERT_TRUE(socket) << failure_name(socket);
        EXPECT_EQ(read(**socket), Read("first"));
        EXPECT_EQ(read(**socket), Read("second"));
    }
    {
        LiveScript script;
        script.after = encode_frame({1, "masked", true, true});
        LiveDouble live(script);
        auto socket = connect(live);
        ASSERT_TRUE(socket) << failure_name(socket);
        EXPECT_FALSE(read(**socket));
    }
}

TEST_F(LiveTransportTest, RefusesAMessageOverFourMebibytes) {
    LiveScript script;
    script.after = encode_frame({2, std::string(kLiveMessageLimit, 'x'), false, true}) +
                   encode_frame({2, std::string(kLiveMessageLimit + 1, 'y'), false, true});
    LiveDouble live(script);
    auto socket = connect(live);
    ASSERT_TRUE(socket) << failure_name(socket);
    const auto first = read(**socket);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->size(), kLiveMessageLimit);
    EXPECT_FALSE(read(**socket));
}

TEST_F(LiveTransportTest, SendsMaskedFramesAndCloses) {
    LiveScript script;
    script.echo = true;
    LiveDouble live(script);
    auto socket = connect(live);
    ASSERT_TRUE(socket) << failure_name(socket);
    ASSERT_TRUE(write(**socket, "hello"));
    EXPECT_EQ(read(**socket), Read("hello"));
    EXPECT_TRUE(close(**socket, 4000));
    ASSERT_TRUE(live.wait_for_frames(2));
    const auto frames = live.frames();
    EXPECT_EQ(frames[0].opcode, 1);
    EXPECT_TRUE(frames[0].masked);
    EXPECT_TRUE(frames[0].fin);
    EXPECT_EQ(frames[0].payload, "hello");
    EXPECT_EQ(frames[1].opcode, 8);
    EXPECT_TRUE(frames[1].masked);
    EXPECT_EQ(frames[1].payload, close_payload(4000));
}

TEST_F(LiveTransportTest, ConnectsOverTlsToATrustedAuthorityOnly) {
    LiveScript script;
    script.echo = true;
    LiveDouble live(script, LiveDouble::Options{true});
    auto socket = connect(live);
    ASSERT_TRUE(socket) << failure_name(socket);
    EXPECT_EQ(live.requests().at(0).header("origin"), live.origin());
    ASSERT_TRUE(write(**socket, "over tls"));
    EXPECT_EQ(read(**socket), Read("over tls"));

    // Another run's authority does not vouch for this server.
    LiveDouble stranger(LiveScript{}, LiveDouble::Options{true});
    auto future = start(http_for(live, stranger.authority_pem()));
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(failure_name(future.get()), "failed");
}

// The TLS double under the name only the test proxy resolves, with the environment given.
std::shared_ptr<LiveHttp> behind_proxy(Runtime& runtime, const LiveDouble& live,
                                       std::map<std::string, std::string> variables) {
    LiveHttp::Options options;
    options.ca_pem = live.authority_pem();
    options.environment = [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        const auto found = variables.find(std::string(name));
        return found == variables.end() ? std::nullopt : std::optional(found->second);
    };
    auto http = LiveHttp::build("https://service.test:" + std::to_string(live.port()), runtime, std::move(options));
    EXPECT_TRUE(http);
    return http ? *http : nullptr;
}

TEST_F(LiveTransportTest, TunnelsThroughTheProxyTheEnvironmentNames) {
    LiveScript script;
    script.echo = true;
    LiveDouble live(script, LiveDouble::Options{true});
    ConnectProxy proxy(live.port(), "HTTP/1.1 200 Connection established");
    const std::string port = std::to_string(live.port());
    auto future = start(behind_proxy(
        runtime_, live, {{"https_proxy", "http://ann:p%40ss@127.0.0.1:" + std::to_string(proxy.port())}}));
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    auto socket = future.get();
    ASSERT_TRUE(socket) << failure_name(socket);

    const auto tunnels = proxy.requests();
    ASSERT_EQ(tunnels.size(), 1u);
    const RecordedHead& connect = tunnels[0];
    EXPECT_EQ(connect.request_line, "CONNECT service.test:" + port + " HTTP/1.1");
    EXPECT_EQ(connect.header("proxy-authorization"), std::optional<std::string>("Basic YW5uOnBAc3M="));
    // Then the upgrade, through the tunnel and TLS to the service's name.
    ASSERT_EQ(live.requests().size(), 1u);
    EXPECT_EQ(live.requests()[0].request_line, "GET /api/v1/live HTTP/1.1");
    EXPECT_EQ(live.requests()[0].header("host"), "service.test:" + port);
    EXPECT_EQ(live.requests()[0].header("proxy-authorization"), std::nullopt);
    ASSERT_TRUE(write(**socket, "tunnelled"));
    EXPECT_EQ(read(**socket), Read("tunnelled"));
}

TEST_F(LiveTransportTest, AProxyRefusalFailsAndNoProxyBypassesTheProxy) {
    LiveDouble live(LiveScript{}, LiveDouble::Options{true});
    {
        ConnectProxy refusing(live.port(), "HTTP/1.1 407 Proxy Authentication Required");
        auto future = start(behind_proxy(runtime_, live, {{"https_proxy", "127.0.0.1:" + std::to_string(refusing.port())}}));
        ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
        EXPECT_EQ(failure_name(future.get()), "failed");
        EXPECT_EQ(refusing.requests().size(), 1u);
    }
    {
        // Past the proxy the name cannot be resolved here, so the direct connect fails.
        ConnectProxy proxy(live.port(), "HTTP/1.1 200 Connection established");
        auto future = start(behind_proxy(runtime_, live, {{"https_proxy", "127.0.0.1:" + std::to_string(proxy.port())},
                                                          {"no_proxy", "example.org,.TEST"}}));
        ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
        EXPECT_EQ(failure_name(future.get()), "failed");
        EXPECT_TRUE(proxy.requests().empty());
    }
    {
        // A proxy that is not an HTTP proxy is a failure, not a way round it.
        auto future = start(behind_proxy(runtime_, live, {{"https_proxy", "socks5://127.0.0.1:9"}}));
        ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
        EXPECT_EQ(failure_name(future.get()), "failed");
    }
    EXPECT_TRUE(live.requests().empty());
}

TEST_F(LiveTransportTest, AConnectionRefusedOrCutFails) {
    std::uint16_t port = 0;
    {
        LiveDouble gone;
        port = gone.port();
    }
    auto http = LiveHttp::build("http://127.0.0.1:" + std::to_string(port), runtime_, {});
    ASSERT_TRUE(http);
    auto future = start(*http);
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(failure_name(future.get()), "failed");
}

// An address is read in place; a name goes through the resolver. Both reach the double.
TEST_F(LiveTransportTest, ConnectsToALoopbackNameAsToAnAddress) {
    LiveDouble live;
    auto http = LiveHttp::build("http://localhost:" + std::to_string(live.port()), runtime_, {});
    ASSERT_TRUE(http);
    auto future = start(*http);
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    const auto result = future.get();
    ASSERT_TRUE(result) << failure_name(result);
    ASSERT_EQ(live.requests().size(), 1u);
    EXPECT_EQ(live.requests()[0].header("host"), "localhost:" + std::to_string(live.port()));
}

// A listener on 127.0.0.1 whose accept queue is full: the kernel drops a new connection's first
// packet, so the connection stays on its way (and is tried again about a second later) until the
// queue has room.
class FullListener {
public:
    FullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no listener";
            return;
        }
        port_ = ntohs(address.sin_port);
        // Connect until one is left on its way: the queue is full then.
        for (int i = 0; i < 16; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(client, reinterpret_cast<sockaddr*>(&address), size);
            pollfd made{client, POLLOUT, 0};
            if (::poll(&made, 1, 50) != 1) {
                ::close(client);
                return;
            }
            queued_.push_back(client);
        }
        ADD_FAILURE() << "the accept queue did not fill";
    }
    ~FullListener() {
        for (const int fd : queued_) ::close(fd);
        for (const int fd : accepted_) ::close(fd);
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    // Takes the queued connections, making room for one more.
    void make_room() {
        for (std::size_t i = 0; i < queued_.size(); ++i) accepted_.push_back(::accept(listener_, nullptr, nullptr));
    }
    // Accepts the next connection, reads its request head and answers it as the service would;
    // false when none comes within 10 s.
    bool answer_upgrade() {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 10'000) != 1) return false;
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) return false;
        accepted_.push_back(connection);
        const timeval limit{10, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string head;
        char chunk[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            head.append(chunk, static_cast<std::size_t>(n));
        }
        const std::string name = "sec-websocket-key: ";
        const auto at = head.find(name);
        if (at == std::string::npos) return false;
        RecordedHead request;
        request.headers.emplace_back("sec-websocket-key",
                                     head.substr(at + name.size(), head.find("\r\n", at) - at - name.size()));
        const std::string answer = upgrade_answer(request);
        return ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size());
    }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> queued_;
    std::vector<int> accepted_;
};

// A connection that is not made at once (as to any service away from this machine) is waited for,
// and the 5 s connect time-out ends the wait.
TEST_F(LiveTransportTest, AConnectionOnItsWayIsWaitedForWithinTheConnectTimeOut) {
    {
        SCOPED_TRACE("made once the service has room");
        FullListener service;
        auto http = LiveHttp::build("http://127.0.0.1:" + std::to_string(service.port()), runtime_, {});
        ASSERT_TRUE(http);
        auto future = start(*http);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the connect is on its way by now
        ASSERT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        service.make_room();
        ASSERT_TRUE(service.answer_upgrade());
        ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
        const auto result = future.get();
        EXPECT_TRUE(result) << failure_name(result);
    }
    {
        SCOPED_TRACE("ended by the connect time-out");
        FullListener service;
        auto http = LiveHttp::build("http://127.0.0.1:" + std::to_string(service.port()), runtime_, {});
        ASSERT_TRUE(http);
        auto future = start(*http);
        clock_.advance(std::chrono::milliseconds(4999));
        EXPECT_EQ(future.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        clock_.advance(std::chrono::milliseconds(1));
        ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
        EXPECT_EQ(failure_name(future.get()), "failed");
    }
}

TEST(LiveHttpBuild, RefusesOriginsOutsideTheRule) {
    ManualClock clock;
    Runtime runtime(clock);
    for (const char* origin : {"http://example.com", "ftp://127.0.0.1", "https://example.com/", "127.0.0.1:80"}) {
        EXPECT_FALSE(LiveHttp::build(origin, runtime, {})) << origin;
    }
    EXPECT_TRUE(LiveHttp::build("https://example.com:8443", runtime, {}));
    EXPECT_TRUE(LiveHttp::build("http://[::1]:9", runtime, {}));
}

}  // namespace
}  // namespace fernwick::testing
