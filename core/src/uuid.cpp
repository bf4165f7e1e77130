#include "fernwick_core/uuid.hpp"

#include <algorithm>

namespace fernwick_core::uuid {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kHyphens[] = {8, 13, 18, 23};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 32 hexadecimal digits, with the hyphens of the 8-4-4-4-12 form when `hyphenated`.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
    Uuid uuid{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hyphenated && std::find(std::begin(kHyphens), std::end(kHyphens), i) != std::end(kHyphens)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        int value = hex_value(text[i]);
        if (value < 0) return std::nullopt;
        uuid[digit / 2] = static_cast<unsigned char>(uuid[digit / 2] | (digit % 2 == 0 ? value << 4 : value));
        ++digit;
    }
    return uuid;
}

}  // namespace

std::optional<Uuid> parse_uuid(std::string_view text) {
    switch (text.size()) {
        case 32:
            return parse_digits(text, false);
        case 36:
            return parse_digits(text, true);
        case 38:
            if (text.front() != '{' || text.back() != '}') return std::nullopt;
            return parse_digits(text.substr(1, 36), true);
        case 45:
            if (!text.starts_with(kUrnPrefix)) return std::nullopt;
            return parse_digits(text.substr(kUrnPrefix.size()), true);
        default:
            return std::nullopt;
    }
}

std::string canonical_text(const Uuid& uuid) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kDigits[uuid[i] >> 4];
        text += kDigits[uuid[i] & 0x0f];
    }
    return text;
}

bool is_nil(const Uuid& uuid) {
    return std::all_of(uuid.begin(), uuid.end(), [](unsigned char byte) { return byte == 0; });
}

bool is_canonical_non_nil(std::string_view text) {
    auto uuid = parse_uuid(text);
    return uuid && !is_nil(*uuid) && canonical_text(*uuid) == text;
}

}  // namespace fernwick_core::uuid
