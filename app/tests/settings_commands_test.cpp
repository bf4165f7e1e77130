/*
 * Drives the settings commands with JSON arguments and compares their answers with the file on
 * disk, with what later commands see and with the count of library changes. Tests that need a
 * special start write their files first and then open the context, because opening is what reads
 * them. The last two tests open a context that fails and check which commands still answer and
 * what a save can mend.
 */
#include "fernwick/settings_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace fernwick {
namespace {

namespace fs = std::filesystem;
namespace json = fernwick_core::json;
using testing::CommandTest;

// A missing file reads as an empty string, not as an error, so a comparison of two reads means
// something only once a save has made the file.
std::string settings_file(const fs::path& data) {
    std::ifstream in(data / "settings.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(CommandTest, SavedSettingsAreBroughtIntoRangeAndOmittedKeysReset) {
    open();
    // Numbers outside their range move to the nearest bound: 900 becomes 500, 0.5 becomes 0.8 and
    // 30 becomes 23. The second "de" is dropped and the order kept.
    auto saved = ok("save_settings", R"({"settings": {"new_per_day": 900, "retention": 0.5, "day_starts_at": 30,
        "show_romanization": false, "languages": ["de", "de", "fr"]}})");
    EXPECT_EQ(saved["new_per_day"], 500);
    EXPECT_EQ(saved["retention"], 0.8);
    EXPECT_EQ(saved["day_starts_at"], 23);
    EXPECT_EQ(saved["show_romanization"], false);
    EXPECT_EQ(saved["languages"], json::Value::array({"de", "fr"}));
    EXPECT_EQ(ok("settings"), saved);
    // The file must hold the corrected number, not the 900 that was sent.
    EXPECT_NE(settings_file(data()).find("\"new_per_day\": 500"), std::string::npos);

    // A key left out takes its default, not the value saved before.
    saved = ok("save_settings", R"({"settings": {"new_per_day": 30}})");
    EXPECT_EQ(saved["show_romanization"], true);
    EXPECT_EQ(saved["languages"], json::Value::array({"en"}));
    EXPECT_EQ(saved["retention"], 0.9);
    EXPECT_EQ(library_changes(), 2);
}

TEST_F(CommandTest, RefusedSettingsLeaveTheFileUntouched) {
    open();
    // This save gives the file something to keep: 7 is not a default, so a reset would show as
    // well as a change.
    ok("save_settings", R"({"settings": {"new_per_day": 7}})");
    const std::string before = settings_file(data());
    EXPECT_EQ(failure("save_settings", R"({"settings": {"ui_locale": "it"}})"),
              "invalid: this interface language is not available in this version");
    // A folder the store cannot take as the library: a file stands where it should be.
    const fs::path blocked = root() / "blocked";
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // command runs.
    std::ofstream(blocked) << "x";
    const std::string moved =
        failure("save_settings", fmt::format(R"({{"settings": {{"library": "{}"}}}})", blocked.string()));
    EXPECT_TRUE(moved.starts_with("io: " + blocked.string() + " cannot be used as the library: ")) << moved;
    EXPECT_EQ(settings_file(data()), before);
    EXPECT_EQ(ok("settings")["new_per_day"], 7);
    // Only the save of 7 counted; the two refusals announced nothing.
    EXPECT_EQ(library_changes(), 1);

    // An unknown field is answered with a bare JSON string, so the raw reply is compared, its
    // opening quote included.
    const Reply unknown = call("save_settings", R"({"settings": {"colour": "red"}})");
    EXPECT_FALSE(unknown.ok);
    EXPECT_TRUE(unknown.json.starts_with("\"invalid args `settings` for command `save_settings`: unknown field "))
        << unknown.json;
}

TEST_F(CommandTest, MovingTheLibraryTakesTheNewFoldersDecks) {
    const fs::path other = root() / "elsewhere";
    fs::create_directories(other);
    std::ofstream(other / "nouns.json")
        << R"({"format": 1, "id": "nouns", "title": "Nouns", "language": "es", "cards": []})";
    write("verbs.json", R"({"format": 1, "id": "verbs", "title": "Verbs", "language": "es", "cards": []})");
    open();
    const auto saved = ok("save_settings", fmt::format(R"({{"settings": {{"library": "{}"}}}})", other.string()));
    EXPECT_EQ(saved["library"], other.string());
    EXPECT_EQ(ok("deck", R"({"id": "nouns"})")["summary"]["file"], "nouns.json");
    // The file verbs.json still exists in the old folder; the deck is gone because the index now
    // covers the new folder alone.
    EXPECT_EQ(failure("deck", R"({"id": "verbs"})"), "not-found: this deck no longer exists");
    EXPECT_TRUE(shared()->library_watch.wake.pending());
    EXPECT_TRUE(fs::exists(other / "AGENTS.md"));
    EXPECT_EQ(library_changes(), 1);

    // A blank folder is the default one again.
    EXPECT_EQ(ok("save_settings", R"({"settings": {"library": "  "}})")["library"], json::Value());
    EXPECT_EQ(ok("deck", R"({"id": "verbs"})")["summary"]["id"], "verbs");
}

TEST_F(CommandTest, ASaveRepairsAContextThatDidNotOpen) {
    fs::create_directories(data());
    std::ofstream(data() / "settings.json") << R"({"ui_locale": "it"})";
    open_allowing_failure();
    const std::string unreadable = failure("settings");
    EXPECT_TRUE(unreadable.starts_with("io: The settings could not be read: ")) << unreadable;
    EXPECT_TRUE(failure("deck", R"({"id": "verbs"})").starts_with("io: The settings could not be read: "));

    // The save does not need the old file to be readable: it replaces it and opens the context, so
    // the deck lookup below changes from "io" to "not-found".
    const auto saved = ok("save_settings", R"({"settings": {"ui_locale": "de", "new_per_day": 900}})");
    EXPECT_EQ(saved["ui_locale"], "de");
    EXPECT_EQ(saved["new_per_day"], 500);
    EXPECT_EQ(ok("settings"), saved);
    EXPECT_EQ(failure("deck", R"({"id": "verbs"})"), "not-found: this deck no longer exists");
    EXPECT_EQ(library_changes(), 1);
}

TEST_F(CommandTest, AFailedContextStillAnswersItsSettingsAndRefusesBadOnesAsUnsaved) {
    fs::create_directories(data());
    {
        // The block closes this connection before the context opens the same store. Schema 13 is
        // one above the 12 that can be read.
        auto newer = fernwick_core::sqlite::Connection::open((data() / "sharing.sqlite").string());
        ASSERT_TRUE(newer && newer->set_user_version(13));
    }
    std::ofstream(data() / "settings.json") << R"({"new_per_day": 12})";
    open_allowing_failure();
    EXPECT_EQ(ok("settings")["new_per_day"], 12);
    const std::string refused = failure("save_settings", R"({"settings": {"ui_locale": "it"}})");
    // The same bad locale is "invalid" when the context is open, but "io" with a longer text when
    // it is not.
    EXPECT_EQ(refused, "io: The settings could not be saved: this interface language is not available in this version");
    // A save that works still cannot open the context: the new failure is the answer.
    EXPECT_EQ(failure("save_settings", R"({"settings": {"new_per_day": 5}})"),
              "io: sharing.sqlite uses schema 13; this version reads up to 12");
    // The save answered with a failure, yet its value was written: 5 has replaced 12.
    EXPECT_EQ(ok("settings")["new_per_day"], 5);
    EXPECT_EQ(library_changes(), 0);
}

}  // namespace
}  // namespace fernwick
