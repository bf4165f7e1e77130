/*
 * Watches a folder tree through inotify and hands its changes to a callback in batches, once a
 * path has been quiet long enough. InotifyWatcher needs a watch per folder, because inotify does
 * not descend by itself, and maps watch numbers to paths. Its thread polls, turns events into
 * paths, keeps the map in step with folders that come and go, and feeds the Debouncer, whose next
 * due time limits the following wait. Once start() has launched that thread, it alone uses the map
 * and the debouncer, so neither has a lock.
 */
#include "fernwick/platform/folder_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace fernwick::platform {

namespace fs = std::filesystem;

// --- Debouncer -------------------------------------------------------------------------------

void Debouncer::add(const fs::path& path, SteadyTime now) {
    // A path gets its number at its first change; later changes move only the time. With a quiet
    // time of 200 ms, changes at 0 and 150 ms make the path due at 350 ms, still in its first
    // place.
    auto [entry, inserted] = pending_.try_emplace(path, Pending{now, arrivals_});
    if (inserted) {
        ++arrivals_;
    } else {
        entry->second.last_change = now;
    }
}

std::optional<SteadyTime> Debouncer::next_due() const {
    if (!errors_.empty()) {
        return SteadyTime::min();
    }
    std::optional<SteadyTime> due;
    for (const auto& [path, pending] : pending_) {
        const SteadyTime at = pending.last_change + quiet_;
        if (!due || at < *due) {
            due = at;
        }
    }
    return due;
}

// Errors go out first and alone, so a caller must repeat the call until it gives nothing to get
// the ready paths as well.
std::optional<WatchBatch> Debouncer::take_ready(SteadyTime now) {
    WatchBatch batch;
    if (!errors_.empty()) {
        batch.errors.swap(errors_);
        return batch;
    }
    std::vector<std::pair<std::uint64_t, fs::path>> ready;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.last_change + quiet_ <= now) {
            ready.emplace_back(it->second.first_seen, it->first);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    if (ready.empty()) {
        return std::nullopt;
    }
    // pending_ is keyed by path, so the order of first arrival has to be restored here.
    std::sort(ready.begin(), ready.end());
    for (auto& [order, path] : ready) {
        batch.events.push_back({std::move(path)});
    }
    return batch;
}

// --- The inotify watcher -----------------------------------------------------------------------

namespace {

// The last two are flags, not events: IN_ONLYDIR makes adding a watch fail with ENOTDIR on
// anything but a folder, which add_folder relies on, and IN_EXCL_UNLINK stops events for files
// unlinked but still open.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string system_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

class InotifyWatcher final : public FolderWatcher {
public:
    InotifyWatcher(int inotify, int stop, fs::path root, Duration quiet, WatchHandler handler)
        : inotify_(inotify), stop_(stop), root_(std::move(root)), debouncer_(quiet), handler_(std::move(handler)) {}

    ~InotifyWatcher() override {
        // There is no thread if start() failed. Otherwise the eventfd wakes poll, and the join
        // comes before the closes so that run() never uses a closed descriptor. The handler runs
        // on that thread, so it must not destroy the watcher.
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
            thread_.join();
        }
        ::close(inotify_);
        ::close(stop_);
    }

    // Watches the root (following a link there, as the folder the learner chose) and its tree.
    std::expected<void, std::string> start() {
        const int root_watch = ::inotify_add_watch(inotify_, root_.c_str(), kFolderEvents);
        if (root_watch < 0) {
            return std::unexpected(system_text(errno));
        }
        root_watch_ = root_watch;
        folders_[root_watch] = root_;
        std::vector<fs::path> ignored;
        if (auto added = watch_below(root_, ignored); !added) {
            return added;
        }
        // Started last: folders_ is filled without a lock until here, and events arriving
        // meanwhile wait in the inotify queue.
        thread_ = std::thread([this] { run(); });
        return {};
    }

private:
    // Adds a watch for every folder below `folder` (links not followed) and collects the files
    // found there. A failure to list a folder that has just gone is not an error.
    std::expected<void, std::string> watch_below(const fs::path& folder, std::vector<fs::path>& found) {
        std::error_code error;
        fs::directory_iterator it(folder, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            const fs::path path = it->path();
            found.push_back(path);
            std::error_code type_error;
            // is_directory follows links, so a link to a folder needs the second test; following
            // it could leave the tree or loop.
            if (!it->is_directory(type_error) || it->is_symlink(type_error)) {
                continue;
            }
            if (auto added = add_folder(path, found); !added) {
                return added;
            }
        }
        return {};
    }

    std::expected<void, std::string> add_folder(const fs::path& folder, std::vector<fs::path>& found) {
        const int watch = ::inotify_add_watch(inotify_, folder.c_str(), kFolderEvents | IN_DONT_FOLLOW);
        if (watch < 0) {
            // The folder went, or something else took its name, after it was listed. Any other
            // error ends the whole walk: start() then fails, while handle() reports it and keeps
            // the watches made so far.
            if (errno == ENOENT || errno == ENOTDIR) {
                return {};
            }
            if (errno == ENOSPC) {
                return std::unexpected("the limit of watched folders was reached");
            }
            return std::unexpected(system_text(errno));
        }
        // The watch exists before the folder is listed, so a file made in between is not missed.
        // Watching the same folder again gives the same number, and this then only renews its
        // path.
        folders_[watch] = folder;
        return watch_below(folder, found);
    }

    // Forgets the watches of a folder that moved away or went, and of everything below it.
    void forget_folder(const fs::path& folder) {
        for (auto it = folders_.begin(); it != folders_.end();) {
            // Compares whole path components: /a/b matches /a/b/c but not /a/bc. A watch follows
            // its folder through a move, so one kept here would go on reporting under the old
            // path.
            const auto [first, last] =
                std::mismatch(folder.begin(), folder.end(), it->second.begin(), it->second.end());
            if (first == folder.end() && it->first != root_watch_) {
                ::inotify_rm_watch(inotify_, it->first);
                it = folders_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void handle(const inotify_event& event, SteadyTime now) {
        if (event.mask & IN_Q_OVERFLOW) {
            debouncer_.add_error("the watcher's event queue overflowed");
            return;
        }
        const auto folder = folders_.find(event.wd);
        // Events queued before forget_folder removed their watch still arrive, as does the
        // IN_IGNORED which that removal causes.
        if (folder == folders_.end()) {
            return;
        }
        if (event.wd == root_watch_ && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
            debouncer_.add(root_, now);
            debouncer_.add_error("the watched folder was removed or moved");
            return;
        }
        if (event.mask & IN_IGNORED) {
            folders_.erase(folder);
            return;
        }
        // This is a copy because the branches below change folders_, which can invalidate
        // `folder`. An event without a name is about the watched folder itself.
        const fs::path path = event.len > 0 ? folder->second / event.name : folder->second;
        debouncer_.add(path, now);
        if (!(event.mask & IN_ISDIR)) {
            return;
        }
        if (event.mask & (IN_MOVED_FROM | IN_DELETE)) {
            forget_folder(path);
        } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            // Files made in a new folder before its watch exists give no event, so everything the
            // walk finds counts as changed. Paths that also get an event merge in the debouncer.
            std::vector<fs::path> found;
            if (auto added = add_folder(path, found); !added) {
                debouncer_.add_error(added.error());
            }
            for (const auto& inside : found) {
                debouncer_.add(inside, now);
            }
        }
    }

    void run() {
        alignas(inotify_event) char buffer[64 * 1024];
        while (true) {
            int timeout_ms = -1;
            if (const auto due = debouncer_.next_due()) {
                // Rounded up, so that 0.4 ms left waits 1 ms; a wait of 0 would spin until the
                // path is due.
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
                timeout_ms = static_cast<int>(std::max<std::int64_t>(0, wait.count()));
            }
            pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
                debouncer_.add_error(system_text(errno));
            }
            // Stopping comes first: changes still in their quiet time are dropped.
            if (fds[1].revents != 0) {
                return;
            }
            if (fds[0].revents & POLLIN) {
                const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
                const SteadyTime now = std::chrono::steady_clock::now();
                for (ssize_t offset = 0; offset < length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                    handle(*event, now);
                    offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            // Errors and paths come in separate batches, hence the loop. No events are read until
            // the handler returns.
            while (auto batch = debouncer_.take_ready(std::chrono::steady_clock::now())) {
                handler_(std::move(*batch));
            }
        }
    }

    int inotify_;
    int stop_;
    fs::path root_;
    int root_watch_ = -1;
    std::unordered_map<int, fs::path> folders_;
    Debouncer debouncer_;
    WatchHandler handler_;
    std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<FolderWatcher>, std::string> watch_folder_recursively(const fs::path& folder,
                                                                                    Duration quiet,
                                                                                    WatchHandler handler) {
    const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0) {
        return std::unexpected(system_text(errno));
    }
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    if (stop < 0) {
        const int error = errno;
        ::close(inotify);
        return std::unexpected(system_text(error));
    }
    // The watcher owns both descriptors from here, so a failed start closes them through its
    // destructor.
    auto watcher = std::make_unique<InotifyWatcher>(inotify, stop, folder, quiet, std::move(handler));
    if (auto started = watcher->start(); !started) {
        return std::unexpected(started.error());
    }
    return watcher;
}

}  // namespace fernwick::platform
