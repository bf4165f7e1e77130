/*
 * Serves HTTP/1.1, or HTTPS, on a loopback port from one background thread, while the test calls
 * the public methods from its own threads. The accept loop starts one coroutine per connection,
 * which reads a request, gets an answer from the shared state and writes it with whatever delays,
 * cuts or stalls the answer asks for. Control routes change that same state over HTTP, as the
 * public methods do in process. One mutex guards the shared state, and no coroutine keeps it
 * across a co_await. Timers and sockets belong to the server's thread, so other threads post their
 * timer cancellations to it.
 */
#include "service_double.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "deck_history_state.hpp"
#include "fernwick_core/json_value.hpp"
#include "live_relay.hpp"
#include "sharing_state.hpp"
#include "test_authority.hpp"

namespace fernwick::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Json = nlohmann::json;

// Sets no content-length, because send_answer adds one from the body. A null body is sent as the
// four characters "null", not as an empty body.
ScriptedAnswer json_answer(std::uint16_t status, const Json& body) {
    ScriptedAnswer answer;
    answer.status = status;
    answer.headers = {{"content-type", "application/json"}};
    answer.body = body.dump();
    return answer;
}

namespace {

// The service's answer to a request without a live session.
ScriptedAnswer sign_in_again() {
    return json_answer(401, Json{{"error", {{"code", "UNAUTHORIZED"}, {"message", "Sign in again."}}}});
}

// Makes each awaited operation return its error code as a value instead of throwing, so a client
// that goes away is an ordinary branch in the coroutines below.
constexpr auto awaitable_tuple = asio::as_tuple(asio::use_awaitable);

// Covers ASCII only and does not depend on the locale, which is enough for header names.
char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Header names compare without regard to case, so "Content-Length" and "content-length" are the
// same header here.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

// Returns a view into the caller's text, so it is valid only as long as that text is. Text made
// only of blanks gives an empty view.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A status outside the list, such as 409, still gets a non-empty word, so any scripted number
// makes a complete status line.
std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Answer";
    }
}

// Without a '?' the search gives npos and the whole target is kept.
// "/api/v1/sharing/changes?wait=1" becomes "/api/v1/sharing/changes", the form in which scripts
// are looked up and routes compared.
std::string path_of(std::string_view target) {
    return std::string(target.substr(0, target.find('?')));
}

// The scheme is matched exactly, with its capital and one space; those seven characters are then
// cut off, so "Bearer abc" gives "abc". Any other scheme counts as no token at all.
std::optional<std::string> bearer_of(const RecordedRequest& request) {
    const auto value = request.header("authorization");
    if (!value || !value->starts_with("Bearer ")) return std::nullopt;
    return value->substr(7);
}

}  // namespace

// With a repeated header the first one wins; the others stay visible in `headers`, in the order
// they arrived.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equals_ignoring_case(key, name)) return value;
    }
    return std::nullopt;
}

// Shared between the server's thread and the test's threads. A coroutine must let go of the mutex
// before it suspends: the other connections run on the same thread and would block on it, so the
// suspended one could never resume.
struct ServiceDouble::State {
    // Under `mutex`.
    mutable std::mutex mutex;
    // Signalled when a request is recorded and when a client close is counted; the two wait_for
    // methods sleep on it. It is mutable, like the mutex, because those methods are const.
    mutable std::condition_variable changed;
    std::vector<RecordedRequest> recorded;
    // Counts a client that closes between requests as well as one that closes during a stall or a
    // feed hold.
    std::size_t client_closes = 0;
    // Keyed by path without the query. A script stays in force for every matching request until it
    // is replaced or the double is reset.
    std::map<std::string, ScriptedAnswer> scripts;
    // Counts releases instead of keeping a flag: each request notes the number on arrival, so a
    // release that comes before its stall begins is still noticed, while later requests stall
    // again.
    std::uint64_t releases = 0;
    // Timers of the answers stalled right now. Each is shared with its coroutine, which removes it
    // again when the stall ends.
    std::vector<std::shared_ptr<asio::steady_timer>> stalls;
    bool offline = false;

    // One device sign-in from the code request to the token. It starts pending, a test moves it
    // on, and an approved one turns expired once its token was handed out.
    struct Device {
        DeviceCode code;
        enum class Status { pending, approved, denied, expired } status = Status::pending;
        // How many more polls get "slow_down" before a pending device answers
        // "authorization_pending" again.
        unsigned slow_polls = 0;
        std::string account_id;
    };
    std::map<std::string, DoubleAccount> accounts;     // by id
    std::map<std::string, std::string> sessions;       // token -> account id
    // Used up by the next device code request; after that, codes are made from the counter again.
    std::optional<DeviceCode> next_device;
    std::vector<Device> devices;
    // Not set back by a reset, so a code made afterwards differs from those made before it.
    std::uint64_t made_codes = 0;
    // The change feed by account id: the answer it gives, how often it was set, and which setting
    // the account's last answer gave. A waiting request is held while nothing new was set.
    struct Feed {
        // What an account gets when its feed was never set.
        std::string answer = R"({"revision":0})";
        std::uint64_t version = 0;
        // Equal to `version` when the account has seen the latest setting. With version 2 and
        // answered 0, one answer covers both settings and brings answered to 2.
        std::uint64_t answered = 0;
    };
    std::map<std::string, Feed> feeds;
    // Compared by waiting requests in the way `releases` is by stalled ones, to catch a setting
    // made between choosing to hold and holding.
    std::uint64_t feed_settings = 0;  // every set_changes
    std::vector<std::shared_ptr<asio::steady_timer>> feed_holds;
    std::chrono::milliseconds feed_wait{0};  // fixed once the server runs
    // Language defaults by account id: {"template": ..., "revision": ...}.
    std::map<std::string, Json> languages;
    // Only grows, also over a reset, so a revision a client kept from earlier does not match a
    // newer one by accident.
    std::uint64_t made_revisions = 0;
    // The shared decks' history, trash and study link: seeded ones and those shared through
    // `sharing`.
    DeckHistoryState decks;
    // The shared decks, answered per account on the sharing routes no script answers.
    SharingState sharing{decks};

    // Fixed once the server runs.
    bool tls = false;
    std::string authority_pem;
    std::uint16_t port = 0;

    // Members are destroyed in reverse order, so this goes before the timer vectors declared above
    // it. A timer must not outlive its io_context, which is why the destructor empties those
    // vectors itself.
    asio::io_context io;
    // Holds a value only with TLS on; the accept loop decides by it whether to wrap a socket.
    std::optional<asio::ssl::context> tls_context;
    tcp::acceptor acceptor{io};
    std::thread thread;
    LiveRelay relay{io};  // on the server's thread only

    // An empty code means the device added last, so a test with a single sign-in need not know its
    // code. The pointer goes into the vector: use it under the mutex and before another device is
    // added.
    Device* find_device(std::string_view user_code) {
        if (user_code.empty()) return devices.empty() ? nullptr : &devices.back();
        for (auto& device : devices) {
            if (device.code.user_code == user_code) return &device;
        }
        return nullptr;
    }

    // `hold` is set for a waiting change-feed request with nothing new to answer.
    ScriptedAnswer answer_for(const RecordedRequest& request, bool& hold);
    // `may_hold` is false once a waiting request was held as long as the double holds one.
    std::optional<ScriptedAnswer> changes(const RecordedRequest& request, bool& hold, bool may_hold = true);
    ScriptedAnswer control(const RecordedRequest& request);
    // The account whose session sent the request, or null.
    // The account id of the request's bearer session, or null.
    const std::string* session_account(const RecordedRequest& request) const;
    const DoubleAccount* signed_in(const RecordedRequest& request) const;
    std::optional<ScriptedAnswer> auth(const RecordedRequest& request);
    std::optional<ScriptedAnswer> profile_languages(const RecordedRequest& request);
    ScriptedAnswer live_upgrade(const RecordedRequest& request);
};

namespace {

// --- The connection ----------------------------------------------------------------------------

template <class Stream>
tcp::socket& lowest_socket(Stream& stream) {
    // Decided at compile time, because a plain socket has no next_layer() to call.
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
        return stream;
    } else {
        return stream.next_layer();
    }
}

// Reads one request; nothing when the client closed the connection or sent something unusable.
template <class Stream>
asio::awaitable<std::optional<RecordedRequest>> read_request(Stream& stream, std::string& buffer, bool& closed) {
    std::size_t head_end = std::string::npos;
    char chunk[16384];
    // The buffer outlives the request, so it may already hold the next head, read along with the
    // previous body. In that case nothing is read from the stream here.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        // Checked before each read, so a head without an end is given up once the buffer has
        // passed 64 KiB, at most one chunk beyond it. `closed` stays false, and the connection
        // ends without counting as a client close.
        if (buffer.size() > 65536) co_return std::nullopt;
        auto [error, read] = co_await stream.async_read_some(asio::buffer(chunk), awaitable_tuple);
        if (error) {
            closed = true;
            co_return std::nullopt;
        }
        buffer.append(chunk, read);
    }
    RecordedRequest request;
    std::string_view head(buffer.data(), head_end);
    const auto line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    const auto second_space = request_line.find(' ', first_space + 1);
    // If the first space is missing, npos + 1 wraps to 0 and the second search simply runs from
    // the start, so checking both afterwards is enough.
    if (first_space == std::string_view::npos || second_space == std::string_view::npos) co_return std::nullopt;
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    request.version = request_line.substr(second_space + 1);
    std::size_t content_length = 0;
    // Empty when the request line is the whole head, which skips the header loop.
    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        const auto colon = line.find(':');
        // A line without a colon is dropped and the rest of the head is still read.
        if (colon == std::string_view::npos) continue;
        auto& [name, value] = request.headers.emplace_back(std::string(line.substr(0, colon)),
                                                           std::string(trim_blanks(line.substr(colon + 1))));
        if (equals_ignoring_case(name, "content-length")) {
            // A value that does not start with a number leaves the length as it was, 0 at first,
            // and the request then has an empty body.
            std::from_chars(value.data(), value.data() + value.size(), content_length);
        }
    }
    // The views into the head point into this buffer and end here; everything needed was copied
    // into the request before. The 4 is the blank line's "\r\n\r\n".
    buffer.erase(0, head_end + 4);
    while (buffer.size() < content_length) {
        auto [error, read] = co_await stream.async_read_some(asio::buffer(chunk), awaitable_tuple);
        if (error) {
            closed = true;
            co_return std::nullopt;
        }
        buffer.append(chunk, read);
    }
    // Takes just the declared length. Bytes after it belong to the next request and stay in the
    // buffer for the next call.
    request.body = buffer.substr(0, content_length);
    buffer.erase(0, content_length);
    co_return request;
}

// Holds the answer until the double is released (true) or the client closes (false).
template <class Stream>
asio::awaitable<bool> stall(ServiceDouble::State& state, Stream& stream, std::uint64_t releases_seen) {
    // Set to the largest time point, so it does not run out by itself; only a cancellation ends
    // the wait.
    auto timer = std::make_shared<asio::steady_timer>(state.io, asio::steady_timer::time_point::max());
    {
        std::lock_guard lock(state.mutex);
        // Checked under the same lock that adds the timer. If the request saw 3 releases and there
        // are now 4, the release has already happened and would not cancel a timer added now, so
        // the answer goes on at once.
        if (state.releases != releases_seen) co_return true;
        state.stalls.push_back(timer);
    }
    char byte = 0;
    // Waits for whichever finishes first and cancels the other. The one-byte read is there only to
    // notice the client going away, which a timer alone would not show.
    const auto outcome = co_await (timer->async_wait(awaitable_tuple) ||
                                   stream.async_read_some(asio::buffer(&byte, 1), awaitable_tuple));
    std::lock_guard lock(state.mutex);
    std::erase(state.stalls, timer);
    // Index 1 is the read. The client counts as gone, and the caller ends the connection without
    // reading from it again, so the close is counted once.
    if (outcome.index() == 1) {
        ++state.client_closes;
        state.changed.notify_all();
        co_return false;
    }
    co_return true;
}

// Tells serve what ended a hold: `set` means look at the feed again, `waited_out` means answer
// even with nothing new, and `closed` means there is nobody left to answer.
enum class FeedHold { set, waited_out, closed };

// Holds a waiting change-feed request until the feed is set again, the client closes, or the
// deadline passes.
template <class Stream>
asio::awaitable<FeedHold> hold_feed(ServiceDouble::State& state, Stream& stream, std::uint64_t settings_seen,
                                    asio::steady_timer::time_point deadline) {
    // The caller passes the same deadline each time it holds a request again, so repeated holds do
    // not add up to a longer wait.
    auto timer = std::make_shared<asio::steady_timer>(state.io, deadline);
    {
        std::lock_guard lock(state.mutex);
        // A setting made after the caller read its count found no timer to cancel, so it has to be
        // noticed here or the request would sleep through it.
        if (state.feed_settings != settings_seen) co_return FeedHold::set;
        state.feed_holds.push_back(timer);
    }
    char byte = 0;
    const auto outcome = co_await (timer->async_wait(awaitable_tuple) ||
                                   stream.async_read_some(asio::buffer(&byte, 1), awaitable_tuple));
    std::lock_guard lock(state.mutex);
    std::erase(state.feed_holds, timer);
    if (outcome.index() == 1) {
        ++state.client_closes;
        state.changed.notify_all();
        co_return FeedHold::closed;
    }
    // A setting cancels the timer; a timer that ran out was not cancelled.
    const auto [error] = std::get<0>(outcome);
    // The wait gives an error only when cancelled, so an error means the feed was set and no error
    // means the deadline passed.
    co_return error ? FeedHold::set : FeedHold::waited_out;
}

// Writes `bytes`, a trickle at a time when the answer asks for one.
template <class Stream>
asio::awaitable<bool> send_bytes(Stream& stream, std::string_view bytes, const ScriptedAnswer& answer) {
    // The step is 0 only for empty `bytes` without a trickle, and then the loop does not run. With
    // trickle_bytes 4, ten bytes go out as 4, 4 and 2.
    const std::size_t step = answer.trickle_bytes > 0 ? answer.trickle_bytes : bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        const std::string_view piece = bytes.substr(at, step);
        auto [error, written] = co_await asio::async_write(stream, asio::buffer(piece.data(), piece.size()), awaitable_tuple);
        if (error) co_return false;
        // The pause follows each piece, the last one included, and holds up only this connection,
        // since the coroutine suspends instead of sleeping.
        if (answer.trickle_bytes > 0 && answer.trickle_pause.count() > 0) {
            asio::steady_timer pause(co_await asio::this_coro::executor, answer.trickle_pause);
            co_await pause.async_wait(awaitable_tuple);
        }
    }
    co_return true;
}

// Sends the answer; true when the connection may carry another request.
template <class Stream>
asio::awaitable<bool> send_answer(ServiceDouble::State& state, Stream& stream, const ScriptedAnswer& answer,
                                  std::uint64_t releases_seen) {
    // The request has been read in full by now; the client sees the connection end without a
    // single byte of an answer.
    if (answer.bare_close) co_return false;
    if (answer.stall == ScriptedAnswer::Stall::before_head && !co_await stall(state, stream, releases_seen)) {
        co_return false;
    }
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", answer.status, reason_phrase(answer.status));
    bool has_length = false;
    for (const auto& [name, value] : answer.headers) {
        head += fmt::format("{}: {}\r\n", name, value);
        // A scripted content-length is sent as it stands and suppresses the computed one below,
        // which keeps the head from carrying two.
        has_length = has_length || equals_ignoring_case(name, "content-length");
    }
    std::string body;
    if (answer.chunk_size) {
        head += "transfer-encoding: chunked\r\n";
        // A chunk size of 0 is raised to 1, as the loop would otherwise never advance.
        const std::size_t size = std::max<std::size_t>(*answer.chunk_size, 1);
        // The size goes out in hexadecimal. The body "abcde" with size 2 becomes
        // "2\r\nab\r\n2\r\ncd\r\n1\r\ne\r\n" and then the closing zero chunk.
        for (std::size_t at = 0; at < answer.body.size(); at += size) {
            const std::string_view piece = std::string_view(answer.body).substr(at, size);
            body += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
        }
        body += "0\r\n\r\n";
    } else {
        body = answer.body;
        if (!has_length) {
            // A declared length may differ from the body on purpose: 20 declared over a body of 10
            // leaves the client waiting for ten bytes that do not come.
            head += fmt::format("content-length: {}\r\n", answer.declared_length.value_or(body.size()));
        }
    }
    head += "\r\n";
    if (!co_await send_bytes(stream, head, answer)) co_return false;

    // Cuts and stalls count bytes as they go over the wire, so with chunking the size lines are
    // included. A cut beyond the end is limited to the body.
    const std::size_t limit = answer.cut_after ? std::min(*answer.cut_after, body.size()) : body.size();
    std::size_t stall_at = limit;
    // With a body of 30, stall_after 4 and cut_after 10, four bytes are sent, the answer is held,
    // and after the release six more follow before the connection ends.
    if (answer.stall == ScriptedAnswer::Stall::mid_body) stall_at = std::min(answer.stall_after, limit);
    const std::string_view wire(body);
    if (!co_await send_bytes(stream, wire.substr(0, stall_at), answer)) co_return false;
    if (answer.stall == ScriptedAnswer::Stall::mid_body && !co_await stall(state, stream, releases_seen)) {
        co_return false;
    }
    if (!co_await send_bytes(stream, wire.substr(stall_at, limit - stall_at), answer)) co_return false;
    // A cut ends the connection even when it lies at or past the end of the body.
    if (answer.cut_after) co_return false;
    // After a wrong declared length the two sides would disagree on where the next answer starts,
    // so the connection is not used again.
    co_return !answer.declared_length || *answer.declared_length == body.size();
}

// Owns the stream by value, so the socket lives as long as this coroutine. One connection's
// requests are answered strictly one after another.
template <class Stream>
asio::awaitable<void> serve(ServiceDouble::State& state, Stream stream) {
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
        // Done here and not in the accept loop, so a client that is slow in its handshake does not
        // keep others from connecting. A failed handshake ends only this connection.
        auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server, awaitable_tuple);
        if (error) co_return;
    }
    std::string buffer;
    for (;;) {
        bool closed = false;
        auto request = co_await read_request(stream, buffer, closed);
        if (!request) {
            // Only a client that went away is counted; a request that could not be read ends the
            // connection without touching the count.
            if (closed) {
                std::lock_guard lock(state.mutex);
                ++state.client_closes;
                state.changed.notify_all();
            }
            break;
        }
        std::uint64_t releases_seen = 0;
        std::uint64_t settings_seen = 0;
        ScriptedAnswer answer;
        {
            std::lock_guard lock(state.mutex);
            // Both counts are read before the answer is chosen. A release or feed setting made
            // from another thread after this point then shows as a changed number when the stall
            // or hold begins.
            releases_seen = state.releases;
            settings_seen = state.feed_settings;
        }
        const std::string path = path_of(request->target);
        // Handled here because the relay's control has to be awaited, while State::control runs to
        // its end under the mutex. These requests are not recorded.
        if (path.starts_with("/__double/live/")) {
            const auto [status, body] = co_await state.relay.control(path.substr(std::string_view("/__double/live/").size()), request->body);
            if (!co_await send_answer(state, stream, json_answer(status, body), releases_seen)) break;
            continue;
        }
        bool hold = false;
        answer = state.answer_for(*request, hold);
        bool open = true;
        // A setting for another account ends a hold too; the request is held again, to the same end.
        const auto deadline = asio::steady_timer::clock_type::now() + state.feed_wait;
        // A waited-out hold passes may_hold as false, so changes() must answer and the loop ends.
        // With a feed_wait of 0 the deadline has already come, and a waiting request is answered
        // almost at once.
        while (hold && open) {
            const FeedHold held = co_await hold_feed(state, stream, settings_seen, deadline);
            std::lock_guard lock(state.mutex);
            // Read under the same lock as the new look at the feed, so no setting can fall between
            // the two.
            settings_seen = state.feed_settings;
            hold = false;
            open = held != FeedHold::closed;
            // The request is the one that was held, so its path and method still match and there
            // is an answer to dereference. The session is looked up again and may be gone by now,
            // which gives the 401.
            if (open) answer = *state.changes(*request, hold, held != FeedHold::waited_out);
        }
        // Here the body is the account id for the relay and is not sent to the client. The buffer
        // goes along because it may hold bytes the client sent right after its upgrade request.
        // The connection does not return to plain requests afterwards.
        if (open && answer.status == 101 && path == "/api/v1/live") {
            co_await state.relay.serve(stream, *request, answer.body, std::move(buffer));
            break;
        }
        if (!open || !co_await send_answer(state, stream, answer, releases_seen)) break;
    }
    boost::system::error_code ignored;
    // Errors are ignored, as the client may have closed first. The close is made on the TCP socket
    // in both modes.
    lowest_socket(stream).shutdown(tcp::socket::shutdown_both, ignored);
    lowest_socket(stream).close(ignored);
}

// Runs for the life of the server, and its pending accept is what keeps io.run() from returning
// while no client is connected. Errors other than an abort concern one attempt, so the loop goes
// on.
asio::awaitable<void> accept_loop(ServiceDouble::State& state) {
    for (;;) {
        auto [error, socket] = co_await state.acceptor.async_accept(awaitable_tuple);
        if (error) {
            if (error == asio::error::operation_aborted) co_return;
            continue;
        }
        // Sends small writes at once; otherwise the system could join the pieces of a trickled
        // answer into one.
        socket.set_option(tcp::no_delay(true));
        if (state.tls_context) {
            asio::co_spawn(state.io, serve(state, asio::ssl::stream<tcp::socket>(std::move(socket), *state.tls_context)),
                           asio::detached);
        } else {
            asio::co_spawn(state.io, serve(state, std::move(socket)), asio::detached);
        }
    }
}

// --- Reading the control routes' bodies ---------------------------------------------------------

std::optional<Json> body_value(const RecordedRequest& request) {
    // An empty body reads as an empty object, so a control route that needs no values can be
    // called without a body. Nothing is returned only for text that does not parse.
    if (request.body.empty()) return Json::object();
    auto value = fernwick_core::json::parse_value(request.body);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// A missing member, one of another type and an empty string all come back empty; the callers treat
// that as not given.
std::string text_member(const Json& value, const char* key) {
    if (!value.is_object()) return {};
    const auto found = value.find(key);
    return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A negative number, a fraction or a number in quotes is not an unsigned integer and gives
// `otherwise`, just as a missing member does.
std::uint64_t number_member(const Json& value, const char* key, std::uint64_t otherwise) {
    if (!value.is_object()) return otherwise;
    const auto found = value.find(key);
    return found != value.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : otherwise;
}

// Members that are left out keep an ordinary answer: status 200, sent whole and without delay.
ScriptedAnswer script_from(const Json& value) {
    ScriptedAnswer answer;
    answer.status = static_cast<std::uint16_t>(number_member(value, "status", 200));
    if (const auto headers = value.find("headers"); headers != value.end() && headers->is_array()) {
        for (const auto& pair : *headers) {
            // Headers come as pairs in an array, which keeps their order and allows the same name
            // twice. An entry of another shape is skipped.
            if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
                answer.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
            }
        }
    }
    answer.body = text_member(value, "body");
    // Presence matters for these three, not only the value: an explicit 0 for "cut_after" sends
    // the head and no body, while leaving it out sends everything.
    if (value.contains("declared_length")) answer.declared_length = number_member(value, "declared_length", 0);
    if (value.contains("chunk_size")) answer.chunk_size = number_member(value, "chunk_size", 1);
    if (value.contains("cut_after")) answer.cut_after = number_member(value, "cut_after", 0);
    answer.trickle_bytes = number_member(value, "trickle_bytes", 0);
    answer.trickle_pause = std::chrono::milliseconds(number_member(value, "trickle_ms", 0));
    const std::string stall = text_member(value, "stall");
    if (stall == "before-head") answer.stall = ScriptedAnswer::Stall::before_head;
    if (stall == "mid-body") answer.stall = ScriptedAnswer::Stall::mid_body;
    answer.stall_after = number_member(value, "stall_after", 0);
    if (const auto close = value.find("close"); close != value.end() && close->is_boolean()) {
        answer.bare_close = close->get<bool>();
    }
    return answer;
}

// Lists headers as pairs in the form script_from reads, since an object would lose their order and
// repeated names.
Json request_json(const RecordedRequest& request) {
    Json headers = Json::array();
    for (const auto& [name, value] : request.headers) headers.push_back(Json::array({name, value}));
    return Json{{"method", request.method}, {"target", request.target}, {"headers", headers}, {"body", request.body}};
}

}  // namespace

// --- Answers ----------------------------------------------------------------------------------------

ScriptedAnswer ServiceDouble::State::answer_for(const RecordedRequest& request, bool& hold) {
    const std::string path = path_of(request.target);
    // Must come before the lock: control() takes the same mutex itself, and locking it twice on
    // one thread is not allowed. It also keeps control requests out of the recorded list.
    if (path.starts_with("/__double/")) return control(request);
    std::lock_guard lock(mutex);
    // Recorded before an answer is chosen, so a test can wait for a request whose answer is
    // stalled, held or refused.
    recorded.push_back(request);
    changed.notify_all();
    // Comes before the scripts, so being offline overrides them too. The request stays recorded
    // although it gets no answer.
    if (offline) {
        ScriptedAnswer closed;
        closed.bare_close = true;
        return closed;
    }
    // A script comes before every built-in answer below, so a test can replace any one route and
    // leave the rest working.
    if (const auto found = scripts.find(path); found != scripts.end()) return found->second;
    if (auto answer = decks.answer(request)) return std::move(*answer);
    if (auto answer = auth(request)) return std::move(*answer);
    if (auto answer = profile_languages(request)) return std::move(*answer);
    if (auto answer = changes(request, hold)) return std::move(*answer);
    if (path == "/api/v1/live") return live_upgrade(request);
    // Gets a null account when the request has no live session, and leaves it to the sharing state
    // to decide what that means.
    if (auto answer = sharing.answer(request, signed_in(request))) return std::move(*answer);
    return json_answer(404, Json{{"error", "not_found"}});
}

// GET "/api/v1/sharing/changes": the account's feed answer; with "wait=1" only once it was set
// after the account's last answer, until then the request is held, but no longer than the double
// holds one. Called with the mutex held.
std::optional<ScriptedAnswer> ServiceDouble::State::changes(const RecordedRequest& request, bool& hold,
                                                            bool may_hold) {
    const std::string path = path_of(request.target);
    if (path != "/api/v1/sharing/changes" || request.method != "GET") return std::nullopt;
    const std::string* account = session_account(request);
    if (account == nullptr) return sign_in_again();
    // Creates the feed on first use with version and answered both 0, so a waiting request on a
    // feed that was never set is held.
    Feed& feed = feeds[*account];
    const std::string_view target = request.target;
    const auto query = target.find('?');
    // Looks for the whole parameter name by including the character before it: "?since=3&wait=1"
    // waits, "?nowait=1" does not.
    const bool waits = query != std::string_view::npos &&
                       (target.substr(query).find("&wait=1") != std::string_view::npos ||
                        target.substr(query).find("?wait=1") != std::string_view::npos);
    // The blank answer returned with `hold` is a placeholder; serve replaces it before anything is
    // sent. `answered` is left alone, so the setting that ends the hold still counts as new.
    if (waits && may_hold && feed.answered == feed.version) {
        hold = true;
        return ScriptedAnswer{};
    }
    feed.answered = feed.version;
    ScriptedAnswer answer;
    answer.headers = {{"content-type", "application/json"}};
    answer.body = feed.answer;
    return answer;
}

// Called with the mutex held.
const std::string* ServiceDouble::State::session_account(const RecordedRequest& request) const {
    // The pointer returned below goes into the session map, so it is good only while the caller
    // keeps the mutex and the session is not erased.
    const auto token = bearer_of(request);
    const auto session = token ? sessions.find(*token) : sessions.end();
    return session == sessions.end() ? nullptr : &session->second;
}

// Called with the mutex held.
const DoubleAccount* ServiceDouble::State::signed_in(const RecordedRequest& request) const {
    const std::string* id = session_account(request);
    if (id == nullptr) return nullptr;
    // A session may name an account that was not added; such a request counts as not signed in
    // here, although session_account still gives its id.
    const auto account = accounts.find(*id);
    return account == accounts.end() ? nullptr : &account->second;
}

// Called with the mutex held.
std::optional<ScriptedAnswer> ServiceDouble::State::auth(const RecordedRequest& request) {
    const std::string path = path_of(request.target);
    if (path == "/api/v1/auth/get-session" && request.method == "GET") {
        const std::string* id = session_account(request);
        // No session is not an error on this route: the answer is 200 with the body "null".
        if (id == nullptr) return json_answer(200, nullptr);
        const DoubleAccount& account = accounts[*id];
        return json_answer(200, Json{{"session", {{"expires_in", 2592000}}},
                                     {"user", {{"id", account.id}, {"email", account.email}, {"name", account.name}}}});
    }
    if (path == "/api/v1/auth/sign-out" && request.method == "POST") {
        const auto token = bearer_of(request);
        // Erasing tells at once whether the session existed, so signing out twice with one token
        // gives 200 and then 401.
        if (!token || sessions.erase(*token) == 0) return json_answer(401, Json{{"error", "unauthorized"}});
        return json_answer(200, Json{{"success", true}});
    }
    if (path == "/api/v1/auth/device/code" && request.method == "POST") {
        DeviceCode code;
        if (next_device) {
            code = *next_device;
            next_device.reset();
        } else {
            ++made_codes;
            // Padded with zeros to a fixed width: the first pair made is
            // "device-code-0000000000000001" and "FERN-0001".
            code.device_code = fmt::format("device-code-{:016}", made_codes);
            code.user_code = fmt::format("FERN-{:04}", made_codes);
        }
        devices.push_back(Device{code, Device::Status::pending, 0, {}});
        return json_answer(200, Json{{"device_code", code.device_code},
                                     {"user_code", code.user_code},
                                     {"verification_uri", fmt::format("{}://127.0.0.1:{}/connect", tls ? "https" : "http", port)},
                                     {"expires_in", code.expires_in},
                                     {"interval", code.interval}});
    }
    if (path == "/api/v1/auth/device/token" && request.method == "POST") {
        const auto body = body_value(request);
        // A body that is not JSON or lacks the code leaves this empty, which normally matches no
        // device and ends in "invalid_grant".
        const std::string device_code = body ? text_member(*body, "device_code") : std::string();
        Device* device = nullptr;
        // Runs to the end without a break, so if a test handed out the same device code twice, the
        // later sign-in is the one polled.
        for (auto& candidate : devices) {
            if (candidate.code.device_code == device_code) device = &candidate;
        }
        if (device == nullptr) return json_answer(400, Json{{"error", "invalid_grant"}});
        switch (device->status) {
            case Device::Status::denied: return json_answer(400, Json{{"error", "access_denied"}});
            case Device::Status::expired: return json_answer(400, Json{{"error", "expired_token"}});
            case Device::Status::approved: {
                // The token is derived from the device code, so a test can tell it beforehand:
                // "device-code-0000000000000001" gives
                // "session-token-device-code-0000000000000001".
                const std::string token = fmt::format("session-token-{}", device->code.device_code);
                sessions[token] = device->account_id;
                // A code is exchanged once.
                device->status = Device::Status::expired;
                return json_answer(200, Json{{"access_token", token}, {"token_type", "Bearer"}, {"expires_in", 2592000}});
            }
            case Device::Status::pending:
                // With slow_polls at 2, the next two polls get "slow_down" and the third
                // "authorization_pending". The count has no effect once the device is approved,
                // denied or expired.
                if (device->slow_polls > 0) {
                    --device->slow_polls;
                    return json_answer(400, Json{{"error", "slow_down"}});
                }
                return json_answer(400, Json{{"error", "authorization_pending"}});
        }
    }
    return std::nullopt;
}

// GET answers the account's stored defaults (null/null at first); POST stores {"template"} when
// its "base" is the stored revision, with a new revision, and answers 409 "CONFLICT" otherwise.
// Called with the mutex held.
std::optional<ScriptedAnswer> ServiceDouble::State::profile_languages(const RecordedRequest& request) {
    if (path_of(request.target) != "/api/v1/profile/languages") return std::nullopt;
    const std::string* account = session_account(request);
    if (account == nullptr) return sign_in_again();
    // A missing header differs from any account id, so leaving it out is refused in the same way
    // as naming another account.
    if (request.header("x-fwk-account") != *account) {
        return json_answer(409, Json{{"error", {{"code", "ACCOUNT_CHANGED"}, {"message", "Another account is signed in."}}}});
    }
    // A reference into the map, so the assignment further down changes what is stored. Even a GET
    // creates the null/null entry.
    auto& stored = languages.try_emplace(*account, Json{{"template", nullptr}, {"revision", nullptr}}).first->second;
    if (request.method == "GET") return json_answer(200, stored);
    if (request.method != "POST") return json_answer(405, Json{{"error", {{"code", "METHOD"}, {"message", "GET or POST"}}}});
    const auto body = body_value(request);
    if (!body || !body->is_object() || !body->contains("template") || !(*body)["template"].is_object()) {
        return json_answer(400, Json{{"error", {{"code", "INVALID"}, {"message", "A template is required."}}}});
    }
    // A missing "base" counts as null, which matches only defaults that were never stored. The
    // first POST may leave it out; a second one must name the revision ending in 000000000001 or
    // gets the 409.
    const Json base = body->value("base", Json(nullptr));
    if (base != stored["revision"]) {
        return json_answer(409, Json{{"error", {{"code", "CONFLICT"}, {"message", "The defaults changed elsewhere."}}}});
    }
    ++made_revisions;
    stored = Json{{"template", (*body)["template"]}, {"revision", fmt::format("00000000-0000-4000-8000-{:012x}", made_revisions)}};
    return json_answer(200, stored);
}

// GET "/api/v1/live": a refusal, or a 101 whose body is the session's account, on which the
// connection goes to the relay. Called with the mutex held.
ScriptedAnswer ServiceDouble::State::live_upgrade(const RecordedRequest& request) {
    // The relay's own check of the request comes first, so a malformed upgrade is refused for its
    // form even without a session.
    if (const auto refused = LiveRelay::refusal(request)) return json_answer(refused->first, refused->second);
    const std::string* account = session_account(request);
    if (account == nullptr) return sign_in_again();
    ScriptedAnswer upgrade;
    upgrade.status = 101;
    // Carries the account id to serve inside the answer, because the session's pointer must not be
    // used after the mutex is released.
    upgrade.body = *account;
    return upgrade;
}

// Takes the mutex itself, unlike the other State functions that answer requests, and runs on the
// server's thread. The name after the prefix picks the action, so "/__double/device/approve"
// becomes "device/approve"; the request's method is not looked at.
ScriptedAnswer ServiceDouble::State::control(const RecordedRequest& request) {
    const std::string route = path_of(request.target).substr(std::string_view("/__double/").size());
    const auto body = body_value(request);
    // Applies to every control route, also those that ignore the body, and leaves the state
    // unchanged.
    if (!body) return json_answer(400, Json{{"error", "the body is not JSON"}});
    const Json ok = Json{{"ok", true}};
    std::unique_lock lock(mutex);
    if (route == "requests") {
        Json list = Json::array();
        for (const auto& recorded_request : recorded) list.push_back(request_json(recorded_request));
        return json_answer(200, list);
    }
    if (route == "reset") {
        recorded.clear();
        scripts.clear();
        offline = false;
        accounts.clear();
        sessions.clear();
        next_device.reset();
        devices.clear();
        feeds.clear();
        decks.clear();
        sharing.clear();
        return json_answer(200, ok);
    }
    if (route == "script") {
        // Give the path without a query: answer_for looks scripts up by path alone, so a key
        // containing '?' would not be found.
        const std::string path = text_member(*body, "route");
        if (!path.starts_with("/")) return json_answer(400, Json{{"error", "route must start with /"}});
        scripts[path] = script_from(*body);
        return json_answer(200, ok);
    }
    if (route == "release") {
        ++releases;
        // Cancels directly, where ServiceDouble::release has to post, because this already runs on
        // the thread that owns the timers.
        for (const auto& timer : stalls) timer->cancel();
        return json_answer(200, ok);
    }
    if (route == "offline") {
        const auto found = body->find("offline");
        // Goes offline unless the body says {"offline": false}, so an empty body is enough to cut
        // the service off. Control routes keep working meanwhile, and this one can bring it back.
        offline = found == body->end() || !found->is_boolean() || found->get<bool>();
        return json_answer(200, ok);
    }
    if (route == "accounts") {
        DoubleAccount account{text_member(*body, "id"), text_member(*body, "email"), text_member(*body, "name")};
        if (account.id.empty()) return json_answer(400, Json{{"error", "id is required"}});
        accounts[account.id] = account;
        return json_answer(200, ok);
    }
    if (route == "sessions") {
        const std::string token = text_member(*body, "token");
        const std::string account = text_member(*body, "account");
        // Accounts must be added before their sessions on this route.
        if (token.empty() || !accounts.contains(account)) return json_answer(400, Json{{"error", "unknown account"}});
        sessions[token] = account;
        return json_answer(200, ok);
    }
    if (route == "device") {
        DeviceCode code{text_member(*body, "device_code"), text_member(*body, "user_code"),
                        static_cast<std::uint32_t>(number_member(*body, "expires_in", 600)),
                        static_cast<std::uint32_t>(number_member(*body, "interval", 5))};
        if (code.device_code.empty() || code.user_code.empty()) {
            return json_answer(400, Json{{"error", "device_code and user_code are required"}});
        }
        // Kept for one code request only. Setting it again before that request replaces the
        // earlier code.
        next_device = code;
        return json_answer(200, ok);
    }
    if (route == "device/approve" || route == "device/deny" || route == "device/expire" || route == "device/slow") {
        // Without a "user_code" this acts on the device added last, so a code must have been
        // requested before.
        Device* device = find_device(text_member(*body, "user_code"));
        if (device == nullptr) return json_answer(404, Json{{"error", "no such device code"}});
        if (route == "device/approve") {
            const std::string account = text_member(*body, "account");
            if (!accounts.contains(account)) return json_answer(400, Json{{"error", "unknown account"}});
            device->status = Device::Status::approved;
            device->account_id = account;
        } else if (route == "device/deny") {
            device->status = Device::Status::denied;
        } else if (route == "device/expire") {
            device->status = Device::Status::expired;
        } else {
            device->slow_polls = static_cast<unsigned>(number_member(*body, "polls", 1));
        }
        return json_answer(200, ok);
    }
    // Names not handled above go to the deck history, which returns nothing for a route it does
    // not know.
    if (auto answer = decks.control(route, *body)) return std::move(*answer);
    return json_answer(404, Json{{"error", "no such control route"}});
}

// --- The server -----------------------------------------------------------------------------------

ServiceDouble::ServiceDouble(Options options) : state_(std::make_shared<State>()) {
    State& state = *state_;
    state.tls = options.tls;
    state.feed_wait = options.feed_wait;
    if (options.tls) {
        const TestAuthority authority = make_test_authority();
        state.authority_pem = authority.authority_pem;
        state.tls_context.emplace(asio::ssl::context::tls_server);
        state.tls_context->use_certificate_chain(asio::buffer(authority.server_certificate_pem));
        state.tls_context->use_private_key(asio::buffer(authority.server_key_pem), asio::ssl::context::pem);
    }
    // Port 0 lets the system pick a free one, so several doubles can run side by side. The number
    // is read back after binding.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state.acceptor.open(endpoint.protocol());
    state.acceptor.set_option(tcp::acceptor::reuse_address(true));
    state.acceptor.bind(endpoint);
    state.acceptor.listen();
    state.port = state.acceptor.local_endpoint().port();
    // Spawned before run() is called, because run() returns at once when there is no work.
    asio::co_spawn(state.io, accept_loop(state), asio::detached);
    state.thread = std::thread([&state] { state.io.run(); });
}

// The thread must be joined before anything is taken apart, since the coroutines on it use the
// state by reference. Connections still open are not finished; their coroutines go with the
// io_context.
ServiceDouble::~ServiceDouble() {
    state_->io.stop();
    state_->thread.join();
    // The stalled answers' and held feed polls' timers go with their connections, while the
    // io_context still exists.
    state_->stalls.clear();
    state_->feed_holds.clear();
}

// Ends without a slash, so a path that starts with one can be appended directly.
std::string ServiceDouble::url() const {
    return fmt::format("{}://127.0.0.1:{}", state_->tls ? "https" : "http", state_->port);
}

std::uint16_t ServiceDouble::port() const {
    return state_->port;
}

// Empty without TLS. The reference is good for as long as the double exists.
const std::string& ServiceDouble::authority_pem() const {
    return state_->authority_pem;
}

// Returns a copy, so the caller can go through it while further requests arrive.
std::vector<RecordedRequest> ServiceDouble::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->recorded;
}

// Counts all requests recorded since the start or the last reset, not those since this call.
// Returns true at once if there are already enough, and false when the limit passes first.
bool ServiceDouble::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->recorded.size() >= count; });
}

std::size_t ServiceDouble::client_closes() const {
    std::lock_guard lock(state_->mutex);
    return state_->client_closes;
}

// Counts from the start of the double and not from this call, so take client_closes() first when
// earlier connections may have ended.
bool ServiceDouble::wait_for_client_closes(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->client_closes >= count; });
}

// Replaces an earlier script for the same path. An answer already chosen for a request in progress
// is not affected.
void ServiceDouble::script(std::string path, ScriptedAnswer answer) {
    std::lock_guard lock(state_->mutex);
    state_->scripts[std::move(path)] = std::move(answer);
}

// Lets go the answers stalled now and those whose request had already arrived; a request that
// comes later stalls again until the next call.
void ServiceDouble::release() {
    std::lock_guard lock(state_->mutex);
    ++state_->releases;
    for (const auto& timer : state_->stalls) {
        // Asio timers must not be used from two threads at once, so the cancellation runs on the
        // server's thread. The copied pointer keeps the timer alive if its stall ends first.
        asio::post(state_->io, [timer] { timer->cancel(); });
    }
}

// Setting the same answer again still counts as new. Every held request is woken, whatever its
// account; those with nothing new go back to waiting until their old deadline.
void ServiceDouble::set_changes(std::string account_id, std::string answer) {
    std::lock_guard lock(state_->mutex);
    auto& feed = state_->feeds[std::move(account_id)];
    feed.answer = std::move(answer);
    ++feed.version;
    ++state_->feed_settings;
    for (const auto& timer : state_->feed_holds) {
        asio::post(state_->io, [timer] { timer->cancel(); });
    }
}

// Applies to requests that arrive from now on; an answer already being sent or stalled goes on.
void ServiceDouble::set_offline(bool offline) {
    std::lock_guard lock(state_->mutex);
    state_->offline = offline;
}

// Leaves the counters alone, and neither releases stalled answers nor wakes held feed requests.
void ServiceDouble::reset() {
    std::lock_guard lock(state_->mutex);
    state_->recorded.clear();
    state_->scripts.clear();
    state_->offline = false;
    state_->accounts.clear();
    state_->sessions.clear();
    state_->next_device.reset();
    state_->devices.clear();
    state_->languages.clear();
    state_->feeds.clear();
    state_->decks.clear();
    state_->sharing.clear();
}

// Replaces an account with the same id; its sessions stay valid, as they refer to it by id.
void ServiceDouble::add_account(DoubleAccount account) {
    std::lock_guard lock(state_->mutex);
    state_->accounts[account.id] = account;
}

// The account is not checked here. Routes that need its details want it added too, while the
// change feed and the language defaults go by the id alone.
void ServiceDouble::add_session(std::string token, std::string account_id) {
    std::lock_guard lock(state_->mutex);
    state_->sessions[std::move(token)] = std::move(account_id);
}

bool ServiceDouble::session_active(std::string_view token) const {
    std::lock_guard lock(state_->mutex);
    return state_->sessions.contains(std::string(token));
}

// Nothing for an account whose defaults were neither set nor asked for. After a first GET the
// stored value exists, with both members null.
std::optional<std::string> ServiceDouble::language_defaults(std::string_view account_id) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->languages.find(std::string(account_id));
    if (found == state_->languages.end()) return std::nullopt;
    return found->second.dump();
}

// Expects an object with "template" and "revision", the form GET answers with. Text that is not
// JSON throws, and the lock is released on the way out.
void ServiceDouble::set_language_defaults(std::string account_id, std::string_view text) {
    std::lock_guard lock(state_->mutex);
    state_->languages[std::move(account_id)] = Json::parse(text);
}

void ServiceDouble::set_next_device_code(DeviceCode code) {
    std::lock_guard lock(state_->mutex);
    state_->next_device = std::move(code);
}

// Does nothing when no device has the code, as do the three methods below, so request the code
// before calling them.
void ServiceDouble::slow_device(std::string_view user_code, unsigned polls) {
    std::lock_guard lock(state_->mutex);
    if (auto* device = state_->find_device(user_code)) device->slow_polls = polls;
}

// The session is not made here but when the client next polls for its token. The account id is
// taken as given.
void ServiceDouble::approve_device(std::string_view user_code, std::string account_id) {
    std::lock_guard lock(state_->mutex);
    if (auto* device = state_->find_device(user_code)) {
        device->status = State::Device::Status::approved;
        device->account_id = std::move(account_id);
    }
}

void ServiceDouble::deny_device(std::string_view user_code) {
    std::lock_guard lock(state_->mutex);
    if (auto* device = state_->find_device(user_code)) device->status = State::Device::Status::denied;
}

// Puts the device in the state it also has after its token was collected, so the next poll gets
// "expired_token" either way.
void ServiceDouble::expire_device(std::string_view user_code) {
    std::lock_guard lock(state_->mutex);
    if (auto* device = state_->find_device(user_code)) device->status = State::Device::Status::expired;
}

}  // namespace fernwick::testing
