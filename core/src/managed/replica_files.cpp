/*
 * Performs the file steps behind replicas: locking a publication, reading and removing mirrored
 * files, clearing up after interrupted steps and keeping a copy of a file. Removal goes by
 * content: a file is deleted only if its bytes equal the expected ones, and the clean-up of
 * interrupted removals runs the same comparison again. A missing file or one held open by another
 * program is mostly an ordinary outcome with its own value, while other file errors become managed
 * errors through file_failure. Bounded reads tie the parts together, since a result as long as the
 * limit may be only the start of a file.
 */
#include "fernwick_core/managed/replica_files.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cerrno>

#include "fernwick_core/hash.hpp"
#include "fernwick_core/text.hpp"
#include "fernwick_core/temporary_files.hpp"
#include "managed/file_leftovers.hpp"
#include "managed/statements.hpp"

namespace fernwick_core::managed {
namespace {

using statements::file_failure;

// The file of the connection's main database; none for an in-memory or temporary store.
std::optional<std::filesystem::path> store_file(sqlite::Connection& connection) {
    const char* name = sqlite3_db_filename(connection.handle(), "main");
    // SQLite gives a null or empty name when no file backs the database. A name that is not valid
    // UTF-8 counts as no file too, so locking then reports kNeedsPersistentStore.
    if (name == nullptr || *name == '\0' || !text::is_valid_utf8(name)) return std::nullopt;
    return std::filesystem::path(name);
}

}  // namespace

std::string_view mirror_status_name(MirrorStatus status) {
    switch (status) {
        case MirrorStatus::Current:
            return "current";
        case MirrorStatus::Differs:
            return "differs";
        case MirrorStatus::OpenElsewhere:
            return "open-elsewhere";
        case MirrorStatus::IdentityUnconfirmed:
            return "identity-unconfirmed";
        case MirrorStatus::Cleanup:
            return "cleanup";
        case MirrorStatus::Updating:
            return "updating";
    }
    // Reached only by a value outside the listed cases.
    return "updating";
}

// The hash keeps equal local names under different roots apart. A hash of 0x1f with local "notes"
// gives "000000000000001f-notes.lock". The local name goes in verbatim, so the caller must have
// validated it.
Result<std::string> publication_lock_file_name(const std::filesystem::path& root, std::string_view local) {
    auto root_text = shared_path_str(root);
    if (!root_text) return std::unexpected(std::move(root_text.error()));
    return fmt::format("{:016x}-{}.lock", hash::fnv1a_64(*root_text), local);
}

// The lock file lives in a folder beside the database, so every process using the same store
// competes for the same file. Validation comes first because the replica's local name becomes part
// of that file's name.
Result<std::optional<PublicationLock>> lock_publication_files(sqlite::Connection& connection,
                                                              files::FileSystem& file_system, const Replica& replica) {
    if (auto valid = validate_replica(replica); !valid) return std::unexpected(ManagedError::invalid(kInvalidReplica));
    auto store = store_file(connection);
    if (!store) return std::unexpected(ManagedError::invalid(kNeedsPersistentStore));
    auto name = publication_lock_file_name(replica.root, replica.local);
    if (!name) return std::unexpected(std::move(name.error()));
    auto folder = store->parent_path() / kPublicationLockFolder;
    if (auto made = file_system.create_directories(folder); !made) return file_failure(std::move(made.error()));
    auto lock = file_system.try_lock_exclusive(folder / *name);
    if (!lock) return file_failure(std::move(lock.error()));
    return std::move(*lock);
}

files::Result<std::string> read_file_bounded(files::ReadableFile& file) {
    return file.read(kBoundedReadLimit);
}

// Only a failed open is sorted into Missing or OpenElsewhere; once the file is open, a failing
// read is an error.
Result<BoundedRead> read_file_bounded_at(files::FileSystem& file_system, const std::filesystem::path& path) {
    auto file = file_system.open_for_reading(path);
    if (!file) {
        if (file.error().is_not_found()) return BoundedRead{BoundedRead::Outcome::Missing, {}};
        if (is_open_elsewhere(file.error())) return BoundedRead{BoundedRead::Outcome::OpenElsewhere, {}};
        return file_failure(std::move(file.error()));
    }
    auto bytes = read_file_bounded(**file);
    if (!bytes) return file_failure(std::move(bytes.error()));
    return BoundedRead{BoundedRead::Outcome::Read, std::move(*bytes)};
}

bool is_open_elsewhere(const files::Error& error) {
    return error.kind == files::ErrorKind::SharingViolation || error.kind == files::ErrorKind::LockViolation;
}

Result<MirrorStatus> classify_mirror_open_error(files::Error error) {
    if (is_open_elsewhere(error)) return MirrorStatus::OpenElsewhere;
    return file_failure(std::move(error));
}

// True means nothing is left under the path, whether removed now or already gone; false means the
// file was kept. Type check, read and removal share one open file, so the removal is asked of the
// very file whose bytes were compared.
Result<bool> remove_file_if_unchanged(files::FileSystem& file_system, const std::filesystem::path& path,
                                      const std::optional<std::string>& expected) {
    auto file = file_system.open_for_reading(path);
    if (!file) {
        if (file.error().is_not_found()) return true;
        if (is_open_elsewhere(file.error())) return false;
        return file_failure(std::move(file.error()));
    }
    // A folder or a link under the name holds no bytes that could equal the expected ones.
    auto type = (*file)->type();
    if (!type) return file_failure(std::move(type.error()));
    if (*type != files::EntryType::File) return false;
    auto bytes = read_file_bounded(**file);
    if (!bytes) return file_failure(std::move(bytes.error()));
    // Without expected bytes an existing file is always kept.
    if (!expected || *bytes != *expected) return false;
    auto removed = (*file)->remove();
    if (!removed) {
        if (removed.error().is_not_found()) return true;
        if (is_open_elsewhere(removed.error())) return false;
        return file_failure(std::move(removed.error()));
    }
    return *removed;
}

// A missing folder and one that still has entries both count as success, so callers may try this
// after each removal.
files::Result<void> remove_folder_if_empty(files::FileSystem& file_system, const std::filesystem::path& folder) {
    auto removed = file_system.remove_empty_folder(folder);
    if (removed || removed.error().is_not_found()) return {};
    files::Error error = std::move(removed.error());
    // POSIX lets a system report a non-empty folder with either code.
    if (error.kind == files::ErrorKind::System && (error.code == ENOTEMPTY || error.code == EEXIST)) return {};
    // The system's text alone would not say which of the program's folders is stuck.
    error.message = fmt::format("{}: {}", folder.string(), error.message);
    return std::unexpected(std::move(error));
}

Result<void> finish_interrupted_file_steps(files::FileSystem& file_system, const std::filesystem::path& folder,
                                          const std::function<bool(std::string_view)>& removed_name,
                                          const std::optional<std::string>& expected,
                                          const std::filesystem::path& written) {
    auto entries = file_system.list_folder(folder);
    if (!entries) {
        if (entries.error().is_not_found()) return {};
        return file_failure(std::move(entries.error()));
    }
    for (const files::FolderEntry& entry : *entries) {
        if (entry.type != files::EntryType::File) continue;
        const std::filesystem::path leftover = folder / entry.name;
        // Unfinished writes of the written file go without a comparison. Testing for them first
        // keeps them from being taken for interrupted removals and renamed back.
        if (files::is_temporary_name_of(entry.name, written)) {
            if (auto removed = file_system.remove_file(leftover); !removed && !removed.error().is_not_found()) {
                return file_failure(std::move(removed.error()));
            }
            continue;
        }
        // A removal of a leftover that was itself cut short leaves a private name of a private name.
        auto target = files::temporary_target_name(entry.name);
        // Unwraps until no private form is left: a private name of a private name of "a.md" yields
        // first the inner private name, then "a.md". Stopping early would test and restore the
        // wrong name.
        for (auto inner = target; inner; inner = files::temporary_target_name(*inner)) target = inner;
        if (!target || !removed_name(*target)) continue;
        // A removal moved the file to this name once its bytes were compared; the same comparison
        // decides again, so nothing is removed that the removal would have kept.
        auto removed = remove_file_if_unchanged(file_system, leftover, expected);
        if (!removed) return std::unexpected(std::move(removed.error()));
        if (*removed) continue;
        // The file was kept, so it gets its own name back. If that name is taken again, the newer
        // file stays and the leftover remains beside it; a leftover that is gone or open elsewhere
        // does not stop the loop either.
        auto restored = file_system.rename_no_replace(leftover, folder / *target);
        if (!restored && !restored.error().is_already_existing() && !restored.error().is_not_found() &&
            !is_open_elsewhere(restored.error())) {
            return file_failure(std::move(restored.error()));
        }
    }
    return {};
}

// Differs means something now exists at the destination, Cleanup that no copy could be made. File
// errors are folded into Cleanup, so the caller gets no cause.
MirrorStatus capture_file_copy(files::FileSystem& file_system, const std::filesystem::path& source,
                               const std::filesystem::path& destination, std::string_view bytes) {
    // A copy's temporary file is made beside the source, in the program's own folder.
    auto linked = file_system.hard_link(source, destination);
    // An existing destination is left as it is, so a repeated call never overwrites an earlier
    // copy.
    if (linked || linked.error().is_already_existing()) return MirrorStatus::Differs;
    // Bytes that reach the read limit may lack the file's end, and a copy written from them could
    // be cut short. The hard link has no such limit, which is why it is tried first.
    if (bytes.size() >= kBoundedReadLimit) return MirrorStatus::Cleanup;
    if (!destination.has_parent_path()) return MirrorStatus::Cleanup;
    auto copied = files::create_file_without_replacing_via(file_system, source.parent_path(), destination, bytes);
    if (copied || copied.error().is_already_existing()) return MirrorStatus::Differs;
    return MirrorStatus::Cleanup;
}

}  // namespace fernwick_core::managed
