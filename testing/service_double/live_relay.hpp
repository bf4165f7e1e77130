// The service double's live-editing WebSocket, relayed to the test.
//
// The double accepts the WebSocket upgrade of "/api/v1/live" for a signed-in session and plays no
// part of the live protocol itself: every message a client sends becomes an event that the test
// takes with "/__double/live/next", and the test answers with "/__double/live/send". So a test can
// play the service's documents with the same code the page uses.
//
// Control routes (POST, JSON bodies):
// - "live/next" {"wait_ms"?}: the oldest event not taken yet, waiting for one up to wait_ms
//   (10000 by default): {"event": {...}} or {"event": null}. Events, in the order they happened:
//   {"type":"open","connection","account"}, {"type":"message","connection","text"} (a whole text
//   message) and {"type":"closed","connection","code"} (code null when the connection was cut).
// - "live/send" {"connection","messages":[text...]}: sends each as a text frame, in order.
// - "live/drop" {"connection"}: cuts the connection without a close frame.
//
// Runs on the service double's thread only: the connections and the control routes are all served
// there.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service_double.hpp"

namespace fernwick::testing {

class LiveRelay {
public:
    using Json = nlohmann::json;
    using Answer = std::pair<std::uint16_t, Json>;

    explicit LiveRelay(boost::asio::io_context& io) : io_(io) {}

    // The answer refusing an upgrade request that a WebSocket client of "fwk-live.v2" would not
    // send (not GET, no upgrade to "websocket", version other than 13, no key, the subprotocol
    // not offered); none when the request may be upgraded.
    static std::optional<Answer> refusal(const RecordedRequest& request);

    // Answers the upgrade of `request` on `stream` and relays its frames until the connection
    // ends. `buffer` holds the bytes read behind the request; `account` is the session's.
    template <class Stream>
    boost::asio::awaitable<void> serve(Stream& stream, const RecordedRequest& request, std::string account,
                                       std::string buffer);

    // The "live/..." control routes; `route` is the part after "live/".
    boost::asio::awaitable<Answer> control(std::string_view route, std::string_view body);

    struct Connection;

private:
    void publish(Json event);

    boost::asio::io_context& io_;
    std::uint64_t made_ = 0;
    std::map<std::string, std::shared_ptr<Connection>> connections_;
    std::deque<Json> events_;
    std::vector<std::shared_ptr<boost::asio::steady_timer>> waiting_;
};

}  // namespace fernwick::testing
