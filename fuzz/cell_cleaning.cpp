// Feeds arbitrary UTF-8 cells to the import's cell cleaning with each pair of switches. Checks
// that nothing crashes and that the result is valid UTF-8, trimmed, and noted at most once per kind.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fernwick_core/text.hpp"
#include "fernwick_core/transfer/cell_cleaning.hpp"

namespace transfer = fernwick_core::transfer;
namespace text = fernwick_core::text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool html = (data[0] & 1) != 0;
    const bool literals = (data[0] & 2) != 0;
    const std::string_view cell(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Cells come from a source that was checked to be UTF-8.
    if (!text::is_valid_utf8(cell)) return 0;
    std::vector<transfer::NoticeKind> notices;
    const std::string cleaned = transfer::clean_import_cell(cell, html, literals, notices);
    if (!text::is_valid_utf8(cleaned) || text::trim_white_space(cleaned) != cleaned) std::abort();
    for (auto kind : notices) {
        if (std::count(notices.begin(), notices.end(), kind) != 1) std::abort();
    }
    return 0;
}
