/*
 * Accepts the registration of a tray item and then sends requests to it. The constructor exports
 * the watcher object and asks for the bus name; when an item registers, onMethod() stores its
 * sender and path, and call() addresses later requests there. Registrations and replies are
 * delivered by the main loop, so nothing moves on unless `pump` turns it. Tests therefore wait
 * with pumpUntil() for `owned` and registered() before they read properties or the menu, or click.
 */
#pragma once
// A StatusNotifierWatcher on the session bus (scripts/with-xvfb gives a private one) that keeps the
// last item that registered, and reads that item over D-Bus as a tray host would: its properties and
// its menu's layout, and clicks on its menu items. It has a connection of its own, and every call is
// asynchronous while `pump` turns the main loop, so the item may live in the same process.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// The callbacks get a raw pointer to this object and write its members without a lock, so use it
// from the thread that turns the main loop.
class FakeTrayWatcher {
public:
    struct MenuItem {
        int id = 0;
        std::string label;
        std::string type;  // "separator" or empty
        int toggleState = -1; // -1: not a check item
    };

    // Turns the default main context, for an item in another process.
    FakeTrayWatcher()
        : FakeTrayWatcher([] {
              // Never blocks: when idle it sleeps briefly, so pumpUntil() can still notice its
              // time limit.
              if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }) {}
    // `pump` runs one round of the main loop (and whatever else the test drives).
    explicit FakeTrayWatcher(std::function<void()> pump) : pump_(std::move(pump)) {
        // Opening by address gives a connection of its own; g_bus_get_sync() would return the one
        // shared by the whole process, which an item under test may be using.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // Without a session bus the object stays unconnected; check connected() before making
        // calls.
        if (!address) return;
        bus_ = g_dbus_connection_new_for_address_sync(
            address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        if (!bus_) return;
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable table{&FakeTrayWatcher::onMethod, &FakeTrayWatcher::onProperty, nullptr, {}};
        object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0], &table, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        // Requested after the object is exported, so an item that reacts to the name finds the
        // object in place. The answer comes through the main loop, so `owned` is still false when
        // the constructor returns.
        name_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                             +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<FakeTrayWatcher*>(data)->owned = true; },
                                             nullptr, this, nullptr);
    }
    // The connection goes last because the name and the object are both released through it.
    ~FakeTrayWatcher() {
        if (name_) g_bus_unown_name(name_);
        if (object_) g_dbus_connection_unregister_object(bus_, object_);
        if (bus_) g_object_unref(bus_);
    }
    FakeTrayWatcher(const FakeTrayWatcher&) = delete;
    FakeTrayWatcher& operator=(const FakeTrayWatcher&) = delete;

    bool connected() const { return bus_ != nullptr; }
    bool registered() const { return !sender.empty(); }

    // The condition is tested before the first round, so one that already holds returns at once.
    // The limit is tested between rounds, so a `pump` that blocks can overrun it.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pump_();
        }
        return true;
    }

    // A call to the registered item; null (and a test failure) on an error.
    GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* parameters) {
        struct Pending {
            bool done = false;
            GVariant* reply = nullptr;
            std::string error;
        } pending;
        // Takes over the floating reference of `parameters`, so callers pass a new variant and do
        // not free it. The returned reply is theirs to unref.
        g_dbus_connection_call(bus_, sender.c_str(), path.c_str(), interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                               5000, nullptr, +[](GObject* source, GAsyncResult* result, gpointer data) {
                                   auto* p = static_cast<Pending*>(data);
                                   GError* error = nullptr;
                                   p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                                   if (error) {
                                       p->error = error->message;
                                       g_error_free(error);
                                   }
                                   p->done = true;
                               }, &pending);
        // The callback writes into `pending` on this stack frame, so it has to run before the
        // function returns. A call that gets no answer ends after 5000 ms with an error and still
        // runs the callback; keep this wait longer than that timeout.
        pumpUntil([&] { return pending.done; }, std::chrono::seconds(10));
        if (!pending.done) ADD_FAILURE() << method << ": no reply";
        if (!pending.error.empty()) ADD_FAILURE() << method << ": " << pending.error;
        return pending.reply;
    }

    // A string property of the item ("IconName", "XAyatanaLabel", "IconThemePath", ...).
    std::string property(const char* name) {
        GVariant* reply = call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (!reply) return {};
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // "Menu" is an object path and not a plain string, hence the second type. A property of
        // another type comes back as an empty string.
        std::string out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                              ? g_variant_get_string(value, nullptr)
                              : "";
        g_variant_unref(value);
        g_variant_unref(reply);
        return out;
    }

    // The menu's top level as a host shows it.
    std::vector<MenuItem> menu() {
        std::vector<MenuItem> items;
        std::string object = property("Menu");
        if (object.empty()) return items;
        const gchar* names[] = {"label", "type", "toggle-state", "visible", nullptr};
        // Parent 0 is the root of the menu and depth 1 asks for its direct children, so entries of
        // submenus are not included.
        GVariant* layout = call(object, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, 1, names));
        if (!layout) return items;
        // The reply is (revision, (id, properties, children)): child 1 is the root item, and child
        // 2 of that its children.
        GVariant* root = g_variant_get_child_value(layout, 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            // Each child is boxed in a variant and has to be unwrapped before its fields can be
            // read.
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            MenuItem item;
            g_variant_get_child(child, 0, "i", &item.id);
            GVariant* props = g_variant_get_child_value(child, 1);
            const gchar* text = nullptr;
            // "&s" borrows the text from `props`, so it is copied into the item before `props` is
            // released.
            if (g_variant_lookup(props, "label", "&s", &text)) item.label = text;
            if (g_variant_lookup(props, "type", "&s", &text)) item.type = text;
            gint32 toggle = -1;
            if (g_variant_lookup(props, "toggle-state", "i", &toggle)) item.toggleState = toggle;
            // A menu may leave out properties that have their default value, so a missing
            // "visible" counts as shown.
            gboolean visible = TRUE;
            g_variant_lookup(props, "visible", "b", &visible);
            if (visible) items.push_back(item);
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(layout);
        // Kept for click(), which reads the menu first and then sends its event to the same
        // object.
        menuObject_ = object;
        return items;
    }

    std::vector<std::string> menuLabels() {
        std::vector<std::string> out;
        for (const auto& item : menu()) out.push_back(item.type == "separator" ? "-" : item.label);
        return out;
    }

    // Clicks the menu item with this label; false when there is none.
    bool click(const std::string& label) {
        // Reads the menu anew, so the id is current. The first of several equal labels wins, and
        // hidden items are not found. True means the event was sent; an error reply shows up as a
        // test failure from call().
        for (const auto& item : menu()) {
            if (item.label != label) continue;
            GVariant* reply = call(menuObject_, "com.canonical.dbusmenu", "Event",
                                   g_variant_new("(isvu)", item.id, "clicked", g_variant_new_string(""), 0u));
            if (reply) g_variant_unref(reply);
            return true;
        }
        return false;
    }

    void middleClick() {
        GVariant* reply = call(path, "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 10, 10));
        if (reply) g_variant_unref(reply);
    }

    bool owned = false;
    std::string sender;
    std::string path;

private:
    static constexpr const char* xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>)";

    static void onMethod(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* name, GVariant* parameters,
                       GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeTrayWatcher*>(data);
        if (g_strcmp0(name, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            self->sender = sender;
            // An item may register with an object path or with a bus name. A path is used as
            // given, and anything else means the default path. Requests go to the sender's unique
            // name in both cases, for example ":1.5" with "/StatusNotifierItem". A later
            // registration replaces this one.
            self->path = service && service[0] == '/' ? service : "/StatusNotifierItem";
            std::string full = self->sender + self->path;
            g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                          "StatusNotifierItemRegistered", g_variant_new("(s)", full.c_str()), nullptr);
        }
        // Host registrations also end here, with an empty reply and no change of state. Each call
        // needs an answer, or its caller waits until it times out.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer data) {
        auto* self = static_cast<FakeTrayWatcher*>(data);
        // Says that a host is present, since an item may take false to mean that there is no tray
        // to show itself in.
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
        if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        // What remains is the list of registered items: empty before a registration, then one
        // entry of sender and path joined.
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        if (!self->sender.empty()) g_variant_builder_add(&items, "s", (self->sender + self->path).c_str());
        return g_variant_builder_end(&items);
    }

    std::function<void()> pump_;
    GDBusConnection* bus_ = nullptr;
    guint object_ = 0;
    guint name_ = 0;
    std::string menuObject_;
};

} // namespace testsupport
