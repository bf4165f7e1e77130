// The service double's relayed live socket, reached by the application's own live socket client:
// which upgrades it accepts, and messages both ways, a cut and a close as the test sees them
// through the double's control routes.
#include <gtest/gtest.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <future>

#include "../service/recording_receiver.hpp"
#include "fernwick/live/live_transport.hpp"
#include "fernwick/service/http_client.hpp"
#include "fernwick_core/json_value.hpp"
#include "service_double.hpp"

namespace fernwick::testing {
namespace {

using ConnectResult = std::expected<std::unique_ptr<LiveSocket>, ConnectFailure>;
using JsonValue = fernwick_core::json::Value;
constexpr auto kRelayWait = std::chrono::seconds(10);

class LiveRelayTest : public ::testing::Test {
protected:
    explicit LiveRelayTest(bool tls = false)
        : service_(ServiceDouble::Options{tls}),
          client_(std::move(*service::HttpClient::build(service_.url(), clock_, client_options()))) {
        service_.add_account(DoubleAccount{"u1", "ann@example.com", "Ann"});
        service_.add_session("token-0123456789abcdef", "u1");
    }
    service::HttpClient::Options client_options() const {
        service::HttpClient::Options options;
        options.transport.ca_pem = service_.authority_pem();
        return options;
    }

    // Calls a control route or the live route itself: the status and the JSON body.
    std::pair<std::uint16_t, JsonValue> call(const std::string& method, const std::string& path, std::string body = {},
                                             std::vector<service::HttpHeader> headers = {}) {
        auto receiver = std::make_shared<RecordingReceiver>();
        service::HttpRequest request{method, client_->address(path), std::move(headers), std::nullopt, std::nullopt};
        if (method != "GET") request.body = std::move(body);
        auto handle = client_->send(std::move(request), receiver);
        EXPECT_EQ(receiver->wait_end(), service::HttpEnd::complete) << path;
        auto value = fernwick_core::json::parse_value(receiver->body());
        return {receiver->head().status, value ? *value : JsonValue()};
    }
    // The next relay event (null when none came within the wait).
    JsonValue next_event() { return call("POST", "/__double/live/next", R"({"wait_ms":5000})").second["event"]; }

    ConnectResult connect(const std::string& token) {
        LiveHttp::Options options;
        options.ca_pem = service_.authority_pem();
        auto http = LiveHttp::build(service_.url(), runtime_, std::move(options));
        EXPECT_TRUE(http) << http.error();
        std::promise<ConnectResult> promise;
        auto future = promise.get_future();
        handle_ = connect_live_socket(*http, token,
                                      [&promise](ConnectResult result) { promise.set_value(std::move(result)); });
        if (future.wait_for(kRelayWait) != std::future_status::ready) return std::unexpected(ConnectFailure::failed);
        return future.get();
    }

    // Runs `start` (an asynchronous operation of the socket given its completion) on the socket's
    // executor and waits for its error.
    template <class Start>
    std::optional<boost::system::error_code> on_socket(LiveSocket& socket, Start start) {
        std::promise<boost::system::error_code> promise;
        net::post(socket.get_executor(),
                  [&] { start([&](boost::system::error_code error, auto...) { promise.set_value(error); }); });
        auto future = promise.get_future();
        if (future.wait_for(kRelayWait) != std::future_status::ready) return std::nullopt;
        return future.get();
    }
    std::optional<std::string> read(LiveSocket& socket) {
        boost::beast::flat_buffer buffer;
        const auto error = on_socket(socket, [&](auto done) { socket.async_read(buffer, done); });
        if (!error || *error) return std::nullopt;
        return boost::beast::buffers_to_string(buffer.data());
    }
    bool write(LiveSocket& socket, const std::string& text) {
        const auto error = on_socket(socket, [&](auto done) { socket.async_write(net::buffer(text), done); });
        return error && !*error;
    }

    ServiceDouble service_;
    ManualClock clock_;
    Runtime runtime_{clock_};
    std::unique_ptr<service::HttpClient> client_;
    WaitHandle handle_;
};

TEST_F(LiveRelayTest, RefusesWhatIsNotASignedInLiveUpgrade) {
    EXPECT_EQ(connect("token-unknown").error(), ConnectFailure::unauthorized);

    // A client's upgrade with one header changed (an empty value leaves it out).
    const auto upgrade = [](const std::string& name, const std::string& value) {
        std::vector<service::HttpHeader> headers{{"authorization", "Bearer token-0123456789abcdef"},
                                                 {"connection", "keep-alive, Upgrade"},
                                                 {"upgrade", "websocket"},
                                                 {"sec-websocket-version", "13"},
                                                 {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                                 {"sec-websocket-protocol", "chat, fwk-live.v2"}};
        std::erase_if(headers, [&](const service::HttpHeader& header) { return header.name == name && value.empty(); });
        for (auto& header : headers) {
            if (header.name == name) header.value = value;
        }
        return headers;
    };
    struct Case {
        std::string method;
        std::string header;
        std::string value;
        std::uint16_t status;
    };
    for (const Case& c : std::vector<Case>{{"POST", "", "", 405},
                                           {"GET", "sec-websocket-protocol", "fwk-live.v1", 400},
                                           {"GET", "sec-websocket-protocol", "", 400},
                                           {"GET", "connection", "keep-alive", 400},
                                           {"GET", "upgrade", "", 400},
                                           {"GET", "sec-websocket-version", "8", 400},
                                           {"GET", "sec-websocket-key", "", 400},
                                           {"GET", "authorization", "Bearer token-unknown", 401}}) {
        EXPECT_EQ(call(c.method, "/api/v1/live", {}, upgrade(c.header, c.value)).first, c.status)
            << c.method << " " << c.header << "=" << c.value;
    }
    // None of them reached the relay (an accepted upgrade is an event before its answer is sent).
    EXPECT_TRUE(call("POST", "/__double/live/next", R"({"wait_ms":10})").second["event"].is_null());
}

TEST_F(LiveRelayTest, RefusesControlRequestsItCannotCarryOut) {
    const auto socket = connect("token-0123456789abcdef");
    ASSERT_TRUE(socket);
    const std::string id = next_event()["connection"].get<std::string>();
    struct Case {
        std::string route;
        std::string body;
        std::uint16_t status;
    };
    for (const Case& c : std::vector<Case>{{"next", "not JSON", 400},
                                           {"next", "[]", 400},
                                           {"next", R"({"wait_ms":"soon"})", 400},
                                           {"send", R"({"connection":")" + id + R"("})", 400},
                                           {"send", R"({"connection":")" + id + R"(","messages":[1]})", 400},
                                           {"send", R"({"connection":5,"messages":[]})", 404},
                                           {"drop", R"({"connection":"c99"})", 404},
                                           {"close", R"({"connection":")" + id + R"("})", 404}}) {
        EXPECT_EQ(call("POST", "/__double/live/" + c.route, c.body).first, c.status) << c.route << " " << c.body;
    }
    // The connection is still there.
    EXPECT_EQ(call("POST", "/__double/live/drop", JsonValue{{"connection", id}}.dump()).first, 200);
}

TEST_F(LiveRelayTest, RelaysMessagesBothWaysAndReportsACloseAndACut) {
    auto first = connect("token-0123456789abcdef");
    ASSERT_TRUE(first);
    const JsonValue opened = next_event();
    EXPECT_EQ(opened["type"], "open");
    EXPECT_EQ(opened["account"], "u1");
    const std::string id = opened["connection"].get<std::string>();

    // The service's messages reach the client in order; the client's come out as events.
    JsonValue send{{"connection", id}, {"messages", {R"({"event":"ready"})", std::string(70000, 'x')}}};
    EXPECT_EQ(call("POST", "/__double/live/send", send.dump()).first, 200);
    EXPECT_EQ(read(**first), R"({"event":"ready"})");
    EXPECT_EQ(read(**first), std::string(70000, 'x'));
    ASSERT_TRUE(write(**first, R"({"id":"a","action":"register"})"));
    ASSERT_TRUE(write(**first, std::string(140000, 'y')));
    for (const std::string& text : {std::string(R"({"id":"a","action":"register"})"), std::string(140000, 'y')}) {
        const JsonValue message = next_event();
        EXPECT_EQ(message["type"], "message");
        EXPECT_EQ(message["connection"], id);
        EXPECT_EQ(message["text"], text);
    }

    // A second connection is another id; sending to the first reaches only the first.
    auto second = connect("token-0123456789abcdef");
    ASSERT_TRUE(second);
    const std::string other = next_event()["connection"].get<std::string>();
    EXPECT_NE(other, id);

    // The client's close: its code, and the connection is gone.
    ASSERT_TRUE(on_socket(**first, [&](auto done) {
                    (*first)->async_close(boost::beast::websocket::close_reason(1000), done);
                }).has_value());
    const JsonValue closed = next_event();
    EXPECT_EQ(closed["type"], "closed");
    EXPECT_EQ(closed["connection"], id);
    EXPECT_EQ(closed["code"], 1000);
    EXPECT_EQ(call("POST", "/__double/live/send", send.dump()).first, 404);

    // A cut: the client's next read fails, and the event has no code.
    EXPECT_EQ(call("POST", "/__double/live/drop", JsonValue{{"connection", other}}.dump()).first, 200);
    EXPECT_FALSE(read(**second).has_value());
    const JsonValue cut = next_event();
    EXPECT_EQ(cut["type"], "closed");
    EXPECT_EQ(cut["connection"], other);
    EXPECT_TRUE(cut["code"].is_null());
    EXPECT_EQ(call("POST", "/__double/live/drop", JsonValue{{"connection", other}}.dump()).first, 404);

    // A poll with nothing to take answers null once its wait is over.
    EXPECT_TRUE(call("POST", "/__double/live/next", R"({"wait_ms":10})").second["event"].is_null());
}

class LiveRelayOverTls : public LiveRelayTest {
protected:
    LiveRelayOverTls() : LiveRelayTest(true) {}
};

TEST_F(LiveRelayOverTls, RelaysMessagesBothWaysAndACut) {
    auto socket = connect("token-0123456789abcdef");
    ASSERT_TRUE(socket);
    const std::string id = next_event()["connection"].get<std::string>();
    EXPECT_EQ(call("POST", "/__double/live/send", JsonValue{{"connection", id}, {"messages", {"hola"}}}.dump()).first,
              200);
    EXPECT_EQ(read(**socket), "hola");
    ASSERT_TRUE(write(**socket, "adiós"));
    EXPECT_EQ(next_event()["text"], "adiós");
    EXPECT_EQ(call("POST", "/__double/live/drop", JsonValue{{"connection", id}}.dump()).first, 200);
    EXPECT_FALSE(read(**socket).has_value());
    EXPECT_EQ(next_event()["type"], "closed");
}

}  // namespace
}  // namespace fernwick::testing
