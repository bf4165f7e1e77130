// fernwick-window_startup-bench: how long the desktop program takes from exec until its window
// is shown with the page's `ready` (the later of the two), over fresh starts with empty data and
// configuration folders.
//
// Needs an X display and a session bus; run it as
//     dbus-run-session -- xvfb-run -a build/bin/fernwick-window_startup-bench
//
// Beside the total it reports, from the program's own debug messages:
//   toolkit_ms   exec until the window is begun: loading the program and its libraries, the
//                configuration, GTK's start and the single-instance registration on the bus
//   own_work_ms  from there until start-up is done on the main thread (window, web view, setup):
//                Fernwick's own work before the page can load; goal under 300 ms
//   page_ms      exec until the web view asks for native.html (adds WebKit's process start)
//   ready_ms     exec until the page's `ready` command arrives
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../testing/window_program.hpp"

namespace {

using namespace std::chrono_literals;
using fernwick_testing::WindowProgram;

void WindowStartup(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        state.SkipWithError("needs a display and a session bus: dbus-run-session -- xvfb-run -a ...");
        return;
    }
    double toolkit = 0;
    double own_work = 0;
    double page = 0;
    double ready = 0;
    int runs = 0;
    for (auto _ : state) {
        char pattern[] = "/tmp/fernwick-startup-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            state.SkipWithError("cannot make a temporary folder");
            return;
        }
        const std::filesystem::path home = pattern;
        {
            WindowProgram program(FERNWICK_PROGRAM, home, home / "run.log", {});
            if (!program.wait_for_log("window shown", 60s) || !program.wait_for_log("command ready", 60s)) {
                state.SkipWithError("the window did not show with the page's ready within 60 s");
                std::filesystem::remove_all(home);
                return;
            }
            const auto shown = program.logged_after_start("window shown");
            const auto begun = program.logged_after_start("making the window");
            const auto started = program.logged_after_start("started; the page is loading");
            const auto served = program.logged_after_start("served /native.html");
            const auto answered = program.logged_after_start("command ready");
            if (!shown || !begun || !started || !served || !answered) {
                state.SkipWithError("the program's debug messages lack a step");
                std::filesystem::remove_all(home);
                return;
            }
            state.SetIterationTime(std::chrono::duration<double>(std::max(*shown, *answered)).count());
            toolkit += static_cast<double>(begun->count());
            own_work += static_cast<double>((*started - *begun).count());
            page += static_cast<double>(served->count());
            ready += static_cast<double>(answered->count());
            ++runs;
        }
        std::filesystem::remove_all(home);
    }
    state.counters["toolkit_ms"] = toolkit / runs;
    state.counters["own_work_ms"] = own_work / runs;
    state.counters["page_ms"] = page / runs;
    state.counters["ready_ms"] = ready / runs;
}

BENCHMARK(WindowStartup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
