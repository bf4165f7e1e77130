// fernctl: the console tool that checks decks and prints the schema, the guide and the library path.
#include <filesystem>
#include <iostream>
#include <system_error>

#include "src/fernctl.hpp"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    auto& file_system = fernwick_core::files::linux_file_system();
    std::error_code ignored;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ignored);
    fernctl::Context context{
        fernwick_core::known_folders::Environment::of_process(),
        file_system,
        std::cout,
        std::cerr,
        executable.empty() ? std::nullopt : std::optional(executable),
    };
    int code = fernctl::run(argc, argv, context);
    std::cout.flush();
    return code;
}
