/*
 * Builds signed releases and gzip tar archives in memory, using libsodium for keys, signatures and
 * Base64 and libarchive for the archives. A `SigningKey` comes first, `sign_release` signs a
 * payload with it, and the resulting text goes into `release_record`, which encodes it once more
 * inside the JSON. `tar_gz` is a short form of `tar_gz_entries`, while `tar_declaring` lays out
 * its header bytes itself. Code that calls libsodium goes through `ready` first.
 */
#include "release_kit.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace fernwick::testing {

namespace {

void ready() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

std::string bytes_of(const unsigned char* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

std::string key_id_hex(const std::array<unsigned char, 8>& id) {
    // minisign prints the key id as the little-endian 64-bit number in upper-case hex.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // The highest index goes first because the lowest byte is stored first: an id of the bytes 01,
    // 02 and so on to 08 prints as 0807060504030201.
    for (int i = 7; i >= 0; --i) {
        text.push_back(digits[id[static_cast<std::size_t>(i)] >> 4]);
        text.push_back(digits[id[static_cast<std::size_t>(i)] & 15]);
    }
    return text;
}

// A JSON string literal of ASCII-safe or UTF-8 text.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as control
        // characters below without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            static constexpr char digits[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 15]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace

std::string base64(std::string_view bytes) {
    ready();
    // The length macro counts the closing NUL that libsodium writes: three bytes need a buffer of
    // 5, and the resize below cuts it to the 4 characters of text.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

SigningKey SigningKey::generate() {
    ready();
    SigningKey key;
    randombytes_buf(key.key_id.data(), key.key_id.size());
    crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
    return key;
}

std::string SigningKey::public_key_file() const {
    // The packed key is 2 + 8 + 32 = 42 bytes, so 56 Base64 characters. The tag stays "Ed"
    // whichever form the key later signs in.
    const std::string packed = "Ed" + bytes_of(key_id.data(), key_id.size()) + bytes_of(public_key.data(), 32);
    return "untrusted comment: minisign public key " + key_id_hex(key_id) + "\n" + base64(packed) + "\n";
}

std::string sign_release(const SigningKey& key, std::string_view bytes, SignatureForm form,
                         std::string_view trusted_comment) {
    ready();
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // The tag packed below has to match the branch taken here, since it tells a verifier whether
    // to hash the bytes before checking the signature.
    if (form == SignatureForm::prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data, bytes.size(), nullptr, 0);
        crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), key.secret_key.data());
    } else {
        crypto_sign_detached(signature.data(), nullptr, data, bytes.size(), key.secret_key.data());
    }
    const std::string packed = std::string(form == SignatureForm::prehashed ? "ED" : "Ed") +
                               bytes_of(key.key_id.data(), 8) + bytes_of(signature.data(), signature.size());
    // The second signature covers the 64 raw signature bytes and the comment text without its
    // label, which ties the comment to this signature. The comment must be one line, as a newline
    // would split the four-line file.
    std::string covered = bytes_of(signature.data(), signature.size()) + std::string(trusted_comment);
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                         key.secret_key.data());
    return "untrusted comment: signature from minisign secret key\n" + base64(packed) + "\ntrusted comment: " +
           std::string(trusted_comment) + "\n" + base64(bytes_of(global.data(), global.size())) + "\n";
}

std::string release_record(std::string_view version, std::string_view url, std::string_view signature_file,
                           std::optional<std::string_view> notes, std::optional<std::string_view> size_json) {
    std::string entry = "{\"signature\":" + quoted(base64(signature_file)) + ",\"url\":" + quoted(url);
    // Spliced in without quoting or checking, so a caller can also pass a string literal or text
    // that is not valid JSON.
    if (size_json) entry += ",\"size\":" + std::string(*size_json);
    entry += "}";
    std::string record = "{\"version\":" + quoted(version);
    if (notes) record += ",\"notes\":" + quoted(*notes);
    record += ",\"pub_date\":\"2026-12-01T00:00:00Z\",\"platforms\":{\"linux-x86_64\":" + entry + "}}";
    return record;
}

std::string tar_gz_entries(const std::vector<TarEntry>& entries) {
    std::string out;
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    // libarchive hands over its output in pieces, and returning the full length reports a piece as
    // consumed. `out` is reached through the client data pointer, so it must outlive the writer.
    const auto append = [](archive*, void* target, const void* buffer, std::size_t length) -> la_ssize_t {
        static_cast<std::string*>(target)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
    };
    // A last block size of 1 turns off the padding of the output to a full block.
    archive_write_set_bytes_in_last_block(writer, 1);
    if (archive_write_open(writer, &out, nullptr, append, nullptr) != ARCHIVE_OK) {
        archive_write_free(writer);
        throw std::runtime_error("the archive could not be started");
    }
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_perm(entry, item.mode);
        switch (item.kind) {
            case TarEntry::Kind::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The size is part of the header, which precedes the data, so it has to be set
                // before `archive_write_header`.
                archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
                break;
            case TarEntry::Kind::folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case TarEntry::Kind::symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, item.target.c_str());
                break;
            case TarEntry::Kind::hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, item.target.c_str());
                break;
            case TarEntry::Kind::device:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdev(entry, 0x0103);
                break;
        }
        archive_write_header(writer, entry);
        if (item.kind == TarEntry::Kind::file) archive_write_data(writer, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes the buffered data into `out`, which is incomplete until then.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

std::string tar_gz(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<TarEntry> entries;
    for (const auto& [name, content] : files) entries.emplace_back(name, content);
    return tar_gz_entries(entries);
}

std::string tar_declaring(std::string_view name, long long declared_size) {
    // A ustar header written by hand (libarchive would write the declared bytes as padding, and
    // abandoning its writer part way leaks): name, mode, size, type and checksum, then the two
    // empty blocks that end an archive.
    std::string header(512, '\0');
    // Both lengths are capped at 100, so the header stays 512 bytes long and a longer name is cut.
    header.replace(0, std::min<std::size_t>(name.size(), 100), name.substr(0, 100));
    const auto octal = [&header](std::size_t offset, std::size_t width, long long value) {
        // The last place of the field keeps its NUL: 0755 in a width of 8 becomes "0000755" and a
        // NUL. `declared_size` can be at most 8589934591, eleven octal sevens, because longer text
        // would shift the later fields.
        const std::string digits = fmt::format("{:0{}o}", value, width - 1);
        header.replace(offset, width - 1, digits);
    };
    octal(100, 8, 0755);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, declared_size);
    octal(136, 12, 1700000000);
    header[156] = '0';
    header.replace(257, 6, std::string("ustar\0", 6));
    header.replace(263, 2, "00");
    // The checksum is taken with its own field as eight spaces, so this comes before the sum and
    // after the other fields are filled in.
    header.replace(148, 8, std::string(8, ' '));
    long long checksum = 0;
    for (const char c : header) checksum += static_cast<unsigned char>(c);
    // Six digits are enough, as 512 bytes of 255 sum to 130560, octal 377000. Seven of the eight
    // spaces are replaced, so the field ends with a NUL and a space.
    header.replace(148, 7, fmt::format("{:06o}", checksum) + std::string(1, '\0'));
    return header + std::string(1024, '\0');
}

}  // namespace fernwick::testing
