// How the sharing pages name a file of the library folder: its path below the library root as
// text with "/" between folders.
//
// Thread-safety: pure functions.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "fernwick/command_error.hpp"

namespace fernwick::sharing {

// The path relative to `root`, "/" between its components, bytes that are not UTF-8 replaced by
// U+FFFD; "io" "prefix not found" for a path outside the root.
std::expected<std::string, CommandError> strip_library_root(const std::filesystem::path& root,
                                                            const std::filesystem::path& path);

}  // namespace fernwick::sharing
