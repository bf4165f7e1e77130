// Feeds arbitrary bytes to the JSON reader. Checks that it never crashes, that validating and
// building agree on what is valid and on the fault, that the compact-text check agrees with
// building and writing back, and that what it builds survives a write and a second read
// unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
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
    auto compact = json::is_compact_value_text(text);
    if (value.has_value() != skipped.has_value() || value.has_value() != compact.has_value()) std::abort();
    if (!value) {
        if (!(value.error() == skipped.error()) || !(value.error() == compact.error())) std::abort();
        return 0;
    }
    const std::string written = json::to_text(*value);
    if (*compact != (written == text)) std::abort();
    if (auto again = json::is_compact_value_text(written); !again || !*again) std::abort();
    for (auto layout : {json::Layout::compact, json::Layout::pretty}) {
        auto again = json::parse_value(json::to_text(*value, layout));
        if (!again || *again != *value) std::abort();
    }
    return 0;
}
