/*
 * Chooses the proxy for a request from the environment and takes a proxy address apart into
 * scheme, host, port and an authorization value. Loopback hosts and hosts named by the no_proxy
 * list go direct; others use the variable for their scheme, then the general one. The lookup
 * function is passed in, so the choice does not depend on the real process environment.
 */
#include "fernwick/service/proxy.hpp"

#include <openssl/evp.h>

#include <cstdlib>

#include "fernwick/service/origin.hpp"

namespace fernwick::service {

namespace {

// The lower-case name wins when both are set. An empty upper-case name means that no such form is
// looked up.
std::optional<std::string> first_set(const EnvironmentLookup& environment, std::string_view lower,
                                     std::string_view upper) {
    if (auto value = environment(lower)) return value;
    if (upper.empty()) return std::nullopt;
    return environment(upper);
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && equals_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

// Whether the `no_proxy` list names `host`.
bool listed(std::string_view list, std::string_view host) {
    while (!list.empty()) {
        // Commas and blanks both separate entries; runs of them yield empty entries, which are
        // skipped below.
        const auto end = list.find_first_of(", \t");
        std::string_view entry = list.substr(0, end);
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        if (entry == "*") return true;
        if (entry.starts_with('[') && entry.ends_with(']')) entry = entry.substr(1, entry.size() - 2);
        if (entry.starts_with('.')) entry.remove_prefix(1);
        if (entry.empty()) continue;
        if (equals_ignoring_ascii_case(host, entry)) return true;
        // The byte before the suffix must be a dot. For the entry "corp.test" the host
        // "a.corp.test" matches, as 11 - 9 - 1 gives index 1, a dot; "xcorp.test" does not.
        if (host.size() > entry.size() && ends_with_ignoring_case(host, entry) &&
            host[host.size() - entry.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::expected<std::string, std::string> percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two digits must follow: "%41" gives 4 * 16 + 1 = 65, the letter A, while "%4" is
        // refused.
        if (i + 2 >= text.size()) return std::unexpected("a broken percent escape in the proxy credentials");
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::unexpected("a broken percent escape in the proxy credentials");
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

}  // namespace

// A variable set to an empty string counts as unset, so the next name in line is tried.
std::optional<std::string> process_environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::optional<std::string> proxy_for(std::string_view scheme, std::string_view host,
                                     const EnvironmentLookup& environment) {
    if (is_loopback_host(host)) return std::nullopt;
    if (const auto list = first_set(environment, "no_proxy", "NO_PROXY"); list && listed(*list, host)) {
        return std::nullopt;
    }
    std::optional<std::string> proxy;
    if (scheme == "https") proxy = first_set(environment, "https_proxy", "HTTPS_PROXY");
    // The upper-case form is left out, as in curl: under CGI, HTTP_PROXY can hold the Proxy header
    // of an incoming request.
    if (scheme == "http") proxy = first_set(environment, "http_proxy", "");
    if (!proxy) proxy = first_set(environment, "all_proxy", "ALL_PROXY");
    return proxy;
}

std::expected<ProxyAddress, std::string> parse_proxy_address(std::string_view address) {
    ProxyAddress proxy;
    proxy.scheme = "http";
    if (const auto scheme_end = address.find("://"); scheme_end != std::string_view::npos) {
        proxy.scheme = address.substr(0, scheme_end);
        address.remove_prefix(scheme_end + 3);
    }
    // The path is cut before the credentials are sought, so a "/" in a password must be written as
    // "%2F".
    if (const auto path = address.find('/'); path != std::string_view::npos) address = address.substr(0, path);
    // The last "@" ends the credentials, and the first ":" inside them ends the user name, so a
    // password may hold both characters unescaped.
    if (const auto at = address.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = address.substr(0, at);
        address.remove_prefix(at + 1);
        const auto colon = credentials.find(':');
        auto user = percent_decode(credentials.substr(0, colon));
        auto password = percent_decode(colon == std::string_view::npos ? "" : credentials.substr(colon + 1));
        if (!user) return std::unexpected(user.error());
        if (!password) return std::unexpected(password.error());
        const std::string plain = *user + ":" + *password;
        // Base64 turns each started group of three bytes into four characters: 3 bytes need 4, and
        // 4 bytes need 8. The closing NUL that EVP_EncodeBlock adds falls on the string's own
        // terminator.
        std::string encoded(4 * ((plain.size() + 2) / 3), '\0');
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
        proxy.authorization = "Basic " + encoded;
    }
    // Stands when the address names no port, which is also curl's default for proxies.
    proxy.port = "1080";
    if (address.starts_with('[')) {
        const auto close = address.find(']');
        if (close == std::string_view::npos) return std::unexpected("a broken proxy address");
        // For "[::1]:8080" the bracket closes at index 4, so the host is "::1" and the port starts
        // at index 6. The host is stored without brackets.
        proxy.host = address.substr(1, close - 1);
        if (address.substr(close + 1).starts_with(':')) proxy.port = address.substr(close + 2);
    } else if (const auto colon = address.rfind(':'); colon != std::string_view::npos) {
        proxy.host = address.substr(0, colon);
        proxy.port = address.substr(colon + 1);
    } else {
        proxy.host = address;
    }
    // Also catches an address that ends in a bare colon, which leaves the port empty.
    if (proxy.host.empty() || proxy.port.empty()) return std::unexpected("a broken proxy address");
    return proxy;
}

}  // namespace fernwick::service
