/*
 * Writes a deck as JSON, CSV or Anki text and proposes a file name for the result. JSON goes
 * straight to the deck file writer, while the other two share one pass over the cards that builds
 * each record and hands it to a common quoting routine. Values are escaped for their target
 * program before that quoting. A missing required answer fails the whole export, and no partial
 * text is returned.
 */
#include "fernwick_core/transfer/export.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <vector>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/text.hpp"
#include "fernwick_core/transfer/cell_cleaning.hpp"

namespace fernwick_core::transfer {
namespace {

using text::utf8_byte_order_mark;
constexpr std::string_view kCustomLanguageRefused =
    "use JSON to preserve custom language names and identities; CSV and Anki text do not support them";
// Counts kept code points, not bytes, and leaves out the extension and any "cards-" prefix.
constexpr std::size_t kMaxFileNameCharacters = 120;

// Calls `visit(code_point, bytes)` for each character of valid UTF-8; an ill-formed byte is
// passed on as U+FFFD with its byte, so nothing is lost.
template <typename Visit>
void for_each_character(std::string_view utf8, Visit visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // `visit` returns false to end the walk early.
        if (!visit(c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c),
                   utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)))) {
            return;
        }
    }
}

// A tag as one word: each run of white space inside it becomes one underscore; white space at
// either end is dropped.
std::string tag_word(std::string_view tag) {
    std::string out;
    bool pending_gap = false;
    // The gap is written only when a later character follows, so " New  York " becomes "New_York".
    for_each_character(text::trim_white_space(tag), [&](char32_t c, std::string_view bytes) {
        if (text::is_white_space(c)) {
            pending_gap = true;
        } else {
            if (pending_gap) out += '_';
            pending_gap = false;
            out += bytes;
        }
        return true;
    });
    return out;
}

// A space separates tags, which is why tag_word must leave none inside a tag.
std::string joined_tags(const std::vector<text::Text>& tags) {
    std::string out;
    for (const auto& tag : tags) {
        if (!out.empty()) out += ' ';
        out += tag_word(tag.view());
    }
    return out;
}

// The examples of a card, one line each: "text — meaning".
std::expected<std::string, ExportError> example_lines(const model::Card& card, const lang::Lang& answer) {
    std::string out;
    for (const auto& example : card.examples) {
        const text::Text* meaning = example.meaning.find(answer);
        // Unlike a card's note, which may be absent, each example must have a meaning in the
        // answer language.
        if (meaning == nullptr) {
            return std::unexpected(
                ExportError{fmt::format("an example on card {} has no answer in {}", card.id.str(), answer.str())});
        }
        if (!out.empty()) out += '\n';
        out += example.text.view();
        out += " \u2014 ";
        out += meaning->view();
    }
    return out;
}

// The deck title as one directive line: CR, LF and tab each become a space.
std::string directive_title(std::string_view title) {
    std::string out(title);
    for (char& c : out) {
        // A line break left in the title would end the "#deck:" line early and turn the rest into
        // a line of its own. Replacement is byte for byte, so CR LF gives two spaces.
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    }
    return out;
}

std::expected<std::string, ExportError> table_content(const model::Deck& deck, const ExportOptions& options) {
    const lang::Lang& answer = options.answer_language;
    if (deck.language.is_custom() || answer.is_custom()) {
        return std::unexpected(ExportError{std::string(kCustomLanguageRefused)});
    }
    const bool csv = options.format == ExportFormat::csv;
    std::string out;
    if (csv) {
        // The byte order mark lets spreadsheet programs recognise the file as UTF-8.
        out += utf8_byte_order_mark;
        const std::array<std::string, 6> header{"Front", "Back", "Reading", "Note", "Examples", "Tags"};
        append_delimited_record(out, header, ',');
    } else {
        // These directives must agree with the records below: tab as separator, fields escaped as
        // HTML, and tags in the third column. Adding or moving a field means changing the column
        // number too.
        out += "#separator:tab\n#html:true\n#notetype:Basic\n";
        out += fmt::format("#deck:{}\n", directive_title(deck.title.view()));
        out += "#tags column:3\n";
    }
    for (const auto& card : deck.cards) {
        const text::Text* back = card.meaning.find(answer);
        if (back == nullptr) {
            return std::unexpected(ExportError{fmt::format("card {} has no answer in {}", card.id.str(), answer.str())});
        }
        const std::string reading = card.romanization ? card.romanization->str() : std::string();
        const text::Text* note_text = card.note ? card.note->find(answer) : nullptr;
        const std::string note = note_text != nullptr ? note_text->str() : std::string();
        std::string examples;
        // CSV has a fixed Examples column, so it needs the examples in any case. For Anki text
        // they are gathered only with details on, so an example without an answer cannot fail a
        // plain Anki export.
        if (csv || options.include_details) {
            auto lines = example_lines(card, answer);
            if (!lines) return std::unexpected(std::move(lines.error()));
            examples = std::move(*lines);
        }
        if (csv) {
            // The order must match the header record above. The apostrophe is added first and
            // quoting comes after, so it ends up inside the quotes.
            const std::array<std::string, 6> record{
                spreadsheet_literal(card.text.view()), spreadsheet_literal(back->view()),
                spreadsheet_literal(reading),          spreadsheet_literal(note),
                spreadsheet_literal(examples),         spreadsheet_literal(joined_tags(card.tags)),
            };
            append_delimited_record(out, record, ',');
        } else {
            std::string full_back = back->str();
            if (options.include_details) {
                // Empty details are skipped so they leave no gap. Joining happens before
                // anki_html, which turns each "\n\n" into two breaks: back "dog" with reading
                // "inu" becomes "dog<br><br>inu".
                for (const std::string* detail : std::array<const std::string*, 3>{&reading, &note, &examples}) {
                    if (detail->empty()) continue;
                    full_back += "\n\n";
                    full_back += *detail;
                }
            }
            const std::array<std::string, 3> record{anki_html(card.text.view()), anki_html(full_back),
                                                    joined_tags(card.tags)};
            // Once through anki_html, the front and back hold no quotes or line breaks, so only a
            // tab inside them still calls for quoting.
            append_delimited_record(out, record, '\t');
        }
    }
    return out;
}

// Names the system keeps for devices, compared in upper case: CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, and COM or LPT with one digit 1 to 9 or a superscript 1 to 3.
bool is_reserved_device_name(std::string_view stem) {
    const std::string upper = text::to_upper_case(stem);
    for (std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (upper == name) return true;
    }
    if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
    // "COM" alone leaves an empty rest and "COM10" leaves two digits, so neither is reserved,
    // while "com1" is. The superscripts take two bytes each in UTF-8, so they are compared as
    // strings and not by the one-byte test.
    const std::string_view digit = std::string_view(upper).substr(3);
    if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
    return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

// Drops control characters and the characters Windows forbids in file names. Both slashes are
// among them, so a title cannot add a folder to the name.
bool dropped_from_file_name(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    return std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos;
}

}  // namespace

std::string_view export_extension(ExportFormat format) {
    switch (format) {
        case ExportFormat::json: return "json";
        case ExportFormat::csv: return "csv";
        case ExportFormat::anki: return "txt";
    }
    return "json";
}

// The answer language and the details option have no effect on JSON, which takes the whole deck.
std::expected<std::string, ExportError> export_content(const model::Deck& deck, const ExportOptions& options) {
    if (options.format != ExportFormat::json) return table_content(deck, options);
    auto bytes = deck_file::write_deck_file(deck);
    if (!bytes) return std::unexpected(ExportError{bytes.error().message()});
    return std::move(*bytes);
}

std::string default_export_file_name(std::string_view title, ExportFormat format) {
    std::string kept;
    std::size_t characters = 0;
    for_each_character(title, [&](char32_t c, std::string_view bytes) {
        if (dropped_from_file_name(c)) return true;
        kept += bytes;
        // Dropped characters do not use up the limit; the walk stops right after the 120th kept
        // one.
        return ++characters < kMaxFileNameCharacters;
    });
    // Trimming follows the cut, because the cut itself can leave a space or dot at the end. A
    // title of only spaces and dots finds no first character, and that case must be tested before
    // substr, which throws on such a position.
    const std::size_t first = kept.find_first_not_of(" .");
    const std::string cleaned =
        first == std::string::npos ? std::string() : kept.substr(first, kept.find_last_not_of(" .") - first + 1);
    std::string base;
    if (cleaned.empty()) {
        base = "cards";
    } else if (is_reserved_device_name(std::string_view(cleaned).substr(0, cleaned.find('.')))) {
        // Only the part before the first dot is checked, since Windows reserves a device name even
        // with an extension: "COM1.notes" becomes "cards-COM1.notes".
        base = "cards-" + cleaned;
    } else {
        base = cleaned;
    }
    return fmt::format("{}.{}", base, export_extension(format));
}

void append_delimited_record(std::string& out, std::span<const std::string> fields, char delimiter) {
    bool first = true;
    for (const auto& field : fields) {
        if (!first) out += delimiter;
        first = false;
        // Fields are quoted only when they hold the delimiter, a quote or a line break. With a
        // comma as delimiter, a"b is written as "a""b", which CsvReader reads back as a"b.
        const bool quoted = field.find_first_of(std::string{delimiter, '"', '\r', '\n'}) != std::string::npos;
        if (!quoted) {
            out += field;
            continue;
        }
        out += '"';
        for (char c : field) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    out += "\r\n";
}

// The counterpart of strip_spreadsheet_literal: "=1+1" becomes "'=1+1", which a spreadsheet shows
// as text instead of calculating it.
std::string spreadsheet_literal(std::string_view value) {
    if (!looks_like_formula(value)) return std::string(value);
    std::string out;
    out.reserve(value.size() + 1);
    out += '\'';
    out += value;
    return out;
}

std::string anki_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // A single pass over the input, so the "&" of an entity just written is not escaped again.
    // Bytes of multi-byte characters match no case and pass through unchanged.
    for (char c : text) {
        switch (c) {
            case '\n': out += "<br>"; break;
            // Dropped so that CR LF gives one "<br>"; a lone CR therefore leaves no break.
            case '\r': break;
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace fernwick_core::transfer
