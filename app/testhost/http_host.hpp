// The application as a browser test sees it: an `AppHandle` without a window, whose events go to
// the pages connected over server-sent events and whose calls of the system's default handler
// are answered from a queue the test fills. The test host program serves the embedded interface
// and bridges commands to the real dispatcher over HTTP on loopback (see test_host.cpp).
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fernwick/app_handle.hpp"
#include "fernwick/sync.hpp"

namespace fernwick::testhost {

// One connected page's event stream: the SSE messages waiting to be written to it.
class EventStream {
public:
    void push(std::string message);
    // The next message, or none once `timeout` passed or the stream was closed.
    std::optional<std::string> next(std::chrono::milliseconds timeout);
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> messages_;
    bool closed_ = false;
};

// The text of one server-sent event that carries `{"event": ..., "payload": ...}`.
std::string event_message(std::string_view event, std::string_view payload_json);
// The text of one server-sent event for a page's channel: {"channel": id, "message": text}.
std::string channel_message(std::uint64_t id, std::string_view text);

class HttpHost final : public AppHandle {
public:
    // Registers the host's page channels (open_channel) as `PageChannels`.
    HttpHost(ManagedStates& states, Runtime& runtime);

    ManagedStates& states() override { return states_; }
    Runtime& runtime() override { return runtime_; }
    void emit(std::string_view event, std::string_view payload_json = "null") override;
    void listen(std::string_view event, Listener listener) override;
    // For "main": event-stream messages {"channel": id, "message": text}; dead once the page is
    // loaded again.
    std::function<bool(std::string_view)> open_channel(std::string_view webview, std::uint64_t id);
    // The page of "main" starts loading again.
    void page_loading();
    // A thread of the host's own stands in for the window's main loop.
    bool post_to_main_thread(std::function<void()> job) override { return main_thread_.post(std::move(job)); }
    bool has_window(std::string_view label) override { return label == "main"; }
    void show_window(std::string_view label) override;
    void focus_window(std::string_view) override {}
    void unminimize_window(std::string_view) override {}
    std::expected<void, std::string> open_with_default_handler(std::string_view target) override;
    // Dialogs are answered from the queue the test fills; an empty queue closes them unchosen.
    std::optional<std::filesystem::path> choose_folder(std::string_view title) override;
    FileChoice choose_open_file(std::string_view title, FileFilter filter) override;
    FileChoice choose_save_file(std::string_view title, std::string_view default_name, FileFilter filter) override;

    // --- The page's side ---
    std::shared_ptr<EventStream> connect();
    void disconnect(const std::shared_ptr<EventStream>& stream);
    // Ends every event stream, so that the server can stop.
    void close_streams();

    // --- The test's side ---
    // The next calls of the default handler answer these, in order: none for success, else the
    // failure's text. Calls beyond the queue succeed.
    void queue_opener_answers(std::vector<std::optional<std::string>> answers);
    std::vector<std::string> opened() const;
    // The next dialogs answer these, in order.
    void queue_dialog_answers(std::vector<FileChoice> answers);
    // The dialogs shown so far, as a JSON array of objects with "kind" ("open", "save" or
    // "folder"), "title", "filter", "extensions" and "default_name".
    std::string dialogs_json() const;
    bool main_window_shown() const;

private:
    // Notes the dialog and takes the next queued answer.
    FileChoice next_dialog_answer(std::string_view kind, std::string_view title, FileFilter filter,
                                  std::string_view default_name);

    ManagedStates& states_;
    Runtime& runtime_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<EventStream>> streams_;
    std::multimap<std::string, Listener, std::less<>> listeners_;
    std::deque<std::optional<std::string>> opener_answers_;
    std::vector<std::string> opened_;
    std::deque<FileChoice> dialog_answers_;
    std::vector<std::string> dialogs_;  // each shown dialog as a JSON object
    bool shown_ = false;
    std::uint64_t page_loads_ = 0;
    JobThread main_thread_{"host-main"};
};

}  // namespace fernwick::testhost
