// Loading the library view for `list` and `check`: locate the library, scan it reading only, and
// lay the shared decks of the application's store over the scan.
#include "library_loading.hpp"

#include <fmt/format.h>

#include "fernwick_core/settings.hpp"

namespace fernctl {

namespace library = fernwick_core::library;

std::expected<LibraryView, std::string> load_library_view(Context& context) {
    auto folder = locate_library_folder(context);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto data_folder = fernwick_core::settings::data_folder(context.environment);
    if (!data_folder) return std::unexpected("the local app data folder could not be found");

    auto canonical = context.file_system.canonical(*folder);
    if (!canonical) {
        if (canonical.error().is_not_found()) {
            return std::unexpected(
                fmt::format("no library at {} yet: open Fernwick once to create it", path_text(*folder)));
        }
        return std::unexpected("the library could not be read: " + canonical.error().render());
    }
    LibraryView view{library::LibraryIndex(*canonical, context.file_system)};
    library::rescan_library(view.index);
    return view;
}

std::optional<std::vector<fernwick_core::check::Problem>> not_loaded_problems(const library::LibraryIndex& index,
                                                                              const std::filesystem::path& path) {
    if (auto conflict = index.conflicts.find(path); conflict != index.conflicts.end()) return conflict->second;
    auto entry = index.entries.find(path);
    if (entry == index.entries.end()) return std::nullopt;
    if (const auto* failed = std::get_if<library::Failed>(&entry->second.state)) return failed->problems;
    return std::nullopt;
}

std::optional<std::string> relative_library_path(const std::filesystem::path& path,
                                                 const std::filesystem::path& folder) {
    if (!library::relative_to_root(folder, path)) return std::nullopt;
    return library::display_path_in_library(folder, path);
}

std::vector<UnconfirmedDeck> unconfirmed_shared_decks(const library::LibraryIndex& index) {
    std::vector<UnconfirmedDeck> decks;
    for (const auto& [id, place] : index.managed) {
        auto entry = index.entries.find(place);
        if (entry == index.entries.end() || std::holds_alternative<library::Unconfirmed>(entry->second.state)) {
            decks.push_back({id.str(), place});
        }
    }
    return decks;
}

std::string shared_deck_display_path(const library::LibraryIndex& index, const std::filesystem::path& path) {
    return relative_library_path(path, index.root).value_or(path_text(path));
}

}  // namespace fernctl
