#include "fernwick/shared.hpp"

#include <fmt/format.h>

#include "fernwick_core/progress.hpp"

namespace fernwick {

namespace files = fernwick_core::files;
namespace memory = fernwick_core::memory;
namespace progress = fernwick_core::progress;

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

OpenedContext open_app_context(const ContextSystem& system) {
    files::FileSystem& file_system = *system.file_system;
    const auto data_folder = system.data_folder ? system.data_folder() : std::nullopt;
    if (!data_folder) {
        return std::unexpected("The local app data folder could not be found.");
    }
    if (auto created = file_system.create_directories(*data_folder); !created) {
        return std::unexpected(
            fmt::format("{} could not be created: {}", data_folder->string(), created.error().render()));
    }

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

    return AppContext{
        .data_folder = *data_folder,
        .progress_store = std::move(*progress_store),
        .memory_model = std::move(model),
        .fit_slot = {},
        .console_tool = find_console_tool(file_system, system.executable),
        .next_session = 1,
    };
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
