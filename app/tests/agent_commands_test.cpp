/*
 * Runs the agent_info, reveal and pick_folder commands through the shared command fixture and
 * checks both the answers and what the app was asked to show. A command's result is read as JSON,
 * and a refusal as one text made of its kind and message. The fake app records revealed files,
 * opened folders and dialog titles, so a test can also prove that nothing was started. Most tests
 * open the library first, since the commands work on its folder.
 */
#include "fernwick/agent_commands.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace fernwick {
namespace {

namespace fs = std::filesystem;
namespace json = fernwick_core::json;
using testing::CommandTest;

TEST_F(CommandTest, AgentInfoDescribesTheLibraryAndItsGuides) {
    open();
    const auto info = ok("agent_info");
    EXPECT_EQ(info["folder"], library().string());
    EXPECT_EQ(info["cli"], json::Value());
    EXPECT_EQ(info["guide_status"], "written");
    // The guide is AGENTS.md as written into the library (below its ownership line), without a
    // console tool's place.
    EXPECT_TRUE(read("AGENTS.md").ends_with("-->\n" + info["guide"].get<std::string>()));
    EXPECT_EQ(info["guide"].get<std::string>().find(", at `"), std::string::npos);

    // Default answer languages reach the chat guide alone; the library's guide must come out the
    // same with or without them.
    const auto german = ok("agent_info", R"({"defaults": {"answer_languages": ["de"]}})");
    EXPECT_EQ(german["guide"], info["guide"]);
    EXPECT_NE(german["chat_guide"], info["chat_guide"]);
    EXPECT_NE(german["chat_guide"].get<std::string>().find("`de`"), std::string::npos);
}

TEST_F(CommandTest, AgentInfoRefusesDefaultsBeforeLookingAtTheContext) {
    // A context that did not open answers "io"; the refusal of the defaults comes first.
    fs::create_directories(data());
    {
        // SQLite creates a missing database file but not its folder, hence the directory made
        // above. The block ends the connection's lifetime before the app opens the same data
        // folder.
        auto newer = fernwick_core::sqlite::Connection::open((data() / "sharing.sqlite").string());
        ASSERT_TRUE(newer && newer->set_user_version(13));
    }
    open_allowing_failure();
    EXPECT_EQ(failure("agent_info", R"({"defaults": {"answer_languages": []}})"),
              "invalid: choose between one and sixteen distinct answer languages");
}

// The name becomes the last part of the test's name, so it must be unique and made of letters,
// digits or underscores.
struct RevealCase {
    std::string name;
    std::string file;
};

class RevealingOutsideTheLibrary : public CommandTest, public ::testing::WithParamInterface<RevealCase> {};

TEST_P(RevealingOutsideTheLibrary, StartsNothing) {
    // With this file present, the path with a dot component leads to something that exists, so its
    // refusal comes from the form of the path and not from a missing file.
    write("Spanish/verbs.json", "{}");
    open();
    EXPECT_EQ(failure("reveal", R"({"file": )" + Json::string(GetParam().file).text + "}"),
              "not-found: That file is no longer in the library.");
    EXPECT_TRUE(app_.revealed().empty());
    EXPECT_TRUE(app_.opened().empty());
}

INSTANTIATE_TEST_SUITE_P(, RevealingOutsideTheLibrary,
                         ::testing::Values(RevealCase{"TheParentFolder", "../../../data/settings.json"},
                                           RevealCase{"ADotComponent", "Spanish/./verbs.json"},
                                           RevealCase{"AnAbsolutePath", "/etc/passwd"},
                                           RevealCase{"AMissingFile", "Spanish/nouns.json"}, RevealCase{"Nothing", ""}),
                         [](const auto& info) { return info.param.name; });

TEST_F(CommandTest, RevealShowsAFileInItsFolderAndOpensTheLibraryFolder) {
    write("Spanish/verbs.json", "{}");
    open();
    EXPECT_EQ(ok("reveal", R"({"file": "Spanish/verbs.json"})"), json::Value());
    EXPECT_EQ(app_.revealed(), std::vector<fs::path>{library() / "Spanish" / "verbs.json"});
    EXPECT_EQ(ok("reveal", R"({"file": null})"), json::Value());
    EXPECT_EQ(app_.opened(), std::vector<std::string>{library().string()});

    // The command is sent without arguments here and still tries to open the library folder, as
    // with a null file. The opener's own message is appended to the fixed text.
    app_.set_opener([](std::string_view) { return std::unexpected(std::string("no file manager")); });
    EXPECT_EQ(failure("reveal"), "io: The file manager could not be opened: no file manager");
}

TEST_F(CommandTest, ALibrarySettingThatIsAFileIsShownNotStarted) {
    open();
    fs::remove_all(library());
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before the command runs. Handing such a path to the opener could execute it, which is why it
    // must be revealed in its folder instead.
    std::ofstream(library()) << "#!/bin/sh\n";
    ok("reveal", R"({"file": null})");
    EXPECT_TRUE(app_.opened().empty());
    EXPECT_EQ(app_.revealed(), std::vector<fs::path>{library()});
}

// No library is opened here, so the command has to work without one. The first call finds no
// chosen folder and answers null, yet its dialog counts, which gives two titles.
TEST_F(CommandTest, PickFolderAnswersTheChoiceOrNull) {
    EXPECT_EQ(ok("pick_folder"), json::Value());
    app_.set_chosen_folder(root() / "chosen");
    EXPECT_EQ(ok("pick_folder"), (root() / "chosen").string());
    EXPECT_EQ(app_.dialog_titles(), (std::vector<std::string>{"Library folder", "Library folder"}));
}

}  // namespace
}  // namespace fernwick
