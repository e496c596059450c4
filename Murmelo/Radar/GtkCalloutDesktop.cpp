/*
 * Supplies the callout with a GTK window, a target work area, a clock and a timer. mainScreen()
 * picks a monitor and converts its work area to the ScreenRect form used for placement.
 * makeWindow() hands out windows that turn GDK crossing events into onHover calls.
 */
#include "Murmelo/Radar/GtkCalloutDesktop.h"

#include "Murmelo/Shared/GtkFloatingWindow.h"
#include "MurmeloCore/Radar/CalloutPlacement.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace murmelo::radar {

namespace {

class GtkCalloutWindow final : public GtkFloatingWindow<CalloutWindow> {
public:
    // Resizable: a fixed-size window takes its content's natural height, and a web view's is its
    // whole page; this one keeps the height the page reports. Undecorated, it offers no handles.
    GtkCalloutWindow() : GtkFloatingWindow("Murmelo", true) {
        // GDK delivers only the events a widget asked for; without this mask the two handlers
        // below might never run.
        gtk_widget_add_events(window_, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
        g_signal_connect(window_, "enter-notify-event", G_CALLBACK(&GtkCalloutWindow::crossed), this);
        g_signal_connect(window_, "leave-notify-event", G_CALLBACK(&GtkCalloutWindow::crossed), this);
        // A placeholder height of 1 until a real frame is set.
        setFrame({0, 0, CalloutPlacement::width, 1});
    }

    void setAccessibleName(const std::string& name) override {
        if (AtkObject* accessible = gtk_widget_get_accessible(window_)) atk_object_set_name(accessible, name.c_str());
    }

private:
    static gboolean crossed(GtkWidget*, GdkEventCrossing* event, gpointer data) {
        auto* self = static_cast<GtkCalloutWindow*>(data);
        // Moves between the window and its own children are not the pointer leaving.
        if (event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
        // Returning FALSE afterwards lets other handlers see the event as well.
        if (self->onHover) self->onHover(event->type == GDK_ENTER_NOTIFY);
        return FALSE;
    }
};

} // namespace

std::optional<ScreenRect> GtkCalloutDesktop::mainScreen() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = nullptr;
    // Tries the monitor under the pointer, then the primary one, then the first in the list. With
    // none left there is no screen, and the caller gets nullopt.
    if (GdkDevice* pointer = defaultPointer()) {
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle w;
    gdk_monitor_get_workarea(monitor, &w);
    return primaryScreenFlip().toScreen(w.x, w.y, w.width, w.height);
}

bool GtkCalloutDesktop::reduceMotion() const { return floatingWindowsReduceMotion(); }

std::unique_ptr<CalloutWindow> GtkCalloutDesktop::makeWindow() { return std::make_unique<GtkCalloutWindow>(); }

// Microseconds to seconds: 2,500,000 becomes 2.5. The monotonic clock does not jump when the wall
// clock is set, so differences between two readings stay meaningful.
double GtkCalloutDesktop::now() const { return g_get_monotonic_time() / 1e6; }

void GtkCalloutDesktop::after(double seconds, std::function<void()> work) { runOnMainAfter(seconds, std::move(work)); }

} // namespace murmelo::radar
