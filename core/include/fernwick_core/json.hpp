// The JSON engine under every reader and writer of Fernwick's files and payloads.
//
// - `Reader` is a pull reader over bytes already in memory. Record readers drive it token by token,
//   so they decide key order, unknown and duplicate keys and defaults themselves; it keeps only a
//   byte offset and turns it into a line and column when a failure is reported.
// - `Error` is a reading failure: one of the syntax messages of the catalogue below, or a data
//   message made by a record reader, plus where it happened once that is known.
// - `Writer` streams JSON text, compact or pretty (two spaces), with Fernwick's string escaping.
// - json_value.hpp builds and writes the generic value type from the same reader and writer.
//
// Thread-safety: a Reader or Writer belongs to one thread; the free functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace fernwick_core::json {

/// Line from 1; column = bytes between the start of that line and the place (0 after a line feed).
struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

/// The position of a byte offset within a text.
Position position_of(std::string_view text, std::size_t offset);

/// The reader's own faults. Their messages are the vocabulary every reader shares.
enum class Syntax {
    eof_while_parsing_list,
    eof_while_parsing_object,
    eof_while_parsing_string,
    eof_while_parsing_value,
    expected_colon,
    expected_list_comma_or_end,
    expected_object_comma_or_end,
    expected_some_ident,
    expected_some_value,
    invalid_escape,
    invalid_number,
    number_out_of_range,
    invalid_unicode_code_point,
    control_character_while_parsing_string,
    key_must_be_a_string,
    lone_leading_surrogate_in_hex_escape,
    trailing_comma,
    trailing_characters,
    unexpected_end_of_hex_escape,
    recursion_limit_exceeded,
};

std::string_view syntax_message(Syntax code);

/// What kind of fault an error is: the text is not JSON (syntax), the text ended too early (eof),
/// or the JSON is well formed but does not fit what was asked of it (data).
enum class ErrorKind { syntax, eof, data };

struct Error {
    ErrorKind kind = ErrorKind::data;
    std::string message;
    std::optional<Position> position;

    static Error from_syntax(Syntax code, Position at);
    /// A data fault whose position the reader fills in later (see Reader::fix_position).
    static Error data(std::string message);

    bool is_syntax_or_eof() const { return kind != ErrorKind::data; }
    /// The message followed by " at line L column C" when the position is known.
    std::string to_string() const;
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

/// A JSON number keeps the kind it was written as: a non-negative integer, a negative integer, or
/// anything else (fraction, exponent, or an integer beyond 64 bits) as a double.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

// --- The message catalogue of record readers ---------------------------------------------------

/// "integer `5`", "floating point `2.5`", "string \"a\\\"b\"", "boolean `true`", "null",
/// "sequence", "map": how a message names an offending value.
std::string describe_number(const Number& number);
std::string describe_string(std::string_view text);
std::string describe_bool(bool value);

/// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": how a message lists the keys or variants expected.
std::string expected_list(std::span<const std::string_view> names);

Error invalid_type(std::string_view unexpected, std::string_view expected);
Error invalid_value(std::string_view unexpected, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error unknown_field(std::string_view key, std::span<const std::string_view> expected);
Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);

// --- Number text ----------------------------------------------------------------------------

/// The shortest text that reads back as the same double, the way Fernwick writes numbers:
/// "3.0", "0.1", "1e30", "1.5e-7", "-0.0". Non-finite values have no JSON form and give "null".
std::string format_double(double value);
/// The same layout with the shortest digits that read back as the same 32-bit float: 0.1f gives
/// "0.1" where format_double(0.1f) gives "0.10000000149011612".
std::string format_float(float value);

// --- Reader -----------------------------------------------------------------------------------

class Reader {
public:
    static constexpr int default_nesting_budget = 128;

    explicit Reader(std::string_view text, int nesting_budget = default_nesting_budget);

    std::string_view text() const { return text_; }
    std::size_t offset() const { return offset_; }
    Position position() const { return position_of(text_, offset_); }

    /// Skips white space (space, tab, line feed, carriage return) and gives the next byte without
    /// taking it, or nothing at the end of the text. Readers peek again and again at the same byte,
    /// so a byte above the space, never white space, is given here without a call.
    std::optional<char> peek() {
        if (offset_ < text_.size() && static_cast<unsigned char>(text_[offset_]) > ' ') return text_[offset_];
        return peek_past_white_space();
    }
    /// Takes the byte that peek() gave.
    void advance() { ++offset_; }

    /// A syntax fault at the reader's position, or just after the byte that peek() gave.
    Error error_here(Syntax code) const;
    Error error_after_peek(Syntax code) const;
    /// Gives a data fault without a position the reader's current position; others pass unchanged.
    Error fix_position(Error error) const;

    /// Enters the object or array whose opening byte peek() gave, taking one unit of the nesting
    /// budget; the last unit cannot be taken ("recursion limit exceeded").
    Result<void> enter_container();
    /// Gives the unit back. Call it once for every successful enter_container, failure or not.
    void leave_container() { ++budget_; }

    /// The next key of the object being read, or nothing at its closing brace (not taken).
    /// `first` is true before the first member and is cleared by the call. The key is valid until
    /// the next string is read.
    Result<std::optional<std::string_view>> next_key(bool& first);
    /// The colon between a key and its value.
    Result<void> expect_colon();
    /// True when another element of the array being read follows, false at its closing bracket
    /// (not taken). `first` as for next_key.
    Result<bool> next_element(bool& first);
    /// White space, then the closing brace or bracket; gives back the nesting unit.
    Result<void> end_object();
    Result<void> end_array();

    /// A JSON string with its escapes resolved. Any other value gives "invalid type" naming
    /// `expected`. The text is valid until the next string is read.
    Result<std::string_view> read_string(std::string_view expected);
    /// The string whose opening quote peek() gave.
    Result<std::string_view> read_string_token();
    Result<bool> read_bool(std::string_view expected);
    /// A JSON number. Any other value gives "invalid type" naming `expected`.
    Result<Number> read_number(std::string_view expected);
    /// The number whose first byte ('-' or a digit) peek() gave.
    Result<Number> read_number_token();
    /// Takes a `null` when one comes next and says whether it did.
    Result<bool> read_null();
    /// Reads and checks one whole value of any kind, keeping nothing.
    Result<void> skip_value();
    /// The "invalid type" fault for the value that comes next, naming what was expected. A value
    /// that is not even well formed gives its syntax fault instead.
    Error invalid_type_here(std::string_view expected);
    /// Only white space may follow the value that was read.
    Result<void> finish();

private:
    std::optional<char> peek_past_white_space();
    Result<void> parse_ident(std::string_view rest);
    Result<void> parse_escape();
    Result<std::uint16_t> decode_hex_escape();
    Result<Number> parse_integer(bool positive);
    Result<double> parse_float_text(std::size_t start);

    std::string_view text_;
    std::size_t offset_ = 0;
    int budget_;
    std::string scratch_;
};

// --- Writer -----------------------------------------------------------------------------------

enum class Layout { compact, pretty };

/// Appends `text` to `out` as a JSON string: `"` and `\` escaped, \b \t \n \f \r by name, other
/// characters below U+0020 as \u00XX (lower-case hex); everything else, U+007F and non-ASCII
/// included, as its UTF-8 bytes.
void append_escaped_string(std::string& out, std::string_view text);
/// How many bytes `append_escaped_string` appends for `text`, quotes included.
std::size_t escaped_string_size(std::string_view text);

class Writer {
public:
    explicit Writer(std::string& out, Layout layout = Layout::compact);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    /// The key of the next member of the object being written.
    void key(std::string_view name);

    void string(std::string_view text);
    void boolean(bool value);
    void null();
    void number(std::uint64_t value);
    void number(std::int64_t value);
    void number(std::uint32_t value) { number(static_cast<std::uint64_t>(value)); }
    void number(int value) { number(static_cast<std::int64_t>(value)); }
    void number(double value);
    /// In the shortest form of the 32-bit float (format_float).
    void number(float value);
    void number(const Number& value);
    /// A value that is already JSON text in this writer's layout (a compact card inside a record).
    void raw(std::string_view json_text);

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void newline_and_indent();

    std::string& out_;
    Layout layout_;
    std::size_t depth_ = 0;
    bool first_in_container_ = true;  // no member or element written yet at this depth
    bool after_key_ = false;
};

}  // namespace fernwick_core::json
