/*
 * Serves files that are embedded Brotli-compressed: a path is looked up in the table, the entry is
 * unpacked in full, and the body goes out with its content type. A missing path and a damaged
 * entry stay separate errors.
 */
#include "fernwick/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace fernwick::assets {

// Binary search, so `entries_` must be sorted by path. The search returns the first path not less
// than the one asked for, hence the equality check.
const EmbeddedAsset* AssetTable::find(std::string_view path) const {
    const auto found = std::ranges::lower_bound(entries_, path, {}, &EmbeddedAsset::path);
    if (found == entries_.end() || found->path != path) {
        return nullptr;
    }
    return &*found;
}

std::string_view describe(AssetError error) {
    switch (error) {
        case AssetError::not_found:
            return "not found";
        case AssetError::corrupt:
            return "the embedded file is damaged";
    }
    return "unknown asset error";
}

std::expected<std::string, AssetError> decompress(const EmbeddedAsset& entry) {
    std::string body(entry.size, '\0');
    // One spare byte: a stream that holds more than the recorded size must not pass as whole.
    body.push_back('\0');
    // Goes in as the room available, `entry.size + 1`, and comes back as the bytes written. For a
    // recorded size of 10, a stream of 11 fits but fails the comparison below.
    std::size_t decoded_size = body.size();
    const auto result =
        BrotliDecoderDecompress(entry.compressed.size(), reinterpret_cast<const std::uint8_t*>(entry.compressed.data()),
                                &decoded_size, reinterpret_cast<std::uint8_t*>(body.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != entry.size) {
        return std::unexpected(AssetError::corrupt);
    }
    // Drops the spare byte again.
    body.resize(decoded_size);
    return body;
}

std::expected<Response, AssetError> serve(const AssetTable& table, std::string_view path,
                                          std::string_view content_security_policy) {
    const EmbeddedAsset* entry = table.find(path);
    if (entry == nullptr) {
        return std::unexpected(AssetError::not_found);
    }
    auto body = decompress(*entry);
    if (!body) {
        return std::unexpected(body.error());
    }
    Response response{std::move(*body), entry->content_type, {}};
    // The policy goes with HTML only; other types keep the field empty.
    if (entry->content_type == "text/html") {
        response.content_security_policy = content_security_policy;
    }
    return response;
}

}  // namespace fernwick::assets
