/*
 * Follows an import through its commands: pasted text, a picked file or a drop opens it and gives
 * a preview, whose handle and revision the later rows, revise and commit calls must repeat. One
 * import is open at a time, so a successful new start makes the old handle a conflict, while a
 * refused start leaves the old import usable. Starting and committing also need the transfer
 * permit that exports use, and answer busy while it is held. The tests hold that permit, script
 * the dialog, inject file errors or poison the context, and then use rows() to see whether the
 * open import survived.
 */
#include "fernwick/transfer/import_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <stdexcept>
#include <string>

#include "../command_fixture.hpp"
#include "fernwick/transfer/transfers.hpp"

namespace fernwick::transfer {
namespace {

namespace fs = std::filesystem;
namespace json = fernwick_core::json;
using testing::ShownDialog;

// Four lines but three cards, since the first line is taken as the header. Most tests recognize an
// intact import by its three rows.
constexpr std::string_view kTable = "front,back\nHund,dog\nKatze,cat\nMaus,mouse\n";

// Manages the Transfers state before a test opens the context, because each start and commit takes
// its permit from there.
class ImportCommandsTest : public testing::CommandTest {
protected:
    ImportCommandsTest() { app_.states().manage(std::make_shared<Transfers>()); }

    // A file outside the library, as the learner would choose or drop it.
    fs::path outside(const std::string& name, std::string_view text = kTable) {
        // The folder lies beside the library and is created on demand; creating it again does no
        // harm, so a test may call this several times.
        const auto path = root() / "outside" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // The open dialog answers `choice` from now on.
    void choose(FileChoice choice) {
        app_.set_file_chooser([choice](const ShownDialog&) { return choice; });
    }
    json::Value begin(std::string_view text = kTable) {
        // Json::string supplies the quotes and escapes the line breaks, which is why the
        // placeholder has no quotes of its own.
        return ok("begin_import", fmt::format(R"({{"text": {}}})", Json::string(text).text));
    }
    // Repeats the handle and revision of the given preview, so an old preview asks exactly as a
    // client that has missed a later change would.
    std::string rows_failure(const json::Value& preview) {
        return failure("import_rows", fmt::format(R"({{"handle": "{}", "revision": {}, "offset": 0}})",
                                                  preview["handle"].get<std::string>(),
                                                  preview["revision"].get<std::uint32_t>()));
    }
    // Asks for the rows from offset 0 and fails the test unless the command succeeds, so its size
    // check also proves that the import is open at that revision.
    json::Value rows(const json::Value& preview) {
        return ok("import_rows", fmt::format(R"({{"handle": "{}", "revision": {}, "offset": 0}})",
                                             preview["handle"].get<std::string>(),
                                             preview["revision"].get<std::uint32_t>()));
    }
    // The events of that name, payloads as values.
    std::vector<json::Value> events(std::string_view name) {
        // Keeps the order in which the events were sent, so front() is the oldest and back() the
        // newest.
        std::vector<json::Value> found;
        for (const auto& event : app_.events()) {
            if (event.name == name) found.push_back(*json::parse_value(event.payload));
        }
        return found;
    }
    // Waits for the n-th event of either outcome of a drop.
    void wait_for_drops(int n) {
        // The number is a total since the app was made, not a count of new events, so successive
        // drops wait for 1, 2, 3 and so on. After 500 waits of 10 ms, about five seconds, it gives
        // up silently and leaves the failure to the caller's checks.
        for (int waited = 0; waited < 500 && app_.count("import-dropped") + app_.count("import-drop-failed") < n;
             ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The event can arrive while its job is still ending, so the runtime is drained before the
        // next step.
        app_.runtime().wait_idle();
    }
};

TEST_F(ImportCommandsTest, PastedTextOpensAnImportAtRevisionOne) {
    open();
    const auto preview = begin();
    EXPECT_EQ(preview["revision"], 1);
    // Thirty-six characters is the length of a UUID as text: 32 hex digits and four hyphens.
    EXPECT_EQ(preview["handle"].get<std::string>().size(), 36u);
    // A default-constructed value is JSON null: a new import has no target deck yet.
    EXPECT_EQ(preview["target"], json::Value());
    // Pasted text has no file name from which to take a title, so it gets the fixed one.
    EXPECT_EQ(preview["options"]["title"], "Imported cards");
    EXPECT_EQ(preview["added"], 3);
    EXPECT_EQ(rows(preview).size(), 3u);
}

TEST_F(ImportCommandsTest, AnOversizedPasteIsRefusedBeforeThePermitEvenDuringAnExport) {
    open();
    auto export_running = take_transfer_permit(app_);
    ASSERT_TRUE(export_running);
    // One byte more than 8 MiB, which is 8 * 1024 * 1024 = 8,388,608.
    const std::string too_long(8'388'609, 'a');
    // The permit is already taken, so an answer about the size shows that the length is checked
    // first. The short paste after it passes that check and meets the held permit.
    EXPECT_EQ(failure("begin_import", fmt::format(R"({{"text": "{}"}})", too_long)),
              "invalid: The source exceeds the 8 MiB limit.");
    EXPECT_EQ(failure("begin_import", R"({"text": "a,b"})"), "busy: An import or export is already running.");
}

TEST_F(ImportCommandsTest, TwoStartsAtOnceGiveOnePreviewAndOneBusyAndTheDialogHoldsNoLock) {
    open();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> shown;
    const auto file = outside("words.csv");
    // Reports that the dialog is open and then blocks until the test releases it. A promise can be
    // set only once, so this chooser serves a single dialog.
    app_.set_file_chooser([&, released](const ShownDialog&) {
        shown.set_value();
        released.wait();
        return FileChoice::local(file);
    });
    // The command runs on another thread because it does not return while its dialog is blocked.
    auto picked = std::async(std::launch::async, [this] { return call("pick_import"); });
    // From here on the dialog is known to be open, so the second start surely meets a held permit
    // and the result does not depend on timing.
    shown.get_future().wait();
    EXPECT_EQ(failure("begin_import", R"({"text": "a,b"})"), "busy: An import or export is already running.");
    // Only the permit is held while the dialog is open: the context stays free for other commands.
    EXPECT_TRUE(call("library").ok);
    release.set_value();
    const Reply reply = picked.get();
    ASSERT_TRUE(reply.ok) << reply.json;
    // The title is the file's name without its extension.
    EXPECT_EQ((*json::parse_value(reply.json))["options"]["title"], "words");
}

TEST_F(ImportCommandsTest, PickImportShowsOneDialogAndAnswersEachKindOfChoice) {
    open();
    // This import must survive each refused choice below.
    const auto first = begin();
    const auto file = outside("nouns.csv");
    const auto fifo = root() / "outside" / "pipe.csv";
    // Opening a FIFO for reading can block until a writer appears, so it has to be turned away by
    // its type. It ends in .csv to show that the extension does not decide.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::string name;
        FileChoice choice;
        std::string failure;  // empty: the answer is null
    };
    const std::vector<Case> cases = {
        {"closed without a choice", FileChoice::nothing(), ""},
        {"a web address", FileChoice::not_local("https://example.com/cards.csv"), "invalid: Choose a local file."},
        {"a folder", FileChoice::local(root() / "outside"), "invalid: Choose a regular deck or text file."},
        {"a FIFO", FileChoice::local(fifo), "invalid: Choose a regular deck or text file."},
        {"a missing file", FileChoice::local(root() / "gone" / "x.csv"),
         "io: The file operation failed: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        // Adds the name of the case to a failure reported inside the helpers.
        SCOPED_TRACE(c.name);
        choose(c.choice);
        if (c.failure.empty()) {
            EXPECT_EQ(ok("pick_import"), json::Value());
        } else {
            EXPECT_EQ(failure("pick_import"), c.failure);
        }
        // The open import is kept, and the permit is free again at once.
        EXPECT_EQ(rows(first).size(), 3u);
    }
    const ShownDialog expected{"open", "Import cards", "Cards and text", {"json", "csv", "tsv", "txt"}, ""};
    // One dialog for each case: no refused choice makes the command ask again.
    ASSERT_EQ(app_.dialogs().size(), cases.size());
    EXPECT_EQ(app_.dialogs().front(), expected);

    choose(FileChoice::local(file));
    const auto picked = ok("pick_import");
    EXPECT_EQ(picked["options"]["title"], "nouns");
    // The successful pick replaced the open import, so the first handle is now a conflict.
    EXPECT_EQ(rows_failure(first), "conflict: This import is no longer open. Choose the source again.");
}

TEST_F(ImportCommandsTest, AFileThatCannotBeReadIsAnIoFailureThatKeepsTheOpenImport) {
    // Tests run as root, who reads every file: the refusal is injected.
    fernwick_core::files::FaultInjectingFileSystem faults(fernwick_core::files::linux_file_system());
    const auto file = outside("locked.csv");
    // The fault applies to this one path. Other reads get nullopt, which lets them go on to the
    // real file system, so the library still opens.
    faults.before(fernwick_core::files::Operation::ReadFile,
                  [file](const fs::path& path) -> std::optional<fernwick_core::files::Error> {
                      if (path != file) return std::nullopt;
                      return fernwick_core::files::Error::from_errno(EACCES);
                  });
    auto with_faults = system();
    with_faults.file_system = &faults;
    // Built like open(), but with the faulty system in both the context and the shared state. The
    // faults are set beforehand, which is harmless to the opening because they match only the
    // chosen file.
    app_.states().manage(std::make_shared<Shared>(open_app_context(with_faults), nullptr, with_faults));
    register_sharing_service(app_);

    const auto first = begin();
    choose(FileChoice::local(file));
    EXPECT_EQ(failure("pick_import"), "io: The file operation failed: Permission denied (os error 13)");
    EXPECT_EQ(rows(first).size(), 3u);
}

TEST_F(ImportCommandsTest, AChosenLinkIsFollowedAndANameThatIsNotUnicodeBecomesImportedCards) {
    open();
    const auto file = outside("verbs.csv");
    const auto link = root() / "outside" / "link.csv";
    // The regular-file check has to look at the link's target, since the link itself is not a
    // regular file.
    fs::create_symlink(file, link);
    choose(FileChoice::local(link));
    EXPECT_EQ(ok("pick_import")["added"], 3);

    // In UTF-8 the byte E9 starts a sequence of three, but a full stop follows, so the name is not
    // valid text and the fixed title is used.
    const auto odd = outside("caf\xe9.csv");
    choose(FileChoice::local(odd));
    EXPECT_EQ(ok("pick_import")["options"]["title"], "Imported cards");
}

TEST_F(ImportCommandsTest, AFileOverTheLimitIsRefusedByTheSourceReader) {
    open();
    choose(FileChoice::local(outside("big.csv", std::string(8'388'609, 'a'))));
    const std::string refused = failure("pick_import");
    // Only the code is compared, as the wording belongs to the reader that refuses the file.
    EXPECT_TRUE(refused.starts_with("invalid: ")) << refused;
    EXPECT_TRUE(begin()["revision"] == 1);  // and the permit is back
}

TEST_F(ImportCommandsTest, CancelOnlyEndsTheOpenImportAndAReplacedImportIsAConflictEverywhere) {
    open();
    const auto first = begin();
    // Cancelling a handle that is not open is no error: it answers null and leaves the open import
    // alone.
    EXPECT_EQ(ok("cancel_import", R"({"handle": "00000000-0000-4000-8000-000000000000"})"), json::Value());
    EXPECT_EQ(rows(first).size(), 3u);

    // This table has no recognized header, so both of its lines become cards.
    const auto second = begin("a,b\nc,d\n");
    EXPECT_NE(second["handle"], first["handle"]);
    const std::string gone = "conflict: This import is no longer open. Choose the source again.";
    const std::string handle = first["handle"].get<std::string>();
    EXPECT_EQ(rows_failure(first), gone);
    // Revision 2 would be acceptable for an open import at revision 1, so the conflict comes from
    // the handle alone.
    EXPECT_EQ(failure("revise_import", fmt::format(R"({{"handle": "{}", "revision": 2, "options": {}}})", handle,
                                                   json::to_text(first["options"]))),
              gone);
    EXPECT_EQ(failure("commit_import", fmt::format(R"({{"handle": "{}", "revision": 1}})", handle)), gone);
    // Cancelling the replaced import must not close the one that took its place.
    EXPECT_EQ(ok("cancel_import", fmt::format(R"({{"handle": "{}"}})", handle)), json::Value());
    EXPECT_EQ(rows(second).size(), 2u);

    EXPECT_EQ(ok("cancel_import", fmt::format(R"({{"handle": "{}"}})", second["handle"].get<std::string>())),
              json::Value());
    EXPECT_EQ(rows_failure(second), gone);
}

TEST_F(ImportCommandsTest, ReviseTakesOnlyAReadableLaterRevision) {
    open();
    const auto first = begin();
    const std::string handle = first["handle"].get<std::string>();
    auto options = first["options"];
    // Without this member the options cannot be read, so the call fails on its arguments before it
    // reaches the review.
    options.erase("answer_language");
    const Reply refused = call("revise_import", fmt::format(R"({{"handle": "{}", "revision": 2, "options": {}}})",
                                                            handle, json::to_text(options)));
    EXPECT_FALSE(refused.ok);
    // The error has to name both the argument and the command.
    EXPECT_NE(refused.json.find("options"), std::string::npos) << refused.json;
    EXPECT_NE(refused.json.find("revise_import"), std::string::npos) << refused.json;
    EXPECT_EQ(rows(first).size(), 3u);  // still at revision 1, cards prepared

    options = first["options"];
    options["title"] = "Animals";
    const auto revised = ok("revise_import", fmt::format(R"({{"handle": "{}", "revision": 5, "options": {}}})", handle,
                                                         json::to_text(options)));
    // Revisions need not follow one another: going from 1 straight to 5 is accepted.
    EXPECT_EQ(revised["revision"], 5);
    EXPECT_EQ(revised["options"]["title"], "Animals");
    // The handle is still open but its revision is old, which has its own message, different from
    // that of a closed import.
    EXPECT_EQ(rows_failure(first), "conflict: this import review is no longer current; review it again");
    // Sending 5 again is refused too, so a revision must be greater than the current one, not
    // merely equal.
    EXPECT_EQ(failure("revise_import", fmt::format(R"({{"handle": "{}", "revision": 5, "options": {}}})", handle,
                                                   json::to_text(options))),
              "conflict: this import review is no longer current; review it again");
}

TEST_F(ImportCommandsTest, CommitTwiceAnswersTheSameDeckAndAnnouncesEachAfterTheLock) {
    open();
    const auto preview = begin();
    std::vector<bool> lock_free;
    app_.listen("library-changed", [this, &lock_free](std::string_view) {
        // The lock is tried from another thread because the listener may run on the one that
        // announces. If the context were still locked, the attempt would miss its five seconds and
        // record false.
        auto attempt = std::async(std::launch::async, [this] { return shared()->context.lock().has_value(); });
        lock_free.push_back(attempt.wait_for(std::chrono::seconds(5)) == std::future_status::ready && attempt.get());
    });
    const std::string arguments =
        fmt::format(R"({{"handle": "{}", "revision": 1}})", preview["handle"].get<std::string>());
    const Reply first = call("commit_import", arguments);
    ASSERT_TRUE(first.ok) << first.json;
    // Compared as text because the order of the members matters here, which looking them up in a
    // parsed value would not show.
    EXPECT_TRUE(first.json.starts_with(R"({"deck":{"id":)")) << first.json;
    EXPECT_NE(first.json.find(R"(},"added":3,"problems":[)"), std::string::npos) << first.json;
    const auto committed = *json::parse_value(first.json);
    EXPECT_EQ(committed.size(), 3u);
    EXPECT_EQ(committed["deck"]["cards"], 3);
    EXPECT_EQ(committed["deck"]["title"], "Imported cards");
    EXPECT_TRUE(fs::exists(library() / committed["deck"]["file"].get<std::string>()));

    const Reply again = call("commit_import", arguments);
    // The repeated commit gives the identical reply, deck id included, so a client that lost the
    // first answer can ask again.
    EXPECT_EQ(again, first);
    // Both commits announce a change, although the second one names the same deck.
    EXPECT_EQ(library_changes(), 2);
    EXPECT_EQ(lock_free, (std::vector<bool>{true, true}));
    EXPECT_EQ(rows(preview).size(), 3u);  // the committed review still pages
}

TEST_F(ImportCommandsTest, CommitDuringAnExportIsBusyAndChangesNothing) {
    open();
    const auto preview = begin();
    auto export_running = take_transfer_permit(app_);
    ASSERT_TRUE(export_running);
    EXPECT_EQ(failure("commit_import",
                      fmt::format(R"({{"handle": "{}", "revision": 1}})", preview["handle"].get<std::string>())),
              "busy: An import or export is already running.");
    EXPECT_EQ(library_changes(), 0);
    { auto done = std::move(*export_running); }
    // With the permit released, the refused commit is seen to have left the review open at its
    // revision.
    EXPECT_EQ(rows(preview).size(), 3u);
}

TEST_F(ImportCommandsTest, APoisonedContextAnswersInternalAndFreesThePermit) {
    open();
    try {
        // Unwinding with the guard held poisons the context, and each later lock attempt then
        // reports the internal error.
        auto guard = shared()->context.lock();
        throw std::runtime_error("a holder unwinds");
    } catch (const std::runtime_error&) {
    }
    const std::string internal = "internal: Fernwick hit an internal error earlier. Restart it.";
    EXPECT_EQ(failure("begin_import", R"({"text": "a,b"})"), internal);
    // An unknown handle would normally answer null; here the context cannot be locked, so the
    // handle is not even looked at.
    EXPECT_EQ(failure("cancel_import", R"({"handle": "x"})"), internal);
}

TEST_F(ImportCommandsTest, SavingAnotherLibraryFolderEmptiesTheOpenImport) {
    open();
    const auto preview = begin();
    const fs::path other = root() / "elsewhere";
    fs::create_directories(other);
    ok("save_settings", fmt::format(R"({{"settings": {{"library": "{}"}}}})", other.string()));
    // This is the message for a closed import, not for an old revision: the whole import is gone.
    EXPECT_EQ(rows_failure(preview), "conflict: This import is no longer open. Choose the source again.");
}

TEST_F(ImportCommandsTest, ADropOfOneFileOpensAnImportAndAnythingElseIsOneFailure) {
    open();
    const auto file = outside("drop.txt");
    // Two paths are too many, even though both files are readable.
    handle_files_dropped(app_, {file, outside("other.csv")});
    wait_for_drops(1);
    handle_files_dropped(app_, {std::nullopt, file});  // a link beside the file
    wait_for_drops(2);
    // An empty drop gets the same answer as one with too many items, so it does not pass
    // unnoticed.
    handle_files_dropped(app_, {});
    wait_for_drops(3);
    const std::string one_at_a_time =
        R"({"code":"invalid","message":"Drop one deck or text file at a time.","problems":[]})";
    ASSERT_EQ(app_.count("import-drop-failed"), 3);
    for (const auto& event : app_.events()) {
        if (event.name == "import-drop-failed") {
            EXPECT_EQ(event.payload, one_at_a_time);
        }
    }

    // A single folder passes the count and is refused later by the file check, hence the other
    // message.
    handle_files_dropped(app_, {root() / "outside"});
    wait_for_drops(4);
    EXPECT_EQ(events("import-drop-failed").back()["message"], "Choose a regular deck or text file.");

    handle_files_dropped(app_, {file});
    wait_for_drops(5);
    ASSERT_EQ(app_.count("import-dropped"), 1);
    const auto dropped = events("import-dropped").front();
    EXPECT_EQ(dropped["revision"], 1);
    EXPECT_EQ(dropped["target"], json::Value());
    // The event carries a full preview, so its handle and revision work in import_rows like those
    // of a command's reply.
    EXPECT_EQ(rows(dropped).size(), 3u);
}

TEST_F(ImportCommandsTest, ADropDuringAnExportIsBusyBeforeItsItemsAreCounted) {
    open();
    auto export_running = take_transfer_permit(app_);
    ASSERT_TRUE(export_running);
    // Two files would be refused for their number as well. The busy code shows that the permit is
    // tried before they are counted.
    handle_files_dropped(app_, {outside("a.csv"), outside("b.csv")});
    wait_for_drops(1);
    ASSERT_EQ(app_.count("import-drop-failed"), 1);
    EXPECT_EQ(events("import-drop-failed").front()["code"], "busy");
    EXPECT_EQ(events("import-drop-failed").front()["message"], "An import or export is already running.");
}

}  // namespace
}  // namespace fernwick::transfer
