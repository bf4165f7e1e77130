/*
 * Turns a path into its display form relative to the library, answering an io error for a path
 * that does not lie under the root.
 */
#include "fernwick/sharing/library_path.hpp"

#include "fernwick_core/library.hpp"

namespace fernwick::sharing {

std::expected<std::string, CommandError> strip_library_root(const std::filesystem::path& root,
                                                            const std::filesystem::path& path) {
    if (!fernwick_core::library::relative_to_root(root, path)) {
        return std::unexpected(CommandError("io", "prefix not found"));
    }
    return fernwick_core::library::display_path_in_library(root, path);
}

}  // namespace fernwick::sharing
