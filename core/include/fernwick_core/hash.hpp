// The hashes of the program. The 64-bit FNV-1a hash (the published offset basis and prime, over
// every byte), by which the library compares deck files and the shared-deck store records the
// bytes it last saw of one; and SHA-256 (from OpenSSL) for digests that must resist collisions,
// such as a deck's language revision.
//
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace fernwick_core::hash {

constexpr std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325;
    for (char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3;
    }
    return hash;
}

// fnv1a_64 of each of two byte strings, computed side by side: each step of one hash waits for
// the one before, so two independent hashes overlap in the processor and take about the time of
// one. Always equal to fnv1a_64(a) and fnv1a_64(b).
std::pair<std::uint64_t, std::uint64_t> fnv1a_64_pair(std::string_view a, std::string_view b);

// The 32 raw bytes of a SHA-256 digest.
using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256_digest(std::string_view bytes);
// The digest of the parts one after the other, without joining them first.
Sha256Digest sha256_digest(std::initializer_list<std::string_view> parts);

}  // namespace fernwick_core::hash
