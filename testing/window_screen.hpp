// What the X server shows of the desktop window, for the window tests: the top-level window by
// its title, its icons, and the colours of a screenshot of the whole screen (taken with
// ImageMagick's `import`, read with `convert`).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace fernwick_testing {

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

inline std::string window_title(Display* display, Window window) {
    XTextProperty property;
    if (XGetWMName(display, window, &property) == 0 || property.value == nullptr) {
        return {};
    }
    std::string title(reinterpret_cast<const char*>(property.value), property.nitems);
    XFree(property.value);
    return title;
}

// The viewable top-level window with this title.
inline std::optional<Window> find_window(Display* display, const std::string& title) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
            window_title(display, children[i]) == title) {
            found = children[i];
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// The icons a window gives the desktop (_NET_WM_ICON), each as its size and the number of its
// pixels that are not fully transparent.
struct WindowIcon {
    unsigned long width = 0;
    unsigned long height = 0;
    unsigned long drawn = 0;
};

inline std::vector<WindowIcon> window_icons(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<WindowIcon> icons;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 24, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) != Success ||
        data == nullptr) {
        return icons;
    }
    // A property of format 32 arrives as longs: width, height, then width × height ARGB pixels.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long at = 0; format == 32 && at + 2 <= count;) {
        WindowIcon icon{values[at], values[at + 1], 0};
        at += 2;
        const unsigned long pixels = icon.width * icon.height;
        for (unsigned long i = 0; i < pixels && at + i < count; ++i) {
            icon.drawn += ((values[at + i] >> 24) & 0xff) != 0;
        }
        at += pixels;
        icons.push_back(icon);
    }
    XFree(data);
    return icons;
}

inline std::string command_output(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
    std::string text;
    char buffer[256];
    while (output && fgets(buffer, sizeof buffer, output.get()) != nullptr) {
        text += buffer;
    }
    return text;
}

inline bool take_screenshot(const std::filesystem::path& image) {
    return std::system(("import -window root '" + image.string() + "'").c_str()) == 0;
}

// The colour of one pixel of a screenshot, as ImageMagick writes it: "srgb(9,9,11)".
inline std::string pixel(const std::filesystem::path& image, int x, int y) {
    return command_output("convert '" + image.string() + "' -format '%[pixel:p{" + std::to_string(x) + "," +
                          std::to_string(y) + "}]' info:");
}

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// The colours of a column of pixels, from (x, top) down `height` pixels.
inline std::vector<Rgb> column(const std::filesystem::path& image, int x, int top, int height) {
    const std::string text = command_output("convert '" + image.string() + "' -crop 1x" + std::to_string(height) +
                                            "+" + std::to_string(x) + "+" + std::to_string(top) +
                                            " -depth 8 txt:- 2>/dev/null");
    std::vector<Rgb> colours;
    for (std::size_t at = text.find(": ("); at != std::string::npos; at = text.find(": (", at + 1)) {
        Rgb colour;
        if (std::sscanf(text.c_str() + at, ": (%d,%d,%d", &colour.red, &colour.green, &colour.blue) == 3) {
            colours.push_back(colour);
        }
    }
    return colours;
}

}  // namespace fernwick_testing
