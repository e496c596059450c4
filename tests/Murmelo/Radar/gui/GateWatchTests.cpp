// The gate's desktop side on the private session bus of scripts/with-xvfb: a stand-in screen saver
// and a stand-in logind (owning their well-known names on that bus) tell the watch about the lock
// and the login session.
#include "Murmelo/Radar/GateWatch.h"

#include "support/GuiTest.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <optional>
#include <string>

using murmelo::radar::GateWatch;

namespace {

using testsupport::gui::runFor;
using testsupport::gui::runUntil;

// The underscore form is how logind writes a session id that begins with a digit into an object
// path: _31 is the escape of the character 1.
constexpr const char* sessionPath = "/org/freedesktop/login1/session/_31";

// The interfaces are later picked by position: 0 is the screen saver, 1 the login manager, 2 the
// session. Reordering them here would register the wrong interface on a path.
const char* introspection = R"(<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="GetActive"><arg type="b" direction="out"/></method>
    <signal name="ActiveChanged"><arg type="b"/></signal>
  </interface>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.login1.Session">
    <property name="Active" type="b" access="read"/>
    <property name="LockedHint" type="b" access="read"/>
  </interface>
</node>)";

// Both services on their own connection to the bus.
struct Services {
    Services() {
        const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        // Without an address bus and info stay null. The destructor copes with that and the test
        // stops at its first assertion.
        if (!address) return;
        bus = g_dbus_connection_new_for_address_sync(
            address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        info = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable = {&Services::call, &Services::get, nullptr, {}};
        // Handlers run in the main context that is the thread's default at registration, so they
        // answer while that context is iterated. They receive this as a plain pointer, so the
        // struct must stay at its address.
        g_dbus_connection_register_object(bus, "/org/freedesktop/ScreenSaver", info->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_connection_register_object(bus, "/org/freedesktop/login1", info->interfaces[1], &vtable, this, nullptr,
                                          nullptr);
        g_dbus_connection_register_object(bus, sessionPath, info->interfaces[2], &vtable, this, nullptr, nullptr);
        // The names are requested after the objects are registered, so a client that sees a name
        // appear also finds its object.
        for (const char* name : {"org.freedesktop.ScreenSaver", "org.freedesktop.login1"}) {
            GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (r) g_variant_unref(r);
        }
    }
    ~Services() {
        if (info) g_dbus_node_info_unref(info);
        if (bus) g_object_unref(bus);
    }

    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Services*>(data);
        // GDBus rejects methods that the introspection data lacks, so whatever is not GetActive
        // here is GetSessionByPID. Its pid is ignored: any process belongs to the one session.
        if (std::string(method) == "GetActive")
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", self->saver));
        else
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", sessionPath));
    }
    static GVariant* get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                         gpointer data) {
        auto* self = static_cast<Services*>(data);
        // GDBus takes over the floating variant. The fields are read at the time of the request,
        // so a test sets them before the client asks.
        return g_variant_new_boolean(std::string(property) == "Active" ? self->active : self->lockedHint);
    }

    void saverChanged(bool on) {
        // The field changes before the signal goes out, so a GetActive call made in response
        // agrees with it.
        saver = on;
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                      "ActiveChanged", g_variant_new("(b)", on), nullptr);
    }
    // Sends the signal alone. The fields behind the property getter keep their values, so the new
    // value reaches a client through the signal's dictionary.
    void sessionChanged(const char* property, bool value) {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", property, g_variant_new_boolean(value));
        // The null at the end of the tuple stands for an empty list of invalidated properties.
        // Building the tuple also consumes the builder, so it needs no clearing.
        g_dbus_connection_emit_signal(bus, nullptr, sessionPath, "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged",
                                      g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr),
                                      nullptr);
    }

    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* info = nullptr;
    bool saver = false, active = true, lockedHint = false;
};

// Follows one watch from its first values through lock, session and display changes to its
// destruction. The steps build on each other's state, so their order matters.
TEST(GateWatch, LockAndLoginSessionFromTheBuses) {
    Services services;
    ASSERT_NE(services.bus, nullptr) << "no session bus: run under scripts/with-xvfb";
    // Set before the watch exists and without a signal, so a locked result can come from the first
    // read alone.
    services.lockedHint = true;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);

    // Empty means not reported yet, which the checks below can tell apart from a reported false.
    std::optional<bool> locked, active, asleep;
    bool displaysOff = false;
    std::vector<bool> lockChanges;
    {
        GateWatch watch(bus, bus, [&] { return displaysOff; },
                        {[&](bool v) {
                             locked = v;
                             lockChanges.push_back(v);
                         },
                         [&](bool v) { asleep = v; }, [&](bool v) { active = v; }});
        // First values: logind's hint says locked, the session is active, the displays are on.
        ASSERT_TRUE(runUntil([&] { return locked == true && active == true; }));
        EXPECT_EQ(asleep, false);
        // Locked while either says so.
        services.saverChanged(true);
        services.sessionChanged("LockedHint", false);
        // The condition never holds, so the loop runs for the whole time. With the saver on and
        // the hint off the lock must stay; a watch that followed the latest signal alone would
        // report false here.
        runUntil([] { return false; }, 0.3);
        EXPECT_EQ(locked, true);
        services.saverChanged(false);
        ASSERT_TRUE(runUntil([&] { return locked == false; }));
        services.sessionChanged("Active", false);
        ASSERT_TRUE(runUntil([&] { return active == false; }));
        displaysOff = true;
        // No signal announces the displays. The watch has to ask the lambda again, so the wait
        // allows for dpmsSeconds and two seconds more.
        ASSERT_TRUE(runUntil([&] { return asleep == true; }, GateWatch::dpmsSeconds + 2));
    }
    // Gone: nothing more arrives.
    size_t seen = lockChanges.size();
    // A subscription that outlived the watch would add an entry to lockChanges during the next 0.3
    // seconds.
    services.saverChanged(true);
    runUntil([] { return false; }, 0.3);
    EXPECT_EQ(lockChanges.size(), seen);
    g_object_unref(bus);
}

} // namespace
