// A recursive, debounced watcher of one folder, on inotify.
//
// The watcher keeps one inotify watch per folder of the tree and adds the folders that appear
// later (their files already present are reported as changed, since they arrived before the
// watch did). Paths are held back until they have been quiet for the debounce time and then
// handed to the handler together, as one batch; a failure of the watcher itself (the kernel's
// event queue overflowed, the limit of watches was reached, the watched folder was removed or
// moved away) is handed over at once as a batch of errors, after which the owner should build
// a new watcher.
//
// `Debouncer` is the pure part, driven by whatever clock the caller has.
//
// Thread-safety: the handler runs on the watcher's own thread, one batch at a time. Destroying
// the watcher stops that thread; no handler call starts after the destructor has returned.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fernwick/runtime.hpp"

namespace fernwick::platform {

// Either the paths that changed (each event with the one or two paths it concerns) or the
// watcher's own errors.
struct WatchBatch {
    std::vector<std::vector<std::filesystem::path>> events;
    std::vector<std::string> errors;
};

using WatchHandler = std::function<void(WatchBatch batch)>;

// Holds each changed path until nothing more happened to it for `quiet`; errors wait for nothing.
class Debouncer {
public:
    explicit Debouncer(Duration quiet) : quiet_(quiet) {}

    void add(const std::filesystem::path& path, SteadyTime now);
    void add_error(std::string error) { errors_.push_back(std::move(error)); }

    // When the next batch is due, if anything waits.
    std::optional<SteadyTime> next_due() const;
    // The errors if any wait, else the paths that have been quiet long enough, in the order
    // they first changed; nothing when neither.
    std::optional<WatchBatch> take_ready(SteadyTime now);

private:
    struct Pending {
        SteadyTime last_change;
        std::uint64_t first_seen;
    };

    Duration quiet_;
    std::map<std::filesystem::path, Pending> pending_;
    std::vector<std::string> errors_;
    std::uint64_t arrivals_ = 0;
};

class FolderWatcher {
public:
    virtual ~FolderWatcher() = default;
};

// Makes an inotify watcher of `folder` and everything below it, with `quiet` as the debounce
// time. The error is the system's text.
std::expected<std::unique_ptr<FolderWatcher>, std::string> watch_folder_recursively(const std::filesystem::path& folder,
                                                                                    Duration quiet,
                                                                                    WatchHandler handler);

}  // namespace fernwick::platform
