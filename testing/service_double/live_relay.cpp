/*
 * Relays WebSocket messages between open connections and a shared event queue read by control
 * requests. `serve` registers a connection and runs a reader and a writer side by side: the reader
 * turns frames into events through `publish`, and the writer sends whatever is pushed on the
 * connection's queue. `control` takes events out and pushes frames or cuts a connection by its id.
 * All of them share the queues without locks, so they must run on one thread, where only a
 * `co_await` lets another in.
 */
#include "live_relay.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "fernwick_core/json_value.hpp"
#include "live_double.hpp"

namespace fernwick::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Errors come back as values, not exceptions, so a cancelled wait or a broken connection is an
// ordinary result.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Whether the comma-separated `list` names `token` (ASCII case ignored).
bool lists(std::string_view list, std::string_view token) {
    const std::string wanted = lower(token);
    while (!list.empty()) {
        const auto comma = list.find(',');
        // Without a comma the item is the whole rest and the list is then emptied; "keep-alive,
        // Upgrade" gives "keep-alive", then "Upgrade".
        std::string_view item = list.substr(0, comma);
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (lower(item) == wanted) return true;
    }
    return false;
}

LiveRelay::Answer error_answer(std::uint16_t status, std::string message) {
    return {status, LiveRelay::Json{{"error", std::move(message)}}};
}

}  // namespace

// One relayed connection: the frames waiting to be written, written in order by its writer.
struct LiveRelay::Connection {
    // Set to the far end of time, the timer works as a wake-up signal: only a cancel ends a wait
    // on it.
    explicit Connection(asio::io_context& io) : wake(io, asio::steady_timer::time_point::max()) {}

    std::string id;
    std::deque<std::string> queue;
    asio::steady_timer wake;  // cancelled when something is queued or the connection ends
    bool done = false;
    std::function<void()> cut;

    void push(std::string bytes) {
        queue.push_back(std::move(bytes));
        wake.cancel();
    }
};

std::optional<LiveRelay::Answer> LiveRelay::refusal(const RecordedRequest& request) {
    if (request.method != "GET") return error_answer(405, "the live route takes GET");
    if (!lists(request.header("connection").value_or(""), "upgrade") ||
        lower(request.header("upgrade").value_or("")) != "websocket") {
        return error_answer(400, "not a WebSocket upgrade");
    }
    if (request.header("sec-websocket-version") != "13") return error_answer(400, "WebSocket version 13 only");
    if (request.header("sec-websocket-key").value_or("").empty()) return error_answer(400, "no WebSocket key");
    if (!lists(request.header("sec-websocket-protocol").value_or(""), "fwk-live.v2")) {
        return error_answer(400, "fwk-live.v2 not offered");
    }
    return std::nullopt;
}

void LiveRelay::publish(Json event) {
    events_.push_back(std::move(event));
    for (const auto& timer : waiting_) timer->cancel();
}

template <class Stream>
asio::awaitable<void> LiveRelay::serve(Stream& stream, const RecordedRequest& request, std::string account,
                                       std::string buffer) {
    RecordedHead head;
    head.headers = request.headers;
    auto connection = std::make_shared<Connection>(io_);
    // The counter only rises, so a late "send" cannot reach a newer connection under a reused id.
    connection->id = "c" + std::to_string(++made_);
    // Closing the socket makes the pending read fail, and the reader then cleans up and reports a
    // null code. This refers to `stream`, so it must not be called once `serve` has ended.
    connection->cut = [&stream] {
        boost::system::error_code ignored;
        stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
        stream.lowest_layer().close(ignored);
    };
    // Queued before the connection is registered, so the upgrade answer goes out ahead of any
    // frame a "send" adds.
    connection->push(upgrade_answer(head));
    connections_[connection->id] = connection;
    publish(Json{{"type", "open"}, {"connection", connection->id}, {"account", account}});

    const auto write_queued = [&]() -> asio::awaitable<void> {
        for (;;) {
            while (!connection->queue.empty()) {
                // The local keeps the bytes alive while the write is suspended. Only this loop
                // writes, so writes never overlap on the stream.
                const std::string bytes = std::move(connection->queue.front());
                connection->queue.pop_front();
                auto [error, written] = co_await asio::async_write(stream, asio::buffer(bytes), tuple);
                if (error) co_return;
            }
            // Checked once the queue is empty, so a close reply pushed before `done` is set is
            // still written. Nothing suspends between this check and the wait, so no push is
            // missed.
            if (connection->done) co_return;
            co_await connection->wake.async_wait(tuple);
        }
    };
    // Reads frames until a close frame or the end of the connection; the close code, if any.
    const auto read_frames = [&]() -> asio::awaitable<void> {
        std::optional<std::uint16_t> code;
        std::string message;
        for (bool open = true; open;) {
            // Bytes read behind the request may already hold frames, so these are taken before the
            // first read.
            while (auto frame = take_frame(buffer)) {
                if (frame->opcode == 8) {
                    if (frame->payload.size() >= 2) {
                        // The code is big-endian: 0x03 0xE8 gives 3 * 256 + 232 = 1000. Without
                        // the unsigned casts, a signed char would make 0xE8 negative and spoil the
                        // high byte.
                        code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(frame->payload[0]) << 8) |
                                                          static_cast<std::uint8_t>(frame->payload[1]));
                    }
                    connection->push(encode_frame(WireFrame{8, frame->payload, false, true}));
                    open = false;
                    break;
                }
                if (frame->opcode == 9) connection->push(encode_frame(WireFrame{10, frame->payload, false, true}));
                if (frame->opcode == 1) message.clear();
                // "ab" without fin, then "c" with fin, becomes one event "abc"; a ping between
                // them is answered and leaves `message` alone.
                if (frame->opcode == 0 || frame->opcode == 1) {
                    message += frame->payload;
                    if (frame->fin) {
                        publish(Json{{"type", "message"}, {"connection", connection->id}, {"text", message}});
                    }
                }
            }
            if (!open) break;
            std::array<char, 16384> chunk{};
            auto [error, n] = co_await stream.async_read_some(asio::buffer(chunk), tuple);
            if (error) break;
            buffer.append(chunk.data(), n);
        }
        // Removed before the "closed" event is published, so whoever has seen that event gets 404
        // for this id.
        connections_.erase(connection->id);
        connection->done = true;
        connection->wake.cancel();
        publish(Json{{"type", "closed"}, {"connection", connection->id}, {"code", code ? Json(*code) : Json(nullptr)}});
    };
    // Waits for both loops, which use this coroutine's locals. A writer stopped by an error leaves
    // the reader running until its read ends.
    co_await (read_frames() && write_queued());
}

// The template's body is not in the header, so each stream type in use needs an instantiation
// here.
template asio::awaitable<void> LiveRelay::serve(tcp::socket&, const RecordedRequest&, std::string, std::string);
template asio::awaitable<void> LiveRelay::serve(asio::ssl::stream<tcp::socket>&, const RecordedRequest&, std::string,
                                                std::string);

asio::awaitable<LiveRelay::Answer> LiveRelay::control(std::string_view route, std::string_view body) {
    // An empty body counts as {}, so "next" works without one.
    auto parsed =
        body.empty() ? fernwick_core::json::Result<Json>(Json::object()) : fernwick_core::json::parse_value(body);
    if (!parsed || !parsed->is_object()) co_return error_answer(400, "the body is not a JSON object");
    const Json& value = *parsed;
    if (route == "next") {
        const auto wait = value.find("wait_ms");
        if (wait != value.end() && !wait->is_number_unsigned()) co_return error_answer(400, "wait_ms must be a count");
        if (events_.empty()) {
            auto timer = std::make_shared<asio::steady_timer>(io_);
            timer->expires_after(std::chrono::milliseconds(wait != value.end() ? wait->get<std::uint64_t>() : 10000));
            waiting_.push_back(timer);
            co_await timer->async_wait(tuple);
            std::erase(waiting_, timer);
        }
        if (events_.empty()) co_return Answer{200, Json{{"event", nullptr}}};
        Json event = std::move(events_.front());
        events_.pop_front();
        co_return Answer{200, Json{{"event", std::move(event)}}};
    }
    if (route == "send" || route == "drop") {
        const auto connection = value.find("connection");
        // A missing or non-string id becomes "", which no connection has, so it ends in the 404.
        const std::string id =
            connection != value.end() && connection->is_string() ? connection->get<std::string>() : "";
        const auto found = connections_.find(id);
        if (found == connections_.end()) co_return error_answer(404, "no open connection " + id);
        if (route == "drop") {
            found->second->cut();
            co_return Answer{200, Json{{"ok", true}}};
        }
        const auto messages = value.find("messages");
        if (messages == value.end() || !messages->is_array()) co_return error_answer(400, "messages must be a list");
        // All are checked before the first is queued, so a refused list sends nothing.
        for (const auto& message : *messages) {
            if (!message.is_string()) co_return error_answer(400, "each message must be a text");
        }
        for (const auto& message : *messages)
            found->second->push(encode_frame(WireFrame{1, message.get<std::string>()}));
        co_return Answer{200, Json{{"ok", true}}};
    }
    co_return error_answer(404, "no such live route");
}

}  // namespace fernwick::testing
