/*
 * Builds the JSON Schema of deck files and prints it as text. Simple types give their schema
 * inline, while named types hand a builder to the SchemaGenerator, whose definitions end up under
 * `$defs`. The root has to be built before those definitions are taken. The last step works on the
 * finished tree: it tightens the custom-language definitions, copies the definitions under a
 * prefix for decks of earlier formats, and adds a rule that checks such decks against the copies.
 */
#include "fernwick_core/deck_schema.hpp"

#include <initializer_list>

#include "deck_codecs.hpp"

namespace fernwick_core::deck_json::detail {

namespace {

// The one pattern of language tags: a language with optional script and region, or a custom id.
constexpr std::string_view tag_pattern =
    "^([a-z]{2,3}(-[A-Z][a-z]{3})?(-([A-Z]{2}|[0-9]{3}))?|x-fw-[0-9a-f]{8}(-[0-9a-f]{8}){3})$";

json::Value string_type() { return json::Value{{"type", "string"}}; }

// Whether a schema's `type` (a string or an array of them) names one of `kinds`.
bool has_type(const json::Value& schema, std::initializer_list<std::string_view> kinds) {
    // A schema without `type`, such as a bare reference or an `anyOf`, gives false.
    auto type = schema.find("type");
    if (type == schema.end()) return false;
    auto names = [&](const json::Value& name) {
        for (auto kind : kinds) {
            if (name.is_string() && name.get_ref<const std::string&>() == kind) return true;
        }
        return false;
    };
    // One match in the array is enough, so a nullable list with the type ["array", "null"] still
    // counts as "array".
    if (type->is_array()) {
        for (const auto& name : *type) {
            if (names(name)) return true;
        }
        return false;
    }
    return names(*type);
}

// An enumeration as `oneOf`: the values without a description share one `enum` schema (first),
// each described value gets a `const` schema of its own.
struct VariantDoc {
    std::string_view name;
    std::string_view description;
};

// Sorts the variants into two lists in one pass, then puts the shared `enum` schema ahead of the
// `const` ones. For Pos that gives one enum of eight values followed by four described schemas.
// `oneOf` wants exactly one matching branch, so a name listed both with and without a description
// would be refused.
json::Value one_of_variants(std::initializer_list<VariantDoc> variants) {
    auto plain = json::Value::array();
    auto described = json::Value::array();
    for (const auto& [name, description] : variants) {
        if (description.empty()) {
            plain.push_back(name);
        } else {
            described.push_back(json::Value{{"type", "string"}, {"const", name}, {"description", description}});
        }
    }
    auto one_of = json::Value::array();
    // Skipped when the variants all have descriptions, as for Kind: an empty `enum` would be a
    // branch that nothing can match.
    if (!plain.empty()) one_of.push_back(json::Value{{"type", "string"}, {"enum", std::move(plain)}});
    for (auto& schema : described) one_of.push_back(std::move(schema));
    return json::Value{{"oneOf", std::move(one_of)}};
}

}  // namespace

// Allows null by widening `type` where there is one: {"type": "string", "minLength": 1} becomes
// {"type": ["string", "null"], "minLength": 1}, and minLength does not apply to null. A schema
// without `type`, such as a reference, is wrapped in an `anyOf` instead.
json::Value nullable(json::Value schema) {
    auto type = schema.find("type");
    if (type != schema.end() && type->is_string()) {
        *type = json::Value::array({*type, "null"});
        return schema;
    }
    if (type != schema.end() && type->is_array()) {
        // The names in a `type` array must be unique, so a list that already has "null" stays as
        // it is.
        if (std::find(type->begin(), type->end(), json::Value("null")) == type->end()) type->push_back("null");
        return schema;
    }
    return json::Value{{"anyOf", json::Value::array({std::move(schema), json::Value{{"type", "null"}}})}};
}

json::Value PlainStringCodec::schema(SchemaGenerator&) { return string_type(); }
json::Value BoolCodec::schema(SchemaGenerator&) { return json::Value{{"type", "boolean"}}; }
json::Value U32Codec::schema(SchemaGenerator&) {
    return json::Value{{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}};
}
json::Value U64Codec::schema(SchemaGenerator&) {
    return json::Value{{"type", "integer"}, {"format", "uint64"}, {"minimum", 0}};
}

// The pattern takes "de", "zh-Hant" and "es-419" and refuses "DE" and "de_AT".
json::Value LangCodec::schema(SchemaGenerator& generator) {
    return generator.reference("Lang", [](SchemaGenerator&) {
        return json::Value{{"type", "string"}, {"pattern", tag_pattern}};
    });
}

json::Value TextCodec::schema(SchemaGenerator& generator) {
    return generator.reference("Text", [](SchemaGenerator&) {
        // The pattern is not anchored: one non-space character anywhere satisfies it, while a
        // string of two spaces passes minLength and still fails here.
        return json::Value{{"type", "string"}, {"minLength", 1}, {"maxLength", text::max_text_characters},
                           {"pattern", "\\S"}};
    });
}

// One to 64 characters, the first a letter or digit: "a-1" passes, "-a" does not.
json::Value IdCodec::schema(SchemaGenerator& generator) {
    return generator.reference("Id", [](SchemaGenerator&) {
        return json::Value{{"type", "string"},
                           {"pattern", "^[a-z0-9][a-z0-9-]{0,63}$"},
                           {"description",
                            "Lowercase letters, digits and hyphens, e.g. \"saenggak\". Never change an id once "
                            "written: progress is stored under it."}};
    });
}

// `propertyNames` checks the keys and the Text schema checks the values. Text is requested from
// the generator passed to the builder, so it belongs to the same set of definitions.
json::Value LocalizedCodec::schema(SchemaGenerator& generator) {
    return generator.reference("Localized", [](SchemaGenerator& g) {
        return json::Value{
            {"type", "object"},
            {"description", "The same text in each language you study with, keyed by language code."},
            {"propertyNames", json::Value{{"pattern", tag_pattern}}},
            {"additionalProperties", TextCodec::schema(g)},
            {"minProperties", 1},
            {"maxProperties", lang::max_localized_entries},
            {"examples", json::Value::array({json::Value{{"de", "Körper"}, {"en", "body"}}})}};
    });
}

// With `additionalProperties` false, a key that the pattern does not match is refused instead of
// passing unchecked. deck_json_schema narrows the keys further.
json::Value CustomLanguagesCodec::schema(SchemaGenerator& generator) {
    return generator.reference("CustomLanguages", [](SchemaGenerator& g) {
        // The keys carry the tag pattern itself, not a reference to Lang.
        auto properties = json::Value::object();
        properties[std::string(tag_pattern)] = RecordCodec<lang::Definition>::schema(g);
        return json::Value{
            {"type", "object"}, {"patternProperties", std::move(properties)}, {"additionalProperties", false}};
    });
}

template <>
json::Value EnumCodec<model::Kind>::schema(SchemaGenerator& generator) {
    return generator.reference("Kind", [](SchemaGenerator&) {
        return one_of_variants({
            {"basic", "A question and answer in any subject. Only text, meaning, note, tags and reverse apply."},
            {"word", "A single word, in dictionary form."},
            {"phrase", "A phrase or a whole sentence."},
            {"grammar", "A grammar pattern: an ending, a particle, a construction."},
        });
    });
}

template <>
json::Value EnumCodec<model::Pos>::schema(SchemaGenerator& generator) {
    // An empty description sends a value to the shared `enum`; giving it a text moves it to a
    // `const` schema of its own.
    return generator.reference("Pos", [](SchemaGenerator&) {
        return one_of_variants({
            {"noun", ""},
            {"pronoun", ""},
            {"numeral", ""},
            {"counter", "Counting word: 개, 명, 시."},
            {"verb", ""},
            {"adjective", "Descriptive verb: 좋다, 크다."},
            {"adverb", ""},
            {"determiner", "Noun modifier: 무슨, 이, 새."},
            {"particle", ""},
            {"interjection", ""},
            {"conjunction", ""},
            {"expression", "A fixed expression used as a whole: 감사합니다."},
        });
    });
}

template <>
json::Value EnumCodec<model::Register>::schema(SchemaGenerator& generator) {
    return generator.reference("Register", [](SchemaGenerator&) {
        auto schema = one_of_variants({
            {"casual", "반말: friends, family, younger people."},
            {"polite", "해요체: everyday polite speech."},
            {"formal", "합니다체: formal and public speech."},
        });
        // Stands beside `oneOf`, so it describes the whole field while the variants keep their own
        // texts.
        schema["description"] = "Speech level.";
        return schema;
    });
}

template <>
json::Value EnumCodec<model::DeckPurpose>::schema(SchemaGenerator& generator) {
    return generator.reference("DeckPurpose", [](SchemaGenerator&) {
        return json::Value{{"type", "string"}, {"enum", json::Value::array({"general", "language"})}};
    });
}

// On a basic card the single-valued fields must be null or absent and the lists empty or absent,
// since `properties` checks a key just when it is present. Cards of another kind fail the `if`, so
// `then` does not apply to them.
json::Value Descriptor<model::Card>::rules() {
    auto then = json::Value::object();
    for (auto key : {"pos", "lemma", "romanization", "hanja", "register", "pattern", "literal"}) {
        then[key] = json::Value{{"type", "null"}};
    }
    for (auto key : {"words", "forms", "examples", "compare"}) then[key] = json::Value{{"maxItems", 0}};
    // `required` matters in the `if`: without it, a card that lacks `kind` would satisfy
    // `properties` and be judged as a basic card.
    return json::Value::array({json::Value{
        {"if", json::Value{{"properties", json::Value{{"kind", json::Value{{"const", "basic"}}}}},
                           {"required", json::Value::array({"kind"})}}},
        {"then", json::Value{{"properties", std::move(then)}}}}});
}

// The type tests leave a property alone when its schema has no matching type of its own, for
// example when it is a reference.
void Descriptor<model::Deck>::refine_property(std::string_view key, json::Value& property) {
    if (key == "format" && has_type(property, {"number", "integer"})) {
        property["minimum"] = model::oldest_format;
        property["maximum"] = model::newest_format;
    }
    if (key == "answer_languages" && has_type(property, {"array"})) {
        property["minItems"] = 1;
        property["maxItems"] = lang::max_answer_languages;
    }
}

// A format 1 deck may hold words, phrases and grammar, but no basic cards. This goes with
// required_deck_format, which asks for basic_cards_format when a deck has a basic card.
json::Value Descriptor<model::Deck>::rules() {
    auto kinds = json::Value{{"enum", json::Value::array({"word", "phrase", "grammar"})}};
    auto cards = json::Value{{"items", json::Value{{"properties", json::Value{{"kind", std::move(kinds)}}}}}};
    return json::Value::array({json::Value{
        {"if", json::Value{{"properties", json::Value{{"format", json::Value{{"const", 1}}}}},
                           {"required", json::Value::array({"format"})}}},
        {"then", json::Value{{"properties", json::Value{{"cards", std::move(cards)}}}}}}});
}

}  // namespace fernwick_core::deck_json::detail

namespace fernwick_core::deck_schema {

using deck_json::detail::Descriptor;
using deck_json::detail::RecordCodec;
using deck_json::detail::SchemaGenerator;
using Value = json::Value;

namespace {

// deck_json_schema writes out the names OldfernLang and OldfernCard, so a change here has to be
// made there too.
constexpr std::string_view old_prefix = "Oldfern";

// Points every reference to a definition at its earlier-format copy, at any depth.
void retarget_definition_refs(Value& value) {
    constexpr std::string_view defs_prefix = "#/$defs/";
    if (value.is_array()) {
        for (auto& element : value) retarget_definition_refs(element);
        return;
    }
    if (!value.is_object()) return;
    for (auto& [key, member] : value.items()) {
        // "#/$defs/Card" becomes "#/$defs/OldfernCard"; a reference that points elsewhere keeps
        // its text.
        if (key == "$ref" && member.is_string() && member.get_ref<const std::string&>().starts_with(defs_prefix)) {
            member = std::string(defs_prefix) + std::string(old_prefix) +
                     member.get_ref<const std::string&>().substr(defs_prefix.size());
        } else {
            retarget_definition_refs(member);
        }
    }
}

// Changes its own copy, so the current definition keeps referring to current definitions.
Value make_oldfern_definition(const Value& definition) {
    Value copy = definition;
    retarget_definition_refs(copy);
    return copy;
}

}  // namespace

Value deck_schema_root() {
    SchemaGenerator generator;
    Value root = RecordCodec<model::Deck>::definition(generator);
    root["$schema"] = "https://json-schema.org/draft/2020-12/schema";
    root["title"] = Descriptor<model::Deck>::schema_name;
    // Taken after the root is built, because building it is what makes the codecs ask for their
    // definitions.
    root["$defs"] = generator.take_definitions();
    return root;
}

std::string deck_json_schema() {
    Value root = deck_schema_root();
    root["title"] = "Fernwick deck";
    Value& defs = root.at("$defs");

    Value& custom_languages = defs.at("CustomLanguages");
    // The pattern within CustomLanguages also matches a plain tag such as "de"; this check on the
    // names leaves just the custom ids.
    custom_languages["propertyNames"] = Value{{"pattern", "^x-fw-[0-9a-f]{8}(-[0-9a-f]{8}){3}$"}};
    custom_languages["maxProperties"] = lang::max_custom_languages;
    Value& name = defs.at("CustomLanguage").at("properties").at("name");
    name["maxLength"] = lang::max_custom_language_name_characters;
    name["not"] = Value{
        {"pattern", "[\\u0000-\\u001f\\u007f-\\u009f\\u061c\\u200e\\u200f\\u202a-\\u202e\\u2066-\\u2069\\uD800-\\uDFFF]"}};

    // All copies first, then added, so that no copy is copied again.
    Value copies = Value::object();
    // Runs after the custom-language changes above, so the copies carry them as well.
    for (const auto& [definition_name, definition] : defs.items()) {
        copies[std::string(old_prefix) + definition_name] = make_oldfern_definition(definition);
    }
    // Takes a language with an optional two-letter region: "de" and "pt-BR" pass, while "zh-Hant",
    // "es-419" and custom ids do not.
    copies.at("OldfernLang")["pattern"] = "^[a-z]{2,3}(-[A-Z]{2})?$";
    for (auto& [copy_name, copy] : copies.items()) defs[copy_name] = std::move(copy);

    // Applies when `format` is present and at most 2. `false` as a schema refuses whatever value
    // it meets, so a deck of such a format must leave out the last three keys altogether.
    Value older_format{
        {"if", Value{{"properties", Value{{"format", Value{{"maximum", 2}}}}}, {"required", Value::array({"format"})}}},
        {"then", Value{{"properties", Value{{"language", Value{{"$ref", "#/$defs/OldfernLang"}}},
                                            {"cards", Value{{"items", Value{{"$ref", "#/$defs/OldfernCard"}}}}},
                                            {"answer_languages", false},
                                            {"purpose", false},
                                            {"custom_languages", false}}}}}};
    // Entries of `allOf` add up, so this rule tightens the existing ones and replaces none of
    // them.
    root.at("allOf").push_back(std::move(older_format));
    return json::to_text(root, json::Layout::pretty) + "\n";
}

}  // namespace fernwick_core::deck_schema
