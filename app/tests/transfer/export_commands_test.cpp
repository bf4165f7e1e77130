/*
 * Sends the export and reveal commands to a fake app whose save dialog is scripted, then checks
 * the reply, the dialogs shown, the files in the out folder and the remembered last export. A test
 * opens the context, sets the dialog's answer and only then calls the command. A successful export
 * checks the deck and options, shows the dialog, fills a temporary file, puts it at the
 * destination and records the path for the reveal command. The failure tests break one of these
 * steps and check that no partial file remains and that an earlier export is still remembered. Two
 * tests call check_export_destination directly and need no open context.
 */
#include "fernwick/transfer/export_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "../command_fixture.hpp"
#include "fernwick/transfer/transfers.hpp"
#include "fernwick_core/deck_file.hpp"

namespace fernwick::transfer {
namespace {

namespace fs = std::filesystem;
namespace files = fernwick_core::files;
namespace json = fernwick_core::json;
using testing::ShownDialog;

// The text begins with an equals sign, so a CSV export has to guard it against being read as a
// formula. The only answer is in en, so asking for de in CSV is refused.
constexpr std::string_view kNumbersDeck = R"({
  "format": 1,
  "id": "numbers",
  "title": "Con",
  "language": "ja",
  "cards": [
    {"id": "c1", "kind": "word", "text": "=1+1", "meaning": {"en": "two"}}
  ]
})";

// The bytes start with a UTF-8 byte order mark and the lines end in CR LF. The literal is split
// because the F of Front is a hex digit and would otherwise join the \xBF escape. The apostrophe
// makes a spreadsheet take =1+1 as text, and the last four of the six fields are empty.
constexpr std::string_view kCsv = "\xEF\xBB\xBF" "Front,Back,Reading,Note,Examples,Tags\r\n'=1+1,two,,,,\r\n";

// A umask can be read only by setting another one, so it is set to 0 and put back at once. With a
// mask of 022 the result is 0644.
mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Each test starts with the deck in place, an existing empty out folder and the Transfers state
// already managed, but without an open context: it must call open() or open_on_faulty_files()
// before any command.
class ExportCommandsTest : public testing::CommandTest {
protected:
    ExportCommandsTest() {
        app_.states().manage(transfers_);
        write("numbers.json", kNumbersDeck);
        fs::create_directories(out());
    }

    // The context on a file system whose calls the test can make fail.
    void open_on_faulty_files() {
        // Only the file system differs from the usual setup. The tests add their faults after this
        // call, so the context itself opens undisturbed.
        ContextSystem faulty = system();
        faulty.file_system = &faulty_;
        app_.states().manage(std::make_shared<Shared>(open_app_context(faulty), nullptr, faulty));
        register_sharing_service(app_);
    }

    fs::path out() const { return root() / "out"; }
    // The save dialog answers `choice` from now on.
    void choose(FileChoice choice) {
        // The choice is captured by value because the chooser runs later, when the command shows
        // its dialog.
        app_.set_file_chooser([choice](const ShownDialog&) { return choice; });
    }
    static std::string options(std::string_view format, std::string_view answer = "en", bool details = false) {
        // Doubled braces come out of fmt as single ones, and the bool prints as true or false,
        // which is valid JSON. options("csv") gives {"format": "csv", "answer_language": "en",
        // "include_details": false}.
        return fmt::format(R"({{"format": "{}", "answer_language": "{}", "include_details": {}}})", format, answer,
                           details);
    }
    Reply export_deck(std::string_view options_json, std::string_view deck = "numbers") {
        // The options are inserted without quotes, so a test can pass an object, an array or an
        // incomplete object.
        return call("export_deck", fmt::format(R"({{"deck": "{}", "options": {}}})", deck, options_json));
    }
    std::string export_failure(std::string_view options_json, std::string_view deck = "numbers") {
        return failure("export_deck", fmt::format(R"({{"deck": "{}", "options": {}}})", deck, options_json));
    }
    static std::string contents(const fs::path& path) {
        // Binary mode keeps the CR LF pairs and the byte order mark as written. A file that cannot
        // be opened reads as an empty string.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Lists whatever is in the folder, so a leftover temporary file shows up as an extra name.
    // Directory order is unspecified, hence the sort before comparing.
    std::vector<std::string> names_in_out() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(out())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The app's state holds this same object, which lets a test read or poison last_export behind
    // the commands' back.
    std::shared_ptr<Transfers> transfers_ = std::make_shared<Transfers>();
    // Passes calls on to the real Linux file system until a test sets a fault for an operation.
    files::FaultInjectingFileSystem faulty_{files::linux_file_system()};
};

TEST_F(ExportCommandsTest, CsvGoesThroughTheSaveDialogIntoANewFile) {
    open();
    choose(FileChoice::local(out() / "out.csv"));
    const Reply reply = export_deck(options("csv"));
    ASSERT_TRUE(reply.ok) << reply.json;
    // The reply names the file without its folder.
    EXPECT_EQ(reply.json, R"({"file_name":"out.csv","cards":1})");
    EXPECT_EQ(contents(out() / "out.csv"), kCsv);
    EXPECT_EQ(app_.dialogs(), (std::vector<ShownDialog>{{"save", "Export cards", "Cards", {"csv"}, "cards-Con.csv"}}));
    // A single name shows that the temporary file is gone as well.
    EXPECT_EQ(names_in_out(), std::vector<std::string>{"out.csv"});
    // The first star unwraps the result of locking, the second the guard. What remains is an
    // optional path, which equals the expected one only if it is set.
    EXPECT_EQ(**transfers_->last_export.lock(), out() / "out.csv");
}

TEST_F(ExportCommandsTest, EachFormatOffersItsOwnExtension) {
    open();
    choose(FileChoice::nothing());
    // The pairs are needed because format and extension can differ: anki is saved as txt. The
    // dialog is closed without a choice each time, which still records what it offered.
    for (const auto& [format, extension] : std::vector<std::pair<std::string, std::string>>{
             {"json", "json"}, {"csv", "csv"}, {"anki", "txt"}}) {
        EXPECT_EQ(export_deck(options(format)), (Reply{true, "null"}));
        EXPECT_EQ(app_.dialogs().back().extensions, std::vector<std::string>{extension});
        EXPECT_EQ(app_.dialogs().back().default_name, "cards-Con." + extension);
    }
}

TEST_F(ExportCommandsTest, ReplacingAFileGivesItTheModeOfANewFile) {
    open();
    const fs::path destination = out() / "out.json";
    // The old file gets mode 0600, so a replacement that kept the old mode would differ from
    // new_file_mode(), for example 0600 against 0644.
    std::ofstream(destination) << "old";
    ::chmod(destination.c_str(), 0600);
    choose(FileChoice::local(destination));
    // The deck has no answer in de, which CSV refuses, yet JSON accepts the same option.
    ASSERT_TRUE(export_deck(options("json", "de")).ok);
    auto reread = fernwick_core::deck_file::read_deck_file(contents(destination));
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->deck.title.str(), "Con");
    struct stat info {};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, new_file_mode());
}

TEST_F(ExportCommandsTest, CancelAndRemoteChoicesLeaveTheLastExport) {
    open();
    // A real export comes first, so that there is a remembered path for the next two choices to
    // leave alone.
    choose(FileChoice::local(out() / "first.csv"));
    ASSERT_TRUE(export_deck(options("csv")).ok);
    choose(FileChoice::nothing());
    // Closing the dialog is a success that answers null, while a remote destination is an error.
    EXPECT_EQ(export_deck(options("csv")), (Reply{true, "null"}));
    choose(FileChoice::not_local("sftp://host/out.csv"));
    EXPECT_EQ(export_failure(options("csv")), "invalid: Choose a local destination.");
    EXPECT_EQ(**transfers_->last_export.lock(), out() / "first.csv");
    EXPECT_EQ(names_in_out(), std::vector<std::string>{"first.csv"});
}

TEST_F(ExportCommandsTest, ContentRefusalsComeBeforeAnyDialog) {
    write("custom.json", R"({
  "format": 3,
  "id": "custom",
  "title": "Mine",
  "language": "x-fw-00000000-00000000-00000000-00000001",
  "custom_languages": {"x-fw-00000000-00000000-00000000-00000001": {"name": "Elvish"}},
  "cards": [{"id": "c1", "kind": "basic", "text": "a", "meaning": {"en": "b"}}]
})");
    open();
    // The scripted choice is a usable path, so the refusals below can come only from the checks
    // made before the dialog.
    choose(FileChoice::local(out() / "out.csv"));
    const Reply custom = export_deck(options("anki"), "custom");
    ASSERT_FALSE(custom.ok);
    auto error = json::parse_value(custom.json);
    ASSERT_TRUE(error);
    const std::string message =
        "use JSON to preserve custom language names and identities; CSV and Anki text do not support them";
    EXPECT_EQ((*error)["code"], "invalid");
    EXPECT_EQ((*error)["message"], message);
    ASSERT_EQ((*error)["problems"].size(), 1u);
    EXPECT_EQ((*error)["problems"][0]["severity"], "error");
    EXPECT_EQ((*error)["problems"][0]["path"], "");
    EXPECT_EQ((*error)["problems"][0]["message"], message);
    EXPECT_EQ(export_failure(options("csv", "de")), "invalid: card c1 has no answer in de");
    // The first 11 characters are the error code with its colon and space; the rest of the message
    // is left open.
    EXPECT_EQ(export_failure(options("csv"), "missing").substr(0, 11), "not-found: ");
    // A bad answer language is the dispatcher's argument error.
    const Reply bad_tag = export_deck(options("csv", "english"));
    EXPECT_FALSE(bad_tag.ok);
    EXPECT_NE(bad_tag.json.find("english"), std::string::npos) << bad_tag.json;
    EXPECT_FALSE(export_deck(R"({"format": "xlsx", "answer_language": "en", "include_details": false})").ok);
    EXPECT_FALSE(export_deck(R"({"format": "csv", "answer_language": "en"})").ok);
    // This must stand before the JSON export at the end, which succeeds and so shows a dialog and
    // records a path.
    EXPECT_TRUE(app_.dialogs().empty());
    EXPECT_FALSE(*transfers_->last_export.lock().value());
    // The custom deck still exports as JSON, and the array form of the options is read too.
    EXPECT_TRUE(export_deck(R"(["json", "en", false])", "custom").ok);
}

TEST_F(ExportCommandsTest, AFailedRenameKeepsTheOldFileAndTheLastExport) {
    open_on_faulty_files();
    const fs::path destination = out() / "out.csv";
    choose(FileChoice::local(out() / "first.csv"));
    ASSERT_TRUE(export_deck(options("csv")).ok);
    std::ofstream(destination) << "old bytes";
    // Set only after the first export, which needs the same rename to succeed.
    faulty_.before(files::Operation::RenameReplacing,
                   [](const fs::path&) { return std::optional(files::Error::from_errno(EACCES)); });
    choose(FileChoice::local(destination));
    EXPECT_EQ(export_failure(options("csv")), "io: The file operation failed: Permission denied (os error 13)");
    // The new bytes went to a temporary file, so the failed rename never touched the destination.
    EXPECT_EQ(contents(destination), "old bytes");
    EXPECT_EQ(names_in_out(), (std::vector<std::string>{"first.csv", "out.csv"}));
    EXPECT_EQ(**transfers_->last_export.lock(), out() / "first.csv");
}

TEST_F(ExportCommandsTest, AFailedWriteLeavesNoTemporaryFile) {
    open_on_faulty_files();
    // A failing sync strikes when the temporary file already exists, so the export has to remove
    // it on this path too.
    faulty_.before(files::Operation::Sync,
                   [](const fs::path&) { return std::optional(files::Error::from_errno(ENOSPC)); });
    choose(FileChoice::local(out() / "out.csv"));
    EXPECT_EQ(export_failure(options("csv")), "io: The file operation failed: No space left on device (os error 28)");
    EXPECT_TRUE(names_in_out().empty());
}

TEST_F(ExportCommandsTest, ADestinationNeedsAFolder) {
    // A bare file name has an empty parent path, so there is no folder in which to put the
    // temporary file.
    auto prepared = check_export_destination(files::linux_file_system(), "out.csv", "x", 1);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), CommandError("invalid", "Choose a destination folder."));
}

TEST_F(ExportCommandsTest, APreparedExportDroppedUnfinishedRemovesItsTemporaryFile) {
    {
        // The inner scope ends the life of the prepared export without finishing it, and its
        // destruction has to remove the file.
        auto prepared = check_export_destination(files::linux_file_system(), out() / "out.csv", "x", 1);
        ASSERT_TRUE(prepared);
        EXPECT_TRUE(fs::exists(prepared->temporary()));
        // The temporary file sits beside its destination because a rename cannot cross file
        // systems.
        EXPECT_EQ(prepared->temporary().parent_path(), out());
    }
    EXPECT_TRUE(names_in_out().empty());
}

TEST_F(ExportCommandsTest, RevealShowsTheLastExport) {
    open();
    EXPECT_EQ(failure("reveal_export"), "not-found: No file has been exported in this session.");
    choose(FileChoice::local(out() / "first.csv"));
    ASSERT_TRUE(export_deck(options("csv")).ok);
    choose(FileChoice::local(out() / "second.txt"));
    ASSERT_TRUE(export_deck(options("anki")).ok);
    EXPECT_EQ(call("reveal_export"), (Reply{true, "null"}));
    EXPECT_EQ(app_.revealed(), std::vector<fs::path>{out() / "second.txt"});
    // A file deleted since cannot be shown.
    fs::remove(out() / "second.txt");
    // This error carries the system's text alone, without the prefix that failed exports put
    // before it.
    EXPECT_EQ(failure("reveal_export"), "io: No such file or directory (os error 2)");
}

TEST_F(ExportCommandsTest, APoisonedLastExportLeavesNoFileBehind) {
    open();
    try {
        // The exception unwinds while the guard is held, which poisons the lock for every later
        // holder.
        auto held = transfers_->last_export.lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    choose(FileChoice::local(out() / "out.csv"));
    EXPECT_EQ(export_failure(options("csv")), "internal: Fernwick hit an internal error earlier. Restart it.");
    // The export fails because it cannot record its path, and then neither the destination nor a
    // temporary file may remain.
    EXPECT_TRUE(names_in_out().empty());
    EXPECT_EQ(failure("reveal_export"), "internal: Fernwick hit an internal error earlier. Restart it.");
}

TEST_F(ExportCommandsTest, AnExportWaitsForNoOtherTransfer) {
    open();
    choose(FileChoice::local(out() / "out.csv"));
    // The permit stays held to the end of the test, so the command has to refuse at once instead
    // of waiting.
    auto running = take_transfer_permit(app_);
    ASSERT_TRUE(running);
    EXPECT_EQ(export_failure(options("csv")), "busy: An import or export is already running.");
    EXPECT_TRUE(app_.dialogs().empty());
}

}  // namespace
}  // namespace fernwick::transfer
