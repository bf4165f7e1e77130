// The desktop's file manager, reached over the session bus: showing a file selected in its
// folder. Blocks for at most a few seconds; call it off the main thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace fernwick::window {

// Asks the file manager that owns "org.freedesktop.FileManager1" on the session bus to show
// `path` selected in its folder. The error is the bus's text, for example when no file manager
// offers that service.
std::expected<void, std::string> show_in_file_manager(const std::filesystem::path& path);

}  // namespace fernwick::window
