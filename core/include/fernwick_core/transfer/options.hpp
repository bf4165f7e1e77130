// The import options: how an import under review reads its source and what it makes of it (the
// title of a new deck, the languages, custom-language definitions and, for a table, the
// delimiter, header, HTML cells, spreadsheet apostrophes, card kind and column mapping).
//
// The page sends them back as JSON with every change; the reader is lenient (keys it does not
// know are skipped with their values) and accepts a record as an object or as an array of its
// values in declaration order. Plain values and a pure reader: any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/lang.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick_core::transfer {

/// The field separator of a table.
enum class Delimiter : std::uint8_t { comma, semicolon, tab };

/// The byte that separates the fields of a record.
constexpr char delimiter_byte(Delimiter delimiter) {
    switch (delimiter) {
        case Delimiter::comma:
            return ',';
        case Delimiter::semicolon:
            return ';';
        case Delimiter::tab:
            return '\t';
    }
    return ',';
}

/// Which column (0-based) feeds which card field.
struct Columns {
    std::uint32_t front = 0;
    std::uint32_t back = 1;
    std::optional<std::uint32_t> tags;
    std::optional<std::uint32_t> note;
    std::optional<std::uint32_t> reading;
    std::optional<std::uint32_t> examples;
    bool operator==(const Columns&) const = default;
};

/// How a table source is read.
struct TableOptions {
    Delimiter delimiter = Delimiter::comma;
    bool header = false;
    bool html = false;
    bool spreadsheet_literals = false;
    model::Kind kind = model::Kind::basic;
    Columns columns;
    bool operator==(const TableOptions&) const = default;
};

struct ImportOptions {
    text::Text title;
    lang::Lang language;
    lang::Lang answer_language;
    lang::CustomLanguages custom_languages;
    std::optional<TableOptions> table;  // none for a JSON deck source
    bool operator==(const ImportOptions&) const = default;
};

/// Reads the options the page sent. Required: `title`, `language`, `answer_language`; every key of
/// `table` and `front` and `back` of `columns`. `custom_languages` may be absent (empty) but not
/// null; `table` and the optional columns may be absent or null. The failure names the innermost
/// value that failed in its path ("table.columns.front", "." for the record itself).
std::expected<ImportOptions, deck_json::ReadFailure> import_options_from_value(json::Value&& value);

}  // namespace fernwick_core::transfer

namespace fernwick_core::model {

template <>
struct EnumNames<transfer::Delimiter> {
    static constexpr std::array<std::string_view, 3> names{"comma", "semicolon", "tab"};
};

}  // namespace fernwick_core::model
