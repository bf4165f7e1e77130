// The subcommands that print what the tool knows without reading decks: the schema, the guide and
// the library folder, and the locating steps every subcommand shares.
#include <ostream>

#include "fernctl.hpp"
#include "fernwick_core/deck_schema.hpp"
#include "fernwick_core/guide.hpp"

namespace fernctl {

namespace settings = fernwick_core::settings;

// Shared by print_guide and locate_library_folder. The data folder has to be found first, because
// the settings file is looked up inside it; each step that fails gives its own message.
std::expected<settings::Settings, std::string> load_tool_settings(Context& context) {
    auto data_folder = settings::data_folder(context.environment);
    if (!data_folder) return std::unexpected("the local app data folder could not be found");
    auto loaded = settings::load_settings(context.file_system, *data_folder / settings::settings_file_name,
                                          context.environment);
    if (!loaded) return std::unexpected("the settings could not be read: " + loaded.error().message);
    return std::move(*loaded);
}

// Settings are loaded first because the choice of folder depends on them, so unreadable settings
// also make the library impossible to locate.
std::expected<std::filesystem::path, std::string> locate_library_folder(Context& context) {
    auto loaded = load_tool_settings(context);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    auto folder = settings::library_folder(*loaded, context.environment, context.file_system);
    if (!folder) return std::unexpected("the Documents folder could not be found");
    return std::move(*folder);
}

// Needs neither settings nor a library, so it works even where the other subcommands fail.
Outcome print_schema(Context& context) {
    context.out << fernwick_core::deck_schema::deck_json_schema();
    return 0;
}

// The guide depends on the configured languages, hence the settings. `executable` may be empty
// when the program's own path could not be read.
Outcome print_guide(Context& context) {
    auto loaded = load_tool_settings(context);
    if (!loaded) return Failure{std::move(loaded.error())};
    context.out << fernwick_core::guide::render_agents_guide(loaded->languages, loaded->custom_languages,
                                                             context.executable);
    return 0;
}

// Prints the folder as located, without the canonical step that file_reports adds.
Outcome print_path(Context& context) {
    auto folder = locate_library_folder(context);
    if (!folder) return Failure{std::move(folder.error())};
    context.out << path_text(*folder) << "\n";
    return 0;
}

}  // namespace fernctl
