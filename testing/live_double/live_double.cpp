/*
 * Runs two loopback servers, a scripted WebSocket peer and a CONNECT proxy, along with the frame
 * codec and handshake helpers around them. Both constructors bind a port, spawn an accept
 * coroutine and start one thread that runs the io_context; the destructors stop the context and
 * join the thread. A connection is a coroutine on that thread: it reads the head, records it under
 * the mutex, answers, then handles frames or tunnels bytes. Callers on other threads read the
 * records through the same mutex, and pushed bytes reach a connection by being posted to the
 * io_context.
 */
#include "live_double.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "test_authority.hpp"

namespace fernwick::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// With this token an operation yields its error code as the first tuple element instead of
// throwing, so a peer that hangs up is an ordinary branch in the coroutines below.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::array<std::uint8_t, 4> kMaskKey{0x12, 0x34, 0x56, 0x78};

// Folds A to Z alone and ignores the locale, which is enough for header names.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

RecordedHead parse_head(std::string raw) {
    RecordedHead head;
    std::string_view rest(raw);
    bool first = true;
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        // `end` is tested again because the last line may lack its line end; adding 2 to npos
        // would wrap round to 1 and the loop would go on over the same text.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
        if (line.empty()) break;
        if (first) {
            head.request_line = line;
            first = false;
            continue;
        }
        const auto colon = line.find(':');
        // A line without a colon is kept too, whole, as a name with an empty value: substr(0,
        // npos) takes all of it.
        head.headers.emplace_back(std::string(line.substr(0, colon)),
                                  colon == std::string_view::npos ? "" : std::string(trim(line.substr(colon + 1))));
    }
    // Moved last, since `rest` and the lines cut from it are views into `raw`.
    head.raw = std::move(raw);
    return head;
}

// The two overloads let `serve` reach the TCP socket for options, shutdown and close, whether or
// not TLS lies on top of it.
tcp::socket& lowest(tcp::socket& socket) { return socket; }
tcp::socket& lowest(asio::ssl::stream<tcp::socket>& stream) { return stream.next_layer(); }

// Reads up to the blank line that ends a head (at most 64 KiB); none when the peer went first.
template <class Stream>
asio::awaitable<std::optional<std::string>> read_head(Stream& stream, std::string& buffer) {
    for (;;) {
        if (const auto end = buffer.find("\r\n\r\n"); end != std::string::npos) {
            std::string head = buffer.substr(0, end + 4);
            // What follows the head stays in `buffer`: a peer may send its first frames or tunnel
            // bytes in the same segment, and the caller has to consume them before it reads again.
            buffer.erase(0, end + 4);
            co_return head;
        }
        if (buffer.size() > 65536) co_return std::nullopt;
        std::array<char, 4096> chunk{};
        auto [error, n] = co_await stream.async_read_some(asio::buffer(chunk), tuple);
        if (error) co_return std::nullopt;
        buffer.append(chunk.data(), n);
    }
}

std::string base64(const unsigned char* data, std::size_t size) {
    // Four characters for each started group of three bytes: a 20-byte digest gives 4 * (22 / 3) =
    // 28. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
    std::string text(4 * ((size + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(size));
    return text;
}

}  // namespace

// Builds the header in wire order: FIN and opcode, mask bit and length, extended length, key,
// payload. Opcode and FIN are taken as given, so frames that break the protocol can be built too.
std::string encode_frame(const WireFrame& frame) {
    std::string out;
    out.push_back(static_cast<char>((frame.fin ? 0x80 : 0x00) | (frame.opcode & 0x0f)));
    const std::uint8_t mask_bit = frame.masked ? 0x80 : 0x00;
    const std::uint64_t size = frame.payload.size();
    // The shortest length form is chosen. A payload of 5 bytes puts 5 in the second byte; 300
    // bytes put the marker 126 there, followed by 0x01 0x2c; above 65535 the marker is 127 with
    // eight bytes, highest first.
    if (size < 126) {
        out.push_back(static_cast<char>(mask_bit | size));
    } else if (size <= 0xffff) {
        out.push_back(static_cast<char>(mask_bit | 126));
        for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xff));
    } else {
        out.push_back(static_cast<char>(mask_bit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xff));
    }
    std::string payload = frame.payload;
    if (frame.masked) {
        out.append(reinterpret_cast<const char*>(kMaskKey.data()), kMaskKey.size());
        // The key repeats every four bytes, so a payload starting with 'H' (0x48) goes out
        // starting with 0x48 ^ 0x12 = 0x5a. The same XOR undoes it in `take_frame`.
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= static_cast<char>(kMaskKey[i % 4]);
    }
    return out + payload;
}

// Parses without touching `buffer` until the frame is complete, so a caller can append more bytes
// after an empty result and call again. A masked frame with 5 payload bytes has 2 header bytes and
// 4 key bytes, so nothing is taken before 11 bytes are there.
std::optional<ClientFrame> take_frame(std::string& buffer) {
    if (buffer.size() < 2) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(buffer[i]); };
    ClientFrame frame;
    frame.fin = (byte(0) & 0x80) != 0;
    frame.opcode = byte(0) & 0x0f;
    frame.masked = (byte(1) & 0x80) != 0;
    std::uint64_t length = byte(1) & 0x7f;
    std::size_t at = 2;
    // The values 126 and 127 are markers rather than lengths; the real length then follows in 2 or
    // 8 bytes, highest first.
    const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (buffer.size() < at + extra) return std::nullopt;
    if (extra > 0) {
        length = 0;
        for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | byte(at + i);
        at += extra;
    }
    std::array<std::uint8_t, 4> key{};
    if (frame.masked) {
        if (buffer.size() < at + 4) return std::nullopt;
        for (std::size_t i = 0; i < 4; ++i) key[i] = byte(at + i);
        at += 4;
    }
    // Written as a subtraction because `at + length` could overflow with a 64-bit length from the
    // peer. The checks above guarantee that `at` is not beyond the end of the buffer.
    if (buffer.size() - at < length) return std::nullopt;
    frame.payload = buffer.substr(at, length);
    if (frame.masked) {
        for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= static_cast<char>(key[i % 4]);
    }
    buffer.erase(0, at + length);
    return frame;
}

std::string close_payload(std::optional<std::uint16_t> code, std::string_view reason) {
    std::string payload;
    if (code) {
        // Network byte order: 1000 becomes 0x03 0xe8.
        payload.push_back(static_cast<char>(*code >> 8));
        payload.push_back(static_cast<char>(*code & 0xff));
    }
    return payload + std::string(reason);
}

std::optional<std::string> RecordedHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (same_ignoring_case(key, name)) return value;
    }
    return std::nullopt;
}

// Hashes the key text as received, without decoding it, followed by the fixed GUID of RFC 6455.
// The 20-byte SHA-1 digest becomes 28 characters of base64.
std::string accept_of(const RecordedHead& request) {
    const std::string text = request.header("sec-websocket-key").value_or("") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return base64(digest.data(), digest.size());
}

std::string with_accept(const RecordedHead& request, std::string_view text) {
    std::string out(text);
    const std::string accept = accept_of(request);
    // The search resumes behind the inserted text, so a replacement is not scanned again. The 8
    // below is the length of "{accept}".
    for (auto at = out.find("{accept}"); at != std::string::npos; at = out.find("{accept}", at + accept.size())) {
        out.replace(at, 8, accept);
    }
    return out;
}

std::string upgrade_answer(const RecordedHead& request) {
    return with_accept(request,
                       "HTTP/1.1 101 Switching Protocols\r\nconnection: Upgrade\r\nupgrade: websocket\r\n"
                       "sec-websocket-accept: {accept}\r\nsec-websocket-protocol: fwk-live.v2\r\n\r\n");
}

// --- The WebSocket double -------------------------------------------------------------------------

struct LiveDouble::State {
    // Declared first because the acceptor is built from it. It is also destroyed last, and with it
    // go the coroutines still suspended.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<asio::ssl::context> tls;
    std::string authority_pem;
    std::uint16_t port = 0;
    std::thread thread;

    // Guards `script`, `requests`, `frames` and `pushers`. The members above are set before the
    // thread starts, and the accessors read them without the lock.
    mutable std::mutex mutex;
    // Notified after a request or a frame has been recorded; the two wait functions share it and
    // each checks its own count.
    mutable std::condition_variable changed;
    LiveScript script;
    std::vector<RecordedHead> requests;
    std::vector<ClientFrame> frames;
    // One for each connection served so far; those of ended connections do nothing.
    std::vector<std::function<void(std::string)>> pushers;
};

namespace {

// What was pushed to one connection and is not written yet; touched on the double's thread only.
struct Outbox {
    // A deque, because the write in progress points into the front element and push_back leaves
    // references to existing elements valid.
    std::deque<std::string> queue;
    // True while the answer or a pushed item is being written; a push arriving then just queues
    // its bytes.
    bool writing = false;
    bool open = true;
};

template <class Stream>
void write_pushed(Stream& stream, const std::shared_ptr<Outbox>& box) {
    // Expects a non-empty queue and no write in progress. The front item is removed after its
    // write has completed, since asio reads from it until then; the handler then starts the next
    // one, which keeps the pushes in order.
    box->writing = true;
    asio::async_write(stream, asio::buffer(box->queue.front()),
                      [&stream, box](boost::system::error_code error, std::size_t) {
                          box->writing = false;
                          // `open` is checked before `stream` is used again: once the serving
                          // coroutine has ended, that reference dangles, while `box` is kept alive
                          // by the handler.
                          if (error || !box->open) return;
                          box->queue.pop_front();
                          if (!box->queue.empty()) write_pushed(stream, box);
                      });
}

// One connection from handshake to close. The coroutine frame owns `stream`, so returning from any
// point closes the socket.
template <class Stream>
asio::awaitable<void> serve(LiveDouble::State& state, Stream stream) {
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
        auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server, tuple);
        if (error) co_return;
    }
    std::string buffer;
    auto raw = co_await read_head(stream, buffer);
    if (!raw) co_return;
    RecordedHead head = parse_head(std::move(*raw));
    LiveScript script;
    {
        std::lock_guard lock(state.mutex);
        // Copied under the lock, so a later set_script does not change a connection halfway
        // through. The answer callback below runs after the lock is released and may therefore
        // call the double's own members.
        script = state.script;
        state.requests.push_back(head);
    }
    state.changed.notify_all();
    const auto answer = script.answer(head);
    const auto box = std::make_shared<Outbox>();
    // Marks the box closed on every way out, including the destruction of a suspended coroutine.
    // As a local it is destroyed before the `stream` parameter, so no pusher finds an open box
    // with a dead stream.
    struct Closing {
        std::shared_ptr<Outbox> box;
        ~Closing() { box->open = false; }
    } closing{box};
    if (!script.cut) {
        // Taken before the answer is written: a client may read the answer and have a push made
        // before this coroutine resumes, and that push must reach it, behind the answer.
        std::lock_guard lock(state.mutex);
        // Holds the box weakly because entries stay in `pushers` for the life of the double; once
        // the connection is gone the call returns early and the captured reference is not used.
        state.pushers.push_back([weak = std::weak_ptr<Outbox>(box), &stream](std::string bytes) {
            const auto held = weak.lock();
            if (!held || !held->open) return;
            held->queue.push_back(std::move(bytes));
            if (!held->writing) write_pushed(stream, held);
        });
    }
    if (answer) {
        const std::string out = *answer + script.after;
        // Makes pushes queue up while the answer and `after` go out as one write. No lock is
        // needed, since pushers run on this same thread.
        box->writing = true;
        auto [error, n] = co_await asio::async_write(stream, asio::buffer(out), tuple);
        box->writing = false;
        if (error || script.cut) {
            boost::system::error_code ignored;
            // Acts on the TCP socket directly, so under TLS the client sees the connection end
            // without a close_notify.
            lowest(stream).shutdown(tcp::socket::shutdown_both, ignored);
            lowest(stream).close(ignored);
            co_return;
        }
        // Starts what was pushed during the answer; those pushers saw `writing` set and left the
        // start to this line.
        if (!box->queue.empty()) write_pushed(stream, box);
    }
    if (script.deaf) {
        // A small receive buffer, so that a few writes of the client are enough to fill it.
        boost::system::error_code ignored;
        lowest(stream).set_option(asio::socket_base::receive_buffer_size(4096), ignored);
        asio::steady_timer never(state.io, asio::steady_timer::time_point::max());
        // The timer does not expire, so the coroutine stays suspended and keeps the stream alive.
        // The box stays open as well, and pushed bytes still go out.
        co_await never.async_wait(tuple);
        co_return;
    }
    for (;;) {
        // Empties the buffer before reading again: frames may have come along with the head, or
        // several in one read, and the client might send nothing more until they are answered.
        while (auto frame = take_frame(buffer)) {
            {
                std::lock_guard lock(state.mutex);
                state.frames.push_back(*frame);
            }
            state.changed.notify_all();
            std::string reply;
            if (script.echo && (frame->opcode == 1 || frame->opcode == 2)) {
                reply = encode_frame(WireFrame{frame->opcode, frame->payload, false, true});
            } else if (frame->opcode == 8) {
                reply = encode_frame(WireFrame{8, frame->payload, false, true});
            }
            // An encoded frame has at least two bytes, so an empty `reply` means there is nothing
            // to send.
            if (!reply.empty()) {
                auto [error, n] = co_await asio::async_write(stream, asio::buffer(reply), tuple);
                if (error) co_return;
            }
            if (frame->opcode == 8) co_return;
        }
        std::array<char, 16384> chunk{};
        auto [error, n] = co_await stream.async_read_some(asio::buffer(chunk), tuple);
        if (error) co_return;
        buffer.append(chunk.data(), n);
    }
}

asio::awaitable<void> accept_live(LiveDouble::State& state) {
    for (;;) {
        auto [error, socket] = co_await state.acceptor.async_accept(tuple);
        // A cancelled accept ends the loop; after other errors the double goes on accepting.
        if (error == asio::error::operation_aborted) co_return;
        if (error) continue;
        socket.set_option(tcp::no_delay(true));
        if (state.tls) {
            asio::co_spawn(state.io, serve(state, asio::ssl::stream<tcp::socket>(std::move(socket), *state.tls)),
                           asio::detached);
        } else {
            asio::co_spawn(state.io, serve(state, std::move(socket)), asio::detached);
        }
    }
}

// Port 0 lets the kernel choose a free port, which is read back after the bind. Because the socket
// already listens when this returns, clients can connect before the accept coroutine has run.
std::uint16_t listen(tcp::acceptor& acceptor) {
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    return acceptor.local_endpoint().port();
}

}  // namespace

LiveDouble::LiveDouble(LiveScript script, Options options) : state_(std::make_shared<State>()) {
    State& state = *state_;
    state.script = std::move(script);
    if (options.tls) {
        const TestAuthority authority = make_test_authority();
        state.authority_pem = authority.authority_pem;
        state.tls.emplace(asio::ssl::context::tls_server);
        state.tls->use_certificate_chain(asio::buffer(authority.server_certificate_pem));
        state.tls->use_private_key(asio::buffer(authority.server_key_pem), asio::ssl::context::pem);
    }
    state.port = listen(state.acceptor);
    asio::co_spawn(state.io, accept_live(state), asio::detached);
    // Started last: the port, the TLS context and the script are written without the lock above,
    // which holds only while no other thread runs.
    state.thread = std::thread([&state] { state.io.run(); });
}

// stop() makes run() return without waiting for open connections. The join has to come before
// `state_` is released, since the thread and its coroutines use the state by plain reference.
LiveDouble::~LiveDouble() {
    state_->io.stop();
    state_->thread.join();
}

std::uint16_t LiveDouble::port() const { return state_->port; }

std::string LiveDouble::origin() const {
    return std::string(state_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port);
}

const std::string& LiveDouble::authority_pem() const { return state_->authority_pem; }

// Returns before the bytes are written. The pushers are copied under the lock but run on the io
// thread, where the outboxes may be touched; a connection that registers after the copy does not
// get these bytes.
void LiveDouble::push(std::string bytes) {
    std::vector<std::function<void(std::string)>> pushers;
    {
        std::lock_guard lock(state_->mutex);
        pushers = state_->pushers;
    }
    asio::post(state_->io, [pushers = std::move(pushers), bytes = std::move(bytes)] {
        for (const auto& push : pushers) push(bytes);
    });
}

void LiveDouble::set_script(LiveScript script) {
    std::lock_guard lock(state_->mutex);
    state_->script = std::move(script);
}

// Returns a copy, because the io thread may append to the vector as soon as the lock is released.
std::vector<RecordedHead> LiveDouble::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::vector<ClientFrame> LiveDouble::frames() const {
    std::lock_guard lock(state_->mutex);
    return state_->frames;
}

// `count` is a total over all connections since the double was made, not a number of new requests,
// so a total already reached returns at once. The result is false when the limit passes first.
bool LiveDouble::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->requests.size() >= count; });
}

bool LiveDouble::wait_for_frames(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->frames.size() >= count; });
}

// --- The CONNECT proxy ----------------------------------------------------------------------------

struct ConnectProxy::State {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::uint16_t target_port = 0;
    std::string status_line;
    std::thread thread;

    // Guards `requests` alone; the target port and status line are set before the thread starts
    // and are just read afterwards.
    mutable std::mutex mutex;
    std::vector<RecordedHead> requests;
};

namespace {

// Copies one direction until the source ends or a write fails. It then shuts down the sending side
// of `to` alone, which passes the end of stream on while the opposite direction can still deliver
// its data.
asio::awaitable<void> pipe(tcp::socket& from, tcp::socket& to) {
    std::array<char, 16384> chunk{};
    for (;;) {
        auto [error, n] = co_await from.async_read_some(asio::buffer(chunk), tuple);
        if (error) break;
        auto [write_error, written] = co_await asio::async_write(to, asio::buffer(chunk.data(), n), tuple);
        if (write_error) break;
    }
    boost::system::error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> tunnel(ConnectProxy::State& state, tcp::socket client) {
    std::string buffer;
    auto raw = co_await read_head(client, buffer);
    if (!raw) co_return;
    {
        std::lock_guard lock(state.mutex);
        state.requests.push_back(parse_head(std::move(*raw)));
    }
    // Sent before the target is connected, so the client can hold a 2xx and still see the
    // connection close if the connect fails.
    const std::string answer = state.status_line + "\r\n\r\n";
    auto [error, n] = co_await asio::async_write(client, asio::buffer(answer), tuple);
    // "HTTP/1.1 200 Connection established" contains " 2" and goes on to the tunnel; "HTTP/1.1 407
    // Denied" does not, so the client is closed after the answer.
    if (error || state.status_line.find(" 2") == std::string::npos) co_return;
    tcp::socket target(state.io);
    auto [connect_error] = co_await target.async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), state.target_port), tuple);
    if (connect_error) co_return;
    // Bytes the client sent right behind its CONNECT head were read along with it. They must reach
    // the target before `pipe` forwards anything newer.
    if (!buffer.empty()) {
        auto [write_error, written] = co_await asio::async_write(target, asio::buffer(buffer), tuple);
        if (write_error) co_return;
    }
    // Shared by the two copying coroutines, as either direction may finish first; the sockets
    // close when the second one lets go.
    auto shared_client = std::make_shared<tcp::socket>(std::move(client));
    auto shared_target = std::make_shared<tcp::socket>(std::move(target));
    asio::co_spawn(state.io, [shared_client, shared_target]() -> asio::awaitable<void> {
        co_await pipe(*shared_target, *shared_client);
    }, asio::detached);
    co_await pipe(*shared_client, *shared_target);
}

asio::awaitable<void> accept_proxy(ConnectProxy::State& state) {
    for (;;) {
        auto [error, socket] = co_await state.acceptor.async_accept(tuple);
        if (error == asio::error::operation_aborted) co_return;
        if (error) continue;
        asio::co_spawn(state.io, tunnel(state, std::move(socket)), asio::detached);
    }
}

}  // namespace

ConnectProxy::ConnectProxy(std::uint16_t target_port, std::string status_line) : state_(std::make_shared<State>()) {
    State& state = *state_;
    state.target_port = target_port;
    state.status_line = std::move(status_line);
    state.port = listen(state.acceptor);
    asio::co_spawn(state.io, accept_proxy(state), asio::detached);
    state.thread = std::thread([&state] { state.io.run(); });
}

ConnectProxy::~ConnectProxy() {
    state_->io.stop();
    state_->thread.join();
}

std::uint16_t ConnectProxy::port() const { return state_->port; }

std::vector<RecordedHead> ConnectProxy::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

}  // namespace fernwick::testing
