#pragma once

// An application handle for benchmarks that drive commands and background work without a window:
// events go nowhere and window requests do nothing.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "fernwick/app_handle.hpp"
#include "fernwick/runtime.hpp"
#include "fernwick/shared.hpp"

namespace fernwick::benchmarks {

class QuietApp final : public AppHandle {
public:
    explicit QuietApp(Clock& clock) : runtime_(clock) {}
    ManagedStates& states() override { return states_; }
    Runtime& runtime() override { return runtime_; }
    void emit(std::string_view, std::string_view) override {}
    bool post_to_main_thread(std::function<void()>) override { return false; }
    void listen(std::string_view, Listener) override {}
    bool has_window(std::string_view) override { return false; }
    void show_window(std::string_view) override {}
    void focus_window(std::string_view) override {}
    void unminimize_window(std::string_view) override {}
    std::expected<void, std::string> open_with_default_handler(std::string_view) override { return {}; }

private:
    ManagedStates states_;
    Runtime runtime_;
};

// The context system of a benchmark working in `folder`: the data folder <folder>/data, the library
// folder <folder>/home/Documents/Fernwick, and failure lines dropped.
inline ContextSystem quiet_context_system(const std::filesystem::path& folder) {
    ContextSystem system;
    system.environment.variables["FERNWICK_DATA"] = (folder / "data").string();
    system.environment.home = folder / "home";
    system.report = [](std::string_view) {};
    return system;
}

}  // namespace fernwick::benchmarks
