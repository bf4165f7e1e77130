// The window's first screen whatever the timing of the start: the test build of the program
// (which alone reads FERNWICK_START_DELAYS) is started with one start-up step held back in turn
// while it shares one processor with busy threads, and the screen must show the page's frame: the
// library sidebar, or the failure screen when the library setting names a file, and before it the
// page's background colour, never the toolkit's white. A start starved of processor time is where
// the page used to be built but never drawn.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../../../testing/window_program.hpp"
#include "fernwick/app_config.hpp"

// Last: it brings in Xlib, whose macros (None, Bool, Status) other headers use as names.
#include "../../../testing/window_screen.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fernwick_testing::DisplayPtr;
using fernwick_testing::eventually;
using fernwick_testing::find_window;
using fernwick_testing::WindowProgram;

constexpr auto kWindowTimeout = 60s;
// How long the frame may take to appear once the window is there.
constexpr auto kFrameTimeout = 30s;

// Threads that keep one processor busy while they live; a program started through `start` runs on
// that processor alone (its threads and the web view's processes inherit the affinity).
class BusyProcessor {
public:
    BusyProcessor() {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        sched_getaffinity(0, sizeof allowed, &allowed);
        for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                cpu_ = cpu;
                break;
            }
        }
        for (int i = 0; i < 2; ++i) {
            spinners_.emplace_back([this] {
                pin_current_thread(cpu_);
                while (!stop_) {
                }
            });
        }
    }
    BusyProcessor(const BusyProcessor&) = delete;
    BusyProcessor& operator=(const BusyProcessor&) = delete;
    ~BusyProcessor() {
        stop_ = true;
        for (auto& spinner : spinners_) {
            spinner.join();
        }
    }

    template <class... Arguments>
    std::unique_ptr<WindowProgram> start(Arguments&&... arguments) {
        cpu_set_t before;
        sched_getaffinity(0, sizeof before, &before);
        pin_current_thread(cpu_);
        auto program = std::make_unique<WindowProgram>(std::forward<Arguments>(arguments)...);
        sched_setaffinity(0, sizeof before, &before);
        return program;
    }

private:
    static void pin_current_thread(int cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }

    int cpu_ = 0;
    std::atomic<bool> stop_ = false;
    std::vector<std::thread> spinners_;
};

enum class Frame { sidebar, failure_screen };

struct StartCase {
    const char* name;
    std::string delays;           // FERNWICK_START_DELAYS
    bool failure_start_before;    // a start that showed the failure screen comes first
};

void PrintTo(const StartCase& start, std::ostream* out) { *out << start.name; }

class DelayedStart : public ::testing::TestWithParam<StartCase> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fernwick-delayed-start-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        display_.reset(XOpenDisplay(nullptr));
        ASSERT_NE(display_, nullptr) << "the test needs an X server (run it through CTest)";
        // The window of the previous start may go while it is being looked at; Xlib's default
        // handler would end the test for that.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        fs::create_directories(FERNWICK_ARTIFACTS);
        fs::create_directories(home_ / "fernwick");
        fs::create_directories(home_ / "library");
        std::ofstream(home_ / "not-a-folder") << "a file where the library should be\n";
    }
    void TearDown() override { fs::remove_all(home_); }

    void set_library(const fs::path& library) {
        std::ofstream(home_ / "fernwick" / "settings.json") << "{\"library\": \"" << library.string() << "\"}\n";
    }

    // Starts the program, waits for its window and for the expected frame in it, and ends it.
    void expect_frame(Frame expected, const std::string& delays, const std::string& label) {
        const auto config = fernwick::build_app_configuration();
        auto program = busy_.start(FERNWICK_PROGRAM, home_, home_ / (label + ".log"), std::vector<std::string>{},
                                   std::vector<std::string>{"FERNWICK_START_DELAYS=" + delays});
        ASSERT_TRUE(program->started());
        std::optional<Window> window;
        ASSERT_TRUE(eventually([&] { return (window = find_window(display_.get(), "Fernwick")).has_value(); },
                               kWindowTimeout))
            << program->log();
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(display_.get(), *window, DefaultRootWindow(display_.get()), 0, 0, &x, &y, &child);

        // The sidebar runs down the left edge in its colour (`--layer`); the failure screen's
        // button, in the accent gradient, crosses a column of the main area. The page background
        // and the toolkit's own colour pass for neither.
        const auto frame_shown = [&] {
            if (expected == Frame::sidebar) {
                return fernwick_testing::screen_pixel(display_.get(), x + 20, y + config.window.height - 20) ==
                       fernwick_testing::Rgb{17, 16, 20};
            }
            return std::ranges::any_of(
                fernwick_testing::screen_colours(display_.get(), x + 470, y + 120, 1, 400),
                [](const auto& colour) { return colour.red > 150 && colour.green < 120 && colour.blue > 180; });
        };
        // Until the frame shows, the window is the page's background colour: never the toolkit's
        // own window colour (light in a light theme), which would fill a block of the main area.
        std::optional<fernwick_testing::Rgb> toolkit_colour;
        const auto shows_frame = [&] {
            if (frame_shown()) {
                return true;
            }
            const auto block = fernwick_testing::screen_colours(display_.get(), x + config.window.width - 60,
                                                                y + config.window.height / 2, 6, 6);
            const auto light = [](const auto& colour) {
                return colour.red >= 200 && colour.green >= 200 && colour.blue >= 200;
            };
            if (!toolkit_colour && !block.empty() && std::ranges::all_of(block, light)) {
                toolkit_colour = block.front();
            }
            return false;
        };
        if (!eventually(shows_frame, kFrameTimeout)) {
            const fs::path screenshot = fs::path(FERNWICK_ARTIFACTS) / ("delayed-start-" + label + ".png");
            fernwick_testing::save_screenshot(screenshot);
            ADD_FAILURE() << label << ": the window shows no "
                          << (expected == Frame::sidebar ? "sidebar" : "failure screen") << "; see " << screenshot
                          << "\n"
                          << program->log();
        }
        EXPECT_FALSE(toolkit_colour.has_value())
            << label << ": before its frame the window showed the toolkit's own colour "
            << toolkit_colour.value_or(fernwick_testing::Rgb{});
    }

    fs::path home_;
    DisplayPtr display_;
    BusyProcessor busy_;
};

TEST_P(DelayedStart, TheWindowShowsThePageFrame) {
    const auto& start = GetParam();
    if (start.failure_start_before) {
        set_library(home_ / "not-a-folder");
        expect_frame(Frame::failure_screen, start.delays, std::string(start.name) + "-failure");
    }
    set_library(home_ / "library");
    expect_frame(Frame::sidebar, start.delays, start.name);
}

INSTANTIATE_TEST_SUITE_P(
    EachStepLate, DelayedStart,
    ::testing::Values(StartCase{"NothingHeldBack", "", false},
                      // Set-up is done and the page still loading; the window shows before it paints.
                      StartCase{"PageLoadsAfterSetUp", "page=1500", false},
                      StartCase{"PageLoadsAfterTheWindowShows", "page=4000", false},
                      StartCase{"FirstCommandsAnswerLate", "replies=4000", false},
                      // The page has painted its first screen long before the window shows.
                      StartCase{"WindowShowsAfterThePagePainted", "show=6000", false},
                      StartCase{"FailureScreenOnThePreviousStart", "", true}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

}  // namespace
