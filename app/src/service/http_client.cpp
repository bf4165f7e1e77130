/*
 * Runs HTTP requests on one libcurl multi handle driven by a single thread and reports the answers
 * to receivers. The calling thread builds the libcurl handle, starts the time-out and queues the
 * transfer; the loop thread then adds it, turns libcurl's callbacks into on_head and on_body, and
 * closes with on_end. Callers reach the loop through two queues under its mutex plus a wake-up, so
 * the multi handle itself needs no lock. Dropping a request handle first blocks further callbacks
 * through the transfer's own mutex; its removal from libcurl follows on the loop thread.
 */
#include "fernwick/service/http_client.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "fernwick/service/proxy.hpp"

namespace fernwick::service {

namespace {

// The result is a view into the caller's text and must not outlive it.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A CR or LF would end a header line early and turn the rest into another header; a NUL would cut
// the text where it is handed on as a C string.
bool has_forbidden_byte(std::string_view text) {
    // The explicit length 3 keeps the NUL in the set; a view built from the bare literal would end
    // before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The host of an address as libcurl reads it, or nothing when it cannot read the address.
std::optional<std::string> host_of(const std::string& url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return std::nullopt;
    std::optional<std::string> host;
    char* text = nullptr;
    // With flags 0 an address without a scheme fails instead of being guessed at. An IPv6 host
    // comes back with its brackets.
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &text, 0) == CURLUE_OK) {
        host = text;
        curl_free(text);
    }
    curl_url_cleanup(parsed);
    return host;
}

// Codes that mean no connection to the server was ever usable.
bool is_connection_failure(CURLcode code) {
    // Asked while no head has arrived: these codes end the request as not_connected, whereas other
    // codes end it as no_head, where the server may already have acted on it.
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return true;
        default:
            return false;
    }
}

void global_init() {
    // Several transports may be built, even at the same time; one of them initialises libcurl
    // while the others wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string_view http_end_text(HttpEnd end) {
    switch (end) {
        case HttpEnd::not_connected: return "not connected";
        case HttpEnd::no_head: return "no head";
        case HttpEnd::interrupted: return "interrupted";
        case HttpEnd::stopped: return "stopped";
        case HttpEnd::complete: return "complete";
    }
    return "unknown";
}

// The first match wins when a header is repeated. The view points into this head and lives no
// longer than it.
std::optional<std::string_view> HttpHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equals_ignoring_ascii_case(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

// Gives a length only when the headers agree on one: "5" twice gives 5, while "5" with "6", "12a",
// an empty value or a number beyond 64 bits gives nothing.
std::optional<std::uint64_t> HttpHead::content_length() const {
    std::optional<std::uint64_t> length;
    for (const auto& [key, value] : headers) {
        // In HTTP/1.1 the transfer coding decides where the body ends, so a Content-Length beside
        // it does not count, whichever comes first.
        if (equals_ignoring_ascii_case(key, "transfer-encoding")) return std::nullopt;
        if (!equals_ignoring_ascii_case(key, "content-length")) continue;
        std::uint64_t parsed = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        // from_chars stops at the first non-digit without an error, so the end position has to be
        // compared as well.
        if (error != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
        if (length && *length != parsed) return std::nullopt;
        length = parsed;
    }
    return length;
}

// One request: what the caller gave, libcurl's handle for it, and the state of its answer.
struct Transfer {
    // Weak, so a request handle that outlives the transport does not keep the loop alive.
    std::weak_ptr<HttpTransport::Loop> loop;
    HttpRequest request;
    // libcurl keeps this pointer and does not copy the list, so the list must outlive the easy
    // handle.
    curl_slist* header_list = nullptr;
    CURL* easy = nullptr;
    bool refused = false;  // a header or the address could not be sent; nothing is connected

    // Held while a receiver callback runs and while the handle abandons the request, so that no
    // callback runs once the handle's destructor has returned. Recursive: a callback may drop
    // its own handle.
    std::recursive_mutex callback_mutex;
    bool abandoned = false;  // under callback_mutex
    std::shared_ptr<HttpReceiver> receiver;  // under callback_mutex

    // Written by the clock's callback and read by the loop thread, without a lock.
    std::atomic<bool> timed_out{false};
    std::optional<Clock::TimerId> timer;  // set before the transfer reaches the loop

    // The answer, touched only on the loop thread.
    HttpHead head;
    bool head_done = false;
    // Set when the receiver declined to go on or was gone, so that the write error libcurl then
    // reports ends as stopped and not as interrupted.
    bool stopped = false;

    ~Transfer() {
        // The easy handle goes first because it still points at the header list.
        if (easy != nullptr) curl_easy_cleanup(easy);
        curl_slist_free_all(header_list);
    }

    // Calls `call` with the receiver unless the request was abandoned; false when abandoned.
    template <class Call>
    bool with_receiver(Call call) {
        std::lock_guard lock(callback_mutex);
        if (abandoned) return false;
        const std::shared_ptr<HttpReceiver> kept = receiver;  // lives through the call
        return call(*kept);
    }

    // Overwrites sensitive values in both places, the request and libcurl's list. prepare()
    // appends one node per header in the same order and "Expect:" last, so the two can be walked
    // in step. A second call is harmless, since a wiped node has length 0.
    void wipe_sensitive() {
        curl_slist* node = header_list;
        for (auto& header : request.headers) {
            if (node == nullptr) break;
            if (header.sensitive) {
                explicit_bzero(header.value.data(), header.value.size());
                explicit_bzero(node->data, std::strlen(node->data));
            }
            node = node->next;
        }
    }
};

// State shared between the loop thread and the callers. The multi handle and the running map
// belong to the loop thread; the two queues and the stop flag are the way in for everyone else.
struct HttpTransport::Loop {
    Clock& clock;
    TransportOptions options;
    CURLM* multi = nullptr;
    std::thread thread;

    std::mutex mutex;
    std::vector<std::shared_ptr<Transfer>> to_add;     // under mutex
    std::vector<std::shared_ptr<Transfer>> to_remove;  // under mutex
    bool stopping = false;                             // under mutex

    // These references keep a Transfer alive while libcurl holds its plain address as callback
    // data.
    std::map<CURL*, std::shared_ptr<Transfer>> running;  // loop thread only

    Loop(Clock& clock_, TransportOptions options_) : clock(clock_), options(std::move(options_)) {
        multi = curl_multi_init();
    }
    ~Loop() { curl_multi_cleanup(multi); }

    // May be called from any thread. A wake-up sent while the loop is busy makes its next poll
    // return at once, so it is not lost.
    void wake() { curl_multi_wakeup(multi); }

    void run();
    void start(const std::shared_ptr<Transfer>& transfer);
    void finish(const std::shared_ptr<Transfer>& transfer, HttpEnd end);
    void drop(const std::shared_ptr<Transfer>& transfer);
};

namespace {

// libcurl passes one whole header line per call, status lines included. Returning anything but the
// full length makes it fail the transfer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (transfer.head_done) return length;  // trailers of a chunked body
    if (line.starts_with("HTTP/")) {
        transfer.head = HttpHead{};
        const auto space = line.find(' ');
        std::uint16_t status = 0;
        if (space != std::string_view::npos) {
            // In "HTTP/1.1 204 No Content" the first space is at index 8, so the code is "204".
            // When no number can be read the status stays 0.
            const std::string_view code = line.substr(space + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), status);
        }
        transfer.head.status = status;
        return length;
    }
    if (line.empty()) {
        if (transfer.head.status >= 100 && transfer.head.status < 200) {
            transfer.head = HttpHead{};  // an interim answer; the real one follows
            return length;
        }
        transfer.head_done = true;
        const bool go_on = transfer.with_receiver([&](HttpReceiver& receiver) { return receiver.on_head(transfer.head); });
        if (!go_on) {
            transfer.stopped = true;
            // The line end makes the length nonzero, so 0 differs from it and libcurl ends the
            // transfer.
            return 0;
        }
        return length;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !transfer.head.headers.empty()) {
        // A folded line continues the value of the header before it.
        auto& value = transfer.head.headers.back().second;
        value.push_back(' ');
        value.append(trim_blanks(line));
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        // A line without a colon is kept as a name with an empty value.
        transfer.head.headers.emplace_back(std::string(line), std::string());
    } else {
        transfer.head.headers.emplace_back(std::string(line.substr(0, colon)),
                                           std::string(trim_blanks(line.substr(colon + 1))));
    }
    return length;
}

// The piece is a view into libcurl's buffer, valid during this call; a receiver that wants to keep
// it must copy it.
size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    const bool go_on = transfer.with_receiver(
        [&](HttpReceiver& receiver) { return receiver.on_body(std::string_view(data, length)); });
    if (!go_on) {
        transfer.stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// Builds libcurl's handle for the request, or marks it refused.
void prepare(Transfer& transfer, const TransportOptions& options) {
    // Runs on the thread that called send(), before the loop knows the transfer, so no lock is
    // needed. A refused transfer gets no easy handle; start() later ends it as not_connected, so
    // the caller hears of it through on_end and not from send().
    const HttpRequest& request = transfer.request;
    bool refused = request.url.empty() || has_forbidden_byte(request.url) || request.method.empty() ||
                   has_forbidden_byte(request.method) || request.method.find(' ') != std::string::npos;
    for (const auto& header : request.headers) {
        refused = refused || header.name.empty() || has_forbidden_byte(header.name) || has_forbidden_byte(header.value);
    }
    const auto host = refused ? std::nullopt : host_of(request.url);
    if (!host) {
        transfer.refused = true;
        return;
    }

    CURL* easy = curl_easy_init();
    transfer.easy = easy;
    for (const auto& header : request.headers) {
        // "Name;" is libcurl's way of sending a header with an empty value.
        const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        transfer.header_list = curl_slist_append(transfer.header_list, line.c_str());
    }
    // A name with nothing after the colon removes a header libcurl would add itself. Otherwise a
    // larger upload could first wait for a "100 Continue" answer.
    transfer.header_list = curl_slist_append(transfer.header_list, "Expect:");

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // A redirect reaches the receiver as an ordinary answer, and the request's headers are not
    // carried on to another host.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // The body arrives still encoded as the server sent it, so the bytes received can be compared
    // with Content-Length.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // Keeps libcurl from using signals for its time-outs, which does not work in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Behind a tunnelling proxy, the proxy's answer to CONNECT would otherwise reach
    // on_header_line and be taken for the server's head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.header_list);
    // The proxy is chosen by the rule the live transport shares; libcurl's own reading of the
    // environment is switched off.
    std::string_view bare_host(*host);
    // The proxy rule compares hosts without brackets: "[::1]" becomes "::1".
    if (bare_host.starts_with('[') && bare_host.ends_with(']')) bare_host = bare_host.substr(1, bare_host.size() - 2);
    const auto proxy = proxy_for(std::string_view(request.url).substr(0, request.url.find(':')), bare_host);
    // An empty string, unlike an option left unset, tells libcurl to use no proxy even when the
    // environment names one.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    if (!options.ca_pem.empty()) {
        curl_blob blob{const_cast<char*>(options.ca_pem.data()), options.ca_pem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    // A GET with a body goes to the last branch, which sends the body and names the method through
    // CUSTOMREQUEST.
    if (request.method == "GET" && !request.body) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        const curl_off_t size = request.body ? static_cast<curl_off_t>(request.body->bytes().size()) : 0;
        // The size is given because the body may hold NUL bytes; without it libcurl would measure
        // the body with strlen.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, size);
        // libcurl does not copy these bytes; they stay valid because the transfer owns the request
        // as well as the handle.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body ? request.body->bytes().c_str() : "");
        // On a kept-alive connection that turns out closed, libcurl quietly sends the request
        // again on a new one; a request that changes something on the server must go out once
        // per call, so it always takes a connection of its own.
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body_piece);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
}

}  // namespace

void HttpTransport::Loop::start(const std::shared_ptr<Transfer>& transfer) {
    {
        std::lock_guard lock(transfer->callback_mutex);
        // The request handle was dropped while the transfer was still queued, so nothing may be
        // connected.
        if (transfer->abandoned) return;
    }
    if (transfer->refused || curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
        finish(transfer, HttpEnd::not_connected);
        return;
    }
    running.emplace(transfer->easy, transfer);
}

// Copes with a transfer that is running, never started or already finished: dropping the request
// handle after the end queues it here again. The erase count tells whether libcurl still has the
// handle.
void HttpTransport::Loop::drop(const std::shared_ptr<Transfer>& transfer) {
    if (transfer->timer) clock.cancel(*transfer->timer);
    if (running.erase(transfer->easy) > 0) {
        curl_multi_remove_handle(multi, transfer->easy);
    }
    transfer->wipe_sensitive();
}

// Unhooks the transfer before telling the receiver, so no second end can follow. Callers must pass
// a shared_ptr of their own, not the one inside the running map, because drop() erases that entry.
void HttpTransport::Loop::finish(const std::shared_ptr<Transfer>& transfer, HttpEnd end) {
    drop(transfer);
    transfer->with_receiver([&](HttpReceiver& receiver) {
        receiver.on_end(end);
        return true;
    });
    std::lock_guard lock(transfer->callback_mutex);
    transfer->receiver.reset();
}

void HttpTransport::Loop::run() {
    pthread_setname_np(pthread_self(), "service-http");
    for (;;) {
        std::vector<std::shared_ptr<Transfer>> adding;
        std::vector<std::shared_ptr<Transfer>> removing;
        {
            std::lock_guard lock(mutex);
            if (stopping) break;
            // The queues are emptied by swapping so that the work below runs without the mutex; a
            // receiver callback may call send(), which takes it.
            adding.swap(to_add);
            removing.swap(to_remove);
        }
        // Removals go first. A transfer found in both queues was marked abandoned before it was
        // queued for removal, so start() then skips it.
        for (const auto& transfer : removing) drop(transfer);
        for (const auto& transfer : adding) start(transfer);

        // Time-outs fire on the runtime's clock, which only marks the transfer and wakes us.
        std::vector<std::shared_ptr<Transfer>> expired;
        // Gathered first and finished afterwards, because finish() erases from the map being
        // walked.
        for (const auto& [easy, transfer] : running) {
            if (transfer->timed_out) expired.push_back(transfer);
        }
        for (const auto& transfer : expired) {
            finish(transfer, transfer->head_done ? HttpEnd::interrupted : HttpEnd::no_head);
        }

        int still_running = 0;
        // on_header_line and on_body_piece, and through them the receivers, run inside this call.
        curl_multi_perform(multi, &still_running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            const auto found = running.find(message->easy_handle);
            if (found == running.end()) continue;
            const std::shared_ptr<Transfer> transfer = found->second;
            // Copied now because finish() removes the handle from libcurl, after which the message
            // is no longer valid.
            const CURLcode code = message->data.result;
            HttpEnd end = HttpEnd::complete;
            // Tested first, since stopping itself makes libcurl report an error.
            if (transfer->stopped) {
                end = HttpEnd::stopped;
            } else if (!transfer->head_done) {
                end = is_connection_failure(code) ? HttpEnd::not_connected : HttpEnd::no_head;
            } else if (code != CURLE_OK) {
                end = HttpEnd::interrupted;
            }
            finish(transfer, end);
        }
        // Sleeps until a socket is ready or wake() is called, for one second at most.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Stopping: whatever still runs is abandoned without an end.
    for (auto& [easy, transfer] : running) {
        if (transfer->timer) clock.cancel(*transfer->timer);
        curl_multi_remove_handle(multi, easy);
        transfer->wipe_sensitive();
    }
    running.clear();
}

HttpTransport::HttpTransport(Clock& clock, TransportOptions options)
    : loop_(std::make_shared<Loop>(clock, std::move(options))) {
    global_init();
    // The thread holds a plain pointer; the destructor joins it before the loop can be released.
    loop_->thread = std::thread([loop = loop_.get()] { loop->run(); });
}

// Requests still open get no on_end. This must not run inside a receiver callback, since the loop
// thread cannot join itself.
HttpTransport::~HttpTransport() {
    {
        std::lock_guard lock(loop_->mutex);
        loop_->stopping = true;
    }
    loop_->wake();
    loop_->thread.join();
    std::lock_guard lock(loop_->mutex);
    loop_->to_add.clear();
    loop_->to_remove.clear();
}

HttpRequestHandle HttpTransport::send(HttpRequest request, std::shared_ptr<HttpReceiver> receiver) {
    auto transfer = std::make_shared<Transfer>();
    transfer->loop = loop_;
    transfer->request = std::move(request);
    transfer->receiver = std::move(receiver);
    prepare(*transfer, loop_->options);
    if (transfer->request.timeout && !transfer->refused) {
        // The time-out starts here, so waiting in the queue counts towards it. The timer id has to
        // be stored before the transfer is queued because the loop thread reads it without a lock.
        // The weak references keep a pending timer from holding the transfer or the loop.
        transfer->timer = loop_->clock.call_after(
            *transfer->request.timeout, [weak = std::weak_ptr<Transfer>(transfer), weak_loop = std::weak_ptr<Loop>(loop_)] {
                if (const auto held = weak.lock()) {
                    held->timed_out = true;
                    if (const auto loop = weak_loop.lock()) loop->wake();
                }
            });
    }
    {
        std::lock_guard lock(loop_->mutex);
        loop_->to_add.push_back(transfer);
    }
    loop_->wake();
    return HttpRequestHandle(std::move(transfer));
}

HttpRequestHandle& HttpRequestHandle::operator=(HttpRequestHandle&& other) noexcept {
    // Without this test a self-assignment would abandon the very request it should keep.
    if (this != &other) {
        abandon();
        transfer_ = std::move(other.transfer_);
    }
    return *this;
}

HttpRequestHandle::~HttpRequestHandle() {
    abandon();
}

// Taking callback_mutex waits for a callback running on the loop thread, so this can block for as
// long as that callback does. Called from within the callback, it passes through the recursive
// lock and the callback then runs to its end.
void HttpRequestHandle::abandon() {
    if (!transfer_) return;
    const std::shared_ptr<Transfer> transfer = std::move(transfer_);
    std::shared_ptr<HttpReceiver> receiver;
    {
        std::lock_guard lock(transfer->callback_mutex);
        transfer->abandoned = true;
        // Released outside the lock, and after any callback of this request on this thread.
        receiver.swap(transfer->receiver);
    }
    if (const auto loop = transfer->loop.lock()) {
        {
            std::lock_guard lock(loop->mutex);
            // Only the loop thread may touch the multi handle, so the removal is handed to it.
            loop->to_remove.push_back(transfer);
        }
        loop->wake();
    }
}

HttpClient::HttpClient(std::string origin, Clock& clock, Options options)
    : origin_(std::move(origin)), options_(std::move(options)), transport_(clock, options_.transport) {}

std::expected<std::unique_ptr<HttpClient>, std::string> HttpClient::build(std::string_view origin, Clock& clock,
                                                                          Options options) {
    if (auto checked = check_service_origin(origin); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return std::unique_ptr<HttpClient>(new HttpClient(std::string(origin), clock, std::move(options)));
}

HttpRequestHandle HttpClient::send(HttpRequest request, std::shared_ptr<HttpReceiver> receiver) {
    request.headers.insert(request.headers.begin(), HttpHeader{"user-agent", options_.user_agent, false});
    // A time-out set on the request wins over the client's default.
    if (!request.timeout) request.timeout = options_.timeout;
    return transport_.send(std::move(request), std::move(receiver));
}

}  // namespace fernwick::service
