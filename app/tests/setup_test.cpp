/*
 * Checks the life of the application from opening its data folder to quitting. The first tests
 * call open_app_context directly and compare the files it leaves and the texts it fails with. The
 * next ones run setup_app on a fake application whose clock moves only by clock.advance, and wait
 * for the runtime to be idle before they look at the result. What setup registers is found by type
 * in app.states(), and a test may put its own object there before start. The last tests register a
 * context and a sharing service without setup_app, to check the guard on shared decks.
 */
#include "fernwick/setup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

#include "fake_app.hpp"
#include "fernwick/commands.hpp"
#include "fernwick/memory_fit.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick/shell_commands.hpp"
#include "fernwick/window_events.hpp"
#include "release_kit.hpp"

namespace fernwick {
namespace {

namespace fs = std::filesystem;
namespace files = fernwick_core::files;
using namespace std::chrono_literals;

// A folder of its own for each test; `path()` is a folder inside it, so that a home made beside
// `path()` (see system_at) belongs to this test alone.
class TempFolder {
public:
    // The process id keeps test programs running side by side apart, and the counter does so for
    // folders within one program. The folder is only named here, not created: a test that writes
    // into it must create it or open a context first.
    TempFolder()
        : root_(fs::temp_directory_path() /
                ("fernwick-setup-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))),
          path_(root_ / "data") {
        // Clears what an earlier process with the same id may have left behind.
        fs::remove_all(root_);
    }
    ~TempFolder() { fs::remove_all(root_); }
    const fs::path& path() const { return path_; }

private:
    // Declared before path_, which is built from it; members are initialized in the order of
    // declaration.
    fs::path root_;
    fs::path path_;
    static inline int counter_ = 0;
};

// A system whose data folder is `data_folder` (through FERNWICK_DATA) and whose home is beside it.
ContextSystem system_at(const fs::path& data_folder, std::vector<std::string>* reported = nullptr) {
    // For a data folder /tmp/x/data the home is /tmp/x/home, so the default library lands in
    // /tmp/x/home/Documents/Fernwick and the real home is not used.
    ContextSystem system;
    system.environment.variables["FERNWICK_DATA"] = data_folder.string();
    system.environment.home = data_folder.parent_path() / "home";
    if (reported) {
        // The callback keeps the plain pointer, so the caller's vector must outlive the system and
        // what is opened with it.
        system.report = [reported](std::string_view line) { reported->emplace_back(line); };
    }
    return system;
}

TEST(OpeningTheContext, AFirstStartCreatesTheDataFolderAndTheProgressStore) {
    TempFolder temp;
    // Neither "deep" nor "data" exists yet, so opening has to create the whole chain of folders.
    const fs::path data = temp.path() / "deep" / "data";
    auto opened = open_app_context(system_at(data));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->data_folder, data);
    EXPECT_TRUE(fs::is_regular_file(data / "progress.sqlite"));
    EXPECT_TRUE(fs::is_regular_file(data / "sharing.sqlite"));
    EXPECT_EQ(opened->memory_model, fernwick_core::memory::MemoryModel{});
    EXPECT_TRUE(opened->study_sessions.empty());
    EXPECT_FALSE(opened->console_tool);
    const fs::path library = temp.path() / "deep" / "home" / "Documents" / "Fernwick";
    EXPECT_EQ(opened->library.root, library);
    EXPECT_FALSE(opened->library.folder_error);  // registering the library made its folder
    // A first start works from default settings without writing them; the file is not made by
    // opening alone.
    EXPECT_FALSE(fs::exists(data / "settings.json"));
    // The store confirmed the new library folder, so the agents' files were written.
    EXPECT_NE(opened->guide_status, fernwick_core::guide::GuideStatus::held);
    EXPECT_TRUE(fs::is_regular_file(library / "AGENTS.md"));
    EXPECT_TRUE(fs::is_regular_file(library / "deck.schema.json"));
}

TEST(OpeningTheContext, TheLibraryIndexHoldsTheFolderDecks) {
    TempFolder temp;
    const fs::path library = temp.path() / "home" / "Documents" / "Fernwick";
    fs::create_directories(library / "Spanish");
    std::ofstream(library / "Spanish" / "verbs.json")
        << R"({"format": 1, "id": "verbs", "title": "Verbs", "language": "es",
        "cards": [{"id": "ser", "kind": "word", "text": "ser", "meaning": {"en": "to be"}}]})";
    auto opened = open_app_context(system_at(temp.path() / "data"));
    ASSERT_TRUE(opened) << opened.error();
    const auto verbs = fernwick_core::library::find_deck_entry(opened->library, "verbs");
    ASSERT_TRUE(verbs);
    // The entry's file is relative to the library root and includes the subfolder.
    EXPECT_EQ(verbs->file, "Spanish/verbs.json");
}

// Runs through the failures one after another in the same folder. Each obstacle is removed before
// the next is set up, as the earlier one would otherwise answer again. The checks for absent
// stores show the order of the steps: progress.sqlite is not created until the settings, the
// sharing store and the library have all been accepted.
TEST(OpeningTheContext, FailureTexts) {
    ContextSystem unknown;
    EXPECT_EQ(open_app_context(unknown).error(), "The local app data folder could not be found.");

    TempFolder temp;
    ContextSystem no_documents = system_at(temp.path());
    no_documents.environment.home.reset();
    // This attempt fails over the home folder but has already created the data folder, which the
    // files written further down rely on.
    EXPECT_EQ(open_app_context(no_documents).error(), "The Documents folder could not be found.");

    // Wraps the real file system and fails only the creation of folders. The system holds a plain
    // pointer to it, so it must live until the open call below has returned. EACCES is 13 on
    // Linux, hence "os error 13" in the text.
    files::FaultInjectingFileSystem refusing(files::linux_file_system());
    refusing.before(files::Operation::CreateDirectories,
                    [](const fs::path&) { return files::Error::from_errno(EACCES); });
    ContextSystem not_creatable = system_at(temp.path());
    not_creatable.file_system = &refusing;
    EXPECT_EQ(open_app_context(not_creatable).error(),
              temp.path().string() + " could not be created: Permission denied (os error 13)");

    std::ofstream(temp.path() / "settings.json") << R"({"ui_locale": "it"})";
    EXPECT_EQ(open_app_context(system_at(temp.path())).error(),
              "The settings could not be read: " + (temp.path() / "settings.json").string() +
                  ": this interface language is not available in this version");
    EXPECT_FALSE(fs::exists(temp.path() / "progress.sqlite"));
    EXPECT_FALSE(fs::exists(temp.path() / "sharing.sqlite"));
    fs::remove(temp.path() / "settings.json");

    {
        // The inner block closes the connection before the context opens the same file.
        auto newer = fernwick_core::sqlite::Connection::open((temp.path() / "sharing.sqlite").string());
        ASSERT_TRUE(newer && newer->set_user_version(13));
    }
    EXPECT_EQ(open_app_context(system_at(temp.path())).error(),
              "sharing.sqlite uses schema 13; this version reads up to 12");
    EXPECT_FALSE(fs::exists(temp.path() / "progress.sqlite"));
    fs::remove(temp.path() / "sharing.sqlite");

    // A file where the library folder should be.
    const fs::path library = temp.path().parent_path() / "home" / "Documents" / "Fernwick";
    // Only the parent folders are made, so that an ordinary file can take the library's own name.
    fs::create_directories(library.parent_path());
    std::ofstream(library) << "";
    const auto refused = open_app_context(system_at(temp.path())).error();
    EXPECT_TRUE(refused.starts_with("The library at " + library.string() + " could not be opened: ")) << refused;
    EXPECT_FALSE(fs::exists(temp.path() / "progress.sqlite"));
    fs::remove_all(temp.path().parent_path() / "home");

    {
        auto newer = fernwick_core::sqlite::Connection::open((temp.path() / "progress.sqlite").string());
        ASSERT_TRUE(newer && newer->set_user_version(4));
    }
    EXPECT_EQ(open_app_context(system_at(temp.path())).error(),
              "progress.sqlite was written by a newer Fernwick (schema 4); this version reads up to 3");
}

TEST(OpeningTheContext, AnUnusableStoredModelIsReportedAndTheDefaultsServe) {
    TempFolder temp;
    // The first open creates the store and its tables, and the temporary result is gone at the end
    // of the statement. The row below can then be inserted directly.
    ASSERT_TRUE(open_app_context(system_at(temp.path())));
    {
        auto store = fernwick_core::sqlite::Connection::open((temp.path() / "progress.sqlite").string());
        // The parameters are a JSON array cut off before its closing bracket: the row is found,
        // but its content cannot be parsed.
        ASSERT_TRUE(
            store->execute("INSERT INTO model(id, parameters, fitted_at, fitted_answers, checked) "
                           "VALUES (1, '[1, 2', 5, 5, 0)"));
    }
    std::vector<std::string> reported;
    auto opened = open_app_context(system_at(temp.path(), &reported));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->memory_model, fernwick_core::memory::MemoryModel{});
    // One line and no more: the bad model is reported once, and opening still succeeds with the
    // default model.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(
        reported[0].starts_with("fernwick: the memory model will be fitted again: "
                                "a stored answer could not be read back: the memory model's parameters: "))
        << reported[0];
}

TEST(OpeningTheContext, TheConsoleToolIsARegularFileBesideTheProgram) {
    TempFolder temp;
    fs::create_directories(temp.path() / "bin");
    auto& file_system = files::linux_file_system();
    const fs::path program = temp.path() / "bin" / "fernwick";
    EXPECT_EQ(find_console_tool(file_system, program), std::nullopt);
    // A folder with the right name must not be taken for the tool. It is empty, so the plain
    // remove below is enough to clear it.
    fs::create_directories(temp.path() / "bin" / "fernctl");
    EXPECT_EQ(find_console_tool(file_system, program), std::nullopt);
    fs::remove(temp.path() / "bin" / "fernctl");
    std::ofstream(temp.path() / "bin" / "fernctl") << "";
    EXPECT_EQ(find_console_tool(file_system, program), temp.path() / "bin" / "fernctl");
    EXPECT_EQ(find_console_tool(file_system, std::nullopt), std::nullopt);
    // A bare file name has no folder part, so there is no place beside it to look in.
    EXPECT_EQ(find_console_tool(file_system, fs::path("fernwick")), std::nullopt);
}

// Runs setup_app on a fake application. A test that needs another updater key or its own
// registered state must set it before start, because start hands the members over and setup reads
// them at once.
class SetupTest : public ::testing::Test {
protected:
    // By default the account service is on a loopback origin that nothing listens on, with an
    // empty store in memory: nothing is stored, so no request is sent.
    void start(ContextSystem system, Timings timings = {}, std::string origin = "http://127.0.0.1:9") {
        setup_app(app, SetupEnvironment{std::move(system),
                                        [](const fs::path&, Duration, platform::WatchHandler)
                                            -> std::expected<std::unique_ptr<platform::FolderWatcher>, std::string> {
                                            // Setup has to carry on without a folder watcher. The
                                            // refusal turns up as a report line, which is why some
                                            // tests accept lines containing this text.
                                            return std::unexpected("not in this test");
                                        },
                                        timings, std::move(origin), credentials, origin, updater_key,
                                        std::string(kJoinPageOrigin)});
        // Lets the work begun by setup run until it waits, so that tests look at a settled state.
        app.runtime().wait_idle();
    }
    ~SetupTest() override {
        // A test may end without having called start, and then there is no context to look up.
        if (auto shared = app.states().get<Shared>()) {
            end_library_watch(shared->library_watch);
        }
        app.runtime().wait_idle();
    }

    // The order of the members matters: they are destroyed in reverse, so the application goes
    // first, while the clock it refers to and the data folder still exist.
    TempFolder temp;
    ManualClock clock;
    std::shared_ptr<platform::MemoryCredentialStore> credentials = std::make_shared<platform::MemoryCredentialStore>();
    std::string updater_key = testing::SigningKey::generate().public_key_setting();
    testing::FakeApp app{clock};
};

TEST_F(SetupTest, AContextThatCannotOpenIsKeptAsItsTextAndReported) {
    start(ContextSystem{});
    // The shared-files worker's first pass meets the same failure and says so on its own line.
    EXPECT_EQ(app.reported(), (std::vector<std::string>{
                                  "fernwick: The local app data folder could not be found.",
                                  "fernwick: shared file worker failed: The local app data folder could not be found."}));
    auto shared = app.states().get<Shared>();
    ASSERT_TRUE(shared);
    // The body is not run when the context did not open; the stored text comes back as an "io"
    // error instead.
    const auto answer = with_context(*shared, [](AppContext&) { return 1; });
    EXPECT_EQ(answer.error(), CommandError("io", "The local app data folder could not be found."));
    EXPECT_TRUE(sharing_service(app).has_value());
}

TEST_F(SetupTest, AnUnusableServiceOriginLeavesTheAccountUnavailableAndDecksWorking) {
    start(system_at(temp.path()), {}, "ftp://example.com");
    CommandTable table;
    register_app_commands(table);
    Dispatcher dispatcher(app, table);
    EXPECT_EQ(testing::invoke(dispatcher, "account"),
              (Reply{false, CommandError("server", "The account request could not be completed.").to_json_text()}));
    // Creating a deck and then finding it in the library shows that the failure stays within the
    // account commands.
    const Reply created = testing::invoke(dispatcher, "create_deck",
                                          R"({"input": {"title": "Verbs", "language": "es", "answer_languages": ["en"]}})");
    EXPECT_TRUE(created.ok) << created.json;
    const Reply library = testing::invoke(dispatcher, "library");
    EXPECT_TRUE(library.ok && library.json.find(R"("title":"Verbs")") != std::string::npos) << library.json;
    // The only report is the test's own refusal to watch the folder: nothing about the service.
    for (const auto& line : app.reported()) EXPECT_NE(line.find("not in this test"), std::string::npos) << line;
}

TEST_F(SetupTest, APoisonedContextAnswersInternal) {
    start(system_at(temp.path()));
    auto shared = app.states().get<Shared>();
    // Tests that an answer came back, not its value: the count of sessions may be zero and this
    // still holds.
    EXPECT_TRUE(with_context(*shared, [](AppContext& context) { return context.study_sessions.size(); }));
    // An exception that leaves the body passes through with_context to the caller and marks the
    // context as poisoned. Every later use is refused, as the body may have stopped halfway
    // through a change.
    try {
        (void)with_context(*shared, [](AppContext&) -> int { throw std::runtime_error("a body fails"); });
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(with_context(*shared, [](AppContext&) {}).error(), CommandError::internal());
}

TEST_F(SetupTest, TheWindowShowsOnceAtTheLatestTwoAndAHalfSecondsLater) {
    start(system_at(temp.path()));
    // 2499 ms and then 1 ms more add up to exactly 2.5 seconds, so the test fails if the window
    // shows even a millisecond early.
    clock.advance(2499ms);
    app.runtime().wait_idle();
    EXPECT_TRUE(app.window_operations().empty());
    clock.advance(1ms);
    app.runtime().wait_idle();
    EXPECT_EQ(app.window_operations(), (std::vector<std::string>{"show main", "focus main"}));
}

TEST_F(SetupTest, ReadyShowsTheWindowAtOnceAndTheDelayedShowingThenDoesNothing) {
    start(system_at(temp.path()));
    CommandTable table;
    register_shell_commands(table);
    Dispatcher dispatcher(app, table);
    // Ready comes at one second. The clock then moves two more, to three seconds, past the 2.5 at
    // which the delayed showing is due. One "show" and one "focus" in all means that neither the
    // second ready nor the delay repeated them.
    clock.advance(1s);
    EXPECT_EQ(testing::invoke(dispatcher, "ready"), (Reply{true, "null"}));
    EXPECT_EQ(testing::invoke(dispatcher, "ready"), (Reply{true, "null"}));
    EXPECT_EQ(testing::invoke(dispatcher, "translucent"), (Reply{true, "false"}));
    clock.advance(2s);
    app.runtime().wait_idle();
    EXPECT_EQ(app.window_operations(), (std::vector<std::string>{"show main", "focus main"}));
}

TEST_F(SetupTest, SetupStartsTheSharingWorkersWhichTheAccountAndProfileWakesReach) {
    start(system_at(temp.path()), Timings{.permit_wait = 1s});
    auto service = *sharing_service(app);
    EXPECT_EQ(service->timings.permit_wait, 1s);  // the service waits as setup was told
    // Nobody is signed in: the change feed shows why, sends nothing and waits to try again.
    EXPECT_EQ((*service->connection_problems.lock())->feed, "Sign in to use shared decks.");
    // Settles the runtime first and then reads the five flags in the order feed, profile, files,
    // review, apply. A flag is false both when its wake was taken and when it was never set, so
    // the count of "sharing-changed" below is needed to prove that a pass took place.
    const auto pending = [&] {
        app.runtime().wait_idle();
        return std::vector<bool>{service->feed_wake.pending(), service->profile_wake.pending(),
                                 service->files_wake.pending(), service->review_signal->pending(),
                                 service->apply_wake.pending()};
    };
    // The shared-files worker's first pass ran at once and woke the worker that applies reviewed
    // edits, which took the wake. The running change feed takes its two wakes at once.
    app.emit("profile-wake", "null");
    EXPECT_EQ(pending(), (std::vector<bool>{false, false, false, false, false}));
    // A baseline, since the passes made during setup have been counted already: the later checks
    // expect one more after the account event and two more after ten further seconds.
    const auto passes = app.count("sharing-changed");
    // The shared-files worker takes its wake too, and passes again at once; the worker that applies
    // reviewed edits takes both of its wakes.
    app.emit("account-changed", "null");
    EXPECT_EQ(pending(), (std::vector<bool>{false, false, false, false, false}));
    EXPECT_EQ(app.count("sharing-changed"), passes + 1);
    // Then every ten seconds.
    clock.advance(10s);
    app.runtime().wait_idle();
    EXPECT_EQ(app.count("sharing-changed"), passes + 2);
}

TEST_F(SetupTest, TheFirstFitOfTheMemoryModelStartsFourSecondsAfterSetup) {
    std::mutex mutex;
    int started = 0;
    // Registered before start, so that setup finds this starter and the test counts calls instead
    // of running a fit.
    app.states().manage(std::make_shared<MemoryFitStarter>(MemoryFitStarter{[&](std::shared_ptr<fernwick_core::memory::FitHost>) {
        std::lock_guard lock(mutex);
        ++started;
    }}));
    start(system_at(temp.path()));
    clock.advance(3999ms);
    app.runtime().wait_idle();
    {
        // The lock is held only inside this block. If it were still held while the clock moves,
        // the starter would block on it and wait_idle could not return.
        std::lock_guard lock(mutex);
        EXPECT_EQ(started, 0);
    }
    clock.advance(1ms);
    app.runtime().wait_idle();
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, 1);
}

// The application ends while its first fit of the memory model waits for its time, or while a fit
// runs. A fit is the runtime's work: the end drops one not yet begun and waits for one that runs,
// so once the application is gone no fit is left to reach it or its data folder.
class QuittingDuringAFit : public ::testing::Test {
protected:
    // Builds the environment itself instead of using SetupTest, because these tests destroy the
    // application halfway through, and the other fixture's destructor still needs it.
    QuittingDuringAFit() {
        SetupEnvironment environment;
        environment.context = system_at(temp.path());
        environment.make_watcher = [](const fs::path&, Duration, platform::WatchHandler)
            -> std::expected<std::unique_ptr<platform::FolderWatcher>, std::string> {
            return std::unexpected("not in this test");
        };
        environment.service_origin = "http://127.0.0.1:9";
        environment.credentials = std::make_shared<platform::MemoryCredentialStore>();
        setup_app(*app, std::move(environment));
        app->runtime().wait_idle();
        shared = app->states().get<Shared>();
    }

    TempFolder temp;  // first: the data folder outlives the application
    ManualClock clock;
    // Held by pointer so that a test can end the application while the clock and the data folder
    // live on.
    std::unique_ptr<testing::FakeApp> app = std::make_unique<testing::FakeApp>(clock);
    std::weak_ptr<Shared> shared;  // the context, which nothing may hold once the application is gone
};

TEST_F(QuittingDuringAFit, AFitThatHasNotBegunIsDropped) {
    ASSERT_FALSE(shared.expired());
    app.reset();
    // The fit still waiting for its time held on to nothing: with the application gone, the
    // context is gone too.
    EXPECT_TRUE(shared.expired());
    // Moves past the moment the fit was due; the clock outlives the application, so a timer left
    // behind would fire here.
    clock.advance(kFirstFitDelay);
    EXPECT_TRUE(shared.expired());
}

TEST_F(QuittingDuringAFit, TheEndWaitsForARunningFit) {
    // A strong reference, needed because the lock taken next lives inside the context object.
    auto context = shared.lock();
    ASSERT_TRUE(context);
    auto locked = context->context.lock();
    ASSERT_TRUE(locked);
    // Kept in an optional so that the lock can be released at a chosen moment, not at the end of
    // the scope.
    std::optional held(std::move(*locked));  // the fit waits for its snapshot
    clock.advance(kFirstFitDelay);
    // Ending the application blocks until the running fit is done, and the fit waits for the lock
    // this thread holds. On this thread the reset would never return.
    auto quit = std::async(std::launch::async, [this] { app.reset(); });
    // A timeout is the wanted result: after 200 ms the quit is still waiting for the fit.
    EXPECT_EQ(quit.wait_for(200ms), std::future_status::timeout) << "the application ended under a running fit";
    // The lock is released first, while the context that contains it is certainly alive, and the
    // reference is dropped after it. The fit can then finish, and quit.get() returns once the
    // application is gone.
    held.reset();
    context.reset();
    quit.get();
    EXPECT_TRUE(shared.expired());
}

// The update folder of a test's data folder: system_at puts the home folder beside it.
fs::path update_folder_of(const TempFolder& temp) {
    return temp.path().parent_path() / "home" / ".local" / "share" / "dev.fernwick" / "updates";
}

std::shared_ptr<updates::UpdateServiceRecord> update_record(testing::FakeApp& app) {
    const auto service = app.states().get<updates::UpdateService>();
    EXPECT_TRUE(service);
    const auto* record = std::get_if<std::shared_ptr<updates::UpdateServiceRecord>>(&service->service);
    // The service is a variant; a null result means that it holds something other than a record.
    return record ? *record : nullptr;
}

TEST_F(SetupTest, TheUpdaterStartsIdleInItsOwnFolderAndWithoutAFolderSaysNothing) {
    start(system_at(temp.path()));
    const auto record = update_record(app);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->settings.update_folder, update_folder_of(temp));
    EXPECT_EQ(updates::read_update_status(*record).to_json(), R"({"state":"idle","checked_at":null})");
    EXPECT_EQ(updates::read_installation_view(*record), current_installation_view());
    // Setup only remembers where updates would go; the folder is not created until something needs
    // it.
    EXPECT_FALSE(fs::exists(update_folder_of(temp)));
    for (const auto& line : app.reported()) EXPECT_NE(line.find("not in this test"), std::string::npos) << line;
}

TEST_F(SetupTest, StartUpTurnsAFinishedInstallIntoTheInstalledReceipt) {
    // The folder and the receipt must exist before start, because the receipt is handled during
    // setup.
    fs::create_directories(update_folder_of(temp));
    const InstallationView pending{"0.6.27", "Faster review.", "0.6.26", true};
    std::ofstream(update_folder_of(temp) / "pending-install.json") << installation_record_text(pending);
    start(system_at(temp.path()));
    EXPECT_EQ(updates::read_installation_view(*update_record(app)), pending);
    EXPECT_FALSE(fs::exists(update_folder_of(temp) / "pending-install.json"));
    std::ifstream in(update_folder_of(temp) / "installed.json");
    // The extra parentheses keep the compiler from reading this line as the declaration of a
    // function.
    std::string installed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The receipt is carried over unchanged: the installed file has the same text as the pending
    // one, which is gone.
    EXPECT_EQ(installed, installation_record_text(pending));
}

TEST_F(SetupTest, AnOversizedReceiptIsReportedAndTheRunningBuildShown) {
    fs::create_directories(update_folder_of(temp));
    // 16,385 is 16 * 1024 + 1, one byte more than 16 KiB.
    std::ofstream(update_folder_of(temp) / "installed.json") << std::string(16'385, ' ');
    start(system_at(temp.path()));
    EXPECT_EQ(updates::read_installation_view(*update_record(app)), current_installation_view());
    const auto reported = app.reported();
    // Counts this one line instead of comparing the whole list, which also contains the refused
    // folder watch.
    EXPECT_EQ(std::count(reported.begin(), reported.end(), "fernwick: update receipt unavailable"), 1);
}

TEST_F(SetupTest, AnUnreadableUpdaterKeyDisablesUpdatesButNotTheRest) {
    // Set before start, which passes the member on to setup.
    updater_key = "";
    start(system_at(temp.path()));
    const auto reported = app.reported();
    EXPECT_EQ(std::count(reported.begin(), reported.end(),
                         "fernwick: updater initialization failed; studying remains available"),
              1);
    // A record exists even when the updater could not be set up, so its status can be read and
    // says "disabled".
    EXPECT_EQ(updates::read_update_status(*update_record(app)).to_json(), R"({"state":"disabled"})");
    CommandTable table;
    register_app_commands(table);
    Dispatcher dispatcher(app, table);
    // The command itself succeeds; the refusal of the report is the status 400 inside its answer.
    EXPECT_EQ(testing::invoke(dispatcher, "error_report_send", R"({"batch": {"format": 1}})"),
              (Reply{true, R"({"status":400,"accepted":[],"retryAfter":null})"}));
    EXPECT_TRUE(testing::invoke(dispatcher, "library").ok);
}

TEST(WallClock, MillisecondsSince1970AndZeroBefore) {
    EXPECT_EQ(now_unix_ms(ManualClock(WallTime(std::chrono::milliseconds(1'700'000'000'123)))), 1'700'000'000'123);
    // Five milliseconds before 1970 gives 0, not -5, so callers do not meet negative times.
    EXPECT_EQ(now_unix_ms(ManualClock(WallTime(std::chrono::milliseconds(-5)))), 0);
}

}  // namespace
}  // namespace fernwick

namespace fernwick {
namespace {

TEST_F(SetupTest, FocusWakesTheWatchAndTheChangeFeedAndOnlyTheMainWindowEndsTheWatch) {
    start(system_at(temp.path()));
    auto shared = app.states().get<Shared>();
    auto service = *sharing_service(app);
    // The event comes from a window other than the main one: focus counts for any window, unlike
    // the end of the watch below.
    handle_window_event(app, "second", WindowEvent::focused);
    app.runtime().wait_idle();
    // The running change feed took the profile wake; nothing woke the others.
    EXPECT_FALSE(service->profile_wake.pending());
    EXPECT_FALSE(service->feed_wake.pending());
    EXPECT_FALSE(service->files_wake.pending());
    // The other window has to be destroyed first. Once the main window has set the flag, this
    // check could no longer tell which of the two did it.
    handle_window_event(app, "second", WindowEvent::destroyed);
    EXPECT_FALSE(shared->library_watch.ended);
    handle_window_event(app, "main", WindowEvent::destroyed);
    EXPECT_TRUE(shared->library_watch.ended);
}

}  // namespace
}  // namespace fernwick

namespace fernwick {
namespace {

// The guard of whole-deck rewrites, over a context whose library holds one shared deck's place.
class SharedDeckGuard : public ::testing::Test {
protected:
    // Registers the sharing service (ready, or failed with `service_error`) and the context.
    void start(OpenedContext opened, std::optional<CommandError> service_error = std::nullopt) {
        if (service_error) {
            app.states().manage(std::make_shared<SharingServiceState>(SharingServiceState{*service_error}));
        } else {
            register_sharing_service(app);
        }
        app.states().manage(std::make_shared<Shared>(std::move(opened)));
    }
    // Opens a real context and then enters the shared deck's place by hand. No deck file is
    // written there, so the guard must decide by this entry and not by what is on disk.
    OpenedContext library_with_a_shared_deck() {
        auto opened = open_app_context(system_at(temp.path()));
        EXPECT_TRUE(opened) << opened.error();
        opened->library.managed.emplace(*fernwick_core::model::validate_id("shared-verbs"),
                                        opened->library.root / "Shared" / "verbs.json");
        return opened;
    }

    TempFolder temp;
    ManualClock clock;
    testing::FakeApp app{clock};
};

TEST_F(SharedDeckGuard, OnlyAManagedPlaceMakesADeckShared) {
    start(library_with_a_shared_deck());
    // An empty `refused` means that the change is allowed.
    struct Case {
        std::string_view deck;
        std::optional<CommandError> refused;
    };
    const std::vector<Case> cases = {
        {"shared-verbs", CommandError("shared-deck", "Shared decks can't be changed this way.")},
        {"own-verbs", std::nullopt},
        {"Shared-Verbs", std::nullopt},  // not a valid id
        {"", std::nullopt},
    };
    auto shared = app.states().get<Shared>();
    for (const auto& c : cases) {
        const auto guarded = ensure_not_shared_deck(app, c.deck);
        EXPECT_EQ(guarded.has_value(), !c.refused) << c.deck;
        // The error may be read only when there is one; a wrong success has already been recorded
        // by the check above.
        if (c.refused && !guarded) {
            EXPECT_EQ(guarded.error(), *c.refused);
        }
        EXPECT_EQ(is_shared_deck(app, c.deck), c.refused.has_value()) << c.deck;
        // The check a write repeats under its own hold of the lock agrees.
        const auto under_lock = with_context(
            *shared, [&](AppContext& context) { return refuse_shared_deck(context.library, c.deck).has_value(); });
        EXPECT_EQ(under_lock, !c.refused) << c.deck;
    }
}

// The service's error comes back for the user's own deck too: without a working service the guard
// does not go on to look at the deck.
TEST_F(SharedDeckGuard, AFailedServiceIsAnsweredForEveryDeck) {
    const CommandError stopped("server", "The sharing service could not start.");
    start(library_with_a_shared_deck(), stopped);
    for (const std::string_view deck : {"shared-verbs", "own-verbs"}) {
        EXPECT_EQ(ensure_not_shared_deck(app, deck).error(), stopped) << deck;
    }
}

TEST_F(SharedDeckGuard, AnUnusableContextAnswersItsError) {
    // The service is ready here and only the context failed, so the error can come from nowhere
    // else.
    start(std::unexpected(std::string("The Documents folder could not be found.")));
    EXPECT_EQ(ensure_not_shared_deck(app, "own-verbs").error(),
              CommandError("io", "The Documents folder could not be found."));

    // A second application, because the first already has a context registered. It is local to the
    // test, so it ends before the clock and the folder it uses.
    testing::FakeApp poisoned_app{clock};
    register_sharing_service(poisoned_app);
    poisoned_app.states().manage(std::make_shared<Shared>(library_with_a_shared_deck()));
    auto shared = poisoned_app.states().get<Shared>();
    try {
        (void)with_context(*shared, [](AppContext&) -> int { throw std::runtime_error("a body fails"); });
    } catch (const std::runtime_error&) {
    }
    // The guard passes the poisoned context's error on instead of letting the change through.
    EXPECT_EQ(ensure_not_shared_deck(poisoned_app, "own-verbs").error(), CommandError::internal());
}

}  // namespace
}  // namespace fernwick
