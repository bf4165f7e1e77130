// Deck export content: the bytes of one deck as a deck file (JSON), as a CSV table for
// spreadsheet programs, or as Anki's tab-separated text import; the default file name offered in
// the save dialog; and the small writers they are made of (the CSV record writer, the apostrophe
// that keeps a spreadsheet from running a cell as a formula, Anki's HTML escaping).
//
// Pure functions of their inputs: no file access, no state, any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "fernwick_core/lang.hpp"
#include "fernwick_core/model.hpp"

namespace fernwick_core::transfer {

enum class ExportFormat { json, csv, anki };

/// "json", "csv" or "txt": the extension of the format's files.
std::string_view export_extension(ExportFormat format);

struct ExportOptions {
    ExportFormat format = ExportFormat::json;
    /// The language whose texts fill the answer side of CSV and Anki text; unused for JSON.
    lang::Lang answer_language;
    /// Anki text only: the back gains reading, note and examples.
    bool include_details = false;
};

/// Why a deck cannot be exported in the chosen form; `message` is the whole sentence.
struct ExportError {
    std::string message;
    bool operator==(const ExportError&) const = default;
};

/// The complete file content of the deck in the chosen format.
std::expected<std::string, ExportError> export_content(const model::Deck& deck, const ExportOptions& options);

/// The file name the save dialog proposes: the title made safe as a file name (at most 120
/// characters, names the system reserves prefixed with "cards-", "cards" when nothing is left),
/// a full stop and the format's extension.
std::string default_export_file_name(std::string_view title, ExportFormat format);

/// Appends one record: fields joined by `delimiter`, a field quoted (with inner quotes doubled)
/// only when it holds the delimiter, a quote, CR or LF; the record ends with CR LF.
void append_delimited_record(std::string& out, std::span<const std::string> fields, char delimiter);

/// The value with one apostrophe in front when a spreadsheet would take it for a formula
/// (looks_like_formula); otherwise unchanged.
std::string spreadsheet_literal(std::string_view value);

/// Text as Anki reads it with "#html:true": LF becomes "<br>", CR is dropped, and `"`, `&`, `<`
/// and `>` become their character references.
std::string anki_html(std::string_view text);

}  // namespace fernwick_core::transfer
