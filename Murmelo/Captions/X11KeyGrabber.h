#pragma once
// Global keys on X11: a key grab on the root window of GDK's display, once for the combination
// itself and once each with NumLock, CapsLock and both (a grab matches the exact modifier state).
// A combination another client holds makes the server answer BadAccess, trapped and reported as
// taken. Presses arrive through a GDK event filter; auto-repeat presses while the key is held are
// dropped, so a held key counts once. Where GDK's display is not X11 (a Wayland session) nothing
// can be grabbed: every grab reports the key unavailable, with the reason.
// Thread contract: main thread only (GDK's); onPress is called from the GLib main loop.
#include "Murmelo/Captions/Hotkey.h"

#include <memory>

namespace murmelo::captions {

class X11KeyGrabber final : public KeyGrabber {
public:
    X11KeyGrabber();
    // Releases every grab and removes the event filter.
    ~X11KeyGrabber() override;

    Outcome grab(std::uint32_t id, const KeyCombo& combo) override;
    std::optional<std::string> ungrab(std::uint32_t id) override;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace murmelo::captions
