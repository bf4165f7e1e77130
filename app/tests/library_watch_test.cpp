/*
 * Tests how the library folder is watched, first the path filter alone, then the background job in
 * virtual time, and last the real watcher on a real disk. The job asks the context for the
 * library's place, has a watcher made for it and rescans; batches from the watcher lead to further
 * rescans, and a rescan that finds a change emits the library event. In virtual time the context
 * and the watchers are fakes that count and record, and the clock moves only when a test advances
 * it. Both fixtures register the sharing service before the job runs, then end the watch and wait
 * for idle before anything it uses is destroyed.
 */
#include "fernwick/library_watch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "fake_app.hpp"
#include "fernwick/shared.hpp"
#include "fernwick/sharing_service.hpp"

namespace fernwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::WatchBatch;

// A name starting with a dot hides a path only when it lies below the root.
TEST(LibraryWatchFilter, HiddenEntriesBelowTheWatchedFolderDoNotMatter) {
    const fs::path root = "/home/ana/Documents/Fernwick";
    struct Case {
        fs::path path;
        bool matters;
    };
    // The root itself matters, with or without a trailing slash, and so does a path outside it,
    // hidden parts or not. The last row has a sibling called ".Fernwick", which is not below the
    // root either. One hidden folder anywhere on the way down is enough to drop a visible file
    // such as ".old/Spanish/verbs.json".
    const std::vector<Case> cases = {
        {root / "Spanish" / "verbs.json", true},
        {root, true},
        {fs::path("/home/ana/Documents/Fernwick/"), true},
        {root / "AGENTS.md", true},
        {root / ".backup" / "verbs.before-format-2-0011223344556677.json", false},
        {root / "Spanish" / ".verbs.json.tmp123", false},
        {root / "Spanish" / ".french.json", false},
        {root / ".old" / "Spanish" / "verbs.json", false},
        {root / "node_modules" / "x.json", true},
        {"/elsewhere/.hidden/x.json", true},
        {"/home/ana/Documents/.Fernwick/x.json", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_matters(root, c.path), c.matters) << c.path;
    }
}

// A context whose library is a plain path; the test decides what a rescan finds.
class FakeContext final : public WatchedContext {
public:
    // An empty result stands for a context that failed to open.
    std::optional<LibraryPlace> library_place() override {
        std::lock_guard lock(mutex);
        if (!usable) {
            return std::nullopt;
        }
        return place;
    }
    // The condition is checked and the rescan done under one lock, so the place cannot change
    // between the two. An empty result means that no rescan took place, which differs from
    // `false`, a rescan that found nothing new.
    std::optional<bool> rescan_library_if(const std::function<bool(const LibraryPlace&)>& still) override {
        std::lock_guard lock(mutex);
        if (!usable || !still(place)) {
            return std::nullopt;
        }
        // Counted only after both refusals, so `rescans` is the number of rescans really made.
        ++rescans;
        std::error_code error;
        // Looks at the real disk, so a test marks the folder as missing simply by deleting it. The
        // overload with an error code does not throw for that.
        place.folder_error = !fs::is_directory(place.root, error);
        return rescan_changes;
    }

    // Guards the fields below, which the job reads while a test may be changing them.
    std::mutex mutex;
    bool usable = true;
    LibraryPlace place;
    // What the next rescan claims to have found; set to false, it plays a file that was touched
    // but not changed.
    bool rescan_changes = true;
    int rescans = 0;
};

// Watchers that only record that they exist; the test delivers their batches.
struct FakeWatchers {
    // One entry per watcher handed out. It stays after the watcher is gone, so tests can look at
    // old folders and call old handlers.
    struct Made {
        fs::path folder;
        platform::WatchHandler handler;
        // Shared with the watcher, whose destructor sets it to false. The flag outlives the
        // watcher, so its end can be seen from here.
        std::shared_ptr<bool> alive;
    };
    class Watcher final : public platform::FolderWatcher {
    public:
        explicit Watcher(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
        ~Watcher() override { *alive_ = false; }

    private:
        std::shared_ptr<bool> alive_;
    };

    // The returned function keeps a pointer to this object, which must therefore outlive each
    // LibraryWatch made with it.
    WatcherFactory factory() {
        return [this](const fs::path& folder, Duration quiet, platform::WatchHandler handler)
                   -> std::expected<std::unique_ptr<platform::FolderWatcher>, std::string> {
            EXPECT_EQ(quiet, 220ms);
            // A failed attempt adds nothing to `made`, so the size of that list counts successes
            // only.
            if (fail) {
                return std::unexpected("No space left on device");
            }
            auto alive = std::make_shared<bool>(true);
            made.push_back({folder, std::move(handler), alive});
            return std::make_unique<Watcher>(alive);
        };
    }
    // More than one would mean that an old watcher was kept beside its replacement.
    int alive_count() const {
        int n = 0;
        for (const auto& m : made) {
            n += *m.alive ? 1 : 0;
        }
        return n;
    }

    std::vector<Made> made;
    bool fail = false;
};

class LibraryWatchInVirtualTime : public ::testing::Test {
protected:
    // The root is set before the job can ask for it, and the sharing service is registered because
    // batches also wake its shared files.
    LibraryWatchInVirtualTime() {
        context.place.root = folder.path();
        register_sharing_service(app);
        watch = std::make_unique<LibraryWatch>(context, watchers.factory());
    }
    // Ending the watch only asks the job to stop; settling lets it do so while the app, the
    // context and the fakes still exist.
    ~LibraryWatchInVirtualTime() override {
        end_library_watch(*watch);
        settle();
    }

    // Lets every task and job that is due run to its end.
    void settle() { app.runtime().wait_idle(); }
    // Timers that fall due run before this returns, so expectations can follow at once.
    void advance(Duration by) {
        clock.advance(by);
        settle();
    }
    // Takes the part of the newest watcher's handler, so at least one watcher must have been made.
    void deliver(const WatchBatch& batch) {
        on_library_events(app, *watch, watchers.made.back().folder, batch);
        settle();
    }

    // The process ID and a running counter keep the names apart, also when one test holds two
    // folders at once.
    struct TempFolder {
        TempFolder()
            : root(fs::temp_directory_path() /
                   ("fernwick-watch-" + std::to_string(::getpid()) + "-" + std::to_string(counter++))) {
            fs::create_directories(root);
        }
        ~TempFolder() { fs::remove_all(root); }
        const fs::path& path() const { return root; }
        fs::path root;
        static inline int counter = 0;
    } folder;

    // Members are destroyed in reverse order, so `watch` goes first, ahead of the fakes, the app
    // and the clock it refers to.
    ManualClock clock;
    testing::FakeApp app{clock};
    FakeContext context;
    FakeWatchers watchers;
    std::unique_ptr<LibraryWatch> watch;
};

// The nine seconds and the one that follows add up to the first recheck at ten.
TEST_F(LibraryWatchInVirtualTime, TheFirstRunWatchesTheFolderAndRescansOnceThenRechecksEveryTenSeconds) {
    run_library_watch(app, *watch);
    settle();
    ASSERT_EQ(watchers.made.size(), 1u);
    EXPECT_EQ(watchers.made[0].folder, folder.path());
    EXPECT_EQ(context.rescans, 1);
    EXPECT_EQ(app.count(kLibraryChangedEvent), 1);

    advance(9s);
    advance(1s);  // the recheck finds the watcher current: no new watcher, no rescan
    EXPECT_EQ(watchers.made.size(), 1u);
    EXPECT_EQ(context.rescans, 1);
    EXPECT_EQ(watchers.alive_count(), 1);
}

TEST_F(LibraryWatchInVirtualTime, BatchesOfHiddenPathsCostNothingAndOthersRescanWakeAndWakeTheSharedFiles) {
    run_library_watch(app, *watch);
    settle();
    auto record = *sharing_service(app);
    const fs::path root = folder.path();

    // Each path in this batch has a hidden part, so not even the wake signals are raised.
    deliver(WatchBatch{{{root / ".backup" / "a.json"}, {root / "Spanish" / ".tmp1"}}, {}});
    EXPECT_EQ(context.rescans, 1);
    EXPECT_FALSE(watch->wake.pending());
    EXPECT_FALSE(record->files_wake.pending());

    context.rescan_changes = false;  // a touched file that did not change
    // One visible path among hidden ones is enough for a rescan. As nothing changed, no library
    // event follows, yet the shared files are woken all the same.
    deliver(WatchBatch{{{root / ".tmp2"}, {root / "AGENTS.md"}}, {}});
    EXPECT_EQ(context.rescans, 2);
    EXPECT_EQ(app.count(kLibraryChangedEvent), 1);
    EXPECT_TRUE(record->files_wake.pending());

    context.rescan_changes = true;
    deliver(WatchBatch{{{root / "Spanish" / "verbs.json"}}, {}});
    EXPECT_EQ(app.count(kLibraryChangedEvent), 2);
    EXPECT_EQ(watchers.made.size(), 1u);  // woken, the job found the watcher current
}

// The batch names no path, but events may have been lost, so it is treated as a change anywhere.
// The count of 3 starts from the one rescan of the first run.
TEST_F(LibraryWatchInVirtualTime, AnErrorBatchRescansAndTheNextRunReplacesTheWatcher) {
    run_library_watch(app, *watch);
    settle();
    deliver(WatchBatch{{}, {"the watcher's event queue overflowed"}});
    EXPECT_EQ(context.rescans, 3);  // the handler's, then the new watcher's
    ASSERT_EQ(watchers.made.size(), 2u);
    EXPECT_EQ(watchers.alive_count(), 1);
    EXPECT_TRUE(*watchers.made[1].alive);
}

// The failure is reported with its reason, and the recheck ten seconds later makes the watcher
// without any wake.
TEST_F(LibraryWatchInVirtualTime, AWatcherThatCannotBeMadeIsReportedAndTriedAgain) {
    watchers.fail = true;
    run_library_watch(app, *watch);
    settle();
    EXPECT_EQ(app.reported(), (std::vector<std::string>{"fernwick: watching " + folder.path().string() +
                                                        " failed; will retry: No space left on device"}));
    watchers.fail = false;
    advance(10s);
    EXPECT_EQ(watchers.made.size(), 1u);
}

// The rescans run 1 at the start, 2 when the recheck finds the folder gone, and 3 when it is back.
// A missing folder is an expected state and is not reported as an error.
TEST_F(LibraryWatchInVirtualTime, AMissingFolderIsRescannedOnceAndWatchedAgainWhenItComesBack) {
    run_library_watch(app, *watch);
    settle();
    fs::remove_all(folder.path());
    advance(10s);
    EXPECT_EQ(context.rescans, 2);
    EXPECT_EQ(app.count(kLibraryChangedEvent), 2);
    EXPECT_EQ(watchers.alive_count(), 0);

    advance(10s);  // still missing: nothing more
    EXPECT_EQ(context.rescans, 2);

    fs::create_directories(folder.path());
    watch->wake.signal();  // as when a window gains the focus
    settle();
    EXPECT_EQ(watchers.alive_count(), 1);
    EXPECT_EQ(context.rescans, 3);
    EXPECT_TRUE(app.reported().empty());
}

TEST_F(LibraryWatchInVirtualTime, AnotherLibraryFolderGetsANewWatcherAndTheOldHandlerDoesNothing) {
    run_library_watch(app, *watch);
    settle();
    // Copied, so that it can still be called after its watcher has been replaced.
    const auto old_handler = watchers.made[0].handler;
    TempFolder other;
    {
        // The only change of place while the job is running, hence the lock it also takes.
        std::lock_guard lock(context.mutex);
        context.place.root = other.path();
    }
    watch->wake.signal();
    settle();
    ASSERT_EQ(watchers.made.size(), 2u);
    EXPECT_EQ(watchers.made[1].folder, other.path());
    EXPECT_FALSE(*watchers.made[0].alive);
    const int rescans = context.rescans;
    // A late batch from the old folder: the library has moved on, so it must not cause a rescan of
    // the new one.
    old_handler(WatchBatch{{{folder.path() / "a.json"}}, {}});
    settle();
    EXPECT_EQ(context.rescans, rescans);
}

// Thirty seconds cover three rechecks, and none of them may try to make a watcher.
TEST_F(LibraryWatchInVirtualTime, AContextThatFailedToOpenIsNeverWatched) {
    context.usable = false;
    run_library_watch(app, *watch);
    settle();
    advance(30s);
    EXPECT_TRUE(watchers.made.empty());
    EXPECT_EQ(context.rescans, 0);
}

// Sixty seconds would be time for six rechecks. That no timer is pending shows that the task has
// stopped, not that it merely found nothing to do.
TEST_F(LibraryWatchInVirtualTime, AfterTheEndNoWatcherIsStoredAndTheTaskStops) {
    run_library_watch(app, *watch);
    settle();
    end_library_watch(*watch);
    settle();
    EXPECT_EQ(watchers.alive_count(), 0);
    advance(60s);
    EXPECT_EQ(watchers.made.size(), 1u);
    EXPECT_EQ(clock.pending_timers(), 0u);
}

// --- With the real watcher ------------------------------------------------------------------

void save_like_an_editor(const fs::path& path, std::string_view text) {
    // For "ser.json" this is ".ser.json.tmp", a hidden name that the filter drops, so only the
    // rename brings a path that matters.
    const fs::path temporary = path.parent_path() / ("." + path.filename().string() + ".tmp");
    // The stream is a temporary and closes at the end of this statement, so the content is written
    // out before the rename.
    std::ofstream(temporary) << text;
    fs::rename(temporary, path);
}

// Uses the real clock, context and watcher, so these tests wait in real time.
class LibraryWatchOnDisk : public ::testing::Test {
protected:
    LibraryWatchOnDisk() { register_sharing_service(app); }
    ~LibraryWatchOnDisk() override {
        end_library_watch(watch);
        app.runtime().wait_idle();
        fs::remove_all(temp);
    }

    // The real context, whose library folder is `root`.
    static OpenedContext open_context(const fs::path& temp) {
        // Data folder and home both point into the temporary folder, which keeps the test away
        // from the user's own library.
        ContextSystem system;
        system.environment.variables["FERNWICK_DATA"] = (temp / "data").string();
        system.environment.home = temp / "home";
        return open_app_context(system);
    }

    // Waits until the first job has put a watcher in place.
    bool wait_until_watching() {
        // Tries up to 500 times at 10 ms, about five seconds, before giving up.
        for (int i = 0; i < 500; ++i) {
            if (watch.watcher.lock_ignoring_poison()->has_value()) {
                // The watcher is in place before the job has finished, so this lets the rest run
                // and makes event counts taken afterwards steady.
                app.runtime().wait_idle();
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    fs::path temp = fs::temp_directory_path() / ("fernwick-watch-disk-" + std::to_string(::getpid()));
    fs::path root = temp / "home" / "Documents" / "Fernwick";
    // Members are initialised in the order of declaration, so the library folder exists before
    // `shared` opens the context.
    bool created = fs::create_directories(root);
    SystemClock clock;
    testing::FakeApp app{clock};
    Shared shared{open_context(temp)};
    LibraryWatch& watch = shared.library_watch;
};

TEST_F(LibraryWatchOnDisk, AnEditorSaveInAFolderMadeAfterTheStartIsOneChange) {
    run_library_watch(app, watch);
    ASSERT_TRUE(wait_until_watching());
    const int before = app.count(kLibraryChangedEvent);

    // These folders did not exist when watching began, so the save is noticed only if new
    // subfolders are covered too.
    fs::create_directories(root / "Spanish" / "verbs");
    save_like_an_editor(root / "Spanish" / "verbs" / "ser.json", R"({"id":"ser"})");
    EXPECT_TRUE(app.wait_for_event(kLibraryChangedEvent, before + 1, 5s));
    // Well beyond the quiet time of 220 ms, so a second event from the same save would have
    // arrived by now.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(app.count(kLibraryChangedEvent), before + 1);
}

TEST_F(LibraryWatchOnDisk, TheLibraryFolderRemovedAndMadeAgain) {
    ASSERT_TRUE(shared.context.lock().value()->has_value());
    run_library_watch(app, watch);
    ASSERT_TRUE(wait_until_watching());
    save_like_an_editor(root / "a.json", "{}");
    ASSERT_TRUE(app.wait_for_event(kLibraryChangedEvent, 1, 5s));

    fs::remove_all(root);
    ASSERT_TRUE(app.wait_for_event(kLibraryChangedEvent, 2, 5s));  // the decks are gone
    std::this_thread::sleep_for(300ms);
    app.runtime().wait_idle();
    EXPECT_FALSE(watch.watcher.lock_ignoring_poison()->has_value());

    fs::create_directories(root);
    std::ofstream(root / "b.json") << "{}";
    // The periodic recheck may be ten seconds away, longer than the five the next line waits, so
    // the job is woken directly.
    watch.wake.signal();
    ASSERT_TRUE(app.wait_for_event(kLibraryChangedEvent, 3, 5s));
    // Shows that the new watcher delivers, since this save is not accompanied by a wake.
    save_like_an_editor(root / "c.json", "{}");
    EXPECT_TRUE(app.wait_for_event(kLibraryChangedEvent, 4, 5s));
}

TEST_F(LibraryWatchOnDisk, NothingArrivesAfterTheWatchEnded) {
    run_library_watch(app, watch);
    ASSERT_TRUE(wait_until_watching());
    end_library_watch(watch);
    const int before = app.count(kLibraryChangedEvent);
    save_like_an_editor(root / "late.json", "{}");
    // Long enough for a batch to pass the quiet time if a watcher were still there.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(app.count(kLibraryChangedEvent), before);
}

}  // namespace
}  // namespace fernwick
