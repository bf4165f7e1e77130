// fernwick-x-frames: what the X server shows of a window, frame after frame, for the real-engine
// tests. It reads the window's rectangle of the root window (the pixels the X server would put on
// a screen, as `import -window root` does, not a picture the engine renders again), so a stale
// tile the engine left behind is seen as the learner would see it. One request a frame keeps a
// frame every 50 ms within reach on a slow machine, where a program start a frame does not. The
// frames come through shared memory where the X server offers it: a frame sent over the socket
// costs the X server and this reader several milliseconds of the cores they share with the
// program under test, which on two busy cores spread the reads out.
//
//   fernwick-x-frames TITLE COUNT EVERY_MS
//
// Finds the viewable top-level window titled TITLE and writes to standard output one line of JSON,
// {"x":X,"y":Y,"width":W,"height":H,"clock":T} (the window's place on the root window, and the
// wall clock in milliseconds since 1970 when the first frame was due, to set the frames against
// events a page timed), then COUNT frames, each the milliseconds since the first frame as a 32-bit little-endian number followed by W × H
// pixels of four bytes (red, green, blue, and 255), row after row. A frame is taken every EVERY_MS
// milliseconds, or as soon as the last one is done when it took longer.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <algorithm>
#include <bit>
#include <string>
#include <thread>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>

#include "../window_screen.hpp"

// After Xlib, which it builds on.
#include <X11/extensions/XShm.h>

namespace {

using fernwick_testing::DisplayPtr;

struct ImageDestroy {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// The 8-bit value of a channel of a pixel, given the channel's mask.
unsigned channel(unsigned long value, unsigned long mask) {
    const int shift = std::countr_zero(mask);
    return static_cast<unsigned>(((value & mask) >> shift) * 255 / (mask >> shift));
}

// Set by the error handler while the shared segment is attached.
bool attach_failed = false;

// Reads a rectangle of the root window: through a shared-memory segment when the X server offers
// one, else over the socket.
class RootReader {
public:
    RootReader(Display* display, int x, int y, unsigned width, unsigned height)
        : display_(display), x_(x), y_(y), width_(width), height_(height) {
        if (XShmQueryExtension(display) == False) return;
        const int screen = DefaultScreen(display);
        shared_.reset(XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                      nullptr, &segment_, width, height));
        if (!shared_) return;
        segment_.shmid = shmget(IPC_PRIVATE, std::size_t(shared_->bytes_per_line) * height, IPC_CREAT | 0600);
        if (segment_.shmid < 0) {
            shared_.reset();
            return;
        }
        segment_.shmaddr = shared_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        segment_.readOnly = False;
        // An X server that cannot reach the segment (another machine, another IPC namespace) answers
        // the attach with an error, which would otherwise end the program: it is caught here and
        // the frames go over the socket instead. The segment is marked for removal at once, so that
        // it goes with the last of the two that hold it, even when this reader is killed.
        attach_failed = false;
        const auto previous = XSetErrorHandler(+[](Display*, XErrorEvent*) {
            attach_failed = true;
            return 0;
        });
        bool attached = segment_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &segment_) != False;
        XSync(display, False);
        attached = attached && !attach_failed;
        XSetErrorHandler(previous);
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        if (!attached) {
            if (segment_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment_.shmaddr);
            shared_->data = nullptr;
            shared_.reset();
        }
    }
    ~RootReader() {
        if (!shared_) return;
        XShmDetach(display_, &segment_);
        XSync(display_, False);
        shmdt(segment_.shmaddr);
        shared_->data = nullptr;
    }
    RootReader(const RootReader&) = delete;
    RootReader& operator=(const RootReader&) = delete;

    // The rectangle as it is now, or null when the screen could not be read. The image stays valid
    // until the next read.
    XImage* read() {
        if (shared_) {
            return XShmGetImage(display_, DefaultRootWindow(display_), shared_.get(), x_, y_, AllPlanes) != False
                       ? shared_.get()
                       : nullptr;
        }
        fallback_.reset(XGetImage(display_, DefaultRootWindow(display_), x_, y_, width_, height_, AllPlanes, ZPixmap));
        return fallback_.get();
    }

private:
    Display* display_;
    int x_;
    int y_;
    unsigned width_;
    unsigned height_;
    XShmSegmentInfo segment_{};
    std::unique_ptr<XImage, ImageDestroy> shared_;
    std::unique_ptr<XImage, ImageDestroy> fallback_;
};

bool write_frame(XImage* image, unsigned width, unsigned height, std::uint32_t ms, std::vector<unsigned char>& rgba) {
    rgba.resize(std::size_t{width} * height * 4);
    auto* out = rgba.data();
    // The usual screen (32-bit pixels of 8-bit channels in the machine's byte order) is copied
    // byte by byte; anything else goes through Xlib.
    const bool bytes = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                       image->green_mask == 0xff00 && image->blue_mask == 0xff;
    for (unsigned row = 0; row < height; ++row) {
        const auto* line = reinterpret_cast<const unsigned char*>(image->data) + std::size_t{row} * image->bytes_per_line;
        for (unsigned at = 0; at < width; ++at, out += 4) {
            if (bytes) {
                out[0] = line[at * 4 + 2];
                out[1] = line[at * 4 + 1];
                out[2] = line[at * 4];
            } else {
                const unsigned long value = XGetPixel(image, static_cast<int>(at), static_cast<int>(row));
                out[0] = static_cast<unsigned char>(channel(value, image->red_mask));
                out[1] = static_cast<unsigned char>(channel(value, image->green_mask));
                out[2] = static_cast<unsigned char>(channel(value, image->blue_mask));
            }
            out[3] = 255;
        }
    }
    const unsigned char stamp[4] = {static_cast<unsigned char>(ms), static_cast<unsigned char>(ms >> 8),
                                    static_cast<unsigned char>(ms >> 16), static_cast<unsigned char>(ms >> 24)};
    return std::fwrite(stamp, 1, 4, stdout) == 4 && std::fwrite(rgba.data(), 1, rgba.size(), stdout) == rgba.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: fernwick-x-frames TITLE COUNT EVERY_MS\n", stderr);
        return 2;
    }
    const std::string title = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    const long every = std::strtol(argv[3], nullptr, 10);
    const DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        std::fputs("fernwick-x-frames: no X display\n", stderr);
        return 1;
    }
    const auto window = fernwick_testing::find_window(display.get(), title);
    XWindowAttributes attributes;
    Window child = 0;
    int x = 0;
    int y = 0;
    if (!window || XGetWindowAttributes(display.get(), *window, &attributes) == 0 ||
        XTranslateCoordinates(display.get(), *window, DefaultRootWindow(display.get()), 0, 0, &x, &y, &child) == 0) {
        std::fprintf(stderr, "fernwick-x-frames: no window titled \"%s\"\n", title.c_str());
        return 1;
    }
    // The part of the window on the screen: the root window cannot be read beyond its edges.
    const int right = std::min(x + attributes.width, DisplayWidth(display.get(), DefaultScreen(display.get())));
    const int bottom = std::min(y + attributes.height, DisplayHeight(display.get(), DefaultScreen(display.get())));
    x = std::max(x, 0);
    y = std::max(y, 0);
    const auto width = static_cast<unsigned>(std::max(right - x, 1));
    const auto height = static_cast<unsigned>(std::max(bottom - y, 1));
    RootReader reader(display.get(), x, y, width, height);
    const auto start = std::chrono::steady_clock::now();
    const auto clock = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    std::printf("{\"x\":%d,\"y\":%d,\"width\":%u,\"height\":%u,\"clock\":%lld}\n", x, y, width, height,
                static_cast<long long>(clock.count()));
    std::vector<unsigned char> rgba;
    for (long frame = 0; frame < count; ++frame) {
        const auto due = start + std::chrono::milliseconds(every * frame);
        std::this_thread::sleep_until(due);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        XImage* image = reader.read();
        if (image == nullptr || !write_frame(image, width, height, static_cast<std::uint32_t>(ms.count()), rgba)) {
            std::fputs("fernwick-x-frames: the screen could not be read\n", stderr);
            return 1;
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
