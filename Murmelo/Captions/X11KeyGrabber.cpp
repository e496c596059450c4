/*
 * Grabs keys on the X11 root window and turns their events into onPress calls. grab() translates
 * the combination to a keycode and modifier mask and files it under the caller's number;
 * State::filter() then matches incoming key events against those entries. The filter is installed
 * with the first grab that finds a keycode and stays until destruction. X errors arrive late, so
 * the grab and release requests run inside GDK error traps.
 */
#include "Murmelo/Captions/X11KeyGrabber.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <array>
#include <map>

namespace murmelo::captions {

namespace {

constexpr unsigned numLock = Mod2Mask;
constexpr std::array<unsigned, 4> lockVariants = {0, LockMask, numLock, LockMask | numLock};
// The modifiers that tell combinations apart; the locks are left out. Alt+Shift+C pressed with
// NumLock on carries Mod1, Shift and Mod2, and masking leaves Mod1 and Shift, which equals the
// stored mask.
constexpr unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Keeps the keycode found at grab time, so the release names the same key even if the keyboard
// mapping has changed since. `down` is true from the first press until the key comes up.
struct Grab {
    KeyCode keycode = 0;
    unsigned modifiers = 0;
    bool down = false;
};

unsigned maskOf(const KeyCombo& combo) {
    return (combo.shift ? ShiftMask : 0) | (combo.control ? ControlMask : 0) | (combo.alt ? Mod1Mask : 0) |
           (combo.super ? Mod4Mask : 0);
}

} // namespace

// Lives on the heap at a fixed address, which the event filter holds as its data.
struct X11KeyGrabber::State {
    X11KeyGrabber* owner = nullptr;
    GdkDisplay* display = nullptr; // GDK's, when it is X11
    std::map<std::uint32_t, Grab> grabs;
    bool filtering = false;

    Display* xdisplay() const { return GDK_DISPLAY_XDISPLAY(display); }
    Window root() const { return DefaultRootWindow(xdisplay()); }

    void release(const Grab& grab) {
        // Some variants may not be held, after a partly failed grab for instance, so errors are
        // ignored.
        gdk_x11_display_error_trap_push(display);
        for (unsigned lock : lockVariants) XUngrabKey(xdisplay(), grab.keycode, grab.modifiers | lock, root());
        gdk_x11_display_error_trap_pop_ignored(display);
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* state = static_cast<State*>(data);
        auto* event = static_cast<XEvent*>(native);
        if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
        // Grabbed keys arrive on the root window; the same key typed into our own windows is theirs.
        if (event->xkey.window != state->root()) return GDK_FILTER_CONTINUE;
        for (auto& [id, grab] : state->grabs) {
            if (event->xkey.keycode != grab.keycode) continue;
            if (event->type == KeyRelease) {
                // Modifiers are not compared here: Alt may come up before the letter, and the key
                // must still count as released or its next press would be dropped.
                grab.down = false;
                return GDK_FILTER_REMOVE;
            }
            if ((event->xkey.state & relevant) != grab.modifiers) continue;
            if (grab.down) return GDK_FILTER_REMOVE; // auto-repeat
            grab.down = true;
            if (state->owner->onPress) state->owner->onPress(id);
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }
};

X11KeyGrabber::X11KeyGrabber() : state_(std::make_unique<State>()) {
    state_->owner = this;
    GdkDisplay* display = gdk_display_get_default();
    // Stays null on any other kind of display, and grab() then gives up before making an Xlib
    // call.
    if (display && GDK_IS_X11_DISPLAY(display)) state_->display = display;
}

X11KeyGrabber::~X11KeyGrabber() {
    if (!state_->display) return;
    for (auto& [id, grab] : state_->grabs) state_->release(grab);
    XFlush(state_->xdisplay());
    // Has to name the same function and data as the call that added it, and run while State still
    // exists.
    if (state_->filtering) gdk_window_remove_filter(nullptr, &State::filter, state_.get());
}

KeyGrabber::Outcome X11KeyGrabber::grab(std::uint32_t id, const KeyCombo& combo) {
    using Kind = Outcome::Kind;
    if (!gdk_display_get_default()) return {Kind::unavailable, "no display"};
    if (!state_->display) return {Kind::unavailable, "no X11 display: global keys need X11, and this is Wayland"};
    KeySym sym = XStringToKeysym(combo.key.c_str());
    // An unknown key name and a key this keyboard lacks both end as keycode 0.
    KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(state_->xdisplay(), sym);
    if (!keycode) return {Kind::unavailable, "no key for \"" + combo.key + "\" on this keyboard"};
    if (!state_->filtering) {
        Bool supported = False;
        // Without this, X reports a held key as release and press pairs, each release would clear
        // `down`, and the repeats would count as new presses.
        XkbSetDetectableAutoRepeat(state_->xdisplay(), True, &supported);
        gdk_window_add_filter(nullptr, &State::filter, state_.get());
        state_->filtering = true;
    }
    Grab grab{keycode, maskOf(combo)};
    gdk_x11_display_error_trap_push(state_->display);
    for (unsigned lock : lockVariants)
        XGrabKey(state_->xdisplay(), keycode, grab.modifiers | lock, state_->root(), False, GrabModeAsync, GrabModeAsync);
    // Grab errors come back asynchronously. The round trip brings them in before the trap is
    // popped; otherwise a refused grab could pass for a success.
    XSync(state_->xdisplay(), False);
    int error = gdk_x11_display_error_trap_pop(state_->display);
    if (error) {
        state_->release(grab); // the variants that did succeed
        if (error == BadAccess) return {Kind::taken, {}};
        return {Kind::failed, std::to_string(error)};
    }
    state_->grabs[id] = grab;
    return {Kind::registered, {}};
}

std::optional<std::string> X11KeyGrabber::ungrab(std::uint32_t id) {
    auto found = state_->grabs.find(id);
    if (found == state_->grabs.end()) return std::nullopt;
    if (state_->display) {
        state_->release(found->second);
        // Xlib buffers requests; the flush sends the release now instead of with some later
        // request.
        XFlush(state_->xdisplay());
    }
    state_->grabs.erase(found);
    return std::nullopt;
}

} // namespace murmelo::captions
