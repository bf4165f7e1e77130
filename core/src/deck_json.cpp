/*
 * Converts decks, cards, languages and their parts between typed values and JSON, both as streamed
 * text and as generic JSON values. Each kind of value has a codec, and codecs for larger values
 * call those of their members, passing down a link that says where in the document they are. A
 * failure travels up as an error, while its place is recorded separately by the source or path
 * record at the point where it arose. The public functions at the end choose a codec and one of
 * three ways to run it: on a value with paths, on a value without them, or on a reader that the
 * caller is part-way through.
 */
#include "fernwick_core/deck_json.hpp"

#include <fmt/format.h>

#include "deck_codecs.hpp"

namespace fernwick_core::model {

// C++ needs an explicit specialization to be declared before anything instantiates the template
// for that type, so this stands ahead of the codecs that read LanguageDefaults. Its keys are in
// the same order as the members in the Descriptor below.
template <>
struct RecordRules<lang::LanguageDefaults> {
    static constexpr std::string_view name = "LanguageDefaults";
    static constexpr std::array<FieldRule, 3> fields{{
        {"answer_languages", Presence::required},
        {"learning_language", Presence::optional},
        {"custom_languages", Presence::defaulted},
    }};
};

}  // namespace fernwick_core::model

namespace fernwick_core::deck_json {

namespace detail {

/// A learner's language defaults. The array form names the learning language (or null) always:
/// [answer languages, learning language] or [..., custom languages].
template <>
struct Descriptor<lang::LanguageDefaults> {
    using L = lang::LanguageDefaults;
    using fields = std::tuple<Field<&L::answer_languages, ListCodec<LangCodec>>,
                              Field<&L::learning_language, OptionalCodec<LangCodec>>,
                              Field<&L::custom_languages, CustomLanguagesCodec>>;
    static constexpr std::string_view expected = "struct LanguageDefaults";
    static constexpr std::string_view expected_length = "struct LanguageDefaults with 3 elements";
    // An object may leave out learning_language, but an array has to fill its place, as elements
    // are told apart by position alone; the third element is the one that may be missing.
    static constexpr std::size_t min_elements = 2;
};

// Links point from the innermost value to its parent, so they are collected on the way up and
// written in reverse. Member "a", element 2 and member "b" give "a[2].b"; a root with nothing
// below it gives ".". The parents must still be alive when this runs.
std::string path_text(const Link& link) {
    std::vector<const Link*> chain;
    for (const Link* at = &link; at; at = at->parent) {
        if (at->kind != Link::Kind::root) chain.push_back(at);
    }
    if (chain.empty()) return ".";
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Link& segment = **it;
        switch (segment.kind) {
            case Link::Kind::element: fmt::format_to(std::back_inserter(path), "[{}]", segment.index); break;
            case Link::Kind::member:
                // The dot goes between segments and not in front of the first; an element adds
                // none, so its bracket follows the key directly.
                if (!path.empty()) path += '.';
                path += segment.key;
                break;
            case Link::Kind::unknown_key:
                if (!path.empty()) path += '.';
                // Stands for a member whose key could not be read, so there is no name to show.
                path += '?';
                break;
            case Link::Kind::root: break;
        }
    }
    return path;
}

Read<std::string> PlainStringCodec::read(Source& source, const Link& link) {
    auto text = source.reader.read_string("a string");
    if (!text) return source.fail(link, std::move(text.error()));
    return std::string(*text);
}

Read<text::Text> TextCodec::read(Source& source, const Link& link) {
    auto raw = source.reader.read_string("a string");
    if (!raw) return source.fail(link, std::move(raw.error()));
    // Two kinds of failure share one path: the reader's error when there is no string here, and a
    // data error when the string is one that Text refuses.
    auto value = text::Text::make(*raw);
    if (!value) return source.fail(link, json::Error::data(value.error().message()));
    return std::move(*value);
}

Read<model::Id> IdCodec::read(Source& source, const Link& link) {
    auto raw = source.reader.read_string("a string");
    if (!raw) return source.fail(link, std::move(raw.error()));
    auto id = model::validate_id(*raw);
    if (!id) return source.fail(link, json::Error::data(id.error().message()));
    return std::move(*id);
}

Read<lang::Lang> LangCodec::read(Source& source, const Link& link) {
    auto raw = source.reader.read_string("a string");
    if (!raw) return source.fail(link, std::move(raw.error()));
    auto tag = lang::parse_language_tag(*raw);
    if (!tag) return source.fail(link, tag.error().to_json_error());
    return std::move(*tag);
}

Read<bool> BoolCodec::read(Source& source, const Link& link) {
    auto value = source.reader.read_bool("a boolean");
    if (!value) return source.fail(link, std::move(value.error()));
    return *value;
}

namespace {

// A whole number no larger than `max`; `expected` names the kind in faults ("u32", "u64").
Read<std::uint64_t> read_unsigned(Source& source, const Link& link, std::uint64_t max, std::string_view expected) {
    auto& reader = source.reader;
    auto number = reader.read_number(expected);
    if (!number) return source.fail(link, std::move(number.error()));
    // For a u32, 7 is returned here, while 4294967296 and -1 fall through and become invalid
    // values, and 1.5 becomes an invalid type because it is held as a double.
    if (auto* u = std::get_if<std::uint64_t>(&*number); u && *u <= max) return *u;
    auto fault = std::holds_alternative<double>(*number)
                     ? json::invalid_type(json::describe_number(*number), expected)
                     : json::invalid_value(json::describe_number(*number), expected);
    // The fault was built here rather than by the reader, so it has to be given the reader's
    // position before it is recorded.
    return source.fail(link, reader.fix_position(std::move(fault)));
}

}  // namespace

Read<std::uint32_t> U32Codec::read(Source& source, const Link& link) {
    auto value = read_unsigned(source, link, UINT32_MAX, "u32");
    if (!value) return std::unexpected(std::move(value.error()));
    // The cast loses nothing, because read_unsigned has already refused numbers above UINT32_MAX.
    return static_cast<std::uint32_t>(*value);
}

Read<std::uint64_t> U64Codec::read(Source& source, const Link& link) {
    // With the largest possible maximum the range test refuses no unsigned number; negative
    // numbers and fractions still fail.
    return read_unsigned(source, link, UINT64_MAX, "u64");
}

namespace {

// Reads an object keyed by language tags (a Localized value, a custom-language map): each key is
// parsed as a tag (a bad one fails at the member's path), then `member` reads the rest of the
// member from the colon on. `finish` runs at the closing brace.
template <class Member, class Finish>
Read<void> read_language_members(Source& source, const Link& link, std::string_view expected, Member&& member,
                                 Finish&& finish) {
    if (auto opening = expect_opening(source, link, '{', expected); !opening) return opening;
    return within_container(source, link, true, [&]() -> Read<void> {
        bool first = true;
        // Storage lent to stable_key. It lives outside the loop, so a key kept in it stays
        // readable while the member's value is read and while a link to that member is in use.
        std::string escaped_key;
        for (;;) {
            auto next = source.reader.next_key(first);
            // The key itself failed to read, so the path ends in "?" instead of a name.
            if (!next) return source.fail(link.unknown_key(), std::move(next.error()));
            if (!*next) return finish();
            const std::string_view key = stable_key(source.reader, **next, escaped_key);
            auto tag = lang::parse_language_tag(key);
            if (!tag) return source.fail(link.member(key), tag.error().to_json_error());
            // A failure from the callback is passed up as it is: a nested codec has already
            // recorded it with the member's link, and recording it again here would add nothing.
            if (auto read = member(std::move(*tag), link.member(key)); !read) return read;
        }
    });
}

}  // namespace

Read<lang::Localized> LocalizedCodec::read(Source& source, const Link& link) {
    std::vector<lang::LocalizedEntry> entries;
    entries.reserve(2);  // most values have one or two languages: one allocation, no regrowth
    lang::Localized localized;
    auto read = read_language_members(
        source, link, expected,
        [&](lang::Lang tag, const Link& member) -> Read<void> {
            // The shared loop stops right after the key and leaves the colon to the callback,
            // which lets the custom-language reader refuse a key before it reads any further.
            if (auto colon = source.reader.expect_colon(); !colon) return colon;
            auto text = TextCodec::read(source, member);
            if (!text) return std::unexpected(std::move(text.error()));
            entries.emplace_back(std::move(tag), std::move(*text));
            // Counted after the entry has been read, so one entry too many with a bad text reports
            // the text and not the count. Checking at each entry stops a long object early instead
            // of collecting it whole.
            if (entries.size() > lang::max_localized_entries) {
                return std::unexpected(lang::LocalizedError{lang::LocalizedError::Kind::too_many, {}}.to_json_error());
            }
            return {};
        },
        [&]() -> Read<void> {
            // Rules about the entries as a set can be checked only once the closing brace is
            // reached. The result is stored in the outer variable because the callback itself
            // returns no value.
            auto built = lang::Localized::from_entries(std::move(entries));
            if (!built) return std::unexpected(built.error().to_json_error());
            localized = std::move(*built);
            return {};
        });
    if (!read) return std::unexpected(std::move(read.error()));
    return localized;
}

void LocalizedCodec::write(json::Writer& writer, const lang::Localized& value) {
    writer.begin_object();
    for (const auto& entry : value) {
        writer.key(entry.lang.view());
        writer.string(entry.text.view());
    }
    writer.end_object();
}

json::Value LocalizedCodec::to_value(const lang::Localized& value) {
    auto object = json::Value::object();
    for (const auto& entry : value) object[entry.lang.str()] = entry.text.str();
    return object;
}

// An empty object gives an empty map, since the closing step has nothing to check; this differs
// from a localized value, whose closing step can still fail.
Read<lang::CustomLanguages> CustomLanguagesCodec::read(Source& source, const Link& link) {
    lang::CustomLanguages map;
    auto read = read_language_members(
        source, link, expected,
        [&](lang::Lang id, const Link& member) -> Read<void> {
            // These tests come before the colon and the definition, so a refused entry is not read
            // further. The size is compared before the insertion, which makes a map that is
            // already full refuse the next key. The test for a repeated id is needed because
            // emplace would keep the first definition and drop the second without a word. The
            // three cases share one error.
            if (map.size() >= lang::max_custom_languages || !id.is_custom() || map.contains(id)) {
                return std::unexpected(lang::LangError{lang::LangError::Kind::definitions, {}}.to_json_error());
            }
            if (auto colon = source.reader.expect_colon(); !colon) return colon;
            auto definition = RecordCodec<lang::Definition>::read(source, member);
            if (!definition) return std::unexpected(std::move(definition.error()));
            map.emplace(std::move(id), std::move(*definition));
            return {};
        },
        []() -> Read<void> { return {}; });
    if (!read) return std::unexpected(std::move(read.error()));
    return map;
}

void CustomLanguagesCodec::write(json::Writer& writer, const lang::CustomLanguages& value) {
    writer.begin_object();
    for (const auto& [id, definition] : value) {
        writer.key(id.view());
        RecordCodec<lang::Definition>::write(writer, definition);
    }
    writer.end_object();
}

json::Value CustomLanguagesCodec::to_value(const lang::CustomLanguages& value) {
    auto object = json::Value::object();
    for (const auto& [id, definition] : value) object[id.str()] = RecordCodec<lang::Definition>::to_value(definition);
    return object;
}

// Holds the name to the rule for custom language names. The error leaves here without a path or
// position, as this function is given neither a source nor a link.
Read<void> Descriptor<lang::Definition>::validate(const lang::Definition& definition) {
    if (auto name = lang::check_custom_language_name(definition.name.view()); !name) {
        return std::unexpected(name.error().to_json_error());
    }
    return {};
}

// --- Reading from generic values -----------------------------------------------------------------

namespace {

// The string of a value, taken out of it, or the invalid-type fault naming `expected`.
Read<std::string> take_string(json::Value& value, std::string_view expected, PathRecord& paths, const Link& link) {
    // The type is tested before anything is moved, so the fault can still describe the value. On
    // success the string is moved out, and the caller must not rely on the value's content
    // afterwards.
    if (!value.is_string()) return value_invalid_type(paths, link, value, expected);
    return std::move(value.get_ref<std::string&>());
}

Read<std::uint64_t> unsigned_from_value(const json::Value& value, std::uint64_t max, std::string_view expected,
                                        PathRecord& paths, const Link& link) {
    // Unsigned has to be tested first, because is_number_integer is also true for unsigned
    // numbers. What reaches the second test is held as signed, such as -1, and is an invalid
    // value; 1.5 or a string fails both and is an invalid type. The text reader draws the same
    // line.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number <= max) return number;
        return paths.fail(link, json::invalid_value(json::describe_number(number), expected));
    }
    if (value.is_number_integer()) {
        return paths.fail(link, json::invalid_value(json::describe_number(value.get<std::int64_t>()), expected));
    }
    return value_invalid_type(paths, link, value, expected);
}

}  // namespace

Read<std::string> PlainStringCodec::from_value(json::Value&& value, PathRecord& paths, const Link& link) {
    return take_string(value, "a string", paths, link);
}

Read<text::Text> TextCodec::from_value(json::Value&& value, PathRecord& paths, const Link& link) {
    auto raw = take_string(value, "a string", paths, link);
    // take_string has already recorded the path of its failure, so the error is only handed on;
    // faults found below are new and go through paths.fail.
    if (!raw) return std::unexpected(std::move(raw.error()));
    auto text = text::Text::make(*raw);
    if (!text) return paths.fail(link, json::Error::data(text.error().message()));
    return std::move(*text);
}

Read<model::Id> IdCodec::from_value(json::Value&& value, PathRecord& paths, const Link& link) {
    auto raw = take_string(value, "a string", paths, link);
    if (!raw) return std::unexpected(std::move(raw.error()));
    auto id = model::validate_id(*raw);
    if (!id) return paths.fail(link, json::Error::data(id.error().message()));
    return std::move(*id);
}

Read<lang::Lang> LangCodec::from_value(json::Value&& value, PathRecord& paths, const Link& link) {
    auto raw = take_string(value, "a string", paths, link);
    if (!raw) return std::unexpected(std::move(raw.error()));
    auto tag = lang::parse_language_tag(*raw);
    if (!tag) return paths.fail(link, tag.error().to_json_error());
    return std::move(*tag);
}

Read<bool> BoolCodec::from_value(json::Value&& value, PathRecord& paths, const Link& link) {
    if (!value.is_boolean()) return value_invalid_type(paths, link, value, "a boolean");
    return value.get<bool>();
}

Read<std::uint32_t> U32Codec::from_value(json::Value&& value, PathRecord& paths, const Link& link) {
    auto number = unsigned_from_value(value, UINT32_MAX, "u32", paths, link);
    if (!number) return std::unexpected(std::move(number.error()));
    // The limit passed above keeps the number within 32 bits, so nothing is cut off.
    return static_cast<std::uint32_t>(*number);
}

Read<std::uint64_t> U64Codec::from_value(json::Value&& value, PathRecord& paths, const Link& link) {
    return unsigned_from_value(value, UINT64_MAX, "u64", paths, link);
}

// A bad key or text is recorded at the entry's path; a 17th entry, no entry at all and a tag given
// twice at the path of the whole value.
Read<lang::Localized> LocalizedCodec::from_value(json::Value&& value, PathRecord& paths, const Link& link) {
    if (!value.is_object()) return value_invalid_type(paths, link, value, expected);
    std::vector<lang::LocalizedEntry> entries;
    for (auto& [key, text_value] : value.items()) {
        auto tag = lang::parse_language_tag(key);
        if (!tag) return paths.fail(link.member(key), tag.error().to_json_error());
        // The text is moved out of the tree being walked, while the key is only viewed and remains
        // usable for the link.
        auto text = TextCodec::from_value(std::move(text_value), paths, link.member(key));
        if (!text) return std::unexpected(std::move(text.error()));
        entries.push_back({std::move(*tag), std::move(*text)});
        if (entries.size() > lang::max_localized_entries) {
            return paths.fail(link, lang::LocalizedError{lang::LocalizedError::Kind::too_many, {}}.to_json_error());
        }
    }
    // A generic object holds each key once, so a tag given twice can come only from two different
    // keys that parse to the same tag. from_entries sees the parsed tags and can tell, which the
    // loop above does not try to do.
    auto localized = lang::Localized::from_entries(std::move(entries));
    if (!localized) return paths.fail(link, localized.error().to_json_error());
    return std::move(*localized);
}

// As in deck files, a bad entry of the map (an 18th, a standard tag, an id again) is recorded at
// the map's path; a key that is no tag, and a bad definition, at the entry's.
Read<lang::CustomLanguages> CustomLanguagesCodec::from_value(json::Value&& value, PathRecord& paths,
                                                             const Link& link) {
    if (!value.is_object()) return value_invalid_type(paths, link, value, expected);
    lang::CustomLanguages map;
    for (auto& [key, definition_value] : value.items()) {
        auto id = lang::parse_language_tag(key);
        if (!id) return paths.fail(link.member(key), id.error().to_json_error());
        // The key is parsed before this test, so a key that is no tag is reported as such even
        // when the map is full. The test also has to precede the move of the id into the map
        // below.
        if (map.size() >= lang::max_custom_languages || !id->is_custom() || map.contains(*id)) {
            return paths.fail(link, lang::LangError{lang::LangError::Kind::definitions, {}}.to_json_error());
        }
        auto definition =
            RecordCodec<lang::Definition>::from_value(std::move(definition_value), paths, link.member(key));
        if (!definition) return std::unexpected(std::move(definition.error()));
        map.emplace(std::move(*id), std::move(*definition));
    }
    return map;
}

}  // namespace detail

using namespace detail;

namespace {

// A whole value read with paths: the failure names the innermost value that failed.
template <class C>
std::expected<typename C::type, ReadFailure> read_content(json::Value&& value) {
    // The record is switched on here and asked for its path only after a failure; "." stands in
    // when no path was recorded. The root link is a temporary that lasts until from_value returns,
    // which covers the child links that point back to it.
    PathRecord paths(true);
    auto read = C::from_value(std::move(value), paths, Link{});
    if (!read) return std::unexpected(ReadFailure{paths.path().value_or("."), std::move(read.error())});
    return std::move(*read);
}

// A whole value read without paths.
template <class C>
json::Result<typename C::type> read_value_only(json::Value&& value) {
    // The same codecs run with the record switched off, and the caller gets the bare error, so
    // both ways of reading accept and refuse the same values.
    PathRecord paths(false);
    return C::from_value(std::move(value), paths, Link{});
}

// One value of a text that a caller is part-way through; faults carry the reader's position.
template <class C>
json::Result<typename C::type> read_from_text(json::Reader& reader) {
    // The source works on the caller's own reader, so after a success the reader stands just
    // behind the value. There is no call to finish: what follows, perhaps a comma or a closing
    // bracket, is for the caller to read.
    Source source(reader, false);
    auto read = C::read(source, Link{});
    if (!read) return std::unexpected(reader.fix_position(std::move(read.error())));
    return read;
}

}  // namespace

// Reads a text that holds one deck and nothing else. A failure carries the path of the value at
// fault, or "." for the deck as a whole, which read_deck_file turns into an empty path.
std::expected<model::Deck, ReadFailure> read_deck_object(std::string_view text) {
    Source source(text, true);
    Link root;
    auto deck = RecordCodec<model::Deck>::read(source, root);
    if (!deck) return std::unexpected(ReadFailure{source.path().value_or("."), std::move(deck.error())});
    // A deck that read well can still be followed by other text; that is a failure of the whole
    // text, hence the fixed path.
    if (auto end = source.reader.finish(); !end) return std::unexpected(ReadFailure{".", std::move(end.error())});
    return std::move(*deck);
}

void write_deck(json::Writer& writer, const model::Deck& deck) { RecordCodec<model::Deck>::write(writer, deck); }

void write_card(json::Writer& writer, const model::Card& card) { RecordCodec<model::Card>::write(writer, card); }

void write_language_list(json::Writer& writer, std::span<const lang::Lang> languages) {
    writer.begin_array();
    for (const auto& language : languages) writer.string(language.view());
    writer.end_array();
}

void write_deck_purpose(json::Writer& writer, model::DeckPurpose purpose) {
    EnumCodec<model::DeckPurpose>::write(writer, purpose);
}

void write_definition(json::Writer& writer, const lang::Definition& definition) {
    RecordCodec<lang::Definition>::write(writer, definition);
}

void write_custom_languages(json::Writer& writer, const lang::CustomLanguages& languages) {
    CustomLanguagesCodec::write(writer, languages);
}

// Goes through write_card, so the text has the same members as a card written elsewhere; the
// writer's default layout is used.
std::string card_compact_text(const model::Card& card) {
    std::string out;
    json::Writer writer(out);
    write_card(writer, card);
    return out;
}

// These three build a new tree from a const object and leave the original as it was, unlike the
// readers below, which consume the value they are given.
nlohmann::json deck_to_value(const model::Deck& deck) { return RecordCodec<model::Deck>::to_value(deck); }
nlohmann::json card_to_value(const model::Card& card) { return RecordCodec<model::Card>::to_value(card); }
nlohmann::json definition_to_value(const lang::Definition& definition) {
    return RecordCodec<lang::Definition>::to_value(definition);
}

// Consumes the value: strings are moved out of it as the card is built, also when the reading
// fails part-way, so a caller who needs the value later must pass a copy.
json::Result<model::Card> card_from_value(nlohmann::json&& value) {
    return read_value_only<RecordCodec<model::Card>>(std::move(value));
}

json::Result<lang::Lang> lang_from_value(nlohmann::json&& value) {
    return read_value_only<LangCodec>(std::move(value));
}

// For a tag that is an object key and so has no JSON value of its own. A bad one gives the same
// error as LangCodec would, but without a position or path.
json::Result<lang::Lang> lang_from_key(std::string_view key) {
    auto tag = lang::parse_language_tag(key);
    if (!tag) return std::unexpected(tag.error().to_json_error());
    return std::move(*tag);
}

json::Result<lang::CustomLanguages> custom_language_map_from_value(nlohmann::json&& value) {
    return read_value_only<CustomLanguagesCodec>(std::move(value));
}

json::Result<lang::Definition> definition_from_value(nlohmann::json&& value) {
    return read_value_only<RecordCodec<lang::Definition>>(std::move(value));
}

json::Result<model::DeckPurpose> deck_purpose_from_value(nlohmann::json&& value) {
    return read_value_only<EnumCodec<model::DeckPurpose>>(std::move(value));
}

// Applies the same rules as card_from_value, since both run the same codec; the difference is that
// a failure here also says which value inside the card was at fault.
std::expected<model::Card, ReadFailure> card_from_content(nlohmann::json&& value) {
    return read_content<RecordCodec<model::Card>>(std::move(value));
}

std::expected<text::Text, ReadFailure> text_from_content(nlohmann::json&& value) {
    return read_content<TextCodec>(std::move(value));
}

std::expected<lang::Lang, ReadFailure> lang_from_content(nlohmann::json&& value) {
    return read_content<LangCodec>(std::move(value));
}

std::expected<std::vector<lang::Lang>, ReadFailure> language_list_from_content(nlohmann::json&& value) {
    return read_content<ListCodec<LangCodec>>(std::move(value));
}

std::expected<lang::CustomLanguages, ReadFailure> custom_languages_from_content(nlohmann::json&& value) {
    return read_content<CustomLanguagesCodec>(std::move(value));
}

// The reader must stand where the list begins. On failure the error carries the reader's position
// but no path, as read_from_text leaves path recording off.
json::Result<std::vector<model::Card>> card_list_from_text(json::Reader& reader) {
    return read_from_text<ListCodec<RecordCodec<model::Card>>>(reader);
}

json::Result<text::Text> text_from_text(json::Reader& reader) { return read_from_text<TextCodec>(reader); }

json::Result<std::vector<text::Text>> text_list_from_text(json::Reader& reader) {
    return read_from_text<ListCodec<TextCodec>>(reader);
}

json::Result<lang::Lang> lang_from_text(json::Reader& reader) { return read_from_text<LangCodec>(reader); }

json::Result<std::vector<lang::Lang>> language_list_from_text(json::Reader& reader) {
    return read_from_text<ListCodec<LangCodec>>(reader);
}

json::Result<lang::CustomLanguages> custom_languages_from_text(json::Reader& reader) {
    return read_from_text<CustomLanguagesCodec>(reader);
}

json::Result<lang::Definition> definition_from_text(json::Reader& reader) {
    return read_from_text<RecordCodec<lang::Definition>>(reader);
}

json::Result<lang::LanguageDefaults> language_defaults_from_value(nlohmann::json&& value) {
    return read_value_only<RecordCodec<lang::LanguageDefaults>>(std::move(value));
}

json::Result<lang::LanguageDefaults> language_defaults_from_text(json::Reader& reader) {
    return read_from_text<RecordCodec<lang::LanguageDefaults>>(reader);
}

// Written by hand instead of through RecordCodec, so a new field has to be added here as well as
// in the rules and the Descriptor. The three keys are written unconditionally, custom_languages
// even when it is empty, although an object being read may leave it out.
void write_language_defaults(json::Writer& writer, const lang::LanguageDefaults& defaults) {
    writer.begin_object();
    writer.key("answer_languages");
    ListCodec<LangCodec>::write(writer, defaults.answer_languages);
    writer.key("learning_language");
    OptionalCodec<LangCodec>::write(writer, defaults.learning_language);
    writer.key("custom_languages");
    CustomLanguagesCodec::write(writer, defaults.custom_languages);
    writer.end_object();
}

// Must name the same keys as write_language_defaults and use the same codecs, or the text and the
// value of the same defaults would differ.
nlohmann::json language_defaults_to_value(const lang::LanguageDefaults& defaults) {
    auto value = json::Value::object();
    value["answer_languages"] = ListCodec<LangCodec>::to_value(defaults.answer_languages);
    value["learning_language"] = OptionalCodec<LangCodec>::to_value(defaults.learning_language);
    value["custom_languages"] = CustomLanguagesCodec::to_value(defaults.custom_languages);
    return value;
}

// Tells whether a key belongs to a definition, not which field it is: success carries no value.
// The failure is handed the full list of keys, which is worked out at compile time from the
// record's own rules and so follows any change to them.
json::Result<void> identify_definition_field_from_key(std::string_view key) {
    static constexpr auto keys = record_keys<lang::Definition>();
    if (!field_index<lang::Definition>(key)) return std::unexpected(json::unknown_field(key, keys));
    return {};
}

}  // namespace fernwick_core::deck_json
