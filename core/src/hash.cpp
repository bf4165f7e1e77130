/*
 * Computes 64-bit FNV-1a hashes of two strings in one pass and SHA-256 digests through OpenSSL.
 * The pair hash steps both states in one loop while both inputs have bytes, then finishes the
 * longer alone. A digest covers either one buffer or several parts fed in order through one
 * context.
 */
#include "fernwick_core/hash.hpp"

#include <openssl/evp.h>

#include <new>

namespace fernwick_core::hash {

std::pair<std::uint64_t, std::uint64_t> fnv1a_64_pair(std::string_view a, std::string_view b) {
    constexpr std::uint64_t kPrime = 0x100000001b3;
    const std::string_view shorter = a.size() < b.size() ? a : b;
    // The hash of empty input is the FNV starting state, so an empty a or b returns it unchanged.
    std::uint64_t x = fnv1a_64({});
    std::uint64_t y = x;
    for (std::size_t i = 0; i < shorter.size(); ++i) {
        x = (x ^ static_cast<unsigned char>(a[i])) * kPrime;
        y = (y ^ static_cast<unsigned char>(b[i])) * kPrime;
    }
    // The rest of the longer one alone, carrying on from where its hash stands.
    for (std::size_t i = shorter.size(); i < a.size(); ++i) x = (x ^ static_cast<unsigned char>(a[i])) * kPrime;
    for (std::size_t i = shorter.size(); i < b.size(); ++i) y = (y ^ static_cast<unsigned char>(b[i])) * kPrime;
    return {x, y};
}

Sha256Digest sha256_digest(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    // SHA-256 of a buffer in memory cannot fail short of memory exhaustion.
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

// Part boundaries leave no trace in the digest: {"ab", "c"} gives the same result as {"a", "bc"}.
Sha256Digest sha256_digest(std::initializer_list<std::string_view> parts) {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) throw std::bad_alloc();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    for (const auto part : parts) EVP_DigestUpdate(context, part.data(), part.size());
    EVP_DigestFinal_ex(context, digest.data(), &length);
    EVP_MD_CTX_free(context);
    return digest;
}

}  // namespace fernwick_core::hash
