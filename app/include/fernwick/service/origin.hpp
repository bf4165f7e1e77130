// The service origin: the one address every request to the maker's service is built from.
//
// The rule: "https://host[:port]" with no path, query, fragment, user or trailing "/". Plain
// "http://" is allowed only for the loopback hosts 127.0.0.1, [::1] and localhost (the local
// double of the service in tests), and never in a release build (the FERNWICK_RELEASE build
// option), so a bearer token never travels in clear text to another machine.
//
// Thread-safety: pure functions; default_service_origin reads the environment once.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace fernwick {

// FERNWICK_SERVICE_ORIGIN when set and not empty, else the maker's site; read on the first call.
std::string default_service_origin();

}  // namespace fernwick

namespace fernwick::service {

// Whether this build lets "http://" through for loopback hosts (not in a release build).
bool loopback_http_allowed();

// Nothing when `origin` passes the rule, else why it does not.
std::expected<void, std::string> check_service_origin(std::string_view origin, bool allow_loopback_http);
inline std::expected<void, std::string> check_service_origin(std::string_view origin) {
    return check_service_origin(origin, loopback_http_allowed());
}

// "127.0.0.1", "::1" or "[::1]", "localhost" (ASCII case ignored).
bool is_loopback_host(std::string_view host);

// Equal when ASCII letters are compared without case, as host and header names are.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace fernwick::service
