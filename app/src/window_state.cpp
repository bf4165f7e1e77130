/*
 * Keeps window geometry between runs and decides where a window may reopen. load reads the file
 * through parse_states and save writes it through write_states, so the keys in write_states and
 * read_state must match. Unusable input yields fewer records or none and no error, whereas a
 * failed save is reported as text. place_window then fits one saved state to the monitors present
 * now.
 */
#include "fernwick/window_state.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "fernwick_core/files.hpp"
#include "fernwick_core/json.hpp"
#include "fernwick_core/json_value.hpp"

namespace fernwick::window_state {

namespace {

namespace json = fernwick_core::json;

// Refuses a missing key, a value that is no integer and one outside int. The value is read as 64
// bits first so that the range can be tested before narrowing: 3000000000 fits in 64 bits but not
// in a 32-bit int, and gives none.
std::optional<int> read_int(const json::Value& record, std::string_view key) {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    const auto value = found->get<std::int64_t>();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<bool> read_bool(const json::Value& record, std::string_view key) {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_boolean()) {
        return std::nullopt;
    }
    return found->get<bool>();
}

// A record counts only as a whole: one missing or mistyped field discards it, so no state is
// filled up with defaults. x and y may be negative, but width and height must be above zero.
std::optional<WindowState> read_state(const json::Value& record) {
    if (!record.is_object()) {
        return std::nullopt;
    }
    const auto x = read_int(record, "x");
    const auto y = read_int(record, "y");
    const auto width = read_int(record, "width");
    const auto height = read_int(record, "height");
    const auto maximized = read_bool(record, "maximized");
    const auto fullscreen = read_bool(record, "fullscreen");
    const auto decorated = read_bool(record, "decorated");
    if (!x || !y || !width || !height || !maximized || !fullscreen || !decorated || *width <= 0 || *height <= 0) {
        return std::nullopt;
    }
    return WindowState{*x, *y, *width, *height, *maximized, *fullscreen, *decorated};
}

// The comparisons are strict, so rectangles that only share an edge do not meet: with x 0 and
// width 100 against x 100, the test 100 < 100 fails.
bool meets(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}  // namespace

SavedStates parse_states(std::string_view text) {
    SavedStates states;
    const auto value = json::parse_value(text);
    if (!value || !value->is_object()) {
        return states;
    }
    // A record that cannot be read is dropped alone, and the other windows keep theirs.
    for (const auto& [label, record] : value->items()) {
        if (auto state = read_state(record)) {
            states.emplace(label, *state);
        }
    }
    return states;
}

std::string write_states(const SavedStates& states) {
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    for (const auto& [label, state] : states) {
        writer.key(label);
        writer.begin_object();
        writer.key("width");
        writer.number(state.width);
        writer.key("height");
        writer.number(state.height);
        writer.key("x");
        writer.number(state.x);
        writer.key("y");
        writer.number(state.y);
        writer.key("maximized");
        writer.boolean(state.maximized);
        writer.key("fullscreen");
        writer.boolean(state.fullscreen);
        writer.key("decorated");
        writer.boolean(state.decorated);
        writer.end_object();
    }
    writer.end_object();
    return out;
}

// A failed read gives an empty map, so the caller cannot tell it from a file without usable
// states.
SavedStates load(const std::filesystem::path& file) {
    auto& file_system = fernwick_core::files::linux_file_system();
    const auto text = fernwick_core::files::read_limited_file(file_system, file);
    return text ? parse_states(*text) : SavedStates{};
}

std::expected<void, std::string> save(const std::filesystem::path& file, const SavedStates& states) {
    auto& file_system = fernwick_core::files::linux_file_system();
    auto written = fernwick_core::files::write_file_atomically(file_system, file, write_states(states));
    if (!written) {
        return std::unexpected(written.error().render());
    }
    return {};
}

// Raises the size to the minimum, then keeps the position only if the top strip meets a monitor.
// With one monitor of 1920 by 1080 at 0,0, a window at x 1900, y 100 keeps its place, since 1900 <
// 1920, but one at x 2000 gets none. At y -40 the strip ends at -8, so the position is dropped
// even if the lower part would show. Without monitors there is no position either.
Placement place_window(const WindowState& saved, std::span<const Rect> monitors, int min_width, int min_height) {
    const Rect wanted{saved.x, saved.y, std::max(saved.width, min_width), std::max(saved.height, min_height)};
    // The strip a window is dragged by: its top 32 pixels.
    const Rect top_edge{wanted.x, wanted.y, wanted.width, std::min(wanted.height, 32)};
    const bool reachable = std::ranges::any_of(monitors, [&](const Rect& monitor) { return meets(top_edge, monitor); });
    std::optional<Point> position;
    if (reachable) {
        position = Point{wanted.x, wanted.y};
    }
    return Placement{wanted.width, wanted.height, position, saved.maximized, saved.fullscreen};
}

}  // namespace fernwick::window_state
