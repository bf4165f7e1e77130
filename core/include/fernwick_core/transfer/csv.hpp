// The table reader of the import: a small byte reader of CSV text, configured the same way for
// every use (the chosen delimiter byte; '"' quotes, a doubled quote inside a quoted field standing
// for one; no escape or comment character; records end at LF, CR or CR LF; records may differ in
// length; no header handling and no trimming).
//
// A quote opens a quoted field only as the first byte of a field; elsewhere it is text, and text
// after a closing quote joins the field up to the next delimiter or line break. Lines that are
// empty give no record. The only input it refuses is a quoted field that is still open at the end
// of the text: reading it as text would swallow every later row into one cell.
//
// One reader belongs to one thread; it reads text that the caller keeps alive.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fernwick_core::transfer {

struct CsvRecord {
    std::size_t start = 0;  // the byte offset in the text at which the record begins
    std::vector<std::string> fields;
};

struct CsvError {
    std::size_t line = 0;  // the line on which the open quoted field begins
    std::string message() const;
    bool operator==(const CsvError&) const = default;
};

class CsvReader {
public:
    /// `first_line` is the number of the text's first line in the source it was cut from, so that
    /// an error names the learner's line.
    CsvReader(std::string_view text, char delimiter, std::size_t first_line = 1);

    /// The next record, an error (after which nothing more is read), or nothing at the end.
    std::optional<std::expected<CsvRecord, CsvError>> next();

private:
    std::size_t line_at(std::size_t offset) const;

    std::string_view text_;
    char delimiter_;
    std::size_t first_line_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

}  // namespace fernwick_core::transfer
