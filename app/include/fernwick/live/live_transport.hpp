// Opening the WebSocket of one live connection to the maker's live-editing service.
//
// `connect_live_socket` sends "GET {origin}/api/v1/live" with the upgrade headers in a fixed order
// (authorization, origin, connection, upgrade, sec-websocket-version, sec-websocket-key,
// sec-websocket-protocol "fwk-live.v2", then host and user agent), reads the answer's head (never
// its body), checks it strictly (`check_live_answer`) and wraps the upgraded connection as a
// Boost.Beast WebSocket in the client role: messages up to 4 MiB, no automatic fragmenting, every
// message written at once, masked frames from the server refused (servers never mask, RFC 6455
// 5.1). https origins use OpenSSL with the system's trust store (OpenSSL's default paths, so
// SSL_CERT_FILE is honoured), SNI and a host-name check; plain http only for loopback hosts.
//
// The head is written and checked by this module itself rather than by Beast's handshake, whose
// checks read only the first of repeated headers; once the checks pass, the stream is opened by a
// handshake that Beast runs in place against a local replay of a matching answer (nothing more
// goes over the wire, and no thread is woken for it), after which any bytes the service sent
// behind its answer are read as frames.
//
// When the environment names a proxy for the origin (chosen as the HTTP client chooses,
// service/proxy.hpp), the connection is an HTTP CONNECT tunnel through it, with the address's
// credentials as Basic `proxy-authorization`; the proxy's answer head must be 2xx and at most
// 16 KiB, and any failure on the way to the service is `failed`. TLS then runs through the tunnel
// to the service's host.
//
// The whole connect is bounded by 10 s and the connection (TCP, proxy, TLS) by the 5 s connect
// time-out, both measured by the runtime's clock. A failure is only its `ConnectFailure` kind: nothing is
// written to standard error and no text reaches the page.
//
// Thread-safety: `LiveHttp` is shared by all connects and may be used from any thread. A connect
// runs on a strand of the runtime's workers; its completion is called there, once, unless the
// returned handle was dropped first (which closes whatever it had opened).
#pragma once

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fernwick/runtime.hpp"
#include "fernwick/service/proxy.hpp"
#include "fernwick/sync.hpp"

namespace fernwick {

namespace net = boost::asio;

// The WebSocket settings of every live socket.
inline constexpr std::size_t kLiveMessageLimit = 4'194'304;
inline constexpr std::string_view kLiveProtocol = "fwk-live.v2";
inline constexpr std::string_view kLivePath = "/api/v1/live";
inline constexpr Duration kLiveConnectDeadline = std::chrono::seconds(10);

// The stream under a live WebSocket: a TCP connection, or TLS over one. Until the WebSocket is
// opened it can replay bytes to its reader and swallow what is written to it (see above).
class LiveStream {
public:
    using executor_type = net::any_io_executor;
    using tcp = net::ip::tcp;
    using tls_stream = net::ssl::stream<tcp::socket>;

    explicit LiveStream(tcp::socket socket) : plain_(std::move(socket)) {}
    explicit LiveStream(std::unique_ptr<tls_stream> tls) : tls_(std::move(tls)) {}
    LiveStream(LiveStream&&) noexcept = default;
    LiveStream& operator=(LiveStream&&) noexcept = default;

    executor_type get_executor() { return socket().get_executor(); }
    tcp::socket& socket() { return tls_ ? tls_->next_layer() : *plain_; }
    tls_stream* tls() { return tls_.get(); }
    // Ends the connection at once; operations in flight end with an error.
    void close() {
        boost::system::error_code ignored;
        socket().close(ignored);
    }

    // Bytes the next reads give before anything from the connection.
    void replay(std::string bytes) { replay_ = std::move(bytes) + replay_; }
    // While on, synchronous writes are taken whole and dropped.
    void swallow_writes(bool on) { swallow_ = on; }
    // Told when a write to the connection starts (true) and ends (false), so that the socket loop
    // can bound every write, the pongs Beast writes by itself included.
    void watch_writes(std::function<void(bool writing)> watch) { watch_ = std::move(watch); }

    // The synchronous forms serve the local handshake only: a read gives replayed bytes and a
    // write is swallowed; neither ever touches the connection, so neither ever blocks. Anything
    // else fails with would_block.
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& error) {
        error = {};
        if (replay_.empty()) {
            error = net::error::would_block;
            return 0;
        }
        const std::size_t n = net::buffer_copy(buffers, net::buffer(replay_));
        replay_.erase(0, n);
        return n;
    }
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& error) {
        error = {};
        if (!swallow_) {
            error = net::error::would_block;
            return 0;
        }
        return net::buffer_size(buffers);
    }
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers) {
        boost::system::error_code error;
        const std::size_t n = read_some(buffers, error);
        if (error) throw boost::system::system_error(error);
        return n;
    }
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers) {
        boost::system::error_code error;
        const std::size_t n = write_some(buffers, error);
        if (error) throw boost::system::system_error(error);
        return n;
    }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return net::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& buffers) {
                if (!replay_.empty()) {
                    const std::size_t n = net::buffer_copy(buffers, net::buffer(replay_));
                    replay_.erase(0, n);
                    net::post(get_executor(), [handler = std::move(handler), n]() mutable {
                        std::move(handler)(boost::system::error_code(), n);
                    });
                } else if (tls_) {
                    tls_->async_read_some(buffers, std::move(handler));
                } else {
                    plain_->async_read_some(buffers, std::move(handler));
                }
            },
            token, buffers);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return net::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& buffers) {
                if (watch_) watch_(true);
                auto executor = net::get_associated_executor(handler, get_executor());
                auto watched = net::bind_executor(
                    executor, [watch = watch_, handler = std::move(handler)](boost::system::error_code error,
                                                                             std::size_t n) mutable {
                        if (watch) watch(false);
                        std::move(handler)(error, n);
                    });
                if (tls_) {
                    tls_->async_write_some(buffers, std::move(watched));
                } else {
                    plain_->async_write_some(buffers, std::move(watched));
                }
            },
            token, buffers);
    }

private:
    std::optional<tcp::socket> plain_;
    std::unique_ptr<tls_stream> tls_;
    std::string replay_;
    bool swallow_ = false;
    std::function<void(bool)> watch_;
};

// How Beast ends the connection at once (a time-out, a failed operation).
inline void beast_close_socket(LiveStream& stream) { stream.close(); }
// Closing a live WebSocket: the TLS close notify where there is TLS, then the TCP shutdown.
void teardown(boost::beast::role_type role, LiveStream& stream, boost::system::error_code& error);
template <class Handler>
void async_teardown(boost::beast::role_type role, LiveStream& stream, Handler&& handler);

using LiveSocket = boost::beast::websocket::stream<LiveStream>;

// Why a connect failed; the connection task turns it into the page's close code.
enum class ConnectFailure {
    unauthorized,  // 401: 4401
    retry_later,   // 429 or 503: 1013
    failed,        // everything else: 1006
};

// One answer head: status and header lines as received, in order, repeats kept.
struct LiveAnswer {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Sec-WebSocket-Accept for `key`: Base64 of SHA-1 of the key and the RFC 6455 GUID.
std::string live_accept_for(std::string_view key);
// The checks of an answer to an upgrade that offered `key`, in order; the first failed one gives
// its kind.
std::expected<void, ConnectFailure> check_live_answer(const LiveAnswer& answer, std::string_view key);

// The transport of the live service: the origin it connects to, the TLS settings, the connect
// time-out and user agent, over the runtime's workers and clock.
class LiveHttp {
public:
    struct Options {
        std::string user_agent = "Fernwick/0.6.27 Linux";
        Duration connect_timeout = std::chrono::seconds(5);
        // PEM text of the certificate authorities to trust instead of the system's; empty for the
        // system's.
        std::string ca_pem;
        // Where the proxy settings are read (service/proxy.hpp).
        service::EnvironmentLookup environment = service::process_environment;
    };

    // Fails with a reason when `origin` breaks the service-origin rule or TLS cannot be set up.
    static std::expected<std::shared_ptr<LiveHttp>, std::string> build(std::string_view origin, Runtime& runtime,
                                                                       Options options);

    Runtime& runtime() { return runtime_; }
    const Options& options() const { return options_; }
    const std::string& origin() const { return origin_; }
    const std::string& host() const { return host_; }
    const std::string& port() const { return port_; }
    bool secure() const { return secure_; }
    net::ssl::context& tls() { return tls_; }

private:
    LiveHttp(Runtime& runtime, Options options, std::string origin, std::string host, std::string port, bool secure);

    Runtime& runtime_;
    Options options_;
    std::string origin_;
    std::string host_;  // without brackets
    std::string port_;
    bool secure_;
    net::ssl::context tls_;
};

using LiveConnectDone = std::function<void(std::expected<std::unique_ptr<LiveSocket>, ConnectFailure>)>;
// Opens a live socket with the session's bearer `token`. Dropping the handle abandons the connect:
// `done` is then not called, and whatever was opened is closed.
[[nodiscard]] WaitHandle connect_live_socket(std::shared_ptr<LiveHttp> http, std::string token, LiveConnectDone done);

}  // namespace fernwick

#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace fernwick {

template <class Handler>
void async_teardown(boost::beast::role_type role, LiveStream& stream, Handler&& handler) {
    if (auto* tls = stream.tls()) {
        boost::beast::async_teardown(role, *tls, std::forward<Handler>(handler));
    } else {
        boost::beast::websocket::async_teardown(role, stream.socket(), std::forward<Handler>(handler));
    }
}

}  // namespace fernwick
