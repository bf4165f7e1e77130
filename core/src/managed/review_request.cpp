#include "fernwick_core/managed/review_request.hpp"

#include "../deck_codecs.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick_core::managed {

using deck_json::detail::Link;
using deck_json::detail::PathRecord;
using deck_json::detail::RecordCodec;
using deck_json::detail::Source;

json::Result<Request> read_review_request(std::string_view bytes) {
    Source source(bytes, false);
    auto request = RecordCodec<Request>::read(source, Link{});
    if (!request) return request;
    if (auto end = source.reader.finish(); !end) return std::unexpected(std::move(end.error()));
    return request;
}

json::Result<Request> request_from_value(nlohmann::json&& value) {
    PathRecord paths(false);
    return RecordCodec<Request>::from_value(std::move(value), paths, Link{});
}

std::string encode_review_request(const Request& request) {
    return json::to_text(RecordCodec<Request>::to_value(request));
}

}  // namespace fernwick_core::managed
