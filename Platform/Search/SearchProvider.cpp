/*
 * Answers GNOME Shell's search calls over D-Bus from the program's search index. exportOn()
 * registers State::call for the interface described in interfaceXml, with the State as its data;
 * call() unpacks the arguments, asks results() for ids or metas() for their texts, and passes
 * picked results and launched searches to the handlers. The index is fetched through a handler for
 * each request, and one that is missing or not available yields empty answers, not an error. GLib
 * delivers the calls in the main context that was thread-default during exportOn().
 */
#include "Platform/Search/SearchProvider.h"

#include <gio/gio.h>

namespace platform::search {

namespace {

// The interface as GNOME Shell calls it (version 2).
constexpr const char* interfaceXml = R"(<node>
  <interface name="org.gnome.Shell.SearchProvider2">
    <method name="GetInitialResultSet">
      <arg type="as" name="terms" direction="in"/>
      <arg type="as" name="results" direction="out"/>
    </method>
    <method name="GetSubsearchResultSet">
      <arg type="as" name="previous_results" direction="in"/>
      <arg type="as" name="terms" direction="in"/>
      <arg type="as" name="results" direction="out"/>
    </method>
    <method name="GetResultMetas">
      <arg type="as" name="identifiers" direction="in"/>
      <arg type="aa{sv}" name="metas" direction="out"/>
    </method>
    <method name="ActivateResult">
      <arg type="s" name="identifier" direction="in"/>
      <arg type="as" name="terms" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="LaunchSearch">
      <arg type="as" name="terms" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
  </interface>
</node>)";

// The "&s" format lends a pointer into the array without copying, so each string is copied into
// out before the caller drops the array.
std::vector<std::string> strings(GVariant* array) {
    std::vector<std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const char* s = nullptr;
    while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
    return out;
}

// The result is a floating reference, which the tuple built around it takes over, so the caller
// does not unref it. The fixed type makes an empty list a valid "as".
GVariant* stringArray(const std::vector<std::string>& values) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& v : values) g_variant_builder_add(&builder, "s", v.c_str());
    return g_variant_builder_end(&builder);
}

} // namespace

// Its address is registered with GLib as the callback's data, so it lives on the heap and stays
// put while its unique_ptr moves into the provider. It has no destructor: whoever drops it must
// first release connection by hand.
struct SearchProvider::State {
    GDBusConnection* connection = nullptr;
    guint registration = 0;
    Handlers handlers;
    const SearchProvider* owner = nullptr;

    // Fetches the index once for all ids. Each entry carries its own id, so leaving one out keeps
    // the others identifiable.
    GVariant* metas(const std::vector<std::string>& ids) const {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("aa{sv}"));
        auto index = handlers.index ? handlers.index() : nullptr;
        for (const auto& id : ids) {
            auto item = index && index->available() ? index->item(id) : std::nullopt;
            if (!item) continue; // gone since it was found: the shell shows the rest
            GVariantBuilder meta;
            g_variant_builder_init(&meta, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&meta, "{sv}", "id", g_variant_new_string(id.c_str()));
            const std::string& name = item->displayName.empty() ? item->title : item->displayName;
            g_variant_builder_add(&meta, "{sv}", "name", g_variant_new_string(name.c_str()));
            if (!item->contentDescription.empty())
                g_variant_builder_add(&meta, "{sv}", "description", g_variant_new_string(item->contentDescription.c_str()));
            g_variant_builder_add_value(&builder, g_variant_builder_end(&meta));
        }
        return g_variant_builder_end(&builder);
    }

    static void call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) {
        auto& self = *static_cast<State*>(data);
        const std::string name = method;
        if (name == "GetInitialResultSet" || name == "GetSubsearchResultSet") {
            // GetSubsearchResultSet has the previous results at 0 and the terms at 1; the previous
            // results are ignored and the index is searched afresh. The child is a new reference,
            // hence the unref.
            GVariant* terms = g_variant_get_child_value(parameters, name == "GetInitialResultSet" ? 0 : 1);
            auto found = self.owner->results(strings(terms));
            g_variant_unref(terms);
            GVariant* ids = stringArray(found);
            g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&ids, 1));
        } else if (name == "GetResultMetas") {
            GVariant* ids = g_variant_get_child_value(parameters, 0);
            GVariant* metas = self.metas(strings(ids));
            g_variant_unref(ids);
            g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&metas, 1));
        } else if (name == "ActivateResult") {
            const char* id = nullptr;
            g_variant_get_child(parameters, 0, "&s", &id);
            // id points into parameters, which the invocation keeps alive, and replying gives the
            // invocation up, so the text is copied first. The reply goes out before the handler
            // runs, so the shell does not wait for it.
            std::string picked = id;
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (self.handlers.activate) self.handlers.activate(picked);
        } else if (name == "LaunchSearch") {
            GVariant* terms = g_variant_get_child_value(parameters, 0);
            auto words = strings(terms);
            g_variant_unref(terms);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (self.handlers.launchSearch) self.handlers.launchSearch(words);
        } else {
            // Each branch replies exactly once; a call left without a reply would keep its sender
            // waiting until a time-out.
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        }
    }
};

SearchProvider::SearchProvider(std::unique_ptr<State> state) : state_(std::move(state)) {
    state_->owner = this;
}

std::unique_ptr<SearchProvider> SearchProvider::exportOn(GDBusConnection* connection, const std::string& objectPath,
                                                         Handlers handlers, std::string* error) {
    GError* failure = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interfaceXml, &failure);
    if (!node) {
        if (error) *error = failure ? failure->message : "bad interface";
        g_clear_error(&failure);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->connection = G_DBUS_CONNECTION(g_object_ref(connection));
    state->handlers = std::move(handlers);
    static const GDBusInterfaceVTable vtable = {&State::call, nullptr, nullptr, {}};
    state->registration = g_dbus_connection_register_object(connection, objectPath.c_str(), node->interfaces[0], &vtable,
                                                            state.get(), nullptr, &failure);
    // The registration holds its own reference to the interface description, so the node can go
    // whether or not registering worked.
    g_dbus_node_info_unref(node);
    if (!state->registration) {
        if (error) *error = failure ? failure->message : "not exported";
        g_clear_error(&failure);
        g_object_unref(state->connection);
        return nullptr;
    }
    return std::unique_ptr<SearchProvider>(new SearchProvider(std::move(state)));
}

SearchProvider::~SearchProvider() {
    // Must come before the unref and before state_ is destroyed, since the registration holds a
    // bare pointer to the State.
    g_dbus_connection_unregister_object(state_->connection, state_->registration);
    g_object_unref(state_->connection);
}

std::vector<std::string> SearchProvider::results(const std::vector<std::string>& terms) const {
    auto index = state_->handlers.index ? state_->handlers.index() : nullptr;
    if (!index || !index->available()) return {};
    std::string text;
    // Terms "red" and "car" become "red car"; no terms give an empty text, for which query()
    // returns nothing.
    for (const auto& term : terms) text += (text.empty() ? "" : " ") + term;
    std::vector<std::string> ids;
    for (auto& result : index->query(text, maxResults)) ids.push_back(std::move(result.id));
    return ids;
}

} // namespace platform::search
