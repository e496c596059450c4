#pragma once
// The GTK side of the program's floating windows (the callout, the captions bar): borderless, above
// other windows, on every workspace, never focused, out of the task bar and pager, transparent where
// something composites. Frames are in screen points (ScreenFlip). Header-only: the windows' own
// libraries link GTK. Main thread only.
#include "Murmelo/Shared/ScreenFlip.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace murmelo {

// The flip around the primary monitor's lower edge (the first monitor without a primary one).
inline ScreenFlip primaryScreenFlip() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!primary && display && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    if (!primary) return {};
    GdkRectangle g;
    gdk_monitor_get_geometry(primary, &g);
    return {static_cast<double>(g.y + g.height)};
}

// The default seat's pointer, if any.
inline GdkDevice* defaultPointer() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// Fades and slides are left out where nothing composites or the user turned animations off.
inline bool floatingWindowsReduceMotion() {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen || !gdk_screen_is_composited(screen)) return true;
    gboolean animations = TRUE;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    return !animations;
}

// Runs `work` once on the default main context after `seconds` (none below zero). Like the main
// executor's work, an exception from it stops there and never unwinds through GLib.
inline void runOnMainAfter(double seconds, std::function<void()> work) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::lround(std::max(0.0, seconds) * 1000)),
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Interface: the feature's window interface (frame, setFrame, isVisible, orderFront, orderOut, alpha,
// setAlpha, animateAlpha, setContent); the feature's window adds what is its own.
template <typename Interface>
class GtkFloatingWindow : public Interface {
public:
    // resizable: false takes the content's natural size; true keeps the size set (a web view's
    // natural height is its whole page).
    GtkFloatingWindow(const std::string& title, bool resizable) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_object_ref_sink(window_);
        GtkWindow* w = GTK_WINDOW(window_);
        gtk_window_set_title(w, title.c_str());
        gtk_window_set_decorated(w, FALSE);
        gtk_window_set_keep_above(w, TRUE);
        gtk_window_set_skip_taskbar_hint(w, TRUE);
        gtk_window_set_skip_pager_hint(w, TRUE);
        gtk_window_stick(w);
        gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        gtk_window_set_accept_focus(w, FALSE);
        gtk_window_set_focus_on_map(w, FALSE);
        gtk_window_set_resizable(w, resizable);
        // Transparent only where something composites; elsewhere an RGBA window draws black.
        GdkScreen* screen = gtk_widget_get_screen(window_);
        if (gdk_screen_is_composited(screen)) {
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
                gtk_widget_set_visual(window_, rgba);
                gtk_widget_set_app_paintable(window_, TRUE);
                g_signal_connect(window_, "draw", G_CALLBACK(&GtkFloatingWindow::drawClear), nullptr);
            }
        }
    }

    ~GtkFloatingWindow() override {
        stopFade();
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
    }

    GtkFloatingWindow(const GtkFloatingWindow&) = delete;
    GtkFloatingWindow& operator=(const GtkFloatingWindow&) = delete;

    ScreenRect frame() const override {
        return primaryScreenFlip().toScreen(gdkFrame_.x, gdkFrame_.y, gdkFrame_.width, gdkFrame_.height);
    }

    void setFrame(const ScreenRect& frame) override {
        auto corner = primaryScreenFlip().toGdk(frame);
        gdkFrame_ = {static_cast<int>(std::lround(corner.x)), static_cast<int>(std::lround(corner.y)),
                     std::max(1, static_cast<int>(std::lround(frame.width))),
                     std::max(1, static_cast<int>(std::lround(frame.height)))};
        gtk_widget_set_size_request(window_, gdkFrame_.width, gdkFrame_.height);
        gtk_window_resize(GTK_WINDOW(window_), gdkFrame_.width, gdkFrame_.height);
        gtk_window_move(GTK_WINDOW(window_), gdkFrame_.x, gdkFrame_.y);
    }

    bool isVisible() const override { return gtk_widget_get_visible(window_); }

    void orderFront() override {
        gtk_window_move(GTK_WINDOW(window_), gdkFrame_.x, gdkFrame_.y);
        gtk_widget_show(window_);
        shown();
        if (GdkWindow* gdk = gtk_widget_get_window(window_)) gdk_window_raise(gdk);
    }

    void orderOut() override {
        stopFade();
        gtk_widget_hide(window_);
    }

    double alpha() const override { return alpha_; }

    void setAlpha(double alpha) override {
        stopFade();
        applyAlpha(alpha);
    }

    void animateAlpha(double to, double seconds, std::function<void()> done) override {
        stopFade();
        fadeFrom_ = alpha_;
        fadeTo_ = to;
        fadeSeconds_ = std::max(seconds, 0.001);
        fadeStart_ = g_get_monotonic_time();
        fadeDone_ = std::move(done);
        fade_ = g_timeout_add(16, &GtkFloatingWindow::fadeStep, this);
    }

    void setContent(GtkWidget* view) override {
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_))) gtk_container_remove(GTK_CONTAINER(window_), child);
        if (view) {
            gtk_container_add(GTK_CONTAINER(window_), view);
            gtk_widget_show(view);
        }
    }

protected:
    // Mapped, before it is raised.
    virtual void shown() {}
    // The fade's progress for the time's share t in [0, 1).
    virtual double fadeCurve(double t) const { return t; }

    GtkWidget* window_ = nullptr;
    GdkRectangle gdkFrame_{0, 0, 1, 1}; // GDK's coordinates, as last set (or reported)

private:
    static gboolean drawClear(GtkWidget*, cairo_t* cr, gpointer) {
        cairo_save(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_restore(cr);
        return FALSE;
    }

    static gboolean fadeStep(gpointer data) {
        auto* self = static_cast<GtkFloatingWindow*>(data);
        double t = (g_get_monotonic_time() - self->fadeStart_) / 1e6 / self->fadeSeconds_;
        if (t < 1) {
            self->applyAlpha(self->fadeFrom_ + (self->fadeTo_ - self->fadeFrom_) * self->fadeCurve(t));
            return G_SOURCE_CONTINUE;
        }
        self->fade_ = 0;
        self->applyAlpha(self->fadeTo_);
        auto done = std::move(self->fadeDone_);
        self->fadeDone_ = {};
        if (done) done(); // may destroy the window: nothing of self after this
        return G_SOURCE_REMOVE;
    }

    void stopFade() {
        if (fade_) g_source_remove(fade_);
        fade_ = 0;
        fadeDone_ = {};
    }

    void applyAlpha(double alpha) {
        alpha_ = std::clamp(alpha, 0.0, 1.0);
        gtk_widget_set_opacity(window_, alpha_);
    }

    double alpha_ = 1;
    guint fade_ = 0;
    double fadeFrom_ = 0, fadeTo_ = 1, fadeSeconds_ = 1;
    gint64 fadeStart_ = 0;
    std::function<void()> fadeDone_;
};

} // namespace murmelo
