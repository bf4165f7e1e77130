/*
 * Seals short proofs with AES-256-GCM so they can be stored as base64 text and opened again only
 * for the same account and id. The key lives in the platform's credential store, is read on first
 * use and then kept in memory. Sealing creates a key if no usable one exists, while unsealing does
 * not, since a new key could not open older proofs. Unsealing reports a proof that cannot be
 * opened as an empty result and keeps errors for a credential store that fails.
 */
#include "fernwick/live/live_proof.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "fernwick/live/live_checks.hpp"
#include "fernwick/updates/minisign.hpp"

namespace fernwick::live_store {

namespace {

// The AES-256 key size, and the usual nonce and full tag sizes of GCM. Sealed data already stored
// depends on all three, so changing one makes it unreadable.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

// The account and the id, apart by a zero byte that neither holds.
std::string associated_data(std::string_view account, std::string_view id) {
    // Without the separator, account "ab" with id "c" and account "a" with id "bc" would both give
    // "abc", and a proof sealed for one would open for the other.
    std::string data(account);
    data.push_back('\0');
    data.append(id);
    return data;
}

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// Frees the context on every return path. EVP_CIPHER_CTX_free accepts null, so a failed allocation
// needs no special case.
struct CipherContext {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(context); }
};

// nonce, cipher text, tag; none on any failure.
std::optional<std::string> encrypt(std::string_view key, std::string_view data, std::string_view plain) {
    // Sized once for all three parts: 5 plain bytes give 33, with the nonce at 0 to 11, the cipher
    // text at 12 to 16 and the tag at 17 to 32.
    std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
    // Every call draws a new nonce, because using one twice under the same key breaks GCM.
    if (RAND_bytes(bytes(out), kNonceBytes) != 1) return std::nullopt;
    CipherContext cipher;
    int length = 0;
    // The order matters: associated data goes in first, with a null output, then the plain text,
    // and the tag can be read only after the final step. The chain stops at the first failure.
    if (cipher.context == nullptr ||
        EVP_EncryptInit_ex(cipher.context, EVP_aes_256_gcm(), nullptr, bytes(key), bytes(out)) != 1 ||
        EVP_EncryptUpdate(cipher.context, nullptr, &length, bytes(data), static_cast<int>(data.size())) != 1 ||
        EVP_EncryptUpdate(cipher.context, bytes(out) + kNonceBytes, &length, bytes(plain),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(cipher.context, bytes(out) + kNonceBytes + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_GET_TAG, kTagBytes,
                            bytes(out) + kNonceBytes + plain.size()) != 1) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> decrypt(std::string_view key, std::string_view data, std::string_view sealed) {
    // Anything under 28 bytes cannot hold a nonce and a tag, and the subtraction below would wrap
    // around. Exactly 28 is valid and stands for an empty proof.
    if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
    const std::string_view cipher_text = sealed.substr(kNonceBytes, sealed.size() - kNonceBytes - kTagBytes);
    // Copied because the control call takes a pointer to non-const data.
    std::string tag(sealed.substr(sealed.size() - kTagBytes));
    std::string plain(cipher_text.size(), '\0');
    CipherContext cipher;
    int length = 0;
    // The tag must be set before the final step, which is where it is verified. Until then plain
    // holds unverified bytes, so it is returned only after the whole chain succeeds. A different
    // key, account or id, or altered data, fails there.
    if (cipher.context == nullptr ||
        EVP_DecryptInit_ex(cipher.context, EVP_aes_256_gcm(), nullptr, bytes(key), bytes(sealed)) != 1 ||
        EVP_DecryptUpdate(cipher.context, nullptr, &length, bytes(data), static_cast<int>(data.size())) != 1 ||
        EVP_DecryptUpdate(cipher.context, bytes(plain), &length, bytes(cipher_text),
                          static_cast<int>(cipher_text.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(cipher.context, EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes(tag)) != 1 ||
        EVP_DecryptFinal_ex(cipher.context, bytes(plain) + length, &length) != 1) {
        return std::nullopt;
    }
    return plain;
}

}  // namespace

platform::CredentialTarget live_proof_key_target(std::string_view application_id) {
    return {std::string(application_id), "live", std::string(application_id) + "/live/proof-key"};
}

// Gives the key, an empty optional when there is none and create is false, or an error when the
// store fails.
std::expected<std::optional<std::string>, FixedCommandError> ProofSeal::key(bool create) {
    if (key_) return key_;
    if (!store_) return std::unexpected(kStorageError);
    auto entry = platform::CredentialEntry::open(store_, target_);
    if (!entry) return std::unexpected(kStorageError);
    auto stored = (*entry)->read();
    if (!stored) return std::unexpected(kStorageError);
    if (*stored) {
        // A stored value that does not decode to exactly 32 bytes is treated like a missing one,
        // and is overwritten if create is true.
        auto decoded = decode_bounded_base64(**stored, kKeyBytes);
        if (decoded && decoded->size() == kKeyBytes) return key_ = std::move(*decoded);
    }
    // No usable key: proofs sealed before no longer unseal; a new key seals from now on.
    if (!create) return std::optional<std::string>();
    std::string fresh(kKeyBytes, '\0');
    if (RAND_bytes(bytes(fresh), kKeyBytes) != 1) return std::unexpected(kStorageError);
    // Saved before it is cached, so a key that could not be stored is not used for sealing. Proofs
    // sealed with it would be lost once this object is gone.
    if (!(*entry)->write(updates::encode_base64(fresh))) return std::unexpected(kStorageError);
    return key_ = std::move(fresh);
}

std::expected<std::string, FixedCommandError> ProofSeal::seal(std::string_view account, std::string_view id,
                                                              std::string_view proof) {
    auto held = key(true);
    if (!held) return std::unexpected(held.error());
    // The double dereference holds because key(true) returns either a key or an error, not an
    // empty optional.
    auto sealed = encrypt(**held, associated_data(account, id), proof);
    if (!sealed) return std::unexpected(kStorageError);
    return updates::encode_base64(*sealed);
}

std::expected<std::optional<std::string>, FixedCommandError> ProofSeal::unseal(std::string_view account,
                                                                                std::string_view id,
                                                                                std::string_view sealed) {
    // With no store there is no key to open anything, so the answer is empty, whereas seal reports
    // an error in the same case.
    if (!store_) return std::optional<std::string>();
    auto held = key(false);
    if (!held) return std::unexpected(held.error());
    if (!*held) return std::optional<std::string>();
    // Decoded base64 is shorter than its text, so the text's own size is a sufficient bound.
    auto raw = decode_bounded_base64(sealed, sealed.size());
    if (!raw) return std::optional<std::string>();
    return decrypt(**held, associated_data(account, id), *raw);
}

}  // namespace fernwick::live_store
