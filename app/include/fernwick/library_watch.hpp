// The library watch: keeps the application context's library index in step with the deck files
// on disk while the application runs, and tells the page with "library-changed".
//
// Three pieces: a background task (`run_library_watch`) that runs a job on the pool for blocking
// work again and again, at the latest every 10 s and sooner when woken; the job
// (`sync_library_watch`), which brings the folder watcher in line with the context's library
// folder (builds, replaces or stops it and rescans once after a new watcher is in place); and
// the watcher's handler (`on_library_events`), which rescans the index under the context lock
// after every debounced batch that touches something other than hidden entries.
//
// Thread-safety: the task and the job run on the runtime, the handler on the watcher's thread,
// `end_library_watch` on the main thread. The context lock and the watcher slot's lock are never
// held together, and a watcher is always dropped after the slot's lock is released.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "fernwick/app_handle.hpp"
#include "fernwick/platform/folder_watcher.hpp"
#include "fernwick/sync.hpp"

namespace fernwick {

inline constexpr Duration kLibraryWatchDebounce = std::chrono::milliseconds(220);
inline constexpr Duration kLibraryWatchRecheck = std::chrono::seconds(10);
inline constexpr std::string_view kLibraryChangedEvent = "library-changed";

// Emits "library-changed" to every page.
void emit_library_changed(AppHandle& app);

// The library folder as the application context knows it.
struct LibraryPlace {
    std::filesystem::path root;
    bool folder_error = false;  // the last rescan could not list the folder itself
};

// What the watch needs of the application context. Each call takes the context lock and
// releases it before returning.
class WatchedContext {
public:
    virtual ~WatchedContext() = default;
    // The library's place; nothing when the lock is poisoned or the context failed to open.
    virtual std::optional<LibraryPlace> library_place() = 0;
    // Rescans the library index when the context is usable and `still(place)` holds, all under
    // one hold of the lock: whether the rescan reported a change, or nothing when none ran.
    virtual std::optional<bool> rescan_library_if(const std::function<bool(const LibraryPlace&)>& still) = 0;
};

using WatcherFactory = std::function<std::expected<std::unique_ptr<platform::FolderWatcher>, std::string>(
    const std::filesystem::path& folder, Duration quiet, platform::WatchHandler handler)>;

// The watch's members, kept by fernwick::Shared for the life of the process.
struct LibraryWatch {
    using Slot = std::optional<std::pair<std::filesystem::path, std::unique_ptr<platform::FolderWatcher>>>;

    LibraryWatch(WatchedContext& context, WatcherFactory make_watcher)
        : context(context), make_watcher(std::move(make_watcher)) {}

    WatchedContext& context;
    WatcherFactory make_watcher;
    WakeSignal wake;
    PoisonableMutex<Slot> watcher;    // the active watcher and the folder it watches
    std::atomic<bool> failed{false};  // the watcher reported errors; read and cleared by the job
    std::atomic<bool> ended{false};   // the window "main" is gone; never cleared
};

// Two paths are the same when their components are equal ("/a//b/" is "/a/b").
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// False only for a path inside `watched` with a component below it whose name begins with ".":
// the .backup folder, hidden temporary files of atomic writes.
bool path_matters(const std::filesystem::path& watched, const std::filesystem::path& path);

// Starts the task; it runs until the watch has ended.
void run_library_watch(AppHandle& app, LibraryWatch& watch);
void sync_library_watch(AppHandle& app, LibraryWatch& watch);
void on_library_events(AppHandle& app, LibraryWatch& watch, const std::filesystem::path& watched_folder,
                       const platform::WatchBatch& batch);
// Takes the watcher out of its slot and drops it (which stops it) after the lock is released.
void stop_library_watch(LibraryWatch& watch);
// The window "main" was destroyed: ends the watch for good.
void end_library_watch(LibraryWatch& watch);

}  // namespace fernwick
