// The one routine through which every authorised call reaches the service's sharing API, the
// per-path limits it applies, and the pieces other service calls share.
//
// `send_sharing_request` checks the signed-in session (under the account lock, which it never
// holds across the network), the path and the body; rewrites invitation paths into the
// "/invitation" form with the token in a sensitive header; sends GET or POST to
// {origin}/api/v1/sharing{path} with the deck headers and the bearer token under the path's time-out;
// reads the answer up to the path's bound; reads a 2xx answer as the caller's answer type; maps any
// other status to an error code with the service's message and `HttpErrorData`; and checks the
// session again once the outcome is known, dropping an answer whose session changed meanwhile.
// Every refusal before sending connects nothing. Nothing is retried, kept or logged.
//
// Paths hold only the bytes 0x21 to 0x7E, never "%" (no escapes: a server that decodes before
// routing must see the path as checked), "..", or "#". A service message over 1,024 bytes or
// holding a control character counts as no message.
//
// Thread-safety: any thread. `done` runs once, as a task on the runtime, unless the returned
// `SharingCall` was dropped first, which abandons the request silently.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fernwick/account/account.hpp"
#include "fernwick/account/sharing_answers.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/runtime.hpp"
#include "fernwick/service/http_client.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick::account {

// --- Per-path policy ---------------------------------------------------------------------------

struct SharingPolicy {
    std::chrono::seconds timeout;
    std::uint64_t answer_bound;
    bool operator==(const SharingPolicy&) const = default;
};

// For "/decks/<canonical UUID, nil included>/<rest>": the rest; else none.
std::optional<std::string_view> deck_action_of_path(std::string_view path);
// The largest body a POST to `path` may send.
std::uint64_t sharing_request_body_limit(std::string_view path);
// The time-out and the largest answer of a request to `path`, with or without a body.
SharingPolicy sharing_request_policy(std::string_view path, bool has_body);

// --- Shared pieces -------------------------------------------------------------------------------

// A header value worth reading: only visible ASCII (space to "~") and tab.
bool is_visible_ascii_or_tab(std::string_view text);
// Seconds from a Retry-After value: digits only (fitting 32 bits), or an RFC 2822 date (the
// seconds from `now` to it, rounded up; 0 when it is not after `now`). None otherwise.
std::optional<std::uint32_t> parse_retry_after(std::string_view text, WallTime now);
// Sets `request_id` in the error's data object (made when there is none) when the id is a
// canonical UUID; else the error as it was.
CommandError attach_request_id(CommandError error, std::optional<std::string_view> request_id);
// The error code of a failure status, from the status, the service's "/error/code" and whether a
// message came with it.
std::string_view sharing_status_code(std::uint16_t status, std::optional<std::string_view> service_code,
                                     bool has_message);

// --- The pipeline ---------------------------------------------------------------------------------

// A request body: none (GET), a JSON value the pipeline writes compactly, bytes the caller wrote,
// or bytes the caller keeps and shares (sent without a copy).
using SharingBody =
    std::variant<std::monostate, fernwick_core::json::Value, std::string, std::shared_ptr<const std::string>>;

// A successful answer: the value read as the caller's answer type, and the body text it came from.
template <class T>
struct SharingAnswer {
    T value;
    std::string text;
};

template <class T>
using SharingDone = std::function<void(std::expected<SharingAnswer<T>, CommandError>)>;

// A request in flight; dropping it abandons the request.
class SharingCall {
public:
    SharingCall() = default;
    explicit SharingCall(service::HttpRequestHandle handle) : handle_(std::move(handle)) {}

private:
    service::HttpRequestHandle handle_;
};

// Reads a 2xx body as the answer type; false when it does not fit.
using SharingReader = std::function<bool(std::string_view body)>;
using SharingTextDone = std::function<void(std::expected<std::string, CommandError>)>;

// The routine under every answer type: on success `done` gets the body text that `read` accepted.
SharingCall send_sharing_text(const SessionHandle& session, std::string_view path, SharingBody body,
                              SharingReader read, SharingTextDone done);

// The answer as a plain JSON value, or as one of the answer records.
template <class T>
SharingCall send_sharing_request(const SessionHandle& session, std::string_view path, SharingBody body,
                                 SharingDone<T> done) {
    auto slot = std::make_shared<std::optional<T>>();
    SharingReader read = [slot](std::string_view text) {
        if constexpr (std::is_same_v<T, fernwick_core::json::Value>) {
            auto value = fernwick_core::json::parse_value(text);
            if (!value) return false;
            *slot = std::move(*value);
        } else {
            auto record = AnswerRecord<T>::read(text);
            if (!record) return false;
            *slot = std::move(*record);
        }
        return true;
    };
    return send_sharing_text(session, path, std::move(body), std::move(read),
                             [slot, done = std::move(done)](std::expected<std::string, CommandError> text) {
                                 if (!text) return done(std::unexpected(std::move(text.error())));
                                 done(SharingAnswer<T>{std::move(**slot), std::move(*text)});
                             });
}

// The file reviews' form: an optional JSON body, the answer read as `Wire`.
SharingCall send_sharing_json(const SessionHandle& session, std::string_view path,
                              std::optional<fernwick_core::json::Value> body, SharingDone<Wire> done);

}  // namespace fernwick::account
