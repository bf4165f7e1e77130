// A window-less AppHandle for tests: it records events, window operations, opened addresses and
// reported lines, and runs a real runtime on the clock the test gives it.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick/app_handle.hpp"
#include "fernwick/dispatcher.hpp"
#include "fernwick/sync.hpp"

namespace fernwick::testing {

// A file or folder dialog the fake was asked to show.
struct ShownDialog {
    std::string kind;  // "open", "save" or "folder"
    std::string title;
    // Empty for a folder dialog, as are the extensions; the default name is filled in for save
    // dialogs only.
    std::string filter;
    std::vector<std::string> extensions;
    std::string default_name;
    bool operator==(const ShownDialog&) const = default;
};

// The payload is kept as the JSON text that was emitted, so comparing two events compares that
// text exactly, spacing and key order included.
struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
};

// One mutex guards the recorded lists and the window set. Listeners, main-thread jobs, the file
// chooser and the opener are called with it released, because the mutex is not recursive and such
// code may well call back into the fake.
class FakeApp final : public AppHandle {
public:
    explicit FakeApp(Clock& clock, Runtime::Options options = {}) : runtime_(clock, options) {}
    // Waits while every member still exists, so that work still in the runtime can go on emitting
    // events or posting jobs to this object.
    ~FakeApp() override { runtime_.wait_idle(); }

    ManagedStates& states() override { return states_; }
    Runtime& runtime() override { return runtime_; }

    // Records the event first and then calls the listeners on the emitting thread, so a listener
    // that looks at events() already finds the event it is being told about.
    void emit(std::string_view event, std::string_view payload_json) override {
        std::vector<Listener> listeners;
        {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(event), std::string(payload_json)});
            // Equal keys in a multimap keep their insertion order, so listeners are called in the
            // order they were registered. They are copied out under the lock; one added during the
            // calls below misses this event and hears the next.
            const auto range = listeners_.equal_range(std::string(event));
            for (auto it = range.first; it != range.second; ++it) {
                listeners.push_back(it->second);
            }
        }
        // Waiters are woken before the listeners run, so a successful wait_for_event shows that
        // the event was recorded, not that its listeners have finished.
        events_changed_.notify_all();
        for (auto& listener : listeners) {
            listener(payload_json);
        }
    }
    void listen(std::string_view event, Listener listener) override {
        std::lock_guard lock(mutex_);
        listeners_.emplace(std::string(event), std::move(listener));
    }

    // Jobs for the main thread run on a thread of the fake's own, unless the test holds them
    // (run later with run_main_thread_jobs) or has the main loop refuse them.
    enum class MainThread { runs, holds, refuses };
    // Counts each post, refused ones included, then acts by mode. A refused job is dropped and
    // answers false; a held one is stored and answers true, though it has not run yet.
    bool post_to_main_thread(std::function<void()> job) override {
        std::unique_lock lock(mutex_);
        ++main_thread_posts_;
        switch (main_thread_) {
            case MainThread::refuses:
                return false;
            case MainThread::holds:
                held_jobs_.push_back(std::move(job));
                return true;
            case MainThread::runs:
                break;
        }
        // Released before handing over the job, since the job runs on another thread and may need
        // the same lock at once.
        lock.unlock();
        return main_loop_.post(std::move(job));
    }
    // Affects later posts only. Jobs already held stay in the list after a change of mode, until
    // run_main_thread_jobs is called.
    void set_main_thread(MainThread mode) {
        std::lock_guard lock(mutex_);
        main_thread_ = mode;
    }
    // Runs the held jobs on the calling thread; answers how many ran.
    std::size_t run_main_thread_jobs() {
        std::vector<std::function<void()>> jobs;
        {
            std::lock_guard lock(mutex_);
            // Taking the whole list at once lets the jobs run without the lock. A job that posts
            // another while the mode is holds puts it into the now empty list, so it waits for the
            // next call and is not in the returned count.
            jobs.swap(held_jobs_);
        }
        for (auto& job : jobs) job();
        return jobs.size();
    }
    int main_thread_posts() const {
        std::lock_guard lock(mutex_);
        return main_thread_posts_;
    }

    bool has_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        return windows_.contains(std::string(label));
    }
    void show_window(std::string_view label) override { window_operation("show", label); }
    void focus_window(std::string_view label) override { window_operation("focus", label); }
    void unminimize_window(std::string_view label) override { window_operation("unminimize", label); }

    // The target is recorded before the opener is asked, so opened() also lists attempts that the
    // opener answered with an error. Without an opener every call succeeds.
    std::expected<void, std::string> open_with_default_handler(std::string_view target) override {
        {
            std::lock_guard lock(mutex_);
            opened_.emplace_back(target);
        }
        return opener_ ? opener_(target) : std::expected<void, std::string>{};
    }

    std::expected<void, std::string> reveal_in_folder(const std::filesystem::path& path) override {
        {
            std::lock_guard lock(mutex_);
            revealed_.push_back(path);
        }
        // The same opener answers for revealing and for opening, and here it receives the path as
        // text; only the separate lists tell the two kinds of call apart.
        return opener_ ? opener_(path.string()) : std::expected<void, std::string>{};
    }
    // Answers at once from the preset folder and does not ask the file chooser. The title goes
    // into dialog_titles_, which holds folder dialogs only, as well as into the common dialog
    // list.
    std::optional<std::filesystem::path> choose_folder(std::string_view title) override {
        std::lock_guard lock(mutex_);
        dialog_titles_.emplace_back(title);
        dialogs_.push_back({"folder", std::string(title), {}, {}, {}});
        return chosen_folder_;
    }
    FileChoice choose_open_file(std::string_view title, FileFilter filter) override {
        // The filter's name and extensions are copied into owned strings, because the record is
        // kept after this call has returned.
        return file_dialog({"open", std::string(title), std::string(filter.name),
                            {filter.extensions.begin(), filter.extensions.end()}, {}});
    }
    FileChoice choose_save_file(std::string_view title, std::string_view default_name, FileFilter filter) override {
        return file_dialog({"save", std::string(title), std::string(filter.name),
                            {filter.extensions.begin(), filter.extensions.end()}, std::string(default_name)});
    }

    void write_report_line(std::string_view line) override {
        std::lock_guard lock(mutex_);
        reported_.emplace_back(line);
    }

    // --- What the test looks at ---
    void set_opener(std::function<std::expected<void, std::string>(std::string_view)> opener) {
        opener_ = std::move(opener);
    }
    // What the folder dialog answers; none is a cancelled dialog.
    void set_chosen_folder(std::optional<std::filesystem::path> folder) {
        std::lock_guard lock(mutex_);
        chosen_folder_ = std::move(folder);
    }
    // Who answers the file dialogs (called on the job's thread with the dialog shown, without the
    // fake's lock); none closes every dialog without a choice.
    void set_file_chooser(std::function<FileChoice(const ShownDialog&)> chooser) {
        std::lock_guard lock(mutex_);
        file_chooser_ = std::move(chooser);
    }
    // Like the other accessors here, returns a copy made under the lock, so a test can look
    // through it while other threads go on recording.
    std::vector<ShownDialog> dialogs() const {
        std::lock_guard lock(mutex_);
        return dialogs_;
    }
    std::vector<std::filesystem::path> revealed() const {
        std::lock_guard lock(mutex_);
        return revealed_;
    }
    std::vector<std::string> dialog_titles() const {
        std::lock_guard lock(mutex_);
        return dialog_titles_;
    }
    // From here on has_window answers false for the label and operations on it leave no record.
    // Closing a label that is not there does nothing.
    void close_window(const std::string& label) {
        std::lock_guard lock(mutex_);
        windows_.erase(label);
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int count(std::string_view event) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& e : events_) {
            n += e.name == event ? 1 : 0;
        }
        return n;
    }
    // Waits (in real time) until `event` has been emitted `times` times; false on time-out.
    bool wait_for_event(std::string_view event, int times, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The condition is tested before the first wait and after each wake-up, with the lock
        // held. Events emitted before the call therefore count, and having more than the wanted
        // number also succeeds.
        return events_changed_.wait_for(lock, timeout, [&] {
            int n = 0;
            for (const auto& e : events_) {
                n += e.name == event ? 1 : 0;
            }
            return n >= times;
        });
    }
    std::vector<std::string> window_operations() const {
        std::lock_guard lock(mutex_);
        return window_operations_;
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    std::vector<std::string> reported() const {
        std::lock_guard lock(mutex_);
        return reported_;
    }

private:
    // Records the dialog and copies the chooser under the lock, then calls the copy without it.
    // The chooser can thus block, or read the fake's records, without holding up other threads,
    // and replacing it meanwhile does not disturb this call.
    FileChoice file_dialog(ShownDialog dialog) {
        std::function<FileChoice(const ShownDialog&)> chooser;
        {
            std::lock_guard lock(mutex_);
            dialogs_.push_back(dialog);
            chooser = file_chooser_;
        }
        return chooser ? chooser(dialog) : FileChoice::nothing();
    }
    // Keeps entries such as "show main", and only for windows in the set, so an operation on a
    // closed window can be told by its absence from the list.
    void window_operation(std::string_view what, std::string_view label) {
        std::lock_guard lock(mutex_);
        if (windows_.contains(std::string(label))) {
            window_operations_.push_back(std::string(what) + " " + std::string(label));
        }
    }

    ManagedStates states_;
    // Mutable so that the const accessors can lock it.
    mutable std::mutex mutex_;
    std::condition_variable events_changed_;
    std::vector<Event> events_;
    std::multimap<std::string, Listener> listeners_;
    // A fresh fake has just this one window.
    std::set<std::string> windows_{"main"};
    std::vector<std::string> window_operations_;
    std::vector<std::string> opened_;
    std::vector<std::string> reported_;
    std::vector<std::filesystem::path> revealed_;
    std::vector<std::string> dialog_titles_;
    std::optional<std::filesystem::path> chosen_folder_;
    std::vector<ShownDialog> dialogs_;
    std::function<FileChoice(const ShownDialog&)> file_chooser_;
    std::function<std::expected<void, std::string>(std::string_view)> opener_;
    MainThread main_thread_ = MainThread::runs;
    std::vector<std::function<void()>> held_jobs_;
    int main_thread_posts_ = 0;
    // Destroyed after the runtime but before the mutex and the lists, so runtime work can still
    // post to it and its jobs can still reach the fake's records while things shut down.
    JobThread main_loop_{"fake-main"};
    Runtime runtime_;  // last: its workers stop before the members above go
};

// Sends an invocation and waits for its reply.
inline Reply invoke(Dispatcher& dispatcher, std::string name, std::string arguments = "{}",
                    std::string webview = "main") {
    // A promise can't be copied but the reply callback may have to be, hence the shared pointer.
    // The callback's share also keeps the promise alive until set_value has returned on the
    // answering thread, even if this function has already woken and returned.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto reply = promise->get_future();
    dispatcher.handle(Invocation{std::move(name), std::move(arguments), std::move(webview),
                                 [promise](Reply r) { promise->set_value(std::move(r)); }});
    // Blocks without a time limit. The local pointer keeps the promise alive, so a command that
    // drops its callback unanswered hangs the test here instead of raising a broken promise.
    return reply.get();
}

}  // namespace fernwick::testing
