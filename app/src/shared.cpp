/*
 * Opens all that the library needs as one AppContext and gives guarded access to it. Opening goes
 * from the data folder through the settings, the library folder and the shared-deck store to the
 * library and the progress store; the first step that fails ends it with a message. The Shared
 * methods hold the context's lock while they work and give nothing back both when the lock cannot
 * be had and when the context did not open. A flag in the same shared state lets the main window
 * be shown once.
 */
#include "fernwick/shared.hpp"

#include <fmt/format.h>

#include <sstream>

#include "fernwick_core/deck_schema.hpp"
#include "fernwick_core/managed/library_root.hpp"
#include "fernwick_core/managed/store.hpp"
#include "fernwick_core/progress.hpp"

namespace fernwick {

namespace files = fernwick_core::files;
namespace memory = fernwick_core::memory;
namespace guide = fernwick_core::guide;
namespace managed = fernwick_core::managed;
namespace progress = fernwick_core::progress;
namespace settings = fernwick_core::settings;

std::optional<std::filesystem::path> running_program_path() {
    std::error_code failed;
    // This link exists on Linux only. The overload with an error code is used so that a failed
    // read gives no path instead of throwing.
    auto path = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::filesystem::path> find_console_tool(files::FileSystem& file_system,
                                                       const std::optional<std::filesystem::path>& executable) {
    // A bare file name has no parent folder. Without this test the tool would be looked up
    // relative to the working directory.
    if (!executable || !executable->has_parent_path()) {
        return std::nullopt;
    }
    auto tool = executable->parent_path() / kConsoleToolName;
    const auto status = file_system.status(tool);
    // A folder or other special entry under the tool's name counts as no tool, just like a failed
    // status call.
    if (!status || status->type != files::FileType::Regular) {
        return std::nullopt;
    }
    return tool;
}

void refresh_guide_files(files::FileSystem& file_system, managed::FolderIdentities& identities, AppContext& context,
                         const std::function<void(std::string_view)>& report) {
    // Only a library folder that the shared-deck store confirms gets the agents' files; a store
    // that cannot answer counts as no confirmation.
    const guide::GuideRefresh refresh{
        .library_folder = context.library.root,
        .languages = context.settings.languages,
        .custom_languages = context.settings.custom_languages,
        .cli_path = context.console_tool,
        .library_root_confirmed =
            [&] {
                const auto confirmed =
                    managed::check_library_root(context.sharing_store, identities, context.library.root);
                return confirmed && *confirmed;
            },
        .deck_schema = [] { return fernwick_core::deck_schema::deck_json_schema(); },
    };
    std::ostringstream errors;
    // The outcome is kept in the context, and the error text is gathered first so that the
    // reporter can be given one line at a time. No error text means no report.
    context.guide_status = guide::refresh_library_guide_files(file_system, refresh, errors);
    std::istringstream lines(errors.str());
    for (std::string line; std::getline(lines, line);) {
        if (report) {
            report(line);
        }
    }
}

std::filesystem::path earlier_sharing_file(const std::filesystem::path& data_folder) {
    return data_folder / "sharing.json";
}

// The system's file system and identities are used without a test, so both must be set. Since the
// context is built only after the last step that can fail, a caller gets either a whole context or
// a message, never a partly filled one.
OpenedContext open_app_context(const ContextSystem& system) {
    files::FileSystem& file_system = *system.file_system;
    const auto data_folder = settings::data_folder(system.environment);
    if (!data_folder) {
        return std::unexpected("The local app data folder could not be found.");
    }
    // The settings file, the shared-deck store and the progress store all have their place under
    // this folder, so it is made before any of them is opened.
    if (auto created = file_system.create_directories(*data_folder); !created) {
        return std::unexpected(
            fmt::format("{} could not be created: {}", data_folder->string(), created.error().render()));
    }
    auto loaded = settings::load_settings(file_system, *data_folder / settings::settings_file_name, system.environment);
    if (!loaded) {
        return std::unexpected(fmt::format("The settings could not be read: {}", loaded.error().render()));
    }
    const auto library_folder = settings::library_folder(*loaded, system.environment, file_system);
    if (!library_folder) {
        return std::unexpected("The Documents folder could not be found.");
    }
    auto sharing_store = managed::open_shared_store(*data_folder / managed::kSharedStoreFileName);
    if (!sharing_store) {
        return std::unexpected(sharing_store.error().render());
    }
    // The library root is registered in the store, so the store must be open by now and can be
    // moved into the context only afterwards.
    auto library = managed::register_library_root(*sharing_store, {file_system, *system.identities}, *library_folder,
                                                  earlier_sharing_file(*data_folder));
    if (!library) {
        return std::unexpected(fmt::format("The library at {} could not be opened: {}", library_folder->string(),
                                           library.error().render()));
    }

    auto progress_store = progress::open_progress_store(file_system, *data_folder);
    if (!progress_store) {
        return std::unexpected(progress_store.error().render());
    }
    // A stored model that cannot be used is fitted again later; the defaults serve meanwhile.
    memory::MemoryModel model = memory::load_memory_model(*progress_store, [&](std::string_view line) {
        // The reporter may be unset, and calling an empty function would throw.
        if (system.report) system.report(line);
    });

    AppContext context{
        .data_folder = *data_folder,
        .settings = std::move(*loaded),
        .library = std::move(*library),
        .overview_cache = {},
        .sharing_store = std::move(*sharing_store),
        .progress_store = std::move(*progress_store),
        .memory_model = std::move(model),
        .fit_slot = {},
        .study_sessions = {},
        .time_zone = system.time_zone,
        .console_tool = find_console_tool(file_system, system.executable),
        .guide_status = guide::GuideStatus::held,
        .open_import = {},
    };
    // This comes last because it reads the library root, the languages, the console tool and the
    // store from the finished context. It also replaces the held status set just above.
    refresh_guide_files(file_system, *system.identities, context, system.report);
    return context;
}

fernwick_core::schedule::StudyClock study_clock(const AppContext& context) {
    // The clock is built anew on each call, so a changed day start, retention or memory model
    // counts from the next call on.
    return fernwick_core::schedule::make_study_clock(context.time_zone, context.settings.day_starts_at,
                                                     context.settings.retention, context.memory_model);
}

std::optional<LibraryPlace> Shared::library_place() {
    auto guard = context.lock();
    // The first test is for a lock that could not be had, the second for a context that holds an
    // opening error.
    if (!guard || !**guard) {
        return std::nullopt;
    }
    const auto& library = (**guard)->library;
    // The place is a copy, so the caller can go on using it after the lock is released.
    return LibraryPlace{.root = library.root, .folder_error = library.folder_error.has_value()};
}

std::optional<bool> Shared::rescan_library_if(const std::function<bool(const LibraryPlace&)>& still) {
    auto guard = context.lock();
    if (!guard || !**guard) {
        return std::nullopt;
    }
    auto& library = (**guard)->library;
    // The caller's test and the rescan run under one lock, so the library cannot move to another
    // folder between them. The test should work from the place it is handed, as library_place
    // would take the same lock again. An empty result means that no scan was made.
    if (!still(LibraryPlace{.root = library.root, .folder_error = library.folder_error.has_value()})) {
        return std::nullopt;
    }
    return fernwick_core::library::rescan_library(library);
}

void show_main_window(AppHandle& app) {
    const auto shared = app.states().get<Shared>();
    // The exchange reads and sets the flag in one step, so of two callers at the same moment just
    // one goes on.
    if (!shared || shared->main_window_shown.exchange(true)) {
        return;
    }
    app.show_window("main");
    app.focus_window("main");
}

}  // namespace fernwick
