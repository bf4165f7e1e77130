/*
 * Checks how a window's placement survives from one run to the next: as JSON text, as a file on
 * disk, and fitted to the screens present at the next start. The text tests call write_states and
 * parse_states directly, while the file test goes through save and load in a temporary folder. The
 * placement test passes saved states and monitor rectangles to place_window as plain numbers, so
 * it needs no display.
 */
#include "fernwick/window_state.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fernwick::window_state {
namespace {

// In the order x, y, width, height, maximized, fullscreen, decorated; the JSON puts width and
// height first. The negative y must survive the round trip.
const WindowState kMain{120, -8, 1300, 820, true, false, false};

TEST(WindowStateFile, ReadsBackWhatItWrites) {
    // The second state has each flag opposite to kMain, so a flag that is lost or fixed shows up.
    const SavedStates states{{"main", kMain}, {"other", WindowState{0, 0, 900, 600, false, true, true}}};
    EXPECT_EQ(parse_states(write_states(states)), states);
    EXPECT_EQ(write_states({{"main", kMain}}),
              R"({"main":{"width":1300,"height":820,"x":120,"y":-8,"maximized":true,"fullscreen":false,)"
              R"("decorated":false}})");
}

// A damaged or foreign file costs the saved placement and nothing else.
TEST(WindowStateFile, DamagedTextGivesNoStateAndBadEntriesAreLeftOut) {
    const std::string good =
        R"({"width":900,"height":600,"x":1,"y":2,"maximized":false,"fullscreen":false,"decorated":false})";
    struct Case {
        std::string text;
        std::size_t states;
    };
    // An unclosed outer object loses everything, but a broken entry loses only itself. Numbers
    // must be plain integers that fit: 1e3 is refused although it equals 1000, and so are
    // 99999999999 and a zero width.
    const std::vector<Case> cases = {
        {"", 0},
        {"not json", 0},
        {"[1,2]", 0},
        {R"({"main":)" + good, 0},
        {R"({"main":)" + good + "}", 1},
        {R"({"main":)" + good + R"(,"broken":{"width":900}})", 1},
        {R"({"main":{"width":0,"height":600,"x":1,"y":2,"maximized":false,"fullscreen":false,"decorated":false}})", 0},
        {R"({"main":{"width":1e3,"height":600,"x":1,"y":2,"maximized":false,"fullscreen":false,"decorated":false}})",
         0},
        {R"({"main":{"width":99999999999,"height":600,"x":1,"y":2,"maximized":false,"fullscreen":false,"decorated":false}})",
         0},
        {R"({"main":{"width":900,"height":600,"x":1,"y":2,"maximized":"yes","fullscreen":false,"decorated":false}})",
         0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_states(c.text).size(), c.states) << c.text;
    }
}

TEST(WindowStateFile, SavesAtomicallyAndLoadsAMissingFileAsNothing) {
    // The process id keeps parallel runs apart. Clearing first matters because a failed ASSERT
    // below returns before the final remove_all.
    const auto folder = std::filesystem::temp_directory_path() / ("fernwick-window-state-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    // Neither folder exists yet, so save has to create both.
    const auto file = folder / "dev.fernwick" / kFileName;
    EXPECT_TRUE(load(file).empty());
    ASSERT_TRUE(save(file, {{"main", kMain}}).has_value());
    EXPECT_EQ(load(file), (SavedStates{{"main", kMain}}));
    std::filesystem::remove_all(folder);
}

TEST(WindowPlacement, RestoresOnlyWhatStillFitsTheScreens) {
    const std::vector<Rect> one_screen = {{0, 0, 1920, 1080}};
    const std::vector<Rect> two_screens = {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
    // `monitors` only views the vectors above, which must outlive the cases.
    struct Case {
        const char* what;
        WindowState saved;
        std::span<const Rect> monitors;
        Placement expected;
    };
    // With one screen, x 1800 is kept because 1800 < 1920, but x 2500 is dropped; the second
    // screen spans 1920 to 4480 and keeps it. A dropped position leaves the size alone, and
    // 400x300 grows to the 880x580 minimum.
    const std::vector<Case> cases = {
        {"on screen", {100, 50, 1200, 800, false, false, false}, one_screen, {1200, 800, Point{100, 50}, false, false}},
        {"partly off the right edge",
         {1800, 50, 1200, 800, false, false, false},
         one_screen,
         {1200, 800, Point{1800, 50}, false, false}},
        {"on a screen that is gone",
         {2500, 100, 1200, 800, false, false, false},
         one_screen,
         {1200, 800, std::nullopt, false, false}},
        {"on the second screen",
         {2500, 100, 1200, 800, false, false, false},
         two_screens,
         {1200, 800, Point{2500, 100}, false, false}},
        {"title bar above the screen",
         {100, -200, 1200, 800, false, false, false},
         one_screen,
         {1200, 800, std::nullopt, false, false}},
        {"smaller than the minimum",
         {10, 10, 400, 300, false, false, false},
         one_screen,
         {880, 580, Point{10, 10}, false, false}},
        {"maximised", {10, 10, 1200, 800, true, false, false}, one_screen, {1200, 800, Point{10, 10}, true, false}},
        {"no monitor known", {10, 10, 1200, 800, false, true, false}, {}, {1200, 800, std::nullopt, false, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(place_window(c.saved, c.monitors, 880, 580), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace fernwick::window_state
