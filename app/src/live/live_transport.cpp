#include "fernwick/live/live_transport.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "fernwick/service/origin.hpp"

namespace fernwick {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;
using ConnectResult = std::expected<std::unique_ptr<LiveSocket>, ConnectFailure>;
// The largest answer head a proxy may send to a CONNECT.
constexpr std::size_t kProxyHeadLimit = 16384;

std::string base64(const unsigned char* data, std::size_t size) {
    std::string text(4 * ((size + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(size));
    return text;
}

bool visible_or_tab(std::string_view text) {
    for (const char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool holds_upgrade_token(std::string_view value) {
    if (!visible_or_tab(value)) return false;
    while (true) {
        const auto comma = value.find(',');
        if (service::equals_ignoring_ascii_case(trim(value.substr(0, comma)), "upgrade")) return true;
        if (comma == std::string_view::npos) return false;
        value.remove_prefix(comma + 1);
    }
}

// The values of every header named `name`, in order.
std::vector<std::string_view> values_of(const LiveAnswer& answer, std::string_view name) {
    std::vector<std::string_view> values;
    for (const auto& [key, value] : answer.headers) {
        if (service::equals_ignoring_ascii_case(key, name)) values.emplace_back(value);
    }
    return values;
}

bool fits_in_header(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

ErrorCode errno_error(int code) { return ErrorCode(code, boost::system::system_category()); }

// Offers `bytes` to a TCP connection without waiting for room: how many it took (none when its
// send buffer is full).
std::size_t send_now(tcp::socket& socket, std::string_view bytes, ErrorCode& error) {
    error = {};
    const ssize_t sent = ::send(socket.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) error = errno_error(errno);
    return 0;
}

// The outcome of a connection attempt that has ended.
ErrorCode connect_outcome(tcp::socket& socket) {
    int code = 0;
    socklen_t size = sizeof code;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &code, &size) != 0) code = errno;
    return code == 0 ? ErrorCode() : errno_error(code);
}

// Starts a connection to `endpoint` over `socket` (open, its descriptor non-blocking): true once
// it is made or has failed (then in `error`), false while it is on its way. A connection to this
// machine is made at once, and is then taken without waiting on the runtime for it.
bool connect_now(tcp::socket& socket, const tcp::endpoint& endpoint, ErrorCode& error) {
    error = {};
    if (::connect(socket.native_handle(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) return true;
    if (errno != EINPROGRESS && errno != EINTR) {
        error = errno_error(errno);
        return true;
    }
    pollfd ready{socket.native_handle(), POLLOUT, 0};
    if (::poll(&ready, 1, 0) != 1) return false;
    error = connect_outcome(socket);
    return true;
}

bool is_ip_address(const std::string& host) {
    ErrorCode error;
    net::ip::make_address(host, error);
    return !error;
}

}  // namespace

std::string live_accept_for(std::string_view key) {
    const std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return base64(digest.data(), digest.size());
}

std::expected<void, ConnectFailure> check_live_answer(const LiveAnswer& answer, std::string_view key) {
    const auto failed = std::unexpected(ConnectFailure::failed);
    if (answer.status == 401) return std::unexpected(ConnectFailure::unauthorized);
    if (answer.status == 429 || answer.status == 503) return std::unexpected(ConnectFailure::retry_later);
    const auto connection = values_of(answer, "connection");
    if (std::ranges::none_of(connection, holds_upgrade_token)) return failed;
    if (answer.status != 101) return failed;
    const auto upgrade = values_of(answer, "upgrade");
    if (upgrade.size() != 1 || !service::equals_ignoring_ascii_case(upgrade[0], "websocket")) return failed;
    const auto accept = values_of(answer, "sec-websocket-accept");
    if (accept.size() != 1 || accept[0] != live_accept_for(key)) return failed;
    const auto protocol = values_of(answer, "sec-websocket-protocol");
    if (protocol.size() != 1 || protocol[0] != kLiveProtocol) return failed;
    if (!values_of(answer, "sec-websocket-extensions").empty()) return failed;
    return {};
}

void teardown(boost::beast::role_type role, LiveStream& stream, boost::system::error_code& error) {
    if (auto* tls = stream.tls()) {
        boost::beast::teardown(role, *tls, error);
    } else {
        boost::beast::websocket::teardown(role, stream.socket(), error);
    }
}

LiveHttp::LiveHttp(Runtime& runtime, Options options, std::string origin, std::string host, std::string port,
                   bool secure)
    : runtime_(runtime),
      options_(std::move(options)),
      origin_(std::move(origin)),
      host_(std::move(host)),
      port_(std::move(port)),
      secure_(secure),
      tls_(net::ssl::context::tls_client) {}

std::expected<std::shared_ptr<LiveHttp>, std::string> LiveHttp::build(std::string_view origin, Runtime& runtime,
                                                                      Options options) {
    if (auto checked = service::check_service_origin(origin); !checked) return std::unexpected(checked.error());
    const bool secure = origin.starts_with("https://");
    std::string_view authority = origin.substr(origin.find("://") + 3);
    std::string host;
    std::string port = secure ? "443" : "80";
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        host = authority.substr(1, close - 1);
        authority.remove_prefix(close + 1);
        if (authority.starts_with(':')) port = authority.substr(1);
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    } else {
        host = authority;
    }
    std::shared_ptr<LiveHttp> http(new LiveHttp(runtime, std::move(options), std::string(origin), std::move(host),
                                                std::move(port), secure));
    ErrorCode error;
    http->tls_.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                               net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                               net::ssl::context::no_tlsv1_1,
                           error);
    if (!error) {
        if (http->options_.ca_pem.empty()) {
            http->tls_.set_default_verify_paths(error);
        } else {
            http->tls_.add_certificate_authority(net::buffer(http->options_.ca_pem), error);
        }
    }
    if (!error) http->tls_.set_verify_mode(net::ssl::verify_peer, error);
    if (error) return std::unexpected("TLS could not be set up: " + error.message());
    return http;
}

namespace {

// One connect in progress. Every member but `finished_` is touched on its strand only.
class Connect : public std::enable_shared_from_this<Connect> {
public:
    Connect(std::shared_ptr<LiveHttp> http, std::string token, LiveConnectDone done)
        : http_(std::move(http)),
          token_(std::move(token)),
          done_(std::move(done)),
          strand_(net::make_strand(http_->runtime().io_context())),
          resolver_(strand_),
          socket_(strand_) {}

    void start() {
        auto self = shared_from_this();
        // The connection's time-out, then the later deadline of the whole connect: the clock's
        // thread is only woken for a timer due before all others.
        connect_timer_ = arm(http_->options().connect_timeout);
        deadline_ = arm(kLiveConnectDeadline);
        net::co_spawn(strand_, run(), [self](std::exception_ptr failure, ConnectResult result) {
            self->finish(failure ? ConnectResult(std::unexpected(ConnectFailure::failed)) : std::move(result));
        });
    }

    // The handle was dropped: nothing is reported, and what was opened is closed. Once the connect
    // has reported there is nothing left to close, and no worker is woken for it.
    void abandon() {
        if (finished_.load(std::memory_order_acquire)) return;
        net::post(strand_, [self = shared_from_this()] {
            self->abandoned_ = true;
            self->stop();
        });
    }

private:
    // A clock timer that stops the connect when it fires first.
    Clock::TimerId arm(Duration delay) {
        return http_->runtime().clock().call_after(delay, [weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                net::post(self->strand_, [self] {
                    self->expired_ = true;
                    self->stop();
                });
            }
        });
    }

    void stop() {
        resolver_.cancel();
        ErrorCode ignored;
        if (socket_.is_open()) socket_.close(ignored);
        if (tls_) tls_->next_layer().close(ignored);
        if (stream_) stream_->close();
        if (socket_ws_) socket_ws_->next_layer().close();
    }

    void finish(ConnectResult result) {
        Clock& clock = http_->runtime().clock();
        clock.cancel(deadline_);
        if (connect_timer_) clock.cancel(*connect_timer_);
        if (abandoned_) return;
        if (!result) stop();
        finished_.store(true, std::memory_order_release);
        auto done = std::move(done_);
        done_ = nullptr;
        if (done) done(std::move(result));
    }

    bool broken(const ErrorCode& error) const { return error || expired_ || abandoned_; }

    std::string request(std::string_view key) const {
        const bool default_port = http_->port() == (http_->secure() ? "443" : "80");
        const std::string host = default_port ? bracketed_host() : authority();
        std::string text = "GET " + std::string(kLivePath) + " HTTP/1.1\r\n";
        text += "authorization: Bearer " + token_ + "\r\n";
        text += "origin: " + http_->origin() + "\r\n";
        text += "connection: Upgrade\r\n";
        text += "upgrade: websocket\r\n";
        text += "sec-websocket-version: 13\r\n";
        text += "sec-websocket-key: " + std::string(key) + "\r\n";
        text += "sec-websocket-protocol: " + std::string(kLiveProtocol) + "\r\n";
        text += "host: " + host + "\r\n";
        text += "user-agent: " + http_->options().user_agent + "\r\n\r\n";
        return text;
    }

    std::string bracketed_host() const {
        return http_->host().find(':') != std::string::npos ? "[" + http_->host() + "]" : http_->host();
    }
    std::string authority() const { return bracketed_host() + ":" + http_->port(); }

    // Writes a request head. Over plain TCP it is first handed to the connection in place: a head
    // on a fresh connection fits its send buffer, and a write done in place leaves no completion
    // for another worker to be woken for. What is left, and everything over TLS, is written
    // asynchronously.
    template <class Stream>
    net::awaitable<void> write_head(Stream& stream, tcp::socket* plain, std::string_view head, ErrorCode& error) {
        std::size_t sent = 0;
        if (plain) {
            sent = send_now(*plain, head, error);
            if (error) co_return;
        }
        if (sent < head.size()) {
            co_await net::async_write(stream, net::buffer(head.substr(sent)),
                                      net::redirect_error(net::use_awaitable, error));
        }
    }

    // Connects `socket_` to the first of `endpoints` that accepts, as Asio's range connect does,
    // but taking a connection made at once in place.
    net::awaitable<void> connect_socket(const tcp::resolver::results_type& endpoints, ErrorCode& error) {
        error = net::error::not_found;
        for (const auto& entry : endpoints) {
            // A socket opened after the stop would not be closed by it.
            if (expired_ || abandoned_) {
                error = net::error::operation_aborted;
                co_return;
            }
            ErrorCode ignored;
            socket_.close(ignored);
            socket_.open(entry.endpoint().protocol(), error);
            // The descriptor's mode only: the socket's own synchronous operations still wait.
            if (!error) socket_.native_non_blocking(true, error);
            if (!error && !connect_now(socket_, entry.endpoint(), error)) {
                co_await socket_.async_wait(tcp::socket::wait_write, net::redirect_error(net::use_awaitable, error));
                if (!error) error = connect_outcome(socket_);
            }
            if (!error) co_return;
        }
    }

    // Asks the proxy for a tunnel to the service over `socket_`: true once it answered 2xx.
    net::awaitable<bool> open_tunnel(const service::ProxyAddress& proxy) {
        ErrorCode error;
        auto checked = net::redirect_error(net::use_awaitable, error);
        std::string head = "CONNECT " + authority() + " HTTP/1.1\r\nhost: " + authority() + "\r\n";
        if (proxy.authorization) {
            if (!fits_in_header(*proxy.authorization)) co_return false;
            head += "proxy-authorization: " + *proxy.authorization + "\r\n";
        }
        head += "user-agent: " + http_->options().user_agent + "\r\n\r\n";
        co_await write_head(socket_, &socket_, head, error);
        if (broken(error)) co_return false;
        beast::flat_buffer buffer(kProxyHeadLimit);
        http::response_parser<http::empty_body> parser;
        parser.header_limit(kProxyHeadLimit);
        parser.skip(true);
        co_await http::async_read_header(socket_, buffer, parser, checked);
        // Nothing may follow the head before the tunnel is used.
        co_return !broken(error) && parser.get().result_int() / 100 == 2 && buffer.size() == 0;
    }

    net::awaitable<ConnectResult> run() {
        const auto failed = std::unexpected(ConnectFailure::failed);
        ErrorCode error;
        auto checked = net::redirect_error(net::use_awaitable, error);

        std::array<unsigned char, 16> raw{};
        if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) co_return failed;
        const std::string key = base64(raw.data(), raw.size());
        if (!fits_in_header(token_) || !fits_in_header(http_->options().user_agent)) co_return failed;

        std::optional<service::ProxyAddress> proxy;
        if (const auto named = service::proxy_for(http_->secure() ? "https" : "http", http_->host(),
                                                  http_->options().environment)) {
            auto parsed = service::parse_proxy_address(*named);
            if (!parsed || parsed->scheme != "http") co_return failed;
            proxy = std::move(*parsed);
        }

        const std::string& host = proxy ? proxy->host : http_->host();
        const std::string& port = proxy ? proxy->port : http_->port();
        // An address needs no lookup, so it is resolved in place: only a name takes the round trip
        // through Asio's resolver thread (two thread hand-offs per connect).
        tcp::resolver::results_type endpoints;
        if (is_ip_address(host)) {
            endpoints = resolver_.resolve(host, port, tcp::resolver::numeric_host, error);
        } else {
            endpoints = co_await resolver_.async_resolve(host, port, checked);
        }
        if (broken(error)) co_return failed;
        co_await connect_socket(endpoints, error);
        if (broken(error)) co_return failed;
        // Frames leave at once (the socket's write buffer is empty by design): no Nagle delay
        // behind an unacknowledged frame.
        ErrorCode no_delay;
        socket_.set_option(tcp::no_delay(true), no_delay);
        if (proxy && !co_await open_tunnel(*proxy)) co_return failed;
        if (http_->secure()) {
            tls_ = std::make_unique<LiveStream::tls_stream>(std::move(socket_), http_->tls());
            if (!is_ip_address(http_->host()) && !SSL_set_tlsext_host_name(tls_->native_handle(), http_->host().c_str())) {
                co_return failed;
            }
            tls_->set_verify_callback(net::ssl::host_name_verification(http_->host()));
            co_await tls_->async_handshake(net::ssl::stream_base::client, checked);
            if (broken(error)) co_return failed;
            stream_.emplace(std::move(tls_));
        } else {
            stream_.emplace(std::move(socket_));
        }
        http_->runtime().clock().cancel(*connect_timer_);
        connect_timer_.reset();

        const std::string head = request(key);
        co_await write_head(*stream_, stream_->tls() ? nullptr : &stream_->socket(), head, error);
        if (broken(error)) co_return failed;
        beast::flat_buffer buffer;
        http::response_parser<http::empty_body> parser;
        co_await http::async_read_header(*stream_, buffer, parser, checked);
        if (broken(error)) co_return failed;

        LiveAnswer answer;
        answer.status = parser.get().result_int();
        for (const auto& field : parser.get()) {
            answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        if (auto verdict = check_live_answer(answer, key); !verdict) co_return std::unexpected(verdict.error());

        // Open the WebSocket over the checked connection: Beast's handshake runs against a replay
        // of a matching answer, and the bytes read behind the real answer come after it.
        stream_->replay(beast::buffers_to_string(buffer.data()));
        stream_->swallow_writes(true);
        socket_ws_ = std::make_unique<LiveSocket>(std::move(*stream_));
        stream_.reset();
        LiveStream& layer = socket_ws_->next_layer();
        socket_ws_->set_option(websocket::stream_base::decorator([&layer](websocket::request_type& request) {
            layer.replay("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " +
                         live_accept_for(request[http::field::sec_websocket_key]) + "\r\n\r\n");
        }));
        socket_ws_->read_message_max(kLiveMessageLimit);
        socket_ws_->auto_fragment(false);
        socket_ws_->handshake(http_->host(), kLivePath, error);
        if (broken(error)) co_return failed;
        layer.swallow_writes(false);
        co_return std::move(socket_ws_);
    }

    std::shared_ptr<LiveHttp> http_;
    std::string token_;
    LiveConnectDone done_;
    net::strand<net::io_context::executor_type> strand_;
    tcp::resolver resolver_;
    tcp::socket socket_;
    std::unique_ptr<LiveStream::tls_stream> tls_;
    std::optional<LiveStream> stream_;
    std::unique_ptr<LiveSocket> socket_ws_;
    Clock::TimerId deadline_ = 0;
    std::optional<Clock::TimerId> connect_timer_;
    bool expired_ = false;
    bool abandoned_ = false;
    // Set on the strand once the result is handed over; read by `abandon` on any thread.
    std::atomic<bool> finished_ = false;
};

}  // namespace

WaitHandle connect_live_socket(std::shared_ptr<LiveHttp> http, std::string token, LiveConnectDone done) {
    auto connect = std::make_shared<Connect>(std::move(http), std::move(token), std::move(done));
    connect->start();
    return WaitHandle([connect] { connect->abandon(); });
}

}  // namespace fernwick
