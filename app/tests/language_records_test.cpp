// Language settings records: the deck's language set, the additions of save_card, the learner's
// defaults in their shapes and writings, and the records of the exchange with the profile service.
#include "fernwick/language_records.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fernwick_core/deck_json.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick {
namespace {

namespace json = fernwick_core::json;
namespace deck_json = fernwick_core::deck_json;

// Both a map that is too large and a key that is no custom ID are refused with this one text, so
// the cases below expect it for 18 entries and also for a lone "fr".
const std::string definitions_message =
    "custom language definitions must use distinct custom IDs, with at most seventeen definitions";
// Expected for a name of 41 characters. A name of spaces alone gets a different message, "must not
// be empty", at the path of `name` itself. The dash in 1–40 is no ASCII hyphen, and the comparison
// is exact.
const std::string name_message = "a custom language name must contain 1–40 characters without control characters";

// Puts n into the first group as eight zero-padded hex digits, so 10 gives "x-fw-0000000a-…". The
// padding makes the IDs sort in the order of their numbers, and the leading "x" puts them before
// "zz", which the 18th-entry cases rely on.
std::string custom_id(int n) {
    return fmt::format("x-fw-{:08x}-00000000-00000000-00000000", n);
}

// A custom-language map of `count` entries, each named after its number.
std::string definitions(int count) {
    // Built as text so that a test can also cut or extend it. A count of 0 gives "{}", and
    // definitions(2) gives two entries named "L0" and "L1".
    std::string out = "{";
    // The comma goes in front of each entry but the first, so none is left before the closing
    // brace. The doubled braces are fmt's escape for a literal one.
    for (int i = 0; i < count; ++i) out += fmt::format(R"({}"{}":{{"name":"L{}"}})", i ? "," : "", custom_id(i), i);
    return out + "}";
}

// Ends each tag with a space, the last one too, so {ko, en} becomes "ko en " and an empty list
// becomes "". The expected strings carry that trailing space.
std::string tags(const std::vector<Lang>& list) {
    std::string out;
    for (const auto& tag : list) out += tag.str() + " ";
    return out;
}

// "ok add=… definitions=… oldfern=…|none", "none" for no addition, or "path: message".
std::string addition(std::string_view text) {
    // The text has to be well-formed JSON, because only the shape of the argument is under test
    // here.
    auto read = language_addition_from_argument(json::parse_value(text).value());
    // Two layers are opened in turn: the outer one tells a refused argument from an accepted one,
    // the inner one tells an absent addition from a present one. Only after both checks may
    // `**read` be used.
    if (!read) return argument_fault_message(read.error());
    if (!*read) return "none";
    const auto& a = **read;
    // No space stands between the add list and "definitions=", since tags() supplies one after
    // each tag. An empty list therefore reads "add=definitions=0".
    return fmt::format("ok add={}definitions={} oldfern={}", tags(a.add), a.definitions.size(),
                       a.oldfern ? tags(*a.oldfern) : "none");
}

// Runs accepted and refused arguments through addition() and compares the whole outcome, so the
// path in front of each message is checked as strictly as the message. A fault in the argument as
// a whole has the path ".".
TEST(LanguageAddition, ReadsTheLanguagesArgumentOfSaveCard) {
    struct Case {
        std::string argument;
        std::string outcome;
    };
    // The argument may be an object or an array in the order add, definitions, oldfern. Repeated
    // tags are kept ("de de"), and a null `oldfern` counts as none while a null `definitions` is
    // refused. The array needs three elements, but a bad element is reported before a missing one:
    // [["EN"]] fails at [0][0] and not for its length, whereas [["en"],{}] fails with "invalid
    // length 2".
    const std::vector<Case> cases = {
        {R"(null)", "none"},
        {R"({"add":[]})", "ok add=definitions=0 oldfern=none"},
        {R"({"add":["en"],"oldfern":null})", "ok add=en definitions=0 oldfern=none"},
        {R"({"add":["de","de"],"oldfern":["ko","en"]})", "ok add=de de definitions=0 oldfern=ko en "},
        {R"({"add":[")" + custom_id(1) + R"("],"definitions":{")" + custom_id(1) + R"(":{"name":" Elvish "}}})",
         "ok add=" + custom_id(1) + " definitions=1 oldfern=none"},
        {R"([["en"],{},null])", "ok add=en definitions=0 oldfern=none"},
        {R"({"add":["EN"]})",
         "add[0]: \"EN\" is not a canonical language tag: use \"en\", \"zh-Hant\", \"pt-BR\", or a "
         "defined custom-language ID"},
        {R"({"add":["en",3]})", "add[1]: invalid type: integer `3`, expected a string"},
        {R"({"add":"en"})", "add: invalid type: string \"en\", expected a sequence"},
        {R"({"definitions":{}})", ".: missing field `add`"},
        {R"({"add":[],"languages":[]})",
         "languages: unknown field `languages`, expected one of `add`, `definitions`, `oldfern`"},
        {R"({"add":[],"definitions":null})",
         "definitions: invalid type: null, expected a bounded map of custom language IDs to definitions"},
        {R"({"add":[],"definitions":{"en":{"name":"English"}}})", "definitions: " + definitions_message},
        {R"({"add":[],"definitions":)" + definitions(18) + "}", "definitions: " + definitions_message},
        {R"({"add":[],"definitions":{")" + custom_id(1) + R"(":{"name":")" + std::string(41, 'n') + R"("}}})",
         "definitions." + custom_id(1) + ": " + name_message},
        {R"({"add":[],"definitions":{")" + custom_id(1) + R"(":{"name":"  "}}})",
         "definitions." + custom_id(1) + ".name: must not be empty"},
        {R"({"add":[],"oldfern":[1]})", "oldfern[0]: invalid type: integer `1`, expected a string"},
        {R"([["en"],{}])", ".: invalid length 2, expected struct LanguageAddition with 3 elements"},
        {R"([["EN"]])",
         "[0][0]: \"EN\" is not a canonical language tag: use \"en\", \"zh-Hant\", \"pt-BR\", or a "
         "defined custom-language ID"},
        {R"([[],{},null,1])", ".: invalid length 4, expected fewer elements in array"},
        {R"("en")", ".: invalid type: string \"en\", expected struct LanguageAddition"},
    };
    for (const auto& c : cases) {
        // Names the argument when a comparison fails, since the outcome alone would not tell which
        // row it came from.
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(addition(c.argument), c.outcome);
    }
}

// The definitions of a custom-language map are read one entry at a time: a 17th is taken, an
// 18th refused before its id is looked at; a definition is an object with `name` or a
// one-element array.
TEST(CustomLanguages, RefuseThe18thEntryAndReadBothDefinitionShapes) {
    // Gives the names in the map's order, each closed by ";", or the path and message of the
    // refusal.
    auto read = [](const std::string& text) -> std::string {
        auto map = deck_json::custom_languages_from_content(json::parse_value(text).value());
        if (!map) return argument_fault_message(map.error());
        std::string names;
        for (const auto& [id, definition] : *map) names += definition.name.str() + ";";
        return names;
    };
    const std::string seventeen = definitions(17);
    // Drops the closing brace so that an 18th entry can be appended. The appended text ends in
    // "}}", one brace for its own definition and one for the map.
    const std::string open_seventeen = seventeen.substr(0, seventeen.size() - 1);
    const auto names = read(seventeen);
    // Counting the semicolons counts the entries, because the names "L0" to "L16" contain none.
    EXPECT_EQ(std::count(names.begin(), names.end(), ';'), 17) << names;
    EXPECT_EQ(read(definitions(18)), ".: " + definitions_message);
    // "zz" and "zzzz" sort after every custom id, so each is the 18th entry: a valid tag that is
    // no custom id meets the count first; a key that is no tag at all is refused as such before.
    EXPECT_EQ(read(open_seventeen + R"(,"zz":{"name":"Z"}})"), ".: " + definitions_message);
    EXPECT_EQ(read(open_seventeen + R"(,"zzzz":{"name":"Z"}})"),
              "zzzz: \"zzzz\" is not a canonical language tag: use \"en\", \"zh-Hant\", \"pt-BR\", or a defined "
              "custom-language ID");
    // A single entry is enough here: "fr" is a valid language tag but no custom ID, so the count
    // plays no part in this refusal.
    EXPECT_EQ(read(R"({"fr":{"name":"French"}})"), ".: " + definitions_message);
    // The array shape holds the name alone, so its length must be exactly one. The next two cases
    // step to either side of that, with two elements and with none.
    EXPECT_EQ(read(R"({")" + custom_id(1) + R"(":["Elvish"]})"), "Elvish;");
    EXPECT_EQ(read(R"({")" + custom_id(1) + R"(":["Elvish","Sindarin"]})"),
              custom_id(1) + ": invalid length 2, expected fewer elements in array");
    EXPECT_EQ(read(R"({")" + custom_id(1) + R"(":[]})"),
              custom_id(1) + ": invalid length 0, expected struct Definition with 1 element");
    // An unknown key is blamed at its own path, ".code" below the entry. A missing `name` has no
    // place of its own, so the next case expects the path of the entry.
    EXPECT_EQ(read(R"({")" + custom_id(1) + R"(":{"name":"E","code":"e"}})"),
              custom_id(1) + ".code: unknown field `code`, expected `name`");
    EXPECT_EQ(read(R"({")" + custom_id(1) + R"(":{}})"), custom_id(1) + ": missing field `name`");
}

// Shared by the two readers below, so that their results can be compared in one form: the error's
// text, or the defaults written back as compact JSON. The round trip shows which values the reader
// filled in.
std::string defaults_outcome(const json::Result<LanguageDefaults>& read) {
    if (!read) return read.error().to_string();
    std::string text;
    // The writer fills `text` in place, so the string has to outlive it.
    json::Writer writer(text);
    deck_json::write_language_defaults(writer, *read);
    return text;
}

// Parses the whole text first and reads the defaults from the resulting value. The positions in
// the text are gone by then, so these errors name no line or column.
std::string defaults_from_value(std::string_view text) {
    return defaults_outcome(deck_json::language_defaults_from_value(json::parse_value(text).value()));
}

// Reads straight from the characters, so errors end with a line and column. The reader is not
// asked to finish here, which means that text left over after the defaults goes unnoticed by this
// helper.
std::string defaults_from_text(std::string_view text) {
    json::Reader reader(text);
    return defaults_outcome(deck_json::language_defaults_from_text(reader));
}

// The shapes of the defaults, read from a value and from text, and written back compact.
TEST(LanguageDefaults, AcceptTheirShapesAlikeFromValueAndText) {
    // The two outcomes are kept apart because a refusal from text also carries its position, and
    // in one case even has another message.
    struct Case {
        std::string input;
        std::string value;
        std::string text;
    };
    // What the shortest accepted input is written back as: a learning language left out becomes
    // null, and custom languages left out become an empty map.
    const std::string plain = R"({"answer_languages":["en"],"learning_language":null,"custom_languages":{}})";
    // Sets each member, with the custom ID both defined and used as an answer language. Being
    // already in the written form, it must come back unchanged.
    const std::string full = R"({"answer_languages":["en",")" + custom_id(1) +
                             R"("],"learning_language":"ko",)"
                             R"("custom_languages":{")" +
                             custom_id(1) + R"(":{"name":"Elvish"}}})";
    // As an array the defaults need at least two elements, and only the third, the custom
    // languages, may be left out. A fourth element is refused both ways but worded differently: a
    // value knows its length of 4, while the text reader stops at the extra "1" in column 17 and
    // calls it trailing characters. For a bad key the column is that of its closing quote, so
    // `languages` is reported at column 38.
    const std::vector<Case> cases = {
        {R"({"answer_languages":["en"]})", plain, plain},
        {R"([["en"],null])", plain, plain},
        {R"([["en"],null,{}])", plain, plain},
        {full, full, full},
        {R"([["en",")" + custom_id(1) + R"("],"ko",{")" + custom_id(1) + R"(":{"name":"Elvish"}}])", full, full},
        {R"([["en"]])", "invalid length 1, expected struct LanguageDefaults with 3 elements",
         "invalid length 1, expected struct LanguageDefaults with 3 elements at line 1 column 8"},
        {R"(["en",null])", "invalid type: string \"en\", expected a sequence",
         "invalid type: string \"en\", expected a sequence at line 1 column 5"},
        {R"([["en"],null,{},1])", "invalid length 4, expected fewer elements in array",
         "trailing characters at line 1 column 17"},
        {R"({"answer_languages":["en"],"languages":["de"]})",
         "unknown field `languages`, expected one of `answer_languages`, `learning_language`, `custom_languages`",
         "unknown field `languages`, expected one of `answer_languages`, `learning_language`, `custom_languages` at "
         "line 1 column 38"},
        {R"({"learning_language":"ko"})", "missing field `answer_languages`",
         "missing field `answer_languages` at line 1 column 26"},
        {R"({"answer_languages":["en"],"custom_languages":null})",
         "invalid type: null, expected a bounded map of custom language IDs to definitions",
         "invalid type: null, expected a bounded map of custom language IDs to definitions at line 1 column 50"},
        {R"("en")", "invalid type: string \"en\", expected struct LanguageDefaults",
         "invalid type: string \"en\", expected struct LanguageDefaults at line 1 column 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Both readers get the same input, so a shape accepted by one and refused by the other
        // fails here.
        EXPECT_EQ(defaults_from_value(c.input), c.value);
        EXPECT_EQ(defaults_from_text(c.input), c.text);
    }
    // Tried from text only, where the keys come one after the other. The second `answer_languages`
    // is refused at its closing quote, column 45, before its value is read.
    EXPECT_EQ(defaults_from_text(R"({"answer_languages":["en"],"answer_languages":["de"]})"),
              "duplicate field `answer_languages` at line 1 column 45");
}

// Covers the defaults as a JSON value and the readers that also accept null in their place.
TEST(LanguageDefaults, AsAValueKeepKeysInByteOrderAndMayBeAbsent) {
    LanguageDefaults defaults;
    defaults.answer_languages = {fernwick_core::lang::parse_language_tag("en").value()};
    // Here `custom_languages` comes before `learning_language`, the byte order of the keys. The
    // writer used by defaults_outcome() puts them the other way round, so the two texts are not
    // interchangeable.
    EXPECT_EQ(json::to_text(deck_json::language_defaults_to_value(defaults)),
              R"({"answer_languages":["en"],"custom_languages":{},"learning_language":null})");

    // Absence is a success holding no defaults, not an error: .value() opens the result, and the
    // optional inside it is empty.
    EXPECT_EQ(optional_language_defaults_from_value(json::Value(nullptr)).value(), std::nullopt);
    EXPECT_EQ(
        optional_language_defaults_from_value(json::parse_value(R"({"answer_languages":["en"]})").value()).value(),
        std::optional(defaults));
    // Whitespace on both sides, line breaks and tabs included, does not keep null from being
    // recognised.
    EXPECT_EQ(optional_language_defaults_from_text(" \r\n\tnull \n").value(), std::nullopt);
    EXPECT_EQ(optional_language_defaults_from_text(R"( [["en"], null] )").value(), std::optional(defaults));
    // Broken off after three characters, so the error is the end of input at column 3 and not an
    // unknown word.
    EXPECT_EQ(optional_language_defaults_from_text("nul").error().to_string(),
              "EOF while parsing a value at line 1 column 3");
    // This reader takes the whole text. A valid null followed by anything but whitespace is
    // refused, here at the "x" in column 6.
    EXPECT_EQ(optional_language_defaults_from_text("null x").error().to_string(),
              "trailing characters at line 1 column 6");
}

// Reads the language members out of a whole deck object. Unlike the stricter records above, keys
// such as `title` and `id` are passed over.
TEST(DeckLanguages, TakeTheirMembersAndLeaveTheRest) {
    auto read = [](std::string_view text) -> std::string {
        auto languages = deck_languages_from_argument(json::parse_value(text).value());
        // Only the message is compared, without a path.
        if (!languages) return languages.error().message;
        // Shows the language, the answer languages in brackets, the purpose and the number of
        // custom languages. The first case gives "ko [en de ] none 0".
        return fmt::format("{} [{}] {} {}", languages->language.str(), tags(languages->answer_languages),
                           languages->purpose ? fernwick_core::model::enum_name(*languages->purpose) : "none",
                           languages->custom_languages.size());
    };
    EXPECT_EQ(read(R"({"title":"T","id":7,"language":"ko","answer_languages":["en","de"]})"), "ko [en de ] none 0");
    // A null purpose counts as no purpose, and an empty list of answer languages is accepted. A
    // null `custom_languages`, tried further down, is refused, so that member has to be left out
    // or be a map.
    EXPECT_EQ(
        read(R"({"language":"ko","answer_languages":[],"purpose":null,"custom_languages":)" + definitions(1) + "}"),
        "ko [] none 1");
    EXPECT_EQ(read(R"({"language":"ko","answer_languages":[],"purpose":{"language":null}})"), "ko [] language 0");
    // `language` and `answer_languages` are both required, and an empty `custom_languages` does
    // not make up for the missing one.
    EXPECT_EQ(read(R"({"language":"ko","custom_languages":{}})"), "missing field `answer_languages`");
    EXPECT_EQ(read(R"({"answer_languages":["en"]})"), "missing field `language`");
    EXPECT_EQ(read(R"({"language":"ko","answer_languages":[],"custom_languages":null})"),
              "invalid type: null, expected a bounded map of custom language IDs to definitions");
    EXPECT_EQ(read(R"({"language":"ko","answer_languages":[],"purpose":"grammar"})"),
              "unknown variant `grammar`, expected `general` or `language`");
}

// A purpose is either its bare name or a map with that name as the single key and null as its
// value.
TEST(DeckPurpose, ReadsEveryShapeJsonCanCarry) {
    struct Case {
        std::string input;
        std::string outcome;
    };
    // With one key, the name and its value are both checked: "lang" is an unknown variant, and
    // `true` is refused where null belongs. With no key or with two, the map itself is refused,
    // even though "general" and "language" are both known names.
    const std::vector<Case> cases = {
        {R"("general")", "general"},
        {R"({"language":null})", "language"},
        {R"("lang")", "unknown variant `lang`, expected `general` or `language`"},
        {R"({"language":true})", "invalid type: boolean `true`, expected unit"},
        {R"({"lang":null})", "unknown variant `lang`, expected `general` or `language`"},
        {R"({"general":null,"language":null})", "invalid value: map, expected map with a single key"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"(1)", "invalid type: integer `1`, expected string or map"},
        {R"(["general"])", "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto purpose = deck_json::deck_purpose_from_value(json::parse_value(c.input).value());
        EXPECT_EQ(purpose ? std::string(fernwick_core::model::enum_name(*purpose)) : purpose.error().message,
                  c.outcome);
    }
}

// The two records share `template` but not their second member: a sending has `base`, a reply has
// `revision`. Each name is refused in the other record.
TEST(ProfileExchange, NamesItsMembersAndWritesTheReply) {
    EXPECT_EQ(sending_field("base").value(), SendingField::base);
    EXPECT_EQ(sending_field("revision").error().message, "unknown field `revision`, expected `template` or `base`");
    // The enumerator ends in an underscore because `template` is a C++ keyword.
    EXPECT_EQ(reply_field("template").value(), ReplyField::template_);
    // Names are matched with their case, so "Template" is unknown.
    EXPECT_EQ(reply_field("Template").error().message, "unknown field `Template`, expected `template` or `revision`");

    // Returns the reply exactly as written, so that the order of the members is checked too.
    auto written = [](const DefaultsReply& reply) {
        std::string text;
        json::Writer writer(text);
        write_reply(writer, reply);
        return text;
    };
    // A missing member is written as null and not left out, which the reader of replies depends
    // on: it refuses a reply that lacks a key.
    EXPECT_EQ(written(DefaultsReply{std::nullopt, "r7"}), R"({"template":null,"revision":"r7"})");
    LanguageDefaults defaults;
    defaults.answer_languages = {fernwick_core::lang::parse_language_tag("de").value()};
    defaults.learning_language = fernwick_core::lang::parse_language_tag("ko").value();
    // The defaults inside a reply follow the writer's order, with `learning_language` ahead of
    // `custom_languages`.
    EXPECT_EQ(
        written(DefaultsReply{defaults, std::nullopt}),
        R"({"template":{"answer_languages":["de"],"learning_language":"ko","custom_languages":{}},"revision":null})");
}

}  // namespace
}  // namespace fernwick

namespace fernwick {
namespace {

// The outcome of reading one whole text with `read`: "ok" or the failure's message.
template <class Read>
std::string read_whole(std::string_view text, Read read) {
    // The reader is made here and passed on to `read`, so the same reader can afterwards be asked
    // whether anything is left.
    json::Reader reader(text);
    auto value = read(reader);
    if (!value) return value.error().to_string();
    // Without this step a valid record followed by further text would count as read.
    if (auto end = reader.finish(); !end) return end.error().to_string();
    return "ok";
}

// Checks whether whole texts are accepted, in both shapes. Both members must be present in each
// record, and they differ in what may be null: a reply may lack defaults and revision, a sending
// may lack only its base.
TEST(ProfileExchange, ReadsRepliesAndSendingsInTheirTwoShapesOnly) {
    const std::string en = R"({"answer_languages":["en"]})";
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    struct Case {
        const char* name;
        std::string text;
        bool reply;  // else a Sending
        // Whether reading should succeed. The message is not compared, only shown when a row
        // fails.
        bool reads;
    };
    // In an object the order of the keys is free, as the first row shows with `revision` in front.
    // In an array the defaults come first and there must be exactly two elements.
    const std::vector<Case> cases = {
        {"reply object", R"({"revision":")" + id + R"(","template":)" + en + "}", true, true},
        {"reply array", "[" + en + R"(,")" + id + R"("])", true, true},
        {"reply without defaults", R"({"template":null,"revision":null})", true, true},
        {"reply missing revision", R"({"template":null})", true, false},
        {"reply with an extra key", R"({"template":null,"revision":null,"etag":1})", true, false},
        {"reply with a repeated key", R"({"template":null,"revision":null,"template":null})", true, false},
        {"reply array of one", "[null]", true, false},
        {"reply array of three", "[null,null,null]", true, false},
        {"reply revision a number", R"({"template":null,"revision":5})", true, false},
        {"reply not an object", R"("x")", true, false},
        {"sending object, base null", R"({"template":)" + en + R"(,"base":null})", false, true},
        {"sending array", "[" + en + R"(,")" + id + R"("])", false, true},
        {"sending without base", R"({"template":)" + en + "}", false, false},
        {"sending with null defaults", R"({"template":null,"base":null})", false, false},
        {"sending with an extra key", R"({"template":)" + en + R"(,"base":null,"revision":null})", false, false},
    };
    for (const auto& c : cases) {
        // The two readers return different types, so read_whole is a template and brings both
        // results down to a string.
        const std::string outcome = c.reply ? read_whole(c.text, reply_from_text) : read_whole(c.text, sending_from_text);
        EXPECT_EQ(outcome == "ok", c.reads) << c.name << ": " << outcome;
    }
}

// Reading a reply checks its shape, and this second check decides whether its content holds
// together: defaults and revision come as a pair or not at all.
TEST(ProfileExchange, TrustsOnlyBothOrNeitherWithACanonicalRevision) {
    // The braces follow the order of the members: answer languages, learning language, custom
    // languages.
    const LanguageDefaults valid{{fernwick_core::lang::parse_language_tag("en").value()}, std::nullopt, {}};
    // Has no answer language, which is enough to break the rules for defaults.
    const LanguageDefaults none_answered{};
    struct Case {
        const char* name;
        DefaultsReply reply;
        bool valid;
    };
    // A revision has to be a lower-case UUID other than the nil one. The last row pairs a good
    // revision with bad defaults, so passing one half of the check is not enough.
    const std::vector<Case> cases = {
        {"neither", {std::nullopt, std::nullopt}, true},
        {"both", {valid, "0f8fad5b-d9cb-469f-a165-70867728950e"}, true},
        {"defaults without revision", {valid, std::nullopt}, false},
        {"revision without defaults", {std::nullopt, "0f8fad5b-d9cb-469f-a165-70867728950e"}, false},
        {"revision in upper case", {valid, "0F8FAD5B-D9CB-469F-A165-70867728950E"}, false},
        {"nil revision", {valid, "00000000-0000-0000-0000-000000000000"}, false},
        {"defaults breaking the rules", {none_answered, "0f8fad5b-d9cb-469f-a165-70867728950e"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(language_defaults_valid(c.reply), c.valid) << c.name;
}

}  // namespace
}  // namespace fernwick
