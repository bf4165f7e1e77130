/*
 * Turns JSON text into a tree of Values and back, and tests whether a text is already spelled the
 * way the writer would spell it. Reading is recursive descent: one peeked character picks the
 * reader call, and containers come back to the same function for what they hold. Writing walks the
 * finished tree in the same shape. The spelling test runs reader and writer side by side in a
 * single pass and keeps no tree. Faults travel upwards as the error of a Result, and the first one
 * ends the reading.
 */
#include "fernwick_core/json_value.hpp"

#include <vector>

namespace fernwick_core::json {

namespace {

// Reads the elements or members of the container that enter_container() has just opened.
Result<void> read_container_items(Reader& reader, Value& container) {
    // Nothing here changes this flag directly; it is handed to every next_element or next_key
    // call, so one variable has to last for the whole container.
    bool first = true;
    // This loop ends only by returning, so the object loop below is reached for objects alone.
    if (container.is_array()) {
        for (;;) {
            auto more = reader.next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return {};
            auto element = read_value(reader);
            if (!element) return std::unexpected(std::move(element.error()));
            container.push_back(std::move(*element));
        }
    }
    for (;;) {
        // The result has two layers: an empty outer one is a fault, an empty inner one is the end
        // of the object.
        auto key = reader.next_key(first);
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) return {};
        // The key has to be copied before the member is read, because the reader's text for it
        // lasts only until the next string.
        std::string name(**key);
        if (auto colon = reader.expect_colon(); !colon) return colon;
        auto member = read_value(reader);
        if (!member) return std::unexpected(std::move(member.error()));
        // A repeated key overwrites the earlier member: {"a":1,"a":2} ends up with 2 under "a".
        container[std::move(name)] = std::move(*member);
    }
}

}  // namespace

// Reads one value and does not look at what follows it, so a caller holding a whole text must also
// call finish(), as parse_value does.
Result<Value> read_value(Reader& reader) {
    auto c = reader.peek();
    if (!c) return std::unexpected(reader.error_after_peek(Syntax::eof_while_parsing_value));
    switch (*c) {
        case 'n': {
            auto null = reader.read_null();
            if (!null) return std::unexpected(std::move(null.error()));
            return Value(nullptr);
        }
        case 't':
        case 'f': {
            auto value = reader.read_bool("a boolean");
            if (!value) return std::unexpected(std::move(value.error()));
            return Value(*value);
        }
        case '"': {
            auto text = reader.read_string_token();
            if (!text) return std::unexpected(std::move(text.error()));
            return Value(std::string(*text));
        }
        case '[':
        case '{': {
            if (auto entered = reader.enter_container(); !entered) return std::unexpected(std::move(entered.error()));
            // The kind is fixed before anything is read, since read_container_items chooses its
            // loop by asking the container.
            Value container = *c == '[' ? Value::array() : Value::object();
            if (auto items = read_container_items(reader, container); !items) {
                // Reached when an item fails after enter_container has succeeded. On the good path
                // the closing call is end_array or end_object instead.
                reader.leave_container();
                return std::unexpected(std::move(items.error()));
            }
            auto closed = *c == '[' ? reader.end_array() : reader.end_object();
            if (!closed) return std::unexpected(std::move(closed.error()));
            return container;
        }
        default:
            if (*c == '-' || (*c >= '0' && *c <= '9')) {
                auto number = reader.read_number_token();
                if (!number) return std::unexpected(std::move(number.error()));
                // The token is a variant, and the Value is built from whichever number type it
                // holds. An integer is therefore not turned into a double on the way, and
                // write_value can later pick the matching overload.
                return std::visit([](auto n) { return Value(n); }, *number);
            }
            // Any other first character lands here, such as the plus sign of +1 or a stray closing
            // bracket.
            return std::unexpected(reader.error_after_peek(Syntax::expected_some_value));
    }
}

Result<Value> parse_value(std::string_view text) {
    Reader reader(text);
    auto value = read_value(reader);
    if (!value) return value;
    // A value that was read without fault is still given up if this step fails.
    if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
    return value;
}

void write_value(Writer& writer, const Value& value) {
    switch (value.type()) {
        case Value::value_t::null: writer.null(); break;
        case Value::value_t::boolean: writer.boolean(value.get<bool>()); break;
        // Unsigned and signed numbers stay apart because neither type covers the other:
        // 18446744073709551615 does not fit std::int64_t, and -1 does not fit std::uint64_t.
        case Value::value_t::number_unsigned: writer.number(value.get<std::uint64_t>()); break;
        case Value::value_t::number_integer: writer.number(value.get<std::int64_t>()); break;
        case Value::value_t::number_float: writer.number(value.get<double>()); break;
        case Value::value_t::string: writer.string(value.get_ref<const std::string&>()); break;
        case Value::value_t::array:
            writer.begin_array();
            for (const auto& element : value) write_value(writer, element);
            writer.end_array();
            break;
        case Value::value_t::object:
            writer.begin_object();
            for (const auto& [key, member] : value.items()) {
                writer.key(key);
                write_value(writer, member);
            }
            writer.end_object();
            break;
        // JSON has no form for these two kinds, so null is written to keep the text well formed.
        case Value::value_t::binary:
        case Value::value_t::discarded: writer.null(); break;
    }
}

namespace {

// Reads one value with the same reader calls as read_value, so that it fails at the same place
// with the same fault, and writes it straight back compactly instead of building it. The written
// text is compared with the read text as it grows; members must come in strictly ascending key
// order, which is the order (and the uniqueness) a value's object keeps.
class CompactTextCheck {
public:
    explicit CompactTextCheck(std::string_view text) : text_(text), reader_(text), writer_(written_) {}

    // Gives an error for text that cannot be read, false for readable text in another spelling,
    // and true for an exact match. For "[1, 2]" the writer produces "[1,2]", which differs at the
    // space, so the answer is false. Nothing is reset, so an object serves for one run.
    Result<bool> run() {
        if (auto value = read(0); !value) return std::unexpected(std::move(value.error()));
        if (auto end = reader_.finish(); !end) return std::unexpected(std::move(end.error()));
        compare_written();
        // The comparison covers only as many bytes as were written. With one space after "[1]" the
        // first 3 bytes match, but 3 is not the text's length of 4.
        return same_ && compared_ == text_.size();
    }

private:
    // A threshold, not a cap: it is tested before each value, so one long string can take the
    // buffer well past it.
    static constexpr std::size_t kCompareEvery = 4096;

    // Compares what was written since the last comparison with the text at the same place.
    void compare_written() {
        if (same_) {
            // While same_ holds, compared_ cannot exceed the text's length, so substr does not
            // throw. If the text is too short, the piece comes out shorter and the comparison
            // fails.
            same_ = text_.substr(compared_, written_.size()) == written_;
            compared_ += written_.size();
        }
        // Emptied even after a mismatch, because reading goes on to the end: a later fault must
        // still be reported in place of a plain false.
        written_.clear();
    }

    // The depth is the number of containers around the value, 0 for the outermost, and selects the
    // slot in last_keys_.
    Result<void> read(std::size_t depth) {
        if (written_.size() >= kCompareEvery) compare_written();
        auto c = reader_.peek();
        if (!c) return std::unexpected(reader_.error_after_peek(Syntax::eof_while_parsing_value));
        switch (*c) {
            case 'n': {
                auto null = reader_.read_null();
                if (!null) return std::unexpected(std::move(null.error()));
                writer_.null();
                return {};
            }
            case 't':
            case 'f': {
                auto value = reader_.read_bool("a boolean");
                if (!value) return std::unexpected(std::move(value.error()));
                writer_.boolean(*value);
                return {};
            }
            case '"': {
                auto text = reader_.read_string_token();
                if (!text) return std::unexpected(std::move(text.error()));
                writer_.string(*text);
                return {};
            }
            case '[':
            case '{': {
                if (auto entered = reader_.enter_container(); !entered) {
                    return std::unexpected(std::move(entered.error()));
                }
                auto items = *c == '[' ? read_elements(depth) : read_members(depth);
                if (!items) {
                    reader_.leave_container();
                    return items;
                }
                auto closed = *c == '[' ? reader_.end_array() : reader_.end_object();
                if (!closed) return closed;
                return {};
            }
            default:
                if (*c == '-' || (*c >= '0' && *c <= '9')) {
                    auto number = reader_.read_number_token();
                    if (!number) return std::unexpected(std::move(number.error()));
                    // Written from the parsed number, not from its spelling, so a spelling the
                    // writer would not choose shows up as a mismatch.
                    writer_.number(*number);
                    return {};
                }
                return std::unexpected(reader_.error_after_peek(Syntax::expected_some_value));
        }
    }

    Result<void> read_elements(std::size_t depth) {
        writer_.begin_array();
        bool first = true;
        for (;;) {
            auto more = reader_.next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            if (auto element = read(depth + 1); !element) return element;
        }
        writer_.end_array();
        return {};
    }

    Result<void> read_members(std::size_t depth) {
        writer_.begin_object();
        // Slots are never removed, so one may still hold a key from an earlier object. In
        // [{"b":1},{"a":2}] both objects use slot 1, and first_member keeps "a" from being
        // compared with the old "b".
        if (last_keys_.size() <= depth) last_keys_.resize(depth + 1);
        bool first = true;
        for (;;) {
            // Taken before next_key, which is given the flag and may change it.
            const bool first_member = first;
            auto key = reader_.next_key(first);
            if (!key) return std::unexpected(std::move(key.error()));
            if (!*key) break;
            // The key is valid only until the next string is read: compare and keep it now. (The
            // members' own objects may grow `last_keys_`, so the reference is taken anew.)
            std::string& last = last_keys_[depth];
            // The byte comparison cannot catch this, since members are written in the order they
            // are read: {"b":1,"a":2} would match itself, though a Value would put "a" first.
            // Equal keys fail the strict test too.
            if (!first_member && !(std::string_view(last) < **key)) same_ = false;
            last.assign(**key);
            writer_.key(last);
            if (auto colon = reader_.expect_colon(); !colon) return colon;
            if (auto member = read(depth + 1); !member) return member;
        }
        writer_.end_object();
        return {};
    }

    std::string_view text_;
    Reader reader_;
    std::string written_;
    // Appends to written_, which is declared earlier so that it exists when the writer is built.
    Writer writer_;
    std::vector<std::string> last_keys_;
    // The length of text_ matched so far; it means nothing once same_ is false.
    std::size_t compared_ = 0;
    bool same_ = true;
};

}  // namespace

Result<bool> is_compact_value_text(std::string_view text) {
    return CompactTextCheck(text).run();
}

std::string describe_value(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return describe_bool(value.get<bool>());
        case Value::value_t::number_unsigned: return describe_number(value.get<std::uint64_t>());
        case Value::value_t::number_integer: return describe_number(value.get<std::int64_t>());
        case Value::value_t::number_float: return describe_number(value.get<double>());
        case Value::value_t::string: return describe_string(value.get_ref<const std::string&>());
        case Value::value_t::array: return "sequence";
        // Besides objects this also takes in the binary and discarded kinds.
        default: return "map";
    }
}

std::string to_text(const Value& value, Layout layout) {
    std::string out;
    Writer writer(out, layout);
    write_value(writer, value);
    return out;
}

}  // namespace fernwick_core::json
