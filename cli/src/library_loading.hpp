// How the console tool sees the library: the deck files of the library folder with the shared
// decks of the application's shared-deck store laid over them, read without changing any file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fernctl.hpp"
#include "fernwick_core/check.hpp"
#include "fernwick_core/library.hpp"

namespace fernctl {

/// The library as the desktop application would show it. Shared decks with a confirmed copy are
/// loaded entries of `index` at their files' paths; the places of shared decks without one are
/// `Unconfirmed` entries (and in `index.managed`). A folder that could not be walked is
/// `index.folder_error`, not a failure of the load.
struct LibraryView {
    fernwick_core::library::LibraryIndex index;
};

/// Locates the library and the data folder and reads the view; the error is the command's message.
std::expected<LibraryView, std::string> load_library_view(Context& context);

/// The problems of a file that the scan holds but could not use as a deck: a failed entry's
/// problems, or those recorded for a file that lost its deck id to another file. None for a
/// loaded deck, a shared deck's place and a path the scan does not hold.
std::optional<std::vector<fernwick_core::check::Problem>> not_loaded_problems(
    const fernwick_core::library::LibraryIndex& index, const std::filesystem::path& path);

/// The path relative to `folder` with "/" between components (text that is not UTF-8 replaced
/// by U+FFFD); none when the path does not lie inside the folder.
std::optional<std::string> relative_library_path(const std::filesystem::path& path,
                                                 const std::filesystem::path& folder);

/// Shared decks of the view without a confirmed copy: local deck id and place, by id.
struct UnconfirmedDeck {
    std::string local;
    std::filesystem::path path;
};
std::vector<UnconfirmedDeck> unconfirmed_shared_decks(const fernwick_core::library::LibraryIndex& index);

/// How a shared deck's place is shown: relative to the library, else the whole path.
std::string shared_deck_display_path(const fernwick_core::library::LibraryIndex& index,
                                     const std::filesystem::path& path);

}  // namespace fernctl
