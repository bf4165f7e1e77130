/*
 * Replaces an installed copy of the program with a signed release and restarts into it.
 * install_signed_release checks the signature, finds the versions folder, has place_release unpack
 * beside the existing versions and rename the result into place, then forks a child that starts
 * the new program once this process has ended. The child starts whatever "current" names, and that
 * link moves only after the new folder is complete. Failures come back as text for the caller,
 * while success ends the process.
 */
#include "fernwick/platform/self_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace fernwick::platform {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it must run before any other call that could change it, cleanup included.
std::string system_text(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Flushes the folder's own entries: syncing a file secures its contents, but a new or renamed name
// is secured by syncing the folder that holds it.
bool sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// The entry's name as relative folder steps; none when it is absolute, climbs with "..", or is
// empty. "." steps and a final "/" are dropped.
std::optional<std::vector<std::string>> relative_steps(const char* name) {
    // For example, "./bin//tool/" gives {"bin", "tool"} and "./" gives an empty list, while
    // "a/../b" gives none even though it would stay inside.
    if (name == nullptr || *name == '\0' || *name == '/') return std::nullopt;
    std::vector<std::string> steps;
    std::string_view rest(name);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto step = rest.substr(0, slash);
        if (step == "..") return std::nullopt;
        if (!step.empty() && step != ".") steps.emplace_back(step);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return steps;
}

struct ArchiveReader {
    archive* handle = archive_read_new();
    ~ArchiveReader() { archive_read_free(handle); }
};

// Creates the folders of `steps` below `root` that are missing; every one created is noted.
std::expected<void, std::string> make_folders(const fs::path& root, const std::vector<std::string>& steps,
                                              std::size_t count, std::vector<fs::path>& created) {
    fs::path path = root;
    for (std::size_t i = 0; i < count; ++i) {
        path /= steps[i];
        // The chmod after it undoes what the process's umask took from the mode. Parents enter
        // `created` before their children, an order unpack_release relies on when syncing.
        if (::mkdir(path.c_str(), 0755) == 0) {
            ::chmod(path.c_str(), 0755);
            created.push_back(path);
            continue;
        }
        struct stat info {};
        // A folder that already exists is fine, but lstat does not follow links, so a link to a
        // folder is refused just as a file is.
        if (errno != EEXIST || ::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return std::unexpected("the archive's folder \"" + path.lexically_relative(root).string() +
                                   "\" cannot be made");
        }
    }
    return {};
}

}  // namespace

// Returns the folder that holds the versions, provided the program runs from the one that
// "current" points to. For example, /opt/lib/fernwick/1.4.0/fernwick with version 1.4.0 gives
// /opt/lib/fernwick if "current" there leads to 1.4.0; other layouts are refused.
std::expected<fs::path, std::string> installed_versions_folder(const fs::path& running_program,
                                                               std::string_view running_version) {
    const std::string refusal = "this program does not run from an installed copy (<prefix>/lib/fernwick/" +
                                std::string(running_version) + "/fernwick); a build tree cannot update itself";
    const fs::path folder = running_program.parent_path();
    const fs::path versions = folder.parent_path();
    if (running_program.filename() != "fernwick" || folder.filename() != running_version ||
        versions.filename() != "fernwick" || versions.parent_path().filename() != "lib") {
        return std::unexpected(refusal);
    }
    std::error_code error;
    const fs::path link = versions / "current";
    if (!fs::is_symlink(fs::symlink_status(link, error))) return std::unexpected(refusal);
    const fs::path target = fs::read_symlink(link, error);
    if (error) return std::unexpected(refusal);
    // A relative link target counts from the folder holding the link, not from the working
    // directory.
    const fs::path resolved = fs::weakly_canonical(target.is_absolute() ? target : versions / target, error);
    if (error || resolved != fs::weakly_canonical(folder, error) || error) return std::unexpected(refusal);
    return versions;
}

// Expects `folder` to exist and unpacks below it entry by entry. A failure leaves whatever was
// written so far, and place_release removes it.
std::expected<void, std::string> unpack_release(std::string_view bytes, const fs::path& folder) {
    ArchiveReader reader;
    archive_read_support_filter_gzip(reader.handle);
    archive_read_support_format_tar(reader.handle);
    if (archive_read_open_memory(reader.handle, bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return std::unexpected("the archive cannot be read");
    }
    std::vector<fs::path> folders{folder};
    std::uint64_t total = 0;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    std::vector<char> buffer(1 << 16);
    while ((status = archive_read_next_header(reader.handle, &entry)) == ARCHIVE_OK) {
        const char* raw_name = archive_entry_pathname(entry);
        const std::string shown = raw_name == nullptr ? "" : raw_name;
        const auto steps = relative_steps(raw_name);
        if (!steps) return std::unexpected("the archive names \"" + shown + "\" outside its folder");
        if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) {
            return std::unexpected("the archive holds a link, \"" + shown + "\"");
        }
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            if (auto made = make_folders(folder, *steps, steps->size(), folders); !made) return made;
            continue;
        }
        if (type != AE_IFREG || steps->empty()) {
            return std::unexpected("the archive holds \"" + shown + "\", which is not a file or a folder");
        }
        if (auto made = make_folders(folder, *steps, steps->size() - 1, folders); !made) return made;
        const auto size = archive_entry_size(entry);
        // Subtracting cannot wrap, because total is kept at or below the limit. With 500 MiB
        // unpacked, an entry declaring 13 MiB is refused before its file is made.
        if (size < 0 || static_cast<std::uint64_t>(size) > kUnpackedReleaseLimit - total) {
            return std::unexpected("the archive unpacks to more than 512 MiB");
        }
        fs::path path = folder;
        for (const auto& step : *steps) path /= step;
        // Only whether anyone may execute the file survives from the archive: 0700 becomes 0755,
        // 0640 becomes 0644, and setuid bits are dropped.
        const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
        // O_EXCL makes a name listed twice an error instead of an overwrite.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) return std::unexpected(system_text("the archive's file \"" + shown + "\" cannot be made"));
        std::expected<void, std::string> written;
        while (written) {
            const la_ssize_t read = archive_read_data(reader.handle, buffer.data(), buffer.size());
            if (read == 0) break;
            if (read < 0) {
                written = std::unexpected("the archive is damaged at \"" + shown + "\"");
                break;
            }
            total += static_cast<std::uint64_t>(read);
            // The declared size was checked above; this counts the bytes that really came out.
            if (total > kUnpackedReleaseLimit) {
                written = std::unexpected("the archive unpacks to more than 512 MiB");
                break;
            }
            for (la_ssize_t done = 0; done < read;) {
                const auto put = ::write(fd, buffer.data() + done, static_cast<std::size_t>(read - done));
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) {
                    written = std::unexpected(system_text("\"" + shown + "\" cannot be written"));
                    break;
                }
                done += put;
            }
        }
        // Sets the mode again because umask may have cut what open was given, and syncs before the
        // folder can be renamed into place.
        if (written && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)) {
            written = std::unexpected(system_text("\"" + shown + "\" cannot be written"));
        }
        ::close(fd);
        if (!written) return written;
    }
    if (status != ARCHIVE_EOF) return std::unexpected("the archive is damaged");
    struct stat info {};
    if (::lstat((folder / "fernwick").c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::unexpected("the archive holds no program \"fernwick\"");
    }
    // Backwards, so that children are synced before the folders that hold them.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (!sync_folder(*it)) return std::unexpected(system_text("the unpacked folders cannot be synced"));
    }
    return {};
}

// Builds the link under a temporary name and renames it over "current", so a reader sees either
// the old or the new target and never a missing link. `target` is stored as given, so a bare
// version such as "1.5.0" is relative to `versions`.
std::expected<void, std::string> switch_current(const fs::path& versions, std::string_view target) {
    static std::atomic<unsigned> serial{0};
    const fs::path link = versions / (".current-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    if (::symlink(std::string(target).c_str(), link.c_str()) != 0) {
        return std::unexpected(system_text("the link to the new version cannot be made"));
    }
    if (::rename(link.c_str(), (versions / "current").c_str()) != 0) {
        auto failure = system_text("\"current\" cannot be switched");
        ::unlink(link.c_str());
        return std::unexpected(std::move(failure));
    }
    sync_folder(versions);
    return {};
}

std::expected<std::string, std::string> place_release(std::string_view archive, const fs::path& versions,
                                                      std::string_view version) {
    // The version becomes a folder name, so only digits and dots pass, and not dots alone: "1.5.0"
    // is accepted, while "", ".." and "1/5" are refused.
    if (version.empty() || version.find_first_not_of("0123456789.") != std::string_view::npos ||
        version.find_first_not_of('.') == std::string_view::npos) {
        return std::unexpected("the version \"" + std::string(version) + "\" cannot name a folder");
    }
    std::error_code error;
    const fs::path link = versions / "current";
    // The link's text is kept as it stands, so that handing it to switch_current restores it
    // exactly.
    const fs::path previous = fs::read_symlink(link, error);
    if (error) return std::unexpected("\"current\" is not a link");
    // Unpacking inside `versions` keeps the later rename on one file system, where it is a single
    // step.
    std::string incoming = (versions / ".incoming-XXXXXX").string();
    if (::mkdtemp(incoming.data()) == nullptr) return std::unexpected(system_text("no folder for the new version"));
    const fs::path unpacked = incoming;
    const auto give_up = [&](std::string why) {
        fs::remove_all(unpacked, error);
        return std::unexpected(std::move(why));
    };
    if (auto unpacked_ok = unpack_release(archive, unpacked); !unpacked_ok) return give_up(unpacked_ok.error());
    if (::chmod(unpacked.c_str(), 0755) != 0) return give_up(system_text("the new version's folder cannot be opened"));
    const fs::path target = versions / std::string(version);
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) {
        // An earlier attempt at this version: moved aside over an empty folder, then removed.
        std::string aside = (versions / ".earlier-XXXXXX").string();
        if (::mkdtemp(aside.data()) == nullptr || ::rename(target.c_str(), aside.c_str()) != 0) {
            // A name still ending in the X's was never filled in by mkdtemp, so there is no folder
            // to remove.
            if (!aside.ends_with("XXXXXX")) fs::remove_all(aside, error);
            return give_up(system_text("an earlier copy of the version cannot be moved aside"));
        }
        fs::remove_all(aside, error);
    }
    if (::rename(unpacked.c_str(), target.c_str()) != 0) {
        return give_up(system_text("the new version cannot be put in place"));
    }
    sync_folder(versions);
    if (auto switched = switch_current(versions, version); !switched) {
        fs::remove_all(target, error);
        return std::unexpected(switched.error());
    }
    return previous.string();
}

// Returns only on failure; on success the process ends through _exit, without running destructors
// or exit handlers.
std::expected<void, std::string> install_signed_release(const updates::MinisignKey& key, std::string_view signature,
                                                        std::string_view version, std::string_view archive,
                                                        const fs::path& running_program,
                                                        std::string_view running_version) {
    // Comes first, so that bytes failing the check never reach the archive parser.
    if (!updates::verify_minisign(key, signature, archive)) {
        return std::unexpected("the archive does not match its signature");
    }
    const auto versions = installed_versions_folder(running_program, running_version);
    if (!versions) return std::unexpected(versions.error());
    const auto previous = place_release(archive, *versions, version);
    if (!previous) return std::unexpected(previous.error());
    // Built before the fork because allocating memory in the child is not async-signal-safe.
    const std::string program = (*versions / "current" / "fernwick").string();
    // Taken before the fork, so that the child waits for this process even when it has ended by
    // the time the child runs.
    const int self = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
    const pid_t child = self < 0 ? -1 : ::fork();
    if (child < 0) {
        auto failure = system_text("the new version cannot be started");
        if (self >= 0) ::close(self);
        // Points "current" back at the version still running; the new version's folder stays.
        static_cast<void>(switch_current(*versions, *previous));
        return std::unexpected(std::move(failure));
    }
    // With self at 7, the child closes 3 to 6 and 8 upward, leaving the standard streams and the
    // pidfd it waits on.
    if (child == 0) {
        // Only async-signal-safe calls from here: the parent had other threads.
        ::setsid();
        // Hold nothing of the parent's (its single-instance connection above all) while waiting.
        if (self > 3) ::close_range(3, static_cast<unsigned>(self) - 1, 0);
        ::close_range(static_cast<unsigned>(self) + 1, ~0U, 0);
        // A pidfd turns readable when its process ends, here through the parent's _exit(0) below.
        // The wait has no time limit and starts again if a signal interrupts it.
        struct pollfd ended {self, POLLIN, 0};
        while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
        }
        ::close(self);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::_exit(0);
}

}  // namespace fernwick::platform
