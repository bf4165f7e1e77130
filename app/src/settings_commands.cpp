/*
 * Provides the commands that read and save the settings. Both lock the shared context slot, which
 * holds either an open context or the error that kept it from opening. With an open context a save
 * updates it in place; otherwise the save writes the file and tries to open the context again.
 * Work for other parts of the program, such as waking the library watcher and the sharing workers,
 * waits until the lock is released.
 */
#include "fernwick/settings_commands.hpp"

#include <fmt/format.h>

#include "fernwick/command_support.hpp"
#include "fernwick/library_watch.hpp"
#include "fernwick/sharing_service.hpp"
#include "fernwick_core/managed/library_root.hpp"

namespace fernwick {

namespace json = fernwick_core::json;
namespace managed = fernwick_core::managed;
namespace settings = fernwick_core::settings;
namespace stdfs = std::filesystem;
using settings::Settings;

namespace {

constexpr std::string_view kNoDataFolder = "The local app data folder could not be found.";
constexpr std::string_view kNoDocumentsFolder = "The Documents folder could not be found.";

// What a save leaves to do once the lock is released.
struct AfterSave {
    bool library_moved = false;
};

// Without an open context no settings are held in memory, so they are read from the file, which
// lets the page show them even after opening failed.
std::expected<Json, CommandError> settings_of_failed_context(const ContextSystem& system) {
    const auto data = settings::data_folder(system.environment);
    if (!data) {
        return std::unexpected(CommandError("io", std::string(kNoDataFolder)));
    }
    auto loaded =
        settings::load_settings(*system.file_system, *data / settings::settings_file_name, system.environment);
    if (!loaded) {
        return std::unexpected(
            CommandError("io", fmt::format("The settings could not be read: {}", loaded.error().render())));
    }
    return Json{settings::serialize_settings_view(*loaded)};
}

std::expected<Json, CommandError> save_into_open_context(const ContextSystem& system, AppContext& context,
                                                         Settings wanted, AfterSave& after) {
    // Normalised before the check, so the form that is checked is the one written, kept and sent
    // back.
    wanted = settings::normalize_settings(std::move(wanted));
    if (auto checked = settings::check_settings(wanted); !checked) {
        return std::unexpected(CommandError("invalid", checked.error().render()));
    }
    auto& file_system = *system.file_system;
    const auto current_folder = settings::library_folder(context.settings, system.environment, file_system);
    const auto wanted_folder = settings::library_folder(wanted, system.environment, file_system);
    // An unknown folder on either side counts as a move. If the wanted one is unknown the save
    // fails just below; if only the current one was, the wanted folder is registered as new.
    const bool moved = !current_folder || !wanted_folder || !same_path(*current_folder, *wanted_folder);

    std::optional<fernwick_core::library::LibraryIndex> moved_library;
    if (moved) {
        if (!wanted_folder) {
            return std::unexpected(CommandError("io", std::string(kNoDocumentsFolder)));
        }
        // The new folder is registered before the settings file is written, so a folder that
        // cannot serve as the library never gets into the file.
        auto registered = managed::register_library_root(context.sharing_store, {file_system, *system.identities},
                                                         *wanted_folder, earlier_sharing_file(context.data_folder));
        if (!registered) {
            return std::unexpected(
                CommandError("io", fmt::format("{} cannot be used as the library: {}", wanted_folder->string(),
                                               registered.error().render())));
        }
        moved_library = std::move(*registered);
    }
    // context.settings and context.library change only after this write, so a failed write leaves
    // them as they were.
    if (auto written = settings::write_settings_file(file_system, context.data_folder, wanted); !written) {
        return std::unexpected(CommandError("io", written.error().render()));
    }
    // Must be worked out before the next assignment replaces the old settings it compares with.
    const bool languages_changed =
        wanted.languages != context.settings.languages || wanted.custom_languages != context.settings.custom_languages;
    context.settings = wanted;
    if (moved_library) {
        context.library = std::move(*moved_library);
        // A session's cards belong to the library it was started in, and so does the open import:
        // the page's handle of it must no longer match.
        context.study_sessions.clear();
        context.open_import.reset();
    }
    // Comes after the context has its new settings and library, because the refresh works from the
    // context.
    if (moved || languages_changed) {
        refresh_guide_files(file_system, *system.identities, context, system.report);
    }
    after.library_moved = moved;
    return Json{settings::serialize_settings_view(wanted)};
}

std::expected<Json, CommandError> save_and_reopen(const ContextSystem& system, OpenedContext& slot, Settings wanted,
                                                  AfterSave& after) {
    const auto data = settings::data_folder(system.environment);
    if (!data) {
        return std::unexpected(CommandError("io", std::string(kNoDataFolder)));
    }
    wanted = settings::normalize_settings(std::move(wanted));
    // open_app_context gets only the system and not the wanted settings, so they have to be in the
    // file before it runs.
    if (auto written = settings::write_settings_file(*system.file_system, *data, wanted); !written) {
        return std::unexpected(CommandError("io", written.error().render()));
    }
    // A failed attempt replaces the error in the slot with the new one, and the written file stays
    // for the next attempt.
    slot = open_app_context(system);
    if (!slot) {
        return std::unexpected(CommandError("io", slot.error()));
    }
    // No library was open before, so the watcher and the sharing workers must be told as if it had
    // moved.
    after.library_moved = true;
    return Json{settings::serialize_settings_view(wanted)};
}

// Chooses the way to save by the state of the slot and holds the lock for the whole save, so two
// saves cannot mix. A failed save returns before any wake-up or library-changed event.
Answer save_settings(AppHandle& app, Settings wanted) {
    const auto shared = app.states().get<Shared>();
    if (!shared) {
        return std::unexpected(CommandError::internal());
    }
    AfterSave after;
    std::expected<Json, CommandError> answer;
    {
        auto guard = shared->context.lock();
        if (!guard) {
            return std::unexpected(CommandError::internal());
        }
        OpenedContext& slot = **guard;
        answer = slot ? save_into_open_context(shared->system, *slot, std::move(wanted), after)
                      : save_and_reopen(shared->system, slot, std::move(wanted), after);
    }
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    // Runs after the guard is gone, so a woken worker that wants the context does not have to wait
    // for this thread.
    if (after.library_moved) {
        shared->library_watch.wake.signal();
        if (auto service = sharing_service(app)) {
            wake_sharing_workers(**service);
        }
    }
    // Sent after every successful save, whether or not the library moved.
    emit_library_changed(app);
    return std::move(*answer);
}

}  // namespace

std::expected<Settings, std::string> ArgDecoder<Settings>::decode(const json::Value& value) {
    // Tested here so that a wrong kind of value gets a message naming the type found; the settings
    // reader then works on text, so the value is written out again for it.
    if (!value.is_object()) {
        return std::unexpected(json::invalid_type(describe_json_value(value), "struct Settings").message);
    }
    auto read = settings::read_settings_text(json::to_text(value));
    if (!read) {
        return std::unexpected(std::move(read.error().message));
    }
    return std::move(*read);
}

void register_settings_commands(CommandTable& table) {
    table.task<>("settings", {}, [](CommandContext& command) -> Answer {
        const auto shared = command.app.states().get<Shared>();
        if (!shared) {
            return std::unexpected(CommandError::internal());
        }
        auto guard = shared->context.lock();
        if (!guard) {
            return std::unexpected(CommandError::internal());
        }
        // The guard is held to the end of the command, so the settings are not read, from memory
        // or from the file, in the middle of a save.
        if (**guard) {
            return Json{settings::serialize_settings_view((**guard)->settings)};
        }
        auto answer = settings_of_failed_context(shared->system);
        if (!answer) {
            return std::unexpected(std::move(answer.error()));
        }
        return std::move(*answer);
    });

    table.task<Settings>("save_settings", {"settings"}, [](CommandContext& command, Settings wanted) -> Answer {
        return save_settings(command.app, std::move(wanted));
    });
}

}  // namespace fernwick
