/*
 * Builds what a review shows of a prepared import and writes it as JSON. The first group of
 * functions draws on a PreparedImport or its source: pages of rows with their cards, row numbers
 * grouped by notice or skip reason, and a name and a sample for each table column. The second
 * group takes the finished structures and sends them through a json::Writer in a fixed key order,
 * where each nested writer adds exactly one value after the key its caller has written. The import
 * itself is only read here, so a page can be asked for again.
 */
#include "fernwick_core/transfer/preview.hpp"

#include <unicode/utf8.h>

#include <algorithm>

#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/transfer/csv.hpp"

namespace fernwick_core::transfer {

namespace {

// Groups stand in the order in which their kinds first turn up, and rows in the order they are
// added. If rows 3 and 7 share a kind and row 5 has another, the first group holds 3 and 7 and the
// second holds 5.
template <class Kind>
void add_to_group(std::vector<RowGroup<Kind>>& groups, Kind kind, std::uint32_t row) {
    auto group = std::ranges::find(groups, kind, &RowGroup<Kind>::kind);
    // The iterator that insert returns has to be taken over, because growing the vector
    // invalidates the old one.
    if (group == groups.end()) group = groups.insert(groups.end(), RowGroup<Kind>{kind, {}});
    group->rows.push_back(row);
}

template <class T>
void write_optional_string(json::Writer& writer, const std::optional<T>& value) {
    if (value) {
        writer.string(*value);
    } else {
        writer.null();
    }
}

// Column numbers are zero-based, so 0 is a real column and only null says that nothing is mapped.
void write_optional_number(json::Writer& writer, const std::optional<std::uint32_t>& value) {
    if (value) {
        writer.number(*value);
    } else {
        writer.null();
    }
}

// The keys have to stay the same as in RecordRules<TableOptions> and RecordRules<Columns>, or
// these options could not be read back.
void write_table_options(json::Writer& writer, const TableOptions& table) {
    writer.begin_object();
    writer.key("delimiter");
    writer.string(model::enum_name(table.delimiter));
    writer.key("header");
    writer.boolean(table.header);
    writer.key("html");
    writer.boolean(table.html);
    writer.key("spreadsheet_literals");
    writer.boolean(table.spreadsheet_literals);
    writer.key("kind");
    writer.string(model::enum_name(table.kind));
    writer.key("columns");
    writer.begin_object();
    writer.key("front");
    writer.number(table.columns.front);
    writer.key("back");
    writer.number(table.columns.back);
    writer.key("tags");
    write_optional_number(writer, table.columns.tags);
    writer.key("note");
    write_optional_number(writer, table.columns.note);
    writer.key("reading");
    write_optional_number(writer, table.columns.reading);
    writer.key("examples");
    write_optional_number(writer, table.columns.examples);
    writer.end_object();
    writer.end_object();
}

template <class Kind>
void write_groups(json::Writer& writer, std::string_view kind_key, const std::vector<RowGroup<Kind>>& groups) {
    writer.begin_array();
    for (const auto& group : groups) {
        writer.begin_object();
        writer.key(kind_key);
        writer.string(model::enum_name(group.kind));
        writer.key("rows");
        writer.begin_array();
        for (std::uint32_t row : group.rows) writer.number(row);
        writer.end_array();
        writer.end_object();
    }
    writer.end_array();
}

}  // namespace

std::vector<PreviewRow> preview_rows(const PreparedImport& prepared, std::size_t offset) {
    std::vector<PreviewRow> rows;
    // An offset at or past the end gives an empty page. The early return also keeps `end - offset`
    // below from wrapping around. If a page held 100 rows, offset 200 in 250 rows would give the
    // last 50.
    if (offset >= prepared.rows.size()) return rows;
    const std::size_t end = std::min(prepared.rows.size(), offset + preview_page_rows);
    rows.reserve(end - offset);
    for (std::size_t i = offset; i < end; ++i) {
        const ImportRow& row = prepared.rows[i];
        PreviewRow shown{row.row, std::nullopt, row.skip, row.notices, row.detail};
        if (row.card) shown.card = prepared.deck.cards[*row.card];
        rows.push_back(std::move(shown));
    }
    return rows;
}

// A row with two different notices is listed in two groups, so the group sizes need not add up to
// the number of rows.
std::vector<NoticeGroup> notice_groups(const PreparedImport& prepared) {
    std::vector<NoticeGroup> groups;
    for (const auto& row : prepared.rows) {
        for (NoticeKind notice : row.notices) add_to_group(groups, notice, row.row);
    }
    return groups;
}

std::vector<SkipGroup> skip_groups(const PreparedImport& prepared) {
    std::vector<SkipGroup> groups;
    for (const auto& row : prepared.rows) {
        if (row.skip) add_to_group(groups, *row.skip, row.row);
    }
    return groups;
}

// Counts code points and not bytes, so the cut does not split a UTF-8 character: "äöü" with a
// limit of 2 gives "äö", which is four bytes. A text shorter than the limit comes back whole.
std::string first_characters(std::string_view text, std::size_t limit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    for (std::size_t count = 0; count < limit && at < length; ++count) U8_FWD_1(bytes, at, length);
    return std::string(text.substr(0, static_cast<std::size_t>(at)));
}

// Parses the source afresh but reads two records at most, the header if there is one and the first
// data record. For a loaded deck, or without table options, the result is an empty list and not an
// error.
std::expected<std::vector<PreviewColumn>, std::string> preview_columns(const ImportSource& source,
                                                                       const ImportOptions& options) {
    std::vector<PreviewColumn> columns;
    const auto* table = std::get_if<TableSource>(&source);
    if (!table || !options.table) return columns;
    auto directives = parse_anki_directives(table->text);
    if (!directives) return std::unexpected(std::move(directives.error()));
    // The reader must be set up as in prepare_table, or the columns shown would not be the ones
    // that prepare_row picks its cells from.
    CsvReader reader(directives->rest, delimiter_byte(options.table->delimiter), first_table_line(*directives));
    auto next_fields = [&reader]() -> std::expected<std::vector<std::string>, std::string> {
        auto record = reader.next();
        // The end of the input becomes an empty row and not an error, so a table with nothing but
        // a header still shows its column names, with empty samples.
        if (!record) return std::vector<std::string>{};
        if (!*record) return std::unexpected(record->error().message());
        return std::move((*record)->fields);
    };
    std::optional<std::vector<std::string>> header;
    if (options.table->header) {
        auto first = next_fields();
        if (!first) return std::unexpected(std::move(first.error()));
        header = std::move(*first);
    }
    auto sample = next_fields();
    if (!sample) return std::unexpected(std::move(sample.error()));

    // The wider of the two records decides, up to max_columns. A header of 3 cells and a first row
    // of 5 give 5 columns, the last two without a name.
    const std::size_t count = std::min<std::size_t>(std::max(header ? header->size() : 0, sample->size()), max_columns);
    for (std::size_t i = 0; i < count; ++i) {
        PreviewColumn column{static_cast<std::uint32_t>(i), std::nullopt, {}};
        if (header && i < header->size()) column.name = first_characters((*header)[i], preview_name_chars);
        if (i < sample->size()) column.sample = first_characters((*sample)[i], preview_sample_chars);
        columns.push_back(std::move(column));
    }
    return columns;
}

void write_import_options(json::Writer& writer, const ImportOptions& options) {
    writer.begin_object();
    writer.key("title");
    writer.string(options.title.view());
    writer.key("language");
    writer.string(options.language.view());
    writer.key("answer_language");
    writer.string(options.answer_language.view());
    writer.key("custom_languages");
    deck_json::write_custom_languages(writer, options.custom_languages);
    writer.key("table");
    if (options.table) {
        write_table_options(writer, *options.table);
    } else {
        writer.null();
    }
    writer.end_object();
}

// Serves both the full preview and single pages, so rows look the same in either. Absent values
// are written as null, and a reader finds the same five keys in each row.
void write_preview_row(json::Writer& writer, const PreviewRow& row) {
    writer.begin_object();
    writer.key("row");
    writer.number(row.row);
    writer.key("card");
    if (row.card) {
        deck_json::write_card(writer, *row.card);
    } else {
        writer.null();
    }
    writer.key("skipped");
    if (row.skipped) {
        writer.string(model::enum_name(*row.skipped));
    } else {
        writer.null();
    }
    writer.key("notices");
    writer.begin_array();
    for (NoticeKind notice : row.notices) writer.string(model::enum_name(notice));
    writer.end_array();
    writer.key("detail");
    write_optional_string(writer, row.detail);
    writer.end_object();
}

void write_import_preview(json::Writer& writer, const ImportPreview& preview) {
    writer.begin_object();
    writer.key("handle");
    writer.string(preview.handle);
    writer.key("revision");
    writer.number(preview.revision);
    writer.key("options");
    write_import_options(writer, preview.options);
    writer.key("target");
    if (preview.target) {
        writer.string(preview.target->view());
    } else {
        writer.null();
    }
    writer.key("total_rows");
    writer.number(preview.total_rows);
    writer.key("added");
    writer.number(preview.added);
    writer.key("skipped");
    writer.number(preview.skipped);
    writer.key("conversions");
    write_groups(writer, "notice", preview.conversions);
    writer.key("skips");
    write_groups(writer, "reason", preview.skips);
    writer.key("rows");
    writer.begin_array();
    for (const auto& row : preview.rows) write_preview_row(writer, row);
    writer.end_array();
    writer.key("columns");
    writer.begin_array();
    for (const auto& column : preview.columns) {
        writer.begin_object();
        writer.key("index");
        writer.number(column.index);
        writer.key("name");
        write_optional_string(writer, column.name);
        writer.key("sample");
        writer.string(column.sample);
        writer.end_object();
    }
    writer.end_array();
    writer.key("problems");
    check::write_problems(writer, preview.problems);
    writer.end_object();
}

std::string import_preview_json(const ImportPreview& preview) {
    std::string out;
    json::Writer writer(out);
    write_import_preview(writer, preview);
    return out;
}

// Writes a bare array in the form that "rows" has inside the full preview.
std::string preview_rows_json(std::span<const PreviewRow> rows) {
    std::string out;
    json::Writer writer(out);
    writer.begin_array();
    for (const auto& row : rows) write_preview_row(writer, row);
    writer.end_array();
    return out;
}

}  // namespace fernwick_core::transfer
