/*
 * Pins the application's built-in configuration: its window, the window operations its page may
 * call, the content security policy and the updater key. The configuration tests each build a
 * fresh copy and compare it with literal values, while the policy test calls its function with and
 * without a bridge origin. The updater test takes the key apart with a small Base64 decoder
 * defined here, so it relies on no decoder of the application.
 */
#include "fernwick/app_config.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace fernwick {
namespace {

TEST(AppConfiguration, DescribesTheOneHiddenFramelessWindow) {
    const auto config = build_app_configuration();
    EXPECT_EQ(config.identifier, "dev.fernwick");
    EXPECT_EQ(config.version, "0.6.27");
    EXPECT_EQ(config.deep_link_scheme, "fernwick");
    const auto& window = config.window;
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.page, "native.html");
    EXPECT_EQ(window.title, "Fernwick");
    EXPECT_EQ(window.width, 1180);
    EXPECT_EQ(window.height, 760);
    EXPECT_EQ(window.min_width, 880);
    EXPECT_EQ(window.min_height, 580);
    EXPECT_FALSE(window.visible);
    EXPECT_FALSE(window.decorations);
    EXPECT_TRUE(window.transparent);
    EXPECT_TRUE(window.centered);
}

TEST(AppConfiguration, PageMayCallOnlyItsTitleBarOperations) {
    const Capability capability = build_app_configuration().capability;
    // The same label as the window's in the test above; a rename has to change both.
    EXPECT_EQ(capability.window, "main");
    for (const char* allowed : {"minimize", "toggleMaximize", "close", "startDragging", "isMaximized"}) {
        EXPECT_TRUE(capability.allows_window_operation(allowed)) << allowed;
    }
    // Names match exactly, including case: `close` is granted, while `Close` and the empty name
    // are refused.
    for (const char* refused : {"", "setSize", "hide", "Close", "open", "setAlwaysOnTop"}) {
        EXPECT_FALSE(capability.allows_window_operation(refused)) << refused;
    }
}

TEST(ContentSecurityPolicy, IsOneLineWithTheBridgeOriginInConnectSrc) {
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
              "font-src 'self'; connect-src ipc:; object-src 'none'; base-uri 'none'; form-action 'none'");
    EXPECT_EQ(content_security_policy("http://127.0.0.1:5555"),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
              "font-src 'self'; connect-src ipc: http://127.0.0.1:5555; object-src 'none'; base-uri 'none'; "
              "form-action 'none'");
}

// Collects six bits per character and emits a byte once eight are waiting; `count` is the number
// of bits not yet emitted. For "RWQ=", R (17) and W (22) give 12 bits, so 'E' goes out and 4 stay;
// Q (16) makes 10, so 'd' goes out, and the '=' ends the loop with the 2 left-over bits dropped.
std::string decode_base64(std::string_view text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') {
            break;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return out;
}

// The updater key is a minisign public-key file: a comment naming the key id, then "Ed", the same
// id (little-endian) and the 32-byte key, all in Base64.
TEST(AppConfiguration, UpdaterKeyIsAMinisignPublicKeyFile) {
    const auto updater = build_app_configuration().updater;
    EXPECT_FALSE(updater.allow_downgrades);
    EXPECT_TRUE(updater.require_signed_version);
    // The file has 39 prefix characters, 16 of key id, a newline, 56 of Base64 and a final
    // newline: 113 bytes, which Base64 turns into 38 groups of 4.
    ASSERT_EQ(updater.pubkey.size(), 152u);
    const std::string file = decode_base64(updater.pubkey);
    const std::string prefix = "untrusted comment: minisign public key ";
    ASSERT_EQ(file.rfind(prefix, 0), 0u);
    const auto newline = file.find('\n');
    ASSERT_EQ(newline, prefix.size() + 16);
    const std::string key_id = file.substr(prefix.size(), 16);
    ASSERT_EQ(file.back(), '\n');
    // Leaves out both newlines: 113 - 55 - 2 = 56 characters, which decode to the 42 bytes checked
    // next.
    const std::string key = decode_base64(file.substr(newline + 1, file.size() - newline - 2));
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key.substr(0, 2), "Ed");
    std::string id_from_key;
    // Bytes 2 to 9 hold the id with its lowest byte first, so walking down from 9 yields the
    // digits in the order the comment prints them.
    for (int i = 9; i >= 2; --i) {
        constexpr char hex[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(key[i]);
        id_from_key += hex[byte >> 4];
        id_from_key += hex[byte & 15];
    }
    EXPECT_EQ(id_from_key, key_id);
}

}  // namespace
}  // namespace fernwick
