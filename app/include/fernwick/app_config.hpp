// The application's configuration: the one record the window host is built from at start-up.
// It names the product, describes the window "main", carries the content security policy of the
// embedded pages, says which window operations the page may call, the deep-link scheme and the
// updater's settings. Every value is fixed when the program is built; nothing is read at run time.
//
// Thread-safety: plain values; `build_app_configuration` may be called from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace fernwick {

struct WindowConfig {
    std::string_view label = "main";
    std::string_view page = "native.html";  // a path of the embedded interface
    std::string_view title = "Fernwick";
    int width = 1180;  // logical pixels
    int height = 760;
    int min_width = 880;
    int min_height = 580;
    // The program shows the window itself, when the page sends `ready` or after a delay.
    bool visible = false;
    // The page draws its own title bar, drag region and window buttons.
    bool decorations = false;
    // A see-through background, so that a backdrop material could show behind the page.
    bool transparent = true;
    bool centered = true;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    bool focused = true;
    bool shadow = true;
    bool accepts_dropped_files = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool content_protected = false;
};

// What the page of a window may call besides the application's own commands: emitting and
// listening to events, and these operations on its own window.
struct Capability {
    std::string_view window = "main";
    std::array<std::string_view, 5> window_operations = {"minimize", "toggleMaximize", "close", "startDragging",
                                                         "isMaximized"};

    bool allows_window_operation(std::string_view operation) const;
};

struct UpdaterConfig {
    // Base64 of a minisign public-key file: a comment line naming the key id, then the key.
    std::string_view pubkey;
    bool allow_downgrades = false;
    bool require_signed_version = true;
};

struct AppConfiguration {
    std::string_view product_name = "Fernwick";
    std::string_view version = "0.6.27";
    std::string_view identifier = "dev.fernwick";
    std::string_view package_name = "fernwick";
    std::string_view description;
    // The interface's development server (development builds only) and its built folder.
    int dev_server_port = 5190;
    std::string_view frontend_dist = "../dist-native";
    WindowConfig window;
    Capability capability;
    // The URL scheme whose links open the application: fernwick://shared/...
    std::string_view deep_link_scheme = "fernwick";
    UpdaterConfig updater;
    std::array<std::string_view, 4> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                             "icons/icon.ico"};
    std::string_view external_bin = "binaries/fernctl";
};

AppConfiguration build_app_configuration();

// The content security policy of the embedded pages. `ipc_origin` is the origin through which
// the host's page bridge connects, if it connects at all: the window's bridge posts messages and
// needs none, a host that bridges over HTTP names its own origin.
std::string content_security_policy(std::string_view ipc_origin = {});

}  // namespace fernwick
