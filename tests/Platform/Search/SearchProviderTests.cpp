// The desktop search's provider, called over a private bus the way GNOME Shell calls it.
#include "Platform/Search/SearchProvider.h"
#include "support/ScratchFolder.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

using namespace platform::search;
using testsupport::ScratchFolder;

namespace {

constexpr const char* path = "/app/murmelo/Murmelo/SearchProvider";

// The strings are taken by value, so callers can pass literals and the item ends up owning its
// text.
SearchableItem item(std::string id, std::string title, std::string text) {
    SearchableItem i;
    i.id = std::move(id);
    i.domain = "live";
    // The title is copied here and moved on the next line; swapping the two would copy from a
    // moved-from string.
    i.title = title;
    i.displayName = std::move(title);
    i.contentDescription = "Zoom · 3 min";
    i.textContent = std::move(text);
    return i;
}

class SearchProviderTest : public ::testing::Test {
protected:
    // Opens two connections to one private bus: program_ exports the provider and shell_ calls it,
    // so calls and replies cross the bus daemon as they would between two processes. The handlers
    // are filled in here but handed over later, in exportProvider(), so a test can replace one
    // first.
    void SetUp() override {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        const char* address = g_test_dbus_get_bus_address(bus_);
        // The message bus flag makes GLib register the connection with the daemon, which gives it
        // the unique name that call() sends to.
        auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        program_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
        shell_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
        ASSERT_TRUE(program_ && shell_);
        // A falsy result means success. "budget" is in the first two items, "agreed" in the first
        // alone and "late" in the second alone; the searches below count on this.
        ASSERT_FALSE(index->indexItems({item("20240501-073000-0001", "Budget review", "we agreed on the budget"),
                                        item("20240502-090000-00a2", "Standup", "the budget is late again"),
                                        item("20240503-100000-0b03", "Retro", "nothing to say")}));
        handlers.index = [this] { return index; };
        handlers.activate = [this](const std::string& id) { activated.push_back(id); };
        handlers.launchSearch = [this](const std::vector<std::string>& terms) { launched.push_back(terms); };
    }
    // The provider goes before the connection it is exported on, and both connections go before
    // the bus stops. The null checks matter because TearDown() also runs when SetUp() failed half
    // way.
    void TearDown() override {
        provider.reset();
        if (shell_) g_object_unref(shell_);
        if (program_) g_object_unref(program_);
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }

    void exportProvider() {
        std::string error;
        provider = SearchProvider::exportOn(program_, path, handlers, &error);
        ASSERT_TRUE(provider) << error;
    }

    // The call as the shell makes it; the provider answers on this thread's main context.
    GVariant* call(const char* method, GVariant* parameters, std::string* error = nullptr) {
        // The callback writes into this stack object through a raw pointer. That holds because the
        // loop below leaves only once done is set, and the 5000 ms timeout makes GLib finish the
        // call with an error if no answer comes.
        struct Reply {
            bool done = false;
            GVariant* value = nullptr;
            std::string error;
        } reply;
        // The call has to be asynchronous: a blocking one would stop this thread from running the
        // main context on which the provider answers.
        g_dbus_connection_call(
            shell_, g_dbus_connection_get_unique_name(program_), path, "org.gnome.Shell.SearchProvider2", method, parameters,
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto& r = *static_cast<Reply*>(data);
                GError* failure = nullptr;
                // On failure this returns null and sets failure; on success the caller of call()
                // owns the value and must unref it.
                r.value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
                if (failure) r.error = failure->message;
                g_clear_error(&failure);
                r.done = true;
            },
            &reply);
        while (!reply.done) g_main_context_iteration(nullptr, TRUE);
        if (error) *error = reply.error;
        return reply.value;
    }

    std::vector<std::string> found(const char* method, GVariant* parameters) {
        GVariant* reply = call(method, parameters);
        std::vector<std::string> ids;
        if (!reply) return ids;
        GVariantIter* iter = nullptr;
        // "(as)" hands out an iterator that must be freed, while "&s" lends strings that belong to
        // the reply, so they are copied into ids before the unref.
        g_variant_get(reply, "(as)", &iter);
        const char* id = nullptr;
        while (g_variant_iter_next(iter, "&s", &id)) ids.emplace_back(id);
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return ids;
    }

    // The length is passed, so the vector needs no closing null and may be empty. The result is a
    // floating reference, which "@as" in g_variant_new() consumes.
    static GVariant* strings(const std::vector<const char*>& values) {
        return g_variant_new_strv(values.data(), static_cast<gssize>(values.size()));
    }

    // Declared before index, which opens its store inside this folder: members are built in this
    // order and destroyed in reverse.
    ScratchFolder scratch;
    std::shared_ptr<SearchIndex> index = openSqliteIndex(scratch / "Search", "app.murmelo.library");
    SearchProvider::Handlers handlers;
    std::unique_ptr<SearchProvider> provider;
    std::vector<std::string> activated;
    std::vector<std::vector<std::string>> launched;

private:
    GTestDBus* bus_ = nullptr;
    GDBusConnection* program_ = nullptr;
    GDBusConnection* shell_ = nullptr;
};

} // namespace

TEST_F(SearchProviderTest, FindsItemsByEveryTermAndNamesThem) {
    exportProvider();
    EXPECT_EQ(found("GetInitialResultSet", g_variant_new("(@as)", strings({"budget"}))).size(), 2u);
    EXPECT_EQ(found("GetInitialResultSet", g_variant_new("(@as)", strings({"budget", "agreed"}))),
              std::vector<std::string>{"20240501-073000-0001"});
    EXPECT_EQ(found("GetSubsearchResultSet",
                    g_variant_new("(@as@as)", strings({"20240501-073000-0001", "20240502-090000-00a2"}), strings({"late"}))),
              std::vector<std::string>{"20240502-090000-00a2"});

    GVariant* metas = call("GetResultMetas", g_variant_new("(@as)", strings({"20240503-100000-0b03", "20240101-000000-dead"})));
    ASSERT_TRUE(metas);
    GVariant* list = g_variant_get_child_value(metas, 0);
    ASSERT_EQ(g_variant_n_children(list), 1u) << "an id no longer in the index is left out";
    GVariant* first = g_variant_get_child_value(list, 0);
    GVariantDict meta;
    g_variant_dict_init(&meta, first);
    // These will point into memory held by the reply, so the comparisons come before anything is
    // released.
    const char *id = nullptr, *name = nullptr, *description = nullptr;
    EXPECT_TRUE(g_variant_dict_lookup(&meta, "id", "&s", &id));
    EXPECT_TRUE(g_variant_dict_lookup(&meta, "name", "&s", &name));
    EXPECT_TRUE(g_variant_dict_lookup(&meta, "description", "&s", &description));
    EXPECT_STREQ(id, "20240503-100000-0b03");
    EXPECT_STREQ(name, "Retro");
    EXPECT_STREQ(description, "Zoom · 3 min");
    g_variant_dict_clear(&meta);
    g_variant_unref(first);
    g_variant_unref(list);
    g_variant_unref(metas);
}

TEST_F(SearchProviderTest, PickingAResultOrTheSearchReachesTheHandlers) {
    exportProvider();
    GVariant* reply = call("ActivateResult", g_variant_new("(s@asu)", "20240502-090000-00a2", strings({"late"}), 42u));
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
    // Checked with no further turn of the main loop, so the handler has to have run by the time
    // the reply arrives.
    EXPECT_EQ(activated, std::vector<std::string>{"20240502-090000-00a2"});
    reply = call("LaunchSearch", g_variant_new("(@asu)", strings({"budget", "late"}), 42u));
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], (std::vector<std::string>{"budget", "late"}));
}

TEST_F(SearchProviderTest, NoIndexFindsNothingAndADroppedProviderAnswersNoMore) {
    handlers.index = [] { return std::shared_ptr<SearchIndex>(); };
    exportProvider();
    EXPECT_TRUE(found("GetInitialResultSet", g_variant_new("(@as)", strings({"budget"}))).empty());
    // program_ stays connected, so the call still goes to a live name on the bus and fails for
    // want of the exported object.
    provider.reset();
    std::string error;
    EXPECT_FALSE(call("ActivateResult", g_variant_new("(s@asu)", "20240502-090000-00a2", strings({}), 0u), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(activated.empty());
}
