// The bridge behind a real WebKitGTK view (scripts/with-xvfb): the contract page of tests/fixtures/web
// asks for the state through the "mrm" handler and gets the bridge's snapshot.
#include "Murmelo/Bridge/WebViewBridge.h"
#include "Murmelo/Shared/GLibMainExecutor.h"
#include "support/FakeBridgePorts.h"
#include "support/GuiTest.h"
#include "support/FakeMainLoop.h"
#include "support/MemoryDefaults.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using nlohmann::json;
namespace fs = std::filesystem;

// LeakSanitizer looks this hook up by its exact name, hence the C linkage. Each entry drops the
// leak reports whose stack passes through that library, so leaks from the test's own code still
// fail the run.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libwebkit2gtk-4.1.so\n"
           "leak:libgtk-3.so\nleak:libgdk-3.so\n";
}

TEST(WebViewBridge, ThePageGetsTheSnapshotThroughTheBridge) {
    testsupport::gui::OwnHome home("bridge-web");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/with-xvfb";

    testsupport::MemoryDefaults defaults;
    murmelo::Bridge::Services services;
    services.main = std::make_shared<murmelo::GLibMainExecutor>();
    services.clock = std::make_shared<testsupport::FakeBridgeClock>();
    // Passed as a raw pointer: `defaults` is declared before the bridge and therefore outlives it.
    services.defaults = &defaults;
    services.info = json::object();
    services.session = std::make_shared<testsupport::FakeSession>();
    services.model = std::make_shared<testsupport::FakeModelHost>();
    auto bridge = murmelo::Bridge::make(services);
    std::optional<json> shown;
    // The page's half of the check: it calls "shown" with what it received, and the null reply
    // completes that call.
    bridge->setCommand("shown", [&](const json& args, const murmelo::BridgeReply& reply) {
        shown = args;
        reply.value(nullptr);
    });

    platform::web::WebViewOptions options;
    options.pageFolder = fs::path(MURMELO_SOURCE_DIR) / "tests/fixtures/web";
    auto view = murmelo::WebViewBridge::make(bridge, options);
    bridge->attach(view, murmelo::Bridge::ViewRole::main);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_container_add(GTK_CONTAINER(window), view->view().widget());
    gtk_widget_show_all(window);

    // Page loading and message delivery need the GTK main loop, so the test runs it until the
    // command has come in, for at most 30 seconds.
    testsupport::gui::runUntil([&] { return shown.has_value(); }, 30);
    ASSERT_TRUE(shown) << "the page never reported its state";
    // The page sends the state as a string in "text", so it is parsed a second time here.
    auto state = json::parse(shown->at("text").get<std::string>());
    EXPECT_FALSE(state.contains("error")) << state.dump();
    EXPECT_TRUE(state.contains("settings")) << state.dump();
    gtk_widget_destroy(window);
}
