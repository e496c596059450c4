// The glyph installer: the living glyph in the tray, the ticker as the item's label, the bridge's
// glyph hooks and the system's motion switches.
#include "Murmelo/Shell/AppDelegate.h"

#include "Murmelo/Shell/GlyphAnimator.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace murmelo::shell {

struct AppDelegate::GlyphState {
    std::unique_ptr<GlyphAnimator> animator; // made by the first icon update
    std::unique_ptr<GlyphTicker> ticker;
    bool live = false; // the busy state last shown
    // GTK's animations switch and GLib's power saver, watched once installed.
    GtkSettings* settings = nullptr;
    gulong animations = 0;
    GPowerProfileMonitor* power = nullptr;
    gulong saver = 0;

    ~GlyphState() {
        if (settings && animations) g_signal_handler_disconnect(settings, animations);
        if (power) {
            if (saver) g_signal_handler_disconnect(power, saver);
            g_object_unref(power);
        }
    }

    static void motionChanged(GObject*, GParamSpec*, gpointer data) {
        auto* state = static_cast<GlyphState*>(data);
        if (state->animator) state->animator->refreshMotion();
    }
};

AppDelegate::GlyphState& AppDelegate::glyph() {
    if (!glyph_) {
        glyph_ = std::make_shared<GlyphState>();
        // The glyph state dies with the delegate, and its ticker's timers hold it weakly.
        GlyphTicker::Hooks hooks;
        hooks.widen = [] {}; // the label takes its own room beside the icon
        hooks.narrow = [this] { trayLabel(std::nullopt); };
        hooks.setText = [this](const std::optional<std::string>& text) { trayLabel(text); };
        glyph_->ticker = std::make_unique<GlyphTicker>(*services_.bridge.main, std::move(hooks));
    }
    return *glyph_;
}

void AppDelegate::installGlyph() {
    if (!bridge_) return;
    GlyphState& state = glyph();
    std::weak_ptr<GlyphState> weak = glyph_;
    // Levels and rows only move a glyph that is already shown; they never make the animator.
    bridge_->glyphHooks.onLevel = [weak](double app, double mic) {
        if (auto s = weak.lock(); s && s->animator) s->animator->level(app, mic);
    };
    bridge_->glyphHooks.onFinalRow = [weak] {
        if (auto s = weak.lock(); s && s->animator) s->animator->finalRow();
    };
    bridge_->glyphHooks.onTicker = [weak](const std::string& text) {
        if (auto s = weak.lock()) s->ticker->show(text);
    };

    state.ticker->setEnabled(bridge_->settings().ticker);
    auto previous = bridge_->onSettingsChanged;
    bridge_->onSettingsChanged = [previous, weak](const Settings& settings) {
        if (previous) previous(settings);
        if (auto s = weak.lock()) s->ticker->setEnabled(settings.ticker);
    };

    if ((state.settings = gtk_settings_get_default()))
        state.animations = g_signal_connect(state.settings, "notify::gtk-enable-animations", G_CALLBACK(GlyphState::motionChanged), &state);
    if ((state.power = g_power_profile_monitor_dup_default()))
        state.saver = g_signal_connect(state.power, "notify::power-saver-enabled", G_CALLBACK(GlyphState::motionChanged), &state);

    watchMenuState();
}

void AppDelegate::showGlyph(bool busy) {
    GlyphState& state = glyph();
    if (!state.animator) {
        state.animator = std::make_unique<GlyphAnimator>(
            *services_.bridge.main,
            GlyphAnimator::Show([this](const GlyphFrame& frame, const std::optional<std::string>&) { trayGlyph(frame); }));
    }
    state.animator->setLive(busy);
    if (busy == state.live) return;
    state.live = busy;
    // Becoming busy drops a ticker left lingering from the last session at once; ending lets it linger.
    state.ticker->setLive(busy);
}

void AppDelegate::nudgeGlyph() {
    GlyphState& state = glyph();
    if (state.animator) state.animator->nudge();
}

} // namespace murmelo::shell
