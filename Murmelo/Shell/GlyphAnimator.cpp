/*
 * Turns sound levels, events and live text into redraws of the status glyph and its ticker.
 * Changes to the glyph pass through one update step, which draws if the model reports a change and
 * keeps the typing timer in step with the frame. The ticker's life runs beside it and acts through
 * its hooks alone. Both rely on delayed posts that cannot be withdrawn, so each post carries an id
 * and a weak pointer and does nothing once either is out of date.
 */
#include "Murmelo/Shell/GlyphAnimator.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cctype>
#include <cmath>
#include <string_view>

namespace murmelo::shell {

namespace {

// Adding 0.5 rounds to the nearest millisecond: a product of 119.9999 becomes 120, where the bare
// cast would give 119.
constexpr auto typeStep = std::chrono::milliseconds(static_cast<int>(GlyphModel::typeStepSeconds * 1000 + 0.5));

} // namespace

bool systemMotionAllowed() {
    if (GtkSettings* settings = gtk_settings_get_default()) {
        gboolean animations = TRUE;
        g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
        if (!animations) return false;
    }
    // Created once: the monitor follows the power profile itself.
    static GPowerProfileMonitor* monitor = g_power_profile_monitor_dup_default();
    // Without a monitor, motion counts as allowed.
    return !(monitor && g_power_profile_monitor_get_power_saver_enabled(monitor));
}

namespace TrayGlyph {

std::string iconName(const GlyphFrame& frame, bool darkPanel) {
    std::string name = darkPanel ? "murmelo-dark-" : "murmelo-light-";
    switch (frame.kind) {
    case GlyphFrame::Kind::idle:
        name += "idle";
        break;
    case GlyphFrame::Kind::still:
        name += "still";
        break;
    case GlyphFrame::Kind::moving:
        // Rounding to whole steps bounds the number of names: in sixteenths, a pulse of 0.5 gives
        // p8 and so does 0.51.
        name += "moving-p" + std::to_string(static_cast<int>(std::lround(frame.pulse * GlyphModel::steps)));
        break;
    }
    if (frame.typeStep) name += "-t" + std::to_string(*frame.typeStep);
    return name;
}

bool darkTheme(const std::string& themeName, bool preferDark) {
    if (preferDark) return true;
    std::string lower = themeName;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto endsWith = [&](std::string_view tail) {
        // The size check comes first because the subtraction is unsigned and would wrap for a name
        // shorter than the tail.
        return lower.size() >= tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
    };
    return endsWith("-dark") || endsWith(":dark");
}

bool systemDarkTheme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gchar* name = nullptr;
    gboolean preferDark = FALSE;
    g_object_get(settings, "gtk-theme-name", &name, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
    bool dark = darkTheme(name ? name : "", preferDark);
    g_free(name);
    return dark;
}

} // namespace TrayGlyph

GlyphAnimator::GlyphAnimator(MainExecutor& executor, Apply apply, Motion motion)
    : GlyphAnimator(
          executor,
          Show([apply = std::move(apply)](const GlyphFrame& frame, const std::optional<std::string>& ticker) {
              apply(MenuBarIcon::image(frame, ticker));
          }),
          std::move(motion)) {}

GlyphAnimator::GlyphAnimator(MainExecutor& executor, Show show, Motion motion)
    : executor_(executor), show_(std::move(show)), motion_(std::move(motion)) {
    // The result is dropped on purpose: drawn_ stays false, so the first update draws even if the
    // model sees no change.
    model_.set(false, motion_());
}

void GlyphAnimator::setLive(bool live) {
    // Kept so that refreshMotion can put the same live state to the model with a fresh motion
    // answer.
    live_ = live;
    update(model_.set(live, motion_()));
}

void GlyphAnimator::refreshMotion() { update(model_.set(live_, motion_())); }

void GlyphAnimator::setTicker(const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        if (!ticker_) return;
        ticker_.reset();
        update(true);
        return;
    }
    if (ticker_ == text) return;
    ticker_ = text;
    update(true);
}

void GlyphAnimator::level(double app, double mic) { update(model_.level(app, mic)); }

void GlyphAnimator::finalRow() { update(model_.finalRow()); }

void GlyphAnimator::nudge() { update(model_.nudge()); }

// A frame without a typing step sets timer_ to 0, which retires the pending post, as its id no
// longer matches.
void GlyphAnimator::update(bool changed) {
    if (!changed && drawn_) return;
    drawn_ = true;
    show_(model_.frame(), ticker_);
    if (!model_.frame().typeStep) timer_ = 0;
    else startTyping();
}

void GlyphAnimator::startTyping() {
    // A level or ticker change during typing keeps the running timer, so the rhythm is not reset.
    if (timer_) return;
    // Ids are not reused. If typing ends while post 1 is pending and starts again as 2, post 1
    // finds 2 and stops; otherwise two chains would tick at once.
    timer_ = ++timers_;
    std::weak_ptr<GlyphAnimator*> weak = self_;
    executor_.postAfter(typeStep, [weak, id = timer_] {
        if (auto self = weak.lock()) (*self)->tick(id);
    });
}

void GlyphAnimator::tick(uint64_t timer) {
    if (timer != timer_) return;
    if (model_.frame().typeStep) {
        model_.typeTick();
        update(true);
    } else {
        update(false);
    }
    // Still the same animation: fire again one step later (a repeating timer).
    if (timer_ == timer) {
        // Reached only if the update above left this timer running; the id stays the same for the
        // whole animation.
        std::weak_ptr<GlyphAnimator*> weak = self_;
        executor_.postAfter(typeStep, [weak, timer] {
            if (auto self = weak.lock()) (*self)->tick(timer);
        });
    }
}

GlyphTicker::GlyphTicker(MainExecutor& executor, Hooks hooks) : executor_(executor), hooks_(std::move(hooks)) {}

void GlyphTicker::setEnabled(bool on) {
    enabled_ = on;
    if (!on) hide();
}

void GlyphTicker::setLive(bool live) {
    if (live == live_) return;
    live_ = live;
    if (live) hide();
    else lingerThenHide();
}

void GlyphTicker::show(const std::string& text) {
    auto tail = hooks_.cut(text);
    if (tail.empty()) {
        lingerThenHide();
        return;
    }
    if (!enabled_ || !live_) return;
    // New text calls off a pending end: its post then finds 0 instead of its own id.
    clear_ = 0;
    if (!shown_) {
        shown_ = true;
        hooks_.widen();
    }
    hooks_.setText(tail);
}

void GlyphTicker::hide() {
    clear_ = 0;
    if (!shown_) return;
    shown_ = false;
    // The reverse of show, which widens before setting text: the text goes first, then the room
    // for it.
    hooks_.setText(std::nullopt);
    hooks_.narrow();
}

void GlyphTicker::lingerThenHide() {
    // A repeated call does not restart the countdown; the time runs from the first one.
    if (!shown_ || clear_) return;
    clear_ = ++clears_;
    std::weak_ptr<GlyphTicker*> weak = self_;
    executor_.postAfter(linger, [weak, id = clear_] {
        auto self = weak.lock();
        // Suppose lingering starts at 0 s, text returns at 2 s and ends at 2.5 s: the post due at
        // 3 s carries the old id and is ignored, and the ticker goes at 5.5 s.
        if (!self || (*self)->clear_ != id) return;
        (*self)->clear_ = 0;
        (*self)->hide();
    });
}

} // namespace murmelo::shell
