/*
 * Splits HTML text into start tags, end tags and runs of characters, one token per call to next(),
 * and drops comments and document types. next() drives run(), a state machine over the normalised
 * input that gathers characters in text_ and the current tag in a few shared fields, then stops
 * when a tag is complete or the input ends. State and position persist between calls, so each run
 * resumes where the last one stopped. After a start tag whose content is raw text or script, the
 * caller must call switch_to() before asking for the next token, because finishing a tag returns
 * the machine to ordinary data.
 */
#include "fernwick_core/transfer/html_tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "fernwick_core/text.hpp"
#include "transfer/html_references.hpp"

namespace fernwick_core::transfer {

// The less_than and end_tag_open states stand for markup that has been consumed but not yet
// settled. When it turns out to be plain text, the state that gives up must write the held "<" or
// "</" to text_ itself, or those characters are lost. The script_double_escaped states hold
// nothing back, since "<" goes to text_ at once there.
enum class HtmlTokenizer::State : unsigned char {
    data,
    tag_open,
    end_tag_open,
    tag_name,
    rawtext,
    rawtext_less_than,
    rawtext_end_tag_open,
    rawtext_end_tag_name,
    script,
    script_less_than,
    script_end_tag_open,
    script_end_tag_name,
    script_escape_start,
    script_escape_start_dash,
    script_escaped,
    script_escaped_dash,
    script_escaped_dash_dash,
    script_escaped_less_than,
    script_escaped_end_tag_open,
    script_escaped_end_tag_name,
    script_double_escape_start,
    script_double_escaped,
    script_double_escaped_dash,
    script_double_escaped_dash_dash,
    script_double_escaped_less_than,
    script_double_escape_end,
    before_attribute_name,
    attribute_name,
    after_attribute_name,
    before_attribute_value,
    attribute_value_double_quoted,
    attribute_value_single_quoted,
    attribute_value_unquoted,
    after_attribute_value_quoted,
    self_closing_start_tag,
    bogus_comment,
    markup_declaration_open,
    comment_start,
    comment_start_dash,
    comment,
    comment_less_than,
    comment_less_than_bang,
    comment_less_than_bang_dash,
    comment_less_than_bang_dash_dash,
    comment_end_dash,
    comment_end,
    comment_end_bang,
    // Every state of a document type ends at the next ">" (or the end of the input), and its name
    // and identifiers are not kept, so one state stands for all of them.
    doctype,
};

namespace {

// Input bytes are widened through unsigned char to 0-255, so -1 cannot collide with a real byte.
// Without that cast a 0xFF byte would look like the end wherever char is signed. As -1 also fails
// the character tests below, a state may run them before it checks for the end.
constexpr int end_of_input = -1;
constexpr std::string_view replacement_character = "\xEF\xBF\xBD";
using text::utf8_byte_order_mark;

bool is_ascii_upper(int c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(int c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_alpha(int c) { return is_ascii_upper(c) || is_ascii_lower(c); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_ascii_hex_digit(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Tab, LF, FF and space; CR is gone after the line breaks were normalised.
bool is_tag_white_space(int c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
// Bytes of 0x80 and above pass through unchanged, so multi-byte UTF-8 characters in names survive
// the lower-casing.
char to_ascii_lower(int c) { return static_cast<char>(is_ascii_upper(c) ? c - 'A' + 'a' : c); }

// Expects a code point up to 0x10FFFF that is no surrogate; numeric_reference_value() ensures this
// for numeric references. For U+20AC the three-byte branch gives 0xE0 | 2 = E2, 0x80 | 0x02 = 82
// and 0x80 | 0x2C = AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// What a numeric reference to 0x80-0x9F stands for (the windows-1252 characters); 0 where the
// number stands for itself.
constexpr std::array<char32_t, 32> c1_replacements{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Zero, surrogates and numbers past the last code point become U+FFFD, so the result can be
// encoded as UTF-8. For 128 (0x80) entry 0 of the table gives U+20AC, while 129 has a 0 entry and
// stays U+0081.
char32_t numeric_reference_value(std::uint32_t number) {
    if (number == 0 || number > 0x10FFFF || (number >= 0xD800 && number <= 0xDFFF)) return 0xFFFD;
    if (number >= 0x80 && number <= 0x9F && c1_replacements[number - 0x80] != 0) return c1_replacements[number - 0x80];
    return number;
}

}  // namespace

// The input is copied into input_, so the caller's view need not outlive the constructor. One
// leading byte order mark is removed; a second one would stay as text.
HtmlTokenizer::HtmlTokenizer(std::string_view input) : state_(State::data) {
    if (input.starts_with(utf8_byte_order_mark)) input.remove_prefix(utf8_byte_order_mark.size());
    // The standard's input stream: CR LF and a lone CR each become one LF.
    input_.reserve(input.size());
    // "a\r\nb\rc" becomes "a\nb\nc". The output is never longer than the input, so the reservation
    // above suffices. Later code relies on this step, as is_tag_white_space() does not know CR.
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '\r') {
            input_.push_back('\n');
            if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
        } else {
            input_.push_back(input[i]);
        }
    }
}

// Call this after next() has returned the start tag and before the following call. emit_tag() has
// already set the data state, and the run that reads the element's content has not begun yet.
// There is no matching call to leave the mode: the end tag that closes the element goes through
// emit_tag() too and restores data.
void HtmlTokenizer::switch_to(HtmlTextState state) {
    state_ = state == HtmlTextState::rawtext ? State::rawtext : State::script;
}

// Copies the shared tag fields instead of moving them, so they stay intact until start_tag_token()
// resets them. An end tag's attributes are parsed like a start tag's but left out of the token,
// whereas self_closing is reported for both kinds.
HtmlToken HtmlTokenizer::tag_token() const {
    HtmlToken token;
    token.kind = end_tag_ ? HtmlToken::Kind::end_tag : HtmlToken::Kind::start_tag;
    token.text = tag_name_;
    if (!end_tag_) token.attributes = attributes_;
    token.self_closing = self_closing_;
    return token;
}

// One run can yield two tokens. For "hi<b>" run() returns true with "hi" in text_, so the
// characters go out first and tag_pending_ keeps the tag for the next call. The pending tag must
// be returned before run() is entered again, since another run could overwrite the tag fields.
HtmlToken HtmlTokenizer::next() {
    if (tag_pending_) {
        tag_pending_ = false;
        return tag_token();
    }
    // Once the end has been reached, each further call gives a default token, so calling again is
    // harmless.
    if (finished_) return {};
    text_.clear();
    const bool tag = run();
    // Set before the text is returned, because trailing text and the end of the input come from
    // the same run: this call returns the text and the next one the default token.
    if (!tag) finished_ = true;
    if (!text_.empty()) {
        tag_pending_ = tag;
        return HtmlToken{HtmlToken::Kind::characters, text_, {}, false};
    }
    return tag ? tag_token() : HtmlToken{};
}

// Resets what the previous tag left behind. last_start_tag_ is deliberately not touched, since an
// end tag inside raw text or script still has to be compared with it.
void HtmlTokenizer::start_tag_token(bool end_tag) {
    end_tag_ = end_tag;
    self_closing_ = false;
    tag_name_.clear();
    attributes_.clear();
    // A fresh set rather than clear(): clearing keeps every bucket an earlier tag with many
    // attributes made, and empties them all again at each of the tags that follow.
    if (!attribute_names_.empty()) attribute_names_ = {};
    attribute_open_ = false;
}

// An attribute stays open after its value has been read and is stored only here, when the next
// attribute starts or the tag ends. Clearing the flag makes a second call do nothing, so the
// moved-from attribute_ is not stored again.
void HtmlTokenizer::close_attribute() {
    if (attribute_open_ && attribute_kept_) attributes_.push_back(std::move(attribute_));
    attribute_open_ = false;
}

// Stores the previous attribute first, since attribute_ is reused for the new one. The new one
// counts as not kept until leave_attribute_name() has seen its full name.
void HtmlTokenizer::start_attribute() {
    close_attribute();
    attribute_ = {};
    attribute_open_ = true;
    attribute_kept_ = false;
}

// The states return this result directly, so its true is what tells next() that a tag is complete.
// The last attribute has to be closed here, as no further attribute follows to do it.
bool HtmlTokenizer::emit_tag() {
    close_attribute();
    // Only start tags are remembered: this is the name that an end tag must repeat to close raw
    // text or script.
    if (!end_tag_) last_start_tag_ = tag_name_;
    state_ = State::data;
    return true;
}

// A name that the tag already has drops the new attribute (its value is read and discarded).
void HtmlTokenizer::leave_attribute_name() {
    // Needs the complete name, so it runs where the name ends and not where it starts. In "<a x=1
    // X=2>" both names are lower-cased to "x", the second insert reports false, and
    // close_attribute() then skips that attribute.
    if (attribute_open_ && !attribute_kept_) attribute_kept_ = attribute_names_.insert(attribute_.name).second;
}

// Inside raw text and script an end tag counts only if it names the element that was opened. With
// no start tag seen so far nothing matches, and the characters stay text.
bool HtmlTokenizer::appropriate_end_tag() const { return !last_start_tag_.empty() && tag_name_ == last_start_tag_; }

// After "&": a named or numeric reference is decoded into `out`; anything else leaves the "&" as
// text, and the characters after it are read again by the state that met it. Alphanumerics
// after an unknown name are plain text in every such state, so the standard's ambiguous
// ampersand state needs no code of its own.
void HtmlTokenizer::character_reference(std::string& out, bool in_attribute) {
    const std::size_t size = input_.size();
    // Reads past the end as end_of_input, so the lookahead below needs no bounds checks of its
    // own.
    auto at = [&](std::size_t i) -> int { return i < size ? static_cast<unsigned char>(input_[i]) : end_of_input; };
    // The caller has already consumed the "&", so position_ is at the character after it. If
    // nothing is decoded, the "&" must be written to out here.
    const int first = at(position_);
    if (is_ascii_alphanumeric(first)) {
        // The longest name of the table that the input starts with: the candidates share the
        // bytes read so far, and the table is sorted, so each byte narrows a range.
        const auto& table = detail::html_references;
        auto low = table.begin();
        auto high = table.end();
        const detail::HtmlReference* match = nullptr;
        for (std::size_t length = 0; length < detail::longest_html_reference; ++length) {
            const int c = at(position_ + length);
            if (c == end_of_input) break;
            // A name that ends before this byte gets -1 and so sorts ahead of its longer
            // relatives, which matches the order of the sorted table.
            auto key = [length](const detail::HtmlReference& reference) {
                return reference.name.size() > length ? static_cast<int>(static_cast<unsigned char>(reference.name[length])) : -1;
            };
            // First skip the names whose byte is smaller than c, then cut off those whose byte is
            // larger. What remains between low and high shares all the bytes read so far. The
            // second search depends on the first, as it starts from the new low.
            low = std::partition_point(low, high, [&](const detail::HtmlReference& r) { return key(r) < c; });
            high = std::partition_point(low, high, [&](const detail::HtmlReference& r) { return key(r) <= c; });
            if (low == high) break;
            // The shortest name of the range comes first, so a name that ends exactly here can
            // only be at low. The loop goes on after a match because a longer name may follow; if
            // none does, the last match stands.
            if (low->name.size() == length + 1) match = &*low;
        }
        if (!match) {
            out.push_back('&');
            return;
        }
        const std::size_t length = match->name.size();
        const int following = at(position_ + length);
        // With "copy" in the table, "?a=1&copy=2" in an attribute keeps "&copy" as text because
        // "=" follows, so the query string is not damaged. In ordinary text the same characters
        // are decoded. A name that ends in ";" is decoded in both places.
        if (in_attribute && match->name.back() != ';' && (following == '=' || is_ascii_alphanumeric(following))) {
            // Legacy names inside attribute values stay text when a name character or "=" follows.
            out.push_back('&');
            out.append(input_, position_, length);
            position_ += length;
            return;
        }
        append_utf8(out, match->first);
        // Some names stand for two code points; a second value of 0 means there is just one.
        if (match->second != 0) append_utf8(out, match->second);
        position_ += length;
        return;
    }
    if (first != '#') {
        out.push_back('&');
        return;
    }
    std::size_t i = position_ + 1;
    // i runs ahead of position_ so that the failure branch below can still copy everything from
    // the "#" on.
    const bool hex = at(i) == 'x' || at(i) == 'X';
    if (hex) ++i;
    const int digit = at(i);
    if (hex ? !is_ascii_hex_digit(digit) : !is_ascii_digit(digit)) {
        // No digits: "&#" or "&#x" stays as text.
        out.push_back('&');
        out.append(input_, position_, i - position_);
        position_ = i;
        return;
    }
    std::uint32_t number = 0;
    for (int c = at(i); hex ? is_ascii_hex_digit(c) : is_ascii_digit(c); c = at(++i)) {
        // Setting bit 0x20 folds upper case to lower: "F" (0x46) becomes "f" (0x66), which gives 5
        // + 10 = 15.
        const std::uint32_t value = is_ascii_digit(c) ? static_cast<std::uint32_t>(c - '0')
                                                      : static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
        // Past the last code point the exact number no longer matters.
        number = std::min<std::uint32_t>(number * (hex ? 16 : 10) + value, 0x110000);
    }
    // The semicolon is optional, so "&#65 " and "&#65;" both give "A".
    if (at(i) == ';') ++i;
    position_ = i;
    append_utf8(out, numeric_reference_value(number));
}

// Runs the states until a tag is complete (true) or the input ends (false); characters go to
// text_.
bool HtmlTokenizer::run() {
    const std::size_t size = input_.size();
    for (;;) {
        // Comments do not end a run, so "a<!--x-->b" comes out as the single text "ab". At the end
        // of the input c stays end_of_input, and a state that does not return on it must move to
        // one that does, or the loop would never finish.
        const int c = position_ < size ? static_cast<unsigned char>(input_[position_]) : end_of_input;
        // Each case either consumes c (++position_) or leaves it to be read again in the new state.
        switch (state_) {
            case State::data: {
                if (c == end_of_input) return false;
                ++position_;
                // A NUL matches none of the branches and is dropped here, while raw text, script,
                // names and attribute values turn it into U+FFFD.
                if (c == '&') {
                    character_reference(text_, false);
                } else if (c == '<') {
                    state_ = State::tag_open;
                } else if (c != 0) {
                    // The run up to the next byte that means something here.
                    std::size_t end = position_;
                    while (end < size && input_[end] != '&' && input_[end] != '<' && input_[end] != '\0') ++end;
                    // c was consumed above, so it is added on its own and the rest of the run
                    // copied in one go. For "ab<" that is "a", then "b", and position_ stops at
                    // the "<".
                    text_.push_back(static_cast<char>(c));
                    text_.append(input_, position_, end - position_);
                    position_ = end;
                }
                break;
            }
            // In "a < b" the space after "<" starts no markup, so "<" becomes text and the space
            // is read again as data. A letter is also left unread, as tag_name collects it as the
            // first character of the name.
            case State::tag_open:
                if (c == '!') {
                    ++position_;
                    state_ = State::markup_declaration_open;
                } else if (c == '/') {
                    ++position_;
                    state_ = State::end_tag_open;
                } else if (is_ascii_alpha(c)) {
                    start_tag_token(false);
                    state_ = State::tag_name;
                } else if (c == '?') {
                    state_ = State::bogus_comment;
                } else {
                    text_.push_back('<');
                    state_ = State::data;
                }
                break;
            // "</>" disappears altogether, "</3>" is skipped as a bogus comment, and "</" at the
            // very end of the input stays as text.
            case State::end_tag_open:
                if (is_ascii_alpha(c)) {
                    start_tag_token(true);
                    state_ = State::tag_name;
                } else if (c == '>') {
                    ++position_;
                    state_ = State::data;
                } else if (c == end_of_input) {
                    text_.append("</");
                    state_ = State::data;
                } else {
                    state_ = State::bogus_comment;
                }
                break;
            case State::tag_name:
                // An unfinished tag at the end of the input is dropped; next() still returns the
                // text that came before it.
                if (c == end_of_input) return false;
                ++position_;
                if (is_tag_white_space(c)) {
                    state_ = State::before_attribute_name;
                } else if (c == '/') {
                    state_ = State::self_closing_start_tag;
                } else if (c == '>') {
                    return emit_tag();
                } else if (c == 0) {
                    // Apart from white space, "/", ">" and NUL, any byte belongs to the name, so
                    // "<a<b>" is one tag named "a<b".
                    tag_name_.append(replacement_character);
                } else {
                    tag_name_.push_back(to_ascii_lower(c));
                }
                break;

            // --- RAWTEXT ---
            case State::rawtext:
                if (c == end_of_input) return false;
                ++position_;
                // "&" has no branch of its own, so character references in raw text stay
                // undecoded.
                if (c == '<') {
                    state_ = State::rawtext_less_than;
                } else if (c == 0) {
                    text_.append(replacement_character);
                } else {
                    text_.push_back(static_cast<char>(c));
                }
                break;
            case State::rawtext_less_than:
                if (c == '/') {
                    ++position_;
                    // buffer_ will hold the letters of the possible end tag as they were written.
                    // tag_name_ holds them in lower case and could not restore the text if the
                    // name does not match.
                    buffer_.clear();
                    state_ = State::rawtext_end_tag_open;
                } else {
                    text_.push_back('<');
                    state_ = State::rawtext;
                }
                break;
            case State::script_less_than:
                if (c == '/') {
                    ++position_;
                    buffer_.clear();
                    state_ = State::script_end_tag_open;
                } else if (c == '!') {
                    ++position_;
                    // These two characters are text whatever comes next, so they are written at
                    // once and the following states owe nothing back.
                    text_.append("<!");
                    state_ = State::script_escape_start;
                } else {
                    text_.push_back('<');
                    state_ = State::script;
                }
                break;
            case State::script_escaped_less_than:
                if (c == '/') {
                    ++position_;
                    buffer_.clear();
                    state_ = State::script_escaped_end_tag_open;
                } else if (is_ascii_alpha(c)) {
                    // buffer_ now collects the name after "<", to see whether it is "script". The
                    // letter is not consumed, so that script_double_escape_start adds it to both
                    // buffer_ and text_.
                    buffer_.clear();
                    text_.push_back('<');
                    state_ = State::script_double_escape_start;
                } else {
                    text_.push_back('<');
                    state_ = State::script_escaped;
                }
                break;
            case State::rawtext_end_tag_open:
            case State::script_end_tag_open:
            case State::script_escaped_end_tag_open: {
                // Three modes share this code. Both target states are worked out before state_
                // changes, so that a failed end tag returns to the mode it came from.
                const State name_state = state_ == State::rawtext_end_tag_open  ? State::rawtext_end_tag_name
                                         : state_ == State::script_end_tag_open ? State::script_end_tag_name
                                                                                : State::script_escaped_end_tag_name;
                const State text_state = state_ == State::rawtext_end_tag_open  ? State::rawtext
                                         : state_ == State::script_end_tag_open ? State::script
                                                                                : State::script_escaped;
                if (is_ascii_alpha(c)) {
                    // The fields of the earlier start tag can be reset here, as next() has
                    // returned that token before this run began.
                    start_tag_token(true);
                    state_ = name_state;
                } else {
                    text_.append("</");
                    state_ = text_state;
                }
                break;
            }
            case State::rawtext_end_tag_name:
            case State::script_end_tag_name:
            case State::script_escaped_end_tag_name: {
                // After a "<style>" start tag, "</STYLE >" matches, since the name was
                // lower-cased. "</styles>" does not: at ">" the name is "styles", so "</styles"
                // returns to the text and ">" is read again there. White space, "/" or ">" after a
                // wrong name thus falls through to the last branch.
                if (is_tag_white_space(c) && appropriate_end_tag()) {
                    ++position_;
                    state_ = State::before_attribute_name;
                } else if (c == '/' && appropriate_end_tag()) {
                    ++position_;
                    state_ = State::self_closing_start_tag;
                } else if (c == '>' && appropriate_end_tag()) {
                    ++position_;
                    return emit_tag();
                } else if (is_ascii_alpha(c)) {
                    ++position_;
                    tag_name_.push_back(to_ascii_lower(c));
                    buffer_.push_back(static_cast<char>(c));
                } else {
                    // Also reached at the end of the input, so that a cut-off "</sty" is kept as
                    // text before the text state returns.
                    text_.append("</");
                    text_.append(buffer_);
                    state_ = state_ == State::rawtext_end_tag_name  ? State::rawtext
                             : state_ == State::script_end_tag_name ? State::script
                                                                    : State::script_escaped;
                }
                break;
            }

            // --- Script data ---
            case State::script:
                if (c == end_of_input) return false;
                ++position_;
                // As in raw text, references are not decoded. The difference is that "<!" after
                // this point can open an escaped section.
                if (c == '<') {
                    state_ = State::script_less_than;
                } else if (c == 0) {
                    text_.append(replacement_character);
                } else {
                    text_.push_back(static_cast<char>(c));
                }
                break;
            // Two dashes must follow "<!" directly; anything else goes back to plain script
            // unread. After the second dash the state is already script_escaped_dash_dash, so in
            // "<!-->" the same two dashes also serve to close the section.
            case State::script_escape_start:
            case State::script_escape_start_dash:
                if (c == '-') {
                    ++position_;
                    text_.push_back('-');
                    state_ = state_ == State::script_escape_start ? State::script_escape_start_dash
                                                                  : State::script_escaped_dash_dash;
                } else {
                    state_ = State::script;
                }
                break;
            case State::script_escaped:
            case State::script_escaped_dash:
            case State::script_escaped_dash_dash: {
                if (c == end_of_input) return false;
                ++position_;
                // The branches below depend on how many dashes came before c, so the old state is
                // kept before state_ is overwritten.
                const State was = state_;
                if (c == '-') {
                    text_.push_back('-');
                    // Further dashes stay in the two-dash state, so "--->" ends the section just
                    // as "-->" does.
                    state_ = was == State::script_escaped ? State::script_escaped_dash : State::script_escaped_dash_dash;
                } else if (c == '<') {
                    // "<" is not written to text_ yet, because an end tag can still close the
                    // element from here. script_escaped_less_than and the states after it write it
                    // if it proves to be text.
                    state_ = State::script_escaped_less_than;
                } else if (c == '>' && was == State::script_escaped_dash_dash) {
                    text_.push_back('>');
                    state_ = State::script;
                } else {
                    if (c == 0) {
                        text_.append(replacement_character);
                    } else {
                        text_.push_back(static_cast<char>(c));
                    }
                    state_ = State::script_escaped;
                }
                break;
            }
            case State::script_double_escape_start:
            case State::script_double_escape_end: {
                // Entering and leaving the double escaped section use the same test and differ
                // only in direction. In "<!--<script>" buffer_ is "script" at ">", so the section
                // begins; the later "</script>" brings back script_escaped without ending the
                // element. With "<scripts>" the names differ and the mode stays as it was.
                const bool starting = state_ == State::script_double_escape_start;
                const State inside = starting ? State::script_escaped : State::script_double_escaped;
                if (is_tag_white_space(c) || c == '/' || c == '>') {
                    ++position_;
                    text_.push_back(static_cast<char>(c));
                    if (buffer_ == "script") {
                        state_ = starting ? State::script_double_escaped : State::script_escaped;
                    } else {
                        state_ = inside;
                    }
                } else if (is_ascii_alpha(c)) {
                    ++position_;
                    // The comparison needs lower case, but the text must keep the letters as
                    // written, hence the two forms.
                    buffer_.push_back(to_ascii_lower(c));
                    text_.push_back(static_cast<char>(c));
                } else {
                    state_ = inside;
                }
                break;
            }
            case State::script_double_escaped:
            case State::script_double_escaped_dash:
            case State::script_double_escaped_dash_dash: {
                if (c == end_of_input) return false;
                ++position_;
                const State was = state_;
                if (c == '-') {
                    text_.push_back('-');
                    state_ = was == State::script_double_escaped ? State::script_double_escaped_dash
                                                                 : State::script_double_escaped_dash_dash;
                } else if (c == '<') {
                    // Written at once, unlike in script_escaped: no end tag is recognised in this
                    // section, so "<" is certain to be text.
                    text_.push_back('<');
                    state_ = State::script_double_escaped_less_than;
                } else if (c == '>' && was == State::script_double_escaped_dash_dash) {
                    text_.push_back('>');
                    state_ = State::script;
                } else {
                    if (c == 0) {
                        text_.append(replacement_character);
                    } else {
                        text_.push_back(static_cast<char>(c));
                    }
                    state_ = State::script_double_escaped;
                }
                break;
            }
            case State::script_double_escaped_less_than:
                // Only a "/" matters here, as it may begin the "</script" that leaves the section.
                // Any other character is read again, with nothing to restore.
                if (c == '/') {
                    ++position_;
                    buffer_.clear();
                    text_.push_back('/');
                    state_ = State::script_double_escape_end;
                } else {
                    state_ = State::script_double_escaped;
                }
                break;

            // --- Attributes ---
            case State::before_attribute_name:
                if (is_tag_white_space(c)) {
                    ++position_;
                } else if (c == '/' || c == '>' || c == end_of_input) {
                    // None of these is consumed, as after_attribute_name already handles all
                    // three: it goes on to the self-closing state, emits the tag or returns at the
                    // end.
                    state_ = State::after_attribute_name;
                } else {
                    start_attribute();
                    // A leading "=" is part of the name and has to be consumed here, because
                    // attribute_name would take it as the end of an empty name. "<a ==b>"
                    // therefore has an attribute named "=" with the value "b".
                    if (c == '=') {
                        ++position_;
                        attribute_.name.push_back('=');
                    }
                    state_ = State::attribute_name;
                }
                break;
            case State::attribute_name:
                if (is_tag_white_space(c) || c == '/' || c == '>' || c == end_of_input) {
                    // The name is complete, so this is the place for the duplicate check. The
                    // delimiter is left for after_attribute_name.
                    leave_attribute_name();
                    state_ = State::after_attribute_name;
                } else {
                    ++position_;
                    if (c == '=') {
                        leave_attribute_name();
                        state_ = State::before_attribute_value;
                    } else if (c == 0) {
                        attribute_.name.append(replacement_character);
                    } else {
                        attribute_.name.push_back(to_ascii_lower(c));
                    }
                }
                break;
            case State::after_attribute_name:
                if (c == end_of_input) return false;
                if (is_tag_white_space(c)) {
                    ++position_;
                } else if (c == '/') {
                    ++position_;
                    state_ = State::self_closing_start_tag;
                } else if (c == '=') {
                    // The attribute is still open at this point, which is why "x = 1" works with
                    // white space before the "=".
                    ++position_;
                    state_ = State::before_attribute_value;
                } else if (c == '>') {
                    ++position_;
                    return emit_tag();
                } else {
                    // Another name follows directly, so the previous attribute had no value and is
                    // stored with an empty one.
                    start_attribute();
                    state_ = State::attribute_name;
                }
                break;
            case State::before_attribute_value:
                if (is_tag_white_space(c)) {
                    ++position_;
                } else if (c == '"') {
                    ++position_;
                    state_ = State::attribute_value_double_quoted;
                } else if (c == '\'') {
                    ++position_;
                    state_ = State::attribute_value_single_quoted;
                } else if (c == '>') {
                    // "<a x=>" ends the tag and leaves x with an empty value.
                    ++position_;
                    return emit_tag();
                } else {
                    // The character is not consumed, as it is the first one of the value. The end
                    // of the input also comes this way and is handled by the unquoted state.
                    state_ = State::attribute_value_unquoted;
                }
                break;
            case State::attribute_value_double_quoted:
            case State::attribute_value_single_quoted: {
                if (c == end_of_input) return false;
                ++position_;
                const char quote = state_ == State::attribute_value_double_quoted ? '"' : '\'';
                // Only the matching quote ends the value; ">" and the other kind of quote are
                // ordinary characters here.
                if (c == quote) {
                    state_ = State::after_attribute_value_quoted;
                } else if (c == '&') {
                    character_reference(attribute_.value, true);
                } else if (c == 0) {
                    attribute_.value.append(replacement_character);
                } else {
                    attribute_.value.push_back(static_cast<char>(c));
                }
                break;
            }
            case State::attribute_value_unquoted:
                if (c == end_of_input) return false;
                ++position_;
                // "/" is not special in an unquoted value: "<a href=/b/>" gives the value "/b/"
                // and the tag is not self-closing.
                if (is_tag_white_space(c)) {
                    state_ = State::before_attribute_name;
                } else if (c == '&') {
                    character_reference(attribute_.value, true);
                } else if (c == '>') {
                    return emit_tag();
                } else if (c == 0) {
                    attribute_.value.append(replacement_character);
                } else {
                    attribute_.value.push_back(static_cast<char>(c));
                }
                break;
            case State::after_attribute_value_quoted:
                if (c == end_of_input) return false;
                if (is_tag_white_space(c)) {
                    ++position_;
                    state_ = State::before_attribute_name;
                } else if (c == '/') {
                    ++position_;
                    state_ = State::self_closing_start_tag;
                } else if (c == '>') {
                    ++position_;
                    return emit_tag();
                } else {
                    // A missing space is tolerated: in x="1"y="2" the "y" is read again as the
                    // start of a new attribute.
                    state_ = State::before_attribute_name;
                }
                break;
            case State::self_closing_start_tag:
                if (c == end_of_input) return false;
                // The "/" counts only when ">" follows directly. In "<br / >" the space leads back
                // to before_attribute_name, which ignores the slash, so self_closing_ stays false.
                if (c == '>') {
                    ++position_;
                    self_closing_ = true;
                    return emit_tag();
                }
                state_ = State::before_attribute_name;
                break;

            // --- Comments and document types, read to their end and dropped ---
            case State::bogus_comment:
            case State::doctype: {
                const std::size_t close = input_.find('>', position_);
                // Without a closing ">" the rest of the input is swallowed, and next() returns
                // just the text gathered so far.
                if (close == std::string::npos) return false;
                position_ = close + 1;
                state_ = State::data;
                break;
            }
            case State::markup_declaration_open: {
                const std::string_view ahead = std::string_view(input_).substr(position_);
                auto doctype_keyword = [&] {
                    constexpr std::string_view keyword = "doctype";
                    if (ahead.size() < keyword.size()) return false;
                    for (std::size_t i = 0; i < keyword.size(); ++i) {
                        if (to_ascii_lower(static_cast<unsigned char>(ahead[i])) != keyword[i]) return false;
                    }
                    return true;
                };
                // c is not enough to decide here, so the code looks further ahead and moves
                // position_ only once a whole marker has matched.
                if (ahead.starts_with("--")) {
                    position_ += 2;
                    state_ = State::comment_start;
                } else if (doctype_keyword()) {
                    // Skips the seven letters of "doctype", which matched in either case.
                    position_ += 7;
                    state_ = State::doctype;
                } else {
                    // "[CDATA[" outside foreign content is a bogus comment as well.
                    state_ = State::bogus_comment;
                }
                break;
            }
            case State::comment_start:
                if (c == '-') {
                    ++position_;
                    state_ = State::comment_start_dash;
                } else if (c == '>') {
                    // "<!-->" is a complete, empty comment, and comment_start_dash accepts
                    // "<!--->" in the same way. Without these two cases the text that follows
                    // would be read as part of the comment.
                    ++position_;
                    state_ = State::data;
                } else {
                    state_ = State::comment;
                }
                break;
            case State::comment_start_dash:
                if (c == end_of_input) return false;
                if (c == '-') {
                    ++position_;
                    state_ = State::comment_end;
                } else if (c == '>') {
                    ++position_;
                    state_ = State::data;
                } else {
                    state_ = State::comment;
                }
                break;
            case State::comment: {
                if (c == end_of_input) return false;
                ++position_;
                if (c == '<') {
                    state_ = State::comment_less_than;
                } else if (c == '-') {
                    state_ = State::comment_end_dash;
                } else {
                    // Only "<" and "-" can change the state, so everything before the next of them
                    // is skipped in one step. If neither is left, position_ moves to the end and
                    // the next pass returns.
                    const std::size_t next = input_.find_first_of("<-", position_);
                    position_ = next == std::string::npos ? size : next;
                }
                break;
            }
            case State::comment_less_than:
                if (c == '!') {
                    ++position_;
                    state_ = State::comment_less_than_bang;
                } else if (c == '<') {
                    // Staying in this state lets the last "<" of a run such as "<<!--" be the one
                    // that counts.
                    ++position_;
                } else {
                    // The character is left unread, so a "-" after "<" can still begin the closing
                    // "-->".
                    state_ = State::comment;
                }
                break;
            case State::comment_less_than_bang:
                if (c == '-') {
                    ++position_;
                    state_ = State::comment_less_than_bang_dash;
                } else {
                    state_ = State::comment;
                }
                break;
            case State::comment_less_than_bang_dash:
                if (c == '-') {
                    ++position_;
                    state_ = State::comment_less_than_bang_dash_dash;
                } else {
                    // One dash has been seen, so c is judged as the character after a single dash.
                    state_ = State::comment_end_dash;
                }
                break;
            case State::comment_less_than_bang_dash_dash:
                // Passes c on without looking at it: the two dashes already read may close the
                // comment, so "<!-- a <!-->" ends at that ">".
                state_ = State::comment_end;
                break;
            case State::comment_end_dash:
                if (c == end_of_input) return false;
                if (c == '-') {
                    ++position_;
                    state_ = State::comment_end;
                } else {
                    state_ = State::comment;
                }
                break;
            case State::comment_end:
                if (c == end_of_input) return false;
                if (c == '>') {
                    ++position_;
                    state_ = State::data;
                } else if (c == '!') {
                    ++position_;
                    state_ = State::comment_end_bang;
                } else if (c == '-') {
                    // With a third dash the last two still count, so "--->" closes the comment.
                    ++position_;
                } else {
                    state_ = State::comment;
                }
                break;
            case State::comment_end_bang:
                if (c == end_of_input) return false;
                if (c == '-') {
                    ++position_;
                    // "--!" did not close the comment, but this dash may be the first of a new
                    // "--", so it is counted and not skipped. "--!>" on the other hand ends the
                    // comment just like "-->".
                    state_ = State::comment_end_dash;
                } else if (c == '>') {
                    ++position_;
                    state_ = State::data;
                } else {
                    state_ = State::comment;
                }
                break;
        }
    }
}

}  // namespace fernwick_core::transfer
