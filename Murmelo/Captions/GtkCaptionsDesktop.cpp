/*
 * Answers the captions bar's questions about monitors, pointer, modifier keys and time through GDK
 * and GLib, and builds its window and timers. screens() and the window's screenIndex() both take
 * their order from orderedMonitors(), so an index from one fits the list of the other while the
 * monitors stay the same. Positions leave GDK's coordinates through primaryScreenFlip(). A mouse
 * press runs from the window's gesture to onLeftMouseDown, and beginDrag() has an effect only
 * inside that callback.
 */
#include "Murmelo/Captions/GtkCaptionsDesktop.h"

#include "Murmelo/Shared/GtkFloatingWindow.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace murmelo::captions {

namespace {

// The primary monitor first, then the others in GDK's order.
std::vector<GdkMonitor*> orderedMonitors() {
    std::vector<GdkMonitor*> monitors;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return monitors;
    // With no primary monitor the test in the loop excludes nothing and GDK's order stands. With
    // monitors A and B, B being primary, the result is B, A: B goes in first and the loop skips
    // it.
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary) monitors.push_back(primary);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (monitor && monitor != primary) monitors.push_back(monitor);
    }
    return monitors;
}

// The curve of the fade: a cubic Bézier from (0, 0) to (1, 1) with control points (0.23, 1) and
// (0.32, 1), solved for x by bisection.
double easeOut(double t) {
    // One coordinate of the curve at parameter s, its end points 0 and 1 being built in. x uses
    // the control values 0.23 and 0.32, y uses 1 and 1.
    auto bezier = [](double a, double b, double s) {
        double u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    double lo = 0, hi = 1, s = t;
    // x rises steadily with s, so halving the interval closes in on the one s whose x is t; 30
    // halvings narrow it to about 1e-9. For t = 0.5, s ends near 0.676 and the result is 1 -
    // 0.324³, about 0.966: halfway through its time the fade is almost complete.
    for (int i = 0; i < 30; ++i) {
        s = (lo + hi) / 2;
        if (bezier(0.23, 0.32, s) < t) lo = s;
        else hi = s;
    }
    return bezier(1, 1, s);
}

// A GLib timeout tied to the object's lifetime. GLib holds the bare this pointer, so the
// destructor has to remove the source before work_ is destroyed.
class GtkTimer final : public RepeatingTimer {
public:
    GtkTimer(double seconds, std::function<void()> work) : work_(std::move(work)) {
        // GLib takes whole milliseconds: 0.0166 s is rounded to 17.
        id_ = g_timeout_add(static_cast<guint>(std::lround(seconds * 1000)), &GtkTimer::fire, this);
    }
    ~GtkTimer() override { g_source_remove(id_); }

private:
    static gboolean fire(gpointer self) {
        // As runOnMainAfter: an exception stops here, never unwinding through GLib.
        try {
            static_cast<GtkTimer*>(self)->work_();
        } catch (...) {
        }
        // Returned after a throwing call too, so the timer goes on and id_ still names a live
        // source for the destructor to remove.
        return G_SOURCE_CONTINUE;
    }
    std::function<void()> work_;
    guint id_ = 0;
};

class GtkCaptionsWindow final : public GtkFloatingWindow<CaptionsWindow> {
public:
    explicit GtkCaptionsWindow(const ScreenRect& content) : GtkFloatingWindow("Murmelo Captions", false) {
        g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkCaptionsWindow::configured), this);
        press_ = gtk_gesture_multi_press_new(window_);
        gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press_), GDK_BUTTON_PRIMARY);
        // In the capture phase the window's gesture sees a press before the widgets inside the
        // window do, which lets pressed() decide whether they get it.
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press_), GTK_PHASE_CAPTURE);
        g_signal_connect(press_, "pressed", G_CALLBACK(&GtkCaptionsWindow::pressed), this);
        setFrame(content);
    }

    ~GtkCaptionsWindow() override {
        // The gesture is a reference of our own. Its handler is cut before the unref, so the
        // gesture cannot call into a destroyed window even if something else still holds it.
        g_signal_handlers_disconnect_by_data(press_, this);
        g_object_unref(press_);
    }

    void setAcceptsMouse(bool accepts) override {
        accepts_ = accepts;
        applyInputShape();
    }

    void beginDrag() override {
        // Set only while pressed() runs its callback; a call at any other time does nothing. The
        // window manager takes over the move from the position, button and time of that very
        // press.
        if (!lastPress_) return;
        double x = 0, y = 0;
        gdk_event_get_root_coords(lastPress_, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, static_cast<int>(x), static_cast<int>(y),
                                   gdk_event_get_time(lastPress_));
    }

    std::optional<std::size_t> screenIndex() const override {
        GdkWindow* gdk = gtk_widget_get_window(window_);
        GdkDisplay* display = gdk_display_get_default();
        // A widget has no GdkWindow until it is realised, so there is no index before then.
        if (!gdk || !display) return std::nullopt;
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
        auto monitors = orderedMonitors();
        auto found = std::find(monitors.begin(), monitors.end(), monitor);
        if (found == monitors.end()) return std::nullopt;
        return static_cast<std::size_t>(found - monitors.begin());
    }

private:
    // Applies the current accepts_ again, so that a choice made before the window was shown holds
    // for the shown window.
    void shown() override { applyInputShape(); }
    double fadeCurve(double t) const override { return easeOut(t); }

    static gboolean configured(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto* self = static_cast<GtkCaptionsWindow*>(data);
        self->gdkFrame_ = {event->x, event->y, event->width, event->height};
        // FALSE lets the event go on to its other handlers.
        return FALSE;
    }

    static void pressed(GtkGestureMultiPress* gesture, int, double, double, gpointer data) {
        auto* self = static_cast<GtkCaptionsWindow*>(data);
        GdkEventSequence* sequence = gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture));
        // The event belongs to the gesture. The pointer is lent to beginDrag() for the length of
        // the callback and cleared right after it, so no stale event is kept.
        self->lastPress_ = gtk_gesture_get_last_event(GTK_GESTURE(gesture), sequence);
        bool swallowed = self->onLeftMouseDown && self->onLeftMouseDown();
        self->lastPress_ = nullptr;
        // A claimed press is kept from the widgets inside the window, a denied one goes on to
        // them. With no callback set, the press is denied.
        gtk_gesture_set_state(GTK_GESTURE(gesture), swallowed ? GTK_EVENT_SEQUENCE_CLAIMED : GTK_EVENT_SEQUENCE_DENIED);
    }

    void applyInputShape() {
        // A null region removes the shape, so the whole window takes input; an empty region leaves
        // no spot that does. GTK keeps its own copy, which is why the local region can be
        // destroyed at once.
        if (accepts_) {
            gtk_widget_input_shape_combine_region(window_, nullptr);
        } else {
            cairo_region_t* empty = cairo_region_create();
            gtk_widget_input_shape_combine_region(window_, empty);
            cairo_region_destroy(empty);
        }
    }

    GtkGesture* press_ = nullptr;
    bool accepts_ = false;
    const GdkEvent* lastPress_ = nullptr;
};

} // namespace

GtkCaptionsDesktop::GtkCaptionsDesktop() = default;

// An empty observer disconnects the signal handlers, which carry this as their data.
GtkCaptionsDesktop::~GtkCaptionsDesktop() { observeScreens({}); }

std::vector<CaptionsScreen> GtkCaptionsDesktop::screens() const {
    std::vector<CaptionsScreen> screens;
    auto flip = primaryScreenFlip();
    auto monitors = orderedMonitors();
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        GdkRectangle g, w;
        gdk_monitor_get_geometry(monitors[i], &g);
        gdk_monitor_get_workarea(monitors[i], &w);
        const char* model = gdk_monitor_get_model(monitors[i]);
        // A null or empty model falls back to the position in the list, counted from 1: the second
        // monitor becomes "Monitor 2".
        std::string name = model && *model ? model : "Monitor " + std::to_string(i + 1);
        screens.push_back({name, flip.toScreen(g.x, g.y, g.width, g.height), flip.toScreen(w.x, w.y, w.width, w.height)});
    }
    return screens;
}

std::optional<ScreenPoint> GtkCaptionsDesktop::pointer() const {
    GdkDevice* device = defaultPointer();
    if (!device) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(device, nullptr, &x, &y);
    return primaryScreenFlip().toScreen(x, y);
}

// Modifier keys and mouse buttons come in one mask, read at the root window so that it does not
// matter where the pointer is. Without a pointer or a screen it is 0, and both callers answer
// false.
unsigned GtkCaptionsDesktop::modifierState() const {
    GdkDevice* device = defaultPointer();
    GdkScreen* screen = gdk_screen_get_default();
    if (!device || !screen) return 0;
    GdkModifierType mask = static_cast<GdkModifierType>(0);
    gdk_window_get_device_position(gdk_screen_get_root_window(screen), device, nullptr, nullptr, &mask);
    return mask;
}

// The Super key can show up as GDK's virtual modifier or as the plain Mod4 bit; either one counts.
bool GtkCaptionsDesktop::moveKeyHeld() const { return modifierState() & (GDK_SUPER_MASK | GDK_MOD4_MASK); }

bool GtkCaptionsDesktop::leftButtonDown() const { return modifierState() & GDK_BUTTON1_MASK; }

bool GtkCaptionsDesktop::reduceMotion() const { return floatingWindowsReduceMotion(); }

std::unique_ptr<CaptionsWindow> GtkCaptionsDesktop::makeWindow(const ScreenRect& content) {
    return std::make_unique<GtkCaptionsWindow>(content);
}

// Microseconds to seconds: 2500000 gives 2.5. The clock does not jump when the system time is set,
// but its origin is arbitrary, so only differences mean something.
double GtkCaptionsDesktop::now() const { return g_get_monotonic_time() / 1e6; }

void GtkCaptionsDesktop::after(double seconds, std::function<void()> work) { runOnMainAfter(seconds, std::move(work)); }

std::unique_ptr<RepeatingTimer> GtkCaptionsDesktop::every(double seconds, std::function<void()> work) {
    return std::make_unique<GtkTimer>(seconds, std::move(work));
}

// Replaces the observer: the old handlers go first, so a second call does not leave two sets
// connected, and an empty function just stops observing. The ids are zeroed so that they are not
// disconnected twice.
void GtkCaptionsDesktop::observeScreens(std::function<void()> changed) {
    GdkDisplay* display = gdk_display_get_default();
    GdkScreen* screen = gdk_screen_get_default();
    if (handlers_[0] && display) {
        g_signal_handler_disconnect(display, handlers_[0]);
        g_signal_handler_disconnect(display, handlers_[1]);
    }
    if (handlers_[2] && screen) g_signal_handler_disconnect(screen, handlers_[2]);
    handlers_[0] = handlers_[1] = handlers_[2] = 0;
    screensChanged_ = std::move(changed);
    if (!screensChanged_ || !display || !screen) return;
    // The display's signals pass the monitor before the user data, the screen's signal passes
    // none. That is why there are two callbacks, with self in third and in second place.
    auto call = +[](gpointer, gpointer, gpointer self) {
        auto* desktop = static_cast<GtkCaptionsDesktop*>(self);
        if (desktop->screensChanged_) desktop->screensChanged_();
    };
    auto callScreen = +[](gpointer, gpointer self) {
        auto* desktop = static_cast<GtkCaptionsDesktop*>(self);
        if (desktop->screensChanged_) desktop->screensChanged_();
    };
    handlers_[0] = g_signal_connect(display, "monitor-added", G_CALLBACK(call), this);
    handlers_[1] = g_signal_connect(display, "monitor-removed", G_CALLBACK(call), this);
    // Covers changes of layout or size in which no monitor comes or goes. One change can raise
    // several of these signals, so the observer has to bear repeated calls.
    handlers_[2] = g_signal_connect(screen, "monitors-changed", G_CALLBACK(callScreen), this);
}

} // namespace murmelo::captions
