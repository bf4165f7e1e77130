// Checking minisign signatures of release files with libsodium.
//
// The updater's public key and a release's signature travel as Base64 of their whole minisign
// files: the key file is an untrusted comment line and a Base64 line of "Ed", the 8-byte key id
// and the 32-byte Ed25519 key; the signature file is an untrusted comment line, a Base64 line of
// the algorithm ("Ed": the signature covers the bytes; "ED": it covers their BLAKE2b-512 hash),
// the key id and the 64-byte signature, then a "trusted comment: " line and a Base64 line of the
// 64-byte signature over the first signature followed by the trusted comment. A file checks out
// only when the key ids match and both signatures verify.
//
// Thread-safety: pure functions; libsodium is initialised once on first use.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace fernwick::updates {

struct MinisignKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> public_key{};
};

enum class MinisignError {
    malformed_key,        // the key text is not a minisign public key
    malformed_signature,  // the signature text is not a minisign signature
    wrong_key,            // the signature names another key id
    bad_signature,        // the signature does not match the bytes
    bad_trusted_comment,  // the trusted comment's signature does not verify
};

std::string_view minisign_error_text(MinisignError error);

// Reads the Base64 text of a public-key file.
std::expected<MinisignKey, MinisignError> parse_minisign_key(std::string_view base64_key_file);

// Checks `bytes` against the Base64 text of a signature file.
std::expected<void, MinisignError> verify_minisign(const MinisignKey& key, std::string_view base64_signature_file,
                                                   std::string_view bytes);

// Standard Base64 (padded): decoding takes nothing else, no white space either.
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace fernwick::updates
