// The console tool's pieces: the command line and the subcommands it runs. Each subcommand
// returns an `Outcome`: an exit code, or the message of a failure that `run` prints as the one
// line "fernctl: <message>" with exit code 2.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fernwick_core/files.hpp"
#include "fernwick_core/known_folders.hpp"
#include "fernwick_core/settings.hpp"

namespace fernctl {

inline constexpr const char* version = "0.6.27";

/// What a subcommand ended with: an exit code, or a failure to report.
struct Failure {
    std::string message;
};
using Outcome = std::variant<int, Failure>;

/// Everything a subcommand reads from outside: the environment, the file system, the streams and
/// the path of the running program.
struct Context {
    fernwick_core::known_folders::Environment environment;
    fernwick_core::files::FileSystem& file_system;
    std::ostream& out;
    std::ostream& err;
    std::optional<std::filesystem::path> executable;
};

/// The whole program: parses the command line (argv[0] names the program) and runs the subcommand.
int run(int argc, char** argv, Context& context);

// --- Locating the settings and the library ----------------------------------------------------

std::expected<fernwick_core::settings::Settings, std::string> load_tool_settings(Context& context);
std::expected<std::filesystem::path, std::string> locate_library_folder(Context& context);

// --- Subcommands ------------------------------------------------------------------------------

Outcome check_decks(Context& context, const std::vector<std::string>& files, bool json);
Outcome print_schema(Context& context);
Outcome print_guide(Context& context);
Outcome print_path(Context& context);
Outcome list_decks(Context& context);

// --- Text output ------------------------------------------------------------------------------

/// `text` padded with spaces to `width` Unicode scalar values (never cut).
std::string pad_right(std::string_view text, std::size_t width);
std::string pad_left(std::string_view text, std::size_t width);

/// Text from a deck or a path made safe for a terminal line: control characters are written as
/// escapes (\n, \t, \u{1b}, ...), so a deck cannot forge report lines or send terminal sequences;
/// bytes that are not UTF-8 become U+FFFD.
std::string printable(std::string_view text);

/// A path as text, with U+FFFD in place of what is not UTF-8.
std::string path_text(const std::filesystem::path& path);

}  // namespace fernctl
