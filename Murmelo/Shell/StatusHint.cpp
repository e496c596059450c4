/*
 * Shows short hints in a single popup window that is made at the first hint and reused after that.
 * show() asks the anchor callback where to go, fills and measures the label, sizes and places the
 * window and then starts a timeout; hide(), a click with an action or that timeout takes it down.
 * All of it works on one shared Bubble, whose generation number tells a timeout whether its hint
 * is still the current one.
 */
#include "Murmelo/Shell/StatusHint.h"

#include "Murmelo/Shell/ShellRules.h"

#include <gtk/gtk.h>

#include <cmath>

namespace murmelo::shell {

namespace {

// Window and label are made together, so a null window means neither exists. The action belongs to
// the hint on screen and is dropped with it; the anchor callback stays from hint to hint.
struct Bubble {
    GtkWidget* window = nullptr;
    GtkWidget* label = nullptr;
    std::function<void()> action;
    std::function<std::optional<StatusHint::Anchor>()> anchor;
    unsigned long generation = 0;
};

Bubble& bubble() {
    static Bubble* one = new Bubble; // lives for the process, like the window
    return *one;
}

// Has two callers for a reason: at the first hint the window has no GdkWindow until it is
// realized, so the signal handler does the work; later hints reuse the window and may differ in
// having an action, so show() calls it again.
void applyInputShape() {
    Bubble& b = bubble();
    GdkWindow* window = gtk_widget_get_window(b.window);
    if (!window) return;
    if (b.action) {
        // A null region means the whole window takes clicks; the empty one below means no part
        // does.
        gdk_window_input_shape_combine_region(window, nullptr, 0, 0);
    } else {
        // Clicks go through to whatever lies below.
        cairo_region_t* none = cairo_region_create();
        gdk_window_input_shape_combine_region(window, none, 0, 0);
        cairo_region_destroy(none);
    }
}

void make() {
    Bubble& b = bubble();
    b.window = gtk_window_new(GTK_WINDOW_POPUP);
    // Our own reference, so that the pointer kept in the bubble stays valid whatever GTK does with
    // its own.
    g_object_ref_sink(b.window);
    gtk_window_set_type_hint(GTK_WINDOW(b.window), GDK_WINDOW_TYPE_HINT_TOOLTIP);
    gtk_window_set_accept_focus(GTK_WINDOW(b.window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(b.window), TRUE);
    gtk_widget_set_name(b.window, "murmelo-hint");
    gtk_widget_add_events(b.window, GDK_BUTTON_PRESS_MASK);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "#murmelo-hint { background-color: rgba(36,36,40,0.94); border-radius: 10px; }"
                                    "#murmelo-hint label { color: #f4f4f4; font-size: 13px; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference to the provider.
    g_object_unref(css);

    b.label = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(b.label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(b.label), PANGO_WRAP_WORD_CHAR);
    // The line limit works only with both wrapping and ellipsizing on. The same limits are set
    // again in fitting(), and the two must agree or the measured size will not suit the label.
    gtk_label_set_lines(GTK_LABEL(b.label), 2);
    gtk_label_set_ellipsize(GTK_LABEL(b.label), PANGO_ELLIPSIZE_END);
    gtk_label_set_justify(GTK_LABEL(b.label), GTK_JUSTIFY_CENTER);
    gtk_widget_set_margin_top(b.label, int(StatusHintRules::padV));
    gtk_widget_set_margin_bottom(b.label, int(StatusHintRules::padV));
    gtk_widget_set_margin_start(b.label, int(StatusHintRules::padH));
    gtk_widget_set_margin_end(b.label, int(StatusHintRules::padH));
    gtk_container_add(GTK_CONTAINER(b.window), b.label);

    g_signal_connect(b.window, "realize", G_CALLBACK(+[](GtkWidget*, gpointer) { applyInputShape(); }), nullptr);
    g_signal_connect(b.window, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer) -> gboolean {
                         // Runs a copy, because the action may itself call show() or hide(), which
                         // would replace the stored function while it is running.
                         auto action = bubble().action;
                         if (action) {
                             action();
                             StatusHint::hide();
                         }
                         return TRUE;
                     }),
                     nullptr);
}

// The label's size for the text within the inner width, at most two lines.
ScreenSize fitting(const std::string& text) {
    // Needs the label, so make() must have run. The layout takes the label's font.
    PangoLayout* layout = gtk_widget_create_pango_layout(bubble().label, text.c_str());
    // 320 less 12 on either side leaves 296 pixels, given in Pango units.
    pango_layout_set_width(layout, int(StatusHintRules::innerWidth) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    // A negative height counts lines, not units: -2 is two lines, and it takes effect only with
    // the ellipsizing below.
    pango_layout_set_height(layout, -2);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    return {double(width), double(height)};
}

} // namespace

void StatusHint::setAnchor(std::function<std::optional<Anchor>()> anchor) { bubble().anchor = std::move(anchor); }

void StatusHint::show(const std::string& text, double durationSec, std::function<void()> action) {
    Bubble& b = bubble();
    std::optional<Anchor> anchor = b.anchor ? b.anchor() : std::nullopt;
    // With no callback or no place, this returns before the generation rises, so a hint already on
    // screen keeps its text and its timer.
    if (!anchor) return;
    const unsigned long generation = ++b.generation;
    if (!b.window) make();
    b.action = std::move(action);
    gtk_label_set_text(GTK_LABEL(b.label), text.c_str());
    if (AtkObject* accessible = gtk_widget_get_accessible(b.label)) atk_object_set_name(accessible, text.c_str());
    applyInputShape();

    ScreenSize size = StatusHintRules::contentSize(fitting(text));
    // The label's margins add the padding themselves, so it is taken off here: a bubble 224 wide
    // asks for a label of 200.
    gtk_widget_set_size_request(b.label, int(size.width - 2 * StatusHintRules::padH), int(size.height - 2 * StatusHintRules::padV));
    gtk_window_resize(GTK_WINDOW(b.window), int(size.width), int(size.height));
    ScreenPoint at = StatusHintRules::origin(size, anchor->item, anchor->visible);
    // Turns the bottom-left origin into GDK's top-left one: with a base of 900, a bubble 30 high
    // at y 850 has its top at 900 - 850 - 30 = 20.
    gtk_window_move(GTK_WINDOW(b.window), int(at.x), int(anchor->flipBase - at.y - size.height));
    gtk_widget_show_all(b.window);

    if (std::isfinite(durationSec)) {
        // A negative time counts as 0 and 2.5 becomes 2500 ms. The generation travels inside the
        // pointer value, so there is nothing to free: if hint 1 was replaced by hint 2, the first
        // timer finds 2 and leaves it alone.
        g_timeout_add(guint(std::max(0.0, durationSec) * 1000), +[](gpointer data) -> gboolean {
            if (bubble().generation == reinterpret_cast<uintptr_t>(data)) StatusHint::hide();
            return G_SOURCE_REMOVE;
        }, reinterpret_cast<gpointer>(uintptr_t(generation)));
    }
}

void StatusHint::hide() {
    Bubble& b = bubble();
    // Raised even with nothing on screen, so every timer still pending goes stale.
    ++b.generation;
    if (!b.window) return;
    // Also lets go of whatever the action had captured.
    b.action = nullptr;
    gtk_widget_hide(b.window);
}

GtkWidget* StatusHint::window() { return bubble().window; }

unsigned long StatusHint::generation() { return bubble().generation; }

} // namespace murmelo::shell
