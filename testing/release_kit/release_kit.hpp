// A release kit for tests of the updater: what the maker's release step produces, made here.
//
// - `SigningKey`: a fresh Ed25519 key with a random key id, and its minisign public-key file.
// - `sign_release`: a minisign signature file of some bytes, in the legacy form ("Ed", the bytes
//   signed) or the prehashed form ("ED", their BLAKE2b-512 hash signed), with a trusted comment.
// - `release_record`: the feed's JSON document for one release on "linux-x86_64".
// - `tar_gz`: a gzip tar archive of named files.
// - `base64`: standard Base64, which is how keys and signatures travel in the configuration and
//   in the feed.
//
// Thread-safety: pure functions; libsodium is initialised on first use.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fernwick::testing {

std::string base64(std::string_view bytes);

struct SigningKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> public_key{};
    std::array<unsigned char, 64> secret_key{};

    static SigningKey generate();
    // The public-key file: an untrusted comment line and the Base64 line, each ending in "\n".
    std::string public_key_file() const;
    // Base64 of that file, as the configuration holds it.
    std::string public_key_setting() const { return base64(public_key_file()); }
};

enum class SignatureForm { legacy, prehashed };

// The signature file's text.
std::string sign_release(const SigningKey& key, std::string_view bytes, SignatureForm form = SignatureForm::prehashed,
                         std::string_view trusted_comment = "timestamp:1700000000\tfile:release.tar.gz");

// The feed document: version, optional notes, pub_date and one platform entry with url,
// signature (Base64 of the signature file) and, when given, `size_json` as raw JSON text.
std::string release_record(std::string_view version, std::string_view url, std::string_view signature_file,
                           std::optional<std::string_view> notes = std::nullopt,
                           std::optional<std::string_view> size_json = std::nullopt);

std::string tar_gz(const std::vector<std::pair<std::string, std::string>>& files);

// One entry of a hand-made archive, including the kinds an installer must refuse.
struct TarEntry {
    enum class Kind { file, folder, symlink, hardlink, device };
    TarEntry(std::string name, std::string content, Kind kind = Kind::file, std::string target = {},
             unsigned mode = 0755)
        : name(std::move(name)), content(std::move(content)), kind(kind), target(std::move(target)), mode(mode) {}
    std::string name;
    std::string content;
    Kind kind;
    std::string target;  // of a link
    unsigned mode;
};
std::string tar_gz_entries(const std::vector<TarEntry>& entries);

// An uncompressed tar whose one file header declares `declared_size` bytes that never follow.
std::string tar_declaring(std::string_view name, long long declared_size);

}  // namespace fernwick::testing
