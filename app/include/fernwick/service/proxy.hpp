// Which proxy a connection to the maker's service goes through, as the environment names it:
// `https_proxy` (then `HTTPS_PROXY`) for https, `http_proxy` for http (lower case only, since
// `HTTP_PROXY` can be set by a web request in some settings), then `all_proxy` / `ALL_PROXY`;
// none when `no_proxy` / `NO_PROXY` lists the host ("*", a name matched whole or as a suffix after
// a dot, a leading dot ignored, ASCII case ignored) and never for the loopback hosts, so that the
// local doubles of the service are reached directly. The HTTP client and the live transport both
// choose through `proxy_for`.
//
// Thread-safety: pure functions over the lookup they are given.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fernwick::service {

// Reads one environment variable; none when it is unset or empty.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> process_environment(std::string_view name);

// The proxy address to use for `scheme` ("http" or "https") and `host` (IPv6 without brackets).
std::optional<std::string> proxy_for(std::string_view scheme, std::string_view host,
                                     const EnvironmentLookup& environment = process_environment);

// A proxy address taken apart: "[http://][user[:password]@]host[:port]" (port 1080 by default),
// credentials percent-decoded into a Basic `proxy-authorization` value.
struct ProxyAddress {
    std::string scheme;  // "http", or what the address names
    std::string host;
    std::string port;
    std::optional<std::string> authorization;
};
std::expected<ProxyAddress, std::string> parse_proxy_address(std::string_view address);

}  // namespace fernwick::service
