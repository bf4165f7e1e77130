/*
 * Works out where the user's data and documents folders are and which interface languages the user
 * prefers. Environment::of_process copies the process's variables and settles the home folder
 * once; the other public functions work from the Environment they are given, not from the live
 * process. An absolute XDG variable goes before a default under home, and the documents folder can
 * also be named by a file read through the given file system. An empty optional means that no
 * folder can be named; whether a named folder exists is not checked.
 */
#include "fernwick_core/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace fernwick_core::known_folders {
namespace fs = std::filesystem;

namespace {

// user-dirs.dirs is a few hundred bytes; anything far larger is not one.
constexpr std::uint64_t kUserDirsLimit = 65'536;

std::optional<fs::path> home_from_password_database() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size, and the fixed size is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16'384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is not an error for getpwuid_r: it returns 0 and leaves found null,
    // so both need testing.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    // pw_dir points into the buffer, so the path must be made before the buffer goes.
    return fs::path(found->pw_dir);
}

// An absolute path from a variable; the XDG rules ignore relative ones.
std::optional<fs::path> absolute_variable(const Environment& environment, std::string_view name) {
    auto value = environment.non_empty(name);
    if (!value || !value->starts_with('/')) return std::nullopt;
    return fs::path(*value);
}

// What one line of user-dirs.dirs says about XDG_DOCUMENTS_DIR.
enum class DocumentsEntry { none, turned_off, folder };

// Reads a line of the form XDG_DOCUMENTS_DIR="$HOME/Documents" or XDG_DOCUMENTS_DIR="/abs/path",
// the shell syntax that xdg-user-dirs writes: a value in double quotes in which a backslash takes
// the next character as it is. Lines of any other shape say nothing.
DocumentsEntry parse_documents_line(std::string_view line, const std::optional<fs::path>& home, fs::path& folder) {
    constexpr std::string_view kName = "XDG_DOCUMENTS_DIR";
    auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return DocumentsEntry::none;
    line.remove_prefix(start);
    if (!line.starts_with(kName)) return DocumentsEntry::none;
    line.remove_prefix(kName.size());
    // When only blanks or nothing is left, the search gives npos; min turns that into the line's
    // length, as removing more than the line holds is undefined.
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (!line.starts_with('=')) return DocumentsEntry::none;
    line.remove_prefix(1);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (!line.starts_with('"')) return DocumentsEntry::none;
    line.remove_prefix(1);

    bool under_home = false;
    // The slash or quote after $HOME is part of the test, so that "$HOMEWORK/x" is not taken for a
    // folder under home.
    if (line.starts_with("$HOME/") || line.starts_with("$HOME\"")) {
        under_home = true;
        // Removes the five characters of $HOME and then one slash, so "$HOME/Documents" leaves the
        // relative name Documents. Joining an absolute path to home would discard home.
        line.remove_prefix(5);
        if (line.starts_with('/')) line.remove_prefix(1);
    } else if (!line.starts_with('/')) {
        return DocumentsEntry::none;
    }
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            value.push_back(line[++i]);
        } else if (line[i] == '"') {
            closed = true;
            break;
        } else {
            value.push_back(line[i]);
        }
    }
    // Without a closing quote the whole line is dropped; anything after the closing quote is
    // ignored.
    if (!closed) return DocumentsEntry::none;
    if (!under_home) {
        folder = value;
        return DocumentsEntry::folder;
    }
    while (value.ends_with('/')) value.pop_back();
    // Naming home itself, as "$HOME/" does, turns the folder off. This is settled before home is
    // needed, so it also holds when home is unknown.
    if (value.empty()) return DocumentsEntry::turned_off;
    if (!home) return DocumentsEntry::none;
    folder = *home / value;
    return DocumentsEntry::folder;
}

}  // namespace

Environment Environment::of_process() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        // Only the first equals sign splits the entry, so A=b=c gives the value b=c.
        environment.variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    // Must follow the loop, since it looks HOME up among the copied variables. An empty HOME
    // counts as unset.
    if (auto home = environment.non_empty("HOME")) {
        environment.home = fs::path(*home);
    } else {
        environment.home = home_from_password_database();
    }
    return environment;
}

// The view points into the stored variable and lasts only as long as that entry is left alone.
std::optional<std::string_view> Environment::non_empty(std::string_view name) const {
    auto found = variables.find(name);
    if (found == variables.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

std::optional<fs::path> local_application_data_folder(const Environment& environment) {
    if (auto data_home = absolute_variable(environment, "XDG_DATA_HOME")) return data_home;
    if (!environment.home) return std::nullopt;
    return *environment.home / ".local" / "share";
}

std::optional<fs::path> documents_folder(const Environment& environment, files::FileSystem& file_system) {
    std::optional<fs::path> config = absolute_variable(environment, "XDG_CONFIG_HOME");
    if (!config && environment.home) config = *environment.home / ".config";

    // The last entry wins, as when the shell reads the file.
    DocumentsEntry entry = DocumentsEntry::none;
    fs::path named;
    if (config) {
        // Asking for one byte more than the limit lets the size test tell a file of exactly 65,536
        // bytes, which is used, from a longer one, which is ignored whole.
        auto text = file_system.read_file(*config / "user-dirs.dirs", kUserDirsLimit + 1);
        if (text && text->size() <= kUserDirsLimit) {
            std::string_view rest = *text;
            while (!rest.empty()) {
                auto end = rest.find('\n');
                fs::path folder;
                auto line_entry = parse_documents_line(rest.substr(0, end), environment.home, folder);
                if (line_entry != DocumentsEntry::none) {
                    entry = line_entry;
                    named = std::move(folder);
                }
                // A last line without a newline needs its own case: npos + 1 wraps round to 0,
                // nothing would be removed and the loop would not end.
                rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            }
        }
    }
    switch (entry) {
        case DocumentsEntry::folder:
            return named;
        // Must not fall through to the default below, or a folder the user turned off would come
        // back as Documents.
        case DocumentsEntry::turned_off:
            return std::nullopt;
        case DocumentsEntry::none:
            break;
    }
    if (!environment.home) return std::nullopt;
    return *environment.home / "Documents";
}

std::vector<std::string> preferred_interface_languages(const Environment& environment) {
    std::optional<std::string_view> value;
    for (std::string_view name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        // The first variable with content decides alone; the lists are not merged.
        if ((value = environment.non_empty(name))) break;
    }
    std::vector<std::string> names;
    if (!value) return names;
    std::string_view rest = *value;
    while (true) {
        auto colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        // Cuts off the encoding and modifier: "de_DE.UTF-8" becomes "de_DE". "C.UTF-8" becomes
        // "C", which the next line drops because it names no language.
        entry = entry.substr(0, entry.find_first_of(".@"));
        if (!entry.empty() && entry != "C" && entry != "POSIX") names.emplace_back(entry);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return names;
}

}  // namespace fernwick_core::known_folders
