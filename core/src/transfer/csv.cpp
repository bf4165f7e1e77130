/*
 * Reads delimited text one record per call, with quoted fields that may hold delimiters, line
 * breaks and doubled quotes. The position carried between calls rests on the line break that ended
 * the last record, and the next call skips it. An unclosed quote is reported once, after which the
 * reader counts as finished.
 */
#include "fernwick_core/transfer/csv.hpp"

#include <fmt/format.h>

namespace fernwick_core::transfer {

std::string CsvError::message() const {
    return fmt::format("the quoted field that begins on line {} has no closing quote", line);
}

CsvReader::CsvReader(std::string_view text, char delimiter, std::size_t first_line)
    : text_(text), delimiter_(delimiter), first_line_(first_line) {}

// CR LF counts as one break, at its LF; a lone CR counts too. The scan starts from the beginning
// of the text, which is acceptable because it runs only for an error.
std::size_t CsvReader::line_at(std::size_t offset) const {
    std::size_t line = first_line_;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 >= text_.size() || text_[i + 1] != '\n'))) ++line;
    }
    return line;
}

std::optional<std::expected<CsvRecord, CsvError>> CsvReader::next() {
    const std::size_t end = text_.size();
    // Skips the previous record's line break and blank lines, so a blank line gives no record.
    std::size_t pos = position_;
    while (pos < end && (text_[pos] == '\n' || text_[pos] == '\r')) ++pos;
    if (failed_ || pos == end) {
        position_ = end;
        return std::nullopt;
    }
    CsvRecord record;
    record.start = pos;
    auto is_stop = [&](char c) { return c == delimiter_ || c == '\n' || c == '\r'; };
    // Each round starts with `pos` inside the text, so reading text_[pos] is valid.
    for (;;) {
        std::string field;
        if (text_[pos] == '"') {
            const std::size_t opening = pos;
            ++pos;
            for (;;) {
                const std::size_t quote = text_.find('"', pos);
                if (quote == std::string_view::npos) {
                    failed_ = true;
                    position_ = end;
                    return std::unexpected(CsvError{line_at(opening)});
                }
                field.append(text_.substr(pos, quote - pos));
                pos = quote + 1;
                // A doubled quote stands for one quote and the field goes on: "a""b" in quotes
                // reads as a"b.
                if (pos < end && text_[pos] == '"') {
                    field.push_back('"');
                    ++pos;
                    continue;
                }
                break;
            }
        }
        // Unquoted text, or what follows a closing quote, up to the next delimiter or line break.
        const std::size_t begin = pos;
        while (pos < end && !is_stop(text_[pos])) ++pos;
        field.append(text_.substr(begin, pos - begin));
        record.fields.push_back(std::move(field));
        if (pos < end && text_[pos] == delimiter_) {
            ++pos;
            // A delimiter at the very end still opens an empty last field, so "a," has two fields.
            // It is added here because another round would read past the text.
            if (pos == end) {
                record.fields.emplace_back();
                break;
            }
            continue;
        }
        break;
    }
    position_ = pos;
    return record;
}

}  // namespace fernwick_core::transfer
