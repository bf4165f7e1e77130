// Temporary files on the way to a file's final name, made in a folder the caller chooses, and
// their names read back. The writers of files.hpp and ReadableFile::remove give every file they
// make on the way the same form of name, ".{target}.{pid}.{16 hexadecimal digits}.tmp", so what a
// crash leaves between two steps of either can be recognised later by its name.
//
// Thread-safety: as files.hpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fernwick_core/files.hpp"

namespace fernwick_core::files {

// As create_file_without_replacing, with the temporary file made in `temporary_folder`, a folder on
// the same file system as `path` (for instance one of the program's own, where a crash leaves the
// file for the program to find rather than in the learner's folder).
Result<void> create_file_without_replacing_via(FileSystem& file_system, const std::filesystem::path& temporary_folder,
                                               const std::filesystem::path& path, std::string_view bytes);

// The name of the target a temporary file was made for, read back from the temporary file's name
// (".french.json.4242.1f0c5e9a7b3d2c11.tmp" gives "french.json"); none for any other name.
std::optional<std::string> temporary_target_name(std::string_view name);

// Whether `name` has the form of a temporary file made for `target` (its name shortened as the
// writers shorten it).
bool is_temporary_name_of(std::string_view name, const std::filesystem::path& target);

}  // namespace fernwick_core::files
