#include "fernwick_core/hash.hpp"

#include <openssl/evp.h>

namespace fernwick_core::hash {

Sha256Digest sha256_digest(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    // SHA-256 of a buffer in memory cannot fail short of memory exhaustion.
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

}  // namespace fernwick_core::hash
