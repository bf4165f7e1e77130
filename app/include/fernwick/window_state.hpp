// The saved window state: size, position, maximised, full-screen and decorated state of each
// window by label, kept in ".window-state.json" between runs. Visibility is not saved: the
// program shows its window itself. The window host reads the file when it creates a window and
// writes it for every window when the application exits; `place_window` decides what of a saved
// state applies to the screens there are now.
//
// Thread-safety: pure functions, apart from the file reads and writes of `load` and `save`.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fernwick::window_state {

inline constexpr std::string_view kFileName = ".window-state.json";

struct WindowState {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = false;
    bool operator==(const WindowState&) const = default;
};

using SavedStates = std::map<std::string, WindowState, std::less<>>;

// The states in `text`. A file that is not such a JSON object gives nothing, and an entry that is
// not a whole state is left out: a damaged file only means the windows open where they would
// without one.
SavedStates parse_states(std::string_view text);
std::string write_states(const SavedStates& states);

SavedStates load(const std::filesystem::path& file);
std::expected<void, std::string> save(const std::filesystem::path& file, const SavedStates& states);

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Placement {
    int width = 0;
    int height = 0;
    std::optional<Point> position;  // nothing: centre the window
    bool maximized = false;
    bool fullscreen = false;
    bool operator==(const Placement&) const = default;
};

// What to restore of `saved` on these monitors: the size, never below the minimum, and the
// position only while the window's top edge still meets a monitor (so that it can be grabbed);
// otherwise the window keeps the saved size and is centred.
Placement place_window(const WindowState& saved, std::span<const Rect> monitors, int min_width, int min_height);

}  // namespace fernwick::window_state
