/*
 * Keeps a folder watcher on the current library root and rescans the library when something in it
 * changes. run_library_watch is the loop: each pass runs sync_library_watch on a blocking task,
 * then waits on the wake signal with a recheck interval before the next pass. Watcher callbacks go
 * to on_library_events, which rescans and signals the loop. The two sides share the locked watcher
 * slot and the `failed` and `ended` flags, and once `ended` is set no further pass is scheduled.
 */
#include "fernwick/library_watch.hpp"

#include <fmt/format.h>

#include <exception>
#include <system_error>

#include "fernwick/sharing_service.hpp"

namespace fernwick {

namespace fs = std::filesystem;

void emit_library_changed(AppHandle& app) {
    app.emit(kLibraryChangedEvent);
}

namespace {

// The components of a path, without the empty one a trailing separator leaves.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const auto& part : path) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

// The error_code overload does not throw, so a root whose status cannot be read counts as absent.
bool is_existing_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

void wake_shared_files_worker(AppHandle& app) {
    if (auto service = sharing_service(app)) {
        (*service)->files_wake.signal();
    }
}

}  // namespace

// Compares component by component, so "/a/b/" equals "/a/b". The comparison is lexical: links and
// ".." are not resolved.
bool same_path(const fs::path& a, const fs::path& b) {
    return components(a) == components(b);
}

// Only dots below the watched folder hide a path. With "/home/.x/lib" watched, "/home/.x/lib/a"
// matters and "/home/.x/lib/.git/HEAD" does not. A path outside the folder counts as mattering.
bool path_matters(const fs::path& watched, const fs::path& path) {
    const auto base = components(watched);
    const auto parts = components(path);
    if (parts.size() < base.size() || !std::equal(base.begin(), base.end(), parts.begin())) {
        return true;
    }
    for (auto it = parts.begin() + static_cast<std::ptrdiff_t>(base.size()); it != parts.end(); ++it) {
        if (it->native().starts_with('.')) {
            return false;
        }
    }
    return true;
}

// The watcher is moved out under the lock and destroyed after it, so its destructor never runs
// while the slot is held.
void stop_library_watch(LibraryWatch& watch) {
    std::unique_ptr<platform::FolderWatcher> taken;
    {
        auto slot = watch.watcher.lock_ignoring_poison();
        if (*slot) {
            taken = std::move((*slot)->second);
            slot->reset();
        }
    }
    taken.reset();
}

// `ended` must be set before the stop. A sync that locks the slot later sees the flag and installs
// nothing, and one that locked it earlier has its watcher removed here.
void end_library_watch(LibraryWatch& watch) {
    watch.ended = true;
    watch.wake.signal();
    stop_library_watch(watch);
}

void on_library_events(AppHandle& app, LibraryWatch& watch, const fs::path& watched_folder,
                       const platform::WatchBatch& batch) {
    // A batch with errors skips the filter, because its event list may not tell the whole story.
    if (batch.errors.empty()) {
        bool matters = false;
        for (const auto& event : batch.events) {
            for (const auto& path : event) {
                matters = matters || path_matters(watched_folder, path);
            }
        }
        if (!matters) {
            return;
        }
    }
    if (watch.ended) {
        return;
    }
    // The condition drops late batches from a watcher whose folder is no longer the library root.
    // No result means no rescan took place.
    const auto changed = watch.context.rescan_library_if(
        [&](const LibraryPlace& place) { return !watch.ended && same_path(place.root, watched_folder); });
    if (!changed) {
        return;
    }
    if (*changed) {
        emit_library_changed(app);
    }
    // Makes the next pass replace the watcher even though the root is the same.
    if (!batch.errors.empty()) {
        watch.failed = true;
    }
    watch.wake.signal();
    wake_shared_files_worker(app);
}

void sync_library_watch(AppHandle& app, LibraryWatch& watch) {
    if (watch.ended) {
        return;
    }
    std::optional<fs::path> watched;
    {
        auto slot = watch.watcher.lock_ignoring_poison();
        if (*slot) {
            watched = (*slot)->first;
        }
    }
    // Reads and clears in one step, so a failure reported after this point is kept for the next
    // pass.
    const bool failed = watch.failed.exchange(false);

    const auto place = watch.context.library_place();
    if (!place) {
        stop_library_watch(watch);
        return;
    }
    const fs::path root = place->root;

    if (!is_existing_folder(root)) {
        // Rescan once so that the page sees the decks go; a set folder error means it saw it.
        if (!place->folder_error) {
            const auto changed = watch.context.rescan_library_if(
                [&](const LibraryPlace& now) { return same_path(now.root, root) && !now.folder_error; });
            if (changed && *changed) {
                emit_library_changed(app);
            }
        }
        stop_library_watch(watch);
        return;
    }

    // A folder error on a root that exists again also leads to a new watcher and a rescan.
    if (!failed && watched && !place->folder_error && same_path(*watched, root)) {
        return;
    }

    // The callback keeps its own copy of the root but only references to `app` and `watch`, which
    // must outlive the watcher.
    auto made = watch.make_watcher(root, kLibraryWatchDebounce, [&app, &watch, root](platform::WatchBatch batch) {
        on_library_events(app, watch, root, batch);
    });
    if (!made) {
        // With the slot emptied, the next pass tries again although `failed` is already cleared.
        stop_library_watch(watch);
        app.report(fmt::format("fernwick: watching {} failed; will retry: {}", root.string(), made.error()));
        return;
    }
    std::unique_ptr<platform::FolderWatcher> fresh = std::move(*made);

    // The root may have moved while the watcher was being made. The new one is then dropped and
    // another pass requested.
    const auto now = watch.context.library_place();
    if (!now || !same_path(now->root, root)) {
        watch.wake.signal();
        return;
    }

    std::unique_ptr<platform::FolderWatcher> previous;
    {
        auto slot = watch.watcher.lock_ignoring_poison();
        if (watch.ended) {
            return;  // `fresh` is dropped after the lock is released, being declared before it
        }
        if (*slot) {
            previous = std::move((*slot)->second);
        }
        *slot = std::pair{root, std::move(fresh)};
    }
    previous.reset();

    // Picks up what changed while no watcher was active.
    const auto changed =
        watch.context.rescan_library_if([&](const LibraryPlace& place_now) { return same_path(place_now.root, root); });
    if (changed && *changed) {
        emit_library_changed(app);
    }
}

void run_library_watch(AppHandle& app, LibraryWatch& watch) {
    if (watch.ended) {
        return;
    }
    app.runtime().spawn_blocking([&app, &watch] {
        try {
            sync_library_watch(app, watch);
        } catch (const std::exception& error) {
            app.report(fmt::format("fernwick: library observation failed: {}", error.what()));
        } catch (...) {
            app.report("fernwick: library observation failed: unknown failure");
        }
        // The flag passed to the callback is ignored: another pass follows whatever ended the
        // wait, and also after an exception above.
        watch.wake.async_wait(app.runtime(), kLibraryWatchRecheck,
                              [&app, &watch](bool) { run_library_watch(app, watch); });
    });
}

}  // namespace fernwick
