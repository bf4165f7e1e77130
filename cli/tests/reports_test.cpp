// `check` and `list` over fixture libraries: the exact report and list texts, the JSON form, the
// files mode's cases, and the escaping of deck texts in terminal output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fernctl_runner.hpp"

namespace {

// Builds a deck as JSON text with cards c1, c2 and so on, whose meanings "water 1", "water 2"
// differ. A count of 0 leaves the card array empty. The id is inserted unescaped, so it must not
// contain quotes or backslashes.
std::string word_deck(std::string_view id, int cards, std::string_view extra = "") {
    std::string text = R"({"format": 1, "id": ")" + std::string(id) + R"(", "title": "T", "language": "ko")" +
                       std::string(extra) + R"(, "cards": [)";
    for (int i = 1; i <= cards; ++i) {
        text += (i == 1 ? "" : ", ") + std::string(R"({"id": "c)") + std::to_string(i) +
                R"(", "kind": "word", "text": "물", "meaning": {"en": "water )" + std::to_string(i) + R"("}})";
    }
    return text + "]}\n";
}

// A Korean word card without Hangul: one warning with a code.
const std::string kWarningDeck =
    R"({"format": 1, "id": "one", "title": "One", "language": "ko", "reverse": true, "cards": [{"id": "c1", "kind": "word", "text": "hello", "meaning": {"en": "hi"}}]})";

// A library with one file for each outcome: a deck without problems, one with a warning, broken
// JSON, a repeated deck id, and two files that the scan passes over. googletest builds a new
// fixture object for each test, so every test has its own home and may add files to it.
class FixtureLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        home.write(home.library() / "alpha.json", word_deck("alpha", 2));
        home.write(home.library() / "sub/one.json", kWarningDeck);
        home.write(home.library() / "broken.json", "{\"format\": 1,");
        // Repeats the id of alpha.json. In the whole-library report alpha.json keeps the id and
        // this file carries the error.
        home.write(home.library() / "zeta-copy.json", word_deck("alpha", 0));
        // This file and the one in the hidden folder must leave no trace in the library reports;
        // only naming them on the command line brings up a message.
        home.write(home.library() / "notes.txt", "not a deck");
        home.write(home.library() / ".hidden/secret.json", word_deck("secret", 1));
    }
    ToolHome home;
};

TEST_F(FixtureLibrary, TextReport) {
    auto run = home.run({"check"});
    // The two errors cause the 1; a warning alone would leave it at 0. Problems in decks belong to
    // the report, so the error stream stays empty.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "alpha.json: ok (2 cards)\n"
              "broken.json:\n"
              "  error   file: not valid JSON: EOF while parsing a value at line 1 column 13\n"
              "sub/one.json:\n"
              "  warning cards[0].text: has no Hangul; `text` is the Korean side of the card\n"
              "zeta-copy.json:\n"
              "  error   id: the deck id \"alpha\" is already used by alpha.json; give this deck its own id\n"
              "2 errors · 1 warning · 0 hints\n");
}

TEST_F(FixtureLibrary, JsonReport) {
    auto run = home.run({"check", "--json"});
    EXPECT_EQ(run.exit_code, 1);
    // The JSON form differs from the text in several ways: a file that could not be parsed has
    // null cards, a problem of the whole file has an empty path where the text says "file", and
    // `code` appears only on the problem that has one. The expected text stops after the last
    // file's name, so the rest of that entry is not compared.
    const std::string expected_start =
        "[\n"
        "  {\n"
        "    \"file\": \"alpha.json\",\n"
        "    \"cards\": 2,\n"
        "    \"problems\": []\n"
        "  },\n"
        "  {\n"
        "    \"file\": \"broken.json\",\n"
        "    \"cards\": null,\n"
        "    \"problems\": [\n"
        "      {\n"
        "        \"severity\": \"error\",\n"
        "        \"path\": \"\",\n"
        "        \"message\": \"not valid JSON: EOF while parsing a value at line 1 column 13\"\n"
        "      }\n"
        "    ]\n"
        "  },\n"
        "  {\n"
        "    \"file\": \"sub/one.json\",\n"
        "    \"cards\": 1,\n"
        "    \"problems\": [\n"
        "      {\n"
        "        \"severity\": \"warning\",\n"
        "        \"path\": \"cards[0].text\",\n"
        "        \"message\": \"has no Hangul; `text` is the Korean side of the card\",\n"
        "        \"code\": \"text_without_hangul\"\n"
        "      }\n"
        "    ]\n"
        "  },\n"
        "  {\n"
        "    \"file\": \"zeta-copy.json\",\n";
    // substr shortens itself to what is there, so output that is too short fails the comparison
    // instead of throwing.
    EXPECT_EQ(run.out.substr(0, expected_start.size()), expected_start);
    EXPECT_EQ(run.out.find("\"omitted\""), std::string::npos);
    EXPECT_EQ(run.out.back(), '\n');
}

TEST_F(FixtureLibrary, ListColumnsAndNotLoadedLines) {
    auto run = home.run({"list"});
    // Two files could not be loaded, yet the listing succeeds, unlike `check` on the same library.
    // They come after the loaded decks, so broken.json stands below sub/one.json despite its path.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out,
              "alpha.json                       alpha                            2 cards\n"
              "sub/one.json                     one                              1 cards, reversed\n"
              "broken.json                      -                            not loaded (run fernctl check)\n"
              "zeta-copy.json                   -                            not loaded (run fernctl check)\n");
}

TEST(FernctlList, LongTextsPushTheLineInsteadOfBeingCut) {
    ToolHome home;
    // The id has 40 characters for a column of 28, and the path below has 43 for a column of 32.
    // Neither gets padding, so a single space separates them.
    const std::string id = "a-deck-id-that-is-longer-than-the-column";
    const std::string file = "folder-with-a-long-name/über-deck-file.json";
    home.write(home.library() / file, word_deck(id, 12));
    auto run = home.run({"list"});
    // The four spaces before 12 are the column separator and the three that right-align the count
    // in five places.
    EXPECT_EQ(run.out, file + " " + id + "    12 cards\n");
}

TEST(FernctlList, EmptyAndMissingLibraries) {
    ToolHome home;
    // The runner has already created the library folder, so this is the empty library; the missing
    // one follows further down.
    auto empty = home.run({"list"});
    EXPECT_EQ(empty.exit_code, 0);
    EXPECT_EQ(empty.out, "");
    auto check = home.run({"check"});
    EXPECT_EQ(check.out, "no decks found\n");
    EXPECT_EQ(check.exit_code, 0);
    auto json = home.run({"check", "--json"});
    EXPECT_EQ(json.out, "[]\n");
    // Checked after three runs and before the library is removed: neither command may leave a file
    // behind, even where there is no data yet.
    EXPECT_TRUE(std::filesystem::is_empty(home.data())) << "the tool created a file in the data folder";

    // A missing folder is a failure with exit code 2 and a message, unlike an empty one, which is
    // a normal result with 0.
    std::filesystem::remove_all(home.library());
    for (const std::string command : {"list", "check"}) {
        auto missing = home.run({command});
        EXPECT_EQ(missing.exit_code, 2);
        EXPECT_EQ(missing.err, "fernctl: no library at " + home.library().string() +
                                   " yet: open Fernwick once to create it\n");
    }
}

TEST(FernctlCheck, OkLinesAndTheOkSummary) {
    ToolHome home;
    // Written in the opposite order to the expected report, so the test does not pass merely
    // because files come back in the order of their creation.
    home.write(home.library() / "b.json", word_deck("b", 1));
    home.write(home.library() / "a.json", word_deck("a", 3));
    auto run = home.run({"check"});
    EXPECT_EQ(run.exit_code, 0);
    // The card count has no singular form in these lines. Without any problem the summary is the
    // single word "ok" instead of three zero counts.
    EXPECT_EQ(run.out, "a.json: ok (3 cards)\nb.json: ok (1 cards)\nok\n");
}

TEST(FernctlCheck, OnlyWarningsAndHintsExitZero) {
    ToolHome home;
    home.write(home.library() / "one.json", kWarningDeck);
    auto run = home.run({"check"});
    EXPECT_EQ(run.exit_code, 0);
    // The newline in front ties the match to the start of a line, so the summary must be a line of
    // its own.
    EXPECT_NE(run.out.find("\n0 errors · 1 warning · 0 hints\n"), std::string::npos) << run.out;
}

// Named files are reported under the path as typed, relative to the home's root, where the tool
// runs. Files in the library are still judged together with it, so repeated ids are found even if
// only one of the two files is named.
TEST_F(FixtureLibrary, FilesMode) {
    home.write("outside/notes.txt", "not a deck");
    home.write("outside/deck.json", word_deck("outside", 4));
    struct Case {
        std::string argument;
        std::string report;
    };
    // alpha.json is "ok" in the whole-library report but an error here: when named, the file that
    // keeps the id is told about the other one too. Files outside the library are read as decks
    // whatever their extension, so outside/notes.txt gets a JSON error instead of the message
    // about deck files.
    const std::vector<Case> cases = {
        {"Documents/Fernwick/alpha.json",
         "Documents/Fernwick/alpha.json:\n"
         "  error   id: the deck id \"alpha\" is also used by zeta-copy.json; each deck needs its own id\n"},
        {"Documents/Fernwick/zeta-copy.json",
         "Documents/Fernwick/zeta-copy.json:\n"
         "  error   id: the deck id \"alpha\" is already used by alpha.json; give this deck its own id\n"},
        {"Documents/Fernwick/broken.json",
         "Documents/Fernwick/broken.json:\n"
         "  error   file: not valid JSON: EOF while parsing a value at line 1 column 13\n"},
        {"Documents/Fernwick/notes.txt",
         "Documents/Fernwick/notes.txt:\n"
         "  error   file: not read as a deck: deck files end in .json and live outside hidden folders\n"},
        {"Documents/Fernwick/.hidden/secret.json",
         "Documents/Fernwick/.hidden/secret.json:\n"
         "  error   file: not read as a deck: deck files end in .json and live outside hidden folders\n"},
        {"outside/deck.json", "outside/deck.json: ok (4 cards)\n"},
        {"outside/notes.txt", "outside/notes.txt:\n  error   file: not valid JSON: expected ident at line 1 column 2\n"},
    };
    std::vector<std::string> all;
    std::string reports;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        auto run = home.run({"check", c.argument});
        // Cuts off the summary line. The search starts before the final newline and finds the one
        // that ends the report. For "a.json: ok (1 cards)\nok\n", 24 characters long, it starts at
        // 22, finds 20 and keeps the first 21.
        EXPECT_EQ(run.out.substr(0, run.out.rfind('\n', run.out.size() - 2) + 1), c.report);
        all.push_back(c.argument);
        // Collected in argument order, because the combined run must print its reports in that
        // order and not sorted by path.
        reports += c.report;
    }
    auto together = home.run(std::vector<std::string>{"check"} + all);
    EXPECT_EQ(together.exit_code, 1);
    // Seven files with one error each, except outside/deck.json, which is ok: six errors.
    EXPECT_EQ(together.out, reports + "6 errors · 0 warnings · 0 hints\n");

    // The readable file comes first on purpose: its report would already be out if the tool
    // printed while reading.
    auto missing = home.run({"check", "outside/deck.json", "gone.json"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.out, "") << "no report is printed before the failure";
    EXPECT_EQ(missing.err, "fernctl: gone.json: No such file or directory (os error 2)\n");
}

TEST(FernctlCheck, StandaloneFilesWithoutALibrary) {
    ToolHome home;
    // The run passes only this map to the tool, so erasing the entry really leaves HOME unset
    // there. The test's own paths do not depend on it.
    home.environment.erase("HOME");  // no Documents folder: nothing to scan
    home.write("a.json", word_deck("a", 1));
    auto run = home.run({"check", "a.json"});
    // Without files to check, a missing library ends in exit code 2; a named file can be checked
    // without one.
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "a.json: ok (1 cards)\nok\n");
}

// The size in the message is the file's own, not the bytes read (at most the limit plus one),
// and a file outside the library reads like one inside it.
TEST(FernctlCheck, OversizedFileReportsItsWholeSize) {
    struct Case {
        std::uintmax_t bytes;
        std::string megabytes;
    };
    // The limit is 8 × 1,048,576 = 8,388,608 bytes. The first size is one byte above it and is
    // still shown as 8 MB, the second is exactly 9 MB, and the third is far beyond the limit.
    const Case cases[] = {{8'388'609, "8"}, {9'437'184, "9"}, {100 * 1'048'576, "100"}};
    ToolHome home;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string name = fmt::format("big-{}.json", c.bytes);
        // The empty write creates the folder and the file, which must exist before it can be
        // resized.
        for (const auto& folder : {home.root() / "outside", home.library()}) {
            home.write(folder / name, "");
            std::filesystem::resize_file(folder / name, c.bytes);  // sparse: nothing written
        }
        auto outside = home.run({"check", "outside/" + name});
        EXPECT_EQ(outside.exit_code, 1);
        EXPECT_EQ(outside.out, fmt::format("outside/{}:\n  error   file: the file is {} MB; decks are limited to 8 MB, "
                                           "so split it into several decks\n1 error · 0 warnings · 0 hints\n",
                                           name, c.megabytes));
        // Named by its absolute path this time, so only the message is compared and not the
        // heading above it.
        auto inside = home.run({"check", (home.library() / name).string()});
        EXPECT_NE(inside.out.find(fmt::format("the file is {} MB; decks are limited to 8 MB", c.megabytes)),
                  std::string::npos)
            << inside.out;
    }
}

// Deck texts reach the report as written; in the terminal form control characters must not be
// able to forge lines or send escape sequences.
TEST(FernctlCheck, ControlCharactersInDeckTextsAreEscapedInText) {
    ToolHome home;
    // In a raw string the backslashes stay in the file, so the JSON parser is what turns them into
    // an escape character and a newline. They sit in the name of an unknown field, which the
    // report quotes.
    home.write(home.library() / "bad.json",
               R"({"format": 1, "id": "bad", "title": "B", "language": "ko", "cards": [], "\u001b[2J\nok": 1})");
    // Here the newline is a real one in the file name, so the path in the report needs escaping as
    // well as the message.
    home.write(home.library() / "new\nline.json", word_deck("nl", 1));
    auto text = home.run({"check"});
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    EXPECT_NE(text.out.find("\\u{1b}[2J\\nok"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("new\\nline.json: ok (1 cards)\n"), std::string::npos) << text.out;
    auto list = home.run({"list"});
    // The space after the name belongs to the padding of the path column, which is applied after
    // escaping.
    EXPECT_NE(list.out.find("new\\nline.json "), std::string::npos) << list.out;

    auto json = home.run({"check", "--json"});
    EXPECT_NE(json.out.find("\\u001b[2J\\nok"), std::string::npos) << json.out;
}

}  // namespace

namespace {

// A library path that names something other than a readable folder is reported, not fatal.
TEST(FernctlLibraryFolder, UnreadableFolderIsReportedAndListed) {
    ToolHome home;
    // A regular file in the place of the library: the path exists, so this is not the "no library"
    // failure, but it cannot be walked as a folder.
    home.write("not-a-folder", "x");
    home.write("data/settings.json", R"({"library": ")" + (home.root() / "not-a-folder").string() + R"("})");
    const std::string problem = "the library folder could not be read: Not a directory (os error 20)";

    auto list = home.run({"list"});
    // 1 and not 2: the command ran to its end with an incomplete result. The message goes to the
    // error stream, leaving standard output to deck lines, of which there are none here.
    EXPECT_EQ(list.exit_code, 1);
    EXPECT_EQ(list.out, "");
    EXPECT_EQ(list.err, "fernctl: " + problem + "; only confirmed shared decks are listed\n");

    auto check = home.run({"check"});
    EXPECT_EQ(check.exit_code, 1);
    // `check` reports the same problem on standard output instead, as an error under the folder's
    // own path, and counts it in the summary.
    EXPECT_EQ(check.out, (home.root() / "not-a-folder").string() + ":\n  error   file: " + problem +
                             "; private decks could not be checked\n1 error · 0 warnings · 0 hints\n");
}

}  // namespace
