/*
 * Checks how the settings record is read from settings.json, brought into range, checked, written
 * back and shown as JSON. A table of input texts drives load_settings: each entry names either an
 * edit to the default record or the exact error text, and one parameterised test writes the text
 * to a scratch folder and compares the outcome. The later tests call the first-start, normalising,
 * checking, writing and view functions directly, with records built in code. Reading and writing
 * are tied together by a round trip, so the written form has to stay readable by the loader and
 * come back as an equal record.
 */
#include "fernwick_core/settings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <limits>

#include "deck_values.hpp"
#include "scratch_folder.hpp"

namespace settings = fernwick_core::settings;
namespace files = fernwick_core::files;
namespace lang = fernwick_core::lang;
namespace stdfs = std::filesystem;
using fernwick_core::known_folders::Environment;
using fernwick_test::read_bytes;
using fernwick_test::ScratchFolder;
using fernwick_test::write_bytes;
using settings::Settings;

using fernwick_core::test_values::klingon;
using fernwick_core::test_values::tag;
using fernwick_core::test_values::tags;

namespace {

// Builds a definition straight from a name. The result of Text::make is dereferenced without a
// check, so pass only a name it accepts.
lang::Definition definition(std::string_view name) {
    return {*fernwick_core::text::Text::make(name)};
}


// The keys in the order the unknown-field message lists them.
const std::string expected_keys =
    "one of `ui_locale`, `greet_in_study_language`, `language`, `languages`, `learning_language`, "
    "`custom_languages`, `new_per_day`, `retention`, `day_starts_at`, `show_romanization`, "
    "`speak_on_reveal`, `library`";

// A settings object holding only custom_languages with the given members.
std::string with_definitions(const std::string& members) {
    // The fixed part before the members is 21 characters long, and the column numbers expected in
    // the custom-language cases count from there.
    return R"({"custom_languages":{)" + members + "}}";
}

// Joins id and value without escaping. The value is raw JSON, so a case can pass an object, an
// array or something malformed.
std::string member(const std::string& id, const std::string& value) {
    return "\"" + id + "\":" + value;
}

// Members for `count` distinct custom ids.
std::string distinct_definitions(int count) {
    // The table below relies on the exact length of this text. An id has 40 characters, so a
    // quoted key with its colon takes 43, and the whole member takes 56 for i below 10 and 57 from
    // 10 on.
    std::string members;
    for (int i = 0; i < count; ++i) {
        // The comma goes before each member except the first, so a count of 0 gives an empty
        // string and no count leaves a trailing comma, which JSON does not allow.
        if (i > 0) members += ",";
        members +=
            member(fmt::format("x-fw-{:08x}-00000000-00000000-00000000", i), fmt::format(R"({{"name":"L{}"}})", i));
    }
    return members;
}

// --- Reading settings.json: the edge list ---------------------------------------------------------

struct LoadCase {
    // Serves only as a label in the test output and does not affect the outcome.
    std::string name;
    // Written to the file byte for byte, so it may be empty, start with a byte order mark or hold
    // text that is not JSON.
    std::string content;
    // Set: the read succeeds and gives the defaults changed by `edit`. Unset: it fails with
    // `fault` after the file's path and ": ".
    std::function<void(Settings&)> edit;
    std::string fault;
};

// GoogleTest finds this by its name and uses it to print the parameter. The suite below has no
// name generator, so its tests are numbered, and this output is what links a number to its case.
// The function must stay in the same namespace as LoadCase to be found.
void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

// Makes a case that must load. The edit has to be a callable even when nothing changes, because an
// empty function would turn the case into an expected failure.
LoadCase reads(std::string name, std::string content, std::function<void(Settings&)> edit) {
    return {std::move(name), std::move(content), std::move(edit), {}};
}

// Makes a case that must be refused. The empty function left in edit is what sends the test into
// its failure branch. The fault is given without the path, which the test puts in front.
LoadCase fails(std::string name, std::string content, std::string fault) {
    return {std::move(name), std::move(content), {}, std::move(fault)};
}

class LoadSettingsTest : public ::testing::TestWithParam<LoadCase> {};

// Runs once for each table entry, in a scratch folder of its own. The environment is empty, so no
// language preference from the machine running the test can reach the result.
TEST_P(LoadSettingsTest, ReadsNormalisesAndChecks) {
    const LoadCase& c = GetParam();
    ScratchFolder folder;
    auto path = folder / "settings.json";
    write_bytes(path, c.content);
    auto loaded = settings::load_settings(files::linux_file_system(), path, Environment{});
    if (c.edit) {
        ASSERT_TRUE(loaded) << loaded.error().message;
        // The edit is applied to a fresh default record and the whole records are compared. A
        // field that the loader changes without the case saying so therefore fails the test too.
        Settings expected = Settings::defaults();
        c.edit(expected);
        EXPECT_EQ(*loaded, expected);
    } else {
        ASSERT_FALSE(loaded);
        // The kind is invalid_data for every refused file, including one that parses well and only
        // breaks a rule such as an unavailable interface language. The same sort of fault in a
        // record passed straight to check_settings gives invalid_input instead.
        EXPECT_EQ(loaded.error().kind, settings::SettingsError::Kind::invalid_data);
        EXPECT_EQ(loaded.error().message, path.string() + ": " + c.fault);
    }
}

// Does nothing, yet it is a non-empty function, so a case using it still expects the read to
// succeed and give the plain defaults.
const auto unchanged = [](Settings&) {};

// One message stands for three different faults: a key that is not a custom ID, a repeated ID, and
// one definition too many. The cases tell them apart by the column that follows it.
const std::string distinct_ids =
    "custom language definitions must use distinct custom IDs, with at most seventeen definitions";

// The columns count from 1 and mostly mark the last character read when the fault was found. In
// {"day_starts_at": 256} the number fills columns 19 to 21, so the fault is at column 21; in
// {"theme": "dark"} it is at column 8, the closing quote of the key. Faults found by checking the
// finished record, such as seventeen answer languages, carry no position. Editing the spacing of
// an input therefore means counting its column again.
INSTANTIATE_TEST_SUITE_P(
    EdgeList, LoadSettingsTest,
    ::testing::Values(
        // Missing keys take the defaults, in either form.
        reads("EmptyObject", "{}", unchanged), reads("EmptyArray", " [ ]\n", unchanged),
        reads("ArrayFormKeepsDefaultsAtTheEnd", R"(["ko", false, "de"])",
              [](Settings& s) {
                  // The array form assigns values by position, in the order of expected_keys.
                  // Three values fill the first three of twelve fields and the other nine keep
                  // their defaults, so languages stays at English although language becomes
                  // German. A thirteenth value is refused where it begins, at column 57 in the
                  // next case.
                  s.ui_locale = tag("ko");
                  s.greet_in_study_language = false;
                  s.language = tag("de");
              }),
        fails("ArrayOfThirteenValues", R"([null,true,"en",["en"],null,{},20,0.9,4,true,false,null,1])",
              "trailing characters at line 1 column 57"),
        reads("EveryKey",
              R"({"library": "/srv/decks", "speak_on_reveal": true, "show_romanization": false,
                  "day_starts_at": 6, "retention": 0.85, "new_per_day": 7,
                  "custom_languages": {")" +
                  klingon + R"(": {"name": " Klingon "}},
                  "learning_language": ")" +
                  klingon + R"(", "languages": ["de", ")" + klingon + R"("],
                  "language": "de", "greet_in_study_language": false, "ui_locale": "ja"})",
              [](Settings& s) {
                  // The input lists the keys in exactly the reverse of the declared order, which
                  // shows that the object form does not depend on order.
                  s.ui_locale = tag("ja");
                  s.greet_in_study_language = false;
                  s.language = tag("de");
                  s.languages = {tag("de"), tag(klingon)};
                  s.learning_language = tag(klingon);
                  // The name in the file is " Klingon " with spaces around it; the stored one has
                  // them removed. The library path gets no such trimming, as LibraryKeepsItsSpaces
                  // shows.
                  s.custom_languages = {{tag(klingon), definition("Klingon")}};
                  s.new_per_day = 7;
                  s.retention = 0.85f;
                  s.day_starts_at = 6;
                  s.show_romanization = false;
                  s.speak_on_reveal = true;
                  s.library = "/srv/decks";
              }),
        reads("DefinitionAsOneElementArray", with_definitions(member(klingon, R"(["Klingon"])")),
              [](Settings& s) {
                  // A definition can also be given by position, like the settings themselves: a
                  // one-element array holds the name.
                  s.custom_languages = {{tag(klingon), definition("Klingon")}};
              }),
        // Values out of range are brought into range.
        reads("LargeNumbersClamped", R"({"new_per_day": 9999, "retention": 2, "day_starts_at": 30})",
              [](Settings& s) {
                  // Clamping applies only to numbers that fit the field's type. Here 9999 becomes
                  // 500, 2 becomes 0.97 and 30 becomes 23, while an hour of 256 does not fit in
                  // eight bits and is refused in a later case.
                  s.new_per_day = 500;
                  s.retention = 0.97f;
                  s.day_starts_at = 23;
              }),
        reads("LowRetentionRaised", R"({"retention": 0.5})", [](Settings& s) { s.retention = 0.8f; }),
        reads("RetentionBeyondThe32BitRangeTakesTheDefault", R"({"retention": 1e300})", unchanged),
        reads("RepeatedLanguagesDropped", R"({"languages": ["de", "en", "de"]})",
              [](Settings& s) {
                  // The first occurrence keeps its place and the later "de" is dropped. Too many
                  // distinct languages are not cut down in this way: seventeen of them are an
                  // error.
                  s.languages = tags({"de", "en"});
              }),
        reads("NoLanguagesGivesEnglish", R"({"languages": []})", unchanged),
        reads("BlankLibraryRemoved", R"({"library": " \t\u3000 "})", unchanged),
        reads("LibraryKeepsItsSpaces", R"({"library": " D:\\Decks "})", [](Settings& s) { s.library = " D:\\Decks "; }),
        // Values of the wrong type or outside their type.
        fails("HourBeyondEightBits", R"({"day_starts_at": 256})",
              "invalid value: integer `256`, expected u8 at line 1 column 21"),
        fails("NegativeDailyLimit", R"({"new_per_day": -1})",
              "invalid value: integer `-1`, expected u32 at line 1 column 18"),
        fails("FractionalDailyLimit", R"({"new_per_day": 2.5})",
              "invalid type: floating point `2.5`, expected u32 at line 1 column 19"),
        fails("StringForABoolean", R"({"speak_on_reveal": "yes"})",
              R"(invalid type: string "yes", expected a boolean at line 1 column 25)"),
        fails("NullLanguage", R"({"language": null})", "invalid type: null, expected a string at line 1 column 17"),
        fails("StringForTheLanguageList", R"({"languages": "en"})",
              R"(invalid type: string "en", expected a sequence at line 1 column 18)"),
        fails("NumberForTheLibrary", R"({"library": 5})",
              "invalid type: integer `5`, expected a string at line 1 column 13"),
        fails("NullCustomLanguages", R"({"custom_languages": null})",
              "invalid type: null, expected a bounded map of custom language IDs to definitions "
              "at line 1 column 25"),
        fails("ScalarSettings", R"("en")", R"(invalid type: string "en", expected struct Settings at line 1 column 4)"),
        // Language tags and the language defaults.
        fails("UpperCaseInterfaceLanguage", R"({"ui_locale": "EN"})",
              R"("EN" is not a canonical language tag: use "en", "zh-Hant", "pt-BR", )"
              R"(or a defined custom-language ID at line 1 column 19)"),
        fails("InterfaceLanguageNotShipped", R"({"ui_locale": "it"})",
              "this interface language is not available in this version"),
        fails("SeventeenAnswerLanguages",
              R"({"languages": ["aa","ab","ac","ad","ae","af","ag","ah","ai","aj","ak","al","am","an","ao",)"
              R"("ap","aq"]})",
              "choose between one and sixteen distinct answer languages"),
        fails("UndefinedCustomLearningLanguage", R"({"learning_language": ")" + klingon + R"("})",
              "custom language " + klingon + " needs a definition"),
        // Keys.
        fails("UnknownKey", R"({"theme": "dark"})",
              "unknown field `theme`, expected " + expected_keys + " at line 1 column 8"),
        fails("RepeatedKey", R"({"language": "de", "language": "fr"})",
              "duplicate field `language` at line 1 column 29"),
        // The custom-language map.
        fails("CustomLanguageKeyThatIsNoCustomId", R"({"custom_languages": {"en": {"name": "English"}}})",
              distinct_ids + " at line 1 column 26"),
        fails("CustomLanguageKeyRepeated",
              with_definitions(member(klingon, R"(["A"])") + "," + member(klingon, R"(["B"])")),
              distinct_ids + " at line 1 column 112"),
        reads("SeventeenCustomLanguages", with_definitions(distinct_definitions(17)),
              [](Settings& s) {
                  // Seventeen definitions is the largest accepted number. With eighteen, the first
                  // seventeen members take 10 * 56 + 7 * 57 = 959 characters, their commas 17 and
                  // the opening 21, which makes 997. The eighteenth quoted key ends 42 characters
                  // later, at column 1039, so the refusal comes at the key, before its value is
                  // read.
                  for (int i = 0; i < 17; ++i) {
                      // The id and name patterns must match those in distinct_definitions, or the
                      // expected map will differ from the one read.
                      s.custom_languages.emplace(tag(fmt::format("x-fw-{:08x}-00000000-00000000-00000000", i)),
                                                 definition(fmt::format("L{}", i)));
                  }
              }),
        fails("EighteenCustomLanguages", with_definitions(distinct_definitions(18)),
              distinct_ids + " at line 1 column 1039"),
        fails("CustomLanguageNameMissing", with_definitions(member(klingon, "{}")),
              "missing field `name` at line 1 column 66"),
        fails("CustomLanguageWithAnotherKey", with_definitions(member(klingon, R"({"name":"K","script":"Latn"})")),
              "unknown field `script`, expected `name` at line 1 column 84"),
        fails("CustomLanguageNameEmpty", with_definitions(member(klingon, R"([" "])")),
              "must not be empty at line 1 column 69"),
        fails("CustomLanguageNameWithAControlCharacter", with_definitions(member(klingon, R"(["K\u0007"])")),
              "a custom language name must contain 1\u201340 characters without control characters "
              "at line 1 column 75"),
        fails("CustomLanguageAsEmptyArray", with_definitions(member(klingon, "[]")),
              "invalid length 0, expected struct Definition with 1 element at line 1 column 66"),
        // Text that is not one JSON value.
        fails("EmptyFile", "", "EOF while parsing a value at line 1 column 0"),
        fails("BlankFile", " \n\t", "EOF while parsing a value at line 2 column 1"),
        fails("ByteOrderMark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"),
        fails("TextAfterTheValue", "{} x", "trailing characters at line 1 column 4")));

TEST(LoadSettings, SizeLimitIs64KiB) {
    ScratchFolder folder;
    auto path = folder / "settings.json";
    std::string text = "{}";
    // Trailing blanks are valid after a JSON value, so the padding changes nothing but the size.
    // The file is exactly at the limit and must still load.
    text.resize(settings::max_settings_bytes, ' ');
    write_bytes(path, text);
    EXPECT_TRUE(settings::load_settings(files::linux_file_system(), path, Environment{}));

    // One byte over the limit is refused, although the text would still be valid JSON.
    write_bytes(path, text + " ");
    auto refused = settings::load_settings(files::linux_file_system(), path, Environment{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, path.string() + ": settings exceed the 64 KiB limit");
}

TEST(LoadSettings, MissingFileGivesTheFirstStartRecordWithoutWritingOne) {
    ScratchFolder folder;
    Environment environment;
    // LANGUAGE is a colon-separated list of preferences and wins over LANG. Its first entry,
    // zh_HK, becomes zh-Hant; neither en_US nor the German LANG value adds anything to the
    // expected record.
    environment.variables = {{"LANGUAGE", "zh_HK:en_US"}, {"LANG", "de_DE.UTF-8"}};
    auto loaded = settings::load_settings(files::linux_file_system(), folder / "settings.json", environment);
    ASSERT_TRUE(loaded);
    Settings expected = Settings::defaults();
    expected.language = tag("zh-Hant");
    expected.languages = {tag("zh-Hant")};
    EXPECT_EQ(*loaded, expected);
    // Loading must not leave a file behind, so a missing settings.json stays missing until
    // something is saved.
    EXPECT_TRUE(stdfs::is_empty(folder.path()));

    // With no language variables at all, the first-start record equals the plain defaults.
    auto without_languages = settings::load_settings(files::linux_file_system(), folder / "settings.json", {});
    ASSERT_TRUE(without_languages);
    EXPECT_EQ(*without_languages, Settings::defaults());
}

TEST(LoadSettings, OtherOpeningFailuresPassUnchanged) {
    ScratchFolder folder;
    // A directory under the file's name can't be read as a file. That must be reported as an
    // error, not treated like a missing file, which would quietly give the first-start record.
    stdfs::create_directory(folder / "settings.json");
    auto loaded = settings::load_settings(files::linux_file_system(), folder / "settings.json", {});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, settings::SettingsError::Kind::system);
    // System failures are passed on with their own text; the path prefix of the invalid-data
    // messages is not added.
    EXPECT_EQ(loaded.error().message, "Is a directory (os error 21)");
}

// --- First start --------------------------------------------------------------------------------

TEST(FirstStart, SystemNamesBecomeLanguageTags) {
    struct Case {
        std::string name;
        std::string tag;
    };
    // The region is normally dropped, so en-US gives en, while a script is kept and its case put
    // right, so SR-latn gives sr-Latn. Chinese without a script takes one from the region: TW, HK
    // and MO give Hant, CN, SG or no region give Hans, and another region such as US leaves plain
    // zh. Hyphens and underscores both separate the parts. A name without a usable language part
    // falls back to en.
    for (const auto& [name, expected] : std::vector<Case>{
             {"en-US", "en"},
             {"de-DE", "de"},
             {"zh-CN", "zh-Hans"},
             {"zh-TW", "zh-Hant"},
             {"zh-HK", "zh-Hant"},
             {"zh_mo", "zh-Hant"},
             {"zh-SG", "zh-Hans"},
             {"zh", "zh-Hans"},
             {"zh-", "zh-Hans"},
             {"zh-US", "zh"},
             {"zh-Hant-HK", "zh-Hant"},
             {"sr-Latn-RS", "sr-Latn"},
             {"SR-latn", "sr-Latn"},
             {"pt_BR", "pt"},
             {"FIL", "fil"},
             {"qaa1-ZZ", "en"},
             {"-US", "en"},
             {"", "en"},
             {"e", "en"},
         }) {
        EXPECT_EQ(settings::language_from_system_name(name).str(), expected) << name;
    }
}

TEST(FirstStart, TakesTheFirstUsableName) {
    // The empty name and the bytes that are not valid UTF-8 are passed over, so ko_KR is the first
    // usable name and en_US is not reached.
    std::vector<std::string> preferred = {"", "\xff\xfe", "ko_KR", "en_US"};
    Settings settings = settings::first_start_settings(preferred);
    EXPECT_EQ(settings.language, tag("ko"));
    EXPECT_EQ(settings.languages, tags({"ko"}));
    EXPECT_EQ(settings.new_per_day, 20u);

    EXPECT_EQ(settings::first_start_settings({}).language, tag("en"));
    // A well-formed name with an unusable language part still counts as the first name. It turns
    // into en and ends the search, so the following "de" is not used.
    EXPECT_EQ(settings::first_start_settings(std::vector<std::string>{"qaa1-ZZ", "de"}).language, tag("en"));
}

// --- Normalising and checking ------------------------------------------------------------------

TEST(NormalizeSettings, NonFiniteRetentionTakesTheDefaultAndBoundsAreThe32BitValues) {
    Settings settings = Settings::defaults();
    settings.retention = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(settings::normalize_settings(settings).retention, 0.9f);
    // Infinity is not clamped to the nearer bound. Like NaN, it takes the default of 0.9, which is
    // also why 1e300 in a file, too large for a float, gives the default.
    settings.retention = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(settings::normalize_settings(settings).retention, 0.9f);
    settings.retention = 0.1f;
    // Widening to double shows the exact bound: it is the float nearest to 0.8, not the double
    // 0.8. The upper bound below is likewise the float nearest to 0.97.
    EXPECT_EQ(static_cast<double>(settings::normalize_settings(settings).retention), 0.800000011920929);
    settings.retention = 1.0f;
    EXPECT_EQ(static_cast<double>(settings::normalize_settings(settings).retention), 0.9700000286102295);
}

TEST(CheckSettings, LanguageDefaultsThenInterfaceLanguage) {
    Settings settings = Settings::defaults();
    EXPECT_TRUE(settings::check_settings(settings));
    // Every language the program lists as an interface language must pass the check, so a new
    // entry in that list is covered here without a change.
    for (auto shipped : settings::interface_languages) {
        settings.ui_locale = tag(shipped);
        EXPECT_TRUE(settings::check_settings(settings)) << shipped;
    }
    // Both the interface language and the answer languages are now wrong. Only the message about
    // the answer languages is expected, which fixes the order of the two checks. The repeated "en"
    // is an error here because this call does not normalise first.
    settings.ui_locale = tag("it");
    settings.languages = tags({"en", "en"});
    auto failed = settings::check_settings(settings);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, settings::SettingsError::Kind::invalid_input);
    EXPECT_EQ(failed.error().message, "choose between one and sixteen distinct answer languages");
}

// --- Writing and the view ------------------------------------------------------------------------

TEST(WriteSettingsFile, DefaultRecordGivesTheExampleFile) {
    ScratchFolder folder;
    ASSERT_TRUE(settings::write_settings_file(files::linux_file_system(), folder.path(), Settings::defaults()));
    // The file has sorted keys, an indent of two spaces and a final newline. Unset library and
    // ui_locale are written as null, while an unset learning_language and an empty
    // custom_languages are left out. The retention is the float 0.9 written with the digits of its
    // double value, which reads back as the same float.
    EXPECT_EQ(read_bytes(folder / "settings.json"),
              "{\n"
              "  \"day_starts_at\": 4,\n"
              "  \"greet_in_study_language\": true,\n"
              "  \"language\": \"en\",\n"
              "  \"languages\": [\n"
              "    \"en\"\n"
              "  ],\n"
              "  \"library\": null,\n"
              "  \"new_per_day\": 20,\n"
              "  \"retention\": 0.8999999761581421,\n"
              "  \"show_romanization\": true,\n"
              "  \"speak_on_reveal\": false,\n"
              "  \"ui_locale\": null\n"
              "}\n");
}

// Gives a record that differs from the defaults in nine fields; the three booleans keep their
// default values. It must pass the checks, so the custom language used in languages has a
// definition. The numbers sit on the edges of their ranges, and reading them back must not move
// them. The quote and backslash in the name test JSON escaping, and the spaces around the library
// path must survive.
Settings everything_set() {
    Settings settings = Settings::defaults();
    settings.ui_locale = tag("ko");
    settings.language = tag("ko");
    settings.languages = {tag(klingon), tag("de")};
    settings.learning_language = tag("ko");
    settings.custom_languages = {{tag(klingon), definition("Kl\"ingon\\")}};
    settings.new_per_day = 500;
    settings.retention = 0.97f;
    settings.day_starts_at = 0;
    settings.library = " /home/ana/Decks ";
    return settings;
}

TEST(WriteSettingsFile, WrittenFileReadsBackAsTheSameRecord) {
    ScratchFolder folder;
    // Both records go to the same folder, so the second write also replaces an existing file.
    for (const Settings& record : {Settings::defaults(), everything_set()}) {
        ASSERT_TRUE(settings::write_settings_file(files::linux_file_system(), folder.path(), record));
        auto loaded = settings::load_settings(files::linux_file_system(), folder / "settings.json", {});
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(*loaded, record);
    }
    // After the loop the file holds the second record. Here the two keys left out of the default
    // file appear.
    EXPECT_EQ(read_bytes(folder / "settings.json"),
              "{\n"
              "  \"custom_languages\": {\n"
              "    \"" +
                  klingon +
                  "\": {\n"
                  "      \"name\": \"Kl\\\"ingon\\\\\"\n"
                  "    }\n"
                  "  },\n"
                  "  \"day_starts_at\": 0,\n"
                  "  \"greet_in_study_language\": true,\n"
                  "  \"language\": \"ko\",\n"
                  "  \"languages\": [\n"
                  "    \"" +
                  klingon +
                  "\",\n"
                  "    \"de\"\n"
                  "  ],\n"
                  "  \"learning_language\": \"ko\",\n"
                  "  \"library\": \" /home/ana/Decks \",\n"
                  "  \"new_per_day\": 500,\n"
                  "  \"retention\": 0.9700000286102295,\n"
                  "  \"show_romanization\": true,\n"
                  "  \"speak_on_reveal\": false,\n"
                  "  \"ui_locale\": \"ko\"\n"
                  "}\n");
}

TEST(WriteSettingsFile, FailuresLeaveTheOldFile) {
    ScratchFolder folder;
    write_bytes(folder / "settings.json", "old");

    // The writer checks the record itself, so a caller that skipped check_settings can't store an
    // invalid one.
    Settings unchecked = Settings::defaults();
    unchecked.ui_locale = tag("it");
    auto refused = settings::write_settings_file(files::linux_file_system(), folder.path(), unchecked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "The settings could not be saved: this interface language is not available in this version");

    Settings oversized = Settings::defaults();
    // The path alone is as long as the whole limit, so the quotes and the other keys push the file
    // over it. The limit matches the one for reading, so a file too large to load is not written.
    oversized.library = std::string(settings::max_settings_bytes, 'a');
    auto too_large = settings::write_settings_file(files::linux_file_system(), folder.path(), oversized);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().kind, settings::SettingsError::Kind::invalid_input);
    EXPECT_EQ(too_large.error().message, "The settings could not be saved: settings exceed the 64 KiB limit");

    files::FaultInjectingFileSystem full_disk(files::linux_file_system());
    // The hook makes the write operation fail with ENOSPC, which a test could not easily get from
    // a real disk.
    full_disk.before(files::Operation::Write, [](const stdfs::path&) { return files::Error::from_errno(ENOSPC); });
    auto unwritten = settings::write_settings_file(full_disk, folder.path(), Settings::defaults());
    ASSERT_FALSE(unwritten);
    EXPECT_EQ(unwritten.error().kind, settings::SettingsError::Kind::system);
    EXPECT_EQ(unwritten.error().message, "The settings could not be saved: No space left on device (os error 28)");

    // Checked once, after all three refused attempts: none of them may have touched the old
    // contents.
    EXPECT_EQ(read_bytes(folder / "settings.json"), "old");
}

TEST(SerializeSettingsView, FreshInstall) {
    // Unlike the file, the view is compact, follows the declared order and includes every field,
    // even null and empty ones. The retention is written in the short form 0.9 and not with the
    // digits of its double value.
    EXPECT_EQ(settings::serialize_settings_view(Settings::defaults()),
              R"({"ui_locale":null,"greet_in_study_language":true,"language":"en","languages":["en"],)"
              R"("learning_language":null,"custom_languages":{},"new_per_day":20,"retention":0.9,)"
              R"("day_starts_at":4,"show_romanization":true,"speak_on_reveal":false,"library":null})");
}

TEST(SerializeSettingsView, EverySetValueInDeclarationOrder) {
    Settings settings = everything_set();
    EXPECT_EQ(settings::serialize_settings_view(settings),
              R"({"ui_locale":"ko","greet_in_study_language":true,"language":"ko","languages":[")" + klingon +
                  R"(","de"],"learning_language":"ko","custom_languages":{")" + klingon +
                  R"(":{"name":"Kl\"ingon\\"}},"new_per_day":500,"retention":0.97,"day_starts_at":0,)"
                  R"("show_romanization":true,"speak_on_reveal":false,"library":" /home/ana/Decks "})");
    // JSON has no infinity, so the view writes null for it. The value is set directly on the
    // record, without normalising, to reach this case.
    settings.retention = std::numeric_limits<float>::infinity();
    EXPECT_NE(settings::serialize_settings_view(settings).find(R"("retention":null,)"), std::string::npos);
}

TEST(IdentifySettingsField, NumbersInDeclarationOrder) {
    for (std::size_t i = 0; i < settings::field_names.size(); ++i) {
        // The result is the index in field_names, so that list has to keep the declared order.
        EXPECT_EQ(settings::identify_settings_field(settings::field_names[i]), i);
    }
    // Field names are matched with case: "Language" is unknown although "language" exists. The
    // message is the one used for files, but without a position, as no file is being read.
    auto unknown = settings::identify_settings_field("Language");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "unknown field `Language`, expected " + expected_keys);
}

}  // namespace
