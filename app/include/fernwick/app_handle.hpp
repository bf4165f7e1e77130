// The application as the commands, services and background tasks see it: its managed states,
// its events, its windows, its runtime and the system's default handler. The window host
// implements it over GTK; tests and the browser test host implement it without a display.
// Nothing behind this interface may be reached from the command bodies except through it.
//
// Thread-safety: every member may be called from any thread; implementations hand window
// operations to the thread that owns the windows and return without waiting for them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "fernwick/runtime.hpp"

namespace fernwick {

// Long-lived service objects, one per type, each living as long as the process.
class ManagedStates {
public:
    // Registers `state` unless a state of its type is there already; a state registered twice
    // keeps its first value. Answers whether `state` was stored.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        std::lock_guard lock(mutex_);
        return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
    }
    // The state of type T, or null when none is registered.
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        const auto found = states_.find(std::type_index(typeid(T)));
        if (found == states_.end()) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(found->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// What a file dialog answered: nothing (closed without a choice), a local path, or a choice
// that is not a local path (a web address, a remote location).
struct FileChoice {
    enum class Kind { none, local_path, not_local };
    Kind kind = Kind::none;
    std::filesystem::path path;  // the chosen file, for a local path
    std::string uri;             // what was chosen instead, for a choice that is not a local path

    static FileChoice nothing() { return {}; }
    static FileChoice local(std::filesystem::path path) { return {Kind::local_path, std::move(path), {}}; }
    static FileChoice not_local(std::string uri) { return {Kind::not_local, {}, std::move(uri)}; }
    bool operator==(const FileChoice&) const = default;
};

// The one named filter of a file dialog: its name and the extensions it shows, without dots.
struct FileFilter {
    std::string_view name;
    std::span<const std::string_view> extensions;
};

// The most bytes of one reported line.
inline constexpr std::size_t kReportLineLimit = 512;

// `line` as one line: every C0 and C1 control character (line breaks included) and DEL replaced
// by a space, then cut to at most kReportLineLimit bytes without splitting a UTF-8 sequence.
std::string clean_report_line(std::string_view line);

class AppHandle {
public:
    using Listener = std::function<void(std::string_view payload_json)>;

    virtual ~AppHandle() = default;

    virtual ManagedStates& states() = 0;
    virtual Runtime& runtime() = 0;

    // Sends the event with a JSON payload ("null" for none) to every page; a failure to deliver
    // is ignored.
    virtual void emit(std::string_view event, std::string_view payload_json = "null") = 0;
    // Calls `listener` for every later event of that name, from the page or from emit().
    virtual void listen(std::string_view event, Listener listener) = 0;

    // Queues `job` on the thread that runs the windows' event loop and returns without waiting;
    // false, with the job dropped, once that loop takes no more jobs.
    virtual bool post_to_main_thread(std::function<void()> job) = 0;

    // Window operations by window label. Each is ignored when the window does not exist.
    virtual bool has_window(std::string_view label) = 0;
    virtual void show_window(std::string_view label) = 0;
    virtual void focus_window(std::string_view label) = 0;
    virtual void unminimize_window(std::string_view label) = 0;

    // Hands a web address or a path to the system's default handler and returns without waiting
    // for the program it starts; the error is the system's text. Blocks: call it on the pool for
    // blocking work.
    virtual std::expected<void, std::string> open_with_default_handler(std::string_view target) = 0;

    // Shows the file manager at the folder holding `path`, with `path` selected where the file
    // manager can do that; the error is the system's text. Blocks like open_with_default_handler.
    // Without a window host, the folder itself is opened.
    virtual std::expected<void, std::string> reveal_in_folder(const std::filesystem::path& path) {
        return open_with_default_handler(path.parent_path().string());
    }

    // Shows the system's folder dialog with `title` and waits for the learner: the chosen folder,
    // or none when the dialog was cancelled. Blocks: call it on the pool for blocking work. Without
    // a window host no dialog can be shown, and nothing is chosen.
    virtual std::optional<std::filesystem::path> choose_folder(std::string_view title) {
        static_cast<void>(title);
        return std::nullopt;
    }

    // Shows the system's dialog for opening one file, with `title` and the one `filter`, and waits
    // for the learner. Blocks like choose_folder; without a window host nothing is chosen.
    virtual FileChoice choose_open_file(std::string_view title, FileFilter filter) {
        static_cast<void>(title);
        static_cast<void>(filter);
        return FileChoice::nothing();
    }
    // Shows the system's dialog for saving one file, offering `default_name`, and waits for the
    // learner. Blocks like choose_folder; without a window host nothing is chosen.
    virtual FileChoice choose_save_file(std::string_view title, std::string_view default_name, FileFilter filter) {
        static_cast<void>(title);
        static_cast<void>(default_name);
        static_cast<void>(filter);
        return FileChoice::nothing();
    }

    // One line about a failure in the background ("fernwick: ..."), on standard error. The line
    // may carry outside text (service answers, file names), so it is cleaned once here: control
    // characters become spaces and it is cut to at most kReportLineLimit bytes.
    void report(std::string_view line) { write_report_line(clean_report_line(line)); }

protected:
    // Writes one cleaned line; the host's own place for it.
    virtual void write_report_line(std::string_view line) {
        std::string text(line);
        text.push_back('\n');
        std::fputs(text.c_str(), stderr);
    }
};

}  // namespace fernwick
