// What the X server shows of the desktop window, for the window tests: the top-level window by
// its title, its icons, the colours on the screen, and a screenshot to keep when a check fails.
#pragma once

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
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

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& colour) {
    return out << "rgb(" << colour.red << ',' << colour.green << ',' << colour.blue << ')';
}

// The colours of a rectangle of the screen, `width` pixels across from (x, top) and `height` down,
// row by row, read from the X server itself: a poll costs one request, not a program start and an
// image file. Nothing when the rectangle leaves the screen.
inline std::vector<Rgb> screen_colours(Display* display, int x, int top, unsigned width, unsigned height) {
    struct ImageDestroy {
        void operator()(XImage* image) const { XDestroyImage(image); }
    };
    const std::unique_ptr<XImage, ImageDestroy> image(
        XGetImage(display, DefaultRootWindow(display), x, top, width, height, AllPlanes, ZPixmap));
    std::vector<Rgb> colours;
    if (!image) {
        return colours;
    }
    // A channel's mask gives its place in the pixel; scaled to 8 bits.
    const auto channel = [](unsigned long value, unsigned long mask) {
        const int shift = std::countr_zero(mask);
        const unsigned long top_value = mask >> shift;
        return static_cast<int>(((value & mask) >> shift) * 255 / top_value);
    };
    for (unsigned row = 0; row < height; ++row) {
        for (unsigned at = 0; at < width; ++at) {
            const unsigned long value = XGetPixel(image.get(), static_cast<int>(at), static_cast<int>(row));
            colours.push_back({channel(value, image->red_mask), channel(value, image->green_mask),
                               channel(value, image->blue_mask)});
        }
    }
    return colours;
}

// The colour of one pixel of the screen.
inline std::optional<Rgb> screen_pixel(Display* display, int x, int y) {
    const auto colours = screen_colours(display, x, y, 1, 1);
    return colours.empty() ? std::nullopt : std::optional<Rgb>(colours.front());
}

// A screenshot of the whole screen for the reader of a failed check, taken with ImageMagick's
// `import`.
inline bool save_screenshot(const std::filesystem::path& image) {
    return std::system(("import -window root '" + image.string() + "'").c_str()) == 0;
}

}  // namespace fernwick_testing
