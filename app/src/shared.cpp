#include "fernwick/shared.hpp"

#include <fmt/format.h>

#include <sstream>

#include "fernwick_core/deck_schema.hpp"
#include "fernwick_core/progress.hpp"

namespace fernwick {

namespace files = fernwick_core::files;
namespace memory = fernwick_core::memory;
namespace guide = fernwick_core::guide;
namespace progress = fernwick_core::progress;
namespace settings = fernwick_core::settings;

std::optional<std::filesystem::path> find_console_tool(files::FileSystem& file_system,
                                                       const std::optional<std::filesystem::path>& executable) {
    if (!executable || !executable->has_parent_path()) {
        return std::nullopt;
    }
    auto tool = executable->parent_path() / kConsoleToolName;
    const auto status = file_system.status(tool);
    if (!status || status->type != files::FileType::Regular) {
        return std::nullopt;
    }
    return tool;
}

namespace {

void refresh_guide_files(files::FileSystem& file_system, AppContext& context,
                         const std::function<void(std::string_view)>& report) {
    // Only a library folder that the shared-deck store confirms gets the agents' files; without
    // the store's answer the refresh holds.
    const guide::GuideRefresh refresh{
        .library_folder = context.library.root,
        .languages = context.settings.languages,
        .custom_languages = context.settings.custom_languages,
        .cli_path = context.console_tool,
        .library_root_confirmed = [] { return false; },
        .deck_schema = [] { return fernwick_core::deck_schema::deck_json_schema(); },
    };
    std::ostringstream errors;
    context.guide_status = guide::refresh_library_guide_files(file_system, refresh, errors);
    std::istringstream lines(errors.str());
    for (std::string line; std::getline(lines, line);) {
        if (report) {
            report(line);
        }
    }
}

}  // namespace

OpenedContext open_app_context(const ContextSystem& system) {
    files::FileSystem& file_system = *system.file_system;
    const auto data_folder = settings::data_folder(system.environment);
    if (!data_folder) {
        return std::unexpected("The local app data folder could not be found.");
    }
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
    // The shared-deck store is not part of the context yet: once it is, it is opened here and
    // registers the library folder, which gives the index with the shared decks' places applied.
    // Until then the index is the folder's own scan.
    fernwick_core::library::LibraryIndex library(*library_folder, file_system);
    fernwick_core::library::rescan_library(library);

    auto progress_store = progress::open_progress_store(file_system, *data_folder);
    if (!progress_store) {
        return std::unexpected(progress_store.error().render());
    }
    // A stored model that cannot be used is fitted again later; the defaults serve meanwhile.
    memory::MemoryModel model;
    auto stored_model = progress::read_stored_model(*progress_store);
    auto read = stored_model ? (*stored_model ? memory::memory_model_from_row(**stored_model)
                                              : progress::Result<memory::MemoryModel>(memory::MemoryModel{}))
                             : std::unexpected(stored_model.error());
    if (read) {
        model = *read;
    } else if (system.report) {
        system.report(fmt::format("fernwick: the memory model will be fitted again: {}", read.error().render()));
    }

    AppContext context{
        .data_folder = *data_folder,
        .settings = std::move(*loaded),
        .library = std::move(library),
        .progress_store = std::move(*progress_store),
        .memory_model = std::move(model),
        .fit_slot = {},
        .console_tool = find_console_tool(file_system, system.executable),
        .next_session = 1,
        .guide_status = guide::GuideStatus::held,
    };
    refresh_guide_files(file_system, context, system.report);
    return context;
}

std::optional<LibraryPlace> Shared::library_place() {
    auto guard = context.lock();
    if (!guard || !**guard) {
        return std::nullopt;
    }
    const auto& library = (**guard)->library;
    return LibraryPlace{.root = library.root, .folder_error = library.folder_error.has_value()};
}

std::optional<bool> Shared::rescan_library_if(const std::function<bool(const LibraryPlace&)>& still) {
    auto guard = context.lock();
    if (!guard || !**guard) {
        return std::nullopt;
    }
    auto& library = (**guard)->library;
    if (!still(LibraryPlace{.root = library.root, .folder_error = library.folder_error.has_value()})) {
        return std::nullopt;
    }
    return fernwick_core::library::rescan_library(library);
}

void show_main_window(AppHandle& app) {
    const auto shared = app.states().get<Shared>();
    if (!shared || shared->main_window_shown.exchange(true)) {
        return;
    }
    app.show_window("main");
    app.focus_window("main");
}

}  // namespace fernwick
