// The calls to the service's session endpoints, and the answer reader every auth endpoint shares.
//
// - `read_auth_response` sends a request and reads its answer within the auth bounds: 401, 403,
//   429 and 5xx are classed from the head alone; a declared length over 16,384 bytes is refused
//   unread; the body is gathered up to 16,384 bytes and must be one JSON value. What it gives is
//   the status with the value, or an `AccountErrorKind`.
// - `fetch_session` (GET get-session) gives the session's `AccountView`, checked against the
//   bounds of an account from the service; `post_sign_out` (POST sign-out with `{}`) ends the
//   session at the service, a 401 counting as already ended.
// Both send the bearer token as a sensitive header; nothing of it (or of any answer) is written
// anywhere. No call retries; a failure carries only its class.
//
// Thread-safety: any thread. `done` runs once as a task on the runtime, unless the returned
// `AuthCall` was dropped first, which abandons the request.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "fernwick/account/account_records.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/runtime.hpp"
#include "fernwick/service/http_client.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick::account {

// The most an auth answer's body may hold.
inline constexpr std::size_t kAuthAnswerLimit = 16384;

struct AuthAnswer {
    std::uint16_t status = 0;
    fernwick_core::json::Value body;
    // The body's text: the account reader refuses a repeated key, which the value no longer shows.
    std::string text;
};

// A call in flight; dropping it abandons the request.
class AuthCall {
public:
    AuthCall() = default;
    explicit AuthCall(service::HttpRequestHandle handle) : handle_(std::move(handle)) {}

private:
    service::HttpRequestHandle handle_;
};

using AuthAnswerDone = std::function<void(std::expected<AuthAnswer, AccountErrorKind>)>;
using SessionDone = std::function<void(std::expected<AccountView, AccountErrorKind>)>;
using SignOutDone = std::function<void(std::expected<void, AccountErrorKind>)>;

AuthCall read_auth_response(Runtime& runtime, service::HttpClient& client, service::HttpRequest request,
                          AuthAnswerDone done);

// The auth endpoint's address: the client's origin, "/api/v1/auth/" and `endpoint`.
std::string auth_address(const service::HttpClient& client, std::string_view endpoint);

AuthCall fetch_session(Runtime& runtime, service::HttpClient& client, std::string_view token, SessionDone done);
AuthCall post_sign_out(Runtime& runtime, service::HttpClient& client, std::string_view token, SignOutDone done);

}  // namespace fernwick::account
