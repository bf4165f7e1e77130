// An HTML tokenizer that follows the tokenization rules of the HTML standard: the data, tag,
// attribute, comment, document-type and character-reference states, and on request the RAWTEXT
// and script data states (with the script data's escaped states), which a tree builder would
// choose after a start tag such as `style` or `script`. There is no tree builder: the caller
// reads tokens one by one and says which text state follows a start tag.
//
// It reports runs of character data (character references decoded, line breaks normalised to
// LF, NUL characters of the data state dropped), start tags with their attributes (names in
// lower case; of two attributes of the same name the first is kept) and end tags. Comments and
// document types are read by their states so that they end exactly where the standard says, and
// are then dropped with the parse errors: nothing here needs them. Every byte of the input is
// looked at a bounded number of times (a character reference looks at most 32 bytes ahead), so
// the time is linear in the input whatever it holds.
//
// A tokenizer belongs to one thread and reads text the caller keeps alive.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace fernwick_core::transfer {

struct HtmlAttribute {
    std::string name;
    std::string value;
};

struct HtmlToken {
    enum class Kind { characters, start_tag, end_tag, end_of_input };
    Kind kind = Kind::end_of_input;
    /// The characters of a run; the name of a tag (lower case).
    std::string_view text;
    /// The attributes of a start tag.
    std::span<const HtmlAttribute> attributes;
    bool self_closing = false;
};

/// The text states a caller may ask for after a start tag.
enum class HtmlTextState { rawtext, script_data };

class HtmlTokenizer {
public:
    /// The whole input in one piece, UTF-8; a leading byte-order mark is dropped.
    explicit HtmlTokenizer(std::string_view input);

    /// The next token; end_of_input at the end and from then on. What a token refers to stays valid
    /// until the next call.
    HtmlToken next();

    /// Continues in `state` (ended by the end tag that matches the last start tag). Called right
    /// after the start tag that asks for it.
    void switch_to(HtmlTextState state);

    enum class State : unsigned char;

private:
    bool run();
    void start_tag_token(bool end_tag);
    void start_attribute();
    void close_attribute();
    bool emit_tag();
    void leave_attribute_name();
    void character_reference(std::string& out, bool in_attribute);
    bool appropriate_end_tag() const;
    HtmlToken tag_token() const;

    std::string input_;
    std::size_t position_ = 0;
    State state_;
    std::string text_;
    bool tag_pending_ = false;
    bool finished_ = false;

    // The tag being read.
    bool end_tag_ = false;
    bool self_closing_ = false;
    std::string tag_name_;
    std::vector<HtmlAttribute> attributes_;
    std::unordered_set<std::string> attribute_names_;
    HtmlAttribute attribute_;
    bool attribute_open_ = false;
    bool attribute_kept_ = false;

    std::string last_start_tag_;
    std::string buffer_;  // the standard's temporary buffer
};

}  // namespace fernwick_core::transfer
