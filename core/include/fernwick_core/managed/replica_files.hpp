// The file-level work on shared decks' library files: the per-replica publication lock, the
// bounded read, the one rule for a file that another program holds, a delete that happens only
// while the file still holds the expected bytes, and a copy that never replaces anything; and
// `MirrorStatus`, the state in which the outcomes are reported.
//
// Every file access goes through `files::FileSystem`, so tests can make a file "open
// elsewhere": Linux has no sharing violation, and the error kinds SharingViolation and
// LockViolation (the other system's codes 32 and 33) come only from a fake. The lock is a real
// flock(2) lock, which conflicts between processes and between two opens in one process.
//
// Thread-safety: plain functions on the caller's thread; the lock is what serialises, per
// replica, every job that moves a shared deck's files or reads a review source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fernwick_core/files.hpp"
#include "fernwick_core/managed/replica.hpp"
#include "fernwick_core/managed/store.hpp"
#include "fernwick_core/sqlite.hpp"

namespace fernwick_core::managed {

// The state of one shared deck's library file, in declaration order.
enum class MirrorStatus {
    Current,              // the file holds exactly the projection and no publication is pending
    Differs,              // the learner changed the file (or a stalled publication's previous)
    OpenElsewhere,        // another program holds the file
    IdentityUnconfirmed,  // the library root cannot be confirmed as the saved folder
    Cleanup,              // only a publication's leftovers remain
    Updating,             // the application has to write or confirm the file
};

// "current", "differs", "open-elsewhere", "identity-unconfirmed", "cleanup", "updating".
std::string_view mirror_status_name(MirrorStatus status);

// A bounded read stops after this many bytes, one more than any stored value may have, so that a
// larger file never equals a stored value.
inline constexpr std::uint64_t kBoundedReadLimit = kSharedValueLimit + 1;

// The folder beside the store file that holds one lock file per replica.
inline constexpr char kPublicationLockFolder[] = ".sharing-files";

inline constexpr std::string_view kNeedsPersistentStore = "file publication needs a persistent shared store";

// The open lock file of one replica with an exclusive lock on its whole length; dropping it
// releases the lock.
using PublicationLock = files::FileLock;

// The lock file's name: the 64-bit FNV-1a hash of the root key's text as 16 lower-case hex
// digits, "-", the local id and ".lock". `Invalid` kPathNotUnicode for a root without text.
Result<std::string> publication_lock_file_name(const std::filesystem::path& root, std::string_view local);

// Takes the replica's lock without waiting; none when another holder (thread, connection or
// process) has it. `Invalid` kInvalidReplica for a replica that fails validate_replica, and
// kNeedsPersistentStore for a store without a file of its own (in memory, temporary).
Result<std::optional<PublicationLock>> lock_publication_files(sqlite::Connection& connection,
                                                              files::FileSystem& file_system, const Replica& replica);

// The open file's bytes from its position, at most kBoundedReadLimit; a read interrupted by a
// signal is retried.
files::Result<std::string> read_file_bounded(files::ReadableFile& file);

// A file's bytes read bounded through one handle, or why there are none.
struct BoundedRead {
    enum class Outcome { Read, Missing, OpenElsewhere };
    Outcome outcome = Outcome::Missing;
    std::string bytes;
};

// Opens `path` and reads it bounded. A missing file and one held elsewhere are outcomes; every
// other failure, a folder or a link at the path included, is `OldfernFiles`.
Result<BoundedRead> read_file_bounded_at(files::FileSystem& file_system, const std::filesystem::path& path);

// Whether the failure means that another program holds the file (system error 32 or 33).
bool is_open_elsewhere(const files::Error& error);

// `OpenElsewhere` for a file another program holds; every other failure is `OldfernFiles`.
Result<MirrorStatus> classify_mirror_open_error(files::Error error);

// Removes the file when it holds exactly `expected`, comparing and removing through one open
// handle: true when it was removed or was missing, false when it was kept (no expected bytes,
// other bytes, not a regular file, held by another program, or replaced while it was open).
// A file without write permission is removed all the same: on Linux removing a name depends on
// its folder, not on the file's mode.
Result<bool> remove_file_if_unchanged(files::FileSystem& file_system, const std::filesystem::path& path,
                                      const std::optional<std::string>& expected);

// Removes the folder when it is empty; a folder that is missing or holds anything is left, and
// that is no failure: what someone else put into one of the program's folders (a learner's copy,
// an editor's backup, a sync tool's conflict copy) is theirs. Any other failure names the folder.
files::Result<void> remove_folder_if_empty(files::FileSystem& file_system, const std::filesystem::path& folder);

// Puts the content of `source` (whose bytes are `bytes`) at `destination` without replacing
// anything there: a hard link, else a copy through a dot-named temporary file moved without
// replacing. `Differs` when the destination holds the content or already existed; `Cleanup`
// when neither could be done, in which case nothing changed. Never an error.
MirrorStatus capture_file_copy(files::FileSystem& file_system, const std::filesystem::path& source,
                               const std::filesystem::path& destination, std::string_view bytes);

}  // namespace fernwick_core::managed
