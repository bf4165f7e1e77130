/*
 * Decides whether the bytes of an imported file are a JSON deck or a table, and for a table works
 * out how its records should be read. read_import_source makes that first choice from the name and
 * the opening characters. For table text, parse_anki_directives takes the leading '#' lines off,
 * and detect_table_options uses its result to settle the delimiter, the header flag and the column
 * roles. The directives have to be parsed first, because both the delimiter scoring and the first
 * record are read from the text left after them. A separator or tags column given by a directive
 * overrides what would otherwise be detected.
 */
#include "fernwick_core/transfer/source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick_core::transfer {

namespace {

using text::utf8_byte_order_mark;
// The count is tested before a line is added, so 64 directives pass and the 65th fails. The byte
// limit includes line breaks, and a header of exactly 16,384 bytes still passes.
constexpr std::size_t max_directive_lines = 64;
constexpr std::size_t max_directive_bytes = 16'384;
// Unreadable records use up this allowance too, so scoring stops after 24 attempts however bad the
// table is.
constexpr std::size_t scored_records = 24;

// is_word lower-cases only the field, so every entry here and in the lists below has to be
// lower-case already or it can never match. Keep the array size equal to the number of words:
// spare elements would be empty views, which match a blank field.
constexpr std::array<std::string_view, 11> front_words{
    "front", "frage", "recto", "앞면", "질문", "表面", "問題", "anverso", "question", "pregunta", "vorderseite"};
constexpr std::array<std::string_view, 13> back_words{
    "back", "verso", "answer", "뒷면", "답변", "裏面", "答え", "antwort", "reverso", "réponse", "respuesta", "rückseite", "답"};
constexpr std::array<std::string_view, 7> tags_names{"tags", "labels", "schlagwörter", "태그", "タグ", "étiquettes",
                                                     "etiquetas"};
constexpr std::array<std::string_view, 6> note_names{"note", "notes", "notiz", "메모", "ノート", "nota"};
constexpr std::array<std::string_view, 6> reading_names{"reading", "lesung", "발음", "読み", "lecture", "lectura"};
constexpr std::array<std::string_view, 6> examples_names{"examples", "beispiele", "예문", "例文", "exemples", "ejemplos"};
// Compared exactly, including capitals and order, unlike the word lists above.
constexpr std::array<std::string_view, 6> export_header{"Front", "Back", "Reading", "Note", "Examples", "Tags"};

// Changes only the bytes A to Z, so multi-byte UTF-8 characters pass through intact and the result
// does not depend on the locale.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Trims and lower-cases the field before an exact comparison, so " Front " matches "front" but
// "front side" does not.
bool is_word(std::string_view field, std::span<const std::string_view> words) {
    const std::string folded = text::to_lower_case(text::trim_white_space(field));
    return std::find(words.begin(), words.end(), folded) != words.end();
}

bool ends_with_at_least(std::string_view name, std::string_view suffix, std::size_t length) {
    return name.size() >= length && name.ends_with(suffix);
}

// A column directive's value: decimal digits, optionally after "+", from 1 to 32; kept 0-based.
std::optional<std::uint32_t> read_column_number(std::string_view value) {
    // std::from_chars does not accept a plus sign, so it has to go before the digit check.
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // The digits may still be too many for 32 bits; from_chars then reports an error and the value
    // is refused. "+7" gives 6, "007" also gives 6, and "0" is refused because columns are written
    // from 1.
    std::uint32_t number = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc{} || end != value.data() + value.size() || number < 1 || number > max_columns) {
        return std::nullopt;
    }
    return number - 1;
}

// Accepts the names of separators in any ASCII case, such as "Tab". A literal character such as
// ";" gives no value, which parse_anki_directives turns into an error.
std::optional<Delimiter> read_separator(std::string_view value) {
    const std::string folded = ascii_lower(value);
    if (folded == "comma") return Delimiter::comma;
    if (folded == "semicolon") return Delimiter::semicolon;
    if (folded == "tab") return Delimiter::tab;
    return std::nullopt;
}

}  // namespace

std::string ImportError::message() const {
    switch (kind) {
        case Kind::too_large:
            return "the file exceeds the 8 MiB limit; split it into smaller decks";
        case Kind::not_utf8:
            return "this is not UTF-8 text; in Excel, save as CSV UTF-8, then import that file";
        case Kind::message:
            return text;
        case Kind::problems:
            return "the JSON deck has errors";
    }
    // Reached only by a kind that has no case above.
    return text;
}

// Gives callers one shape for every failure: a JSON deck's own list of problems, or a single error
// with an empty path that carries the message.
std::vector<check::Problem> import_error_problems(const ImportError& error) {
    if (error.kind == ImportError::Kind::problems) return error.problems;
    return {check::Problem::make(check::Severity::error, "", error.message())};
}

std::expected<ImportSource, ImportError> read_import_source(std::string_view bytes, std::string_view name) {
    // The size is tested first, so an oversized file is refused without its bytes being scanned
    // for valid UTF-8.
    if (bytes.size() > max_source_bytes) return std::unexpected(ImportError{ImportError::Kind::too_large, {}, {}});
    if (!text::is_valid_utf8(bytes)) return std::unexpected(ImportError{ImportError::Kind::not_utf8, {}, {}});
    std::string_view text = bytes;
    while (text.starts_with(utf8_byte_order_mark)) text.remove_prefix(utf8_byte_order_mark.size());

    // Table names win over content, and a .json name forces the JSON reader even if the text does
    // not look like JSON. Only other names are judged by their opening characters.
    const std::string folded = ascii_lower(name);
    const bool table_name = ends_with_at_least(folded, ".csv", 4) || ends_with_at_least(folded, ".tsv", 4);
    const bool json_name = ends_with_at_least(folded, ".json", 5);
    const std::string_view start = text::trim_white_space(text);
    // A JSON object cannot open with two braces, so text starting with "{{" is taken as a table.
    // For example, "{{a}},b" under a .txt name becomes a TableSource, while "{\"a\":1}" goes to
    // the deck reader.
    const bool looks_like_json = start.starts_with('{') && !start.starts_with("{{");
    if (!json_name && (table_name || !looks_like_json)) return TableSource{std::string(text)};

    auto loaded = deck_file::read_deck_file(text);
    if (!loaded) return std::unexpected(ImportError{ImportError::Kind::problems, {}, std::move(loaded.error())});
    return std::move(*loaded);
}

// Removes the folder before the extension, so that a dot in a folder name is not mistaken for one:
// "v1.2/my_deck" gives "my deck". Only the last extension goes, so "my_deck.v2.csv" gives "my
// deck.v2".
text::Text import_title_from_name(std::string_view name) {
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    std::string title(name);
    std::replace(title.begin(), title.end(), '_', ' ');
    if (auto made = text::Text::make(title)) return std::move(*made);
    // The result is dereferenced unchecked, so default_import_title must be a title that
    // Text::make accepts.
    return *text::Text::make(default_import_title);
}

// Consumes directive lines from the top and stops at the first line that is not one. That line
// stays in `rest`, so a table whose first field begins with '#' loses no data unless the line
// reads as a known directive.
std::expected<AnkiDirectives, std::string> parse_anki_directives(std::string_view text) {
    AnkiDirectives directives;
    std::size_t position = 0;
    std::size_t directive_bytes = 0;
    while (position < text.size()) {
        const std::size_t feed = text.find('\n', position);
        // `next` is past the line break and `line` ends before it; a last line without a break
        // ends at the end of the text.
        const std::size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
        const std::string_view line = text.substr(position, (feed == std::string_view::npos ? text.size() : feed) - position);
        if (!line.starts_with('#')) break;
        // The line starts with '#', so trimming touches only its end.
        const std::string_view trimmed = text::trim_white_space(line);
        const std::size_t colon = trimmed.find(':');
        if (colon == std::string_view::npos) break;
        // The '#' is at index 0, so the colon is at 1 or later and the length cannot wrap around.
        // The key is not trimmed, so "# html:true" is not a directive and ends the header.
        const std::string_view key = trimmed.substr(1, colon - 1);
        const std::string_view value = text::trim_white_space(trimmed.substr(colon + 1));
        const std::string folded = ascii_lower(key);
        std::optional<std::uint32_t>* column = nullptr;
        if (folded == "tags column") {
            column = &directives.tags_column;
        } else if (folded == "guid column") {
            column = &directives.guid_column;
        } else if (folded == "deck column") {
            column = &directives.deck_column;
        } else if (folded == "notetype column") {
            column = &directives.notetype_column;
        } else if (folded != "html" && folded != "deck" && folded != "columns" && folded != "notetype" &&
                   folded != "separator") {
            break;
        }
        // Counted only once the key is known, so an ordinary table line never adds to the limits.
        directive_bytes += next - position;
        if (directives.line_count == max_directive_lines || directive_bytes > max_directive_bytes) {
            return std::unexpected(std::string("too many Anki header directives"));
        }
        // "columns" has no branch here: it is consumed and counted, but its value is ignored.
        if (column) {
            *column = read_column_number(value);
            if (!*column) return std::unexpected(fmt::format("invalid Anki {}; expected a column from 1 to {}", key, max_columns));
        } else if (folded == "html") {
            const std::string flag = ascii_lower(value);
            if (flag != "true" && flag != "false") return std::unexpected(std::string("Anki #html must be true or false"));
            directives.html = flag == "true";
        } else if (folded == "deck") {
            auto deck = text::Text::make(value);
            if (!deck) return std::unexpected(deck.error().message());
            directives.deck = std::move(*deck);
        } else if (folded == "notetype") {
            directives.notetype = std::string(value);
        } else if (folded == "separator") {
            directives.separator = read_separator(value);
            if (!directives.separator) {
                return std::unexpected(std::string("this Anki separator is unsupported; export with tabs, commas or semicolons"));
            }
        }
        ++directives.line_count;
        position = next;
    }
    directives.rest = text.substr(position);
    return directives;
}

// Finds the field count that most of the sampled records share. Records with one field, or with
// more than max_columns, are not counted. Widths 3, 3, 2, 2 give two rows each for 2 and 3, and
// the tie goes to 3.
DelimiterScore score_delimiter(std::string_view table, Delimiter delimiter) {
    CsvReader reader(table, delimiter_byte(delimiter));
    std::map<std::size_t, std::size_t> counts;
    for (std::size_t read = 0; read < scored_records; ++read) {
        auto record = reader.next();
        if (!record) break;
        if (!*record) continue;
        const std::size_t fields = (*record)->fields.size();
        if (fields >= 2 && fields <= max_columns) ++counts[fields];
    }
    DelimiterScore score;
    for (const auto& [fields, rows] : counts) {
        // Ascending field counts: a later count with as many rows is larger and wins the tie.
        if (rows >= score.rows) score = {rows, fields};
    }
    return score;
}

std::expected<TableOptions, std::string> detect_table_options(const AnkiDirectives& directives) {
    TableOptions options;
    if (directives.separator) {
        options.delimiter = *directives.separator;
    } else {
        options.delimiter = Delimiter::tab;
        DelimiterScore best = score_delimiter(directives.rest, Delimiter::tab);
        for (Delimiter candidate : {Delimiter::semicolon, Delimiter::comma}) {
            const DelimiterScore score = score_delimiter(directives.rest, candidate);
            // More agreeing rows win, then more fields. A full tie goes to the later candidate, so
            // comma beats semicolon and semicolon beats tab. If nothing splits the text, all three
            // scores are equal and comma is chosen.
            if (score.rows > best.rows || (score.rows == best.rows && score.fields >= best.fields)) {
                best = score;
                options.delimiter = candidate;
            }
        }
    }

    CsvReader reader(directives.rest, delimiter_byte(options.delimiter), first_table_line(directives));
    std::vector<std::string> first;
    // Only an unreadable first record fails detection. With no record at all, `first` stays empty
    // and the defaults below apply.
    if (auto record = reader.next()) {
        if (!*record) return std::unexpected(record->error().message());
        first = std::move((*record)->fields);
    }

    std::vector<std::uint32_t> free_columns;
    for (std::uint32_t column = 0; column < first.size(); ++column) {
        // An unset optional differs from every number, so a directive that was not given excludes
        // nothing. With guid column 0 and tags column 3 in a four-field record, columns 1 and 2
        // are free and become front and back.
        if (column != directives.tags_column && column != directives.guid_column && column != directives.deck_column &&
            column != directives.notetype_column) {
            free_columns.push_back(column);
        }
    }
    options.columns.front = free_columns.empty() ? 0 : free_columns[0];
    options.columns.back = free_columns.size() < 2 ? 1 : free_columns[1];

    // Returns null past the end of the record, so the default columns 0 and 1 can be looked up
    // even in a record too short to hold them.
    auto field = [&](std::uint32_t column) -> const std::string* {
        return column < first.size() ? &first[column] : nullptr;
    };
    const std::string* front = field(options.columns.front);
    const std::string* back = field(options.columns.back);
    // Both fields must match, so a first card that asks "question" is not mistaken for a header
    // unless its back is a back word too.
    options.header = front && back && is_word(*front, front_words) && is_word(*back, back_words);

    options.columns.tags = directives.tags_column ? directives.tags_column
                                                  : find_header_column(options.header, first, tags_names);
    options.columns.note = find_header_column(options.header, first, note_names);
    options.columns.reading = find_header_column(options.header, first, reading_names);
    options.columns.examples = find_header_column(options.header, first, examples_names);
    options.html = directives.html;
    // The four-iterator std::equal also compares lengths, so an additional or absent column makes
    // this false.
    options.spreadsheet_literals = !options.html && std::equal(first.begin(), first.end(), export_header.begin(),
                                                               export_header.end());
    options.kind = model::Kind::basic;
    return options;
}

// Returns the leftmost matching column. Without a header it returns nothing, so the words in a
// data row never assign a column.
std::optional<std::uint32_t> find_header_column(bool header, std::span<const std::string> record,
                                                std::span<const std::string_view> names) {
    if (!header) return std::nullopt;
    for (std::uint32_t column = 0; column < record.size(); ++column) {
        if (is_word(record[column], names)) return column;
    }
    return std::nullopt;
}

}  // namespace fernwick_core::transfer
