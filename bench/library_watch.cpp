// How long a deck file saved into the library takes to reach the page as "library-changed":
// from the rename that an editor's save ends with to the event, through the real inotify watcher,
// its 220 ms debounce, the rescan of the real library index and the emit. Printed beside the
// debounce time itself; the goal is a median within 30 ms of it.
#include "fernwick/library_watch.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "fernwick/shared.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fernwick::Duration;

// An application that only notes when "library-changed" arrives.
class EventClock final : public fernwick::AppHandle {
public:
    explicit EventClock(fernwick::Clock& clock) : runtime_(clock) {}

    fernwick::ManagedStates& states() override { return states_; }
    fernwick::Runtime& runtime() override { return runtime_; }
    void emit(std::string_view event, std::string_view) override {
        if (event != fernwick::kLibraryChangedEvent) {
            return;
        }
        std::lock_guard lock(mutex_);
        last_ = std::chrono::steady_clock::now();
        ++count_;
        arrived_.notify_all();
    }
    bool post_to_main_thread(std::function<void()>) override { return false; }
    void listen(std::string_view, Listener) override {}
    bool has_window(std::string_view) override { return false; }
    void show_window(std::string_view) override {}
    void focus_window(std::string_view) override {}
    void unminimize_window(std::string_view) override {}
    std::expected<void, std::string> open_with_default_handler(std::string_view) override { return {}; }

    // When the event after `seen` arrived.
    std::optional<std::chrono::steady_clock::time_point> wait_after(int seen) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, 5s, [&] { return count_ > seen; })) {
            return std::nullopt;
        }
        return last_;
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    fernwick::ManagedStates states_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::chrono::steady_clock::time_point last_;
    int count_ = 0;
    fernwick::Runtime runtime_;
};

// The real application context with its library index, whose library folder is
// <temp>/home/Documents/Fernwick.
fernwick::OpenedContext open_context(const fs::path& temp) {
    fernwick::ContextSystem system;
    system.environment.variables["FERNWICK_DATA"] = (temp / "data").string();
    system.environment.home = temp / "home";
    return fernwick::open_app_context(system);
}

void BM_RenameToLibraryChanged(benchmark::State& state) {
    const fs::path temp = fs::temp_directory_path() / ("fernwick-watch-bench-" + std::to_string(::getpid()));
    const fs::path root = temp / "home" / "Documents" / "Fernwick";
    fs::remove_all(temp);
    fs::create_directories(root);
    fernwick::SystemClock clock;
    EventClock app(clock);
    fernwick::Shared shared(open_context(temp));
    if (!shared.context.lock().value()->has_value()) {
        state.SkipWithError("the application context did not open");
        return;
    }
    fernwick::LibraryWatch& watch = shared.library_watch;
    fernwick::run_library_watch(app, watch);
    while (!watch.watcher.lock_ignoring_poison()->has_value()) {
        std::this_thread::sleep_for(5ms);
    }
    app.runtime().wait_idle();

    std::vector<double> latencies_ms;
    int save = 0;
    for (auto _ : state) {
        const fs::path temporary = root / ".deck.json.tmp";
        const std::string name = "deck-" + std::to_string(save % 10);
        std::ofstream(temporary) << R"({"format":3,"id":")" << name << R"(","title":"Deck )" << save
                                 << R"(","cards":[]})";
        const int seen = app.count();
        const auto renamed = std::chrono::steady_clock::now();
        fs::rename(temporary, root / (name + ".json"));
        ++save;
        const auto arrived = app.wait_after(seen);
        if (!arrived) {
            state.SkipWithError("no library-changed event within 5 s");
            break;
        }
        const std::chrono::duration<double> latency = *arrived - renamed;
        state.SetIterationTime(latency.count());
        latencies_ms.push_back(latency.count() * 1000);
        std::this_thread::sleep_for(20ms);
    }

    fernwick::end_library_watch(watch);
    app.runtime().wait_idle();
    fs::remove_all(temp);
    if (latencies_ms.empty()) {
        return;
    }
    std::sort(latencies_ms.begin(), latencies_ms.end());
    state.counters["debounce_ms"] = std::chrono::duration<double, std::milli>(fernwick::kLibraryWatchDebounce).count();
    state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
    state.counters["p90_ms"] = latencies_ms[latencies_ms.size() * 9 / 10];
    state.counters["max_ms"] = latencies_ms.back();
}

BENCHMARK(BM_RenameToLibraryChanged)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
