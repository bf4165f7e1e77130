// Device-code sign-in: the learner confirms a short code on the service's web page while the
// program polls the service for the session token (the OAuth 2.0 device authorization grant,
// carried as JSON).
//
// - `start_sign_in` takes the account service's refresh gate, advances the session generation,
//   asks the service for a code (state "starting"), checks the answer, shows the flow (state
//   "pending"), opens the verification page and starts the polling task, which keeps the gate
//   until it ends. While a sign-in is pending a new start answers the same flow.
// - The polling task asks for the token once per interval (5 to 60 s, 5 s longer after each
//   "slow_down", doubled up to 60 s after an offline, server or rate-limited answer) until the
//   code's lifetime ends, then reads the account behind the token with the same back-off, saves
//   the session and shows "signed_in". Every other ending becomes the `failed` state value; a token
//   that cannot be kept is signed out at the service first.
// - Cancelling (and signing out) advances the generation: every wait of the task races the
//   generation watch, so the task ends at once when waiting, or after its request when one is in
//   flight, and then leaves the account state alone.
// Nothing of the device code, the user code or the token is ever written to standard error.
//
// Thread-safety: any thread; `done` runs on the runtime's workers or its pool for blocking work.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "fernwick/account/account.hpp"

namespace fernwick {
class CommandTable;
}

namespace fernwick::account {

// The service knows this program by this client id; it is fixed and stays as written, whatever
// the platform, or the service would not recognise the client.
inline constexpr std::string_view kClientId = "fernwick-windows";
inline constexpr std::string_view kDeviceGrantType = "urn:ietf:params:oauth:grant-type:device_code";

// The calendar clock's time in whole milliseconds since 1970-01-01T00:00:00Z.
std::int64_t utc_now_ms(const Clock& clock);

using FlowDone = std::function<void(std::expected<SignInFlow, AccountErrorKind>)>;
void start_sign_in(const std::shared_ptr<AccountService>& service, FlowDone done);
// Ends a starting or pending sign-in ("signed_out"); does nothing in any other state.
void cancel_sign_in(AccountService& service);

// `start_sign_in`, `cancel_sign_in` and `open_sign_in_page`.
void register_sign_in_commands(CommandTable& table);

}  // namespace fernwick::account
