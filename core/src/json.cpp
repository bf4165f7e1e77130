/*
 * Reads JSON by pulling tokens from a text and writes JSON by appending to a string, with shared
 * wording for faults and shared number formatting. A caller of Reader enters a container, loops on
 * next_key and expect_colon or on next_element, reads or skips each value, closes with end_object
 * or end_array, and calls finish after the last value. The Reader's methods share one offset, one
 * nesting budget and one scratch buffer for strings with escapes. Writer tracks depth and two
 * flags, from which it works out commas and line breaks. Both sides scan strings eight bytes at a
 * time through has_special_byte.
 */
#include "fernwick_core/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "fernwick_core/text.hpp"

namespace fernwick_core::json {

namespace {

bool is_white_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives 0 to 15 for a hex digit of either case and -1 for any other byte, which decode_hex_escape
// turns into an error.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes one code point in one to four bytes, the lead byte holding the top bits and each later
// byte six more. U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, so C3 A9. Surrogates are not refused here;
// parse_escape filters or combines them before calling.
void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

// Whether any of the eight bytes ends or escapes a string or is a control character: a quote, a
// backslash or a byte below 0x20 (exact for "any", which is all the caller asks).
bool has_special_byte(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    // Subtracting one makes a zero byte borrow and sets its high bit, while ~x rules out bytes
    // whose high bit was set already. The XOR in the return line turns each quote or backslash
    // into such a zero byte.
    auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    // 0x1F - 0x20 wraps to 0xFF and so shows a high bit. Masking with ~word drops bytes of 0x80
    // and above, so UTF-8 text does not stop the scan. A borrow may also mark a higher neighbour,
    // but only when a lower byte really qualifies.
    std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
    return (below_space | has_zero(word ^ (ones * '"')) | has_zero(word ^ (ones * '\\'))) != 0;
}

// The decimal digits and exponent of the shortest text that reads back as `value` (finite,
// positive): value = 0.DIGITS x 10^point, i.e. `point` digits stand before the decimal point.
struct ShortestDecimal {
    std::string digits;
    int point = 0;
};

// Takes the digits from the scientific form, which has exactly one digit before the point, and so
// needs only the exponent to place it. 1234.5 prints as 1.2345e+03, giving digits "12345" and
// point 4.
template <typename Float>
ShortestDecimal shortest_decimal(Float value) {
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::scientific);
    std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    auto e = text.find('e');
    ShortestDecimal result;
    for (char c : text.substr(0, e)) {
        if (c != '.') result.digits.push_back(c);
    }
    int exponent = 0;
    // from_chars does not accept a leading plus sign, so it is stepped over; a minus sign is left
    // for it to read.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    exponent);
    result.point = exponent + 1;
    return result;
}

}  // namespace

Position position_of(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    Position position{1, 0};
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++position.line;
            line_start = i + 1;
        }
    }
    position.column = offset - line_start;
    return position;
}

std::string_view syntax_message(Syntax code) {
    switch (code) {
        case Syntax::eof_while_parsing_list: return "EOF while parsing a list";
        case Syntax::eof_while_parsing_object: return "EOF while parsing an object";
        case Syntax::eof_while_parsing_string: return "EOF while parsing a string";
        case Syntax::eof_while_parsing_value: return "EOF while parsing a value";
        case Syntax::expected_colon: return "expected `:`";
        case Syntax::expected_list_comma_or_end: return "expected `,` or `]`";
        case Syntax::expected_object_comma_or_end: return "expected `,` or `}`";
        case Syntax::expected_some_ident: return "expected ident";
        case Syntax::expected_some_value: return "expected value";
        case Syntax::invalid_escape: return "invalid escape";
        case Syntax::invalid_number: return "invalid number";
        case Syntax::number_out_of_range: return "number out of range";
        case Syntax::invalid_unicode_code_point: return "invalid unicode code point";
        case Syntax::control_character_while_parsing_string:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Syntax::key_must_be_a_string: return "key must be a string";
        case Syntax::lone_leading_surrogate_in_hex_escape:
            return "lone leading surrogate in hex escape";
        case Syntax::trailing_comma: return "trailing comma";
        case Syntax::trailing_characters: return "trailing characters";
        case Syntax::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
        case Syntax::recursion_limit_exceeded: return "recursion limit exceeded";
    }
    return "unknown JSON fault";
}

// The kind separates text that stops too soon from text that is malformed. Only the four eof codes
// count as eof; unexpected_end_of_hex_escape is a syntax fault, since parse_escape reports it for
// a wrong byte, not for a missing one.
Error Error::from_syntax(Syntax code, Position at) {
    bool eof = code == Syntax::eof_while_parsing_list || code == Syntax::eof_while_parsing_object ||
               code == Syntax::eof_while_parsing_string || code == Syntax::eof_while_parsing_value;
    return Error{eof ? ErrorKind::eof : ErrorKind::syntax, std::string(syntax_message(code)), at};
}

// Data faults start without a position, because the code that finds them may not know it;
// Reader::fix_position fills it in.
Error Error::data(std::string message) { return Error{ErrorKind::data, std::move(message), {}}; }

std::string Error::to_string() const {
    if (!position) return message;
    return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

// --- Message catalogue -------------------------------------------------------------------------

std::string describe_number(const Number& number) {
    if (auto* u = std::get_if<std::uint64_t>(&number)) return fmt::format("integer `{}`", *u);
    if (auto* i = std::get_if<std::int64_t>(&number)) return fmt::format("integer `{}`", *i);
    return fmt::format("floating point `{}`", format_double(std::get<double>(number)));
}

std::string describe_string(std::string_view text) {
    std::string out = "string \"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else if (c == 0xC2 && i + 1 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                    // C1 control characters (U+0080..U+009F) are escaped too.
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
                    ++i;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out += '"';
    return out;
}

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

// One name stands alone, two are joined by "or", and more become a "one of" list. An empty span
// would leave a bare "one of ", so unknown_field and unknown_variant handle that case before
// calling.
std::string expected_list(std::span<const std::string_view> names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

Error invalid_type(std::string_view unexpected, std::string_view expected) {
    return Error::data(fmt::format("invalid type: {}, expected {}", unexpected, expected));
}

Error invalid_value(std::string_view unexpected, std::string_view expected) {
    return Error::data(fmt::format("invalid value: {}, expected {}", unexpected, expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
    return Error::data(fmt::format("invalid length {}, expected {}", length, expected));
}

Error unknown_field(std::string_view key, std::span<const std::string_view> expected) {
    if (expected.empty()) return Error::data(fmt::format("unknown field `{}`, there are no fields", key));
    return Error::data(fmt::format("unknown field `{}`, expected {}", key, expected_list(expected)));
}

Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
    if (expected.empty()) {
        return Error::data(fmt::format("unknown variant `{}`, there are no variants", variant));
    }
    return Error::data(
        fmt::format("unknown variant `{}`, expected {}", variant, expected_list(expected)));
}

Error missing_field(std::string_view key) {
    return Error::data(fmt::format("missing field `{}`", key));
}

Error duplicate_field(std::string_view key) {
    return Error::data(fmt::format("duplicate field `{}`", key));
}

// --- Number text ----------------------------------------------------------------------------

namespace {

// Both widths share one layout; only the digits differ.
template <typename Float>
std::string format_shortest(Float value) {
    // JSON has no spelling for infinity or NaN, so both are written as null.
    if (!std::isfinite(value)) return "null";
    std::string out = std::signbit(value) ? "-" : "";
    // Zero is settled before shortest_decimal, which expects a positive value. The sign is already
    // in out, so negative zero keeps it as -0.0.
    if (value == 0) return out + "0.0";
    auto [digits, point] = shortest_decimal(std::fabs(value));
    auto length = static_cast<int>(digits.size());
    // All digits stand before the point here. 1e15 has point 16 and is written in full, while 1e16
    // has point 17 and falls through to the exponent form. The ".0" keeps a whole double from
    // being read back as an integer.
    if (point >= length && point <= 16) {
        // 1234e7 -> 12340000000.0
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        // 1234e-2 -> 12.34
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        // 1234e-6 -> 0.001234
        out += "0.";
        // -point zeros go between the decimal point and the first digit. 0.00001 has digits "1"
        // and point -4, so four zeros are added; 1e-6 has point -5 and goes to the exponent form.
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        // 1e30, 1.234e33, 1.5e-7
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        // The exponent form puts one digit before the point where shortest_decimal counts none,
        // hence the minus one: 1.5e-7 has point -6 and prints e-7.
        out += fmt::format("e{}", point - 1);
    }
    return out;
}

}  // namespace

std::string format_double(double value) { return format_shortest(value); }

// Works from the float itself rather than widening it first, so 0.1f prints as 0.1 and not with
// the extra digits of its double value.
std::string format_float(float value) { return format_shortest(value); }

// --- Reader -----------------------------------------------------------------------------------

Reader::Reader(std::string_view text, int nesting_budget) : text_(text), budget_(nesting_budget) {}

std::optional<char> Reader::peek_past_white_space() {
    while (offset_ < text_.size() && is_white_space(text_[offset_])) ++offset_;
    // The byte returned is not consumed, so repeated calls give the same answer until something
    // moves the offset. No value means the text has ended.
    if (offset_ == text_.size()) return std::nullopt;
    return text_[offset_];
}

Error Reader::error_here(Syntax code) const { return Error::from_syntax(code, position()); }

Error Reader::error_after_peek(Syntax code) const {
    return Error::from_syntax(code, position_of(text_, std::min(offset_ + 1, text_.size())));
}

// Keeps a position that is already set, so a fault found deeper in the value is not moved to where
// the outer caller stands.
Error Reader::fix_position(Error error) const {
    if (!error.position) error.position = position();
    return error;
}

// Takes one level from the budget and steps over the opening bracket. A budget of 3 admits two
// nested containers and refuses the third, because reaching 0 is the refusal.
Result<void> Reader::enter_container() {
    if (--budget_ == 0) {
        // The container was not entered, so its level is given back at once; no leave_container
        // call will follow for it.
        ++budget_;
        return std::unexpected(error_after_peek(Syntax::recursion_limit_exceeded));
    }
    advance();
    return {};
}

// Returns the next key, or nullopt at the closing brace, which stays unread for end_object. The
// caller starts with first set to true and passes the same variable each time. The key may be a
// view of scratch_, so it must be used or copied before the next string is read.
Result<std::optional<std::string_view>> Reader::next_key(bool& first) {
    auto c = peek();
    if (!c) return std::unexpected(error_after_peek(Syntax::eof_while_parsing_object));
    if (*c == '}') return std::nullopt;
    if (first) {
        first = false;
    } else if (*c == ',') {
        advance();
        c = peek();
        if (!c) return std::unexpected(error_after_peek(Syntax::eof_while_parsing_value));
        // A brace straight after a comma is refused here, so {"a":1,} fails while {} ends normally
        // above.
        if (*c == '}') return std::unexpected(error_after_peek(Syntax::trailing_comma));
    } else {
        return std::unexpected(error_after_peek(Syntax::expected_object_comma_or_end));
    }
    if (*c != '"') return std::unexpected(error_after_peek(Syntax::key_must_be_a_string));
    auto key = read_string_token();
    if (!key) return std::unexpected(std::move(key.error()));
    return *key;
}

Result<void> Reader::expect_colon() {
    auto c = peek();
    if (!c) return std::unexpected(error_after_peek(Syntax::eof_while_parsing_object));
    if (*c != ':') return std::unexpected(error_after_peek(Syntax::expected_colon));
    advance();
    return {};
}

// Says whether an element follows, leaving the offset at its first byte. The closing bracket is
// left for end_array, and first works as in next_key: it excuses the first element from needing a
// comma.
Result<bool> Reader::next_element(bool& first) {
    auto c = peek();
    if (!c) return std::unexpected(error_after_peek(Syntax::eof_while_parsing_list));
    if (*c == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (*c != ',') return std::unexpected(error_after_peek(Syntax::expected_list_comma_or_end));
    advance();
    c = peek();
    if (!c) return std::unexpected(error_after_peek(Syntax::eof_while_parsing_value));
    if (*c == ']') return std::unexpected(error_after_peek(Syntax::trailing_comma));
    return true;
}

// Closes the object after next_key has returned nullopt, or reports what stands in the way if the
// caller stopped earlier. The level is left before any check, so it is given back on the error
// paths too.
Result<void> Reader::end_object() {
    leave_container();
    auto c = peek();
    if (!c) return std::unexpected(error_after_peek(Syntax::eof_while_parsing_object));
    if (*c == '}') {
        advance();
        return {};
    }
    return std::unexpected(
        error_after_peek(*c == ',' ? Syntax::trailing_comma : Syntax::trailing_characters));
}

Result<void> Reader::end_array() {
    leave_container();
    auto c = peek();
    if (!c) return std::unexpected(error_after_peek(Syntax::eof_while_parsing_list));
    if (*c == ']') {
        advance();
        return {};
    }
    if (*c == ',') {
        advance();
        // A caller that wants a fixed number of elements can arrive here with a comma ahead.
        // Looking one token further tells [1,] from [1,2], which get different messages.
        auto next = peek();
        return std::unexpected(error_after_peek(next == ']' ? Syntax::trailing_comma
                                                            : Syntax::trailing_characters));
    }
    return std::unexpected(error_after_peek(Syntax::trailing_characters));
}

Result<std::string_view> Reader::read_string(std::string_view expected) {
    auto c = peek();
    if (!c) return std::unexpected(error_after_peek(Syntax::eof_while_parsing_value));
    // A value of another type is read or named by invalid_type_here, so the message can say what
    // was found instead of a string.
    if (*c != '"') return std::unexpected(invalid_type_here(expected));
    return read_string_token();
}

// Expects the offset on the opening quote and ends just past the closing one. A string without
// escapes is returned as a view of the input with no copying. One with escapes is assembled in
// scratch_, so that view lasts only until the next string token is read.
Result<std::string_view> Reader::read_string_token() {
    advance();  // the opening quote
    scratch_.clear();
    std::size_t start = offset_;
    bool escaped = false;
    bool ascii = true;
    for (;;) {
        // Runs of ordinary bytes are skipped eight at a time, noting whether any is non-ASCII.
        while (text_.size() - offset_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text_.data() + offset_, 8);
            // Leaves the word unconsumed, since it is not known which byte stopped it; the byte
            // loop below finds the exact place and checks the bytes before it.
            if (has_special_byte(word)) break;
            ascii = ascii && (word & 0x8080808080808080ULL) == 0;
            offset_ += 8;
        }
        while (offset_ < text_.size()) {
            auto c = static_cast<unsigned char>(text_[offset_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ascii = ascii && c < 0x80;
            ++offset_;
        }
        if (offset_ == text_.size()) return std::unexpected(error_here(Syntax::eof_while_parsing_string));
        char c = text_[offset_];
        if (c == '"') {
            std::string_view raw = text_.substr(start, offset_ - start);
            ++offset_;
            std::string_view value = raw;
            if (escaped) {
                // Earlier runs and decoded escapes are already in scratch_, so only the run since
                // the last escape is still to be added.
                scratch_.append(raw);
                value = scratch_;
            }
            // Pure ASCII needs no UTF-8 check, which spares most of the work for ordinary keys.
            // The flag follows raw bytes only; parse_escape appends complete encoded characters.
            // The check covers the joined value, so a sequence split by an escape is still
            // refused.
            if (!ascii && !text::is_valid_utf8(value)) {
                return std::unexpected(error_here(Syntax::invalid_unicode_code_point));
            }
            return value;
        }
        if (c == '\\') {
            // The run before the backslash is saved first, so that parse_escape appends its
            // character in the right order.
            scratch_.append(text_.substr(start, offset_ - start));
            escaped = true;
            ++offset_;
            if (auto ok = parse_escape(); !ok) return std::unexpected(std::move(ok.error()));
            // The next run begins after the whole escape, keeping the backslash and its letters
            // out of the value.
            start = offset_;
            continue;
        }
        // Consuming the control byte first makes the reported position count it.
        ++offset_;
        return std::unexpected(error_here(Syntax::control_character_while_parsing_string));
    }
}

Result<void> Reader::parse_escape() {
    if (offset_ == text_.size()) return std::unexpected(error_here(Syntax::eof_while_parsing_string));
    char c = text_[offset_++];
    switch (c) {
        case '"': scratch_.push_back('"'); return {};
        case '\\': scratch_.push_back('\\'); return {};
        case '/': scratch_.push_back('/'); return {};
        case 'b': scratch_.push_back('\b'); return {};
        case 'f': scratch_.push_back('\f'); return {};
        case 'n': scratch_.push_back('\n'); return {};
        case 'r': scratch_.push_back('\r'); return {};
        case 't': scratch_.push_back('\t'); return {};
        case 'u': break;
        default: return std::unexpected(error_here(Syntax::invalid_escape));
    }
    auto first = decode_hex_escape();
    if (!first) return std::unexpected(std::move(first.error()));
    std::uint32_t n = *first;
    // A trailing surrogate cannot come first, because it means nothing without the leading one
    // before it.
    if (n >= 0xDC00 && n <= 0xDFFF) {
        return std::unexpected(error_here(Syntax::lone_leading_surrogate_in_hex_escape));
    }
    if (n < 0xD800 || n > 0xDBFF) {
        append_utf8(scratch_, n);
        return {};
    }
    // A leading surrogate must be followed at once by the escape of a trailing one.
    for (char expected : {'\\', 'u'}) {
        if (offset_ == text_.size()) return std::unexpected(error_here(Syntax::eof_while_parsing_string));
        if (text_[offset_++] != expected) {
            return std::unexpected(error_here(Syntax::unexpected_end_of_hex_escape));
        }
    }
    auto second = decode_hex_escape();
    if (!second) return std::unexpected(std::move(second.error()));
    std::uint32_t n2 = *second;
    if (n2 < 0xDC00 || n2 > 0xDFFF) {
        return std::unexpected(error_here(Syntax::lone_leading_surrogate_in_hex_escape));
    }
    append_utf8(scratch_, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return {};
}

Result<std::uint16_t> Reader::decode_hex_escape() {
    if (text_.size() - offset_ < 4) {
        // With fewer than four bytes left the offset jumps to the end, so the fault is reported as
        // text that stopped too soon.
        offset_ = text_.size();
        return std::unexpected(error_here(Syntax::eof_while_parsing_string));
    }
    std::uint16_t n = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hex_value(text_[offset_++]);
        if (digit < 0) return std::unexpected(error_here(Syntax::invalid_escape));
        n = static_cast<std::uint16_t>((n << 4) | digit);
    }
    return n;
}

// Matches the remainder of null, true or false once its first letter is consumed. Each byte is
// consumed before it is compared, so the position of a mismatch includes the wrong byte. What
// follows the word is left to the next call.
Result<void> Reader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (offset_ == text_.size()) return std::unexpected(error_here(Syntax::eof_while_parsing_value));
        if (text_[offset_++] != expected) return std::unexpected(error_here(Syntax::expected_some_ident));
    }
    return {};
}

// Reads the rest of a number whose sign, if any, is already taken. Whole numbers that fit stay
// integers; the rest become doubles, and a double that would be infinite is refused.
Result<Number> Reader::parse_integer(bool positive) {
    // The sign was consumed by read_number_token, so a negative number starts one byte back;
    // parse_float_text needs the sign in its text.
    std::size_t start = positive ? offset_ : offset_ - 1;
    if (offset_ == text_.size()) return std::unexpected(error_here(Syntax::eof_while_parsing_value));
    char first = text_[offset_++];
    if (first == '0') {
        // A leading zero must stand alone: 0, 0.5 and 0e1 pass, while 01 is refused.
        if (offset_ < text_.size() && is_digit(text_[offset_])) {
            return std::unexpected(error_after_peek(Syntax::invalid_number));
        }
    } else if (!is_digit(first)) {
        return std::unexpected(error_here(Syntax::invalid_number));
    }
    while (offset_ < text_.size() && is_digit(text_[offset_])) ++offset_;
    std::size_t integer_end = offset_;
    bool fraction_or_exponent = false;

    if (offset_ < text_.size() && text_[offset_] == '.') {
        fraction_or_exponent = true;
        ++offset_;
        std::size_t digits_start = offset_;
        while (offset_ < text_.size() && is_digit(text_[offset_])) ++offset_;
        // At least one digit must follow the point, so "1." is refused, as eof if the text ends
        // there and as an invalid number otherwise.
        if (offset_ == digits_start) {
            return std::unexpected(error_after_peek(offset_ == text_.size() ? Syntax::eof_while_parsing_value
                                                                            : Syntax::invalid_number));
        }
    }
    if (offset_ < text_.size() && (text_[offset_] == 'e' || text_[offset_] == 'E')) {
        fraction_or_exponent = true;
        ++offset_;
        if (offset_ < text_.size() && (text_[offset_] == '+' || text_[offset_] == '-')) ++offset_;
        if (offset_ == text_.size()) return std::unexpected(error_here(Syntax::eof_while_parsing_value));
        if (!is_digit(text_[offset_++])) return std::unexpected(error_here(Syntax::invalid_number));
        while (offset_ < text_.size() && is_digit(text_[offset_])) ++offset_;
    }

    if (!fraction_or_exponent) {
        std::uint64_t magnitude = 0;
        std::size_t digits_start = positive ? start : start + 1;
        auto [end, ec] = std::from_chars(text_.data() + digits_start, text_.data() + integer_end, magnitude);
        // A magnitude past 64 bits fails this test and falls through to the double path:
        // 18446744073709551616 is read as a double instead of being refused.
        if (ec == std::errc{}) {
            if (positive) return Number{magnitude};
            // "-0" and magnitudes beyond the signed range read as doubles.
            if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
                // Negating in unsigned arithmetic also covers 2^63, whose positive form does not
                // fit std::int64_t. For -5 the subtraction wraps to 2^64 - 5, which converts to
                // -5.
                return Number{static_cast<std::int64_t>(0 - magnitude)};
            }
        }
    }
    auto value = parse_float_text(start);
    if (!value) return std::unexpected(std::move(value.error()));
    return Number{*value};
}

// True when a number text whose conversion ran out of range is too large rather than too small:
// its decimal magnitude (digits before the point, after leading zeros) plus its exponent.
static bool overflows(std::string_view number) {
    if (number.front() == '-') number.remove_prefix(1);
    auto e = number.find_first_of("eE");
    long long exponent = 0;
    if (e != std::string_view::npos) {
        auto digits = number.substr(e + 1);
        // parse_integer has already required a digit after the exponent letter, so there is always
        // a character to look at here.
        bool negative = digits.front() == '-';
        if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
        // The cap stops a very long exponent from overflowing the sum while keeping it far beyond
        // the range of a double.
        for (char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
        if (negative) exponent = -exponent;
    }
    // npos is the largest size, so the minimum picks whichever of the point and the exponent
    // letter comes first, or the whole text if neither is there.
    auto whole = number.substr(0, std::min(e, number.find('.')));
    auto first_nonzero = whole.find_first_not_of('0');
    long long magnitude =
        first_nonzero == std::string_view::npos ? 0 : static_cast<long long>(whole.size() - first_nonzero);
    // 1e400 gives 1 + 400 and counts as too large; 0.5e-400 gives 0 - 400 and counts as too small.
    return magnitude + exponent > 0;
}

// Converts the text from start up to the current offset, which parse_integer has already checked
// against the JSON grammar, so from_chars is relied on for the value and the range only.
Result<double> Reader::parse_float_text(std::size_t start) {
    std::string_view number = text_.substr(start, offset_ - start);
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too large is refused; too small is zero.
        if (overflows(number)) return std::unexpected(error_here(Syntax::number_out_of_range));
        return number.front() == '-' ? -0.0 : 0.0;
    }
    return value;
}

Result<bool> Reader::read_bool(std::string_view expected) {
    auto c = peek();
    if (!c) return std::unexpected(error_after_peek(Syntax::eof_while_parsing_value));
    if (*c == 't' || *c == 'f') {
        advance();
        // c is a copy of the peeked letter, so it still tells true from false after the offset has
        // moved on.
        if (auto ok = parse_ident(*c == 't' ? "rue" : "alse"); !ok) return std::unexpected(std::move(ok.error()));
        return *c == 't';
    }
    return std::unexpected(invalid_type_here(expected));
}

Result<Number> Reader::read_number(std::string_view expected) {
    auto c = peek();
    if (!c) return std::unexpected(error_after_peek(Syntax::eof_while_parsing_value));
    if (*c != '-' && !is_digit(*c)) return std::unexpected(invalid_type_here(expected));
    return read_number_token();
}

// Expects the offset on a minus sign or a digit. The callers check this after peeking, which has
// also passed over any white space.
Result<Number> Reader::read_number_token() {
    bool positive = text_[offset_] != '-';
    if (!positive) advance();
    return parse_integer(positive);
}

Result<bool> Reader::read_null() {
    // False means nothing but white space was consumed, so the caller can go on to read another
    // type. The end of the text also gives false, leaving the next read to report it.
    if (peek() != 'n') return false;
    advance();
    if (auto ok = parse_ident("ull"); !ok) return std::unexpected(std::move(ok.error()));
    return true;
}

// Reads and discards one value of any type. The value is still fully checked: bad escapes, invalid
// UTF-8, out-of-range numbers and misplaced commas fail as they would in a real read. Nested
// containers recurse, and the nesting budget bounds the depth.
Result<void> Reader::skip_value() {
    auto c = peek();
    if (!c) return std::unexpected(error_after_peek(Syntax::eof_while_parsing_value));
    switch (*c) {
        case 'n': advance(); return parse_ident("ull");
        case 't': advance(); return parse_ident("rue");
        case 'f': advance(); return parse_ident("alse");
        case '"': {
            auto text = read_string_token();
            if (!text) return std::unexpected(std::move(text.error()));
            return {};
        }
        case '[':
        case '{': {
            bool object = *c == '{';
            if (auto ok = enter_container(); !ok) return ok;
            bool first = true;
            for (;;) {
                Result<void> member;
                if (object) {
                    auto key = next_key(first);
                    if (!key) {
                        member = std::unexpected(std::move(key.error()));
                    } else if (!*key) {
                        // The outer result says whether reading worked and the inner optional
                        // whether there was a key, so an empty inner one means the closing brace
                        // is next.
                        break;
                    } else if (member = expect_colon(); member) {
                        member = skip_value();
                    }
                } else {
                    auto more = next_element(first);
                    if (!more) {
                        member = std::unexpected(std::move(more.error()));
                    } else if (!*more) {
                        break;
                    } else {
                        member = skip_value();
                    }
                }
                if (!member) {
                    // On a fault end_object and end_array are not reached, so the level taken by
                    // enter_container is given back here.
                    leave_container();
                    return member;
                }
            }
            return object ? end_object() : end_array();
        }
        default:
            if (*c == '-' || is_digit(*c)) {
                auto number = read_number_token();
                if (!number) return std::unexpected(std::move(number.error()));
                return {};
            }
            return std::unexpected(error_after_peek(Syntax::expected_some_value));
    }
}

// Builds the "invalid type" error for the value ahead, reading scalars so the message can quote
// them. If that value is itself malformed, its syntax fault is returned instead.
Error Reader::invalid_type_here(std::string_view expected) {
    auto c = peek();
    std::string unexpected;
    if (!c) return error_after_peek(Syntax::expected_some_value);
    switch (*c) {
        case 'n':
            advance();
            if (auto ok = parse_ident("ull"); !ok) return std::move(ok.error());
            unexpected = "null";
            break;
        case 't':
        case 'f': {
            // With t or f ahead read_bool never takes its own wrong-type branch, so the two
            // methods cannot call each other without end.
            auto value = read_bool(expected);
            if (!value) return std::move(value.error());
            unexpected = describe_bool(*value);
            break;
        }
        case '"': {
            auto text = read_string_token();
            if (!text) return std::move(text.error());
            unexpected = describe_string(*text);
            break;
        }
        // Containers are named but not read, so the position is that of the opening bracket,
        // whereas for a scalar it falls after the value.
        case '[': unexpected = "sequence"; break;
        case '{': unexpected = "map"; break;
        default:
            if (*c == '-' || is_digit(*c)) {
                auto number = read_number_token();
                if (!number) return std::move(number.error());
                unexpected = describe_number(*number);
                break;
            }
            return error_after_peek(Syntax::expected_some_value);
    }
    return fix_position(invalid_type(unexpected, expected));
}

// White space may follow the last value, but anything else is an error. Without this call, text
// after the value would go unnoticed.
Result<void> Reader::finish() {
    if (peek()) return std::unexpected(error_after_peek(Syntax::trailing_characters));
    return {};
}

// --- Writer -----------------------------------------------------------------------------------

namespace {

// The index of the first byte at or after `i` that a JSON string must escape, or the text's
// size. Long runs that need no escape are passed over eight bytes at a time.
std::size_t next_escaped_byte(std::string_view text, std::size_t i) {
    while (i < text.size()) {
        if (text.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            // A word with a special byte is walked one byte at a time from here, and tested again
            // at each step, until that byte is reached.
            if (!has_special_byte(word)) {
                i += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '\\') return i;
        ++i;
    }
    return text.size();
}

}  // namespace

// Writes the text in quotes, copying the runs between escaped bytes in one piece each. Bytes of
// 0x80 and above go through unchanged and are not checked as UTF-8. escaped_string_size must
// follow the same choice of escapes.
void append_escaped_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run_start = 0;
    for (std::size_t i = next_escaped_byte(text, 0); i < text.size(); i = next_escaped_byte(text, i + 1)) {
        const auto c = static_cast<unsigned char>(text[i]);
        out.append(text, run_start, i - run_start);
        run_start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    // If the last byte was escaped, run_start equals the size and this appends nothing.
    out.append(text, run_start, std::string_view::npos);
    out.push_back('"');
}

// Gives the exact length append_escaped_string would add, quotes included, without building the
// text. For a, newline, b that is 3 + 2 + 1 = 6.
std::size_t escaped_string_size(std::string_view text) {
    std::size_t size = text.size() + 2;
    for (std::size_t i = next_escaped_byte(text, 0); i < text.size(); i = next_escaped_byte(text, i + 1)) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool short_form = c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
        size += short_form ? 1 : 5;
    }
    return size;
}

Writer::Writer(std::string& out, Layout layout) : out_(out), layout_(layout) {}

void Writer::newline_and_indent() {
    out_.push_back('\n');
    out_.append(depth_ * 2, ' ');
}

// Writes whatever must stand before a value. After a key that is nothing, as key has already
// placed the comma and the indentation. At depth 0 there is no container to separate values in, so
// nothing is written there either.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (depth_ == 0) return;
    if (!first_in_container_) out_.push_back(',');
    if (layout_ == Layout::pretty) newline_and_indent();
    first_in_container_ = false;
}

// Writes its own separator and then sets after_key_, so that the value that follows adds none.
// Each key must be followed by one value before the next key or the closing brace.
void Writer::key(std::string_view name) {
    if (!first_in_container_) out_.push_back(',');
    if (layout_ == Layout::pretty) newline_and_indent();
    first_in_container_ = false;
    append_escaped_string(out_, name);
    out_ += layout_ == Layout::pretty ? ": " : ":";
    after_key_ = true;
}

void Writer::open(char bracket) {
    // Must come before the flag is reset below, since the comma depends on what the enclosing
    // container already holds.
    before_value();
    out_.push_back(bracket);
    ++depth_;
    first_in_container_ = true;
}

void Writer::close(char bracket) {
    // The depth drops first so that in the pretty layout the closing bracket lines up with the
    // line that opened it. An empty container gets no line break and stays {} or [].
    --depth_;
    if (!first_in_container_ && layout_ == Layout::pretty) newline_and_indent();
    out_.push_back(bracket);
    // The container just closed is itself a member of the enclosing one, so the next value or key
    // there needs a comma.
    first_in_container_ = false;
}

void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }

void Writer::string(std::string_view text) {
    before_value();
    append_escaped_string(out_, text);
}

void Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::number(std::uint64_t value) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", value);
}

void Writer::number(std::int64_t value) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", value);
}

// An infinite or NaN value comes out as null, as format_double decides.
void Writer::number(double value) {
    before_value();
    out_ += format_double(value);
}

void Writer::number(float value) {
    before_value();
    out_ += format_float(value);
}

void Writer::number(const Number& value) {
    // The visit picks the overload for the type held, so integers keep all their digits and
    // doubles go through format_double.
    std::visit([this](auto v) { number(v); }, value);
}

// Inserts ready-made JSON as a single value. It is neither checked nor indented again, so the
// caller must pass one complete value; only the separator before it is handled here.
void Writer::raw(std::string_view json_text) {
    before_value();
    out_ += json_text;
}

}  // namespace fernwick_core::json
