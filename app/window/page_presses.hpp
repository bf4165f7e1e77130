// What a press of a mouse button on the web view leaves behind: the move of the window that the
// page may ask for from it (a press on its drag strip), and a while in which the page shows no
// tooltip.
//
// A move starts only while the press's button is still down. The page asks for the move after a
// round trip through its own process, by which time a quick click, or any click on a busy
// machine, may be over; a move begun from a press already released leaves the window following the
// pointer until the next click, both under a window manager and in the toolkit's own emulation
// without one.
//
// Tooltips: the toolkit hides a tooltip when a button is pressed, but the engine asks it again for
// the tooltip it last found under the pointer, which then shows over whatever the click opened (a
// menu below its button) while the pointer rests. A page busy with the click sees the pointer's
// later moves late, and a pointer that moved on at once would show, where it came to rest, the
// tooltip of the button it had clicked. So from a press until two seconds after it, and until the
// pointer has moved with no button down, the page shows no tooltip; a pointer that moved within
// those two seconds has the tooltip where it rests asked for again when they are over.
//
// Thread-safety: main thread only, as everything of GTK.
#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace fernwick::window {

class PagePresses {
public:
    // The time after a press in which the engine's tooltip may still be the clicked control's.
    static constexpr guint32 kTooltipsHeldMs = 2000;

    PagePresses() = default;
    ~PagePresses();
    PagePresses(const PagePresses&) = delete;
    PagePresses& operator=(const PagePresses&) = delete;

    // Follows the presses, releases and moves of the pointer on `view`, and holds its tooltips.
    // Connected once; `this` must outlive the view's signals.
    void watch(GtkWidget* view);

    // The page asks to move `window` with the pointer: begun only while the button of the last
    // press on the page is still down.
    void start_move(GtkWindow* window);

private:
    void pressed(const GdkEventButton& press);
    void released(const GdkEventButton& release);
    void moved(const GdkEventMotion& motion);
    void release_tooltips();

    GtkWidget* view_ = nullptr;
    // The last press on the page while its button is down, as far as the page's events tell.
    std::optional<GdkEventButton> held_;

    bool tooltips_held_ = false;
    guint32 last_press_time_ = 0;
    guint tooltip_timer_ = 0;  // releases the tooltips once the press is old enough
};

}  // namespace fernwick::window
