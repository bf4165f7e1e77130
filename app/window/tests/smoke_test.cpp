// Smoke test of the desktop window: the real program in the X server and session bus this test
// is started in (CTest runs it under dbus-run-session and xvfb-run). The program writes what it
// does to GLib's debug messages, which the test reads; the X server shows whether and how the
// window appeared. A screenshot is kept in the build folder's test-artifacts when the page is not
// painted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "../../../testing/window_program.hpp"
#include "fernwick/app_config.hpp"
#include "fernwick/window_state.hpp"

// Last: it brings in Xlib, whose macros (None, Bool, Status) other headers use as names.
#include "../../../testing/window_screen.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fernwick_testing::DisplayPtr;
using fernwick_testing::eventually;
using fernwick_testing::find_window;
using fernwick_testing::WindowProgram;

// Generous: a loaded machine starts the web view's processes slowly.
constexpr auto kWindowTimeout = 60s;
constexpr auto kExitTimeout = 20s;

class WindowSmoke : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fernwick-window-smoke-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        display_.reset(XOpenDisplay(nullptr));
        ASSERT_NE(display_, nullptr) << "the smoke test needs an X server (run it through CTest)";
        fs::create_directories(FERNWICK_ARTIFACTS);
    }
    void TearDown() override { fs::remove_all(home_); }

    fs::path home_;
    DisplayPtr display_;
};

TEST_F(WindowSmoke, WindowShowsThePageAnswersCommandsTakesLaterStartsAndSavesItsState) {
    const auto config = fernwick::build_app_configuration();
    WindowProgram first(FERNWICK_PROGRAM, home_, home_ / "first.log", {});
    ASSERT_TRUE(first.started());

    // The page is served under its own scheme, the host page with the policy.
    ASSERT_TRUE(first.wait_for_log(
        "served /native.html 200 Content-Security-Policy: " + fernwick::content_security_policy() + "\n",
        kWindowTimeout))
        << first.log();
    EXPECT_NE(first.log().find("fernwick: the window stays opaque: "), std::string::npos);

    // The page's commands travel through the dispatcher and come back.
    ASSERT_TRUE(first.wait_for_log("command translucent answered ok", kWindowTimeout)) << first.log();
    ASSERT_TRUE(first.wait_for_log("command ready answered ok", kWindowTimeout)) << first.log();
    ASSERT_TRUE(first.wait_for_log("window shown", kWindowTimeout)) << first.log();

    // Once the page is up it loads the views a learner is likely to open next, each a script of its
    // own, from the same scheme.
    ASSERT_TRUE(first.wait_for_log("served /assets/CardEditor-", kWindowTimeout)) << first.log();
    const std::string log = first.log();
    const std::string editor = log.substr(log.find("served /assets/CardEditor-"));
    EXPECT_NE(editor.substr(0, editor.find('\n')).find(".js 200"), std::string::npos) << editor;

    // The window passes its own path, so the agents' guide names the console tool beside it.
    const fs::path console_tool = fs::canonical(FERNWICK_PROGRAM).parent_path() / "fernctl";
    std::string guide;
    EXPECT_TRUE(eventually(
        [&] {
            std::ifstream file(home_ / "Documents" / "Fernwick" / "AGENTS.md");
            guide.assign(std::istreambuf_iterator<char>(file), {});
            return guide.find(", at `" + console_tool.string() + "`") != std::string::npos;
        },
        kWindowTimeout))
        << guide;

    std::optional<Window> window;
    ASSERT_TRUE(
        eventually([&] { return (window = find_window(display_.get(), "Fernwick")).has_value(); }, kWindowTimeout));
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(display_.get(), *window, &attributes), 0);
    EXPECT_EQ(attributes.width, config.window.width);
    EXPECT_EQ(attributes.height, config.window.height);

    // The window carries the program's icon, drawn at the size of a title bar's, although nothing
    // of the program is installed.
    const auto icons = fernwick_testing::window_icons(display_.get(), *window);
    EXPECT_TRUE(std::ranges::any_of(icons, [](const auto& icon) {
        return icon.width == 32 && icon.height == 32 && icon.drawn > 0;
    })) << icons.size() << " icons";

    // The page paints into the window: its library sidebar runs down the left edge in the sidebar's
    // colour (`--layer` in the interface's stylesheet). The web view's own background before the
    // page paints is the page's background colour, and the toolkit's is light, so neither passes
    // for it. A slow build (sanitizers) paints late, so the screen is read until the colour
    // appears or the time is up; a screenshot is kept when it does not.
    const fernwick_testing::Rgb sidebar_colour{17, 16, 20};
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display_.get(), *window, DefaultRootWindow(display_.get()), 0, 0, &x, &y, &child);
    std::optional<fernwick_testing::Rgb> painted;
    if (!eventually(
            [&] {
                painted = fernwick_testing::screen_pixel(display_.get(), x + 20, y + attributes.height - 20);
                return painted == sidebar_colour;
            },
            kWindowTimeout)) {
        const fs::path screenshot = fs::path(FERNWICK_ARTIFACTS) / "window.png";
        fernwick_testing::save_screenshot(screenshot);
        ADD_FAILURE() << "the sidebar is not painted: " << (painted ? ::testing::PrintToString(*painted) : "no pixel")
                      << "; see " << screenshot << "\n"
                      << first.log();
    }

    // A later start hands its deep link to this one and ends.
    WindowProgram second(FERNWICK_PROGRAM, home_, home_ / "second.log",
                         {"fernwick://shared/deck/8c3f2b1e-4d5a-4b6c-9d7e-0f1a2b3c4d5e"});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_exit(kExitTimeout), 0) << second.log();
    EXPECT_TRUE(first.wait_for_log("later start with 2 arguments", kExitTimeout)) << first.log();
    EXPECT_TRUE(first.wait_for_log("event shared-link-changed", kExitTimeout)) << first.log();
    EXPECT_TRUE(first.running());

    // Closing the window ends the program and keeps the window's size and place.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = *window;
    close.xclient.message_type = XInternAtom(display_.get(), "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display_.get(), "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_.get(), *window, False, NoEventMask, &close);
    XFlush(display_.get());
    EXPECT_EQ(first.wait_exit(kExitTimeout), 0) << first.log();

    const auto saved = fernwick::window_state::load(home_ / "config" / "dev.fernwick" / ".window-state.json");
    ASSERT_TRUE(saved.contains("main"));
    EXPECT_EQ(saved.at("main").width, config.window.width);
    EXPECT_EQ(saved.at("main").height, config.window.height);
    EXPECT_EQ(saved.at("main").x, x);
    EXPECT_EQ(saved.at("main").y, y);
    EXPECT_FALSE(saved.at("main").maximized);
}

}  // namespace
