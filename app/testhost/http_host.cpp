/*
 * Carries events, channel texts, dialogs and opener calls between the application and a browser
 * test. Messages are formatted as server-sent events and pushed to each connected EventStream,
 * where next hands them out one by one. The host's mutex guards its stream list, listeners, queues
 * and records, and every stream has a mutex of its own. Where both are held, the host's is taken
 * first, and EventStream never calls back into the host, so that order must be kept.
 */
#include "http_host.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "fernwick/dispatcher.hpp"
#include "fernwick/page_channel.hpp"

namespace fernwick::testhost {

void EventStream::push(std::string message) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }
    // Notified after the lock is released, so a woken reader does not at once block on the mutex.
    changed_.notify_all();
}

// The predicate makes the wait ignore spurious wakeups and return at once if a message is already
// queued. Closing wins over queued messages: what is still waiting is no longer handed out. None
// can mean either a timeout or a close, so a reader loop needs closed() to know when to stop.
std::optional<std::string> EventStream::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return closed_ || !messages_.empty(); });
    if (closed_ || messages_.empty()) {
        return std::nullopt;
    }
    std::string message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

void EventStream::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool EventStream::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

// The event name is quoted here, but payload_json is inserted as it stands and must already be
// valid JSON. A payload of two lines, "{" and "}", gives one "data: " line ending in "{" and a
// second reading "data: }}".
std::string event_message(std::string_view event, std::string_view payload_json) {
    const std::string data = fmt::format(R"({{"event":{},"payload":{}}})", Json::string(event).text, payload_json);
    // A line break inside the data would end the field: each line becomes a "data:" line of its
    // own, which the browser joins again with line breaks.
    std::string message;
    std::size_t start = 0;
    while (true) {
        const auto end = data.find('\n', start);
        message += "data: ";
        message += data.substr(start, end == std::string::npos ? std::string::npos : end - start);
        message += '\n';
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    // The blank line ends the event. Without it the browser would go on collecting data lines and
    // not deliver the message.
    message += '\n';
    return message;
}

// The text of one server-sent event for a page's channel.
std::string channel_message(std::uint64_t id, std::string_view text) {
    // Written as JSON, the text holds no line break.
    return fmt::format("data: {{\"channel\":{},\"message\":{}}}\n\n", id, Json::string(text).text);
}

// The registered function captures this, so the host must outlive any use of the PageChannels it
// puts into the states.
HttpHost::HttpHost(ManagedStates& states, Runtime& runtime) : states_(states), runtime_(runtime) {
    states_.manage(std::make_shared<PageChannels>(
        PageChannels{[this](std::string_view webview, std::uint64_t id) { return open_channel(webview, id); }}));
}

// The returned sender remembers the page load count at opening. Opened at count 2, it works until
// page_loading makes that 3, and since the count only rises it then returns false for good. True
// means that the page is still the same one, not that a stream was connected to receive the text.
// The sender uses this, so it must not be called after the host is gone.
std::function<bool(std::string_view)> HttpHost::open_channel(std::string_view webview, std::uint64_t id) {
    if (webview != "main") {
        return [](std::string_view) { return false; };
    }
    std::uint64_t loads = 0;
    {
        std::lock_guard lock(mutex_);
        loads = page_loads_;
    }
    return [this, id, loads](std::string_view text) {
        const std::string message = channel_message(id, text);
        // Under the host's lock, so that texts keep their order and none follows a new page load.
        std::lock_guard lock(mutex_);
        if (page_loads_ != loads) {
            return false;
        }
        for (const auto& stream : streams_) {
            stream->push(message);
        }
        return true;
    };
}

void HttpHost::page_loading() {
    std::lock_guard lock(mutex_);
    ++page_loads_;
}

// Streams and listeners are copied under the lock and called after it is released. The mutex is
// not recursive, so a listener that calls listen or emit would otherwise deadlock. In return, a
// stream disconnected meanwhile may still be pushed to, and a listener added meanwhile misses this
// event.
void HttpHost::emit(std::string_view event, std::string_view payload_json) {
    std::vector<std::shared_ptr<EventStream>> streams;
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        streams = streams_;
        const auto [first, last] = listeners_.equal_range(event);
        for (auto it = first; it != last; ++it) {
            listeners.push_back(it->second);
        }
    }
    const std::string message = event_message(event, payload_json);
    for (const auto& stream : streams) {
        stream->push(message);
    }
    for (const auto& listener : listeners) {
        listener(payload_json);
    }
}

void HttpHost::listen(std::string_view event, Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.emplace(std::string(event), std::move(listener));
}

void HttpHost::show_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (label == "main") {
        shown_ = true;
    }
}

std::expected<void, std::string> HttpHost::open_with_default_handler(std::string_view target) {
    std::lock_guard lock(mutex_);
    // The target is recorded before the answer is looked up, so opened() also lists calls that
    // were answered with a failure.
    opened_.emplace_back(target);
    if (opener_answers_.empty()) {
        return {};
    }
    auto answer = std::move(opener_answers_.front());
    opener_answers_.pop_front();
    if (answer) {
        return std::unexpected(std::move(*answer));
    }
    return {};
}

// Shared by the three choose functions. The dialog is recorded even when no answer is queued, so
// dialogs_json also shows those closed unchosen.
FileChoice HttpHost::next_dialog_answer(std::string_view kind, std::string_view title, FileFilter filter,
                                        std::string_view default_name) {
    std::string extensions = "[";
    for (const auto extension : filter.extensions) {
        // The opening bracket alone has size 1, so only later items get a comma: "txt" and "csv"
        // give ["txt","csv"], and an empty filter gives [].
        extensions += (extensions.size() > 1 ? "," : "") + Json::string(extension).text;
    }
    extensions += "]";
    std::lock_guard lock(mutex_);
    dialogs_.push_back(fmt::format(R"({{"kind":{},"title":{},"filter":{},"extensions":{},"default_name":{}}})",
                                   Json::string(kind).text, Json::string(title).text, Json::string(filter.name).text,
                                   extensions, Json::string(default_name).text));
    if (dialog_answers_.empty()) {
        return FileChoice::nothing();
    }
    FileChoice answer = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
    return answer;
}

std::optional<std::filesystem::path> HttpHost::choose_folder(std::string_view title) {
    auto answer = next_dialog_answer("folder", title, {}, "");
    // An answer of another kind is still used up from the queue and counts as no choice.
    if (answer.kind != FileChoice::Kind::local_path) {
        return std::nullopt;
    }
    return std::move(answer.path);
}

FileChoice HttpHost::choose_open_file(std::string_view title, FileFilter filter) {
    return next_dialog_answer("open", title, filter, "");
}

FileChoice HttpHost::choose_save_file(std::string_view title, std::string_view default_name, FileFilter filter) {
    return next_dialog_answer("save", title, filter, default_name);
}

void HttpHost::queue_dialog_answers(std::vector<FileChoice> answers) {
    std::lock_guard lock(mutex_);
    for (auto& answer : answers) {
        dialog_answers_.push_back(std::move(answer));
    }
}

std::string HttpHost::dialogs_json() const {
    std::lock_guard lock(mutex_);
    std::string list = "[";
    for (const auto& dialog : dialogs_) {
        // Each entry is already a JSON object, so the entries are joined without quoting them
        // again.
        list += (list.size() > 1 ? "," : "") + dialog;
    }
    return list + "]";
}

// A new stream starts empty: events emitted before it was added are not replayed to it.
std::shared_ptr<EventStream> HttpHost::connect() {
    auto stream = std::make_shared<EventStream>();
    std::lock_guard lock(mutex_);
    streams_.push_back(stream);
    return stream;
}

// Closing first wakes a reader waiting in next. The stream must not be null, but it may already
// have been removed, as erase then finds nothing.
void HttpHost::disconnect(const std::shared_ptr<EventStream>& stream) {
    stream->close();
    std::lock_guard lock(mutex_);
    std::erase(streams_, stream);
}

void HttpHost::close_streams() {
    std::vector<std::shared_ptr<EventStream>> streams;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the list in one step, so later events find none of these streams, and
        // closing them happens without the host's lock. A page that connects afterwards gets a new
        // open stream.
        streams.swap(streams_);
    }
    for (const auto& stream : streams) {
        stream->close();
    }
}

void HttpHost::queue_opener_answers(std::vector<std::optional<std::string>> answers) {
    std::lock_guard lock(mutex_);
    for (auto& answer : answers) {
        opener_answers_.push_back(std::move(answer));
    }
}

std::vector<std::string> HttpHost::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

bool HttpHost::main_window_shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

}  // namespace fernwick::testhost
