#include "fernwick_core/text.hpp"

#include <fmt/format.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace fernwick_core::text {
namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080ULL;

// Steps `p` over the next eight bytes when they are all ASCII.
bool skip_ascii_word(const unsigned char*& p, const unsigned char* end) {
    if (end - p < 8) return false;
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & high_bits) != 0) return false;
    p += 8;
    return true;
}

// Eight bytes at a time: deck texts are long and mostly ASCII or mostly not, rarely mixed.
bool is_ascii(std::string_view s) {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & high_bits) return false;
    }
    for (; i < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    }
    return true;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool well_formed(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        if (skip_ascii_word(p, end)) continue;
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t i = 2; i < length; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        }
        p += length;
    }
    return true;
}

// Whether the text is well-formed UTF-8 of characters that are in NFC on their own and never
// combine with a neighbour: everything below U+0300, kana (not the two combining sound marks),
// CJK ideographs and Hangul syllables. Such a text, and any part of it, is in NFC, so the
// normaliser need not look at it; anything else, ill-formed bytes included, answers false.
bool is_plain_nfc(std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        if (skip_ascii_word(p, end)) continue;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
        } else if (c >= 0xC2 && c <= 0xCB) {  // U+0080 to U+02FF
            if (end - p < 2 || (p[1] & 0xC0) != 0x80) return false;
            p += 2;
        } else if ((c & 0xF0) == 0xE0) {
            if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
            const char32_t cp = (char32_t{c} & 0x0F) << 12 | (char32_t{p[1]} & 0x3F) << 6 | (char32_t{p[2]} & 0x3F);
            const bool plain = (cp >= 0x3040 && cp <= 0x30FF && cp != 0x3099 && cp != 0x309A) ||
                               (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7A3);
            if (!plain) return false;
            p += 3;
        } else {
            return false;
        }
    }
    return true;
}

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Whether a UTF-8 lead byte may begin a White_Space character beyond ASCII. They all lie in
// U+0085..U+00A0 (lead byte C2) and U+1680..U+3000 (lead bytes E1 to E3), so a character with any
// other lead byte, a Hangul syllable or a CJK ideograph say, is known not to be one without asking ICU.
bool may_begin_white_space(unsigned char lead) { return lead == 0xC2 || (lead >= 0xE1 && lead <= 0xE3); }

// Replaces every ill-formed UTF-8 sequence with U+FFFD; returns false when the input was
// well-formed and left alone.
bool repair_utf8(std::string_view input, std::string& out) {
    if (well_formed(input)) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
    const auto length = static_cast<std::int32_t>(input.size());
    std::int32_t i = 0;
    bool repaired = false;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            if (!repaired) out.assign(input.substr(0, static_cast<std::size_t>(start)));
            repaired = true;
            out += "\xEF\xBF\xBD";
        } else if (repaired) {
            out.append(input.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return repaired;
}

}  // namespace

std::string normalize_nfc(std::string_view utf8) {
    if (is_ascii(utf8)) return std::string(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(utf8);  // ICU data missing: keep the text as given
    const icu::StringPiece piece(utf8.data(), static_cast<std::int32_t>(utf8.size()));
    if (nfc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(utf8);
    status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(utf8.size()));
    nfc->normalizeUTF8(0, piece, sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(utf8);
    return out;
}

std::string TextError::message() const {
    if (kind == Kind::empty) return "must not be empty";
    return fmt::format("is {} characters long; the limit is {}", characters, max_text_characters);
}

std::expected<Text, TextError> Text::make(std::string_view input) {
    std::string value;
    if (is_plain_nfc(input)) {
        // Well-formed and in NFC already, as most deck text is: only the trim is left to do.
        value.assign(trim_white_space(input));
    } else {
        std::string repaired;
        if (repair_utf8(input, repaired)) input = repaired;
        value = normalize_nfc(trim_white_space(input));
    }
    if (value.empty()) return std::unexpected(TextError{TextError::Kind::empty, 0});
    // Each character needs at least one byte, so a short text cannot be too long.
    if (value.size() > max_text_characters) {
        const std::size_t characters = count_characters(value);
        if (characters > max_text_characters) {
            return std::unexpected(TextError{TextError::Kind::too_long, characters});
        }
    }
    return Text(std::move(value));
}

std::size_t count_characters(std::string_view utf8) {
    // Every scalar value has exactly one byte that is not a continuation byte (10xxxxxx).
    return static_cast<std::size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string_view trim_white_space(std::string_view utf8) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    std::int32_t begin = 0;
    while (begin < length) {
        // An ASCII byte is a whole character: no need to ask ICU about it.
        if (bytes[begin] < 0x80) {
            if (!is_ascii_white_space(bytes[begin])) break;
            ++begin;
            continue;
        }
        if (!may_begin_white_space(bytes[begin])) break;
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        if (bytes[end - 1] < 0x80) {
            if (!is_ascii_white_space(bytes[end - 1])) break;
            --end;
            continue;
        }
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !may_begin_white_space(bytes[previous]) || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        end = previous;
    }
    return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

namespace {

// A full case mapping (root locale): ASCII directly, anything else through ICU; input ICU cannot
// map comes back unchanged.
std::string map_case(std::string_view utf8, bool upper) {
    if (is_ascii(utf8)) {
        std::string out(utf8);
        const char from = upper ? 'a' : 'A';
        for (char& c : out) {
            if (c >= from && c <= from + 25) c = static_cast<char>(c - from + (upper ? 'A' : 'a'));
        }
        return out;
    }
    std::string out;
    UErrorCode status = U_ZERO_ERROR;
    icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(utf8.size()));
    const icu::StringPiece piece(utf8.data(), static_cast<std::int32_t>(utf8.size()));
    if (upper) {
        icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
    } else {
        icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
    }
    if (U_FAILURE(status)) return std::string(utf8);
    return out;
}

}  // namespace

std::string to_lower_case(std::string_view utf8) { return map_case(utf8, false); }

std::string to_upper_case(std::string_view utf8) { return map_case(utf8, true); }

bool is_valid_utf8(std::string_view bytes) { return well_formed(bytes); }

std::string to_valid_utf8(std::string_view bytes) {
    std::string repaired;
    if (repair_utf8(bytes, repaired)) return repaired;
    return std::string(bytes);
}

}  // namespace fernwick_core::text
