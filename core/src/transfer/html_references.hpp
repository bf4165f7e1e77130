// The named character references of the HTML standard, sorted by the bytes of their names (without
// the leading "&"; the legacy names that may stand without ";" are listed both ways). Generated
// once by scripts/generate-html-references.
//
// Private to the core library. Thread-safety: constant data.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace fernwick_core::transfer::detail {

struct HtmlReference {
    std::string_view name;
    char32_t first;
    char32_t second;  // 0 when the reference stands for one code point
};

inline constexpr std::size_t html_reference_count = 2231;
// The longest name, "CounterClockwiseContourIntegral;".
inline constexpr std::size_t longest_html_reference = 32;

extern const std::array<HtmlReference, html_reference_count> html_references;

}  // namespace fernwick_core::transfer::detail
