/*
 * Drives one caption window from creation through placement, fading and delayed removal. While the
 * bar is up, a repeating poll compares pointer, move key and mouse button to decide whether the
 * window takes clicks. When a drag ends, the new centre and its screen are written to the
 * defaults, and later placements read them back. What the page has to draw differently is sent to
 * it as a layout event.
 */
#include "Murmelo/Captions/CaptionsBar.h"

#include "Murmelo/Shared/AppLog.h"
#include "MurmeloCore/Captions/CaptionsHints.h"
#include "MurmeloCore/Captions/CaptionsPlacement.h"
#include "MurmeloCore/Captions/CaptionsRules.h"
#include "Platform/Defaults/UserDefaults.h"

#include <cmath>

namespace murmelo::captions {

namespace {

// The usual half-open rectangle test.
bool contains(const ScreenRect& rect, ScreenPoint point) {
    return point.x >= rect.minX() && point.x < rect.maxX() && point.y >= rect.minY() && point.y < rect.maxY();
}

// The monitor's position is not part of the key, so a stored spot still matches after the monitors
// are rearranged.
std::string keyOf(const CaptionsScreen& screen) {
    return CaptionsPlacement::screenKey(screen.name, screen.frame.size());
}

} // namespace

CaptionsBar::CaptionsBar(std::shared_ptr<CaptionsDesktop> desktop, platform::defaults::UserDefaults& defaults, Hooks hooks)
    : desktop_(std::move(desktop)), defaults_(defaults), hooks_(std::move(hooks)) {}

CaptionsBar::~CaptionsBar() { release(); }

bool CaptionsBar::animates(bool animated) const { return animated && !desktop_->reduceMotion(); }

void CaptionsBar::log(std::string_view line) const {
    if (hooks_.log) hooks_.log(line);
    else mrmLog(line);
}

void CaptionsBar::show(bool animated) {
    // Any hold, fade-out or release still pending now carries an outdated number, so it cannot
    // take away the bar being shown.
    ++generation_;
    bool wasShown = shown_;
    shown_ = true;
    holding_ = false;
    if (!window_) makeWindow();
    // Placement, hint and onAppear belong to the change from hidden to shown. A repeated show must
    // neither move the bar nor use up another hint.
    if (!wasShown) {
        auto screen = storedScreen();
        if (!screen) screen = screenUnderPointer();
        place(screen);
        auto take = CaptionsHints::take(defaults_.integer(CaptionsHints::countKey).value_or(0));
        if (take.hint) {
            defaults_.set(CaptionsHints::countKey, take.count);
            hintUntil_ = desktop_->now() + CaptionsHints::seconds;
        } else {
            hintUntil_.reset();
        }
        // Sent once the hint deadline is set: place() sends a layout too early to carry it, and
        // none if the type size is unchanged.
        sendLayout();
        if (onAppear) onAppear();
    }
    startPolling();
    bool animate = animates(animated);
    if (!window_->isVisible()) {
        window_->setAlpha(animate ? 0 : 1);
        window_->orderFront();
    }
    // This also covers a bar still fading out: it counts as visible, so the block above is skipped
    // and its opacity is brought back up here.
    if (window_->alpha() < 1) {
        if (animate) window_->animateAlpha(1, fadeInSeconds, {});
        else window_->setAlpha(1);
    }
}

void CaptionsBar::hide(bool animated) {
    auto g = ++generation_;
    shown_ = false;
    holding_ = false;
    timer_.reset();
    dragging_ = false;
    dragStart_.reset();
    if (moving_) {
        moving_ = false;
        if (window_) window_->setAcceptsMouse(false);
        sendLayout();
    }
    // The callbacks capture a raw this. life_ expires with the bar, so they test it before
    // touching any member.
    std::weak_ptr<int> life = life_;
    if (window_ && window_->isVisible()) {
        if (animates(animated)) {
            window_->animateAlpha(0, fadeOutSeconds, [this, life, g] {
                if (life.lock() && generation_ == g && window_) window_->orderOut();
            });
        } else {
            window_->orderOut();
        }
    }
    desktop_->after(CaptionsRules::releaseSeconds, [this, life, g] {
        if (life.lock() && generation_ == g && !shown_) release();
    });
}

void CaptionsBar::hold() {
    if (holding_) return;
    holding_ = true;
    // The number is read, not raised, so a show or hide within the next 4.16 seconds (4 + 0.11 +
    // 0.05) makes this delayed hide do nothing.
    auto g = generation_;
    std::weak_ptr<int> life = life_;
    desktop_->after(holdDelay, [this, life, g] {
        if (life.lock() && generation_ == g && holding_) hide(false);
    });
}

void CaptionsBar::release() {
    timer_.reset();
    dragging_ = false;
    dragStart_.reset();
    if (!window_) return;
    // Callbacks into the bar are cut first, then the bridge detaches the view, then the page goes
    // and the window last, so the page is dropped while its window still exists.
    window_->onLeftMouseDown = {};
    desktop_->observeScreens({});
    if (hooks_.detach) hooks_.detach();
    page_.reset();
    window_->orderOut();
    window_.reset();
}

void CaptionsBar::resetPosition() {
    defaults_.remove(CaptionsPlacement::centerKey);
    defaults_.remove(CaptionsPlacement::screenKeyKey);
    if (shown_ && window_) place(screenUnderPointer());
}

nlohmann::json CaptionsBar::layout() const {
    bool hint = hintUntil_ && desktop_->now() < *hintUntil_;
    return {{"fontSize", static_cast<std::int64_t>(std::lround(fontSize_))}, {"hint", hint}, {"moving", moving_}};
}

void CaptionsBar::sendLayout() {
    auto event = layout();
    event["type"] = "captionsLayout";
    if (hooks_.send) hooks_.send(event);
}

void CaptionsBar::place(const std::optional<CaptionsScreen>& screen) {
    if (!window_) return;
    ScreenRect visible = fallbackVisible;
    std::optional<ScreenPoint> center;
    if (screen) {
        visible = screen->visible;
        // A centre stored for another screen is not used here; the frame is then computed without
        // one.
        if (defaults_.string(CaptionsPlacement::screenKeyKey) == keyOf(*screen))
            center = CaptionsPlacement::storedCenter(defaults_.object(CaptionsPlacement::centerKey));
    }
    window_->setFrame(CaptionsPlacement::frame(visible, center));
    double size = CaptionsPlacement::fontSize(visible);
    if (size != fontSize_) {
        fontSize_ = size;
        sendLayout();
    }
}

void CaptionsBar::makeWindow() {
    window_ = desktop_->makeWindow(contentRect);
    window_->setAcceptsMouse(false);
    window_->onLeftMouseDown = [this] { return leftMouseDown(); };
    if (hooks_.makePage) page_ = hooks_.makePage(*window_);
    desktop_->observeScreens([this] { screensChanged(); });
}

bool CaptionsBar::leftMouseDown() {
    if (!moving_ || !window_) return false;
    dragging_ = true;
    dragStart_ = window_->frame();
    window_->beginDrag();
    return true;
}

std::optional<CaptionsScreen> CaptionsBar::storedScreen() const {
    auto center = defaults_.object(CaptionsPlacement::centerKey);
    auto key = defaults_.string(CaptionsPlacement::screenKeyKey);
    if (!center || !center->is_array() || !key) return std::nullopt;
    for (auto& screen : desktop_->screens())
        if (keyOf(screen) == *key) return screen;
    return std::nullopt;
}

std::optional<CaptionsScreen> CaptionsBar::screenUnderPointer() const {
    auto screens = desktop_->screens();
    if (auto pointer = desktop_->pointer())
        for (auto& screen : screens)
            if (contains(screen.frame, *pointer)) return screen;
    if (screens.empty()) return std::nullopt;
    return screens.front();
}

void CaptionsBar::startPolling() {
    if (timer_) return;
    timer_ = desktop_->every(pollSeconds, [this] { poll(); });
}

void CaptionsBar::poll() {
    if (!window_ || !window_->isVisible()) return;
    auto pointer = desktop_->pointer();
    bool inside = pointer && contains(window_->frame(), *pointer);
    // The drop is noticed by polling, so it is handled up to about 0.2 seconds late. With
    // dragging_ cleared first, the test below can leave move mode in the same pass.
    if (dragging_ && !desktop_->leftButtonDown()) {
        dragging_ = false;
        dragEnded();
    }
    bool wanted = (desktop_->moveKeyHeld() && inside) || dragging_;
    if (wanted == moving_) return;
    moving_ = wanted;
    window_->setAcceptsMouse(moving_);
    sendLayout();
}

void CaptionsBar::screensChanged() {
    if (!shown_ || !window_ || dragging_) return;
    auto screens = desktop_->screens();
    std::optional<CaptionsScreen> current;
    if (auto index = window_->screenIndex(); index && *index < screens.size()) current = screens[*index];
    // The stored screen comes first, so the bar returns to its monitor when that is connected
    // again. Otherwise it stays on the screen it is on now, and the pointer decides last.
    auto target = storedScreen();
    if (!target) target = current;
    if (!target) target = screenUnderPointer();
    place(target);
}

void CaptionsBar::dragEnded() {
    auto start = dragStart_;
    dragStart_.reset();
    if (!window_ || !start) return;
    auto frame = window_->frame();
    if (frame.x == start->x && frame.y == start->y) return;
    auto screens = desktop_->screens();
    std::optional<std::size_t> target;
    // The middle of the bar picks the screen. A bar 960 wide dropped at x = 1500 has its middle at
    // 1980, so with screens spanning 0 to 1920 and 1920 to 3840 it goes to the second.
    for (std::size_t i = 0; i < screens.size() && !target; ++i)
        if (contains(screens[i].frame, {frame.midX(), frame.midY()})) target = i;
    if (!target) target = window_->screenIndex();
    if (!target && !screens.empty()) target = 0;
    if (!target || *target >= screens.size()) return;
    auto& screen = screens[*target];
    auto center = CaptionsPlacement::center(frame, screen.visible);
    defaults_.set(CaptionsPlacement::centerKey, nlohmann::json::array({center.x, center.y}));
    defaults_.set(CaptionsPlacement::screenKeyKey, keyOf(screen));
    // Both values must be stored by now, as place() reads them back.
    place(screen);
    log(CaptionsPlacement::movedLogLine(screen.frame.size(), *target == 0));
}

} // namespace murmelo::captions
