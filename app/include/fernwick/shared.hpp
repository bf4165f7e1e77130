// The application context and the managed state that guards it, `fernwick::Shared`.
//
// `AppContext` is the application's working state: the data folder, the settings, the index of
// the library folder, the open shared-deck and progress stores, the memory model and the fit result waiting to be
// applied, the open study sessions, the open import, the time zone of the study clock, the console tool's path and how the agents'
// files were last refreshed.
// `open_app_context` builds it step by step; the first failure ends the opening with the text shown to the learner, and
// `fernwick::Shared` keeps either the context or that text behind one lock, beside the library watch's members and the
// window flags.
//
// Thread-safety: every field of the context is read and changed only with the `Shared` lock
// held; the lock is held across a whole progress transaction and released before any event is
// emitted. A holder that unwinds by exception poisons it, and every later command answers
// "internal".
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fernwick/app_handle.hpp"
#include "fernwick/command_error.hpp"
#include "fernwick/library_watch.hpp"
#include "fernwick/sync.hpp"
#include "fernwick_core/files.hpp"
#include "fernwick_core/guide.hpp"
#include "fernwick_core/known_folders.hpp"
#include "fernwick_core/library.hpp"
#include "fernwick_core/managed/folder_identity.hpp"
#include "fernwick_core/memory.hpp"
#include "fernwick_core/overview_cache.hpp"
#include "fernwick_core/schedule.hpp"
#include "fernwick_core/session.hpp"
#include "fernwick_core/settings.hpp"
#include "fernwick_core/sqlite.hpp"
#include "fernwick_core/transfer/review.hpp"

namespace fernwick {

// The console tool's file name beside the application's executable.
inline constexpr std::string_view kConsoleToolName = "fernctl";

struct AppContext {
    std::filesystem::path data_folder;
    fernwick_core::settings::Settings settings;
    fernwick_core::library::LibraryIndex library;  // its root is the library folder
    // What the library overview read of the progress store, kept for the next overview.
    fernwick_core::library::OverviewCache overview_cache;
    fernwick_core::sqlite::Connection sharing_store;
    fernwick_core::sqlite::Connection progress_store;
    fernwick_core::memory::MemoryModel memory_model;
    fernwick_core::memory::FitSlot fit_slot;  // a fitted model waiting until no session is open
    // Open while the context is: a context opened again starts with none and counts ids from 1.
    fernwick_core::session::OpenSessions study_sessions;
    std::shared_ptr<const fernwick_core::schedule::TimeZone> time_zone;  // where study days begin
    std::optional<std::filesystem::path> console_tool;
    fernwick_core::guide::GuideStatus guide_status = fernwick_core::guide::GuideStatus::held;
    // The one import under review, named to the page by its handle; none when the context opens.
    std::optional<fernwick_core::transfer::ImportReview> open_import;
};

// The context, or the text of the failure that kept it from opening.
using OpenedContext = std::expected<AppContext, std::string>;

// What opening the context needs of the system.
struct ContextSystem {
    fernwick_core::files::FileSystem* file_system = &fernwick_core::files::linux_file_system();
    // How the library folder is told apart from a saved library's.
    fernwick_core::managed::FolderIdentities* identities = &fernwick_core::managed::linux_folder_identities();
    // Where the data folder, the Documents folder and the system's languages are found.
    fernwick_core::known_folders::Environment environment;
    // The local time in which study days begin at the learner's hour.
    std::shared_ptr<const fernwick_core::schedule::TimeZone> time_zone = fernwick_core::schedule::local_time_zone();
    // The running program's path, when it can be had.
    std::optional<std::filesystem::path> executable;
    // One line about a failure that does not stop the opening.
    std::function<void(std::string_view line)> report;
};

OpenedContext open_app_context(const ContextSystem& system);

// The study clock of one command: the context's time zone, the settings' hour and retention, and
// the scheduler of the memory model in use.
fernwick_core::schedule::StudyClock study_clock(const AppContext& context);

// The earlier sharing file in the data folder, imported into the store once per library folder.
std::filesystem::path earlier_sharing_file(const std::filesystem::path& data_folder);

// Keeps the agents' files of the context's library folder current (only for a folder the
// shared-deck store confirms) and records how that went in `guide_status`; a failed write goes to
// `report`, never to the caller.
void refresh_guide_files(fernwick_core::files::FileSystem& file_system,
                         fernwick_core::managed::FolderIdentities& identities, AppContext& context,
                         const std::function<void(std::string_view)>& report);

// The running program's own path (/proc/self/exe), when the system gives it; hosts pass it as
// `ContextSystem::executable`.
std::optional<std::filesystem::path> running_program_path();

// The console tool beside the executable, only when that names an existing regular file.
std::optional<std::filesystem::path> find_console_tool(fernwick_core::files::FileSystem& file_system,
                                                       const std::optional<std::filesystem::path>& executable);

class Shared final : public WatchedContext {
public:
    explicit Shared(OpenedContext opened, WatcherFactory make_watcher = platform::watch_folder_recursively,
                    ContextSystem system = {})
        : system(std::move(system)), context(std::move(opened)), library_watch(*this, std::move(make_watcher)) {}

    // What the context was opened with; the settings commands open it again and move the library
    // with it. Not changed after construction.
    const ContextSystem system;
    PoisonableMutex<OpenedContext> context;
    LibraryWatch library_watch;
    std::atomic<bool> main_window_shown{false};
    std::atomic<bool> window_translucent{false};

    // The library index's root and folder error, for the watch.
    std::optional<LibraryPlace> library_place() override;
    std::optional<bool> rescan_library_if(const std::function<bool(const LibraryPlace&)>& still) override;
};

// Runs `body` with the context locked: "internal" for a poisoned lock, "io" with the stored text
// for a context that failed to open.
template <class Body>
auto with_context(Shared& shared, Body&& body)
    -> std::expected<decltype(body(std::declval<AppContext&>())), CommandError> {
    auto guard = shared.context.lock();
    if (!guard) {
        return std::unexpected(CommandError::internal());
    }
    if (!**guard) {
        return std::unexpected(CommandError("io", (*guard)->error()));
    }
    if constexpr (std::is_void_v<decltype(body(std::declval<AppContext&>()))>) {
        body(***guard);
        return {};
    } else {
        return body(***guard);
    }
}

// Shows and focuses the window "main" the first time it is called; later calls do nothing.
void show_main_window(AppHandle& app);

}  // namespace fernwick
