/*
 * Turns arbitrary text into one bounded line for a report, with control characters replaced by
 * spaces.
 */
#include "fernwick/app_handle.hpp"

#include <algorithm>

namespace fernwick {

std::string clean_report_line(std::string_view line) {
    std::string clean;
    clean.reserve(std::min(line.size(), kReportLineLimit));
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        // Line breaks and tabs fall in this range, so the text can't spread over several lines.
        if (byte < 0x20 || byte == 0x7F) {
            clean.push_back(' ');
        } else if (byte == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(line[i + 1]) <= 0x9F) {
            clean.push_back(' ');  // U+0080 to U+009F
            ++i;
        } else {
            clean.push_back(line[i]);
        }
    }
    if (clean.size() <= kReportLineLimit) return clean;
    // `clean[end]` is the first byte to go. If it continues a character, that whole character is
    // dropped.
    std::size_t end = kReportLineLimit;
    // Back up over continuation bytes so that no sequence is split.
    while (end > 0 && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80) --end;
    clean.resize(end);
    return clean;
}

}  // namespace fernwick
