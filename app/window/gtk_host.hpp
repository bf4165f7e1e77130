// The desktop window: the application as a GTK program hosting the web interface in WebKitGTK.
//
// `GtkHost` is the real `AppHandle`. It runs a `GtkApplication` with the application's identifier
// as its single running instance (a later start hands its command line to the running one and
// ends), makes the undecorated window "main" and its web view, serves the embedded interface under
// its own URI scheme with the content security policy, refuses every other navigation, carries
// commands from the page to the dispatcher and their answers back, delivers events to the page,
// turns files dropped on the window into paths, and keeps the window's size and place in
// ".window-state.json".
//
// The page loads while the window is still hidden: the web view waits in an off-screen window
// (a hidden window would stop the page's animation frames, and with them its `ready`), and moves
// into the window "main" when that is first shown.
//
// Started for automation, the program lets a WebDriver session drive its one web view (WebKitGTK's
// automation, as Debian's WebKitWebDriver starts it); otherwise automation is refused.
//
// Thread-safety: `run` is called once, on the main thread, and owns it until the application
// ends. The AppHandle members may be called from any thread; window work and everything that
// touches GTK is handed to the main thread. The hooks are called on the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick/app_config.hpp"
#include "fernwick/app_handle.hpp"
#include "fernwick/dispatcher.hpp"

namespace fernwick::window {

// The scheme and origin the embedded interface is served from; not `fernwick`, which is the
// deep-link scheme.
inline constexpr std::string_view kAssetScheme = "fernwick-app";
inline constexpr std::string_view kPageOrigin = "fernwick-app://localhost";

// A file or folder dialog waiting for the main thread.
struct DialogRequest;

struct HostHooks {
    // Once the window "main" exists and its page is loading, before the first event.
    std::function<void()> setup;
    // A command from a page of our own origin; the invocation must be answered exactly once.
    std::function<void(Invocation)> dispatch;
    // A later start of the program handed over its arguments, program path first.
    std::function<void(std::vector<std::string> arguments)> later_start;
    // Window events of the window "main": it gained the focus, items from another program were
    // dropped on it (each item's local path, or none for one that is not a local file), it is gone.
    std::function<void()> focused;
    std::function<void(std::vector<std::optional<std::filesystem::path>> items)> files_dropped;
    std::function<void()> destroyed;
    // A page started loading in the window "main".
    std::function<void()> page_loading;
};

// Start-up steps held back on purpose, for the window test that starts the program with each step
// late in turn. Only the test build of the program sets them (see app/CMakeLists.txt); zero holds
// nothing back.
struct StartDelays {
    std::chrono::milliseconds page{0};     // the host page is served this late
    std::chrono::milliseconds replies{0};  // no command is answered before this long after start
    std::chrono::milliseconds show{0};     // the window shows this much later than asked
};

class GtkHost final : public AppHandle {
public:
    GtkHost(AppConfiguration config, ManagedStates& states, Runtime& runtime);
    ~GtkHost() override;
    GtkHost(const GtkHost&) = delete;
    GtkHost& operator=(const GtkHost&) = delete;

    // Runs the application until its last window is gone and answers the exit status. A later
    // start of the program answers here too, once the running instance has its arguments.
    // `automation` allows a WebDriver session to drive the window.
    int run(int argc, char** argv, HostHooks hooks, StartDelays delays = {}, bool automation = false);

    ManagedStates& states() override { return states_; }
    Runtime& runtime() override { return runtime_; }
    void emit(std::string_view event, std::string_view payload_json = "null") override;
    void listen(std::string_view event, Listener listener) override;
    // The host's page channels (page_channel.hpp), registered as `PageChannels`: for the window
    // "main", `globalThis.__fernwickChannel(id, text)` in its page, the text as a string literal;
    // dead once that page starts loading again or the window is gone.
    std::function<bool(std::string_view)> open_channel(std::string_view webview, std::uint64_t id);
    // Through the default main context; refused once the main loop has ended.
    bool post_to_main_thread(std::function<void()> job) override;
    bool has_window(std::string_view label) override;
    void show_window(std::string_view label) override;
    void focus_window(std::string_view label) override;
    void unminimize_window(std::string_view label) override;
    std::expected<void, std::string> open_with_default_handler(std::string_view target) override;
    // Through the file manager's session-bus service where one runs, else the folder opens.
    std::expected<void, std::string> reveal_in_folder(const std::filesystem::path& path) override;
    // Modal dialogs over the window "main"; nothing is chosen when that window is gone.
    std::optional<std::filesystem::path> choose_folder(std::string_view title) override;
    FileChoice choose_open_file(std::string_view title, FileFilter filter) override;
    FileChoice choose_save_file(std::string_view title, std::string_view default_name, FileFilter filter) override;

    struct Gtk;

private:
    // Hands the dialog to the main thread and waits for its answer.
    FileChoice show_dialog(std::shared_ptr<DialogRequest> request);
    std::vector<Listener> listeners_of(std::string_view event);

    AppConfiguration config_;
    ManagedStates& states_;
    Runtime& runtime_;
    std::mutex listeners_mutex_;
    std::vector<std::pair<std::string, Listener>> listeners_;
    std::unique_ptr<Gtk> gtk_;
    std::atomic<bool> closed_ = false;  // the main loop has ended
};

// Chooses how the engine paints the page: with the processor, on the page's own thread, unless the
// learner chose otherwise.
// Called before any thread of the program starts, as the choice reaches the page's process through
// the environment.
void choose_page_painting();

}  // namespace fernwick::window
