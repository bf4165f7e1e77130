/*
 * Supplies the service origin and decides whether an origin is acceptable: a scheme, a host and an
 * optional port, with nothing after them. The check takes the text apart from left to right and
 * gives a message for the first problem it meets. Plain http passes only for a loopback host, and
 * only when the caller allows it.
 */
#include "fernwick/service/origin.hpp"

#include <cstdlib>

namespace fernwick {

std::string default_service_origin() {
    // The environment is read on the first call and the result kept, so later changes to the
    // variable have no effect. An empty value counts as unset.
    static const std::string origin = [] {
        const char* configured = std::getenv("FERNWICK_SERVICE_ORIGIN");
        return configured != nullptr && *configured != '\0' ? std::string(configured)
                                                             : std::string("https://fernwick.app");
    }();
    return origin;
}

}  // namespace fernwick

namespace fernwick::service {

namespace {

bool is_host_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// "%" is not accepted, so an address with a zone name is refused.
bool is_ipv6_byte(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

}  // namespace

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool loopback_http_allowed() {
#ifdef FERNWICK_RELEASE
    return false;
#else
    return true;
#endif
}

// Takes "::1" with and without brackets because origins carry them and proxy lookups do not. Names
// are compared whole, so a longer name that begins with "localhost" does not count.
bool is_loopback_host(std::string_view host) {
    return host == "127.0.0.1" || host == "::1" || host == "[::1]" || equals_ignoring_ascii_case(host, "localhost");
}

std::expected<void, std::string> check_service_origin(std::string_view origin, bool allow_loopback_http) {
    bool plain = false;
    std::string_view rest;
    if (origin.starts_with("https://")) {
        rest = origin.substr(8);
    } else if (origin.starts_with("http://")) {
        plain = true;
        rest = origin.substr(7);
    } else {
        return std::unexpected("the service origin must start with https://");
    }
    // The host: a bracketed IPv6 address or a name of letters, digits, "-" and ".".
    std::string_view host;
    std::size_t end = 0;
    if (!rest.empty() && rest.front() == '[') {
        end = rest.find(']');
        // An end of 1 means "[]", an address with nothing in it.
        if (end == std::string_view::npos || end == 1) return std::unexpected("the service origin has a bad host");
        for (char c : rest.substr(1, end - 1)) {
            if (!is_ipv6_byte(c)) return std::unexpected("the service origin has a bad host");
        }
        ++end;
    } else {
        while (end < rest.size() && is_host_byte(rest[end])) ++end;
        if (end == 0) return std::unexpected("the service origin has no host");
    }
    host = rest.substr(0, end);
    std::string_view after = rest.substr(end);
    if (!after.empty() && after.front() == ':') {
        const std::string_view port = after.substr(1);
        unsigned long value = 0;
        // Five digits at most keep the value at 99999 or below, so the sum cannot overflow before
        // the range test.
        if (port.empty() || port.size() > 5) return std::unexpected("the service origin has a bad port");
        for (char c : port) {
            if (c < '0' || c > '9') return std::unexpected("the service origin may hold only a scheme, a host and a port");
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        if (value == 0 || value > 65535) return std::unexpected("the service origin has a bad port");
        // Marks the port as used up, so that the test below sees no leftover text.
        after = {};
    }
    if (!after.empty()) {
        return std::unexpected("the service origin may hold only a scheme, a host and a port");
    }
    if (plain && !(allow_loopback_http && is_loopback_host(host))) {
        return std::unexpected("the service origin must use https");
    }
    return {};
}

}  // namespace fernwick::service
