// File access for deck files and the data folder. Every operating-system call on
// these files goes through one narrow interface, `FileSystem`: the Linux
// implementation does the real work, and `FaultInjectingFileSystem` wraps any
// implementation to fail chosen calls, hold files as another program would and
// sleep in virtual time, so tests can reach every failure path.
//
// On top of the interface sit the operations the rest of the program uses:
// a bounded read (`read_limited_file`), the one way a file is replaced
// (`write_file_atomically`, with `replace_file_with_retries`), creation that
// never replaces an existing file (`create_file_without_replacing`) and an
// exclusive lock that is tried without waiting (`FileSystem::try_lock_exclusive`).
//
// Thread-safety: the Linux implementation holds no state and may be used from
// any number of threads. A FaultInjectingFileSystem is for one test thread.
// Nothing here serialises two writers of the same target: the last rename wins.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fernwick_core::files {

enum class ErrorKind {
    System,            // `code` is an errno value
    SharingViolation,  // another program holds the file open (code 32); Linux has no such
                       // failure, so only a fake reports it
    LockViolation,     // another program locked the file (code 33); likewise
    Refused,           // refused by this module (size limit, shape of the path); code 0
};

struct Error {
    ErrorKind kind = ErrorKind::System;
    int code = 0;
    std::string message;

    // "No such file or directory (os error 2)": the system's text and its number.
    static Error from_errno(int code);
    static Error sharing_violation();
    static Error lock_violation();
    static Error refused(std::string message);

    bool is_not_found() const;
    bool is_already_existing() const;
    const std::string& render() const { return message; }
};

template <typename T>
using Result = std::expected<T, Error>;

enum class FileType { Regular, Directory, Other };

// What a folder listing says of one of its entries, without following links.
enum class EntryType { File, Folder, Link, Other };

struct FolderEntry {
    std::string name;  // the entry's name as the file system holds it (any bytes but '/')
    EntryType type = EntryType::Other;
};

struct FileStatus {
    FileType type = FileType::Other;
    std::uint64_t size = 0;
    // Last modification, nanoseconds since 1970; only compared for equality.
    std::int64_t modified_ns = 0;

    bool operator==(const FileStatus&) const = default;
};

// A file being written. Closing it (or destroying it) releases the handle.
class WritableFile {
public:
    virtual ~WritableFile() = default;
    // Writes all of `bytes` at the current end.
    virtual Result<void> write(std::string_view bytes) = 0;
    // Forces the written bytes to the disk.
    virtual Result<void> sync() = 0;
    virtual Result<void> close() = 0;
};

// A file opened for reading. The final name of its path is not followed when it is a symbolic
// link: the handle then stands for the link itself, which reports `EntryType::Link` and cannot be
// read. Closing it (or destroying it) releases the handle.
class ReadableFile {
public:
    virtual ~ReadableFile() = default;
    // What the handle stands for, asked of the open handle (not of the path again).
    virtual Result<EntryType> type() = 0;
    // The file's length in bytes, as the open handle's metadata gives it (nothing is read).
    virtual Result<std::uint64_t> size() = 0;
    // Reads from the current position to the end, stopping after `max_bytes`. Anything but a
    // regular file is refused without blocking.
    virtual Result<std::string> read(std::uint64_t max_bytes) = 0;
    // Removes the name the file was opened under, while this handle stays open. Linux cannot
    // remove a file through its handle, so the name is removed only while it still names this
    // same file (device and inode): false when another file has taken the name meanwhile, which
    // is left alone.
    virtual Result<bool> remove() = 0;
};

// An exclusive lock on a whole file, held until this object goes. It is taken
// with flock, so it conflicts between processes and between two opens of the
// file in one process.
class FileLock {
public:
    explicit FileLock(int fd) : fd_(fd) {}
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    int fd_ = -1;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Reads a regular file from its start, stopping after `max_bytes`. Anything
    // else (a folder, a FIFO, a device) is refused without blocking.
    virtual Result<std::string> read_file(const std::filesystem::path& path,
                                          std::uint64_t max_bytes) = 0;
    // Opens a file for reading (see ReadableFile); O_NONBLOCK, so a FIFO does not hang it.
    virtual Result<std::unique_ptr<ReadableFile>> open_for_reading(const std::filesystem::path& path) = 0;
    // Status of what the path names, following symbolic links.
    virtual Result<FileStatus> status(const std::filesystem::path& path) = 0;
    // What the path names itself, a symbolic link not followed.
    virtual Result<EntryType> entry_type(const std::filesystem::path& path) = 0;
    // The entries of a folder ("." and ".." left out) in the order the file system
    // lists them. Entries that cannot be read while listing are left out.
    virtual Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path) = 0;
    // The absolute path of what the path names, every link and "." or ".." resolved;
    // fails when it does not exist.
    virtual Result<std::filesystem::path> canonical(const std::filesystem::path& path) = 0;
    // Creates the folder and its missing ancestors; an existing folder is fine.
    virtual Result<void> create_directories(const std::filesystem::path& path) = 0;
    // Creates a new file for writing; fails when anything, a symbolic link
    // included, is already at the path.
    virtual Result<std::unique_ptr<WritableFile>> create_new_file(const std::filesystem::path& path) = 0;
    // Renames `from` to `to`, replacing `to` in one step when it exists.
    virtual Result<void> rename_replacing(const std::filesystem::path& from,
                                          const std::filesystem::path& to) = 0;
    // Renames `from` to `to`; fails when `to` exists, which is never replaced.
    virtual Result<void> rename_no_replace(const std::filesystem::path& from,
                                           const std::filesystem::path& to) = 0;
    // Makes `to` a second name of the file `from`; fails when `to` exists.
    virtual Result<void> hard_link(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual Result<void> remove_file(const std::filesystem::path& path) = 0;
    // Removes an empty folder; fails (ENOTEMPTY) when anything is left in it.
    virtual Result<void> remove_empty_folder(const std::filesystem::path& path) = 0;
    // Forces the folder's entries (names created, renamed, removed) to the disk.
    virtual Result<void> sync_directory(const std::filesystem::path& path) = 0;
    // Opens the file (created when missing, never truncated) and takes an
    // exclusive lock on it without waiting; nullopt when another holder has it.
    virtual Result<std::optional<FileLock>> try_lock_exclusive(const std::filesystem::path& path) = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// The process's Linux implementation.
FileSystem& linux_file_system();

// The largest deck file and the largest value stored from one: 8 MiB.
inline constexpr std::uint64_t kFileSizeLimit = 8'388'608;

// Reads the whole file; a file of more than kFileSizeLimit bytes fails with
// "the file is larger than 8 MB". At most kFileSizeLimit + 1 bytes are read.
Result<std::string> read_limited_file(FileSystem& file_system, const std::filesystem::path& path);

// The waits between attempts of `replace_file_with_retries`: up to six retries,
// about 1.4 s in all.
inline constexpr std::chrono::milliseconds kReplaceRetryWaits[] = {
    std::chrono::milliseconds(15),  std::chrono::milliseconds(40),  std::chrono::milliseconds(90),
    std::chrono::milliseconds(180), std::chrono::milliseconds(360), std::chrono::milliseconds(720),
};

// Renames `from` over `to`. While the failure is one that another program's hold
// on the file explains (permission denied, sharing or lock violation) it waits and
// tries again; the last failure is returned.
Result<void> replace_file_with_retries(FileSystem& file_system, const std::filesystem::path& from,
                                       const std::filesystem::path& to);

// Renames `from` to `to` like replace_file_with_retries, with the same waits, but never replaces
// anything at `to`: then the error is one for which `is_already_existing()` holds.
Result<void> move_file_with_retries(FileSystem& file_system, const std::filesystem::path& from,
                                    const std::filesystem::path& to);

// Replaces the file at `path` with `bytes` so that it holds either the old or the
// new bytes at every moment, a crash included: the bytes go to a new temporary
// file beside the target (a unique name beginning with a dot), are forced to the
// disk and then renamed over the target. The target's folder is created when
// missing. On failure the target is unchanged and the temporary file is gone.
Result<void> write_file_atomically(FileSystem& file_system, const std::filesystem::path& path,
                                   std::string_view bytes);

// Puts `bytes` at `path` only if nothing is there yet, the same way as
// write_file_atomically but never replacing: when something exists at `path`
// the result is an error for which `is_already_existing()` holds.
Result<void> create_file_without_replacing(FileSystem& file_system, const std::filesystem::path& path,
                                           std::string_view bytes);

// Writes `bytes` into a new file in `folder` with a unique name made from `target`'s (beginning
// with a dot), with the mode a new file gets (0666 less the umask), and forces them to the disk:
// the first half of write_file_atomically, for callers that rename the file themselves. Nothing is
// left behind on failure.
Result<std::filesystem::path> write_temporary_file(FileSystem& file_system, const std::filesystem::path& folder,
                                                   const std::filesystem::path& target, std::string_view bytes);

// The calls of FileSystem, named for fault injection.
enum class Operation {
    ReadFile,
    OpenForReading,
    ReadOpenFile,
    RemoveOpenFile,
    Status,
    ReadEntryType,
    ListFolder,
    Canonical,
    CreateDirectories,
    CreateNewFile,
    Write,
    Sync,
    Close,
    RenameReplacing,
    RenameNoReplace,
    HardLink,
    RemoveFile,
    RemoveEmptyFolder,
    SyncDirectory,
    TryLockExclusive,
};

// Wraps a FileSystem. Before each call it runs the hooks registered for that
// operation with the call's path (for renames and links the destination; for
// Write, Sync, Close, ReadOpenFile and RemoveOpenFile the file's path); the first error a hook returns becomes
// the call's result and the wrapped file system is not called. A hook may also
// act, for example plant a file, and return nothing. sleep() only advances a
// virtual clock.
class FaultInjectingFileSystem final : public FileSystem {
public:
    using Hook = std::function<std::optional<Error>(const std::filesystem::path& path)>;

    explicit FaultInjectingFileSystem(FileSystem& base) : base_(base) {}

    void before(Operation operation, Hook hook);
    // Acts like another program that holds `target` open without sharing for
    // `duration` of virtual time from now: reading, opening, renaming onto,
    // linking to and removing `target` fail with `error` meanwhile.
    void hold(const std::filesystem::path& target, std::chrono::milliseconds duration,
              Error error = Error::sharing_violation());

    std::chrono::milliseconds elapsed() const { return elapsed_; }
    const std::vector<std::chrono::milliseconds>& sleeps() const { return sleeps_; }
    // How many times each operation was called (refused calls included).
    int calls(Operation operation) const;

    Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) override;
    Result<std::unique_ptr<ReadableFile>> open_for_reading(const std::filesystem::path& path) override;
    Result<FileStatus> status(const std::filesystem::path& path) override;
    Result<EntryType> entry_type(const std::filesystem::path& path) override;
    Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path) override;
    Result<std::filesystem::path> canonical(const std::filesystem::path& path) override;
    Result<void> create_directories(const std::filesystem::path& path) override;
    Result<std::unique_ptr<WritableFile>> create_new_file(const std::filesystem::path& path) override;
    Result<void> rename_replacing(const std::filesystem::path& from,
                                  const std::filesystem::path& to) override;
    Result<void> rename_no_replace(const std::filesystem::path& from,
                                   const std::filesystem::path& to) override;
    Result<void> hard_link(const std::filesystem::path& from, const std::filesystem::path& to) override;
    Result<void> remove_file(const std::filesystem::path& path) override;
    Result<void> remove_empty_folder(const std::filesystem::path& path) override;
    Result<void> sync_directory(const std::filesystem::path& path) override;
    Result<std::optional<FileLock>> try_lock_exclusive(const std::filesystem::path& path) override;
    void sleep(std::chrono::milliseconds duration) override;

private:
    friend class InjectingWritableFile;
    friend class InjectingReadableFile;
    // Counts the call and runs the hooks of `operation` for `path`: the error to
    // report, if any.
    std::optional<Error> injected(Operation operation, const std::filesystem::path& path);

    FileSystem& base_;
    std::multimap<Operation, Hook> hooks_;
    std::map<Operation, int> calls_;
    std::chrono::milliseconds elapsed_{0};
    std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace fernwick_core::files
