/*
 * Turns D-Bus signals, D-Bus replies and a polled display reading into three on/off reports
 * without repeats. The constructor fills a shared State and calls its start(), which subscribes,
 * asks for the present values and sets the timer; the D-Bus answers arrive later through the GLib
 * main loop. Callbacks reach the State through weak pointers, so a late one finds nothing once the
 * GateWatch is gone. The lock has two sources that are joined before it is reported, while sleep
 * and activity have one each.
 */
#include "Murmelo/Radar/GateWatch.h"

#include <gio/gio.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#endif

#include <optional>
#include <string>
#include <unistd.h>

namespace murmelo::radar {

namespace {

constexpr const char* login1 = "org.freedesktop.login1";
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";

} // namespace

// Has to be owned by a shared_ptr before start() runs, because start() calls shared_from_this().
// GateWatch takes and releases the references behind the two connection pointers, not this
// destructor. A null connection or an empty dpms switches its source off.
struct GateWatch::State : std::enable_shared_from_this<State> {
    GDBusConnection* session = nullptr;
    GDBusConnection* system = nullptr;
    std::function<bool()> dpms;
    Handlers handlers;
    GCancellable* cancel = g_cancellable_new();
    guint saverSignal = 0;
    guint propertiesSignal = 0;
    guint dpmsTimer = 0;
    std::string sessionPath;
    bool saverActive = false;
    bool lockedHint = false;
    // Empty until a value has been reported, which keeps "not known yet" apart from false.
    std::optional<bool> locked, asleep, active;

    ~State() {
        g_cancellable_cancel(cancel);
        g_object_unref(cancel);
    }

    void stop() {
        // Calls still in flight end with an error, so their callbacks get no reply and return
        // early.
        g_cancellable_cancel(cancel);
        // GLib never hands out 0 as an id, so 0 means not registered. Removing a registration
        // makes GLib run its destroy function, which frees the weak copy it was given.
        if (saverSignal) g_dbus_connection_signal_unsubscribe(session, saverSignal);
        if (propertiesSignal) g_dbus_connection_signal_unsubscribe(system, propertiesSignal);
        if (dpmsTimer) g_source_remove(dpmsTimer);
        saverSignal = propertiesSignal = dpmsTimer = 0;
    }

    static void report(std::optional<bool>& last, bool value, const std::function<void(bool)>& handler) {
        // An empty optional equals neither true nor false, so the first value gets through even
        // when it is false. For false, false, true the handler runs twice: on the first false and
        // on true.
        if (last == value) return;
        last = value;
        if (handler) handler(value);
    }
    // Locked as long as either source says so. If the saver turns on and LockedHint follows, only
    // the first makes a report; if the saver then turns off while the hint stays true, nothing is
    // reported.
    void lockChanged() { report(locked, saverActive || lockedHint, handlers.screenLocked); }

    // Async D-Bus replies hold the state weakly through a heap copy.
    using Weak = std::weak_ptr<State>;
    // Each registration or call gets its own copy. Signals and the timer free theirs in the
    // destroy function, one-shot calls in their callback.
    static Weak* hold(const std::shared_ptr<State>& self) { return new Weak(self); }

    void start() {
        auto self = shared_from_this();
        if (session) {
            // Subscribed before GetActive is sent, so a change between the two is not missed. The
            // null object path accepts the signal from whichever path the service uses.
            saverSignal = g_dbus_connection_signal_subscribe(
                session, nullptr, "org.freedesktop.ScreenSaver", "ActiveChanged", nullptr, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, &State::onSaverSignal, hold(self),
                [](gpointer data) { delete static_cast<Weak*>(data); });
            g_dbus_connection_call(session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                   "org.freedesktop.ScreenSaver", "GetActive", nullptr, G_VARIANT_TYPE("(b)"),
                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancel, &State::onSaverActive, hold(self));
        }
        if (system) {
            g_dbus_connection_call(system, login1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                   "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(getpid())),
                                   G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancel,
                                   &State::onSessionPath, hold(self));
        }
        if (dpms) {
            // Read at once rather than after the first interval, so screensAsleep can be called
            // from inside the GateWatch constructor, before the caller holds the object.
            readDpms();
            dpmsTimer = g_timeout_add_seconds_full(
                G_PRIORITY_DEFAULT, dpmsSeconds,
                [](gpointer data) -> gboolean {
                    if (auto s = static_cast<Weak*>(data)->lock()) s->readDpms();
                    return G_SOURCE_CONTINUE;
                },
                hold(self), [](gpointer data) { delete static_cast<Weak*>(data); });
        }
    }

    void readDpms() { report(asleep, dpms(), handlers.screensAsleep); }

    static void onSaverSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* parameters, gpointer data) {
        auto self = static_cast<Weak*>(data)->lock();
        // A signal may carry any signature, and unpacking with the wrong format is an error in
        // GLib. Method replies need no such test because their expected type is given with the
        // call.
        if (!self || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        gboolean on = FALSE;
        g_variant_get(parameters, "(b)", &on);
        self->saverActive = on;
        self->lockChanged();
    }

    static void onSaverActive(GObject* source, GAsyncResult* result, gpointer data) {
        // Takes over the heap copy first, so that the early returns below free it too.
        std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        auto self = weak->lock();
        if (!reply) return; // no screen saver service: only logind tells
        gboolean on = FALSE;
        g_variant_get(reply, "(b)", &on);
        g_variant_unref(reply);
        if (!self) return;
        self->saverActive = on;
        self->lockChanged();
    }

    static void onSessionPath(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        auto self = weak->lock();
        if (!reply) return; // not in a logind session: always active, locked only by the saver
        const gchar* path = nullptr;
        // "&o" lends a pointer into the reply, so the path is copied before the reply is released.
        g_variant_get(reply, "(&o)", &path);
        std::string sessionPath = path;
        g_variant_unref(reply);
        if (!self) return;
        self->sessionPath = sessionPath;
        // The first argument of PropertiesChanged names the interface; filtering on
        // sessionInterface keeps out changes to other interfaces at this path. GetAll follows the
        // subscription for the same reason as GetActive above.
        self->propertiesSignal = g_dbus_connection_signal_subscribe(
            self->system, login1, "org.freedesktop.DBus.Properties", "PropertiesChanged", sessionPath.c_str(),
            sessionInterface, G_DBUS_SIGNAL_FLAGS_NONE, &State::onProperties, hold(self),
            [](gpointer d) { delete static_cast<Weak*>(d); });
        g_dbus_connection_call(self->system, login1, sessionPath.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                               g_variant_new("(s)", sessionInterface), G_VARIANT_TYPE("(a{sv})"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, self->cancel, &State::onAll, hold(self));
    }

    void apply(GVariant* dict) {
        gboolean value = FALSE;
        // A change signal lists only the properties that changed, so a missing key leaves the
        // earlier value alone. The full GetAll answer takes the same path.
        if (g_variant_lookup(dict, "LockedHint", "b", &value)) {
            lockedHint = value;
            lockChanged();
        }
        if (g_variant_lookup(dict, "Active", "b", &value)) report(active, value, handlers.sessionActive);
    }

    static void onAll(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        auto self = weak->lock();
        if (!reply) return;
        GVariant* dict = g_variant_get_child_value(reply, 0);
        if (self) self->apply(dict);
        g_variant_unref(dict);
        g_variant_unref(reply);
    }

    static void onProperties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
        auto self = static_cast<Weak*>(data)->lock();
        if (!self || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
        // Child 0 is the interface name and child 1 the changed values; child 2, the invalidated
        // names, is not read.
        GVariant* dict = g_variant_get_child_value(parameters, 1);
        self->apply(dict);
        g_variant_unref(dict);
    }
};

GateWatch::GateWatch(GDBusConnection* session, GDBusConnection* system, std::function<bool()> dpms, Handlers handlers)
    : state_(std::make_shared<State>()) {
    state_->session = session ? G_DBUS_CONNECTION(g_object_ref(session)) : nullptr;
    state_->system = system ? G_DBUS_CONNECTION(g_object_ref(system)) : nullptr;
    state_->dpms = std::move(dpms);
    state_->handlers = std::move(handlers);
    state_->start();
}

GateWatch::~GateWatch() {
    // Must come before the references are released, since unsubscribing needs both connections.
    state_->stop();
    state_->handlers = {};
    if (state_->session) g_object_unref(state_->session);
    if (state_->system) g_object_unref(state_->system);
    state_->session = state_->system = nullptr;
}

std::unique_ptr<GateWatch> GateWatch::system(Handlers handlers) {
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    std::function<bool()> dpms;
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        int event = 0, error = 0;
        if (DPMSQueryExtension(x, &event, &error) && DPMSCapable(x)) {
            // The X display pointer belongs to GDK and is only borrowed, so that display has to
            // stay open while the timer runs.
            dpms = [x] {
                CARD16 level = 0;
                BOOL enabled = False;
                // Any level but "on" counts as asleep, provided DPMS is enabled. A failed query
                // reads as awake.
                return DPMSInfo(x, &level, &enabled) && enabled && level != DPMSModeOn;
            };
        }
    }
#endif
    auto watch = std::make_unique<GateWatch>(session, system, std::move(dpms), std::move(handlers));
    // The constructor took its own references, so the ones from g_bus_get_sync are given back
    // here.
    if (session) g_object_unref(session);
    if (system) g_object_unref(system);
    return watch;
}

} // namespace murmelo::radar
