// What the host reports while it runs goes to GLib's debug messages of this domain, silent unless
// G_MESSAGES_DEBUG names it; the window's smoke test reads them.
#define G_LOG_DOMAIN "fernwick"

#include "gtk_host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <system_error>
#include <utility>

#include "fernwick/assets.hpp"
#include "fernwick/page_channel.hpp"
#include "file_manager.hpp"
#include "page_presses.hpp"
#include "fernwick/window_state.hpp"
#include "fernwick_core/files.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/known_folders.hpp"

namespace fernwick::window {

namespace {

// The script message handler the page posts to: webkit.messageHandlers.fernwick.
constexpr const char* kBridgeHandler = "fernwick";
// The page function through which events arrive (ui/src/native/bridge.ts).
constexpr std::string_view kReceiveFunction = "globalThis.__fernwickReceive";
// What the window shows before the page paints, and where the page leaves gaps: the page's own
// background colour, so that nothing flashes white.
constexpr GdkRGBA kBackground = {9 / 255.0, 9 / 255.0, 11 / 255.0, 1.0};

template <class T>
struct GFree {
    void operator()(T* pointer) const { g_free(pointer); }
};
using GString = std::unique_ptr<char, GFree<char>>;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

std::string json_string(std::string_view text) {
    std::string out;
    fernwick_core::json::Writer writer(out);
    writer.string(text);
    return out;
}

// Runs `work` on the main thread: at once when called there, else as soon as the main loop is
// free. Nothing waits for it.
void on_main_thread(std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
    GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) {
        return std::nullopt;
    }
    GString text(jsc_value_to_string(value.get()));
    return std::string(text.get());
}

// The JSON text of a property; "null" when it is missing or has no JSON form.
std::string json_property(JSCValue* object, const char* name) {
    GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value || jsc_value_is_undefined(value.get())) {
        return "null";
    }
    GString text(jsc_value_to_json(value.get(), 0));
    return text ? std::string(text.get()) : "null";
}

// An answer to a message of the page; it may be given from any thread, once.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCValue* message)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    // The last holder may be a worker thread (a command's answer callback); WebKit and its script
    // contexts may only be released on the main thread.
    ~PendingReply() {
        on_main_thread([reply = reply_, context = context_] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    // Sends {"ok": ..., "value" | "error": json} as text; the page's bridge reads it.
    static void send(std::shared_ptr<PendingReply> self, bool ok, std::string_view json) {
        std::string envelope = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
        envelope += json;
        envelope += '}';
        on_main_thread([self = std::move(self), envelope = std::move(envelope)] {
            GObjectPtr<JSCValue> value(jsc_value_new_string(self->context_, envelope.c_str()));
            webkit_script_message_reply_return_value(self->reply_, value.get());
        });
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

// The program's icon as the window's own, drawn from the interface's embedded icon at the sizes a
// desktop shows (the title bar, the task switcher), so that it shows wherever the program runs
// from: the icon theme's entry exists only once the program is installed. An icon that cannot be
// read or drawn leaves the window with the desktop's default.
void set_window_icon(GtkWindow* window) {
    const auto* entry = assets::embedded_interface().find("/icon.svg");
    if (entry == nullptr) {
        return;
    }
    const auto svg = assets::decompress(*entry);
    if (!svg) {
        return;
    }
    GList* icons = nullptr;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("svg", nullptr));
        if (!loader) {
            break;
        }
        gdk_pixbuf_loader_set_size(loader.get(), size, size);
        const bool drawn =
            gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(svg->data()), svg->size(), nullptr) &&
            gdk_pixbuf_loader_close(loader.get(), nullptr);
        if (GdkPixbuf* icon = drawn ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr) {
            icons = g_list_append(icons, g_object_ref(icon));
        }
    }
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
}

// Where a save dialog opens: the learner's Documents folder, else the home folder. Given no
// folder, the toolkit opens it in the program's working folder, which is none of the learner's.
std::optional<std::filesystem::path> save_dialog_folder() {
    namespace known_folders = fernwick_core::known_folders;
    const auto environment = known_folders::Environment::of_process();
    std::error_code error;
    if (auto documents = known_folders::documents_folder(environment, fernwick_core::files::linux_file_system());
        documents && std::filesystem::is_directory(*documents, error)) {
        return documents;
    }
    if (environment.home && std::filesystem::is_directory(*environment.home, error)) {
        return environment.home;
    }
    return std::nullopt;
}

// One folder dialog and the thread waiting for its answer. The answer is given once: the chosen
// folder, or nothing when the dialog was cancelled, the window went, or the request was dropped
// unseen because the program is closing.
}  // namespace

// One file or folder dialog asked for from another thread, answered once on the main thread.
struct DialogRequest {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title;
    std::string default_name;  // offered by a save dialog
    std::optional<std::filesystem::path> folder;  // where the dialog opens; the toolkit's choice when none
    std::string filter_name;
    std::vector<std::string> extensions;
    std::promise<FileChoice> answer;
    GtkFileChooserNative* dialog = nullptr;
    bool answered = false;

    ~DialogRequest() { finish(FileChoice::nothing()); }

    void finish(FileChoice chosen) {
        if (!answered) {
            answered = true;
            answer.set_value(std::move(chosen));
        }
        if (dialog != nullptr) {
            g_object_unref(dialog);
            dialog = nullptr;
        }
    }
};

struct GtkHost::Gtk {
    Gtk(GtkHost& host, HostHooks hooks, StartDelays delays, bool automation)
        : host(host), hooks(std::move(hooks)), delays(delays), automation(automation) {}

    GtkHost& host;
    HostHooks hooks;
    StartDelays delays;
    const bool automation;  // a WebDriver session may drive the web view
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Whether the window "main" exists, for questions from other threads.
    std::atomic<bool> window_exists = false;
    // Raised whenever the page starts loading again or the window goes, so that a page's channels
    // die with it.
    std::atomic<std::uint64_t> page_loads = 0;

    GtkApplication* application = nullptr;
    GtkWidget* window = nullptr;   // the window "main"; null before it is made and once destroyed
    GtkWidget* staging = nullptr;  // the off-screen window that holds the web view until "main" shows
    WebKitWebView* view = nullptr;

    static constexpr int kPageRestarts = 3;
    int page_restarts = 0;  // how often the page was loaded again after its web process ended
    bool page_ready = false;              // the page said its first screen is painted
    bool first_screen_presented = false;  // ... and the view has drawn it afresh in the shown window

    // Presses on the page: the window moves they may start, and the tooltips held after them.
    PagePresses presses;

    // What ".window-state.json" gets for "main": the size and place of the window while neither
    // maximised nor full screen, and those two states.
    std::filesystem::path state_file;
    window_state::WindowState state;
    bool state_known = false;  // the window has been on screen, so `state` is its own

    std::string content_security_policy = fernwick::content_security_policy();

    // File and folder dialogs that are open, in the order they were opened.
    std::vector<std::shared_ptr<DialogRequest>> dialog_requests;

    // Runs `work` on the main thread once `delay` has passed.
    static void after(std::chrono::milliseconds delay, std::function<void()> work) {
        auto* heap = new std::function<void()>(std::move(work));
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    // --- start-up ---

    int on_command_line(GApplicationCommandLine* command_line) {
        if (g_application_command_line_get_is_remote(command_line)) {
            int count = 0;
            gchar** argv = g_application_command_line_get_arguments(command_line, &count);
            std::vector<std::string> arguments(argv, argv + count);
            g_strfreev(argv);
            g_debug("later start with %d arguments", count);
            if (hooks.later_start) {
                hooks.later_start(std::move(arguments));
            }
            return 0;
        }
        g_debug("making the window");
        make_window();
        if (hooks.setup) {
            hooks.setup();
        }
        // GTK windows on Linux have no system backdrop material to show through them.
        host.report("fernwick: the window stays opaque: this desktop gives windows no backdrop material");
        g_debug("started; the page is loading");
        return 0;
    }

    void make_window() {
        const WindowConfig& config = host.config_.window;
        window = gtk_application_window_new(application);
        window_exists = true;
        paint_background(window);
        gtk_window_set_title(GTK_WINDOW(window), std::string(config.title).c_str());
        set_window_icon(GTK_WINDOW(window));
        gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
        gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
        GdkGeometry minimum{};
        minimum.min_width = config.min_width;
        minimum.min_height = config.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
        if (config.transparent) {
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
                gtk_widget_set_visual(window, rgba);
            }
        }
        restore_window_state(config);

        g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, Gtk* self) -> gboolean {
                             self->remember_geometry();
                             return FALSE;
                         }),
                         this);
        g_signal_connect(window, "window-state-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, Gtk* self) -> gboolean {
                             self->state.maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
                             self->state.fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
                             return FALSE;
                         }),
                         this);
        g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, Gtk* self) -> gboolean {
                             if (self->hooks.focused) {
                                 self->hooks.focused();
                             }
                             return FALSE;
                         }),
                         this);
        g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, Gtk* self) -> gboolean {
                             self->present_first_screen();
                             return FALSE;
                         }),
                         this);
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, Gtk* self) -> gboolean {
                             self->save_window_state();
                             return FALSE;
                         }),
                         this);
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, Gtk* self) { self->on_destroyed(); }), this);

        make_web_view(config);
    }

    // The window is the page's background colour from its first frame: until the web view draws
    // the page there, the toolkit paints the theme's window background, white in a light theme.
    static void paint_background(GtkWidget* widget) {
        const GString colour(gdk_rgba_to_string(&kBackground));
        const std::string rule = std::string("window { background-color: ") + colour.get() + "; }";
        GObjectPtr<GtkCssProvider> style(gtk_css_provider_new());
        gtk_css_provider_load_from_data(style.get(), rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(style.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }

    void make_web_view(const WindowConfig& config) {
        const std::string identifier(host.config_.identifier);
        const GString data_folder(g_build_filename(g_get_user_data_dir(), identifier.c_str(), "webview", nullptr));
        const GString cache_folder(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), "webview", nullptr));
        GObjectPtr<WebKitWebsiteDataManager> data(WEBKIT_WEBSITE_DATA_MANAGER(
            g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_folder.get(),
                         "base-cache-directory", cache_folder.get(), nullptr)));
        GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
        const std::string scheme(kAssetScheme);
        webkit_web_context_register_uri_scheme(
            context.get(), scheme.c_str(),
            [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Gtk*>(self)->serve(request); }, this,
            nullptr);
        if (automation) {
            allow_automation(context.get());
        }
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

        GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
        g_signal_connect(content.get(), "script-message-with-reply-received::fernwick",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                        Gtk* self) -> gboolean {
                             self->on_page_message(message, reply);
                             return TRUE;
                         }),
                         this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kBridgeHandler, nullptr);

        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                            content.get(), "is-controlled-by-automation", automation, nullptr));
        webkit_web_view_set_background_color(view, &kBackground);
        if (automation) {
            // The driver closes its browsing context when its session ends.
            g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, Gtk* self) {
                                 if (self->window != nullptr) {
                                     gtk_window_close(GTK_WINDOW(self->window));
                                 }
                             }),
                             this);
        }

        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, Gtk* self) {
                             self->on_page_process_ended(reason);
                         }),
                         this);
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, Gtk* self) {
                             if (event == WEBKIT_LOAD_STARTED) {
                                 ++self->page_loads;
                                 if (self->hooks.page_loading) self->hooks.page_loading();
                             }
                         }),
                         this);
        g_signal_connect(view, "decide-policy",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        Gtk* self) -> gboolean { return self->decide_policy(decision, type); }),
                         this);
        presses.watch(GTK_WIDGET(view));
        connect_file_drops();

        staging = gtk_offscreen_window_new();
        int width = config.width;
        int height = config.height;
        gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
        // One pixel shorter than the window: moving the view into the window then changes its size,
        // which makes the page paint a new frame there. Without a change, a page that has finished
        // painting in the off-screen window may leave the shown window empty.
        gtk_window_set_default_size(GTK_WINDOW(staging), width, height - 1);
        gtk_container_add(GTK_CONTAINER(staging), GTK_WIDGET(view));
        gtk_widget_show_all(staging);

        const std::string page = std::string(kPageOrigin) + "/" + std::string(config.page);
        webkit_web_view_load_uri(view, page.c_str());
    }

    // --- automation ---

    // A WebDriver session gets the program's one web view as its browsing context.
    void allow_automation(WebKitWebContext* context) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, Gtk* self) {
                             self->on_automation_started(session);
                         }),
                         this);
    }

    void on_automation_started(WebKitAutomationSession* session) {
        g_debug("automation session started");
        // The driver matches the session's browser name and version against what it was asked for.
        WebKitApplicationInfo* info = webkit_application_info_new();
        const std::string name(host.config_.product_name);
        webkit_application_info_set_name(info, name.c_str());
        unsigned major = 0;
        unsigned minor = 0;
        unsigned micro = 0;
        std::sscanf(std::string(host.config_.version).c_str(), "%u.%u.%u", &major, &minor, &micro);
        webkit_application_info_set_version(info, major, minor, micro);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, Gtk* self) -> WebKitWebView* { return self->view; }),
                         this);
    }

    // --- the embedded interface ---

    void serve(WebKitURISchemeRequest* request) {
        if (delays.page.count() > 0 && std::string_view(webkit_uri_scheme_request_get_path(request)) == "/" + std::string(host.config_.window.page)) {
            g_object_ref(request);
            after(delays.page, [this, request] {
                delays.page = {};
                serve(request);
                g_object_unref(request);
            });
            return;
        }
        const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
        const std::string path = webkit_uri_scheme_request_get_path(request);
        auto found = uri.starts_with(std::string(kPageOrigin) + "/")
                         ? assets::serve(assets::embedded_interface(), path, content_security_policy)
                         : std::unexpected(assets::AssetError::not_found);
        guint status = 200;
        const char* reason = "OK";
        auto* body = new std::string;
        std::string content_type = "text/plain";
        std::string policy;
        if (found) {
            *body = std::move(found->body);
            content_type = found->content_type;
            policy = std::move(found->content_security_policy);
        } else if (found.error() == assets::AssetError::not_found) {
            status = 404;
            reason = "Not Found";
        } else {
            status = 500;
            reason = "Internal Server Error";
            *body = assets::describe(found.error());
        }
        const auto size = static_cast<gint64>(body->size());
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, body);
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
        g_bytes_unref(bytes);

        GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
        webkit_uri_scheme_response_set_status(response.get(), status, reason);
        webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        if (!policy.empty()) {
            soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
        g_debug("served %s %u%s%s", path.c_str(), status,
                policy.empty() ? "" : " Content-Security-Policy: ", policy.c_str());
    }

    // --- the page bridge ---

    bool page_is_ours() const {
        const char* uri = webkit_web_view_get_uri(view);
        return uri != nullptr && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/");
    }

    void on_page_message(JSCValue* message, WebKitScriptMessageReply* reply) {
        auto pending = std::make_shared<PendingReply>(reply, message);
        if (!page_is_ours() || !jsc_value_is_object(message)) {
            PendingReply::send(pending, false, json_string("This page may not call Fernwick."));
            return;
        }
        const auto kind = string_property(message, "kind");
        if (kind == "invoke") {
            on_invoke(message, pending);
        } else if (kind == "emit") {
            const auto event = string_property(message, "event");
            if (!event) {
                PendingReply::send(pending, false, json_string("An event needs a name."));
                return;
            }
            host.emit(*event, json_property(message, "payload"));
            PendingReply::send(pending, true, "null");
        } else if (kind == "window") {
            on_window_operation(string_property(message, "op").value_or(""), pending);
        } else {
            PendingReply::send(pending, false, json_string("Fernwick does not understand this message."));
        }
    }

    void on_invoke(JSCValue* message, std::shared_ptr<PendingReply> pending) {
        const auto command = string_property(message, "command");
        if (!command) {
            PendingReply::send(pending, false, json_string("A command needs a name."));
            return;
        }
        std::string arguments = json_property(message, "args");
        if (arguments == "null") {
            arguments = "{}";
        }
        g_debug("command %s", command->c_str());
        if (!hooks.dispatch) {
            PendingReply::send(pending, false, json_string(command_not_found_text(*command)));
            return;
        }
        Invocation invocation;
        invocation.name = *command;
        invocation.arguments = std::move(arguments);
        invocation.webview = std::string(host.config_.window.label);
        invocation.respond = [this, pending, name = *command](Reply reply) {
            g_debug("command %s answered %s", name.c_str(), reply.ok ? "ok" : "with an error");
            if (name == "ready") {
                on_main_thread([this] {
                    page_ready = true;
                    present_first_screen();
                });
            }
            if (delays.replies.count() > 0) {
                on_main_thread([this, pending, reply = std::move(reply)] {
                    const auto held = delays.replies - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           std::chrono::steady_clock::now() - started);
                    after(std::max(held, std::chrono::milliseconds(0)),
                          [pending, reply] { PendingReply::send(pending, reply.ok, reply.json); });
                });
                return;
            }
            PendingReply::send(pending, reply.ok, reply.json);
        };
        hooks.dispatch(std::move(invocation));
    }

    void on_window_operation(const std::string& operation, const std::shared_ptr<PendingReply>& pending) {
        if (!host.config_.capability.allows_window_operation(operation) || window == nullptr) {
            PendingReply::send(pending, false, json_string("This window operation is not allowed."));
            return;
        }
        if (operation == "isMaximized") {
            PendingReply::send(pending, true, gtk_window_is_maximized(GTK_WINDOW(window)) ? "true" : "false");
            return;
        }
        if (operation == "minimize") {
            gtk_window_iconify(GTK_WINDOW(window));
        } else if (operation == "toggleMaximize") {
            if (gtk_window_is_maximized(GTK_WINDOW(window))) {
                gtk_window_unmaximize(GTK_WINDOW(window));
            } else {
                gtk_window_maximize(GTK_WINDOW(window));
            }
        } else if (operation == "close") {
            gtk_window_close(GTK_WINDOW(window));
        } else if (operation == "startDragging") {
            presses.start_move(GTK_WINDOW(window));
        }
        PendingReply::send(pending, true, "null");
    }

    // Every navigation away from the embedded interface is refused, and so is every new window:
    // web pages open in the browser through a command, never in this window.
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            return FALSE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri != nullptr && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/")) {
                webkit_policy_decision_use(decision);
                return TRUE;
            }
            g_debug("refused navigation to %s", uri != nullptr ? uri : "(none)");
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    void deliver_event(const std::string& event, const std::string& payload_json) {
        if (view == nullptr) {
            return;
        }
        g_debug("event %s", event.c_str());
        const std::string script =
            std::string(kReceiveFunction) + "?.(" + json_string(event) + ", " + payload_json + ");";
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    // --- files dropped on the window ---

    // Drops from other programs are taken here, before the page sees them, and handed on as paths;
    // drags inside the page (text, links) stay the page's.
    void connect_file_drops() {
        g_signal_connect(view, "drag-motion",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, gint, gint, guint time, Gtk*) -> gboolean {
                             if (!is_outside_file_drop(drag)) {
                                 return FALSE;
                             }
                             gdk_drag_status(drag, GDK_ACTION_COPY, time);
                             return TRUE;
                         }),
                         this);
        g_signal_connect(
            view, "drag-drop",
            G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, gint, gint, guint time, Gtk*) -> gboolean {
                if (!is_outside_file_drop(drag)) {
                    return FALSE;
                }
                gtk_drag_get_data(widget, drag, gdk_atom_intern_static_string("text/uri-list"), time);
                return TRUE;
            }),
            this);
        g_signal_connect(view, "drag-data-received",
                         G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* data,
                                        guint, guint time, Gtk* self) {
                             if (!is_outside_file_drop(drag)) {
                                 return;
                             }
                             g_signal_stop_emission_by_name(widget, "drag-data-received");
                             gtk_drag_finish(drag, TRUE, FALSE, time);
                             self->on_files_dropped(data);
                         }),
                         this);
    }

    static bool is_outside_file_drop(GdkDragContext* drag) {
        if (gtk_drag_get_source_widget(drag) != nullptr) {
            return false;
        }
        for (GList* target = gdk_drag_context_list_targets(drag); target != nullptr; target = target->next) {
            if (GDK_POINTER_TO_ATOM(target->data) == gdk_atom_intern_static_string("text/uri-list")) {
                return true;
            }
        }
        return false;
    }

    void on_files_dropped(GtkSelectionData* data) {
        gchar** uris = gtk_selection_data_get_uris(data);
        // Every item counts, also one that is not a local file, so that the import can refuse a
        // drop of more than one item instead of picking the one file out of it.
        std::vector<std::optional<std::filesystem::path>> items;
        for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
            if (GString path{g_filename_from_uri(*uri, nullptr, nullptr)}) {
                items.emplace_back(std::filesystem::path(path.get()));
            } else {
                items.emplace_back(std::nullopt);
            }
        }
        g_strfreev(uris);
        g_debug("%zu items dropped", items.size());
        if (hooks.files_dropped) {
            hooks.files_dropped(std::move(items));
        }
    }

    // --- showing the window ---

    void show() {
        if (window == nullptr) {
            return;
        }
        if (delays.show.count() > 0) {
            after(std::exchange(delays.show, {}), [this] { show(); });
            return;
        }
        if (staging != nullptr) {
            g_object_ref(view);
            gtk_container_remove(GTK_CONTAINER(staging), GTK_WIDGET(view));
            gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
            g_object_unref(view);
            gtk_widget_destroy(staging);
            staging = nullptr;
        }
        gtk_widget_show_all(window);
        g_debug("window shown");
        present_first_screen();
    }

    // WebKit can stop presenting the page's new frames when it is starved of processor time while
    // the page starts: the page goes on (its first screen is built, `ready` is sent) but the window
    // keeps showing an older frame, and every thread waits. A new size of the view makes WebKit
    // draw the page afresh, so once the window is on screen and the page has its first screen,
    // the view is given its size again.
    void present_first_screen() {
        if (first_screen_presented || !page_ready || window == nullptr || !gtk_widget_get_mapped(window)) {
            return;
        }
        first_screen_presented = true;
        GtkAllocation allocation;
        gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
        GtkAllocation shorter = allocation;
        shorter.height -= 1;
        gtk_widget_size_allocate(GTK_WIDGET(view), &shorter);
        gtk_widget_size_allocate(GTK_WIDGET(view), &allocation);
        g_debug("first screen presented");
    }

    // The page's web process ended under it (a crash, its memory limit): the window would stay
    // blank, so the page is loaded again in a new one, a few times at the most.
    void on_page_process_ended(WebKitWebProcessTerminationReason reason) {
        const char* what = reason == WEBKIT_WEB_PROCESS_CRASHED                    ? "crashed"
                           : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                                   : "was ended";
        if (page_restarts == kPageRestarts) {
            host.report(std::string("fernwick: the page's web process ") + what +
                        " again; restart Fernwick to see its window");
            return;
        }
        ++page_restarts;
        host.report(std::string("fernwick: the page's web process ") + what + "; loading the page again");
        page_ready = false;
        first_screen_presented = false;
        webkit_web_view_reload(view);
    }

    // --- file and folder dialogs ---

    void open_dialog(const std::shared_ptr<DialogRequest>& request) {
        if (window == nullptr) {
            request->finish(FileChoice::nothing());
            return;
        }
        request->dialog = gtk_file_chooser_native_new(request->title.c_str(), GTK_WINDOW(window), request->action,
                                                      nullptr, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(request->dialog);
        if (request->action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            gtk_file_chooser_set_current_name(chooser, request->default_name.c_str());
        }
        if (request->folder) {
            gtk_file_chooser_set_current_folder(chooser, request->folder->c_str());
        }
        if (!request->extensions.empty()) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, request->filter_name.c_str());
            for (const auto& extension : request->extensions) {
                gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
            }
            gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        }
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(request->dialog), TRUE);
        g_signal_connect(request->dialog, "response",
                         G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, Gtk* self) {
                             self->on_dialog_response(dialog, response);
                         }),
                         this);
        dialog_requests.push_back(request);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(request->dialog));
    }

    void on_dialog_response(GtkNativeDialog* dialog, gint response) {
        const auto found = std::ranges::find_if(dialog_requests, [dialog](const auto& request) {
            return GTK_NATIVE_DIALOG(request->dialog) == dialog;
        });
        if (found == dialog_requests.end()) {
            return;
        }
        const auto request = *found;
        dialog_requests.erase(found);
        FileChoice chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
            GObjectPtr<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
            GString path(file ? g_file_get_path(file.get()) : nullptr);
            if (path) {
                chosen = FileChoice::local(path.get());
            } else if (file) {
                GString uri(g_file_get_uri(file.get()));
                chosen = FileChoice::not_local(uri ? uri.get() : "");
            }
        }
        request->finish(std::move(chosen));
    }

    void close_dialogs() {
        for (const auto& request : std::exchange(dialog_requests, {})) {
            gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(request->dialog));
            request->finish(FileChoice::nothing());
        }
    }

    void on_destroyed() {
        ++page_loads;
        close_dialogs();
        window = nullptr;
        window_exists = false;
        view = nullptr;
        if (staging != nullptr) {
            gtk_widget_destroy(staging);
            staging = nullptr;
        }
        if (hooks.destroyed) {
            hooks.destroyed();
        }
    }

    // --- the saved window state ---

    void restore_window_state(const WindowConfig& config) {
        state_file = std::filesystem::path(g_get_user_config_dir()) / std::string(host.config_.identifier) /
                     std::string(window_state::kFileName);
        const auto saved = window_state::load(state_file);
        const auto found = saved.find(config.label);
        gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
        gtk_window_set_position(GTK_WINDOW(window), config.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
        if (found == saved.end()) {
            return;
        }
        std::vector<window_state::Rect> monitors;
        GdkDisplay* display = gtk_widget_get_display(window);
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkRectangle area;
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
            monitors.push_back({area.x, area.y, area.width, area.height});
        }
        const auto placement = window_state::place_window(found->second, monitors, config.min_width, config.min_height);
        gtk_window_set_default_size(GTK_WINDOW(window), placement.width, placement.height);
        if (placement.position) {
            gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_NONE);
            gtk_window_move(GTK_WINDOW(window), placement.position->x, placement.position->y);
        }
        if (placement.maximized) {
            gtk_window_maximize(GTK_WINDOW(window));
        }
        if (placement.fullscreen) {
            gtk_window_fullscreen(GTK_WINDOW(window));
        }
    }

    void remember_geometry() {
        if (window == nullptr) {
            return;
        }
        // Asked of the window itself: the state event may come after the size of a maximised
        // window, which must not pass for its own size.
        const GdkWindowState now = gdk_window_get_state(gtk_widget_get_window(window));
        if (now & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) {
            return;
        }
        gtk_window_get_position(GTK_WINDOW(window), &state.x, &state.y);
        gtk_window_get_size(GTK_WINDOW(window), &state.width, &state.height);
        state.decorated = gtk_window_get_decorated(GTK_WINDOW(window));
        state_known = true;
    }

    void save_window_state() {
        if (!state_known) {
            return;
        }
        auto saved = window_state::load(state_file);
        saved[std::string(host.config_.window.label)] = state;
        if (auto written = window_state::save(state_file, saved); !written) {
            host.report("fernwick: the window state could not be saved: " + written.error());
        }
    }
};

GtkHost::GtkHost(AppConfiguration config, ManagedStates& states, Runtime& runtime)
    : config_(std::move(config)), states_(states), runtime_(runtime) {
    states_.manage(std::make_shared<PageChannels>(
        PageChannels{[this](std::string_view webview, std::uint64_t id) { return open_channel(webview, id); }}));
}

GtkHost::~GtkHost() = default;

int GtkHost::run(int argc, char** argv, HostHooks hooks, StartDelays delays, bool automation) {
    // GTK would end the process itself when it finds no display; say why in the program's words.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display =
            g_getenv("WAYLAND_DISPLAY") != nullptr ? g_getenv("WAYLAND_DISPLAY") : g_getenv("DISPLAY");
        if (display != nullptr) {
            std::fprintf(stderr, "Fernwick could not start its window: cannot open display \"%s\"\n", display);
        } else {
            std::fputs("Fernwick could not start its window: no display is set\n", stderr);
        }
        return EXIT_FAILURE;
    }
    // The page is dark; what the engine leaves to the toolkit (an open drop-down's menu, scroll
    // bars of native controls) is drawn in the theme's dark variant to match it.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    gtk_ = std::make_unique<Gtk>(*this, std::move(hooks), delays, automation);
    const std::string identifier(config_.identifier);
    GObjectPtr<GtkApplication> application(gtk_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
    gtk_->application = application.get();
    g_signal_connect(application.get(), "command-line",
                     G_CALLBACK(+[](GApplication*, GApplicationCommandLine* command_line, Gtk* self) -> int {
                         return self->on_command_line(command_line);
                     }),
                     gtk_.get());
    const int status = g_application_run(G_APPLICATION(application.get()), argc, argv);
    closed_ = true;
    return status;
}

bool GtkHost::post_to_main_thread(std::function<void()> job) {
    if (closed_) {
        return false;
    }
    on_main_thread(std::move(job));
    return true;
}

void GtkHost::emit(std::string_view event, std::string_view payload_json) {
    for (const auto& listener : listeners_of(event)) {
        listener(payload_json);
    }
    on_main_thread([this, event = std::string(event), payload = std::string(payload_json)] {
        if (gtk_) {
            gtk_->deliver_event(event, payload);
        }
    });
}

std::function<bool(std::string_view)> GtkHost::open_channel(std::string_view webview, std::uint64_t id) {
    if (webview != config_.window.label || !gtk_) {
        return [](std::string_view) { return false; };
    }
    const std::uint64_t loads = gtk_->page_loads;
    return [this, id, loads](std::string_view text) {
        if (closed_ || !gtk_ || gtk_->page_loads != loads) {
            return false;
        }
        on_main_thread([this, loads, script = "globalThis.__fernwickChannel?.(" + std::to_string(id) + ", " +
                                              json_string(text) + ");"] {
            if (gtk_ && gtk_->page_loads == loads && gtk_->view != nullptr) {
                webkit_web_view_evaluate_javascript(gtk_->view, script.c_str(), static_cast<gssize>(script.size()),
                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
            }
        });
        return true;
    };
}

void GtkHost::listen(std::string_view event, Listener listener) {
    std::lock_guard lock(listeners_mutex_);
    listeners_.emplace_back(std::string(event), std::move(listener));
}

std::vector<AppHandle::Listener> GtkHost::listeners_of(std::string_view event) {
    std::lock_guard lock(listeners_mutex_);
    std::vector<Listener> found;
    for (const auto& [name, listener] : listeners_) {
        if (name == event) {
            found.push_back(listener);
        }
    }
    return found;
}

bool GtkHost::has_window(std::string_view label) {
    return label == config_.window.label && gtk_ && gtk_->window_exists;
}

void GtkHost::show_window(std::string_view label) {
    if (label != config_.window.label) {
        return;
    }
    on_main_thread([this] { gtk_->show(); });
}

void GtkHost::focus_window(std::string_view label) {
    if (label != config_.window.label) {
        return;
    }
    on_main_thread([this] {
        if (gtk_->window != nullptr && gtk_widget_get_visible(gtk_->window)) {
            gtk_window_present(GTK_WINDOW(gtk_->window));
        }
    });
}

void GtkHost::unminimize_window(std::string_view label) {
    if (label != config_.window.label) {
        return;
    }
    on_main_thread([this] {
        if (gtk_->window != nullptr) {
            gtk_window_deiconify(GTK_WINDOW(gtk_->window));
        }
    });
}

std::expected<void, std::string> GtkHost::open_with_default_handler(std::string_view target) {
    std::string uri(target);
    if (target.starts_with('/')) {
        GError* error = nullptr;
        GString file_uri(g_filename_to_uri(uri.c_str(), nullptr, &error));
        if (!file_uri) {
            std::string message = error->message;
            g_error_free(error);
            return std::unexpected(message);
        }
        uri = file_uri.get();
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::string message = error->message;
        g_error_free(error);
        return std::unexpected(message);
    }
    return {};
}

std::expected<void, std::string> GtkHost::reveal_in_folder(const std::filesystem::path& path) {
    if (show_in_file_manager(path)) {
        return {};
    }
    // No file manager on the session bus selects items: open the folder that holds it instead.
    return open_with_default_handler(path.parent_path().string());
}

FileChoice GtkHost::show_dialog(std::shared_ptr<DialogRequest> request) {
    auto chosen = request->answer.get_future();
    on_main_thread([this, request] {
        if (gtk_) {
            gtk_->open_dialog(request);
        }
    });
    // The main loop can end before it opens the dialog; nobody would answer then.
    while (chosen.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
        if (closed_) {
            return FileChoice::nothing();
        }
    }
    return chosen.get();
}

std::optional<std::filesystem::path> GtkHost::choose_folder(std::string_view title) {
    auto request = std::make_shared<DialogRequest>();
    request->action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    request->title = title;
    auto chosen = show_dialog(std::move(request));
    if (chosen.kind != FileChoice::Kind::local_path) {
        return std::nullopt;
    }
    return std::move(chosen.path);
}

FileChoice GtkHost::choose_open_file(std::string_view title, FileFilter filter) {
    auto request = std::make_shared<DialogRequest>();
    request->action = GTK_FILE_CHOOSER_ACTION_OPEN;
    request->title = title;
    request->filter_name = filter.name;
    request->extensions.assign(filter.extensions.begin(), filter.extensions.end());
    return show_dialog(std::move(request));
}

FileChoice GtkHost::choose_save_file(std::string_view title, std::string_view default_name, FileFilter filter) {
    auto request = std::make_shared<DialogRequest>();
    request->action = GTK_FILE_CHOOSER_ACTION_SAVE;
    request->title = title;
    request->default_name = default_name;
    request->folder = save_dialog_folder();
    request->filter_name = filter.name;
    request->extensions.assign(filter.extensions.begin(), filter.extensions.end());
    return show_dialog(std::move(request));
}

// The engine paints the page's layers through GL by default ("GPU" painting, on threads of its
// own). Where the display has no graphics device that GL is Mesa's software driver, and there it
// failed twice over on the study page: the window kept showing tiles of an earlier frame ("Show
// answer" drawn over the ratings it had given way to), and the painting threads crashed the page's
// process (segmentation faults in swrast_dri.so), which reloads the page and loses the study
// session on screen. Painting with the processor shows neither, and costs an interface of text and
// gradients little where a graphics device exists, so it is the painting for every window; the
// compositing of the painted layers (the card's turn, the sky) stays the engine's own.
// The processor's painting runs on threads of its own by default too, and on a machine short of
// processor time the compositor then drew layers whose new tiles were not painted yet: frames
// around a rating with no card at all, or without the study page's header, or with the next card's
// back drawn over its front. Painted on the page's own thread, a layer is shown only once its tiles
// are there. A learner who set either of the engine's variables keeps that choice.
void choose_page_painting() {
    setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    setenv("WEBKIT_SKIA_CPU_PAINTING_THREADS", "0", 0);
}

}  // namespace fernwick::window
