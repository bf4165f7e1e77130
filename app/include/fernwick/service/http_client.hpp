// The HTTP layer under every request to the maker's service (sessions, sharing, profile, updates,
// error reports).
//
// - `HttpTransport` runs libcurl's multi interface on one named thread, "service-http". A request
//   has a method, an address, header lines (some marked sensitive), an optional body and a total
//   time-out. The caller's `HttpReceiver` gets the head (status and header lines in order, repeats
//   kept), then the body in pieces, and may stop at either; then exactly one `HttpEnd`. HTTP/1.1
//   only; redirects are never followed (a 3xx reaches the caller as it is), nothing is decoded, no
//   `Expect` is sent and nothing is logged. A CR, LF or NUL in a header ends the request as
//   `not_connected` before anything is connected. The proxy is the one the environment names
//   for the address (service/proxy.hpp); loopback addresses never go through one.
// - The total time-out is a timer on the runtime's clock, so tests move it with a ManualClock.
// - `HttpClient` is what the services hold: the transport, the service origin every address is
//   built from, the user agent and the time-outs. It can only be built for an origin that passes
//   the origin rule (service/origin.hpp).
//
// Thread-safety: every member may be called from any thread. Receiver callbacks run on the
// "service-http" thread, one at a time per request; they must not block. Dropping the
// `HttpRequestHandle` abandons the request: once the destructor returns (on any other thread) no
// callback of that request runs, and its end is never reported.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fernwick/runtime.hpp"
#include "fernwick/service/origin.hpp"

namespace fernwick::service {

// Every client of the maker's service names the program this way.
inline constexpr std::string_view kUserAgent = "Fernwick/0.6.27 Linux";

struct HttpHeader {
    std::string name;
    std::string value;
    // Credentials: the transport wipes its copy of the value once the request has ended.
    bool sensitive = false;
};

// The bytes of a request body. A large body its owner keeps (a stored review of several MiB) is
// shared rather than copied: every fresh copy of that size costs the memory it touches.
class HttpBody {
public:
    HttpBody(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
    HttpBody(const char* bytes) : HttpBody(std::string(bytes)) {}
    explicit HttpBody(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}

    const std::string& bytes() const { return *bytes_; }

private:
    std::shared_ptr<const std::string> bytes_;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<HttpBody> body;
    // The whole request, from sending to the last body byte; none waits without end.
    std::optional<Duration> timeout;
};

struct HttpHead {
    std::uint16_t status = 0;
    // Header lines as received, in order, names as the server wrote them.
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header of that name (ASCII case ignored).
    std::optional<std::string_view> header(std::string_view name) const;
    // The exact body length the head announces: one well-formed content length and no transfer
    // coding.
    std::optional<std::uint64_t> content_length() const;
};

// How a request ended.
enum class HttpEnd {
    not_connected,  // no connection was made (refused, unresolved, TLS failed, header refused)
    no_head,        // connected, but no complete head arrived (closed, failed or timed out)
    interrupted,    // the head arrived, the body did not end properly (cut, failed, timed out)
    stopped,        // the receiver asked to stop
    complete,       // the whole body arrived
};

std::string_view http_end_text(HttpEnd end);

class HttpReceiver {
public:
    virtual ~HttpReceiver() = default;
    // Return false to stop the request; it then ends `stopped`.
    virtual bool on_head(const HttpHead& head) = 0;
    virtual bool on_body(std::string_view piece) = 0;
    virtual void on_end(HttpEnd end) = 0;
};

struct Transfer;

// Owns a request in flight; dropping it abandons the request silently.
class HttpRequestHandle {
public:
    HttpRequestHandle() = default;
    explicit HttpRequestHandle(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
    HttpRequestHandle(HttpRequestHandle&&) noexcept = default;
    HttpRequestHandle& operator=(HttpRequestHandle&& other) noexcept;
    ~HttpRequestHandle();

private:
    void abandon();
    std::shared_ptr<Transfer> transfer_;
};

struct TransportOptions {
    std::chrono::milliseconds connect_timeout{5000};
    // PEM text of the certificate authorities to trust instead of the system's (tests hand in a
    // per-run authority); empty for the system's.
    std::string ca_pem;
};

class HttpTransport {
public:
    HttpTransport(Clock& clock, TransportOptions options = {});
    // Abandons the requests still in flight and ends the thread.
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // Starts the request; `receiver` must live until its end is reported or the handle dropped.
    HttpRequestHandle send(HttpRequest request, std::shared_ptr<HttpReceiver> receiver);

    struct Loop;

private:
    std::shared_ptr<Loop> loop_;
};

// The client of one service origin.
class HttpClient {
public:
    struct Options {
        std::string user_agent = std::string(kUserAgent);
        // The total time-out of a request that names none; none for a client whose requests set
        // their own limits.
        std::optional<Duration> timeout = std::chrono::seconds(15);
        TransportOptions transport;
    };

    // Fails with the origin rule's reason when `origin` breaks it.
    static std::expected<std::unique_ptr<HttpClient>, std::string> build(std::string_view origin, Clock& clock,
                                                                         Options options);
    static std::expected<std::unique_ptr<HttpClient>, std::string> build(std::string_view origin, Clock& clock) {
        return build(origin, clock, Options{});
    }

    const std::string& origin() const { return origin_; }
    // The origin followed by `path` ("/api/v1/...").
    std::string address(std::string_view path) const { return origin_ + std::string(path); }

    // Sends with the client's user agent and, unless the request names one of its own, the
    // client's total time-out.
    HttpRequestHandle send(HttpRequest request, std::shared_ptr<HttpReceiver> receiver);

private:
    HttpClient(std::string origin, Clock& clock, Options options);

    std::string origin_;
    Options options_;
    HttpTransport transport_;
};

}  // namespace fernwick::service
