// The web interface built into the program. At build time every file of ui/dist-native is
// Brotli-compressed into a table sorted by path (see app/tools/embed_assets.cpp); at run time the
// window host asks for a path and gets the decompressed body, its content type and, for a page,
// the content security policy to send with it. Nothing of the interface is read from disk.
//
// Thread-safety: tables are immutable; every function may be called from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace fernwick::assets {

struct EmbeddedAsset {
    std::string_view path;  // "/native.html", "/assets/native-1a2b3c4d.js", ...
    std::string_view content_type;
    std::string_view compressed;  // a Brotli stream
    std::size_t size = 0;         // of the decompressed body
};

// A fixed map from path to asset, found by exact path.
class AssetTable {
public:
    // `entries` must be sorted by path, each path once.
    explicit constexpr AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

    const EmbeddedAsset* find(std::string_view path) const;
    std::span<const EmbeddedAsset> entries() const { return entries_; }

private:
    std::span<const EmbeddedAsset> entries_;
};

// The interface built with this program (generated at build time).
const AssetTable& embedded_interface();

struct Response {
    std::string body;
    std::string_view content_type;
    std::string content_security_policy;  // empty unless the body is a page
};

enum class AssetError {
    not_found,  // no entry has that path
    corrupt,    // the body does not decompress to its recorded size: a fault of the build
};

std::string_view describe(AssetError error);

// The decompressed body of `entry`, or nothing when its stream is broken.
std::expected<std::string, AssetError> decompress(const EmbeddedAsset& entry);

// The response for a request of `path`: the page root and unknown paths are not found; an HTML
// body carries `content_security_policy`.
std::expected<Response, AssetError> serve(const AssetTable& table, std::string_view path,
                                          std::string_view content_security_policy);

}  // namespace fernwick::assets
