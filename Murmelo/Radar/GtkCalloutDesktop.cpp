#include "Murmelo/Radar/GtkCalloutDesktop.h"

#include "Murmelo/Captions/ScreenFlip.h"
#include "MurmeloCore/Radar/CalloutPlacement.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace murmelo::radar {

namespace {

using captions::ScreenFlip;

ScreenFlip currentFlip() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!primary && display && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    if (!primary) return {};
    GdkRectangle g;
    gdk_monitor_get_geometry(primary, &g);
    return {static_cast<double>(g.y + g.height)};
}

class GtkCalloutWindow final : public CalloutWindow {
public:
    GtkCalloutWindow() {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_object_ref_sink(window_);
        GtkWindow* w = GTK_WINDOW(window_);
        gtk_window_set_title(w, "Murmelo");
        gtk_window_set_decorated(w, FALSE);
        gtk_window_set_keep_above(w, TRUE);
        gtk_window_set_skip_taskbar_hint(w, TRUE);
        gtk_window_set_skip_pager_hint(w, TRUE);
        gtk_window_stick(w);
        gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        gtk_window_set_accept_focus(w, FALSE);
        gtk_window_set_focus_on_map(w, FALSE);
        // A fixed-size window takes its content's natural height, and a web view's is its whole
        // page: resizable, the window keeps the height the page reports. Undecorated, it offers no
        // handles to resize it by.
        gtk_window_set_resizable(w, TRUE);
        GdkScreen* screen = gtk_widget_get_screen(window_);
        if (gdk_screen_is_composited(screen)) {
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
                gtk_widget_set_visual(window_, rgba);
                gtk_widget_set_app_paintable(window_, TRUE);
                g_signal_connect(window_, "draw", G_CALLBACK(&GtkCalloutWindow::drawClear), nullptr);
            }
        }
        gtk_widget_add_events(window_, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
        g_signal_connect(window_, "enter-notify-event", G_CALLBACK(&GtkCalloutWindow::crossed), this);
        g_signal_connect(window_, "leave-notify-event", G_CALLBACK(&GtkCalloutWindow::crossed), this);
        setFrame({0, 0, CalloutPlacement::width, 1});
    }

    ~GtkCalloutWindow() override {
        stopFade();
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
    }

    ScreenRect frame() const override {
        return currentFlip().toScreen(gdkFrame_.x, gdkFrame_.y, gdkFrame_.width, gdkFrame_.height);
    }

    void setFrame(const ScreenRect& frame) override {
        auto corner = currentFlip().toGdk(frame);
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
        fade_ = g_timeout_add(16, &GtkCalloutWindow::fadeStep, this);
    }

    void setContent(GtkWidget* view) override {
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_))) gtk_container_remove(GTK_CONTAINER(window_), child);
        if (view) {
            gtk_container_add(GTK_CONTAINER(window_), view);
            gtk_widget_show(view);
        }
    }

    void setAccessibleName(const std::string& name) override {
        if (AtkObject* accessible = gtk_widget_get_accessible(window_)) atk_object_set_name(accessible, name.c_str());
    }

private:
    static gboolean drawClear(GtkWidget*, cairo_t* cr, gpointer) {
        cairo_save(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_restore(cr);
        return FALSE;
    }

    static gboolean crossed(GtkWidget*, GdkEventCrossing* event, gpointer data) {
        auto* self = static_cast<GtkCalloutWindow*>(data);
        // Moves between the window and its own children are not the pointer leaving.
        if (event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
        if (self->onHover) self->onHover(event->type == GDK_ENTER_NOTIFY);
        return FALSE;
    }

    static gboolean fadeStep(gpointer data) {
        auto* self = static_cast<GtkCalloutWindow*>(data);
        double t = (g_get_monotonic_time() - self->fadeStart_) / 1e6 / self->fadeSeconds_;
        if (t < 1) {
            self->applyAlpha(self->fadeFrom_ + (self->fadeTo_ - self->fadeFrom_) * t);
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

    GtkWidget* window_ = nullptr;
    GdkRectangle gdkFrame_{0, 0, 1, 1};
    double alpha_ = 1;
    guint fade_ = 0;
    double fadeFrom_ = 0, fadeTo_ = 1, fadeSeconds_ = 1;
    gint64 fadeStart_ = 0;
    std::function<void()> fadeDone_;
};

struct Once {
    std::function<void()> work;
};

} // namespace

std::optional<ScreenRect> GtkCalloutDesktop::mainScreen() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
    }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle w;
    gdk_monitor_get_workarea(monitor, &w);
    return currentFlip().toScreen(w.x, w.y, w.width, w.height);
}

bool GtkCalloutDesktop::reduceMotion() const {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen || !gdk_screen_is_composited(screen)) return true;
    gboolean animations = TRUE;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    return !animations;
}

std::unique_ptr<CalloutWindow> GtkCalloutDesktop::makeWindow() { return std::make_unique<GtkCalloutWindow>(); }

double GtkCalloutDesktop::now() const { return g_get_monotonic_time() / 1e6; }

void GtkCalloutDesktop::after(double seconds, std::function<void()> work) {
    auto* once = new Once{std::move(work)};
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::lround(std::max(0.0, seconds) * 1000)),
        [](gpointer data) -> gboolean {
            static_cast<Once*>(data)->work();
            return G_SOURCE_REMOVE;
        },
        once, [](gpointer data) { delete static_cast<Once*>(data); });
}

} // namespace murmelo::radar
