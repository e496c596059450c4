/*
 * Takes one window through the life of its cards: present() fills it, sizeToHeight() reveals it
 * once a height is known, hide() withdraws the card and release() drops window and page later.
 * generation_ moves with each present() and hide(), and delayed callbacks compare it, so a timer
 * of an earlier card leaves a later one alone. For the ended card, endDeadline_ is set while the
 * countdown runs and endRemaining_ keeps what is left during a pause.
 */
#include "Murmelo/Radar/CalloutPanel.h"

#include <algorithm>

namespace murmelo::radar {

std::shared_ptr<CalloutPanel> CalloutPanel::make(std::shared_ptr<CalloutDesktop> desktop, Hooks hooks) {
    return std::make_shared<CalloutPanel>(Token{}, std::move(desktop), std::move(hooks));
}

CalloutPanel::CalloutPanel(Token, std::shared_ptr<CalloutDesktop> desktop, Hooks hooks)
    : desktop_(std::move(desktop)), hooks_(std::move(hooks)) {}

CalloutPlacement CalloutPanel::currentPlacement() const {
    ScreenRect main = desktop_->mainScreen().value_or(ScreenRect{});
    if (auto icon = desktop_->trayIcon()) return CalloutPlacement::place(icon->frame, icon->screen, main);
    return CalloutPlacement::place(std::nullopt, std::nullopt, main);
}

void CalloutPanel::highlight(bool on) {
    if (hooks_.highlight) hooks_.highlight(on);
}

void CalloutPanel::makeWindow() {
    window_ = desktop_->makeWindow();
    // Held weakly because the panel owns the window; a strong pointer here would keep both alive
    // for good.
    window_->onHover = [weak = weak_from_this()](bool inside) {
        if (auto self = weak.lock()) self->hovered(inside);
    };
    // A new view: what was queued for an earlier one is dropped.
    if (hooks_.calloutMade) hooks_.calloutMade();
    if (hooks_.makePage) page_ = hooks_.makePage(*window_);
}

void CalloutPanel::present(Content content, const CalloutPlacement& placement, const nlohmann::json& event) {
    ++generation_;
    content_ = content;
    placement_ = placement;
    endDeadline_.reset();
    endRemaining_.reset();
    if (!window_) makeWindow();
    // An alpha below 1 also covers a window still fading out: it is hidden at once and waits for
    // the new card's height. A fully shown window keeps its size and swaps cards in place.
    if (!window_->isVisible() || window_->alpha() < 1) {
        // Shown only once the page knows its height, so that it never jumps.
        waitingForSize_ = true;
        window_->setAlpha(0);
    } else {
        ScreenRect frame = window_->frame();
        window_->setFrame({placement.x, placement.top - frame.height, frame.width, frame.height});
    }
    // Comes last, so that a height sent in answer finds placement_ and waitingForSize_ already
    // set.
    if (hooks_.deliver) hooks_.deliver(event);
}

void CalloutPanel::showOffer(const nlohmann::json& offer, const CalloutPlacement& placement) {
    present(Content::offer, placement, {{"type", "radar"}, {"phase", "offer"}, {"offer", offer}});
    highlight(true);
}

void CalloutPanel::showEnded(const nlohmann::json& ended) {
    present(Content::ended, currentPlacement(), {{"type", "radar"}, {"phase", "ended"}, {"ended", ended}});
    highlight(false);
    // Set after present(), which clears the countdown. The 15 s start here, not when the card
    // becomes visible.
    endRemaining_ = endSeconds;
    scheduleEnd();
}

void CalloutPanel::sizeToHeight(double height) {
    if (!content_ || !window_ || !placement_) return;
    // y points upwards, so the top edge stays put while the height changes: with top 800, a height
    // of 140 gives y 660 and 200 gives y 600.
    window_->setFrame({placement_->x, placement_->top - height, CalloutPlacement::width, height});
    if (waitingForSize_) {
        waitingForSize_ = false;
        window_->setAlpha(1);
        window_->orderFront();
    }
}

void CalloutPanel::announce(const std::string& text) {
    if (window_) window_->setAccessibleName(text);
}

// Shown at 100, the card is due at 115. The pointer enters at 110, leaving 5 s, and goes at 112:
// the new deadline is 117, the timer at 115 returns and the one at 117 hides.
void CalloutPanel::scheduleEnd() {
    if (content_ != Content::ended || !endRemaining_) return;
    double remaining = *endRemaining_;
    endDeadline_ = desktop_->now() + remaining;
    unsigned generation = generation_;
    desktop_->after(remaining, [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation || self->content_ != Content::ended || !self->endDeadline_) return;
        // A pause and resume moved the deadline: a later check acts.
        if (self->desktop_->now() < *self->endDeadline_ - 0.05) return;
        self->hide(true);
    });
}

void CalloutPanel::hovered(bool inside) {
    if (content_ != Content::ended) return;
    if (inside) {
        if (endDeadline_) endRemaining_ = std::max(0.0, *endDeadline_ - desktop_->now());
        endDeadline_.reset();
    } else {
        // Raises the rest to at least 3 s: 1 becomes 3, while 9 stays 9.
        if (!endRemaining_ || *endRemaining_ <= endAfterLeave) endRemaining_ = endAfterLeave;
        scheduleEnd();
    }
}

void CalloutPanel::hide(bool animated) {
    // A repeated hide() ends here, so the page hears of each withdrawal once.
    if (!content_) return;
    content_.reset();
    unsigned generation = ++generation_;
    waitingForSize_ = false;
    endDeadline_.reset();
    endRemaining_.reset();
    highlight(false);
    if (hooks_.deliver) hooks_.deliver({{"type", "radar"}, {"phase", "withdrawn"}});
    if (window_ && window_->isVisible()) {
        if (animated && !desktop_->reduceMotion()) {
            window_->animateAlpha(0, fadeSeconds, [weak = weak_from_this(), generation] {
                auto self = weak.lock();
                if (self && self->generation_ == generation && self->window_) self->window_->orderOut();
            });
        } else {
            window_->orderOut();
        }
    }
    // A card presented within these 5 s moves generation_ and so keeps the window and page for
    // reuse.
    desktop_->after(releaseSeconds, [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (self && self->generation_ == generation && !self->content_) self->release();
    });
}

// The page goes while its window still exists, since dropping it removes it from there; the next
// present() makes both anew.
void CalloutPanel::release() {
    if (hooks_.detach) hooks_.detach();
    page_.reset();
    if (window_) {
        window_->setContent(nullptr);
        window_->orderOut();
    }
    window_.reset();
}

} // namespace murmelo::radar
