/*
 * Ties a key combination to an action for as long as the object stays registered. The grabber
 * knows a key only by its number; registry() leads from that number back to the object, and holds
 * it only between a successful registerKey() and unregisterKey().
 */
#include "Murmelo/Captions/Hotkey.h"

#include "Murmelo/Shared/AppLog.h"
#include "Platform/Dispatch/MainQueue.h"

#include <map>

namespace murmelo::captions {

namespace {

// Main thread only: the registered keys by number, and the next number.
std::map<std::uint32_t, Hotkey*>& registry() {
    static std::map<std::uint32_t, Hotkey*> keys;
    return keys;
}
std::uint32_t nextId = 1;

} // namespace

Hotkey::Hotkey(std::shared_ptr<KeyGrabber> grabber, KeyCombo combo, std::string display, std::function<void()> action,
               std::function<void(std::string_view)> log)
    : grabber_(std::move(grabber)), combo_(std::move(combo)), display_(std::move(display)), action_(std::move(action)),
      log_(std::move(log)), id_(nextId++) {}

Hotkey::~Hotkey() { unregisterKey(); }

void Hotkey::log(const std::string& line) const {
    if (log_) log_(line);
    else mrmLog(line);
}

bool Hotkey::registerKey() {
    if (registered_) return true;
    // Installed before the grab, so a press that follows at once finds its handler. The handler is
    // static and serves every Hotkey sharing the grabber, so one that is already set stays.
    if (!grabber_->onPress) grabber_->onPress = &Hotkey::pressed;
    auto outcome = grabber_->grab(id_, combo_);
    using Kind = KeyGrabber::Outcome::Kind;
    if (outcome.kind == Kind::registered) {
        registered_ = true;
        registry()[id_] = this;
        log("hotkey: " + display_ + " registered");
        return true;
    }
    std::string reason = outcome.kind == Kind::taken ? "another app holds it"
                         : outcome.kind == Kind::failed ? "error " + outcome.detail
                                                        : outcome.detail;
    log("hotkey: " + display_ + " not registered (" + reason + ")");
    return false;
}

void Hotkey::unregisterKey() {
    if (!registered_) return;
    if (auto failure = grabber_->ungrab(id_)) log("hotkey: " + display_ + " unregister failed (" + *failure + ")");
    registered_ = false;
    registry().erase(id_);
    log("hotkey: " + display_ + " released");
}

void Hotkey::pressed(std::uint32_t id) {
    // Carries the number, not a pointer: the Hotkey may be released or destroyed before the queue
    // gets here, and then the lookup finds nothing.
    platform::dispatch::MainQueue::async([id] {
        auto found = registry().find(id);
        if (found != registry().end() && found->second->action_) found->second->action_();
    });
}

} // namespace murmelo::captions
