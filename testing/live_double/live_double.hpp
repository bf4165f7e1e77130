// A loopback double of the live-editing WebSocket service for tests.
//
// It listens on 127.0.0.1 (a free port), plain or with TLS under a certificate authority made for
// the run, and serves each connection from its script: it reads the request head and records it
// raw (header order and spelling kept), sends any raw answer the script makes of it (or nothing:
// a stall), then any bytes the script gives (frames from `encode_frame`, masked, oversized or
// broken), and then cuts the connection or keeps reading frames, recording each (opcode, mask
// bit, unmasked payload) and echoing text and binary frames when asked. A deaf connection is kept
// open but never read again, so that what the client writes piles up until the kernel's buffers
// are full and its writes stall. A test can push more bytes to the open connections at any time.
//
// `ConnectProxy` is an HTTP CONNECT proxy: it records each CONNECT head, answers with its scripted
// status line and, on a 2xx, tunnels the bytes to the double's port on 127.0.0.1.
//
// Thread-safety: each runs its own thread; every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fernwick::testing {

// One frame as the double writes it. A masked frame uses a fixed masking key.
struct WireFrame {
    std::uint8_t opcode = 1;
    std::string payload;
    bool masked = false;
    bool fin = true;
};
std::string encode_frame(const WireFrame& frame);
// The payload of a close frame: the code (when given) and the reason.
std::string close_payload(std::optional<std::uint16_t> code, std::string_view reason = "");

// A request head as received.
struct RecordedHead {
    std::string raw;           // up to and including the blank line
    std::string request_line;  // without its line end
    std::vector<std::pair<std::string, std::string>> headers;  // as written, values trimmed

    // The first value of the header `name` (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

// A frame the client sent, unmasked.
struct ClientFrame {
    std::uint8_t opcode = 0;
    bool masked = false;
    bool fin = false;
    std::string payload;
};

// Takes one whole frame off the front of `buffer` (bytes as read), unmasked; none while the
// buffer holds less than a frame.
std::optional<ClientFrame> take_frame(std::string& buffer);

// The Sec-WebSocket-Accept of a request's key (RFC 6455).
std::string accept_of(const RecordedHead& request);
// `text` with every "{accept}" replaced by the accept of the request's key.
std::string with_accept(const RecordedHead& request, std::string_view text);
// A correct answer offering "fwk-live.v2".
std::string upgrade_answer(const RecordedHead& request);

struct LiveScript {
    // The raw answer to the request head; none sends nothing and keeps the connection open.
    std::function<std::optional<std::string>(const RecordedHead&)> answer = [](const RecordedHead& request) {
        return std::optional<std::string>(upgrade_answer(request));
    };
    // Bytes sent right behind the answer.
    std::string after;
    // Close the connection once `after` is sent.
    bool cut = false;
    // Send every text or binary frame of the client back, unmasked.
    bool echo = false;
    // Read nothing more once `after` is sent, and keep the connection open: the client's writes
    // fill the kernel's buffers and then stall.
    bool deaf = false;
};

class LiveDouble {
public:
    struct Options {
        bool tls = false;
    };
    explicit LiveDouble(LiveScript script, Options options);
    explicit LiveDouble(LiveScript script = {}) : LiveDouble(std::move(script), Options{}) {}
    ~LiveDouble();
    LiveDouble(const LiveDouble&) = delete;
    LiveDouble& operator=(const LiveDouble&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>", or "https://..." in the TLS mode.
    std::string origin() const;
    // The authority to trust in the TLS mode (PEM).
    const std::string& authority_pem() const;

    // For connections accepted from now on.
    void set_script(LiveScript script);
    // Sends `bytes` (frames from encode_frame) on every connection that has had its answer (or is
    // being sent it: the bytes follow the answer) and is still open, after whatever was pushed to
    // it before.
    void push(std::string bytes);

    std::vector<RecordedHead> requests() const;
    std::vector<ClientFrame> frames() const;
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool wait_for_frames(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

class ConnectProxy {
public:
    // `status_line` answers every CONNECT, e.g. "HTTP/1.1 200 Connection established".
    ConnectProxy(std::uint16_t target_port, std::string status_line);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::uint16_t port() const;
    std::vector<RecordedHead> requests() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace fernwick::testing
