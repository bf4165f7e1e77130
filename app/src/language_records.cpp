/*
 * Turns JSON into language records and back, refusing malformed input with an error that says what
 * was wrong. Functions that take a json::Value work on an already parsed tree, and for a
 * LanguageAddition they also build a path to the failing member. sending_from_text and
 * reply_from_text walk the text through read_keyed_record, which handles object and array form and
 * calls back for each member. The matching writers put out both keys of a record each time, with
 * null for an absent value, because those readers require both.
 */
#include "fernwick/language_records.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>

#include "fernwick/platform/uuid.hpp"
#include "fernwick_core/deck_json.hpp"

namespace fernwick {

namespace json = fernwick_core::json;
namespace deck_json = fernwick_core::deck_json;

namespace {

// The path of a failure inside a member or element, from the segment that leads to it ("add",
// "[1]") and the path inside ("[0]", "x-fw-….name", "." for the member itself).
std::string nest_path(std::string_view segment, std::string_view inner) {
    // With segment "[2]", inner "." gives "[2]", "[0]" gives "[2][0]" and "name" gives "[2].name":
    // only a named member needs a dot.
    if (inner == ".") return std::string(segment);
    if (inner.starts_with('[')) return fmt::format("{}{}", segment, inner);
    return fmt::format("{}.{}", segment, inner);
}

std::unexpected<ArgumentFault> fault_at(std::string path, json::Error error) {
    return std::unexpected(ArgumentFault{std::move(path), std::move(error)});
}

// --- LanguageAddition ----------------------------------------------------------------------------

constexpr std::array<std::string_view, 3> addition_keys{"add", "definitions", "oldfern"};

// Reads member `index` of a LanguageAddition; a failure's path starts at `segment`.
std::expected<void, ArgumentFault> read_addition_member(std::size_t index, json::Value&& value,
                                                        std::string_view segment, LanguageAddition& addition) {
    // Callees report paths relative to the value they were given; this puts `segment` in front. A
    // fault at "[1]" inside member "add" becomes "add[1]".
    auto nested = [&](ArgumentFault fault) { return fault_at(nest_path(segment, fault.path), std::move(fault.error)); };
    // The cases follow the order of addition_keys, which is also the element order of the array
    // form.
    switch (index) {
        case 0: {
            auto add = deck_json::language_list_from_content(std::move(value));
            if (!add) return nested(std::move(add.error()));
            addition.add = std::move(*add);
            return {};
        }
        case 1: {
            auto definitions = deck_json::custom_languages_from_content(std::move(value));
            if (!definitions) return nested(std::move(definitions.error()));
            addition.definitions = std::move(*definitions);
            return {};
        }
        default: {
            // Null is accepted here for this member alone and leaves the list at its default; the
            // other two go straight to their readers.
            if (value.is_null()) return {};
            auto oldfern = deck_json::language_list_from_content(std::move(value));
            if (!oldfern) return nested(std::move(oldfern.error()));
            addition.oldfern = std::move(*oldfern);
            return {};
        }
    }
}

// The members are moved out as they are read, so `object` must not be relied on afterwards, not
// even after a failure.
std::expected<LanguageAddition, ArgumentFault> addition_from_object(json::Value& object) {
    LanguageAddition addition;
    bool has_add = false;
    for (auto& [key, member] : object.items()) {
        std::size_t index = 0;
        while (index < addition_keys.size() && addition_keys[index] != key) ++index;
        if (index == addition_keys.size()) return fault_at(key, json::unknown_field(key, addition_keys));
        has_add = has_add || index == 0;
        if (auto read = read_addition_member(index, std::move(member), key, addition); !read) {
            return std::unexpected(std::move(read.error()));
        }
    }
    // Checked after the loop, so a fault in a present member is reported before a missing "add".
    // The other two members may be absent.
    if (!has_add) return fault_at(".", json::missing_field("add"));
    return addition;
}

// All three elements are required in the array form; what is there is read before a short array
// is refused.
std::expected<LanguageAddition, ArgumentFault> addition_from_array(json::Value& array) {
    LanguageAddition addition;
    for (std::size_t index = 0; index < addition_keys.size(); ++index) {
        // An array of one element fails at index 1, after its element was read, with length 1 in
        // the error.
        if (index == array.size()) {
            return fault_at(".", json::invalid_length(index, "struct LanguageAddition with 3 elements"));
        }
        auto read = read_addition_member(index, std::move(array[index]), fmt::format("[{}]", index), addition);
        if (!read) return std::unexpected(std::move(read.error()));
    }
    if (array.size() > addition_keys.size()) {
        return fault_at(".", json::invalid_length(array.size(), "fewer elements in array"));
    }
    return addition;
}

// --- DeckLanguages -------------------------------------------------------------------------------

json::Error without_path(ArgumentFault fault) {
    // json::Result has room for the error alone, so the path is given up here.
    return std::move(fault.error);
}

}  // namespace

// The outer expected carries the fault, the inner optional tells null from a given addition.
// Faults of the value as a whole have the path "."; deeper ones get theirs from the two readers
// above.
std::expected<std::optional<LanguageAddition>, ArgumentFault> language_addition_from_argument(json::Value&& value) {
    std::expected<LanguageAddition, ArgumentFault> addition;
    if (value.is_null()) return std::nullopt;
    if (value.is_object()) {
        addition = addition_from_object(value);
    } else if (value.is_array()) {
        addition = addition_from_array(value);
    } else {
        return fault_at(".", json::invalid_type(json::describe_value(value), "struct LanguageAddition"));
    }
    if (!addition) return std::unexpected(std::move(addition.error()));
    return std::move(*addition);
}

// Keys other than the four named below are passed over without an error. Each member is handed to
// its reader as a temporary copy, which leaves `arguments` unchanged.
json::Result<DeckLanguages> deck_languages_from_argument(const json::Value& arguments) {
    if (!arguments.is_object()) {
        return std::unexpected(json::invalid_type(json::describe_value(arguments), "struct DeckLanguages"));
    }
    DeckLanguages languages;
    bool has_language = false;
    bool has_answer_languages = false;
    for (const auto& [key, member] : arguments.items()) {
        if (key == "language") {
            auto language = deck_json::lang_from_value(json::Value(member));
            if (!language) return std::unexpected(std::move(language.error()));
            languages.language = std::move(*language);
            has_language = true;
        } else if (key == "answer_languages") {
            auto answers = deck_json::language_list_from_content(json::Value(member));
            if (!answers) return std::unexpected(without_path(std::move(answers.error())));
            languages.answer_languages = std::move(*answers);
            has_answer_languages = true;
        } else if (key == "purpose") {
            // A null purpose counts as absent and keeps the default; the other keys hand a null on
            // to their readers.
            if (member.is_null()) continue;
            auto purpose = deck_json::deck_purpose_from_value(json::Value(member));
            if (!purpose) return std::unexpected(std::move(purpose.error()));
            languages.purpose = *purpose;
        } else if (key == "custom_languages") {
            auto custom = deck_json::custom_language_map_from_value(json::Value(member));
            if (!custom) return std::unexpected(std::move(custom.error()));
            languages.custom_languages = std::move(*custom);
        }
    }
    // A key counts as present only once its value was read, and "language" is reported first when
    // both are missing.
    if (!has_language) return std::unexpected(json::missing_field("language"));
    if (!has_answer_languages) return std::unexpected(json::missing_field("answer_languages"));
    return languages;
}

json::Result<std::optional<LanguageDefaults>> optional_language_defaults_from_value(json::Value&& value) {
    if (value.is_null()) return std::nullopt;
    auto defaults = deck_json::language_defaults_from_value(std::move(value));
    if (!defaults) return std::unexpected(std::move(defaults.error()));
    return std::move(*defaults);
}

json::Result<std::optional<LanguageDefaults>> optional_language_defaults_from_text(std::string_view text) {
    json::Reader reader(text);
    std::optional<LanguageDefaults> defaults;
    auto null = reader.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    // A false flag leaves the value unread for the record reader. Both branches then go through
    // finish, so text left over after a null is refused like text after a record.
    if (!*null) {
        auto read = deck_json::language_defaults_from_text(reader);
        if (!read) return std::unexpected(std::move(read.error()));
        defaults = std::move(*read);
    }
    if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
    return defaults;
}

namespace {

// The order is fixed: field_named turns a position into an enumerator, and sending_from_text takes
// index 0 as the template.
constexpr std::array<std::string_view, 2> sending_keys{"template", "base"};
constexpr std::array<std::string_view, 2> reply_keys{"template", "revision"};

template <class Field, std::size_t N>
json::Result<Field> field_named(std::string_view key, const std::array<std::string_view, N>& keys) {
    for (std::size_t i = 0; i < N; ++i) {
        // The cast relies on the enumerators of Field having the same numbers as the positions in
        // `keys`: "base" at position 1 gives static_cast<SendingField>(1).
        if (keys[i] == key) return static_cast<Field>(i);
    }
    return std::unexpected(json::unknown_field(key, keys));
}

}  // namespace

json::Result<SendingField> sending_field(std::string_view key) {
    return field_named<SendingField>(key, sending_keys);
}

json::Result<ReplyField> reply_field(std::string_view key) {
    return field_named<ReplyField>(key, reply_keys);
}

// An absent value is written as null, not left out, since reply_from_text requires both keys.
void write_reply(json::Writer& writer, const DefaultsReply& reply) {
    writer.begin_object();
    writer.key("template");
    if (reply.template_) {
        deck_json::write_language_defaults(writer, *reply.template_);
    } else {
        writer.null();
    }
    writer.key("revision");
    if (reply.revision) {
        writer.string(*reply.revision);
    } else {
        writer.null();
    }
    writer.end_object();
}

}  // namespace fernwick

namespace fernwick {

// Reads one record in object or array form and leaves the values to `member`, which gets the key's
// position and must read exactly one value from the reader. `required` needs an entry for each
// key, as it is indexed in step with `keys`. Unknown and repeated keys are errors, unlike in a
// reader that skips what it does not know.
json::Result<void> read_keyed_record(
    json::Reader& reader, std::string_view record, std::span<const std::string_view> keys,
    std::span<const bool> required, const std::function<json::Result<void>(std::size_t, json::Reader&)>& member) {
    const auto next = reader.peek();
    // Up to enter_container nothing was entered, so these errors return directly instead of
    // through `fail`.
    if (!next) return std::unexpected(reader.error_here(json::Syntax::eof_while_parsing_value));
    const bool object = *next == '{';
    if (!object && *next != '[') return std::unexpected(reader.invalid_type_here(record));
    if (auto entered = reader.enter_container(); !entered) return std::unexpected(std::move(entered.error()));
    // Every failure below gives the nesting unit back before it returns.
    const auto fail = [&reader](json::Error error) -> json::Result<void> {
        reader.leave_container();
        return std::unexpected(reader.fix_position(std::move(error)));
    };
    std::vector<bool> seen(keys.size(), false);
    bool first = true;
    if (object) {
        while (true) {
            auto key = reader.next_key(first);
            if (!key) return fail(std::move(key.error()));
            if (!*key) break;
            std::size_t index = 0;
            while (index < keys.size() && keys[index] != **key) ++index;
            // The lookup comes before the colon and value are read, so an unknown or repeated key
            // is refused without its value being touched.
            if (index == keys.size()) return fail(json::unknown_field(**key, keys));
            if (seen[index]) return fail(json::duplicate_field(keys[index]));
            seen[index] = true;
            if (auto colon = reader.expect_colon(); !colon) return fail(std::move(colon.error()));
            if (auto read = member(index, reader); !read) return fail(std::move(read.error()));
        }
        // Missing keys are looked for only after the last member; the first one in the order of
        // `keys` is reported, not all of them.
        for (std::size_t index = 0; index < keys.size(); ++index) {
            if (required[index] && !seen[index]) return fail(json::missing_field(keys[index]));
        }
        return reader.end_object();
    }
    const auto expected = fmt::format("{} with {} elements", record, keys.size());
    // Position replaces the name here, so each key needs an element and `required` is not
    // consulted; an absent value can only be shown by something `member` accepts, such as null.
    for (std::size_t index = 0; index < keys.size(); ++index) {
        auto more = reader.next_element(first);
        if (!more) return fail(std::move(more.error()));
        // `index` equals the number of elements already read: one element for two keys gives
        // length 1.
        if (!*more) return fail(json::invalid_length(index, expected));
        if (auto read = member(index, reader); !read) return fail(std::move(read.error()));
    }
    auto extra = reader.next_element(first);
    if (!extra) return fail(std::move(extra.error()));
    // Reading stops at the first surplus element, so the reported length is one above the expected
    // count, 3 for two keys, however many follow.
    if (*extra) return fail(json::invalid_length(keys.size() + 1, expected));
    return reader.end_array();
}

namespace {

constexpr std::array<bool, 2> both_required{true, true};

// An optional text: null gives none.
json::Result<std::optional<std::string>> optional_text_from_text(json::Reader& reader) {
    auto null = reader.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return std::nullopt;
    auto text = reader.read_string("a string or null");
    if (!text) return std::unexpected(std::move(text.error()));
    return std::string(*text);
}

}  // namespace

void write_sending(json::Writer& writer, const Sending& sending) {
    writer.begin_object();
    writer.key("template");
    deck_json::write_language_defaults(writer, sending.template_);
    writer.key("base");
    if (sending.base) {
        writer.string(*sending.base);
    } else {
        writer.null();
    }
    writer.end_object();
}

json::Result<Sending> sending_from_text(json::Reader& reader) {
    Sending sending;
    // The callback fills the local `sending` member by member; on a failure it is dropped, so the
    // caller does not get a half-read one. Both keys must be there, but the base may be null.
    auto read = read_keyed_record(reader, "struct Sending", sending_keys, both_required,
                                  [&sending](std::size_t index, json::Reader& inner) -> json::Result<void> {
                                      if (index == 0) {
                                          auto defaults = deck_json::language_defaults_from_text(inner);
                                          if (!defaults) return std::unexpected(std::move(defaults.error()));
                                          sending.template_ = std::move(*defaults);
                                          return {};
                                      }
                                      auto base = optional_text_from_text(inner);
                                      if (!base) return std::unexpected(std::move(base.error()));
                                      sending.base = std::move(*base);
                                      return {};
                                  });
    if (!read) return std::unexpected(std::move(read.error()));
    return sending;
}

json::Result<DefaultsReply> reply_from_text(json::Reader& reader) {
    DefaultsReply reply;
    auto read = read_keyed_record(reader, "struct Reply", reply_keys, both_required,
                                  [&reply](std::size_t index, json::Reader& inner) -> json::Result<void> {
                                      if (index == 0) {
                                          auto null = inner.read_null();
                                          if (!null) return std::unexpected(std::move(null.error()));
                                          // Null leaves the template unset, yet the key still
                                          // counts as present for read_keyed_record.
                                          if (*null) return {};
                                          auto defaults = deck_json::language_defaults_from_text(inner);
                                          if (!defaults) return std::unexpected(std::move(defaults.error()));
                                          reply.template_ = std::move(*defaults);
                                          return {};
                                      }
                                      auto revision = optional_text_from_text(inner);
                                      if (!revision) return std::unexpected(std::move(revision.error()));
                                      reply.revision = std::move(*revision);
                                      return {};
                                  });
    if (!read) return std::unexpected(std::move(read.error()));
    return reply;
}

// Template and revision belong together: both absent is valid, one without the other is not. Only
// with both there are the template's own rules and the form of the revision checked.
bool language_defaults_valid(const DefaultsReply& reply) {
    if (!reply.template_ && !reply.revision) return true;
    if (!reply.template_ || !reply.revision) return false;
    return reply.template_->validate().has_value() && platform::is_canonical_uuid(*reply.revision);
}

namespace languages {

// The member "kind" chooses the request, and the other keys are then checked against that kind.
// {"kind":"get"} takes nothing else, while {"kind":"save","template":...} needs its template and
// may carry a base.
json::Result<Request> request_from_value(const json::Value& value) {
    if (!value.is_object()) return std::unexpected(json::invalid_type(json::describe_value(value), "internally tagged enum Request"));
    constexpr std::array<std::string_view, 2> kinds{"get", "save"};
    const auto kind = value.find("kind");
    if (kind == value.end()) return std::unexpected(json::missing_field("kind"));
    if (!kind->is_string()) return std::unexpected(json::invalid_type(json::describe_value(*kind), "a string"));
    const auto& name = kind->get_ref<const std::string&>();
    if (name == "get") {
        for (const auto& [key, member] : value.items()) {
            // The empty array tells unknown_field that no further key is allowed.
            if (key != "kind") return std::unexpected(json::unknown_field(key, std::array<std::string_view, 0>{}));
        }
        return Request{Request::Get{}};
    }
    if (name != "save") return std::unexpected(json::unknown_variant(name, kinds));
    // "kind" is not listed because the loop skips it before the comparison.
    constexpr std::array<std::string_view, 2> save_keys{"template", "base"};
    Request::Save save;
    bool has_template = false;
    for (const auto& [key, member] : value.items()) {
        if (key == "kind") continue;
        if (key == "template") {
            auto defaults = deck_json::language_defaults_from_value(json::Value(member));
            if (!defaults) return std::unexpected(std::move(defaults.error()));
            save.template_ = std::move(*defaults);
            has_template = true;
        } else if (key == "base") {
            // Null and a missing base come to the same: save.base stays unset. sending_from_text
            // differs, as it requires the key.
            if (member.is_null()) continue;
            if (!member.is_string()) {
                return std::unexpected(json::invalid_type(json::describe_value(member), "a string or null"));
            }
            save.base = member.get<std::string>();
        } else {
            return std::unexpected(json::unknown_field(key, save_keys));
        }
    }
    if (!has_template) return std::unexpected(json::missing_field("template"));
    return Request{std::move(save)};
}

}  // namespace languages

}  // namespace fernwick
