#pragma once
// The reference page of resources/web behind the real bridge in real WebKitGTK views
// (scripts/with-xvfb): the main view in a window of its own, satellite views ("#callout",
// "#captions") beside it, the page's DOM read back through a test-only "probe" command, and PNG
// snapshots of a view for a person to look at.
#include "Murmelo/Bridge/WebViewBridge.h"
#include "Murmelo/Shared/GLibMainExecutor.h"
#include "PageProbe.h"
#include "support/GuiTest.h"
#include "support/FakeBridgePorts.h"
#include "support/FakeMainLoop.h"
#include "support/MemoryDefaults.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

namespace pagetest {

using nlohmann::json;
namespace fs = std::filesystem;

// A small square icon as the program sends them: a PNG data URL.
inline std::string iconURL(guint32 rgba) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64);
    gdk_pixbuf_fill(pixbuf, rgba);
    gchar* bytes = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &size, "png", nullptr, nullptr);
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes), size);
    std::string url = std::string("data:image/png;base64,") + text;
    g_free(text);
    g_free(bytes);
    g_object_unref(pixbuf);
    return url;
}

class PageFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = std::make_unique<testsupport::gui::OwnHome>("bridge-page");
        setenv("LANGUAGE", "en", 1);
    }
    static void TearDownTestSuite() { home.reset(); }
    static inline std::unique_ptr<testsupport::gui::OwnHome> home;

    // `before` runs once the bridge exists and before the page loads (commands the page asks for at once).
    void open(json settings = json::object(), int width = 460, int height = 640,
              const std::function<void()>& before = {}) {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/with-xvfb";
        defaults.set("settings", std::move(settings));
        services.main = std::make_shared<murmelo::GLibMainExecutor>();
        services.clock = std::make_shared<testsupport::FakeBridgeClock>();
        services.defaults = &defaults;
        services.info = json{{"CFBundleShortVersionString", "1.2.3"}, {"CFBundleVersion", "45"}};
        services.session = session;
        services.model = model;
        bridge = murmelo::Bridge::make(services);
        probe.install(*bridge);
        if (before) before();
        view = murmelo::WebViewBridge::make(bridge, pageOptions());
        bridge->attach(view, murmelo::Bridge::ViewRole::main);
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
        gtk_container_add(GTK_CONTAINER(window), view->view().widget());
        gtk_widget_show_all(window);
        ASSERT_TRUE(waitFor("document.body.dataset.ready === 'true'")) << "the page never built itself";
    }

    void TearDown() override {
        for (GtkWidget* other : windows) gtk_widget_destroy(other);
        windows.clear();
        if (window) gtk_widget_destroy(window);
        pump(std::chrono::milliseconds(50));
    }

    platform::web::WebViewOptions pageOptions(const std::string& route = {}) const {
        platform::web::WebViewOptions options;
        options.pageFolder = fs::path(MURMELO_SOURCE_DIR) / "resources/web";
        options.route = route;
        return options;
    }

    // A satellite view of the page at "#<route>" in a window of its own, attached in `role`.
    std::shared_ptr<murmelo::WebViewBridge> satellite(const std::string& route, murmelo::Bridge::ViewRole role,
                                                      int width, int height) {
        auto made = murmelo::WebViewBridge::make(bridge, pageOptions(route));
        bridge->attach(made, role);
        GtkWidget* frame = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(frame), width, height);
        gtk_container_add(GTK_CONTAINER(frame), made->view().widget());
        gtk_widget_show_all(frame);
        windows.push_back(frame);
        return made;
    }

    // A PNG of what a view shows (the web process draws off screen: the view's own picture).
    void snapshot(murmelo::WebViewBridge& target, const fs::path& path) {
        ASSERT_TRUE(waitFor("true", &target));
        pump(std::chrono::milliseconds(400));
        GtkWidget* widget = target.view().widget();
        ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(widget));
        cairo_surface_t* shot = pagetest::viewSnapshot(target, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                                                       [this] { pump(std::chrono::milliseconds(10)); });
        ASSERT_NE(shot, nullptr);
        EXPECT_EQ(cairo_surface_write_to_png(shot, path.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(shot);
    }

    // Records the reply value of a command the page sends, answering with `answer`.
    void answer(const std::string& cmd, json value) {
        bridge->setCommand(cmd, [this, cmd, value](const json& args, const murmelo::BridgeReply& reply) {
            asked[cmd].push_back(args);
            reply.value(value);
        });
    }

    void pump(std::chrono::milliseconds span) { testsupport::gui::runFor(std::chrono::duration<double>(span).count()); }

    json eval(const std::string& expression, murmelo::WebViewBridge* target = nullptr) {
        return probe.eval(target ? target : view.get(), expression);
    }
    bool waitFor(const std::string& expression, murmelo::WebViewBridge* target = nullptr) {
        return probe.waitFor(target ? target : view.get(), expression);
    }
    void click(const std::string& selector, murmelo::WebViewBridge* target = nullptr) {
        probe.click(target ? target : view.get(), selector);
    }

    testsupport::MemoryDefaults defaults;
    murmelo::Bridge::Services services;
    std::shared_ptr<testsupport::FakeSession> session = std::make_shared<testsupport::FakeSession>();
    std::shared_ptr<testsupport::FakeModelHost> model = std::make_shared<testsupport::FakeModelHost>();
    std::shared_ptr<murmelo::Bridge> bridge;
    std::shared_ptr<murmelo::WebViewBridge> view;
    GtkWidget* window = nullptr;
    std::vector<GtkWidget*> windows; // the satellites' and other windows, closed after the test
    PageProbe probe;
    std::map<std::string, std::vector<json>> asked;
};

inline json liveRow(const std::string& id, const std::string& text, bool final, const char* source = "app") {
    return {{"type", "row"},
            {"row", {{"id", id}, {"source", source}, {"start", 1.0}, {"end", 2.5}, {"text", text}, {"final", final}}}};
}

} // namespace pagetest
