// The command line as scripts meet it: exit codes, which stream carries what, and the texts that
// do not depend on the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "fernctl_runner.hpp"
#include "fernwick_core/deck_schema.hpp"

namespace {

enum class Stream { none, out, err };

struct CommandCase {
    std::vector<std::string> arguments;
    int exit_code;
    Stream text_on;          // the stream that must carry `expected`; the other one stays empty
    std::string expected;    // a part of that stream's text
};

// A deck without problems. The table below writes it to two files under the same id and still
// expects exit code 0, because those files lie outside the library.
const std::string kDeck =
    R"({"format": 1, "id": "d", "title": "D", "language": "ko", "cards": [{"id": "c1", "kind": "word", "text": "물", "meaning": {"en": "water"}}]})";

// Each row fixes three things at once: the exit code, the stream that carries the text, and the
// silence of the other stream. Usage errors give 2 on the error stream, while help that was asked
// for gives 0 on standard output.
TEST(FernctlCommandLine, ExitCodesAndStreams) {
    const std::vector<CommandCase> cases = {
        {{}, 2, Stream::err, "Usage: fernctl [OPTIONS] SUBCOMMAND"},
        {{"--help"}, 0, Stream::out, "Usage: fernctl [OPTIONS] SUBCOMMAND"},
        {{"-V"}, 0, Stream::out, "fernctl 0.6.27\n"},
        {{"--version"}, 0, Stream::out, "fernctl 0.6.27\n"},
        {{"help"}, 0, Stream::out, "Subcommands:"},
        {{"help", "check"}, 0, Stream::out, "Usage: fernctl check [OPTIONS] [files...]"},
        {{"check", "--help"}, 0, Stream::out, "Usage: fernctl check [OPTIONS] [files...]"},
        {{"help", "nothing"}, 2, Stream::err, "unrecognized subcommand 'nothing'"},
        {{"list", "--json"}, 2, Stream::err, "--json"},
        {{"schema", "extra"}, 2, Stream::err, "extra"},
        {{"frobnicate"}, 2, Stream::err, "The following argument was not expected: frobnicate"},
        {{"check", "--json"}, 0, Stream::out, "[]\n"},
        {{"check", "a.json", "b.json", "--json"}, 0, Stream::out, "\"file\": \"b.json\""},
        // `list` after `check` is a file name, not a second subcommand.
        {{"check", "list"}, 2, Stream::err, "fernctl: list: No such file or directory (os error 2)\n"},
    };
    // One home serves every row. The files sit in its root, which is the tool's working directory,
    // so bare names such as a.json resolve. The library folder stays empty, which is why `check
    // --json` without files prints an empty array.
    ToolHome home;
    home.write("a.json", kDeck);
    home.write("b.json", kDeck);
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& argument : c.arguments) shown += " " + argument;
        SCOPED_TRACE("fernctl" + shown);
        auto run = home.run(c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code);
        const std::string& carrier = c.text_on == Stream::out ? run.out : run.err;
        const std::string& other = c.text_on == Stream::out ? run.err : run.out;
        // Only a part has to match, so long help texts can change elsewhere without breaking the
        // row. The whole stream is printed on failure.
        EXPECT_NE(carrier.find(c.expected), std::string::npos) << carrier;
        EXPECT_EQ(other, "");
        EXPECT_EQ(run.out.find('\r'), std::string::npos);
    }
}

TEST(FernctlCommandLine, UsageNamesTheProgramByItsFileName) {
    ToolHome home;
    // Only argv[0] changes; the runner still executes the built tool. The name in the usage line
    // must therefore come from argv[0], with its folders removed.
    auto run = home.run({"--help"}, "/opt/tools/fern-checker");
    EXPECT_NE(run.out.find("Usage: fern-checker [OPTIONS] SUBCOMMAND"), std::string::npos) << run.out;
}

TEST(FernctlInfo, SchemaIsTheDocumentTheApplicationWrites) {
    ToolHome home;
    auto run = home.run({"schema"});
    EXPECT_EQ(run.exit_code, 0);
    // Full equality with the library's own text, so even an added trailing newline would fail.
    EXPECT_EQ(run.out, fernwick_core::deck_schema::deck_json_schema());
}

// The web interface carries a copy of the schema, from which its deck check is generated
// (ui/scripts/deck_check.mjs); the copy must be exactly what the tool prints.
TEST(FernctlInfo, InterfaceSchemaCopyIsTheToolsSchema) {
    ToolHome home;
    auto run = home.run({"schema"});
    ASSERT_EQ(run.exit_code, 0);
    std::ifstream copy(FERNWICK_UI_SCHEMA, std::ios::binary);
    // Stops here for a missing file, which would otherwise read as empty text and fail with the
    // misleading advice to update the copy.
    ASSERT_TRUE(copy) << FERNWICK_UI_SCHEMA;
    // Stream-buffer iterators keep whitespace, and the stream is binary, so the comparison is byte
    // for byte.
    const std::string text{std::istreambuf_iterator<char>(copy), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text, run.out) << "update ui/src/sharing/deck.schema.json from `fernctl schema`, then run "
                                "`node ui/scripts/deck_check.mjs`";
}

TEST(FernctlInfo, GuideFillsLanguagesAndTheToolsOwnPath) {
    ToolHome home;
    auto plain = home.run({"guide"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    // The expected path is canonical, with symbolic links resolved, so the guide has to print the
    // resolved path even if the build folder is reached through a link.
    EXPECT_NE(plain.out.find(", at `" + std::filesystem::canonical(FERNCTL_PATH).string() + "`"), std::string::npos);
    // A remaining "{{" would be a placeholder that was never filled in.
    EXPECT_EQ(plain.out.find("{{"), std::string::npos);

    // One built-in and one custom language. The built-in code is shown with its English name, the
    // custom one with the name from the settings in quotes.
    home.write("data/settings.json",
               R"({"languages": ["ko", "x-fw-00000000-00000000-00000000-00000001"],)"
               R"( "custom_languages": {"x-fw-00000000-00000000-00000000-00000001": {"name": "Klingon Plus"}}})");
    auto custom = home.run({"guide"});
    ASSERT_EQ(custom.exit_code, 0) << custom.err;
    EXPECT_NE(custom.out.find("`ko` (Korean), `x-fw-00000000-00000000-00000000-00000001` (\"Klingon Plus\")"),
              std::string::npos);
}

TEST(FernctlInfo, PathPrintsTheFolderAsSetOrBuilt) {
    ToolHome home;
    auto built = home.run({"path"});
    EXPECT_EQ(built.exit_code, 0);
    // Without a `library` setting the folder is built from the Documents folder, here the one
    // inside the scratch home.
    EXPECT_EQ(built.out, home.library().string() + "\n");

    // This path does not exist and contains "..". Getting it back unchanged shows that the command
    // neither requires the folder nor normalises its path.
    home.write("data/settings.json", R"({"library": "/no/such/folder/../Decks"})");
    auto set = home.run({"path"});
    EXPECT_EQ(set.exit_code, 0);
    EXPECT_EQ(set.out, "/no/such/folder/../Decks\n");
}

TEST(FernctlInfo, LocatingFailures) {
    struct Case {
        std::string name;
        std::function<void(ToolHome&)> prepare;
        std::string error;
    };
    const std::vector<Case> cases = {
        // xdg-user-dirs marks a Documents folder the user turned off by pointing it at the home folder.
        {"Documents folder turned off",
         [](ToolHome& h) { h.write("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n"); },
         "fernctl: the Documents folder could not be found\n"},
        {"settings refused",
         [](ToolHome& h) { h.write("data/settings.json", R"({"new_per_day": 20, "colour": "green"})"); },
         "fernctl: the settings could not be read: "},
    };
    // Every pair of case and command gets a fresh home, so `prepare` acts on the default state.
    for (const auto& c : cases) {
        for (const std::string command : {"path", "guide", "list"}) {
            // This pair is skipped, not expected to succeed: the table demands exit code 2, and
            // nothing here states what `guide` does without a Documents folder.
            if (c.name == "Documents folder turned off" && command == "guide") continue;
            SCOPED_TRACE(c.name + ", " + command);
            ToolHome home;
            c.prepare(home);
            auto run = home.run({command});
            EXPECT_EQ(run.exit_code, 2);
            EXPECT_EQ(run.out, "");
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test. The settings message goes on with a detail that is not fixed here.
            EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
        }
    }
}

TEST(FernctlInfo, EmptyDataVariableFallsBackToTheLocalDataFolder) {
    ToolHome home;
    // Set to empty instead of erased, so the tool does receive the variable. It must treat it as
    // unset and look below XDG_DATA_HOME, which the runner points at `share` in the home.
    home.environment["FERNWICK_DATA"] = "";
    home.write("share/Oldfern/Fernwick/settings.json", R"({"library": "/from/local/data"})");
    auto run = home.run({"path"});
    EXPECT_EQ(run.out, "/from/local/data\n");
}

}  // namespace
