/*
 * Prepares text for aligned terminal lines by padding it to a column and spelling out control
 * characters. The padding functions count characters instead of bytes and escape nothing, so a
 * caller escapes first and pads the result. Both escaping and path conversion pass through
 * to_valid_utf8, so a file name that is not UTF-8 still yields valid text.
 */
#include <fmt/format.h>

#include "fernctl.hpp"
#include "fernwick_core/text.hpp"

namespace fernctl {

namespace {

std::size_t width_of(std::string_view text) { return fernwick_core::text::count_characters(text); }

}  // namespace

std::string pad_right(std::string_view text, std::size_t width) {
    std::string out(text);
    // The comparison guards an unsigned subtraction, which would wrap to a huge count for text
    // longer than the column.
    if (auto length = width_of(text); length < width) out.append(width - length, ' ');
    return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
    std::string out;
    if (auto length = width_of(text); length < width) out.append(width - length, ' ');
    out += text;
    return out;
}

std::string printable(std::string_view text) {
    std::string valid = fernwick_core::text::to_valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    // Going byte by byte works because the bytes of a multi-byte UTF-8 character are all 0x80 or
    // above and cannot match the ASCII tests.
    for (std::size_t i = 0; i < valid.size(); ++i) {
        auto c = static_cast<unsigned char>(valid[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
            // C1 controls (U+0080..U+009F) include the 8-bit escape introducers.
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(valid[++i]));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string path_text(const std::filesystem::path& path) {
    return fernwick_core::text::to_valid_utf8(path.native());
}

}  // namespace fernctl
