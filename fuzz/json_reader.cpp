// Feeds arbitrary bytes to the JSON reader. Checks that it never crashes, that validating and
// building agree on what is valid and on the fault, and that what it builds survives a write and
// a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fernwick_core/json.hpp"
#include "fernwick_core/json_value.hpp"

namespace json = fernwick_core::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = json::parse_value(text);

    json::Reader reader(text);
    auto skipped = reader.skip_value();
    if (skipped) skipped = reader.finish();
    if (value.has_value() != skipped.has_value()) std::abort();
    if (!value) {
        if (!(value.error() == skipped.error())) std::abort();
        return 0;
    }
    for (auto layout : {json::Layout::compact, json::Layout::pretty}) {
        auto again = json::parse_value(json::to_text(*value, layout));
        if (!again || *again != *value) std::abort();
    }
    return 0;
}
