// The callout with the real "#callout" web view (scripts/with-xvfb): the contract page of
// tests/fixtures/web, attached to a bridge as its callout view, receives the radar's offer event.
#include "Murmelo/Bridge/WebViewBridge.h"
#include "Murmelo/Radar/CalloutPanel.h"
#include "Murmelo/Radar/GtkCalloutDesktop.h"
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
using namespace murmelo::radar;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using testsupport::gui::runFor;
using testsupport::gui::runUntil;

// The page's view in the callout window, attached to the bridge in the callout role.
class WebPage final : public CalloutPage {
public:
    // The view joins the bridge before its widget enters the window, so its role is settled by the
    // time the page can send commands.
    WebPage(CalloutWindow& window, const std::shared_ptr<Bridge>& bridge) : window_(window) {
        platform::web::WebViewOptions options;
        options.pageFolder = fs::path(MURMELO_SOURCE_DIR) / "tests/fixtures/web";
        options.route = "callout";
        view = WebViewBridge::make(bridge, options);
        bridge->attach(view, Bridge::ViewRole::callout);
        window_.setContent(view->view().widget());
    }
    // Runs before `view` is released, so the window lets go of the widget while the view still
    // exists.
    ~WebPage() override { window_.setContent(nullptr); }
    std::shared_ptr<WebViewBridge> view;

private:
    // Used again in the destructor, so the window must outlive the page.
    CalloutWindow& window_;
};

} // namespace

TEST(CalloutWeb, TheCalloutPageReceivesTheOffer) {
    testsupport::gui::OwnHome home("callout-web");
    // Has to come before GTK is initialised, which opens the display with the backend chosen here.
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/with-xvfb";

    testsupport::MemoryDefaults defaults;
    Bridge::Services services;
    // A real web view lives on GLib's main loop, so the bridge's work runs there too instead of on
    // an executor stepped by hand.
    services.main = std::make_shared<GLibMainExecutor>();
    services.clock = std::make_shared<testsupport::FakeBridgeClock>();
    services.defaults = &defaults;
    services.info = json::object();
    services.session = std::make_shared<testsupport::FakeSession>();
    services.model = std::make_shared<testsupport::FakeModelHost>();
    auto bridge = Bridge::make(services);
    std::vector<json> seen;
    bool shown = false;
    // Takes the place of the radar's commands. The page sends "shown" once it is up and "event"
    // with each event it gets, so an entry in `seen` has gone from the bridge to the page and
    // back. Other commands and roles are left unhandled by returning false.
    bridge->setHandler(Bridge::Feature::radar, [&](const std::string& cmd, const json& args, Bridge::ViewRole role,
                                                   const BridgeReply& reply) {
        if (role != Bridge::ViewRole::callout) return false;
        if (cmd == "shown") shown = true;
        if (cmd == "event") seen.push_back(args);
        if (cmd != "shown" && cmd != "event") return false;
        reply.value(nullptr);
        return true;
    });

    std::shared_ptr<CalloutPanel> panel;
    WebPage* page = nullptr;
    CalloutPanel::Hooks hooks;
    hooks.makePage = [&](CalloutWindow& window) {
        auto made = std::make_unique<WebPage>(window, bridge);
        // Borrowed: ownership moves to the panel with the return.
        page = made.get();
        return made;
    };
    hooks.deliver = [&](const json& event) { bridge->send(event, Bridge::ViewRole::callout); };
    panel = CalloutPanel::make(std::make_shared<GtkCalloutDesktop>(), hooks);
    // The loop has not turned since the page was made, so the offer is shown before the page can
    // have loaded. It must still arrive.
    panel->showOffer({{"appId", "us.zoom.xos"}, {"name", "Zoom"}, {"kind", "call"}}, panel->currentPlacement());
    ASSERT_NE(page, nullptr);
    // Loading and delivery are awaited separately, so a failure tells which of the two went wrong.
    ASSERT_TRUE(runUntil([&] { return shown; }, 30)) << "the callout page never loaded";
    ASSERT_TRUE(runUntil([&] { return !seen.empty(); }, 10)) << "the offer never reached the page";
    EXPECT_EQ(seen.front().value("type", ""), "radar");
    EXPECT_EQ(seen.front()["offer"]["name"], "Zoom");

    // The page reports its height; the card shows. A screenshot of it to look at.
    panel->sizeToHeight(120);
    ASSERT_TRUE(runUntil([&] { return panel->window()->isVisible() && !panel->waitingForSize(); }, 5));
    // The condition is never true: this just runs the loop for a second so the page can paint.
    runUntil([] { return false; }, 1.0);
    auto shot = fs::path(MURMELO_BINARY_DIR) / "callout-web.png";
    // A separate process reads the root window, so the picture holds what the X server displays.
    std::string command = "/usr/bin/python3 -c \"import gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk; "
                          "w = Gdk.get_default_root_window(); "
                          "Gdk.pixbuf_get_from_window(w, 0, 0, w.get_width(), w.get_height()).savev('" +
                          shot.string() + "', 'png', [], [])\"";
    // Checks that the picture was taken, not what it shows. A failure here does not end the test,
    // so the card is still hidden below.
    EXPECT_EQ(std::system(command.c_str()), 0);
    panel->hide(false);
}
