// Text: the non-empty text value of the deck model, and the few Unicode helpers the deck
// code shares (character counts, White_Space trimming, full lower-casing).
//
// A Text is trimmed of Unicode White_Space at both ends, normalised to NFC and holds 1 to
// 2000 Unicode scalar values. Values are immutable after construction; every function here
// is pure and may run on any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace fernwick_core::text {

// The most characters (Unicode scalar values, counted after NFC) a Text may hold.
inline constexpr std::size_t max_text_characters = 2000;

// The UTF-8 byte order mark, which some editors and spreadsheet programs put at the start of a
// file; readers skip it and the spreadsheet export writes it.
inline constexpr std::string_view utf8_byte_order_mark = "\xEF\xBB\xBF";

// Why a string could not become a Text. Renders the exact message the readers put at the
// path of the offending field.
struct TextError {
    enum class Kind { empty, too_long };
    Kind kind = Kind::empty;
    std::size_t characters = 0;  // the count after normalisation, for too_long

    std::string message() const;
    bool operator==(const TextError&) const = default;
};

class Text {
public:
    // An empty placeholder, only for a record that a reader is about to fill. Every Text made
    // from outside input comes from make().
    Text() = default;

    // Trims White_Space at both ends, normalises to NFC and checks the length. Ill-formed UTF-8
    // sequences are replaced by U+FFFD first, so the stored value is always valid UTF-8.
    static std::expected<Text, TextError> make(std::string_view input);

    const std::string& str() const { return value_; }
    std::string_view view() const { return value_; }

    bool operator==(const Text&) const = default;
    auto operator<=>(const Text&) const = default;

private:
    explicit Text(std::string value) : value_(std::move(value)) {}
    std::string value_;
};

// Number of Unicode scalar values in valid UTF-8.
std::size_t count_characters(std::string_view utf8);

// Whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without the characters of the White_Space property at either end.
std::string_view trim_white_space(std::string_view utf8);

// The full Unicode lower-case mapping (root locale), which may change the length.
std::string to_lower_case(std::string_view utf8);
// The full Unicode upper-case mapping (root locale).
std::string to_upper_case(std::string_view utf8);

// The NFC form of valid UTF-8 (the text unchanged when ICU cannot normalise it).
std::string normalize_nfc(std::string_view utf8);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed UTF-8 sequence replaced by U+FFFD: how a file path or other
// system text is shown where only Unicode can stand.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace fernwick_core::text
