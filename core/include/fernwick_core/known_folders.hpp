// The places and preferences the system keeps for the user, found the Linux way and shared by the
// desktop application and the console tool:
// - the local application data folder: $XDG_DATA_HOME, else ~/.local/share;
// - the Documents folder: XDG_DOCUMENTS_DIR of user-dirs.dirs in $XDG_CONFIG_HOME (else ~/.config),
//   else ~/Documents;
// - the preferred interface languages: the gettext variables LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
//
// The rules read an `Environment` value rather than the process environment, so tests hand in
// their own and never change the process's variables. No folder is created or checked for
// existence here.
//
// Thread-safety: pure functions over their arguments; `Environment::of_process` only reads the
// process environment.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick_core/files.hpp"

namespace fernwick_core::known_folders {

struct Environment {
    /// Every variable that is set, by name.
    std::map<std::string, std::string, std::less<>> variables;
    /// The user's home folder: $HOME when set and not empty, else the password database's entry
    /// for the user; none when neither names one.
    std::optional<std::filesystem::path> home;

    /// A snapshot of this process's environment.
    static Environment of_process();

    /// The value of a variable that is set and not empty.
    std::optional<std::string_view> non_empty(std::string_view name) const;
};

/// $XDG_DATA_HOME when it is an absolute path, else the home folder joined with ".local/share";
/// none without a home folder.
std::optional<std::filesystem::path> local_application_data_folder(const Environment& environment);

/// The folder that XDG_DOCUMENTS_DIR names in user-dirs.dirs, else the home folder joined with
/// "Documents". None when there is no home folder to build it from, or when the entry points at
/// the home folder itself, which is how xdg-user-dirs marks a folder the user has turned off.
/// user-dirs.dirs is read through `file_system`, at most 64 KiB of it.
std::optional<std::filesystem::path> documents_folder(const Environment& environment, files::FileSystem& file_system);

/// The user's interface languages as locale names, most preferred first, with the codeset and
/// modifier removed ("de_DE.UTF-8@euro" gives "de_DE"): the entries of the first of LANGUAGE,
/// LC_ALL, LC_MESSAGES and LANG that is set and not empty (LANGUAGE may list several, separated by
/// colons). "C" and "POSIX" name no language and are left out.
std::vector<std::string> preferred_interface_languages(const Environment& environment);

}  // namespace fernwick_core::known_folders
