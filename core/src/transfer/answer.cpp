#include "fernwick_core/transfer/answer.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

#include "fernwick_core/deck_file.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick_core::transfer {
namespace {

using text::utf8_byte_order_mark;
// A key's closing quote lies fewer than this many bytes after its opening quote.
constexpr std::size_t kMaxKeySpan = 65;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The first offset in [from, to) that is not Unicode White_Space, or `to`.
std::size_t skip_white_space(std::string_view text, std::size_t from, std::size_t to) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto i = static_cast<std::int32_t>(from);
    const auto end = static_cast<std::int32_t>(to);
    while (i < end) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            // The ASCII White_Space characters: tab, LF, VT, FF, CR and space.
            if (b != ' ' && (b < 0x09 || b > 0x0D)) break;
            ++i;
            continue;
        }
        std::int32_t next = i;
        UChar32 c;
        U8_NEXT(bytes, next, end, c);
        if (c < 0 || !text::is_white_space(static_cast<char32_t>(c))) break;
        i = next;
    }
    return static_cast<std::size_t>(i);
}

// The line [from, to) trimmed of White_Space at both ends consists only of `fence` at least
// `run` times.
bool closes_fence(std::string_view text, std::size_t from, std::size_t to, char fence, std::size_t run) {
    const std::size_t first = skip_white_space(text, from, to);
    if (first == to || text[first] != fence) return false;
    std::size_t after = first;
    while (after < to && text[after] == fence) ++after;
    return after - first >= run && skip_white_space(text, after, to) == to;
}

std::size_t line_end(std::string_view text, std::size_t from, std::size_t limit) {
    const void* found = std::memchr(text.data() + from, '\n', limit - from);
    return found == nullptr ? limit : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

// What a top-level key says of the object: "cards", or deck metadata.
struct KeyMarks {
    bool cards = false;
    bool metadata = false;
};

void mark_key(std::string_view quoted, KeyMarks& marks) {
    std::string_view key = quoted.substr(1, quoted.size() - 2);
    json::Reader reader(quoted);
    if (key.find('\\') != std::string_view::npos) {
        reader.peek();
        auto decoded = reader.read_string_token();
        if (!decoded) return;  // a key that does not decode says nothing
        key = *decoded;
    }
    if (key == "cards") {
        marks.cards = true;
    } else if (key == "title" || key == "language" || key == "format") {
        marks.metadata = true;
    }
}

// Collects the deck-like objects of one answer.
class CandidateWalk {
public:
    explicit CandidateWalk(std::string_view text) : text_(text) {}

    std::vector<DeckCandidate> run() {
        std::size_t start = 0;
        while (text_.substr(start).starts_with(utf8_byte_order_mark)) start += utf8_byte_order_mark.size();
        walk_lines(start);
        return std::move(found_);
    }

private:
    // The answer outside fenced blocks: fences and objects.
    void walk_lines(std::size_t position) {
        const std::size_t size = text_.size();
        while (position < size) {
            const std::size_t end = line_end(text_, position, size);
            const std::size_t t = skip_white_space(text_, position, end);
            if (t == end) {
                position = end + 1;
                continue;
            }
            const char first = text_[t];
            if (first == '`' || first == '~') {
                const std::size_t run = std::min(text_.find_first_not_of(first, t), end) - t;
                if (run >= 3) {
                    position = fenced_block(end, first, run);
                    if (stopped_) return;
                    continue;
                }
            } else if (opens_object(t, size)) {
                const ObjectScan scan = object_at(text_, t, true);
                if (stopped_ || !scan.closed) return;
                position = scan.end;  // the rest of the line is looked at as a line of its own
                continue;
            }
            position = end + 1;
        }
    }

    // The block whose opening line ends at `opening_end`: finds its closing line, searches its
    // content and gives where the walk goes on.
    std::size_t fenced_block(std::size_t opening_end, char fence, std::size_t run) {
        const std::size_t size = text_.size();
        const std::size_t content_start = std::min(opening_end + 1, size);
        std::size_t line = content_start;
        while (line < size) {
            const std::size_t end = line_end(text_, line, size);
            if (closes_fence(text_, line, end, fence, run)) {
                search_content(content_start, line, true);
                return end + 1;
            }
            line = end + 1;
        }
        search_content(content_start, size, false);
        return size;
    }

    // Lines of a block's content that begin with "{" start objects, scanned to the content's end.
    void search_content(std::size_t position, std::size_t content_end, bool fence_closed) {
        const std::string_view content = text_.substr(0, content_end);
        while (position < content_end) {
            const std::size_t end = line_end(content, position, content_end);
            const std::size_t t = skip_white_space(content, position, end);
            if (t < end && opens_object(t, content_end)) {
                const ObjectScan scan = object_at(content, t, fence_closed);
                if (stopped_ || !scan.closed) return;
                position = scan.end;
                continue;
            }
            position = end + 1;
        }
    }

    // A "{" that is not the start of a "{{" placeholder.
    bool opens_object(std::size_t at, std::size_t limit) const {
        return text_[at] == '{' && !(at + 1 < limit && text_[at + 1] == '{');
    }

    ObjectScan object_at(std::string_view region, std::size_t at, bool fence_closed) {
        const ObjectScan scan = scan_json_object(region, at);
        if (scan.deck_like) {
            found_.push_back(DeckCandidate{region.substr(at, scan.end - at), scan.closed && fence_closed});
            stopped_ = found_.size() > max_answer_candidates;
        }
        return scan;
    }

    std::string_view text_;
    std::vector<DeckCandidate> found_;
    bool stopped_ = false;
};

}  // namespace

ObjectScan scan_json_object(std::string_view region, std::size_t start) {
    const std::size_t size = region.size();
    const char* bytes = region.data();
    std::size_t depth = 0;
    KeyMarks marks;
    std::size_t i = start;
    while (i < size) {
        const char c = bytes[i];
        if (c == '"') {
            const std::size_t open = i;
            std::size_t j = i + 1;
            while (j < size) {
                const char s = bytes[j];
                if (s == '"') break;
                j += s == '\\' ? 2 : 1;
            }
            if (j >= size) break;  // the string runs past the region: the object never closed
            if (depth == 1 && j - open < kMaxKeySpan) {
                std::size_t k = j + 1;
                while (k < size && is_json_space(bytes[k])) ++k;
                if (k < size && bytes[k] == ':') mark_key(region.substr(open, j + 1 - open), marks);
            }
            i = j + 1;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return ObjectScan{i + 1, true, marks.cards && marks.metadata};
        }
        ++i;
    }
    return ObjectScan{size, false, marks.cards && marks.metadata};
}

std::vector<DeckCandidate> find_deck_candidates(std::string_view answer) { return CandidateWalk(answer).run(); }

std::string_view answer_kind_name(AnswerKind kind) {
    switch (kind) {
        case AnswerKind::deck: return "deck";
        case AnswerKind::choose: return "choose";
        case AnswerKind::no_deck: return "no-deck";
        case AnswerKind::cut_off: return "cut-off";
        case AnswerKind::syntax: return "syntax";
        case AnswerKind::too_many: return "too-many";
        case AnswerKind::too_large: return "too-large";
        case AnswerKind::invalid: return "invalid";
    }
    return "no-deck";
}

AssistantAnswer read_assistant_answer(std::string_view answer) {
    if (answer.size() > max_answer_bytes) return AssistantAnswer{AnswerKind::too_large, {}, {}};
    const std::vector<DeckCandidate> candidates = find_deck_candidates(answer);
    if (candidates.size() > max_answer_candidates) return AssistantAnswer{AnswerKind::too_many, {}, {}};
    if (candidates.empty()) return AssistantAnswer{AnswerKind::no_deck, {}, {}};
    if (std::any_of(candidates.begin(), candidates.end(), [](const auto& c) { return !c.complete; })) {
        return AssistantAnswer{AnswerKind::cut_off, {}, {}};
    }
    AssistantAnswer result{AnswerKind::deck, {}, {}};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string_view text = candidates[i].text;
        const auto earlier = candidates.begin() + static_cast<std::ptrdiff_t>(i);
        if (std::any_of(candidates.begin(), earlier, [&](const auto& c) { return c.text == text; })) continue;
        // A deck that loads is one JSON value within the nesting limit (the deck reader uses the
        // same reader), so the separate syntax pass runs only to tell why a candidate failed.
        auto loaded = deck_file::read_deck_file(text);
        if (!loaded) {
            json::Reader reader(text);
            if (!reader.skip_value() || !reader.finish()) return AssistantAnswer{AnswerKind::syntax, {}, {}};
            return AssistantAnswer{AnswerKind::invalid, {}, std::move(loaded.error())};
        }
        result.decks.push_back(FoundDeck{loaded->deck.title.str(), static_cast<std::uint32_t>(loaded->deck.cards.size()),
                                         std::string(text)});
    }
    result.kind = result.decks.size() == 1 ? AnswerKind::deck : AnswerKind::choose;
    return result;
}

}  // namespace fernwick_core::transfer
