/*
 * Supplies fixed app settings, a lookup for permitted window operations and the page's content
 * security policy.
 */
#include "fernwick/app_config.hpp"

#include <algorithm>

namespace fernwick {

namespace {

// The release-signing public key (key id 848363BAF82C0286).
constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODQ4MzYzQkFGODJDMDI4NgpSV1NHQWl6NHVtT0RoQVFQZmRGSm1TSjFY"
    "Uzgzc21RTThTOXg0cW1sNzlpNzBRcG9qWkJBNG1UQgo=";

}  // namespace

// Only an exact match counts, so an empty list permits nothing.
bool Capability::allows_window_operation(std::string_view operation) const {
    return std::ranges::find(window_operations, operation) != window_operations.end();
}

AppConfiguration build_app_configuration() {
    AppConfiguration config;
    config.description = "Fernwick, the desktop app: a WebKitGTK window over the Fernwick core";
    config.updater.pubkey = kUpdaterPublicKey;
    return config;
}

std::string content_security_policy(std::string_view ipc_origin) {
    std::string policy =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
        "font-src 'self'; connect-src ipc:";
    if (!ipc_origin.empty()) {
        policy += ' ';
        policy += ipc_origin;
    }
    policy += "; object-src 'none'; base-uri 'none'; form-action 'none'";
    return policy;
}

}  // namespace fernwick
