// Import sources: what an opened source is (a JSON deck or a table of text), the failures of
// reading and preparing one, the header directives of an Anki text export, and the table options
// a fresh table starts with (delimiter by score, header by its words, columns, HTML, spreadsheet
// literals). Also the kinds of notice and skip that the rows of an import carry.
//
// Pure functions of their inputs; values may be shared read-only between threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fernwick_core/check.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/text.hpp"
#include "fernwick_core/transfer/csv.hpp"
#include "fernwick_core/transfer/options.hpp"

namespace fernwick_core::transfer {

/// The largest source an import reads: 8 MiB.
inline constexpr std::size_t max_source_bytes = 8'388'608;
/// The most columns an Anki column directive may name, and the most fields a row may have.
inline constexpr std::uint32_t max_columns = 32;

/// The title of pasted text, and of a file whose name gives none.
inline constexpr std::string_view default_import_title = "Imported cards";

/// A table: the whole text (header directive lines included) without its leading byte-order marks.
struct TableSource {
    std::string text;
    bool operator==(const TableSource&) const = default;
};

using ImportSource = std::variant<TableSource, check::LoadedDeck>;

/// Why a source could not be read or prepared.
struct ImportError {
    enum class Kind { too_large, not_utf8, message, problems };
    Kind kind = Kind::message;
    std::string text;                      // for message
    std::vector<check::Problem> problems;  // for problems

    static ImportError with_message(std::string text) { return {Kind::message, std::move(text), {}}; }
    std::string message() const;
    bool operator==(const ImportError&) const = default;
};

/// The error as the interface lists it: the deck's problems unchanged, or one error finding with
/// an empty path and the error's text.
std::vector<check::Problem> import_error_problems(const ImportError& error);

/// What the header lines of an Anki text export say. Columns are 0-based, each below 32.
struct AnkiDirectives {
    std::optional<Delimiter> separator;
    bool html = false;
    std::optional<text::Text> deck;
    std::optional<std::string> notetype;
    std::optional<std::uint32_t> tags_column;
    std::optional<std::uint32_t> guid_column;
    std::optional<std::uint32_t> deck_column;
    std::optional<std::uint32_t> notetype_column;
    std::size_t line_count = 0;
    std::string_view rest;  // the table after the directive lines, inside the text that was read
    bool operator==(const AnkiDirectives&) const = default;
};

/// What was changed or found on a row whose card is still imported, in the interface's order.
enum class NoticeKind : std::uint8_t {
    html_converted,
    media_removed,
    repeated_question_removed,
    duplicate_front,
    details_in_note,
    decks_combined,
    spreadsheet_literal_removed,
};

/// Why a row gives no card, in the interface's order.
enum class SkipReason : std::uint8_t {
    empty_front,
    empty_back,
    invalid_fields,
    missing_column,
    cloze_unsupported,
    duplicate_id,
    already_in_deck,
    existing_id,
};

/// How well a delimiter splits a table: the most common field count from 2 to 32 among the first
/// 24 records, and how many records had it.
struct DelimiterScore {
    std::size_t rows = 0;
    std::size_t fields = 0;
    bool operator==(const DelimiterScore&) const = default;
};

/// Checks size and encoding, removes leading byte-order marks and tells a JSON deck (by a ".json"
/// name, or by text starting with a single "{" under a name that is not ".csv" or ".tsv") from a
/// table. `name` is the file name, or "Imported cards" for pasted text.
std::expected<ImportSource, ImportError> read_import_source(std::string_view bytes, std::string_view name);

/// The title a source named `name` starts with: the last path component without its extension,
/// underscores as spaces, by the Text rule; "Imported cards" when that leaves nothing.
text::Text import_title_from_name(std::string_view name);

/// Reads the "#key:value" lines at the top of a table text; the message of the first bad one.
std::expected<AnkiDirectives, std::string> parse_anki_directives(std::string_view text);

DelimiterScore score_delimiter(std::string_view table, Delimiter delimiter);

/// The options a fresh table starts with; the reader's message when the first record cannot be read.
std::expected<TableOptions, std::string> detect_table_options(const AnkiDirectives& directives);

/// The first field of a header record whose text, trimmed and lower-cased, is one of `names`;
/// nothing when the record is not a header.
std::optional<std::uint32_t> find_header_column(bool header, std::span<const std::string> record,
                                                std::span<const std::string_view> names);

/// The line on which the first record of `directives.rest` stands in the whole text.
inline std::size_t first_table_line(const AnkiDirectives& directives) { return directives.line_count + 1; }

}  // namespace fernwick_core::transfer

namespace fernwick_core::model {

template <>
struct EnumNames<transfer::NoticeKind> {
    static constexpr std::array<std::string_view, 7> names{
        "html-converted",   "media-removed",  "repeated-question-removed",  "duplicate-front",
        "details-in-note",  "decks-combined", "spreadsheet-literal-removed"};
};

template <>
struct EnumNames<transfer::SkipReason> {
    static constexpr std::array<std::string_view, 8> names{
        "empty-front",       "empty-back",   "invalid-fields",  "missing-column",
        "cloze-unsupported", "duplicate-id", "already-in-deck", "existing-id"};
};

}  // namespace fernwick_core::model
