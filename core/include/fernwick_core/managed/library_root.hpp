// Library folder identities. Every row of the store names its library by a root key, the path
// under which the library folder was first registered; `library_root` keeps, for each key, the
// canonical path and `FileId` the folder had then. Opening a library maps the chosen folder to
// its root key: a path that reaches a registered folder finds that folder's key (and so its
// replicas), while a folder that now belongs to another saved library, matches several saved
// identities or cannot be told apart from a saved library without identity is refused, so that
// replicas of one library are never attached to another folder.
//
// Thread-safety: as store.hpp. Each call runs on the caller's thread and connection.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "fernwick_core/files.hpp"
#include "fernwick_core/library.hpp"
#include "fernwick_core/managed/folder_identity.hpp"
#include "fernwick_core/managed/store.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_core::managed {

// The fixed refusals of this module (`ManagedError::Invalid`).
inline constexpr std::string_view kFolderOfAnotherLibrary =
    "the selected folder now belongs to a different saved library";
inline constexpr std::string_view kFolderMatchesSeveral =
    "the selected folder matches multiple saved library identities";
inline constexpr std::string_view kSavedPathMoved = "the saved library path no longer reaches the selected folder";
inline constexpr std::string_view kSeveralOldfernRoots = "multiple oldfern library identities refer to this folder";

// What settling a library folder needs of the system.
struct LibraryFolderAccess {
    files::FileSystem& file_system;  // creates the folder, reads the earlier sharing file
    FolderIdentities& identities;    // canonical paths and file identities
};

// Records or confirms the identity of the library `folder` and gives its root key; then imports
// the earlier sharing file (`earlier_file`, "sharing.json" in the data folder) once for that key.
// A folder seen for the first time is created when missing and registered under the one
// not-yet-imported root of the earlier file that reaches it, else under its own path. Steps 1 to 4
// of opening a library; the only writes are the new `library_root` row and the import.
Result<std::filesystem::path> settle_library_root(sqlite::Connection& connection, LibraryFolderAccess access,
                                                  const std::filesystem::path& folder,
                                                  const std::filesystem::path& earlier_file);

// The root key that settle_library_root would settle on for the existing `folder`, by the same
// checks and refusals, without writing anything: for the reader that must not change the store.
Result<std::filesystem::path> find_library_root(sqlite::Connection& connection, LibraryFolderAccess access,
                                                const std::filesystem::path& folder,
                                                const std::filesystem::path& earlier_file);

// Opens the library `folder`: settles its root key (settle_library_root), loads the projection of
// every replica of that key, and gives the index of the folder under the root key with the shared
// decks applied and the folder scanned. A refusal of the library is `ManagedError::Library`.
Result<library::LibraryIndex> register_library_root(sqlite::Connection& connection, LibraryFolderAccess access,
                                                    const std::filesystem::path& folder,
                                                    const std::filesystem::path& earlier_file);

// Nothing, or `RootAmbiguous` naming the first other root that owns replicas but has no saved
// identity (every other root with replicas when `identity` is absent) and may be this folder.
Result<void> find_other_library_roots(sqlite::Connection& connection, FolderIdentities& identities,
                                      const std::filesystem::path& folder,
                                      const std::optional<FolderIdentity>& identity);

// Whether the folder now at the root key's path is the saved one: true only when a saved identity
// exists and both the canonical path and the `FileId` equal the folder's present ones. A saved
// `file_id` that does not read back is `Metadata`.
Result<bool> check_library_root(sqlite::Connection& connection, FolderIdentities& identities,
                                const std::filesystem::path& root);

}  // namespace fernwick_core::managed
