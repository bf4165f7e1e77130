// The preview of an import under review: the records the page is shown (the summary of the
// current revision, its rows in pages of 50, the source's columns) and their compact JSON, keys
// in a fixed order, unset values written as null and lists always written.
//
// Values and pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fernwick_core/check.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/transfer/options.hpp"
#include "fernwick_core/transfer/preparation.hpp"
#include "fernwick_core/transfer/source.hpp"

namespace fernwick_core::transfer {

/// Rows come in pages of this many.
inline constexpr std::size_t preview_page_rows = 50;
/// A column's name and sample are cut to this many characters.
inline constexpr std::size_t preview_name_chars = 80;
inline constexpr std::size_t preview_sample_chars = 160;

/// One row as the page shows it, with a copy of its card.
struct PreviewRow {
    std::uint32_t row = 0;
    std::optional<model::Card> card;
    std::optional<SkipReason> skipped;
    std::vector<NoticeKind> notices;
    std::optional<std::string> detail;
    bool operator==(const PreviewRow&) const = default;
};

/// One column of a table source: its header cell and its first data cell, both cut.
struct PreviewColumn {
    std::uint32_t index = 0;
    std::optional<std::string> name;
    std::string sample;
    bool operator==(const PreviewColumn&) const = default;
};

/// The rows with one notice kind (or skip reason), in row order.
template <class Kind>
struct RowGroup {
    Kind kind{};
    std::vector<std::uint32_t> rows;
    bool operator==(const RowGroup&) const = default;
};
using NoticeGroup = RowGroup<NoticeKind>;
using SkipGroup = RowGroup<SkipReason>;

struct ImportPreview {
    std::string handle;
    std::uint32_t revision = 0;
    ImportOptions options;
    std::optional<model::Id> target;
    std::uint32_t total_rows = 0;
    std::uint32_t added = 0;
    std::uint32_t skipped = 0;
    std::vector<NoticeGroup> conversions;  // kinds in the order they first occur
    std::vector<SkipGroup> skips;          // reasons in the order they first occur
    std::vector<PreviewRow> rows;          // the first page
    std::vector<PreviewColumn> columns;
    std::vector<check::Problem> problems;
    bool operator==(const ImportPreview&) const = default;
};

/// At most one page of the prepared rows from `offset` on; none at or past the end.
std::vector<PreviewRow> preview_rows(const PreparedImport& prepared, std::size_t offset);

/// The notice groups and skip groups of the prepared rows.
std::vector<NoticeGroup> notice_groups(const PreparedImport& prepared);
std::vector<SkipGroup> skip_groups(const PreparedImport& prepared);

/// The columns of a table source read with `table`'s delimiter and header flag, at most 32; none
/// for a JSON deck or without table options. The failure is the table reader's message.
std::expected<std::vector<PreviewColumn>, std::string> preview_columns(const ImportSource& source,
                                                                       const ImportOptions& options);

/// The first `limit` characters (Unicode scalar values) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t limit);

/// Compact JSON of the records, keys in the page's order.
void write_import_options(json::Writer& writer, const ImportOptions& options);
void write_preview_row(json::Writer& writer, const PreviewRow& row);
void write_import_preview(json::Writer& writer, const ImportPreview& preview);
std::string import_preview_json(const ImportPreview& preview);
/// A JSON array of rows, the answer to a page request.
std::string preview_rows_json(std::span<const PreviewRow> rows);

}  // namespace fernwick_core::transfer
