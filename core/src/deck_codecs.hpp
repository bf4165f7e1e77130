// One codec per value type of the deck model and one descriptor per record. The descriptors name
// each record's fields (keys and presence come from model::RecordRules, the member and its codec
// from here), and the generic code below turns them into the text reader (deck files with JSON
// paths, review payloads without), the writers (compact and pretty text, generic values).
//
// Private to the core library: its public faces are deck_json.hpp and deck_file.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "fernwick_core/json.hpp"
#include "fernwick_core/json_value.hpp"
#include "fernwick_core/lang.hpp"
#include "fernwick_core/model.hpp"
#include "fernwick_core/text.hpp"

namespace fernwick_core::deck_json::detail {

template <class T>
using Read = json::Result<T>;
using model::Presence;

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

/// The reading state of one text: the reader and, when paths are tracked, the failure record.
class Source {
public:
    Source(std::string_view text, bool track_paths) : reader(text), tracking_(track_paths) {}

    json::Reader reader;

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

/// The opening byte of a container of the wanted kind, or the fault for what stands there.
inline Read<void> expect_opening(Source& source, const Link& link, char opening, std::string_view expected) {
    auto c = source.reader.peek();
    if (!c) return source.fail(link, source.reader.error_after_peek(json::Syntax::eof_while_parsing_value));
    if (*c != opening) return source.fail(link, source.reader.invalid_type_here(expected));
    return {};
}

// --- Scalar codecs -----------------------------------------------------------------------------

/// A JSON string kept exactly as written (`$schema`, an operation id).
struct PlainStringCodec {
    using type = std::string;
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, const type& value) { writer.string(value); }
    static json::Value to_value(const type& value) { return value; }
};

/// A string made into a Text: trimmed, NFC, 1 to 2000 characters.
struct TextCodec {
    using type = text::Text;
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, const type& value) { writer.string(value.view()); }
    static json::Value to_value(const type& value) { return value.str(); }
};

struct IdCodec {
    using type = model::Id;
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, const type& value) { writer.string(value.view()); }
    static json::Value to_value(const type& value) { return value.str(); }
};

struct LangCodec {
    using type = lang::Lang;
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, const type& value) { writer.string(value.view()); }
    static json::Value to_value(const type& value) { return value.str(); }
};

/// `true` or `false`; null refused (the deck's `reverse`; a card's goes through OptionalCodec).
struct BoolCodec {
    using type = bool;
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, type value) { writer.boolean(value); }
    static json::Value to_value(type value) { return value; }
};

/// A whole number from 0 to 4294967295 (a deck's or request's `format`).
struct U32Codec {
    using type = std::uint32_t;
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, type value) { writer.number(value); }
    static json::Value to_value(type value) { return value; }
};

/// A whole number from 0 to 18446744073709551615 (a revision).
struct U64Codec {
    using type = std::uint64_t;
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, type value) { writer.number(value); }
    static json::Value to_value(type value) { return value; }
};

/// An enumeration: its JSON string, or an object whose one member is the variant with null.
template <class E>
struct EnumCodec {
    using type = E;
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, type value) { writer.string(model::enum_name(value)); }
    static json::Value to_value(type value) { return std::string(model::enum_name(value)); }
};

/// Texts keyed by language, as a JSON object in the order written.
struct LocalizedCodec {
    using type = lang::Localized;
    static constexpr std::string_view expected =
        "translations keyed by language code, e.g. {\"en\": \"body\", \"de\": \"Körper\"}";
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, const type& value);
    static json::Value to_value(const type& value);
};

/// The custom-language map of a deck or request.
struct CustomLanguagesCodec {
    using type = lang::CustomLanguages;
    static constexpr std::string_view expected = "a bounded map of custom language IDs to definitions";
    static Read<type> read(Source& source, const Link& link);
    static void write(json::Writer& writer, const type& value);
    static json::Value to_value(const type& value);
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
    static void write(json::Writer& writer, const type& value) { C::write(writer, *value); }
    static json::Value to_value(const type& value) { return C::to_value(*value); }
};

/// A JSON array whose elements the inner codec reads; no count is checked here.
template <class C>
struct ListCodec {
    using type = std::vector<typename C::type>;
    static Read<type> read(Source& source, const Link& link) {
        if (auto opening = expect_opening(source, link, '[', "a sequence"); !opening) {
            return std::unexpected(std::move(opening.error()));
        }
        type list;
        auto read = within_container(source, link, false, [&]() -> Read<void> {
            bool first = true;
            for (std::size_t index = 0;; ++index) {
                auto more = source.reader.next_element(first);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return {};
                auto element = C::read(source, link.element(index));
                if (!element) return std::unexpected(std::move(element.error()));
                list.push_back(std::move(*element));
            }
        });
        if (!read) return std::unexpected(std::move(read.error()));
        return list;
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
};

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
/// record's fields are read.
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
                       auto value = F::codec::read(source, link);
                       if (!value) return std::unexpected(std::move(value.error()));
                       record.*F::member = std::move(*value);
                       return {};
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
    std::string key;
    for (;;) {
        auto next = reader.next_key(first);
        if (!next) return source.fail(link.unknown_key(), std::move(next.error()));
        if (!*next) break;
        key.assign(**next);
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
        if (rules[i].presence == Presence::required) {
            return std::unexpected(json::invalid_length(i, Descriptor<R>::expected_length));
        }
    }
    return {};
}

template <class R>
struct RecordCodec {
    using type = R;

    static Read<R> read(Source& source, const Link& link) {
        auto c = source.reader.peek();
        if (!c) return source.fail(link, source.reader.error_after_peek(json::Syntax::eof_while_parsing_value));
        if (*c != '{' && *c != '[') return source.fail(link, source.reader.invalid_type_here(Descriptor<R>::expected));
        bool object = *c == '{';
        R record{};
        auto read = within_container(source, link, object, [&]() -> Read<void> {
            auto fields = object ? read_members(source, link, record) : read_elements(source, link, record);
            if (!fields) return fields;
            if constexpr (requires { Descriptor<R>::validate(record); }) {
                if (auto valid = Descriptor<R>::validate(record); !valid) return valid;
            }
            return {};
        });
        if (!read) return std::unexpected(std::move(read.error()));
        return record;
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
};

template <>
struct Descriptor<model::Form> {
    using fields = std::tuple<Field<&model::Form::text, TextCodec>, Field<&model::Form::label, LocalizedCodec>>;
    static constexpr std::string_view expected = "struct Form";
    static constexpr std::string_view expected_length = "struct Form with 2 elements";
};

template <>
struct Descriptor<model::Example> {
    using fields = std::tuple<Field<&model::Example::text, TextCodec>,
                              Field<&model::Example::meaning, LocalizedCodec>,
                              Field<&model::Example::words, WordList>,
                              Field<&model::Example::register_, OptionalCodec<EnumCodec<model::Register>>>>;
    static constexpr std::string_view expected = "struct Example";
    static constexpr std::string_view expected_length = "struct Example with 4 elements";
};

template <>
struct Descriptor<model::Compare> {
    using fields = std::tuple<Field<&model::Compare::text, TextCodec>,
                              Field<&model::Compare::meaning, LocalizedCodec>,
                              Field<&model::Compare::note, OptionalLocalized>>;
    static constexpr std::string_view expected = "struct Compare";
    static constexpr std::string_view expected_length = "struct Compare with 3 elements";
};

template <>
struct Descriptor<lang::Definition> {
    using fields = std::tuple<Field<&lang::Definition::name, TextCodec>>;
    static constexpr std::string_view expected = "struct Definition";
    static constexpr std::string_view expected_length = "struct Definition with 1 element";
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

}  // namespace fernwick_core::deck_json::detail
