// A stand-in for the maker's web service on loopback, for tests.
//
// `ServiceDouble` is a raw HTTP/1.1 server on Boost.Asio at 127.0.0.1 on a free port, plain or
// TLS (a certificate authority made for this run; tests hand `authority_pem()` to the client). It
// records every request (method, target, header lines in order, body) and answers each route
// either by a script or by a stateful handler:
// - a script (`ScriptedAnswer`) gives a status, any header lines, a body, a false declared length,
//   chunks, a trickle, a cut, a stall before the head or mid-body (held until `release()`, or
//   until the client closes), or a bare close. A route's script stays until replaced or reset.
// - the auth handlers keep accounts, session tokens and device codes (pending, slowed, approved,
//   denied, expired) and revoke a token on sign-out.
// - the language defaults handler keeps each account's defaults and revision on
//   "/api/v1/profile/languages": GET reads them, POST stores a template sent on the current
//   revision and answers 409 "CONFLICT" for any other base.
// - the change feed handler keeps each account's answer on "/api/v1/sharing/changes" (at first
//   {"revision":0}): a request answers it at once, except one with "wait=1", which is held until
//   the answer is set again after the account's last answer, or the client closes, or
//   `Options::feed_wait` has passed, when it is answered as the feed stands.
// - the shared decks' handler (deck_history_state.hpp) keeps the history, deleted cards and study
//   link of seeded decks and of decks shared through the double under
//   "/api/v1/sharing/decks/{remote}/".
// - the sharing handler (`SharingState`, sharing_state.hpp) keeps shared decks, their members,
//   invitations and access requests on the other routes under "/api/v1/sharing", answered for the
//   account whose session sent each request.
// - the routes under "/__double/" drive it from outside the process (the
//   `fernwick-service-double` program): "requests", "reset", "script", "release", "offline",
//   "accounts", "sessions", "device", "device/approve", "device/deny", "device/expire", the
//   shared decks' "decks/..." routes and the live relay's "live/..." routes.
// - "/api/v1/live" upgrades a signed-in session's WebSocket and relays its messages to the test
//   through the "/__double/live/..." routes (live_relay.hpp).
// Requests to "/__double/" are not recorded.
//
// Thread-safety: every member may be called from any thread; the server runs on a thread of its
// own, which the destructor stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fernwick::testing {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::string version;  // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;

    // The first header of that name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedAnswer {
    enum class Stall { none, before_head, mid_body };

    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Written as the content length instead of the body's size.
    std::optional<std::uint64_t> declared_length;
    // Sent with "transfer-encoding: chunked", in chunks of this many bytes.
    std::optional<std::size_t> chunk_size;
    // Body bytes sent before the connection is closed.
    std::optional<std::size_t> cut_after;
    // Sent this many bytes at a time with a pause between.
    std::size_t trickle_bytes = 0;
    std::chrono::milliseconds trickle_pause{0};
    Stall stall = Stall::none;
    std::size_t stall_after = 0;  // body bytes sent before a mid-body stall
    // Close the connection without answering.
    bool bare_close = false;
};

// An answer with this status, body and header lines, sent plainly.
inline ScriptedAnswer answer(std::uint16_t status, std::string body = {},
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
    ScriptedAnswer scripted;
    scripted.status = status;
    scripted.body = std::move(body);
    scripted.headers = std::move(headers);
    return scripted;
}

struct DoubleAccount {
    std::string id;
    std::string email;
    std::string name;
};

// A device code the next code request hands out.
struct DeviceCode {
    std::string device_code;
    std::string user_code;
    std::uint32_t expires_in = 600;
    std::uint32_t interval = 5;
};

class ServiceDouble {
public:
    struct Options {
        bool tls = false;
        // How long a waiting change-feed request is held at most. The program gives up on a
        // request after 20 seconds; the service answers well inside that, and so does the double.
        std::chrono::milliseconds feed_wait{10'000};
    };

    ServiceDouble() : ServiceDouble(Options{}) {}
    explicit ServiceDouble(Options options);
    ~ServiceDouble();
    ServiceDouble(const ServiceDouble&) = delete;
    ServiceDouble& operator=(const ServiceDouble&) = delete;

    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string url() const;
    std::uint16_t port() const;
    // The per-run certificate authority (PEM) in TLS mode; empty otherwise.
    const std::string& authority_pem() const;

    std::vector<RecordedRequest> requests() const;
    // Waits (real time, at most `limit`) until `count` requests are recorded.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Connections that the client closed; waits like wait_for_requests.
    std::size_t client_closes() const;
    bool wait_for_client_closes(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // Answers `path` (the target without its query) by `answer` from now on.
    void script(std::string path, ScriptedAnswer answer);
    // Lets every stalled answer go on.
    void release();
    // The account's change-feed answer (any text, sent as the body of a 200 answer) from now on;
    // a request held waiting on the feed is answered with it.
    void set_changes(std::string account_id, std::string answer);
    // While offline, every request outside "/__double/" is closed unanswered.
    void set_offline(bool offline);
    // Forgets requests, scripts, accounts, sessions, device codes and shared decks, and goes online.
    void reset();

    // The auth handlers' state.
    void add_account(DoubleAccount account);
    void add_session(std::string token, std::string account_id);
    bool session_active(std::string_view token) const;
    void set_next_device_code(DeviceCode code);
    // The language defaults stored for an account as JSON text {"revision":…,"template":…}, or
    // none before its first request; and setting them (the text as the service would keep it).
    std::optional<std::string> language_defaults(std::string_view account_id) const;
    void set_language_defaults(std::string account_id, std::string_view text);
    // Answers "slow_down" to the next `polls` token requests of that code, then as before.
    void slow_device(std::string_view user_code, unsigned polls);
    // Empty `user_code`: the code handed out last.
    void approve_device(std::string_view user_code, std::string account_id);
    void deny_device(std::string_view user_code);
    void expire_device(std::string_view user_code);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace fernwick::testing
