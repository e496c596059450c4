#pragma once
// A global keyboard shortcut that works while other applications are in front. The program has one:
// Alt+Shift+C, which toggles the captions; the captions host registers it only while a session is
// starting or live. Registration goes through a KeyGrabber (X11: a key grab on the root window); a
// press is posted to the main queue, where the key is looked up by its number and its action runs.
//
// Thread contract: main thread only. The grabber reports presses on the main thread (from the event
// loop); the action always runs later, from the main queue, never inside the grabber's callback.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murmelo::captions {

// A key combination: an X keysym name ("c") and modifiers.
struct KeyCombo {
    std::string key;
    bool alt = false;
    bool shift = false;
    bool control = false;
    bool super = false;
};

// The platform's registration of global keys.
class KeyGrabber {
public:
    struct Outcome {
        enum class Kind { registered, taken, unavailable, failed };
        Kind kind = Kind::registered;
        std::string detail; // unavailable: why; failed: the error code
    };

    virtual ~KeyGrabber() = default;
    virtual Outcome grab(std::uint32_t id, const KeyCombo& combo) = 0;
    // An error text when the release failed; the key counts as released all the same.
    virtual std::optional<std::string> ungrab(std::uint32_t id) = 0;

    // Set by Hotkey: a press of the key grabbed under `id`.
    std::function<void(std::uint32_t id)> onPress;
};

class Hotkey {
public:
    // Takes its number from a process-wide counter that starts at 1; registers nothing.
    Hotkey(std::shared_ptr<KeyGrabber> grabber, KeyCombo combo, std::string display, std::function<void()> action,
           std::function<void(std::string_view)> log = {});
    // Unregisters.
    ~Hotkey();
    Hotkey(const Hotkey&) = delete;
    Hotkey& operator=(const Hotkey&) = delete;

    // True when the key is registered after the call; repeated calls log nothing.
    bool registerKey();
    void unregisterKey();

    bool registered() const { return registered_; }
    std::uint32_t id() const { return id_; }
    const std::string& display() const { return display_; }

    // A press of the key numbered `id`: posted to the main queue, where a registered key with that
    // number runs its action. A press that arrives after the key was released does nothing.
    static void pressed(std::uint32_t id);

private:
    void log(const std::string& line) const;

    std::shared_ptr<KeyGrabber> grabber_;
    KeyCombo combo_;
    std::string display_;
    std::function<void()> action_;
    std::function<void(std::string_view)> log_;
    std::uint32_t id_;
    bool registered_ = false;
};

} // namespace murmelo::captions
