// `live.sqlite`, the live store's database: opening it with its settings (busy time-out 2 s, the
// write-ahead log, full synchronisation, a cap of 512 MiB whatever the page size, a log of at most
// 16 MiB after checkpoints) and bringing its schema to version 2, one deferred transaction per
// version. A file of a newer version, one that is no database, or one that SQLite's quick check
// finds damaged, is refused before anything is written to it and is left as found.
//
// Thread-safety: only the storage thread opens and uses the connection.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "fernwick_core/sqlite.hpp"

namespace fernwick::live_store {

inline constexpr char kLiveStoreFileName[] = "live.sqlite";
inline constexpr std::int32_t kLiveSchemaVersion = 2;
inline constexpr std::int64_t kLiveStoreByteCap = 536'870'912;

// Why an opening failed; its detail stays inside the storage thread.
struct LiveOpenFailure {};

// Creates the folder and the file when missing, then sets up and migrates the file.
std::expected<fernwick_core::sqlite::Connection, LiveOpenFailure> open_live_database(
    const std::filesystem::path& path);

}  // namespace fernwick::live_store
