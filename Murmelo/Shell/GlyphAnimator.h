#pragma once
// The living glyph in the status item: one glyph model, redrawn whenever its frame or the ticker
// text changes, the short typing animation on a timer of the main loop, and the system's motion
// settings (GTK's animations switch, GLib's power saver). GlyphTicker is the ticker's life around it:
// shown while live, lingering three seconds after it stops being fed, then gone. Main thread only.
#include "Murmelo/Shared/MainExecutor.h"
#include "Murmelo/Shell/MenuBarIcon.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace murmelo::shell {

// Motion is allowed when GTK's "gtk-enable-animations" is on (or there is no display) and GLib's
// power-profile monitor reports no power saver.
bool systemMotionAllowed();

// The tray's icon files: one name per frame and panel shade, so that a frame drawn once is never
// drawn again, and a dark panel (the GTK theme's dark flag) gets the glyph in white.
namespace TrayGlyph {
// "murmelo-light-idle", "murmelo-dark-moving-p8-t2", ...: the shade, the kind, the pulse in
// sixteenths (moving only) and the typing step.
std::string iconName(const GlyphFrame& frame, bool darkPanel);
// Dark when the application prefers the dark theme or the theme's name ends in "-dark" (or ":dark").
bool darkTheme(const std::string& themeName, bool preferDark);
// Reads GtkSettings; false without a display.
bool systemDarkTheme();
} // namespace TrayGlyph

class GlyphAnimator {
public:
    using Apply = std::function<void(const MenuBarImage&)>;
    // The frame and ticker to show, for an owner that draws (and keeps) its images itself.
    using Show = std::function<void(const GlyphFrame& frame, const std::optional<std::string>& ticker)>;
    using Motion = std::function<bool()>;

    // Draws nothing yet; motion is read afresh on every setLive and refreshMotion.
    GlyphAnimator(MainExecutor& executor, Apply apply, Motion motion = systemMotionAllowed);
    GlyphAnimator(MainExecutor& executor, Show show, Motion motion = systemMotionAllowed);
    GlyphAnimator(const GlyphAnimator&) = delete;
    GlyphAnimator& operator=(const GlyphAnimator&) = delete;

    void setLive(bool live);
    void refreshMotion();
    // Nothing or an empty text clears the ticker; the same text again draws nothing.
    void setTicker(const std::optional<std::string>& text);
    // The bridge's glyph hooks and the call radar's nudge. The first call draws even when nothing
    // changed, so the hooks call these only once the animator has been shown (setLive).
    void level(double app, double mic);
    void finalRow();
    void nudge();

    const GlyphModel& model() const { return model_; }
    const std::optional<std::string>& ticker() const { return ticker_; }
    bool typing() const { return timer_ != 0; }

private:
    void update(bool changed);
    void startTyping();
    void tick(uint64_t timer);

    MainExecutor& executor_;
    Show show_;
    Motion motion_;
    GlyphModel model_;
    bool live_ = false;
    std::optional<std::string> ticker_;
    bool drawn_ = false;
    uint64_t timer_ = 0; // the running timer's id, 0 when none
    uint64_t timers_ = 0;
    // Timer firings after the animator is gone do nothing.
    std::shared_ptr<GlyphAnimator*> self_ = std::make_shared<GlyphAnimator*>(this);
};

class GlyphTicker {
public:
    static constexpr std::chrono::milliseconds linger{3000};

    struct Hooks {
        std::function<void()> widen;  // make room for the ticker beside the glyph
        std::function<void()> narrow; // back to the square item
        std::function<void(const std::optional<std::string>&)> setText; // the animator's setTicker
        // The live text cut to the ticker's width (MenuBarIcon::tickerText in the program).
        std::function<std::string(const std::string&)> cut = &MenuBarIcon::tickerText;
    };

    GlyphTicker(MainExecutor& executor, Hooks hooks);
    GlyphTicker(const GlyphTicker&) = delete;
    GlyphTicker& operator=(const GlyphTicker&) = delete;

    // The user's "ticker" setting; switching it off hides a shown ticker at once.
    void setEnabled(bool on);
    // A new live state: becoming live hides a lingering ticker at once, ending lets it linger.
    void setLive(bool live);
    // New live text: an empty tail lingers; otherwise shown only while enabled and live.
    void show(const std::string& text);
    void hide();
    void lingerThenHide();

    bool shown() const { return shown_; }
    bool lingering() const { return clear_ != 0; }

private:
    MainExecutor& executor_;
    Hooks hooks_;
    bool enabled_ = false;
    bool live_ = false;
    bool shown_ = false;
    uint64_t clear_ = 0; // the pending end's id, 0 when none
    uint64_t clears_ = 0;
    std::shared_ptr<GlyphTicker*> self_ = std::make_shared<GlyphTicker*>(this);
};

} // namespace murmelo::shell
