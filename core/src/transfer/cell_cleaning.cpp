/*
 * Turns one imported cell into trimmed plain text and records which kinds of content were changed
 * or dropped. clean_import_cell drives the steps in a fixed order: strip the spreadsheet
 * apostrophe, convert HTML if the cell is HTML, cut out sound references, then trim. Each step
 * reports through a flag, and the flags become notices only at the end. The formula test here also
 * decides what the export code escapes, so both directions depend on the same rule.
 */
#include "fernwick_core/transfer/cell_cleaning.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "fernwick_core/text.hpp"
#include "fernwick_core/transfer/html_tokenizer.hpp"

namespace fernwick_core::transfer {

namespace {

constexpr std::string_view sound_opening = "[sound:";
// "hr" has to stay in this list: convert_html looks for the answer divider only inside its
// block-tag branch.
constexpr std::array<std::string_view, 9> block_tags{"p", "div", "pre", "hr", "li", "tr", "h1", "h2", "h3"};
constexpr std::array<std::string_view, 6> media_tags{"img", "audio", "video", "source", "embed", "object"};
constexpr std::array<std::string_view, 5> rawtext_tags{"style", "xmp", "iframe", "noembed", "noframes"};

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The first id attribute decides and later ones are not looked at. Its value is compared without
// regard to ASCII case, so id="ANSWER" matches too.
bool is_answer_divider(const HtmlToken& tag) {
    if (tag.text != "hr") return false;
    for (const auto& attribute : tag.attributes) {
        if (attribute.name != "id") continue;
        const std::string_view value = attribute.value;
        constexpr std::string_view answer = "answer";
        return value.size() == answer.size() &&
               std::equal(value.begin(), value.end(), answer.begin(),
                          [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
    }
    return false;
}

// The text that the HTML of a cell shows, and what the conversion met.
struct Converted {
    std::string collected;
    bool tag_seen = false;
    bool media_seen = false;
    bool answer_divider_seen = false;
};

void ensure_line_break(std::string& collected) {
    if (!collected.empty() && collected.back() != '\n') collected.push_back('\n');
}

// On empty text this adds a leading space, which the final trim removes. With it,
// "<td>a</td><td>b</td>" collects " a b " and ends as "a b".
void add_cell_space(std::string& collected) {
    if (collected.empty() || (collected.back() != ' ' && collected.back() != '\n')) collected.push_back(' ');
}

Converted convert_html(std::string_view cell) {
    Converted out;
    HtmlTokenizer tokenizer(cell);
    // While this holds a tag name, text and tags are dropped until the end tag of that name. If
    // that end tag never comes, the rest of the cell is dropped.
    std::optional<std::string> skipping;
    for (HtmlToken token = tokenizer.next(); token.kind != HtmlToken::Kind::end_of_input; token = tokenizer.next()) {
        if (token.kind == HtmlToken::Kind::characters) {
            if (!skipping) out.collected.append(token.text);
            continue;
        }
        // Set before the skipping check, so a tag inside skipped content counts as well.
        out.tag_seen = true;
        const std::string_view name = token.text;
        const bool start = token.kind == HtmlToken::Kind::start_tag;
        if (skipping) {
            if (!start && name == *skipping) skipping.reset();
            continue;
        }
        if (start && name == "br") {
            out.collected.push_back('\n');
        } else if (is_one_of(name, block_tags)) {
            // What stands before the divider is the repeated question, so it is thrown away and
            // only the text after it is kept. Flags already set, such as media_seen, survive the
            // clearing.
            if (start && is_answer_divider(token)) {
                out.collected.clear();
                out.answer_divider_seen = true;
            }
            // Runs for start and end tags alike, yet adjacent blocks give a single break:
            // "<div>a</div><div>b</div>" collects "a\nb\n".
            ensure_line_break(out.collected);
        } else if (name == "td" || name == "th") {
            add_cell_space(out.collected);
        } else if (start && is_one_of(name, media_tags)) {
            // Only the tag is dropped; text between the start and end tags of such an element is
            // still collected.
            out.media_seen = true;
        } else if (start && name == "script") {
            // The name is copied because `name` views the token that the loop overwrites next. The
            // tokenizer must be switched before that next call, so that markup inside the script
            // is not read as ordinary tags.
            skipping = std::string(name);
            tokenizer.switch_to(HtmlTextState::script_data);
        } else if (start && is_one_of(name, rawtext_tags)) {
            skipping = std::string(name);
            tokenizer.switch_to(HtmlTextState::rawtext);
        }
    }
    // No-break space and narrow no-break space become plain spaces.
    std::string& text = out.collected;
    // Compacts in place: `kept` never passes `i`, because a space of two or three bytes shrinks to
    // one and other bytes are copied one for one.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view rest = std::string_view(text).substr(i);
        const std::size_t space = rest.starts_with("\u00A0") ? 2 : rest.starts_with("\u202F") ? 3 : 0;
        if (space != 0) {
            text[kept++] = ' ';
            i += space;
        } else {
            text[kept++] = text[i++];
        }
    }
    text.resize(kept);
    return out;
}

// The text without its "[sound:…]" references; an opening without a later "]" stays, with all
// that follows it.
std::string remove_sound_references(std::string_view text, bool& media_seen) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    for (;;) {
        const std::size_t opening = text.find(sound_opening, position);
        if (opening == std::string_view::npos) break;
        // The search starts after the opening, and both brackets go with the name between them:
        // "a[sound:x.mp3]b" gives "ab".
        const std::size_t closing = text.find(']', opening + sound_opening.size());
        if (closing == std::string_view::npos) break;
        out.append(text.substr(position, opening - position));
        media_seen = true;
        position = closing + 1;
    }
    out.append(text.substr(position));
    return out;
}

}  // namespace

// Keeps each kind once, in the order first met, so one list can be passed for many cells.
void add_notice(std::vector<NoticeKind>& notices, NoticeKind kind) {
    if (std::find(notices.begin(), notices.end(), kind) == notices.end()) notices.push_back(kind);
}

bool looks_like_formula(std::string_view text) {
    if (text.empty()) return false;
    // A leading apostrophe counts so that escaping can be undone: "'=x" is exported as "''=x", and
    // import takes off just one apostrophe.
    if (text[0] == '\'' || text[0] == '\t' || text[0] == '\r' || text[0] == '\n') return true;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // Leading white space and U+FEFF are passed over, so " =1" counts as a formula and "a=1"
        // does not. An ill-formed byte gives a negative `c` and ends the search with false.
        if (c == 0xFEFF || (c >= 0 && text::is_white_space(static_cast<char32_t>(c)))) continue;
        return c == '=' || c == '+' || c == '-' || c == '@';
    }
    return false;
}

StrippedLiteral strip_spreadsheet_literal(std::string_view cell, bool html, bool spreadsheet_literals) {
    // The apostrophe goes only if the rest would have needed one: "'=1" becomes "=1", while
    // "'hello" stays as it is.
    if (spreadsheet_literals && !html && cell.starts_with('\'') && looks_like_formula(cell.substr(1))) {
        return {cell.substr(1), true};
    }
    return {cell, false};
}

std::string clean_import_cell(std::string_view text, bool html, bool spreadsheet_literals,
                              std::vector<NoticeKind>& notices) {
    const StrippedLiteral literal = strip_spreadsheet_literal(text, html, spreadsheet_literals);
    Converted converted;
    bool html_converted = false;
    if (html) {
        converted = convert_html(literal.text);
        // The text can change without a tag, for instance when an inner no-break space becomes a
        // plain space. Both sides are trimmed so that outer white space alone does not raise the
        // notice.
        html_converted = converted.tag_seen ||
                         text::trim_white_space(converted.collected) != text::trim_white_space(literal.text);
    }
    // Runs after the HTML conversion, so a reference split by inline tags has been joined by now
    // and is found.
    const std::string without_sounds =
        remove_sound_references(html ? std::string_view(converted.collected) : literal.text, converted.media_seen);
    std::string result(text::trim_white_space(without_sounds));

    if (html_converted) add_notice(notices, NoticeKind::html_converted);
    if (converted.media_seen) add_notice(notices, NoticeKind::media_removed);
    if (converted.answer_divider_seen) add_notice(notices, NoticeKind::repeated_question_removed);
    if (literal.removed) add_notice(notices, NoticeKind::spreadsheet_literal_removed);
    return result;
}

}  // namespace fernwick_core::transfer
