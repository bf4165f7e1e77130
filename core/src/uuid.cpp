/*
 * Generates UUIDs through libuuid and converts them to and from text. Each accepted spelling is
 * reduced to 32 hexadecimal digits, which parse_digits turns into 16 bytes; hex_text does the
 * reverse for both output forms.
 */
#include "fernwick_core/uuid.hpp"

#include <uuid/uuid.h>

namespace fernwick_core::uuid {
namespace {

constexpr std::size_t kHyphenatedLength = 36;

// Returns -1 for any other character, which parse_digits tests before it combines two digits: "a7"
// gives 10 * 16 + 7 = 167.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 32 hexadecimal digits, nothing else.
std::optional<Uuid> parse_digits(std::string_view digits) {
    if (digits.size() != 32) return std::nullopt;
    Uuid uuid;
    for (std::size_t i = 0; i < 16; ++i) {
        int high = hex_value(digits[2 * i]);
        int low = hex_value(digits[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        uuid.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return uuid;
}

std::optional<Uuid> parse_hyphenated(std::string_view text) {
    if (text.size() != kHyphenatedLength) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        // Requires a hyphen at each of the four places and forbids one elsewhere, so exactly 32
        // characters remain for parse_digits.
        if (hyphen_place != (text[i] == '-')) return std::nullopt;
        if (!hyphen_place) digits += text[i];
    }
    return parse_digits(digits);
}

std::string hex_text(const Uuid& uuid, bool hyphens) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(kHyphenatedLength);
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, the places
        // parse_hyphenated expects.
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) text += '-';
        text += kDigits[uuid.bytes[i] >> 4];
        text += kDigits[uuid.bytes[i] & 0xf];
    }
    return text;
}

}  // namespace

Uuid Uuid::random() {
    uuid_t raw;
    uuid_generate_random(raw);
    Uuid uuid;
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i) uuid.bytes[i] = raw[i];
    return uuid;
}

// The length selects the form: 32 plain, 36 hyphenated, 38 in braces, 45 with the prefix. The
// prefix must be lower-case, while digits may use either case.
std::optional<Uuid> Uuid::parse(std::string_view text) {
    constexpr std::string_view kUrn = "urn:uuid:";
    if (text.size() == 32) return parse_digits(text);
    if (text.size() == kHyphenatedLength) return parse_hyphenated(text);
    if (text.size() == kHyphenatedLength + 2 && text.front() == '{' && text.back() == '}') {
        return parse_hyphenated(text.substr(1, kHyphenatedLength));
    }
    if (text.size() == kUrn.size() + kHyphenatedLength && text.starts_with(kUrn)) {
        return parse_hyphenated(text.substr(kUrn.size()));
    }
    return std::nullopt;
}

std::string Uuid::hyphenated() const {
    return hex_text(*this, true);
}

std::string Uuid::simple() const {
    return hex_text(*this, false);
}

// Compares the text with its own rewritten form, so upper-case digits, braces and the prefix parse
// but are not canonical.
bool is_canonical(std::string_view text) {
    auto parsed = Uuid::parse(text);
    return parsed && text.size() == kHyphenatedLength && parsed->hyphenated() == text;
}

}  // namespace fernwick_core::uuid
