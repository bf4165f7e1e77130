/*
 * Reads minisign public keys and signatures, and checks a byte string against them with libsodium.
 * Both inputs arrive as the base64 of a whole minisign text file, so they are decoded twice: once
 * to get the file's lines, then again for the base64 fields on those lines. parse_minisign_key
 * yields the key that verify_minisign needs. Verification goes from format to key id, then to the
 * signature over the bytes and last to the one over the trusted comment, and the first failure
 * decides the error.
 */
#include "fernwick/updates/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace fernwick::updates {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kSignatureBytes = crypto_sign_BYTES;

// sodium_init returns 0 the first time, 1 when already initialised and -1 on failure. The static
// runs it once, even with several threads, and a failure is remembered for the life of the
// process.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The file's lines without their line ends ("\n" or "\r\n"); a final line end adds no line.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text, so that buffer must outlive the returned vector.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Without a further '\n', end is npos and substr takes the rest. "a\r\nb" gives "a" and
        // "b"; "a\n\n" gives "a" and an empty line.
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

}  // namespace

std::string_view minisign_error_text(MinisignError error) {
    switch (error) {
        case MinisignError::malformed_key:
            return "the public key is not a minisign public key";
        case MinisignError::malformed_signature:
            return "the signature is not a minisign signature";
        case MinisignError::wrong_key:
            return "the signature was made with another key";
        case MinisignError::bad_signature:
            return "the signature does not match the file";
        case MinisignError::bad_trusted_comment:
            return "the trusted comment's signature does not match";
    }
    return "the signature could not be checked";
}

std::optional<std::string> decode_base64(std::string_view text) {
    if (!sodium_ready() || text.empty()) {
        return std::nullopt;
    }
    // Four characters carry three bytes, and the extra 3 leaves room for an incomplete group. The
    // 56 characters of a 42-byte key get 45 bytes here, cut to 42 below.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are ignored, so a space or line break inside the text ends the decoding. Given
    // an end pointer, libsodium can report success after stopping early, hence the comparison with
    // the end of the text.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

std::string encode_base64(std::string_view bytes) {
    sodium_ready();
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts a terminating zero, which must not stay in the string: 42 bytes
    // need 57 characters of room and leave 56.
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::expected<MinisignKey, MinisignError> parse_minisign_key(std::string_view base64_key_file) {
    const auto file = decode_base64(base64_key_file);
    if (!file) {
        return std::unexpected(MinisignError::malformed_key);
    }
    const auto lines = lines_of(*file);
    // The count is exact, so even one extra blank line is refused. The lines are views into *file,
    // which has to stay alive while they are used.
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
        return std::unexpected(MinisignError::malformed_key);
    }
    const auto packed = decode_base64(lines[1]);
    // 42 bytes: a two-byte algorithm tag, the 8-byte key id at offset 2 and the 32-byte public key
    // at offset 10.
    if (!packed || packed->size() != 2 + 8 + 32 || !packed->starts_with("Ed")) {
        return std::unexpected(MinisignError::malformed_key);
    }
    MinisignKey key;
    std::memcpy(key.key_id.data(), packed->data() + 2, 8);
    std::memcpy(key.public_key.data(), packed->data() + 10, 32);
    return key;
}

std::expected<void, MinisignError> verify_minisign(const MinisignKey& key, std::string_view base64_signature_file,
                                                   std::string_view bytes) {
    const auto file = decode_base64(base64_signature_file);
    if (!file) {
        return std::unexpected(MinisignError::malformed_signature);
    }
    const auto lines = lines_of(*file);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return std::unexpected(MinisignError::malformed_signature);
    }
    const auto packed = decode_base64(lines[1]);
    const auto global = decode_base64(lines[3]);
    // The signature line holds tag, key id and a 64-byte signature, 74 bytes together; the last
    // line is a bare 64-byte signature. These sizes make the fixed offsets below valid.
    if (!packed || packed->size() != 2 + 8 + kSignatureBytes || !global || global->size() != kSignatureBytes) {
        return std::unexpected(MinisignError::malformed_signature);
    }
    const std::string_view algorithm = std::string_view(*packed).substr(0, 2);
    // "ED" signs the 64-byte BLAKE2b digest of the bytes, "Ed" the bytes themselves.
    const bool prehashed = algorithm == "ED";
    if (!prehashed && algorithm != "Ed") {
        return std::unexpected(MinisignError::malformed_signature);
    }
    // Comparing ids first lets a different key be reported apart from a changed file. The id is
    // just a label; the signature checks below still decide.
    if (std::memcmp(packed->data() + 2, key.key_id.data(), 8) != 0) {
        return std::unexpected(MinisignError::wrong_key);
    }
    const auto* signature = reinterpret_cast<const unsigned char*>(packed->data() + 10);
    int checked = -1;
    if (prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.public_key.data());
    } else {
        checked = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(bytes.data()),
                                              bytes.size(), key.public_key.data());
    }
    if (checked != 0) {
        return std::unexpected(MinisignError::bad_signature);
    }
    // The second signature covers the first one's 64 bytes followed by the trusted comment without
    // its prefix, so a comment "v2" makes 66 bytes. This ties the comment to this signature. The
    // untrusted comment is covered by neither.
    std::string covered(reinterpret_cast<const char*>(signature), kSignatureBytes);
    covered.append(lines[2].substr(kTrusted.size()));
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                                    key.public_key.data()) != 0) {
        return std::unexpected(MinisignError::bad_trusted_comment);
    }
    return {};
}

}  // namespace fernwick::updates
