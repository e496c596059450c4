// The captions bar with the real "#captions" web view of the reference page (resources/web),
// attached to a bridge as its captions view: rows sent to the captions view show in the bar over
// another window. The screenshot (build/captions-web.png) is for a person to look at.
#include "Murmelo/Bridge/WebViewBridge.h"
#include "Murmelo/Captions/CaptionsBar.h"
#include "Murmelo/Captions/GtkCaptionsDesktop.h"
#include "Murmelo/Shared/GLibMainExecutor.h"
#include "support/FakeBridgePorts.h"
#include "support/GuiTest.h"
#include "support/FakeMainLoop.h"
#include "support/MemoryDefaults.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>

using namespace murmelo;
using namespace murmelo::captions;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using testsupport::gui::runFor;
using testsupport::gui::runUntil;

// Puts the page into the captions window and attaches it to the bridge under the captions role.
// The destructor only clears the window; detaching from the bridge is left to the third callback
// handed to the bar in the test.
class WebCaptionsPage final : public CaptionsPage {
public:
    WebCaptionsPage(CaptionsWindow& window, const std::shared_ptr<Bridge>& bridge) : window_(window) {
        platform::web::WebViewOptions options;
        options.pageFolder = fs::path(MURMELO_SOURCE_DIR) / "resources/web";
        options.route = "captions";
        view_ = WebViewBridge::make(bridge, options);
        bridge->attach(view_, Bridge::ViewRole::captions);
        window_.setContent(view_->view().widget());
    }
    // Members are destroyed after this body, so view_ still holds its view while the window gives
    // up the widget.
    ~WebCaptionsPage() override { window_.setContent(nullptr); }

private:
    // Not owned. The window must outlive the page, because the destructor still calls it.
    CaptionsWindow& window_;
    std::shared_ptr<WebViewBridge> view_;
};

} // namespace

TEST(CaptionsWeb, TheBarShowsRowsOfTheCaptionsPage) {
    testsupport::gui::OwnHome home("captions-web");

    // Another application's window under the bar.
    GtkWidget* below = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(below), 1280, 800);
    gtk_container_add(GTK_CONTAINER(below), gtk_label_new("An application window under the captions bar"));
    gtk_widget_show_all(below);

    // The services below keep only its address, so it is declared before the bridge and destroyed
    // after the local bridge pointer.
    testsupport::MemoryDefaults defaults;
    Bridge::Services services;
    services.main = std::make_shared<GLibMainExecutor>();
    services.clock = std::make_shared<testsupport::FakeBridgeClock>();
    services.defaults = &defaults;
    services.info = json::object();
    services.session = std::make_shared<testsupport::FakeSession>();
    services.model = std::make_shared<testsupport::FakeModelHost>();
    auto bridge = Bridge::make(services);

    // The callbacks capture bridge by reference; it is declared before the bar and so outlives it.
    // In order they send an event to the captions view, make the page for a window, detach the
    // view, and ignore a string.
    CaptionsBar bar(std::make_shared<GtkCaptionsDesktop>(), defaults,
                    {[&](const json& event) { bridge->send(event, Bridge::ViewRole::captions); },
                     [&](CaptionsWindow& window) { return std::make_unique<WebCaptionsPage>(window, bridge); },
                     [&] { bridge->detach(Bridge::ViewRole::captions); }, [](std::string_view) {}});
    bar.show(true);
    // The page must be made and attached by show() itself, before the test runs the main loop.
    ASSERT_NE(bridge->view(Bridge::ViewRole::captions), nullptr);
    runFor(4); // the page loads and listens
    bridge->send({{"type", "row"}, {"row", {{"id", "a1"}, {"text", "So the review moves to Thursday."}, {"final", true}}}},
                 Bridge::ViewRole::captions);
    // This row is not final, so the picture has a finished row and one still in progress.
    bridge->send({{"type", "row"}, {"row", {{"id", "a2"}, {"text", "Then we need the numbers by Wednesday"}, {"final", false}}}},
                 Bridge::ViewRole::captions);
    runFor(1.5);

    auto shot = fs::path(MURMELO_BINARY_DIR) / "captions-web.png";
    std::string command = "/usr/bin/python3 -c \"import gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk; "
                          "w = Gdk.get_default_root_window(); "
                          "Gdk.pixbuf_get_from_window(w, 0, 0, w.get_width(), w.get_height()).savev('" +
                          shot.string() + "', 'png', [], [])\"";
    // An uncaught Python exception gives a non-zero exit status, so a failed grab fails the test.
    // The content of the picture is not compared.
    EXPECT_EQ(std::system(command.c_str()), 0);
    bar.hide(false);
    gtk_widget_destroy(below);
}
