#include "page_presses.hpp"

namespace fernwick::window {

namespace {

constexpr auto kAnyButton =
    GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;

// The state bit of mouse button `button` (1 to 5).
GdkModifierType button_mask(guint button) {
    return button >= 1 && button <= 5 ? static_cast<GdkModifierType>(GDK_BUTTON1_MASK << (button - 1))
                                      : static_cast<GdkModifierType>(0);
}

// Whether button `button` is down now. On X11 this asks the server, so a release that the
// toolkit has not handed on yet counts. A release after this, before the window manager has taken
// the pointer, reaches the toolkit, which then calls the window manager's move off itself.
bool button_down(GtkWindow* window, guint button) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface == nullptr) return false;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
    GdkModifierType state{};
    gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &state);
    return (state & button_mask(button)) != 0;
}

}  // namespace

PagePresses::~PagePresses() {
    if (tooltip_timer_ != 0) g_source_remove(tooltip_timer_);
}

void PagePresses::watch(GtkWidget* view) {
    view_ = view;
    g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, PagePresses* self) {
                         self->pressed(*event);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(view, "button-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, PagePresses* self) {
                         self->released(*event);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* event, PagePresses* self) {
                         self->moved(*event);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, PagePresses* self) {
                         self->release_tooltips();
                         self->view_ = nullptr;
                     }),
                     this);
    // Runs before the engine's own answer, which it stops while tooltips are held.
    g_signal_connect(view, "query-tooltip",
                     G_CALLBACK(+[](GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, PagePresses* self) {
                         if (self->tooltips_held_) g_signal_stop_emission_by_name(widget, "query-tooltip");
                         return FALSE;
                     }),
                     this);
}

void PagePresses::pressed(const GdkEventButton& press) {
    // A double or triple click comes as one more event beside the second or third press.
    if (press.type != GDK_BUTTON_PRESS) return;
    held_ = press;
    tooltips_held_ = true;
    last_press_time_ = press.time;
    if (tooltip_timer_ != 0) {
        g_source_remove(tooltip_timer_);
        tooltip_timer_ = 0;
    }
}

void PagePresses::released(const GdkEventButton& release) {
    if (!held_ || release.button != held_->button) return;
    held_.reset();
}

void PagePresses::start_move(GtkWindow* window) {
    if (!held_) return;
    const GdkEventButton press = *held_;
    // One move a press: the move has the pointer now, and its release ends it.
    held_.reset();
    if (!button_down(window, press.button)) return;
    gtk_window_begin_move_drag(window, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                               static_cast<gint>(press.y_root), press.time);
}

void PagePresses::moved(const GdkEventMotion& motion) {
    if (!tooltips_held_ || (motion.state & kAnyButton) != 0) return;
    const guint32 since_press = motion.time - last_press_time_;
    if (since_press >= kTooltipsHeldMs) {
        release_tooltips();
        return;
    }
    // The pointer may come to rest on another control within the hold: its tooltip is asked for
    // once the hold is over, as a move would.
    if (tooltip_timer_ == 0) {
        tooltip_timer_ = g_timeout_add(
            kTooltipsHeldMs - since_press,
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<PagePresses*>(data);
                self->tooltip_timer_ = 0;
                self->release_tooltips();
                gtk_widget_trigger_tooltip_query(self->view_);
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

void PagePresses::release_tooltips() {
    tooltips_held_ = false;
    if (tooltip_timer_ != 0) {
        g_source_remove(tooltip_timer_);
        tooltip_timer_ = 0;
    }
}

}  // namespace fernwick::window
