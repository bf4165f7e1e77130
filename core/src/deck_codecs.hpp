// One codec per value type of the deck model and one descriptor per record. The descriptors name
// each record's fields (keys and presence come from model::RecordRules, the member and its codec
// from here), and the generic code below turns them into the text reader (deck files with JSON
// paths, review payloads without), the writers (compact and pretty text, generic values).
//
// Private to the core library: its public faces are deck_json.hpp and deck_file.hpp.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <functional>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "fernwick_core/json.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/lang.hpp"
#include "fernwick_core/managed/review_request.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick_core::deck_json::detail {

template <class T>
using Read = json::Result<T>;
using model::Presence;

class SchemaGenerator;

// --- Where a value sits ------------------------------------------------------------------------

/// A link from a value being read to its parent, so a failure can name the path of the innermost
/// value that failed. Links live on the stack of the readers that build them.
struct Link {
    enum class Kind : unsigned char { root, element, member, unknown_key };
    Kind kind = Kind::root;
    const Link* parent = nullptr;
    std::size_t index = 0;
    std::string_view key;

    Link element(std::size_t i) const { return {Kind::element, this, i, {}}; }
    Link member(std::string_view k) const { return {Kind::member, this, 0, k}; }
    Link unknown_key() const { return {Kind::unknown_key, this, 0, {}}; }
};

/// "title", "cards[3].meaning.de", "cards[4][2]", "cards[2].?"; the root alone is ".".
std::string path_text(const Link& link);

/// The path of the first failure of one read, kept only when the reader tracks paths (deck files,
/// command arguments); payload readers leave it off.
class PathRecord {
public:
    explicit PathRecord(bool track_paths) : tracking_(track_paths) {}

    /// Records the path of `link` unless a deeper failure recorded one first.
    void store(const Link& link) {
        if (tracking_ && !path_) path_ = path_text(link);
    }
    std::unexpected<json::Error> fail(const Link& link, json::Error error) {
        store(link);
        return std::unexpected(std::move(error));
    }
    const std::optional<std::string>& path() const { return path_; }

private:
    bool tracking_;
    std::optional<std::string> path_;
};

/// The invalid-type fault of a value reader (which carries no position) at `link`.
inline std::unexpected<json::Error> value_invalid_type(PathRecord& paths, const Link& link, const json::Value& value,
                                                       std::string_view expected) {
    return paths.fail(link, json::invalid_type(json::describe_value(value), expected));
}

/// The reading state of one text: the reader (its own, or one a caller is part-way through) and
/// the failure record.
class Source : public PathRecord {
public:
    Source(std::string_view text, bool track_paths) : PathRecord(track_paths), own_(text), reader(*own_) {}
    Source(json::Reader& outer, bool track_paths) : PathRecord(track_paths), reader(outer) {}

private:
    std::optional<json::Reader> own_;

public:
    json::Reader& reader;
};

/// Runs `body` inside the object or array whose opening byte the reader has just peeked. A body
/// that fails has recorded its own path; the container adds its own, runs its closing step anyway
/// (its complaint dropped: only the position moves) and gives a positionless fault that position.
template <class Body>
Read<void> within_container(Source& source, const Link& link, bool object, Body&& body) {
    auto& reader = source.reader;
    if (auto entered = reader.enter_container(); !entered) return source.fail(link, std::move(entered.error()));
    Read<void> outcome = body();
    if (!outcome) {
        source.store(link);
        (void)(object ? reader.end_object() : reader.end_array());
        return std::unexpected(reader.fix_position(std::move(outcome.error())));
    }
    auto closed = object ? reader.end_object() : reader.end_array();
    if (!closed) return source.fail(link, std::move(closed.error()));
    return {};
}

/// The key just read, as a view that stays valid while its member is read: a key without escapes
/// is a view into the text itself; one with escapes lives in the reader's scratch text, which the
/// member's own strings overwrite, so it is copied into `copy`. Failure paths name the key later.
inline std::string_view stable_key(const json::Reader& reader, std::string_view key, std::string& copy) {
    const std::string_view text = reader.text();
    const std::less_equal<const char*> at_or_before;
    if (at_or_before(text.data(), key.data()) && at_or_before(key.data() + key.size(), text.data() + text.size())) {
        return key;
    }
    copy.assign(key);
    return copy;
}

/// The opening byte of a container of the wanted kind, or the fault for what stands there.
inline Read<void> expect_opening(Source& source, const Link& link, char opening, std::string_view expected) {
    auto c = source.reader.peek();
    if (!c) return source.fail(link, source.reader.error_after_peek(json::Syntax::eof_while_parsing_value));
    if (*c != opening) return source.fail(link, source.reader.invalid_type_here(expected));
    return {};
}

/// Builds one schema document: each named definition is built once, stored under `$defs` and
/// referred to as "#/$defs/<name>" from then on.
class SchemaGenerator {
public:
    template <class Build>
    json::Value reference(std::string_view name, Build&& build) {
        std::string key(name);
        if (!defs_.contains(key)) {
            defs_[key] = nullptr;  // a reference met while the definition is built yields the reference
            json::Value definition = build(*this);
            defs_[key] = std::move(definition);
        }
        return json::Value{{"$ref", "#/$defs/" + key}};
    }
    json::Value take_definitions() { return std::move(defs_); }

private:
    json::Value defs_ = json::Value::object();
};

/// The schema that also accepts null: a `type` gains "null"; anything else (a reference) becomes
/// the `anyOf` of itself and {"type": "null"}.
json::Value nullable(json::Value schema);

/// Codecs that can fill a value in place (records and lists), so a field or list element is read
/// where it will stay instead of being built aside and moved there.
template <class C>
concept ReadsInPlace = requires(Source& source, const Link& link, typename C::type& value) {
    { C::read_into(source, link, value) } -> std::same_as<Read<void>>;
};

// --- Scalar codecs -----------------------------------------------------------------------------

/// A JSON string kept exactly as written (`$schema`, an operation id).
struct PlainStringCodec {
    using type = std::string;
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, const type& value) { writer.string(value); }
    static json::Value to_value(const type& value) { return value; }
    static Read<type> from_value(json::Value&& value, PathRecord& paths, const Link& link);
    static json::Value schema(SchemaGenerator& generator);
};

/// A string made into a Text: trimmed, NFC, 1 to 2000 characters.
struct TextCodec {
    using type = text::Text;
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, const type& value) { writer.string(value.view()); }
    static json::Value to_value(const type& value) { return value.str(); }
    static Read<type> from_value(json::Value&& value, PathRecord& paths, const Link& link);
    static json::Value schema(SchemaGenerator& generator);
};

struct IdCodec {
    using type = model::Id;
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, const type& value) { writer.string(value.view()); }
    static json::Value to_value(const type& value) { return value.str(); }
    static Read<type> from_value(json::Value&& value, PathRecord& paths, const Link& link);
    static json::Value schema(SchemaGenerator& generator);
};

struct LangCodec {
    using type = lang::Lang;
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, const type& value) { writer.string(value.view()); }
    static json::Value to_value(const type& value) { return value.str(); }
    static Read<type> from_value(json::Value&& value, PathRecord& paths, const Link& link);
    static json::Value schema(SchemaGenerator& generator);
};

/// `true` or `false`; null refused (the deck's `reverse`; a card's goes through OptionalCodec).
struct BoolCodec {
    using type = bool;
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, type value) { writer.boolean(value); }
    static json::Value to_value(type value) { return value; }
    static Read<type> from_value(json::Value&& value, PathRecord& paths, const Link& link);
    static json::Value schema(SchemaGenerator& generator);
};

/// A whole number from 0 to 4294967295 (a deck's or request's `format`).
struct U32Codec {
    using type = std::uint32_t;
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, type value) { writer.number(value); }
    static json::Value to_value(type value) { return value; }
    static Read<type> from_value(json::Value&& value, PathRecord& paths, const Link& link);
    static json::Value schema(SchemaGenerator& generator);
};

/// A whole number from 0 to 18446744073709551615 (a revision).
struct U64Codec {
    using type = std::uint64_t;
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, type value) { writer.number(value); }
    static json::Value to_value(type value) { return value; }
    static Read<type> from_value(json::Value&& value, PathRecord& paths, const Link& link);
    static json::Value schema(SchemaGenerator& generator);
};

/// An enumeration: its JSON string, or an object whose one member is the variant with null.
template <class E>
struct EnumCodec {
    using type = E;
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, type value) { writer.string(model::enum_name(value)); }
    static json::Value to_value(type value) { return std::string(model::enum_name(value)); }
    static Read<type> from_value(json::Value&& value, PathRecord& paths, const Link& link);
    static json::Value schema(SchemaGenerator& generator);
};

/// Texts keyed by language, as a JSON object in the order written.
struct LocalizedCodec {
    using type = lang::Localized;
    static constexpr std::string_view expected =
        "translations keyed by language code, e.g. {\"en\": \"body\", \"de\": \"Körper\"}";
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, const type& value);
    static json::Value to_value(const type& value);
    static Read<type> from_value(json::Value&& value, PathRecord& paths, const Link& link);
    static json::Value schema(SchemaGenerator& generator);
};

/// The custom-language map of a deck or request.
struct CustomLanguagesCodec {
    using type = lang::CustomLanguages;
    static constexpr std::string_view expected = "a bounded map of custom language IDs to definitions";
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, const type& value);
    static json::Value to_value(const type& value);
    static Read<type> from_value(json::Value&& value, PathRecord& paths, const Link& link);
    static json::Value schema(SchemaGenerator& generator);
};

// --- Composite codecs ----------------------------------------------------------------------------

/// null reads as unset; anything else as the inner codec reads it.
template <class C>
struct OptionalCodec {
    using type = std::optional<typename C::type>;
    static Read<type> read(Source& source, const Link& link) {
        auto null = source.reader.read_null();
        if (!null) return source.fail(link, std::move(null.error()));
        if (*null) return type{};
        auto value = C::read(source, link);
        if (!value) return std::unexpected(std::move(value.error()));
        return type{std::move(*value)};
    }
    // Unset values are left out by the record writers, except in a field that must be present but
    // may be null (the `expected` and `card` of a review change): there they are written as null.
    static void write(json::Writer& writer, const type& value) {
        if (value) {
            C::write(writer, *value);
        } else {
            writer.null();
        }
    }
    static json::Value to_value(const type& value) { return value ? C::to_value(*value) : json::Value(); }
    static Read<type> from_value(json::Value&& value, PathRecord& paths, const Link& link) {
        if (value.is_null()) return type{};
        auto inner = C::from_value(std::move(value), paths, link);
        if (!inner) return std::unexpected(std::move(inner.error()));
        return type{std::move(*inner)};
    }
    static json::Value schema(SchemaGenerator& generator) { return nullable(C::schema(generator)); }
};

/// A JSON array whose elements the inner codec reads; no count is checked here.
template <class C>
struct ListCodec {
    using type = std::vector<typename C::type>;
    static Read<type> read(Source& source, const Link& link) {
        type list;
        if (auto read = read_into(source, link, list); !read) return std::unexpected(std::move(read.error()));
        return list;
    }
    /// Replaces what `list` holds (a record's default, say) with the elements read.
    static Read<void> read_into(Source& source, const Link& link, type& list) {
        if (auto opening = expect_opening(source, link, '[', "a sequence"); !opening) return opening;
        list.clear();
        if constexpr (std::is_same_v<typename C::type, model::Card>) {
            // Cards are large, so a list of them is sized once from the text still to be read (no
            // card takes fewer than about 64 bytes) rather than grown step by step; a deck holds at
            // most max_cards of them.
            const std::size_t rest = source.reader.text().size() - source.reader.offset();
            list.reserve(std::min(model::max_cards, rest / 64));
        }
        return within_container(source, link, false, [&]() -> Read<void> {
            bool first = true;
            for (std::size_t index = 0;; ++index) {
                auto more = source.reader.next_element(first);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return {};
                if constexpr (!std::is_same_v<typename C::type, model::Card>) {
                    // Most lists of a card hold one to three entries: room for two at once spares
                    // the regrowth from one to two.
                    if (index == 0) list.reserve(2);
                }
                if constexpr (ReadsInPlace<C>) {
                    if (auto read = C::read_into(source, link.element(index), list.emplace_back()); !read) return read;
                } else {
                    auto element = C::read(source, link.element(index));
                    if (!element) return std::unexpected(std::move(element.error()));
                    list.push_back(std::move(*element));
                }
            }
        });
    }
    static void write(json::Writer& writer, const type& list) {
        writer.begin_array();
        for (const auto& element : list) C::write(writer, element);
        writer.end_array();
    }
    static json::Value to_value(const type& list) {
        auto value = json::Value::array();
        for (const auto& element : list) value.push_back(C::to_value(element));
        return value;
    }
    static Read<type> from_value(json::Value&& value, PathRecord& paths, const Link& link) {
        if (!value.is_array()) return value_invalid_type(paths, link, value, "a sequence");
        type list;
        list.reserve(value.size());
        for (std::size_t index = 0; index < value.size(); ++index) {
            auto read = C::from_value(std::move(value[index]), paths, link.element(index));
            if (!read) return std::unexpected(std::move(read.error()));
            list.push_back(std::move(*read));
        }
        return list;
    }
    static json::Value schema(SchemaGenerator& generator) {
        return json::Value{{"type", "array"}, {"items", C::schema(generator)}};
    }
};

template <class C>
constexpr bool is_list_codec = false;
template <class C>
constexpr bool is_list_codec<ListCodec<C>> = true;

// --- Records -----------------------------------------------------------------------------------

/// One field of a record: the struct member and the codec of its value. Its key and presence
/// are those of model::RecordRules at the same position.
template <auto Member, class Codec>
struct Field {
    static constexpr auto member = Member;
    using codec = Codec;
};

/// Per record: `fields` (a tuple of Field in declaration order), `expected` ("struct Card") and
/// `expected_length` ("struct Card with 18 elements"); optionally `validate`, run once the
/// record's fields are read, and `min_elements`, the shortest array form when that is longer
/// than its required fields.
template <class R>
struct Descriptor;

template <class R>
struct RecordCodec;

template <class R>
constexpr auto record_keys() {
    constexpr auto& rules = model::RecordRules<R>::fields;
    std::array<std::string_view, rules.size()> keys{};
    for (std::size_t i = 0; i < rules.size(); ++i) keys[i] = rules[i].key;
    return keys;
}

/// How many elements the array form must hold at least: the descriptor's `min_elements`, else none.
template <class R>
constexpr std::size_t min_elements() {
    if constexpr (requires { Descriptor<R>::min_elements; }) {
        return Descriptor<R>::min_elements;
    } else {
        return 0;
    }
}

/// Whether the record skips a key that it does not define, with its value (the descriptor's
/// `skips_unknown_keys`, read from values only); records refuse such keys otherwise.
template <class R>
constexpr bool skips_unknown_keys() {
    if constexpr (requires { Descriptor<R>::skips_unknown_keys; }) {
        return Descriptor<R>::skips_unknown_keys;
    } else {
        return false;
    }
}

/// Whether an array form that ends before field `i` is too short.
template <class R>
constexpr bool ends_too_early(std::size_t i) {
    return model::RecordRules<R>::fields[i].presence == Presence::required || i < min_elements<R>();
}

template <class R>
std::optional<std::size_t> field_index(std::string_view key) {
    constexpr auto& rules = model::RecordRules<R>::fields;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].key == key) return i;
    }
    return std::nullopt;
}

/// Whether a field's value is written: required ones always, optional ones when set, defaulted
/// ones when they differ from the default (a non-empty list or map, a true flag).
template <class T>
bool is_written(Presence presence, const T& value) {
    if (presence == Presence::required) return true;
    if constexpr (requires { value.has_value(); }) {
        return value.has_value();
    } else if constexpr (requires { value.empty(); }) {
        return !value.empty();
    } else if constexpr (std::is_same_v<T, bool>) {
        return value;
    } else {
        return true;
    }
}

template <class R, std::size_t... I>
Read<void> read_field_at(std::size_t index, R& record, Source& source, const Link& link,
                         std::index_sequence<I...>) {
    using Fields = typename Descriptor<R>::fields;
    Read<void> result;
    (void)((index == I
                ? (result = [&]() -> Read<void> {
                       using F = std::tuple_element_t<I, Fields>;
                       // A list replaces the field's default in place; any other value is read
                       // whole, so a nested record starts from its own defaults.
                       if constexpr (is_list_codec<typename F::codec>) {
                           return F::codec::read_into(source, link, record.*F::member);
                       } else {
                           auto value = F::codec::read(source, link);
                           if (!value) return std::unexpected(std::move(value.error()));
                           record.*F::member = std::move(*value);
                           return {};
                       }
                   }(),
                   true)
                : false) ||
           ...);
    return result;
}

template <class R>
Read<void> read_field(std::size_t index, R& record, Source& source, const Link& link) {
    return read_field_at(index, record, source, link,
                         std::make_index_sequence<std::tuple_size_v<typename Descriptor<R>::fields>>{});
}

template <class R>
Read<void> read_members(Source& source, const Link& link, R& record) {
    constexpr auto& rules = model::RecordRules<R>::fields;
    static constexpr auto keys = record_keys<R>();
    auto& reader = source.reader;
    std::array<bool, rules.size()> seen{};
    bool first = true;
    std::string escaped_key;
    for (;;) {
        auto next = reader.next_key(first);
        if (!next) return source.fail(link.unknown_key(), std::move(next.error()));
        if (!*next) break;
        const std::string_view key = stable_key(reader, **next, escaped_key);
        auto index = field_index<R>(key);
        if (!index) return source.fail(link.member(key), json::unknown_field(key, keys));
        if (seen[*index]) return std::unexpected(json::duplicate_field(key));
        seen[*index] = true;
        if (auto colon = reader.expect_colon(); !colon) return colon;
        if (auto value = read_field(*index, record, source, link.member(key)); !value) return value;
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].presence == Presence::required && !seen[i]) {
            return std::unexpected(json::missing_field(rules[i].key));
        }
    }
    return {};
}

template <class R>
Read<void> read_elements(Source& source, const Link& link, R& record) {
    constexpr auto& rules = model::RecordRules<R>::fields;
    bool first = true;
    bool ended = false;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (!ended) {
            auto more = source.reader.next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (*more) {
                if (auto value = read_field(i, record, source, link.element(i)); !value) return value;
                continue;
            }
            ended = true;
        }
        // Past the end of a short array: later fields take their defaults, a required one fails.
        if (ends_too_early<R>(i)) {
            return std::unexpected(json::invalid_length(i, Descriptor<R>::expected_length));
        }
    }
    return {};
}

template <class R>
struct RecordCodec {
    using type = R;

    static Read<R> read(Source& source, const Link& link) {
        R record{};
        if (auto read = read_into(source, link, record); !read) return std::unexpected(std::move(read.error()));
        return record;
    }
    /// Fills `record`, a new record (R{}): fields the text leaves out keep their defaults.
    static Read<void> read_into(Source& source, const Link& link, R& record) {
        auto c = source.reader.peek();
        if (!c) return source.fail(link, source.reader.error_after_peek(json::Syntax::eof_while_parsing_value));
        if (*c != '{' && *c != '[') return source.fail(link, source.reader.invalid_type_here(Descriptor<R>::expected));
        bool object = *c == '{';
        return within_container(source, link, object, [&]() -> Read<void> {
            auto fields = object ? read_members(source, link, record) : read_elements(source, link, record);
            if (!fields) return fields;
            if constexpr (requires { Descriptor<R>::validate(record); }) {
                if (auto valid = Descriptor<R>::validate(record); !valid) return valid;
            }
            return {};
        });
    }

    static void write(json::Writer& writer, const R& record) {
        writer.begin_object();
        for_each_field(record, [&]<class F>(F, std::string_view key, const auto& value) {
            writer.key(key);
            F::codec::write(writer, value);
        });
        writer.end_object();
    }

    static json::Value to_value(const R& record) {
        auto value = json::Value::object();
        for_each_field(record, [&]<class F>(F, std::string_view key, const auto& member) {
            value[std::string(key)] = F::codec::to_value(member);
        });
        return value;
    }

    /// Faults of the record itself (its type, a missing field, the array's length, `validate`) are
    /// recorded at the record's own path, an unknown key at the key's.
    static Read<R> from_value(json::Value&& value, PathRecord& paths, const Link& link) {
        R record{};
        Read<void> read;
        if (value.is_object()) {
            read = members_from_value(record, value, paths, link);
        } else if (value.is_array()) {
            read = elements_from_value(record, value, paths, link);
        } else {
            return value_invalid_type(paths, link, value, Descriptor<R>::expected);
        }
        if (!read) return std::unexpected(std::move(read.error()));
        if constexpr (requires { Descriptor<R>::validate(record); }) {
            if (auto valid = Descriptor<R>::validate(record); !valid) return paths.fail(link, std::move(valid.error()));
        }
        return record;
    }

    /// The reference to the record's definition, built on first use.
    static json::Value schema(SchemaGenerator& generator) {
        return generator.reference(Descriptor<R>::schema_name, [](SchemaGenerator& g) { return definition(g); });
    }

    /// The record's definition: its properties in declaration order with their descriptions and
    /// rules, the required keys, the record's description and its `allOf` rules.
    static json::Value definition(SchemaGenerator& generator) {
        using Fields = typename Descriptor<R>::fields;
        auto properties = json::Value::object();
        auto required = json::Value::array();
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    using F = std::tuple_element_t<I, Fields>;
                    const auto& rule = model::RecordRules<R>::fields[I];
                    json::Value property = F::codec::schema(generator);
                    if (!Descriptor<R>::descriptions[I].empty()) {
                        property["description"] = Descriptor<R>::descriptions[I];
                    }
                    if constexpr (requires { Descriptor<R>::refine_property(rule.key, property); }) {
                        Descriptor<R>::refine_property(rule.key, property);
                    }
                    properties[std::string(rule.key)] = std::move(property);
                    if (rule.presence == Presence::required) required.push_back(rule.key);
                }(),
                ...);
        }(std::make_index_sequence<std::tuple_size_v<Fields>>{});
        json::Value schema{{"type", "object"}, {"additionalProperties", false}};
        schema["properties"] = std::move(properties);
        schema["required"] = std::move(required);
        if (!Descriptor<R>::description.empty()) schema["description"] = Descriptor<R>::description;
        if constexpr (requires { Descriptor<R>::rules(); }) schema["allOf"] = Descriptor<R>::rules();
        return schema;
    }

private:
    static Read<void> field_from_value(std::size_t index, R& record, json::Value&& value, PathRecord& paths,
                                       const Link& link) {
        using Fields = typename Descriptor<R>::fields;
        Read<void> result;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((index == I ? (result = [&]() -> Read<void> {
                                      using F = std::tuple_element_t<I, Fields>;
                                      auto read = F::codec::from_value(std::move(value), paths, link);
                                      if (!read) return std::unexpected(std::move(read.error()));
                                      record.*F::member = std::move(*read);
                                      return {};
                                  }(),
                                  true)
                               : false) ||
                   ...);
        }(std::make_index_sequence<std::tuple_size_v<Fields>>{});
        return result;
    }

    // Members are met in ascending byte order of their keys, the value type's own order.
    static Read<void> members_from_value(R& record, json::Value& object, PathRecord& paths, const Link& link) {
        constexpr auto& rules = model::RecordRules<R>::fields;
        static constexpr auto keys = record_keys<R>();
        std::array<bool, rules.size()> seen{};
        for (auto& [key, member] : object.items()) {
            auto index = field_index<R>(key);
            if (!index) {
                if constexpr (skips_unknown_keys<R>()) continue;
                return paths.fail(link.member(key), json::unknown_field(key, keys));
            }
            seen[*index] = true;
            if (auto read = field_from_value(*index, record, std::move(member), paths, link.member(key)); !read) {
                return read;
            }
        }
        for (std::size_t i = 0; i < rules.size(); ++i) {
            if (rules[i].presence == Presence::required && !seen[i]) {
                return paths.fail(link, json::missing_field(rules[i].key));
            }
        }
        return {};
    }

    static Read<void> elements_from_value(R& record, json::Value& array, PathRecord& paths, const Link& link) {
        constexpr auto& rules = model::RecordRules<R>::fields;
        for (std::size_t i = 0; i < rules.size(); ++i) {
            if (i < array.size()) {
                if (auto read = field_from_value(i, record, std::move(array[i]), paths, link.element(i)); !read) {
                    return read;
                }
            } else if (ends_too_early<R>(i)) {
                return paths.fail(link, json::invalid_length(i, Descriptor<R>::expected_length));
            }
        }
        if (array.size() > rules.size()) {
            return paths.fail(link, json::invalid_length(array.size(), "fewer elements in array"));
        }
        return {};
    }

private:
    // Calls visit(Field, key, member value) for each field that is written, in declaration order.
    template <class Visit>
    static void for_each_field(const R& record, Visit&& visit) {
        using Fields = typename Descriptor<R>::fields;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    using F = std::tuple_element_t<I, Fields>;
                    const auto& rule = model::RecordRules<R>::fields[I];
                    const auto& member = record.*F::member;
                    if (is_written(rule.presence, member)) visit(F{}, rule.key, member);
                }(),
                ...);
        }(std::make_index_sequence<std::tuple_size_v<Fields>>{});
    }
};

// --- The records of the deck model --------------------------------------------------------------

using OptionalText = OptionalCodec<TextCodec>;
using OptionalLocalized = OptionalCodec<LocalizedCodec>;
using WordList = ListCodec<RecordCodec<model::Word>>;

template <>
struct Descriptor<model::Part> {
    using fields = std::tuple<Field<&model::Part::text, TextCodec>, Field<&model::Part::gloss, LocalizedCodec>>;
    static constexpr std::string_view expected = "struct Part";
    static constexpr std::string_view expected_length = "struct Part with 2 elements";
    static constexpr std::string_view schema_name = "Part";
    static constexpr std::string_view description =
        "A piece of a word: a stem, an ending or a particle. Mark bound pieces with a hyphen: \"생각하-\",\n\"-어\", \"-이\".";
    static constexpr std::array<std::string_view, 2> descriptions{
        "", "What the piece contributes: {\"en\": \"casual present ending\", \"de\": \"informelle Endung\"}."};
};

template <>
struct Descriptor<model::Word> {
    using fields = std::tuple<Field<&model::Word::text, TextCodec>, Field<&model::Word::gloss, LocalizedCodec>,
                              Field<&model::Word::lemma, OptionalText>,
                              Field<&model::Word::pos, OptionalCodec<EnumCodec<model::Pos>>>,
                              Field<&model::Word::parts, ListCodec<RecordCodec<model::Part>>>,
                              Field<&model::Word::note, OptionalLocalized>>;
    static constexpr std::string_view expected = "struct Word";
    static constexpr std::string_view expected_length = "struct Word with 6 elements";
    static constexpr std::string_view schema_name = "Word";
    static constexpr std::string_view description = "One word of a phrase or example, as it appears there.";
    static constexpr std::array<std::string_view, 6> descriptions{
        "Exactly as written in the sentence, particles and endings included: \"생각해\", \"몸이\".",
        "What it means in this sentence: {\"en\": \"think\", \"de\": \"denkst\"}.",
        "Dictionary form, when the word is conjugated or carries a particle: \"생각하다\".",
        "",
        "The pieces the word is built from, in order: stem and ending, or noun and particle.",
        "A short remark on this word in this sentence. Optional."};
};

template <>
struct Descriptor<model::Form> {
    using fields = std::tuple<Field<&model::Form::text, TextCodec>, Field<&model::Form::label, LocalizedCodec>>;
    static constexpr std::string_view expected = "struct Form";
    static constexpr std::string_view expected_length = "struct Form with 2 elements";
    static constexpr std::string_view schema_name = "Form";
    static constexpr std::string_view description =
        "A conjugated form of a verb or adjective, e.g. 말해요 labelled \"polite present\".";
    static constexpr std::array<std::string_view, 2> descriptions{
        "", "Which form it is: {\"en\": \"polite present\", \"de\": \"höfliches Präsens\"}."};
};

template <>
struct Descriptor<model::Example> {
    using fields = std::tuple<Field<&model::Example::text, TextCodec>,
                              Field<&model::Example::meaning, LocalizedCodec>,
                              Field<&model::Example::words, WordList>,
                              Field<&model::Example::register_, OptionalCodec<EnumCodec<model::Register>>>>;
    static constexpr std::string_view expected = "struct Example";
    static constexpr std::string_view expected_length = "struct Example with 4 elements";
    static constexpr std::string_view schema_name = "Example";
    static constexpr std::string_view description = "An example sentence.";
    static constexpr std::array<std::string_view, 4> descriptions{
        "", "", "The sentence's words in order, as for a phrase card.", ""};
};

template <>
struct Descriptor<model::Compare> {
    using fields = std::tuple<Field<&model::Compare::text, TextCodec>,
                              Field<&model::Compare::meaning, LocalizedCodec>,
                              Field<&model::Compare::note, OptionalLocalized>>;
    static constexpr std::string_view expected = "struct Compare";
    static constexpr std::string_view expected_length = "struct Compare with 3 elements";
    static constexpr std::string_view schema_name = "Compare";
    static constexpr std::string_view description = "A word that is easily confused with the card's own.";
    static constexpr std::array<std::string_view, 3> descriptions{"", "", "How to tell them apart, in one sentence."};
};

template <>
struct Descriptor<lang::Definition> {
    using fields = std::tuple<Field<&lang::Definition::name, TextCodec>>;
    static constexpr std::string_view expected = "struct Definition";
    static constexpr std::string_view expected_length = "struct Definition with 1 element";
    static constexpr std::string_view schema_name = "CustomLanguage";
    static constexpr std::string_view description = "";
    static constexpr std::array<std::string_view, 1> descriptions{
        "A display name, never a key. Renaming it does not change the language's identity."};
    static Read<void> validate(const lang::Definition& definition);
};

template <>
struct Descriptor<model::Card> {
    using C = model::Card;
    using fields = std::tuple<
        Field<&C::id, IdCodec>, Field<&C::kind, EnumCodec<model::Kind>>, Field<&C::text, TextCodec>,
        Field<&C::meaning, LocalizedCodec>, Field<&C::pos, OptionalCodec<EnumCodec<model::Pos>>>,
        Field<&C::lemma, OptionalText>, Field<&C::romanization, OptionalText>, Field<&C::hanja, OptionalText>,
        Field<&C::register_, OptionalCodec<EnumCodec<model::Register>>>, Field<&C::pattern, OptionalLocalized>,
        Field<&C::literal, OptionalLocalized>, Field<&C::note, OptionalLocalized>, Field<&C::words, WordList>,
        Field<&C::forms, ListCodec<RecordCodec<model::Form>>>,
        Field<&C::examples, ListCodec<RecordCodec<model::Example>>>,
        Field<&C::compare, ListCodec<RecordCodec<model::Compare>>>, Field<&C::tags, ListCodec<TextCodec>>,
        Field<&C::reverse, OptionalCodec<BoolCodec>>>;
    static constexpr std::string_view expected = "struct Card";
    static constexpr std::string_view expected_length = "struct Card with 18 elements";
    static constexpr std::string_view schema_name = "Card";
    static constexpr std::string_view description =
        "One flashcard. The front shows `text`; the back shows everything else.";
    static constexpr std::array<std::string_view, 18> descriptions{
        "Stable identifier, unique in this deck, e.g. \"saenggak\".",
        "A basic question and answer, a word, a phrase or sentence, or a grammar pattern.",
        "The front: a question, a word, a phrase, or a grammar pattern, in the deck's language.",
        "The back: an answer (basic cards) or translation (language cards), keyed by language.",
        "Part of speech. Word cards only.",
        "Dictionary form, when `text` is conjugated: \"생각하다\" for \"생각해\".",
        "Reading in Latin letters. For Korean use Revised Romanization by pronunciation.",
        "The hanja behind a Sino-Korean word: \"時間\" for 시간.",
        "Korean speech level of a phrase or sentence. Omit for other languages.",
        "How a grammar pattern attaches: {\"en\": \"verb stem + 지\", \"de\": \"Verbstamm + 지\"}.",
        "Word-for-word translation, only when it differs from `meaning` in a useful way.",
        "One or two short sentences: nuance, usage, a common mistake. Optional.",
        "The words of a phrase in order, each as written in `text`. Hovering one shows its meaning.",
        "A few useful conjugated forms of a verb or adjective.",
        "Example sentences using the card's word or pattern. One or two is usually right.",
        "Easily confused words, shown as \"vs\": 시 (o'clock) on the card for 시간 (time).",
        "Labels for search and filtering, e.g. \"body\", \"tutoring\".",
        "Overrides the deck's `reverse` for this card. Set false when its answer does not uniquely\nidentify the front, so "
        "the original front remains the question."};
    /// A basic card leaves the language fields unset and the lists empty.
    static json::Value rules();
};

template <>
struct Descriptor<model::Deck> {
    using D = model::Deck;
    using fields = std::tuple<
        Field<&D::schema, OptionalCodec<PlainStringCodec>>, Field<&D::format, U32Codec>, Field<&D::id, IdCodec>,
        Field<&D::title, TextCodec>, Field<&D::language, LangCodec>,
        Field<&D::answer_languages, OptionalCodec<ListCodec<LangCodec>>>,
        Field<&D::purpose, OptionalCodec<EnumCodec<model::DeckPurpose>>>,
        Field<&D::custom_languages, CustomLanguagesCodec>, Field<&D::description, OptionalText>,
        Field<&D::reverse, BoolCodec>, Field<&D::cards, ListCodec<RecordCodec<model::Card>>>>;
    static constexpr std::string_view expected = "struct Deck";
    static constexpr std::string_view expected_length = "struct Deck with 11 elements";
    static constexpr std::string_view schema_name = "Deck";
    static constexpr std::string_view description = "A deck of flashcards: one JSON file in the library folder.";
    static constexpr std::array<std::string_view, 11> descriptions{
        "Where an editor can find this schema. Optional; the app ignores it.",
        "Format 1: language cards; 2: basic cards; 3: deck language defaults and custom languages.",
        "Stable identifier of the deck, unique in the library.",
        "The deck's name as shown in the app, e.g. \"Tutoring · 17 Oct\".",
        "Language of the fronts, e.g. \"en\" for English questions or \"ko\" for Korean vocabulary.",
        "Languages offered for new answers, in preference order. Omission preserves oldfern defaults.\nIndividual cards "
        "may omit any of them; removing a default never removes written text.",
        "The starting kind for new cards, not a restriction on the deck's existing content.",
        "Portable display names for custom IDs used by this deck. Standard tags cannot be renamed.",
        "One short sentence about the deck. Optional.",
        "Study the deck the other way round: each card's answer on the front, its prompt to\nrecall. The learner sets "
        "this in the app: don't add it, and keep it in a deck that has it.",
        "The cards, in the order new ones are introduced: words before the phrases that use them."};
    /// `format` ranges over 1 to 3; `answer_languages` holds 1 to 16 tags.
    static void refine_property(std::string_view key, json::Value& property);
    /// A format-1 deck holds only word, phrase and grammar cards.
    static json::Value rules();
};

// --- The records of a review request ------------------------------------------------------------

template <>
struct Descriptor<managed::Expected> {
    using fields = std::tuple<Field<&managed::Expected::revision, U64Codec>>;
    static constexpr std::string_view expected = "struct Expected";
    static constexpr std::string_view expected_length = "struct Expected with 1 element";
};

template <>
struct Descriptor<managed::Change> {
    using fields = std::tuple<Field<&managed::Change::id, IdCodec>,
                              Field<&managed::Change::expected, OptionalCodec<RecordCodec<managed::Expected>>>,
                              Field<&managed::Change::card, OptionalCodec<RecordCodec<model::Card>>>>;
    static constexpr std::string_view expected = "struct Change";
    static constexpr std::string_view expected_length = "struct Change with 3 elements";
};

template <>
struct Descriptor<managed::Request> {
    using R = managed::Request;
    using fields = std::tuple<Field<&R::operation_id, PlainStringCodec>, Field<&R::format, U32Codec>,
                              Field<&R::language, LangCodec>, Field<&R::custom_languages, CustomLanguagesCodec>,
                              Field<&R::changes, ListCodec<RecordCodec<managed::Change>>>>;
    static constexpr std::string_view expected = "struct Request";
    static constexpr std::string_view expected_length = "struct Request with 5 elements";
};

// --- Enumerations ------------------------------------------------------------------------------

/// Reads a variant from its JSON string, or from an object whose one member is the variant's name
/// with null. Unknown names are refused as soon as they are read.
template <class E>
Read<E> EnumCodec<E>::read(Source& source, const Link& link) {
    static constexpr auto& names = model::EnumNames<E>::names;
    auto& reader = source.reader;
    auto variant = [&](std::string_view name) -> Read<E> {
        if (auto parsed = model::parse_enum<E>(name)) return *parsed;
        return std::unexpected(reader.fix_position(json::unknown_variant(name, names)));
    };
    auto c = reader.peek();
    if (!c) return source.fail(link, reader.error_after_peek(json::Syntax::eof_while_parsing_value));
    if (*c == '"') {
        auto name = reader.read_string_token();
        if (!name) return source.fail(link, std::move(name.error()));
        auto value = variant(*name);
        if (!value) return source.fail(link, std::move(value.error()));
        return value;
    }
    if (*c != '{') return source.fail(link, reader.error_after_peek(json::Syntax::expected_some_value));

    if (auto entered = reader.enter_container(); !entered) return source.fail(link, std::move(entered.error()));
    auto body = [&]() -> Read<E> {
        auto key_start = reader.peek();
        if (!key_start) return std::unexpected(reader.error_after_peek(json::Syntax::eof_while_parsing_value));
        if (*key_start == '}') return std::unexpected(reader.error_after_peek(json::Syntax::expected_some_value));
        if (*key_start != '"') return std::unexpected(reader.error_after_peek(json::Syntax::key_must_be_a_string));
        auto name = reader.read_string_token();
        if (!name) return std::unexpected(std::move(name.error()));
        auto value = variant(*name);
        if (!value) return value;
        if (auto colon = reader.expect_colon(); !colon) return std::unexpected(std::move(colon.error()));
        auto null = reader.read_null();
        if (!null) return source.fail(link.member(model::enum_name(*value)), std::move(null.error()));
        if (!*null) {
            return source.fail(link.member(model::enum_name(*value)), reader.invalid_type_here("unit"));
        }
        auto end = reader.peek();
        if (!end) return std::unexpected(reader.error_here(json::Syntax::eof_while_parsing_object));
        if (*end != '}') return std::unexpected(reader.error_here(json::Syntax::expected_some_value));
        reader.advance();
        return value;
    };
    auto value = body();
    reader.leave_container();
    if (!value) return source.fail(link, std::move(value.error()));
    return value;
}

/// Reads a variant from a value: its string, or an object whose one member is the variant with
/// null. An unknown name is recorded at the choice's own path, a value other than null under the
/// variant's name one step further ("pos.noun").
template <class E>
Read<E> EnumCodec<E>::from_value(json::Value&& value, PathRecord& paths, const Link& link) {
    static constexpr auto& names = model::EnumNames<E>::names;
    auto variant = [&](std::string_view name) -> Read<E> {
        if (auto parsed = model::parse_enum<E>(name)) return *parsed;
        return paths.fail(link, json::unknown_variant(name, names));
    };
    if (value.is_string()) return variant(value.get_ref<const std::string&>());
    if (value.is_object()) {
        if (value.size() != 1) return paths.fail(link, json::invalid_value("map", "map with a single key"));
        auto member = value.begin();
        auto parsed = variant(member.key());
        if (!parsed) return parsed;
        if (!member.value().is_null()) {
            return value_invalid_type(paths, link.member(member.key()), member.value(), "unit");
        }
        return parsed;
    }
    return value_invalid_type(paths, link, value, "string or map");
}

}  // namespace fernwick_core::deck_json::detail
