// Paths relative to the library root, shared by the texts that name files and the backups.
//
// Private to the core library.
#pragma once

#include <filesystem>
#include <optional>

namespace fernwick_core::library {

// The part of `path` after the components of `root` (empty for the root itself); none when
// `path` does not begin with every component of `root`. Compares components, not text, so
// "/lib" is not a prefix of "/library" and a trailing separator does not count.
std::optional<std::filesystem::path> relative_to_root(const std::filesystem::path& root,
                                                      const std::filesystem::path& path);

}  // namespace fernwick_core::library
