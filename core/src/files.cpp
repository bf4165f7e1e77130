/*
 * Provides file access on Linux and builds careful writes on top of it. The operations work
 * against the abstract FileSystem, so they run alike over the Linux implementation and over the
 * wrapper that injects faults. A write fills a freshly named temporary file, syncs and closes it,
 * renames it to the target and then syncs the folder. Failures travel as values in Result, and two
 * of the rename operations retry when the error suggests that another program holds the file. The
 * wrapper counts calls by operation, asks its hooks for an error and otherwise passes the call on.
 */
#include "fernwick_core/files.hpp"
#include "fernwick_core/temporary_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

#include "fernwick_core/text.hpp"

namespace fernwick_core::files {
namespace fs = std::filesystem;

// Errors

Error Error::from_errno(int code) {
    // Gives null for a number it does not know, hence the fallback text below.
    const char* text = strerrordesc_np(code);
    return Error{ErrorKind::System, code,
                 fmt::format("{} (os error {})", text != nullptr ? text : "Unknown error", code)};
}

// The code here and in lock_violation is not an errno value, and errno has meanings of its own for
// the same numbers. Test `kind` before reading `code`, as is_not_found does.
Error Error::sharing_violation() {
    return Error{ErrorKind::SharingViolation, 32,
                 "The process cannot access the file because it is being used by another process. "
                 "(os error 32)"};
}

Error Error::lock_violation() {
    return Error{ErrorKind::LockViolation, 33,
                 "The process cannot access the file because another process has locked a portion of "
                 "the file. (os error 33)"};
}

Error Error::refused(std::string message) { return Error{ErrorKind::Refused, 0, std::move(message)}; }

bool Error::is_not_found() const { return kind == ErrorKind::System && code == ENOENT; }

bool Error::is_already_existing() const { return kind == ErrorKind::System && code == EEXIST; }

namespace {

// Reads errno at once, so no other system call may come between the failure and this call.
std::unexpected<Error> last_errno() { return std::unexpected(Error::from_errno(errno)); }

Result<void> check(int rc) {
    if (rc != 0) return last_errno();
    return {};
}

// Closes the descriptor when it goes out of scope.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    // Two owners of one number would close it twice, and the second close could hit a file opened
    // in the meantime.
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        // A negative value means a failed open or a descriptor already given away by release().
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Hands the descriptor to the caller, who has to close it from then on.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The Linux implementation

class LinuxWritableFile final : public WritableFile {
public:
    explicit LinuxWritableFile(int fd) : fd_(fd) {}
    ~LinuxWritableFile() override {
        // Covers a file dropped without close(). An error at this point is lost, so a caller who
        // needs to know calls close() first.
        if (fd_ >= 0) ::close(fd_);
    }

    // write() may take fewer bytes than offered, so the loop drops what was taken and offers the
    // rest. A signal that interrupts the call before anything is written leads to another try.
    // After an error, part of the bytes may already be in the file.
    Result<void> write(std::string_view bytes) override {
        while (!bytes.empty()) {
            ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return last_errno();
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return {};
    }

    Result<void> sync() override { return check(::fsync(fd_)); }

    // The member is set to -1 before the result is known, so the destructor cannot close a number
    // that has since been given to another file.
    Result<void> close() override {
        // The descriptor is gone after close() even when it reports a failure.
        return check(::close(std::exchange(fd_, -1)));
    }

private:
    int fd_;
};

// Declared ahead of its definition because LinuxReadableFile::remove needs it.
fs::path temporary_path(const fs::path& folder, const fs::path& target);

// Reads a regular file from the descriptor's position, stopping after `max_bytes`. A folder
// fails with EISDIR; anything else that is not a regular file is refused without blocking.
Result<std::string> read_regular_file(int fd, std::uint64_t max_bytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return last_errno();
    if (S_ISDIR(info.st_mode)) return std::unexpected(Error::from_errno(EISDIR));
    if (!S_ISREG(info.st_mode)) return std::unexpected(Error::refused("not a regular file"));

    std::string bytes;
    // A hint for the allocation; the loop goes by what read() returns, so a file that grows or
    // shrinks meanwhile is still read correctly up to the limit.
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, info.st_size + 1)));
    char chunk[64 * 1024];
    // A result of exactly `max_bytes` does not tell whether more follows. A caller who must know
    // asks for one byte more, as read_limited_file does.
    while (bytes.size() < max_bytes) {
        // Asks for no more than is left: with a limit of 100,000 bytes the first request is for
        // 65,536 and the next, after a full read, for 34,464.
        auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, max_bytes - bytes.size()));
        ssize_t got = ::read(fd, chunk, wanted);
        if (got < 0) {
            if (errno == EINTR) continue;
            return last_errno();
        }
        if (got == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

EntryType entry_type_of(mode_t mode) {
    return S_ISREG(mode) ? EntryType::File : S_ISDIR(mode) ? EntryType::Folder : S_ISLNK(mode) ? EntryType::Link
                                                                                               : EntryType::Other;
}

class LinuxReadableFile final : public ReadableFile {
public:
    // Takes over the descriptor. The path is kept for remove(), since unlinking works on names and
    // not on open files.
    LinuxReadableFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}

    Result<EntryType> type() override {
        struct stat info {};
        if (::fstat(fd_.get(), &info) != 0) return last_errno();
        return entry_type_of(info.st_mode);
    }

    Result<std::uint64_t> size() override {
        struct stat info {};
        if (::fstat(fd_.get(), &info) != 0) return last_errno();
        return static_cast<std::uint64_t>(info.st_size);
    }

    // Starts where the previous read ended, so a second call continues instead of beginning again.
    Result<std::string> read(std::uint64_t max_bytes) override { return read_regular_file(fd_.get(), max_bytes); }

    // The name is first moved to a private dot-named name beside it, never replacing anything:
    // from then on no other program can put a file under the name that is unlinked. Comparing the
    // name and unlinking it directly would lose a file saved by rename in between.
    Result<bool> remove() override {
        // Device and inode number together identify the opened file, whatever its name is by now.
        struct stat open_file {};
        if (::fstat(fd_.get(), &open_file) != 0) return last_errno();
        // The private name lies in the same folder, so the rename stays within one file system. A
        // bare file name has no parent path and uses ".".
        const fs::path aside = temporary_path(path_.has_parent_path() ? path_.parent_path() : fs::path("."), path_);
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) return last_errno();
        struct stat moved {};
        // lstat() looks at the moved entry itself: a symbolic link that had taken the name must
        // not pass for the file it points to.
        if (::lstat(aside.c_str(), &moved) == 0 && moved.st_dev == open_file.st_dev &&
            moved.st_ino == open_file.st_ino) {
            // True means that the opened file's name is gone; the false further down means that
            // the name belonged to another file.
            if (::unlink(aside.c_str()) != 0) return last_errno();
            return true;
        }
        // Another file had taken the name: it goes back, unless yet another one stands there now,
        // in which case it stays under the private name beside it.
        (void)::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
        return false;
    }

private:
    UniqueFd fd_;
    fs::path path_;
};

class LinuxFileSystem final : public FileSystem {
public:
    // Follows symbolic links, unlike open_for_reading.
    Result<std::string> read_file(const fs::path& path, std::uint64_t max_bytes) override {
        // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (fd.get() < 0) return last_errno();
        return read_regular_file(fd.get(), max_bytes);
    }

    Result<std::unique_ptr<ReadableFile>> open_for_reading(const fs::path& path) override {
        // O_NOFOLLOW makes open() fail with ELOOP when the last part of the path is a link. The
        // handle from the second open() reports Link from type(), and read() refuses it as not a
        // regular file.
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        // ELOOP: the name is a symbolic link; a handle on the link itself lets the caller see so.
        if (fd < 0 && errno == ELOOP) fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return last_errno();
        return std::make_unique<LinuxReadableFile>(fd, path);
    }

    // Uses stat() and so describes the target of a link, with links to nothing failing as not
    // found. entry_type() uses lstat() and describes the link itself.
    Result<FileStatus> status(const fs::path& path) override {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return last_errno();
        FileStatus status;
        status.type = S_ISREG(info.st_mode)   ? FileType::Regular
                      : S_ISDIR(info.st_mode) ? FileType::Directory
                                              : FileType::Other;
        status.size = static_cast<std::uint64_t>(info.st_size);
        // Seconds and nanoseconds become one number: 2 s and 5 ns give 2,000,000,005. The cast to
        // 64 bits comes before the multiplication, so the product is computed at that width.
        status.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
        return status;
    }

    Result<EntryType> entry_type(const fs::path& path) override {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return last_errno();
        return entry_type_of(info.st_mode);
    }

    Result<std::vector<FolderEntry>> list_folder(const fs::path& path) override {
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return last_errno();
        // On success the stream owns the descriptor and closedir() closes it; `fd` may still be
        // used for fstatat() until then. On failure the descriptor is still ours to close.
        DIR* folder = ::fdopendir(fd);
        if (folder == nullptr) {
            // The error is built before close(), which could overwrite errno.
            auto error = last_errno();
            ::close(fd);
            return error;
        }
        std::vector<FolderEntry> entries;
        while (true) {
            errno = 0;
            const dirent* entry = ::readdir(folder);
            if (entry == nullptr) break;  // the end, or an entry that cannot be read: stop there
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                // Some file systems do not say in the listing; ask without following links.
                struct stat info {};
                // An entry that cannot be examined, for example because it was removed after being
                // listed, is left out instead of failing the whole listing.
                if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
                // DT_FIFO stands for the remaining kinds here; it becomes EntryType::Other below.
                type = S_ISREG(info.st_mode)   ? DT_REG
                       : S_ISDIR(info.st_mode) ? DT_DIR
                       : S_ISLNK(info.st_mode) ? DT_LNK
                                               : DT_FIFO;
            }
            entries.push_back(FolderEntry{std::string(name), type == DT_REG   ? EntryType::File
                                                             : type == DT_DIR ? EntryType::Folder
                                                             : type == DT_LNK ? EntryType::Link
                                                                              : EntryType::Other});
        }
        ::closedir(folder);
        return entries;
    }

    // realpath() fails when part of the path does not exist, so this cannot be used for a file
    // still to be created. With a null buffer it allocates the result, which has to be freed with
    // free().
    Result<fs::path> canonical(const fs::path& path) override {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) return last_errno();
        fs::path result(resolved);
        std::free(resolved);
        return result;
    }

    // Folders that already exist are no error, so callers need not look first.
    Result<void> create_directories(const fs::path& path) override {
        std::error_code error;
        fs::create_directories(path, error);
        if (error) return std::unexpected(Error::from_errno(error.value()));
        return {};
    }

    // O_EXCL makes creating and checking one step: a name already taken, even by a link that leads
    // nowhere, gives EEXIST. is_already_existing() recognises that error, and write_temporary_file
    // then tries another name. The mode is reduced by the process's umask.
    Result<std::unique_ptr<WritableFile>> create_new_file(const fs::path& path) override {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) return last_errno();
        return std::make_unique<LinuxWritableFile>(fd);
    }

    // The target name switches from the old file to the new one in a single step. Both paths must
    // be on the same file system.
    Result<void> rename_replacing(const fs::path& from, const fs::path& to) override {
        return check(::rename(from.c_str(), to.c_str()));
    }

    Result<void> rename_no_replace(const fs::path& from, const fs::path& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
        // These two codes say that the no-replace rename is not available. Other failures,
        // including EEXIST for a target that is already there, are real answers and go back to the
        // caller. The link() below refuses a taken name as well, so the rule holds on both ways.
        if (errno != EINVAL && errno != ENOSYS) return last_errno();
        // The file system cannot rename without replacing; a hard link can.
        if (::link(from.c_str(), to.c_str()) != 0) return last_errno();
        ::unlink(from.c_str());
        return {};
    }

    Result<void> hard_link(const fs::path& from, const fs::path& to) override {
        return check(::link(from.c_str(), to.c_str()));
    }

    Result<void> remove_file(const fs::path& path) override { return check(::unlink(path.c_str())); }

    Result<void> remove_empty_folder(const fs::path& path) override { return check(::rmdir(path.c_str())); }

    // Syncing a folder makes its entries durable, such as a name created by a rename; syncing a
    // file covers its content.
    Result<void> sync_directory(const fs::path& path) override {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) return last_errno();
        return check(::fsync(fd.get()));
    }

    // There are three outcomes: an error, an empty optional when somebody else holds the lock, and
    // a FileLock when it was obtained. The call does not wait for the holder. The lock file is
    // created if needed and is not removed here.
    Result<std::optional<FileLock>> try_lock_exclusive(const fs::path& path) override {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
        if (fd.get() < 0) return last_errno();
        int rc;
        do {
            rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            // LOCK_NB turns a held lock into this code, which is an expected answer and not a
            // failure.
            if (errno == EWOULDBLOCK) return std::optional<FileLock>();
            return last_errno();
        }
        // release() passes the descriptor to the FileLock. Without it, UniqueFd would close the
        // descriptor on return and drop the lock at once.
        return std::optional<FileLock>(FileLock(fd.release()));
    }

    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

// Writing through a temporary file

// A fresh name beside the target: ".french.json.4242.1f0c5e9a7b3d2c11.tmp". The
// leading dot keeps it out of library scans; the random part means no other
// writer shares it and nobody can plant something at it in advance.
// The part of a temporary name that comes from the target's name.
std::string temporary_stem(const fs::path& target) {
    // write_temporary_file builds names from this stem and is_temporary_name_of compares against
    // it, so a change here also decides which existing temporary files are recognised.
    std::string name = target.filename().string();
    if (!text::is_valid_utf8(name)) name = "file";
    // Keeps the whole name within the 255 bytes a folder entry may have.
    if (name.size() > 200) name.resize(200);
    return name;
}

fs::path temporary_path(const fs::path& folder, const fs::path& target) {
    std::random_device random;
    // Two 32-bit draws make one 64-bit number, which the format below pads to 16 hexadecimal
    // digits. temporary_target_name relies on that fixed width.
    std::uint64_t suffix = (std::uint64_t{random()} << 32) | random();
    return folder / fmt::format(".{}.{}.{:016x}.tmp", temporary_stem(target), ::getpid(), suffix);
}

Result<fs::path> parent_folder(const fs::path& target) {
    // Refuses paths such as "/" or "decks/", which name no file to write.
    if (!target.has_filename()) return std::unexpected(Error::refused("the path has no parent folder"));
    fs::path parent = target.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// The shared sequence of the writers: temporary file in `temporary_folder` (the
// target's folder unless given), then `put_in_place` moves it to the target.
template <typename PutInPlace>
Result<void> write_through_temporary_file(FileSystem& file_system, const fs::path& path, std::string_view bytes,
                                          const std::optional<fs::path>& temporary_folder, PutInPlace put_in_place) {
    // The target's folder is created when missing. A separate temporary folder is not created here
    // and must already exist.
    auto folder = parent_folder(path);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (auto made = file_system.create_directories(*folder); !made) return made;
    auto temporary = write_temporary_file(file_system, temporary_folder.value_or(*folder), path, bytes);
    if (!temporary) return std::unexpected(std::move(temporary.error()));
    // The temporary file is removed when it cannot be placed, and the placement's error is
    // reported even if the removal fails too.
    if (auto placed = put_in_place(*temporary, path); !placed) {
        (void)file_system.remove_file(*temporary);
        return placed;
    }
    // Makes the rename itself survive a power loss. The target already holds the
    // new bytes, so a folder that cannot be synced (some file systems refuse) is
    // not reported as a failed write.
    (void)file_system.sync_directory(*folder);
    return {};
}

// EACCES and EPERM can come from a holder that will soon let go or from missing rights, and the
// code does not tell which. Both are therefore retried, and a lasting refusal is returned once the
// waits are used up.
bool held_by_another_program(const Error& error) {
    return error.kind == ErrorKind::SharingViolation || error.kind == ErrorKind::LockViolation ||
           (error.kind == ErrorKind::System && (error.code == EACCES || error.code == EPERM));
}

}  // namespace

// Undoes the name built by temporary_path: ".french.json.4242.1f0c5e9a7b3d2c11.tmp" gives
// "french.json". A name that differs in one part gives nullopt. The result is the stem, which for
// a long or invalid target name is not the full name.
std::optional<std::string> temporary_target_name(std::string_view name) {
    // ".{target}.{pid}.{16 hexadecimal digits}.tmp", read from its end.
    constexpr std::string_view kSuffix = ".tmp";
    constexpr std::size_t kRandomDigits = 16;
    if (!name.starts_with('.') || !name.ends_with(kSuffix)) return std::nullopt;
    name.remove_prefix(1);
    name.remove_suffix(kSuffix.size());
    // The random digits and the dot before them need 17 characters; this check also keeps the
    // substr() below within the name.
    if (name.size() < kRandomDigits + 1) return std::nullopt;
    const std::string_view random = name.substr(name.size() - kRandomDigits);
    if (!std::all_of(random.begin(), random.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    name.remove_suffix(kRandomDigits);
    if (!name.ends_with('.')) return std::nullopt;
    name.remove_suffix(1);
    // Searches from the end because the target's name may contain dots itself: in
    // "french.json.4242" the last dot separates the process id.
    const auto dot = name.rfind('.');
    // Refuses a name with no dot left, with an empty target part or with an empty process id.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    const std::string_view process = name.substr(dot + 1);
    if (!std::all_of(process.begin(), process.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::string(name.substr(0, dot));
}

bool is_temporary_name_of(std::string_view name, const fs::path& target) {
    const auto stem = temporary_target_name(name);
    // The stem is computed from the target in the same way as when the file was named, so a
    // 250-byte target name still matches its shortened form.
    return stem && *stem == temporary_stem(target);
}

Result<fs::path> write_temporary_file(FileSystem& file_system, const fs::path& folder, const fs::path& target,
                                      std::string_view bytes) {
    // Something already at a random name was planted there: take another.
    constexpr int kNameAttempts = 8;
    fs::path temporary;
    Result<std::unique_ptr<WritableFile>> file;
    // Another name is tried just when the chosen one is taken. Other errors, such as a missing
    // folder or a full disk, would come back under a new name too and end the loop.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        temporary = temporary_path(folder, target);
        file = file_system.create_new_file(temporary);
        if (file || !file.error().is_already_existing()) break;
    }
    if (!file) return std::unexpected(std::move(file.error()));

    auto written = (*file)->write(bytes);
    // The content is synced before the caller renames the file; otherwise a power loss could leave
    // the target's name on a file whose bytes had not reached the disk.
    if (written) written = (*file)->sync();
    // Closed even when writing or syncing failed. The earlier error is kept, and a failed close
    // counts just when the steps before it succeeded.
    auto closed = (*file)->close();
    if (written && !closed) written = std::move(closed);
    if (!written) {
        (void)file_system.remove_file(temporary);
        return std::unexpected(std::move(written.error()));
    }
    return temporary;
}

// FileLock

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// Drops the lock this object holds before taking over the other one. The source is left with -1,
// so its destructor closes nothing, and assigning an object to itself keeps the lock.
FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// The lock belongs to the opened file, so closing the descriptor is what releases it.
FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

// One shared instance, created on first use and holding no data of its own.
FileSystem& linux_file_system() {
    static LinuxFileSystem instance;
    return instance;
}

// Operations

Result<std::string> read_limited_file(FileSystem& file_system, const fs::path& path) {
    // Asks for one byte above the limit: a file of exactly the limit passes, while a larger one
    // returns limit + 1 bytes and is refused without being read to its end.
    auto bytes = file_system.read_file(path, kFileSizeLimit + 1);
    if (bytes && bytes->size() > kFileSizeLimit) {
        return std::unexpected(
            Error::refused(fmt::format("the file is larger than {} MB", kFileSizeLimit / (1024 * 1024))));
    }
    return bytes;
}

// Makes one attempt more than there are waits. Success or an error of another kind returns at
// once, and the result of the last attempt is returned whatever it is.
Result<void> replace_file_with_retries(FileSystem& file_system, const fs::path& from, const fs::path& to) {
    auto renamed = file_system.rename_replacing(from, to);
    for (auto wait : kReplaceRetryWaits) {
        if (renamed || !held_by_another_program(renamed.error())) return renamed;
        file_system.sleep(wait);
        renamed = file_system.rename_replacing(from, to);
    }
    return renamed;
}

// Retries like replace_file_with_retries, but a target that already exists ends it at once with an
// error, since that is no sign of a file being held.
Result<void> move_file_with_retries(FileSystem& file_system, const fs::path& from, const fs::path& to) {
    auto renamed = file_system.rename_no_replace(from, to);
    for (auto wait : kReplaceRetryWaits) {
        if (renamed || !held_by_another_program(renamed.error())) return renamed;
        file_system.sleep(wait);
        renamed = file_system.rename_no_replace(from, to);
    }
    return renamed;
}

// A reader of the target finds either the complete old content or the complete new one. If the
// rename fails to the end, the old file is still in place.
Result<void> write_file_atomically(FileSystem& file_system, const fs::path& path, std::string_view bytes) {
    return write_through_temporary_file(file_system, path, bytes, std::nullopt,
                                        [&](const fs::path& temporary, const fs::path& target) {
                                            return replace_file_with_retries(file_system, temporary, target);
                                        });
}

// The target appears with its full content or not at all. A taken name gives an error that
// is_already_existing() recognises, and backup_before_format_change depends on that. No retries
// are made here.
Result<void> create_file_without_replacing(FileSystem& file_system, const fs::path& path, std::string_view bytes) {
    return write_through_temporary_file(file_system, path, bytes, std::nullopt,
                                        [&](const fs::path& temporary, const fs::path& target) {
                                            return file_system.rename_no_replace(temporary, target);
                                        });
}

// `temporary_folder` must be on the target's file system, because neither a rename nor a hard link
// can cross to another one.
Result<void> create_file_without_replacing_via(FileSystem& file_system, const fs::path& temporary_folder,
                                               const fs::path& path, std::string_view bytes) {
    return write_through_temporary_file(file_system, path, bytes, temporary_folder,
                                        [&](const fs::path& temporary, const fs::path& target) {
                                            return file_system.rename_no_replace(temporary, target);
                                        });
}

// The fault-injecting file system

class InjectingWritableFile final : public WritableFile {
public:
    // Keeps a reference to the file system that made it, so that one has to outlive the file.
    InjectingWritableFile(FaultInjectingFileSystem& owner, fs::path path, std::unique_ptr<WritableFile> base)
        : owner_(owner), path_(std::move(path)), base_(std::move(base)) {}

    Result<void> write(std::string_view bytes) override {
        // An injected error comes before the real call, so none of the bytes of this call reach
        // the file.
        if (auto error = owner_.injected(Operation::Write, path_)) return std::unexpected(std::move(*error));
        return base_->write(bytes);
    }
    Result<void> sync() override {
        if (auto error = owner_.injected(Operation::Sync, path_)) return std::unexpected(std::move(*error));
        return base_->sync();
    }
    Result<void> close() override {
        if (auto error = owner_.injected(Operation::Close, path_)) {
            (void)base_->close();  // like the system's close: the handle is gone either way
            return std::unexpected(std::move(*error));
        }
        return base_->close();
    }

private:
    FaultInjectingFileSystem& owner_;
    fs::path path_;
    std::unique_ptr<WritableFile> base_;
};

class InjectingReadableFile final : public ReadableFile {
public:
    InjectingReadableFile(FaultInjectingFileSystem& owner, fs::path path, std::unique_ptr<ReadableFile> base)
        : owner_(owner), path_(std::move(path)), base_(std::move(base)) {}

    // type() and size() go straight to the real file: they are not counted and no hook can make
    // them fail.
    Result<EntryType> type() override { return base_->type(); }
    Result<std::uint64_t> size() override { return base_->size(); }
    Result<std::string> read(std::uint64_t max_bytes) override {
        if (auto error = owner_.injected(Operation::ReadOpenFile, path_)) return std::unexpected(std::move(*error));
        return base_->read(max_bytes);
    }
    Result<bool> remove() override {
        if (auto error = owner_.injected(Operation::RemoveOpenFile, path_)) return std::unexpected(std::move(*error));
        return base_->remove();
    }

private:
    FaultInjectingFileSystem& owner_;
    fs::path path_;
    std::unique_ptr<ReadableFile> base_;
};

// Hooks add up: a new one joins those already set for the operation and does not replace them.
void FaultInjectingFileSystem::before(Operation operation, Hook hook) {
    hooks_.emplace(operation, std::move(hook));
}

// The end is fixed on the wrapper's own clock, which moves in sleep() and not with real time. A
// hold of 100 ms set at 0 refuses at 60 ms and lets the call through at 100 ms.
void FaultInjectingFileSystem::hold(const fs::path& target, std::chrono::milliseconds duration, Error error) {
    auto until = elapsed_ + duration;
    // Target, end and error are copied into the hook because it runs long after hold() has
    // returned.
    Hook refuse = [this, target, until, error](const fs::path& path) -> std::optional<Error> {
        if (path == target && elapsed_ < until) return error;
        return std::nullopt;
    };
    // Reading, renaming, linking and removing are refused, as by a program that holds the file.
    // Status queries and folder listings still work.
    for (auto operation : {Operation::ReadFile, Operation::OpenForReading, Operation::RenameReplacing,
                           Operation::RenameNoReplace, Operation::HardLink, Operation::RemoveFile,
                           Operation::RemoveOpenFile}) {
        before(operation, refuse);
    }
}

// Includes calls that a hook made fail, and gives 0 for an operation not yet called.
int FaultInjectingFileSystem::calls(Operation operation) const {
    auto found = calls_.find(operation);
    return found == calls_.end() ? 0 : found->second;
}

std::optional<Error> FaultInjectingFileSystem::injected(Operation operation, const fs::path& path) {
    // Counted before the hooks run, so a hook that asks calls() already sees the current call.
    ++calls_[operation];
    auto [first, last] = hooks_.equal_range(operation);
    for (auto hook = first; hook != last; ++hook) {
        // The first error wins and later hooks are not asked. A hook without an error lets the
        // search go on.
        if (auto error = hook->second(path)) return error;
    }
    return std::nullopt;
}

Result<std::string> FaultInjectingFileSystem::read_file(const fs::path& path, std::uint64_t max_bytes) {
    if (auto error = injected(Operation::ReadFile, path)) return std::unexpected(std::move(*error));
    return base_.read_file(path, max_bytes);
}

Result<std::unique_ptr<ReadableFile>> FaultInjectingFileSystem::open_for_reading(const fs::path& path) {
    if (auto error = injected(Operation::OpenForReading, path)) return std::unexpected(std::move(*error));
    auto file = base_.open_for_reading(path);
    if (!file) return file;
    // The handle is wrapped as well, so reading and removing through it pass the hooks under the
    // path it was opened with.
    return std::make_unique<InjectingReadableFile>(*this, path, std::move(*file));
}

Result<EntryType> FaultInjectingFileSystem::entry_type(const fs::path& path) {
    if (auto error = injected(Operation::ReadEntryType, path)) return std::unexpected(std::move(*error));
    return base_.entry_type(path);
}

Result<FileStatus> FaultInjectingFileSystem::status(const fs::path& path) {
    if (auto error = injected(Operation::Status, path)) return std::unexpected(std::move(*error));
    return base_.status(path);
}

Result<std::vector<FolderEntry>> FaultInjectingFileSystem::list_folder(const fs::path& path) {
    if (auto error = injected(Operation::ListFolder, path)) return std::unexpected(std::move(*error));
    return base_.list_folder(path);
}

Result<fs::path> FaultInjectingFileSystem::canonical(const fs::path& path) {
    if (auto error = injected(Operation::Canonical, path)) return std::unexpected(std::move(*error));
    return base_.canonical(path);
}

Result<void> FaultInjectingFileSystem::create_directories(const fs::path& path) {
    if (auto error = injected(Operation::CreateDirectories, path)) return std::unexpected(std::move(*error));
    return base_.create_directories(path);
}

Result<std::unique_ptr<WritableFile>> FaultInjectingFileSystem::create_new_file(const fs::path& path) {
    if (auto error = injected(Operation::CreateNewFile, path)) return std::unexpected(std::move(*error));
    auto file = base_.create_new_file(path);
    if (!file) return file;
    // Wrapped so that write, sync and close can be made to fail separately, each under its own
    // operation.
    return std::make_unique<InjectingWritableFile>(*this, path, std::move(*file));
}

Result<void> FaultInjectingFileSystem::rename_replacing(const fs::path& from, const fs::path& to) {
    // The hooks see the destination, here and in the two methods below, so hold() on a target also
    // stops a temporary file from being moved onto it.
    if (auto error = injected(Operation::RenameReplacing, to)) return std::unexpected(std::move(*error));
    return base_.rename_replacing(from, to);
}

Result<void> FaultInjectingFileSystem::rename_no_replace(const fs::path& from, const fs::path& to) {
    if (auto error = injected(Operation::RenameNoReplace, to)) return std::unexpected(std::move(*error));
    return base_.rename_no_replace(from, to);
}

Result<void> FaultInjectingFileSystem::hard_link(const fs::path& from, const fs::path& to) {
    if (auto error = injected(Operation::HardLink, to)) return std::unexpected(std::move(*error));
    return base_.hard_link(from, to);
}

Result<void> FaultInjectingFileSystem::remove_file(const fs::path& path) {
    if (auto error = injected(Operation::RemoveFile, path)) return std::unexpected(std::move(*error));
    return base_.remove_file(path);
}

Result<void> FaultInjectingFileSystem::remove_empty_folder(const fs::path& path) {
    if (auto error = injected(Operation::RemoveEmptyFolder, path)) return std::unexpected(std::move(*error));
    return base_.remove_empty_folder(path);
}

Result<void> FaultInjectingFileSystem::sync_directory(const fs::path& path) {
    if (auto error = injected(Operation::SyncDirectory, path)) return std::unexpected(std::move(*error));
    return base_.sync_directory(path);
}

Result<std::optional<FileLock>> FaultInjectingFileSystem::try_lock_exclusive(const fs::path& path) {
    if (auto error = injected(Operation::TryLockExclusive, path)) return std::unexpected(std::move(*error));
    return base_.try_lock_exclusive(path);
}

// Returns at once: the wait is recorded and the wrapper's clock moves on by it. That is how the
// retry loops get past a hold() without real waiting.
void FaultInjectingFileSystem::sleep(std::chrono::milliseconds duration) {
    sleeps_.push_back(duration);
    elapsed_ += duration;
}

}  // namespace fernwick_core::files
