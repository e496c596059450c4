#pragma once
// The desktop's side of the radar gate: the screen lock (org.freedesktop.ScreenSaver's ActiveChanged
// on the session bus, or logind's LockedHint of this login session), whether this login session is
// the active one (logind's Active), and display sleep (X11 DPMS, read every few seconds; without
// DPMS the displays never count as asleep). Each handler is called with the first value read and
// then on every change.
//
// Thread contract: made, used and dropped on the main thread (the default GLib main context);
// handlers run there. Dropping it unsubscribes; no handler runs afterwards.
#include <functional>
#include <memory>

typedef struct _GDBusConnection GDBusConnection;

namespace murmelo::radar {

class GateWatch {
public:
    struct Handlers {
        std::function<void(bool)> screenLocked;
        std::function<void(bool)> screensAsleep;
        std::function<void(bool)> sessionActive;
    };
    static constexpr unsigned dpmsSeconds = 5;

    // `session` carries org.freedesktop.ScreenSaver, `system` org.freedesktop.login1 (either may be
    // null); `dpms` reads whether the displays sleep (none: never).
    GateWatch(GDBusConnection* session, GDBusConnection* system, std::function<bool()> dpms, Handlers handlers);
    ~GateWatch();
    GateWatch(const GateWatch&) = delete;
    GateWatch& operator=(const GateWatch&) = delete;

    // The user's buses and the X11 display's DPMS state.
    static std::unique_ptr<GateWatch> system(Handlers handlers);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace murmelo::radar
