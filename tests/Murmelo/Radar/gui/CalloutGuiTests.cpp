// Under Xvfb (scripts/with-xvfb), no window manager, no tray: the callout's real GTK window with a
// stand-in for the page at "#callout" (a coloured label that shows the events it receives and then
// reports its height, as the page does). A screenshot taken by another client through GObject
// introspection must show it hanging from the top right of the work area.
#include "Murmelo/Shared/ScreenFlip.h"
#include "Murmelo/Radar/CalloutPanel.h"
#include "Murmelo/Radar/GtkCalloutDesktop.h"

#include "support/GuiTest.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>

using namespace murmelo;
using namespace murmelo::radar;
using nlohmann::json;

namespace {

using testsupport::gui::runFor;
using testsupport::gui::runUntil;

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        gdk_set_allowed_backends("x11");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/with-xvfb";
    }
};
[[maybe_unused]] auto* environment = ::testing::AddGlobalTestEnvironment(new Environment);

// The page's stand-in: a green label at "#callout" that prints the last event's phase and app.
class TestPage final : public CalloutPage {
public:
    explicit TestPage(CalloutWindow& window) : window_(window) {
        label_ = gtk_label_new("#callout");
        g_object_ref_sink(label_);
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "label { background-color: #00c000; color: #000000; }", -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(label_), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        window_.setContent(label_);
    }
    ~TestPage() override {
        window_.setContent(nullptr);
        g_object_unref(label_);
    }
    void receive(const json& event) {
        std::string text = "#callout " + event.value("phase", std::string());
        if (event.contains("offer")) text += " " + event["offer"].value("name", std::string());
        gtk_label_set_text(GTK_LABEL(label_), text.c_str());
        received.push_back(event);
    }
    std::vector<json> received;

private:
    CalloutWindow& window_;
    GtkWidget* label_ = nullptr;
};

TEST(CalloutGui, TheOfferCardHangsFromTheTopRightOfTheWorkArea) {
    auto desktop = std::make_shared<GtkCalloutDesktop>();
    TestPage* page = nullptr;
    std::shared_ptr<CalloutPanel> panel;
    CalloutPanel::Hooks hooks;
    hooks.makePage = [&](CalloutWindow& window) {
        auto made = std::make_unique<TestPage>(window);
        page = made.get();
        return made;
    };
    hooks.deliver = [&](const json& event) {
        if (!page) return;
        page->receive(event);
        // The page measures itself and reports its height on a later turn.
        g_idle_add(
            [](gpointer data) -> gboolean {
                static_cast<CalloutPanel*>(data)->sizeToHeight(96);
                return G_SOURCE_REMOVE;
            },
            panel.get());
    };
    panel = CalloutPanel::make(desktop, hooks);

    auto placement = panel->currentPlacement();
    panel->showOffer({{"appId", "us.zoom.xos"}, {"name", "Zoom"}, {"kind", "call"}}, placement);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(runUntil([&] { return panel->window()->isVisible() && !panel->waitingForSize(); }));
    ASSERT_EQ(page->received.size(), 1u);
    EXPECT_EQ(page->received[0]["offer"]["name"], "Zoom");

    // Where GDK put it: the top right of the 1280x800 work area, 8 points from the right, 4 from the top.
    GdkRectangle g{};
    ASSERT_TRUE(runUntil([&] {
        GdkWindow* gdk = nullptr;
        GList* all = gtk_window_list_toplevels();
        for (GList* it = all; it; it = it->next)
            if (gtk_widget_get_visible(GTK_WIDGET(it->data))) gdk = gtk_widget_get_window(GTK_WIDGET(it->data));
        g_list_free(all);
        if (!gdk) return false;
        gdk_window_get_frame_extents(gdk, &g);
        return g.height == 96;
    }));
    ScreenRect work = *desktop->mainScreen();
    ScreenFlip flip{work.y + work.height};
    auto corner = flip.toGdk({placement.x, placement.top - 96, 300, 96});
    EXPECT_EQ(g.x, static_cast<int>(corner.x));
    EXPECT_EQ(g.y, static_cast<int>(corner.y));
    EXPECT_EQ(g.x + g.width, 1280 - 8);
    EXPECT_EQ(g.y, 4);
    EXPECT_EQ(g.width, 300);
    runUntil([] { return false; }, 0.3);

    // Another client's screenshot of the screen.
    auto shot = std::filesystem::path(MURMELO_BINARY_DIR) / "callout-offer.png";
    // The Debian python, where python3-gi installs.
    std::string command = "/usr/bin/python3 -c \"import gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk; "
                          "w = Gdk.get_default_root_window(); "
                          "Gdk.pixbuf_get_from_window(w, 0, 0, w.get_width(), w.get_height()).savev('" +
                          shot.string() + "', 'png', [], [])\"";
    ASSERT_EQ(std::system(command.c_str()), 0);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(shot.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
    auto green = [&](int x, int y) {
        const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                          x * gdk_pixbuf_get_n_channels(pixbuf);
        return p[0] < 40 && p[1] > 150 && p[2] < 40;
    };
    EXPECT_TRUE(green(g.x + 3, g.y + 3));
    EXPECT_TRUE(green(g.x + g.width - 3, g.y + g.height - 3));
    EXPECT_FALSE(green(g.x - 3, g.y + 10));
    EXPECT_FALSE(green(g.x + 10, g.y + g.height + 3));
    g_object_unref(pixbuf);

    // Withdrawn: the page hears it and the window goes.
    panel->hide(false);
    EXPECT_EQ(page->received.back(), (json{{"type", "radar"}, {"phase", "withdrawn"}}));
    EXPECT_FALSE(panel->window()->isVisible());
}

} // namespace
