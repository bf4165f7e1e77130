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

}  // namespace fernwick_core::managed
