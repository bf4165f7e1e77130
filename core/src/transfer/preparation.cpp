/*
 * Turns an import source and its options into a deck and a list of rows, each row telling which
 * card it gave or why it was skipped. A loaded deck is taken over with a new title; a text table
 * is parsed record by record, and TablePreparation::prepare_row makes a card of each record it
 * accepts. One TablePreparation serves a whole table, because earlier rows affect the ids of later
 * ones. A bad row skips only itself, while a bad mapping or an unreadable record ends the import.
 * Finally the deck is written and read back, and only a deck that loads is returned.
 */
#include "fernwick_core/transfer/preparation.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/hash.hpp"
#include "fernwick_core/transfer/cell_cleaning.hpp"

namespace fernwick_core::transfer {

namespace {

constexpr std::size_t max_row_bytes = 65'536;
constexpr std::size_t max_card_tags = 16;
// Takes 24 of the 32 digest bytes, which gives 48 hex digits. Another value would change the ids
// made here, and cards imported earlier would no longer be recognised by id.
constexpr std::size_t id_digest_bytes = 24;

std::unexpected<ImportError> fail(std::string message) {
    return std::unexpected(ImportError::with_message(std::move(message)));
}

bool is_cloze_name(std::string_view text) {
    constexpr std::string_view cloze = "cloze";
    return text.size() == cloze.size() &&
           std::equal(text.begin(), text.end(), cloze.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

// "{{c", one or more ASCII digits, "::".
bool has_cloze_marker(std::string_view field) {
    // The search goes on after a "{{c" that fails: in "{{c::x}} {{c1::y}}" the first hit has no
    // digit, and the second one gives true.
    for (std::size_t at = field.find("{{c"); at != std::string_view::npos; at = field.find("{{c", at + 3)) {
        std::size_t end = at + 3;
        while (end < field.size() && field[end] >= '0' && field[end] <= '9') ++end;
        if (end > at + 3 && field.substr(end).starts_with("::")) return true;
    }
    return false;
}

// Line breaks in `text`: LF not after CR, CR LF, and a lone CR each count one.
std::size_t count_line_breaks(std::string_view text) {
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))) ++breaks;
    }
    return breaks;
}

// The pieces of `text` between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t piece_start = -1;
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t at = i;
        UChar32 c;
        // U8_NEXT moves `i` past the whole character, which is why `at` keeps its first byte. A
        // malformed sequence gives a negative `c` and counts as part of a piece, not as a space.
        U8_NEXT(bytes, i, length, c);
        const bool space = c >= 0 && text::is_white_space(static_cast<char32_t>(c));
        if (space && piece_start >= 0) {
            pieces.push_back(text.substr(static_cast<std::size_t>(piece_start), static_cast<std::size_t>(at - piece_start)));
            piece_start = -1;
        } else if (!space && piece_start < 0) {
            piece_start = at;
        }
    }
    if (piece_start >= 0) pieces.push_back(text.substr(static_cast<std::size_t>(piece_start)));
    return pieces;
}

// A row's skip with an optional detail; the row keeps no card.
struct Skip {
    SkipReason reason;
    std::optional<std::string> detail;
};

// Keeps references, so the directives, options and table must outlive it. Rows have to come in
// file order, as the id of a repeated row depends on how many equal ones came before.
class TablePreparation {
public:
    TablePreparation(const AnkiDirectives& directives, const ImportOptions& options, const TableOptions& table)
        : directives_(directives), options_(options), table_(table) {}

    // Fills the row, or says why it gives no card; the card goes to `deck`.
    std::optional<Skip> prepare_row(const std::vector<std::string>& fields, ImportRow& row, model::Deck& deck);

    bool decks_combined() const { return deck_names_.size() >= 2; }

private:
    // Null means that the row is too short for the column. Callers answer with missing_column,
    // except for the deck column, which is then ignored.
    const std::string* field(const std::vector<std::string>& fields, std::uint32_t column) const {
        return column < fields.size() ? &fields[column] : nullptr;
    }
    std::string clean(const std::string& cell, ImportRow& row) const {
        return clean_import_cell(cell, table_.html, table_.spreadsheet_literals, row.notices);
    }

    const AnkiDirectives& directives_;
    const ImportOptions& options_;
    const TableOptions& table_;
    std::unordered_map<std::string, std::uint32_t> base_id_counts_;
    std::unordered_set<std::string> ids_;
    std::set<std::string> deck_names_;
};

// Nothing is added to the deck until the last check has passed, so a skipped row leaves no card
// behind. It may leave notices on the row and a raised count in base_id_counts_.
std::optional<Skip> TablePreparation::prepare_row(const std::vector<std::string>& fields, ImportRow& row,
                                                  model::Deck& deck) {
    std::size_t bytes = 0;
    for (const auto& f : fields) bytes += f.size();
    // Counts the raw bytes of all cells, mapped or not: cells of 40,000 and 30,000 bytes make
    // 70,000, which is over 65,536, and the row is skipped.
    if (fields.size() > max_columns || bytes > max_row_bytes) {
        return Skip{SkipReason::invalid_fields, "a row may contain at most 32 columns and 64 KiB of text"};
    }
    if (directives_.notetype && is_cloze_name(*directives_.notetype)) return Skip{SkipReason::cloze_unsupported, {}};
    if (directives_.notetype_column) {
        const std::string* notetype = field(fields, *directives_.notetype_column);
        if (!notetype) return Skip{SkipReason::missing_column, {}};
        if (is_cloze_name(*notetype)) return Skip{SkipReason::cloze_unsupported, {}};
    }
    // Looks at unmapped columns too, so a marker in a cell that would not reach the card still
    // skips the row.
    if (std::any_of(fields.begin(), fields.end(), [](const std::string& f) { return has_cloze_marker(f); })) {
        return Skip{SkipReason::cloze_unsupported, {}};
    }

    const Columns& columns = table_.columns;
    const std::string* front_cell = field(fields, columns.front);
    if (!front_cell) return Skip{SkipReason::missing_column, {}};
    const std::string front_text = clean(*front_cell, row);
    const std::string* back_cell = field(fields, columns.back);
    if (!back_cell) return Skip{SkipReason::missing_column, {}};
    const std::string back_text = clean(*back_cell, row);
    if (text::trim_white_space(front_text).empty()) return Skip{SkipReason::empty_front, {}};
    if (text::trim_white_space(back_text).empty()) return Skip{SkipReason::empty_back, {}};
    auto front = text::Text::make(front_text);
    if (!front) return Skip{SkipReason::invalid_fields, front.error().message()};
    auto back = text::Text::make(back_text);
    if (!back) return Skip{SkipReason::invalid_fields, back.error().message()};

    std::optional<lang::Localized> note;
    std::vector<std::string> details;
    // The order of this list is the order inside the note, with a blank line between parts. Cells
    // that are blank after cleaning drop out, so a row with only examples gets a note without
    // leading blank lines.
    for (const auto& column : {columns.note, columns.reading, columns.examples}) {
        if (!column) continue;
        const std::string* cell = field(fields, *column);
        if (!cell) return Skip{SkipReason::missing_column, {}};
        std::string cleaned = clean(*cell, row);
        if (!text::trim_white_space(cleaned).empty()) details.push_back(std::move(cleaned));
    }
    if (!details.empty()) {
        std::string joined = details[0];
        for (std::size_t i = 1; i < details.size(); ++i) joined += "\n\n" + details[i];
        auto note_text = text::Text::make(joined);
        if (!note_text) return Skip{SkipReason::invalid_fields, note_text.error().message()};
        note = single_translation(options_.answer_language, std::move(*note_text));
    }
    // Depends on the mapping and not on the cells, so the notice also goes on rows whose reading
    // and examples are empty.
    if (columns.reading || columns.examples) add_notice(row.notices, NoticeKind::details_in_note);

    std::vector<text::Text> tags;
    if (columns.tags) {
        const std::string* cell = field(fields, *columns.tags);
        if (!cell) return Skip{SkipReason::missing_column, {}};
        const StrippedLiteral literal = strip_spreadsheet_literal(*cell, table_.html, table_.spreadsheet_literals);
        if (literal.removed) add_notice(row.notices, NoticeKind::spreadsheet_literal_removed);
        for (std::string_view piece : split_white_space(literal.text)) {
            auto tag = text::Text::make(piece);
            if (!tag) return Skip{SkipReason::invalid_fields, tag.error().message()};
            tags.push_back(std::move(*tag));
        }
        if (tags.size() > max_card_tags) return Skip{SkipReason::invalid_fields, "a card holds at most 16 tags"};
    }

    model::Id id;
    // With a GUID the id does not depend on the texts, so a card edited in Anki keeps its id in a
    // later import. Without one the id comes from front and back, and a change to either gives a
    // new id.
    if (directives_.guid_column) {
        const std::string* guid = field(fields, *directives_.guid_column);
        if (!guid) return Skip{SkipReason::missing_column, {}};
        const std::string_view trimmed = text::trim_white_space(*guid);
        if (trimmed.empty()) return Skip{SkipReason::invalid_fields, "the Anki GUID is empty"};
        id = import_id("anki", trimmed);
    } else {
        std::string content = front->str();
        // The NUL keeps the two texts apart: without it, front "ab" with back "c" would hash the
        // same as front "a" with back "bc".
        content.push_back('\0');
        content += back->str();
        model::Id base = import_id("row", content);
        // The first row with a given front and back takes the base id; the second hashes the base
        // id followed by ":2", the third by ":3". Importing the same file again therefore gives
        // the same ids, and equal rows do not collide.
        const std::uint32_t count = ++base_id_counts_[base.str()];
        id = count == 1 ? std::move(base) : import_id("row", fmt::format("{}:{}", base.str(), count));
    }
    if (!ids_.insert(id.str()).second) return Skip{SkipReason::duplicate_id, {}};

    if (directives_.deck_column) {
        if (const std::string* name = field(fields, *directives_.deck_column)) deck_names_.insert(*name);
    }

    model::Card card;
    card.id = std::move(id);
    card.kind = table_.kind;
    card.text = std::move(*front);
    card.meaning = single_translation(options_.answer_language, std::move(*back));
    card.note = std::move(note);
    card.tags = std::move(tags);
    row.card = deck.cards.size();
    deck.cards.push_back(std::move(card));
    return std::nullopt;
}

std::expected<void, ImportError> prepare_table(std::string_view text, const ImportOptions& options,
                                               const TableOptions& table, model::Deck& deck,
                                               std::vector<ImportRow>& rows) {
    const Columns& columns = table.columns;
    std::vector<std::uint32_t> mapped{columns.front, columns.back};
    for (const auto& column : {columns.tags, columns.note, columns.reading, columns.examples}) {
        if (column) mapped.push_back(*column);
    }
    // Sorting puts equal columns side by side for adjacent_find and the highest one last, so a
    // single comparison checks the upper bound. Front 0, back 2 and tags 2 give 0, 2, 2, and the
    // mapping is refused. The numbers are zero-based, while the message counts from 1.
    std::sort(mapped.begin(), mapped.end());
    if (mapped.back() >= max_columns || std::adjacent_find(mapped.begin(), mapped.end()) != mapped.end()) {
        return fail("each mapped field needs its own column, from 1 to 32");
    }
    auto custom = adopt_import_language_definitions({}, options.custom_languages, options.language,
                                                    options.answer_language);
    if (!custom) return fail(custom.error().message());

    deck.id = import_id("import", text);
    deck.title = options.title;
    deck.language = options.language;
    deck.answer_languages = std::vector<lang::Lang>{options.answer_language};
    deck.custom_languages = std::move(*custom);
    deck.purpose = model::DeckPurpose::general;
    deck.reverse = false;
    deck.format = model::newest_format;

    auto directives = parse_anki_directives(text);
    if (!directives) return fail(std::move(directives.error()));
    CsvReader reader(directives->rest, delimiter_byte(table.delimiter), first_table_line(*directives));
    TablePreparation preparation(*directives, options, table);

    std::size_t line = first_table_line(*directives);
    std::size_t previous_start = 0;
    for (std::size_t index = 0;; ++index) {
        auto record = reader.next();
        if (!record) break;
        // A header uses up an index of its own. With one, index max_import_rows is the last data
        // row allowed; without one, it is already a row too many. The test comes before the
        // record's own error, so a file that is too long is reported as such.
        if (index > max_import_rows || (index == max_import_rows && !table.header)) {
            return fail(fmt::format("a deck holds at most {} rows; split this file", max_import_rows));
        }
        if (!*record) return fail(record->error().message());
        const std::size_t start = (*record)->start;
        line += count_line_breaks(directives->rest.substr(previous_start, start - previous_start));
        previous_start = start;
        // The header may be passed over only after the count, since the line number of the next
        // record builds on it.
        if (index == 0 && table.header) continue;

        ImportRow row;
        row.row = static_cast<std::uint32_t>(std::min<std::size_t>(line, UINT32_MAX));
        if (auto skip = preparation.prepare_row((*record)->fields, row, deck)) {
            row.skip = skip->reason;
            row.detail = std::move(skip->detail);
        }
        rows.push_back(std::move(row));
    }
    if (preparation.decks_combined()) {
        for (auto& row : rows) {
            if (row.card) add_notice(row.notices, NoticeKind::decks_combined);
        }
    }
    return {};
}

}  // namespace

// The prefix keeps ids made from GUIDs, rows and whole files apart even when the bytes are equal.
// Equal input gives an equal id, which is what lets a later import find cards that are already in
// a deck.
model::Id import_id(std::string_view prefix, std::string_view bytes) {
    const hash::Sha256Digest digest = hash::sha256_digest(bytes);
    std::string id(prefix);
    id.push_back('-');
    for (std::size_t i = 0; i < id_digest_bytes; ++i) id += fmt::format("{:02x}", digest[i]);
    return *model::validate_id(id);
}

lang::Localized single_translation(const lang::Lang& language, text::Text text) {
    return *lang::Localized::from_entries({lang::LocalizedEntry{language, std::move(text)}});
}

// A definition that `target` already has wins over the one in `definitions`. The result is handed
// back only when the combined set passes the check, so a caller never gets a half-filled one.
std::expected<lang::CustomLanguages, lang::LangError> adopt_import_language_definitions(
    lang::CustomLanguages target, const lang::CustomLanguages& definitions, const lang::Lang& language,
    const lang::Lang& answer_language) {
    for (const lang::Lang* tag : {&language, &answer_language}) {
        if (!tag->is_custom() || target.contains(*tag)) continue;
        auto found = definitions.find(*tag);
        if (found == definitions.end()) return std::unexpected(lang::LangError{lang::LangError::Kind::undefined, tag->str()});
        target.emplace(*tag, found->second);
    }
    if (auto checked = lang::check_custom_languages(target); !checked) return std::unexpected(checked.error());
    return target;
}

std::expected<PreparedImport, ImportError> prepare_import(const ImportSource& source, const ImportOptions& options) {
    PreparedImport prepared;
    const auto* table_source = std::get_if<TableSource>(&source);
    const auto* deck_source = std::get_if<check::LoadedDeck>(&source);
    // Only two pairings are valid: a loaded deck without table options, and a table with them. The
    // others are refused below, so that neither side is silently ignored.
    if (deck_source && !options.table) {
        prepared.deck = deck_source->deck;
        prepared.deck.title = options.title;
        for (std::size_t i = 0; i < prepared.deck.cards.size(); ++i) {
            prepared.rows.push_back(ImportRow{static_cast<std::uint32_t>(i + 1), i, {}, std::nullopt, std::nullopt});
        }
    } else if (table_source && options.table) {
        if (auto table = prepare_table(table_source->text, options, *options.table, prepared.deck, prepared.rows); !table) {
            return std::unexpected(std::move(table.error()));
        }
    } else {
        return fail("the options do not match this source format");
    }

    // A card whose front an earlier row's card has already is noted; both stay.
    std::unordered_set<std::string_view> fronts;
    // The views in `fronts` point into prepared.deck, so its cards must not be changed or moved
    // during this loop.
    for (auto& row : prepared.rows) {
        if (row.card && !fronts.insert(prepared.deck.cards[*row.card].text.view()).second) {
            add_notice(row.notices, NoticeKind::duplicate_front);
        }
    }

    // The deck as it would be written, read back: the whole deck check applies, card limit included.
    auto written = deck_file::write_deck_file(prepared.deck);
    if (!written) return fail(written.error().message());
    auto loaded = deck_file::read_deck_file(*written);
    if (!loaded) return std::unexpected(ImportError{ImportError::Kind::problems, {}, std::move(loaded.error())});
    // From here on the card indexes in `rows` refer to the reloaded deck, so they depend on the
    // cards coming back in the order in which they were written.
    prepared.deck = std::move(loaded->deck);
    prepared.problems = std::move(loaded->findings);
    return prepared;
}

}  // namespace fernwick_core::transfer
