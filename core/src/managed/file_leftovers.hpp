// What a crash leaves in the program's own folders beside a library file, finished on the next run.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fernwick_core/files.hpp"
#include "fernwick_core/managed/store.hpp"

namespace fernwick_core::managed {

// Finishes what a crash left between the steps of a file operation in `folder`, one of the
// program's own folders beside a library file (a publication folder, a request's retained folder),
// under the deck's publication lock:
// - a file that a removal had already moved to its private name (ReadableFile::remove) for a name
//   `removed_name` accepts: removed when it holds `expected`, as the removal would have done; else
//   it is not the program's to remove and goes back under its own name when that is free;
// - a temporary file made for the library file `written`, still being written or not yet moved
//   into place: removed, as it only ever holds bytes the program keeps elsewhere.
// Every other name is left alone; a missing folder holds nothing.
Result<void> finish_interrupted_file_steps(files::FileSystem& file_system, const std::filesystem::path& folder,
                                          const std::function<bool(std::string_view)>& removed_name,
                                          const std::optional<std::string>& expected,
                                          const std::filesystem::path& written);

}  // namespace fernwick_core::managed
