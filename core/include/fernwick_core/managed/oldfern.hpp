// The earlier sharing file `sharing.json`: the replicas the program kept in one JSON file before
// the store existed. Its replicas move into `replica` once per library root key, recorded in
// `oldfern_migration`; the file itself is only ever read, and the replicas of other libraries
// stay in it for the day their library is opened.
//
// Thread-safety: as store.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "fernwick_core/files.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/store.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_core::managed {

inline constexpr char kOldfernFileName[] = "sharing.json";
inline constexpr std::uint64_t kOldfernFileLimit = 67'108'864;

// The replicas of the file in file order, not yet checked; a missing file is an empty list.
// A file over 64 MiB or unreadable is `OldfernFiles`; one that is not the record
// {"replicas": [...]} (or [[...]]) is `Metadata`.
Result<std::vector<Replica>> read_oldfern_sharing_file(files::FileSystem& file_system,
                                                       const std::filesystem::path& path);

// Whether the replicas of the root key were imported already.
Result<bool> oldfern_migration_done(sqlite::Connection& connection, const std::filesystem::path& root);

// Imports, in one `BEGIN IMMEDIATE` transaction, the replicas of `root` (the records whose root
// is that path) and records the root key, even when there were none; does nothing when the root
// key is recorded already. A record's deck file becomes its projection and mirror base only when
// it still has the recorded hash and is a deck of that id; otherwise the replica comes without
// content and with hash 0. A replica the store holds already must have the same identity.
Result<void> migrate_oldfern_replicas(sqlite::Connection& connection, files::FileSystem& file_system,
                                      const std::filesystem::path& root, const std::vector<Replica>& replicas);

}  // namespace fernwick_core::managed
