// The tray item as a tray host sees it (scripts/with-xvfb, a fake StatusNotifierWatcher in this
// process): the glyph's icon name and file follow a session going live, its levels and final rows,
// the ticker is the item's label and lingers after the session, the GTK theme's dark flag picks white
// icons, reduced motion the still frame; the menu is rebuilt from the state and its items act. The
// delegate's main loop is a manual one, so typing steps and the linger run on the test's clock.
#include "Murmelo/Bridge/Bridge.h"
#include "Murmelo/Shell/MenuBarIcon.h"
#include "support/DelegateRig.h"
#include "support/FakeMainLoop.h"
#include "support/FakeTrayWatcher.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <thread>

using namespace murmelo;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct FakeUpdater final : shell::UpdateController {
    int checks = 0;
    void checkForUpdates() override { ++checks; }
};

// Every label's text under a widget, internal children included.
void labels(GtkWidget* widget, std::vector<std::string>& out) {
    if (GTK_IS_LABEL(widget)) out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), +[](GtkWidget* child, gpointer data) {
            labels(child, *static_cast<std::vector<std::string>*>(data));
        }, &out);
}

GtkWidget* aboutDialog() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_ABOUT_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
    g_list_free(windows);
    return found;
}

// Alpha and colour of the most opaque pixel of a PNG.
struct Ink {
    int alpha = 0, red = 0;
};
Ink inkOf(const fs::path& png) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
    Ink ink;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint32_t pixel = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
                if (int(pixel >> 24) > ink.alpha) ink = {int(pixel >> 24), int((pixel >> 16) & 0xff)};
            }
    }
    cairo_surface_destroy(surface);
    return ink;
}

// The menu as a tray host draws it from the item's layout, popped up at the top right of the screen,
// saved for a reader to look at.
void shootMenu(const std::vector<testsupport::FakeTrayWatcher::MenuItem>& items, const fs::path& file,
               const std::function<void(std::chrono::milliseconds)>& pump) {
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    for (const auto& item : items) {
        GtkWidget* widget = nullptr;
        if (item.type == "separator") {
            widget = gtk_separator_menu_item_new();
        } else if (item.toggleState >= 0) {
            widget = gtk_check_menu_item_new_with_label(item.label.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.toggleState == 1);
        } else {
            widget = gtk_menu_item_new_with_label(item.label.c_str());
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    GdkWindow* root = gdk_get_default_root_window();
    const int width = gdk_window_get_width(root);
    GdkRectangle at{width - 40, 0, 24, 24};
    gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_SOUTH_EAST, GDK_GRAVITY_NORTH_EAST, nullptr);
    pump(std::chrono::milliseconds(500));
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, width - 400, 0, 400, 320);
    ASSERT_TRUE(shot);
    fs::create_directories(file.parent_path());
    EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);
    gtk_menu_popdown(GTK_MENU(menu));
    gtk_widget_destroy(menu);
    g_object_unref(menu);
}

class GlyphTray : public testsupport::gui::DelegateRig {
protected:
    static void SetUpTestSuite() {
        DelegateRig::SetUpTestSuite();
        // One watcher for the suite: each test's item registers under a path of its own.
        shared = std::make_unique<testsupport::FakeTrayWatcher>([] {
            if (current)
                step(*current);
            else if (!g_main_context_iteration(nullptr, FALSE))
                std::this_thread::sleep_for(2ms);
        });
    }
    static void TearDownTestSuite() { shared.reset(); }

    void SetUp() override {
        current = loop.get();
        DelegateRig::SetUp();
    }

    void launch(bool russian = false, bool withUpdater = false) {
        ASSERT_TRUE(watcher.connected()) << "no session bus: run under scripts/with-xvfb";
        ASSERT_TRUE(watcher.pumpUntil([&] { return watcher.owned; }));
        auto services = delegateServices("murmelo_glyph_");
        services.bridge.main = loop;
        services.bridge.clock = loop->clock;
        services.bridge.session = std::make_shared<testsupport::FakeSession>();
        services.bridge.loginItem = login;
        if (withUpdater) {
            services.bridge.info = {{shell::Updates::feedKey, "https://example.org/feed"}, {shell::Updates::signingKey, "key"}};
            services.updater = [this](shell::Updates& owner) -> std::unique_ptr<shell::UpdateController> {
                updates = &owner;
                auto controller = std::make_unique<FakeUpdater>();
                updater = controller.get();
                return controller;
            };
        }
        // A reaction to settings set before the glyph's: the glyph's comes after it.
        services.installCommands = [this](const std::shared_ptr<Bridge>& made) {
            made->onSettingsChanged = [this](const Settings& settings) { earlierTicker.push_back(settings.ticker); };
        };
        services.russian = russian;
        const std::string path = "/" + services.trayId;
        launchWith(std::move(services));
        ASSERT_TRUE(watcher.pumpUntil([&] { return watcher.path.ends_with(path); }));
        bridge = delegate->bridge();
    }

    void TearDown() override {
        if (auto* dialog = aboutDialog()) gtk_widget_destroy(dialog);
        delegate.reset();
        pump(50ms);
        current = nullptr;
    }

    static void step(testsupport::FakeMainExecutor& loop) {
        loop.drain();
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
    }
    void pump(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) step(*loop);
    }
    // The icon name, once the tray has passed it on.
    std::string icon() { return watcher.property("IconName"); }
    std::string label() { return watcher.property("XAyatanaLabel"); }
    void sendStatus(const char* state) { bridge->send({{"type", "status"}, {"status", {{"state", state}}}}); }
    void setTicker(bool on) {
        bridge->applySettings({{"ticker", on}});
        bridge->onSettingsChanged(bridge->settings());
    }
    size_t seen(const std::string& line) const { return size_t(std::count(logged.begin(), logged.end(), line)); }
    bool clickAndWait(const std::string& item, const std::function<bool()>& done) {
        if (!watcher.click(item)) return false;
        return watcher.pumpUntil(done);
    }

    std::shared_ptr<testsupport::FakeMainExecutor> loop = std::make_shared<testsupport::FakeMainExecutor>();
    static inline std::unique_ptr<testsupport::FakeTrayWatcher> shared;
    static inline testsupport::FakeMainExecutor* current = nullptr;
    testsupport::FakeTrayWatcher& watcher = *shared;
    std::shared_ptr<testsupport::FakeLoginItem> login = std::make_shared<testsupport::FakeLoginItem>();
    shell::Updates* updates = nullptr;
    FakeUpdater* updater = nullptr;
    std::shared_ptr<Bridge> bridge;
    std::vector<bool> earlierTicker;
};

} // namespace

TEST_F(GlyphTray, IconAndLabelFollowALiveSession) {
    ASSERT_NO_FATAL_FAILURE(launch());
    EXPECT_EQ(icon(), "murmelo-light-idle");
    const fs::path folder = watcher.property("IconThemePath");
    EXPECT_EQ(inkOf(folder / "murmelo-light-idle.png").red, 0) << "black on a light panel";
    EXPECT_EQ(watcher.property("IconAccessibleDesc"), "Murmelo");
    // The call radar's nudge types once on the idle glyph.
    delegate->nudgeGlyph();
    EXPECT_EQ(icon(), "murmelo-light-idle-t0");
    loop->advance(450ms);
    EXPECT_EQ(icon(), "murmelo-light-idle");
    setTicker(true);

    sendStatus("live");
    EXPECT_EQ(icon(), "murmelo-light-moving-p0");
    EXPECT_EQ(watcher.property("IconAccessibleDesc"), "Murmelo, transcribing");
    bridge->send({{"type", "level"}, {"app", 0.8}, {"mic", 0.1}});
    EXPECT_EQ(icon(), "murmelo-light-moving-p8");
    EXPECT_TRUE(fs::exists(folder / "murmelo-light-moving-p8.png"));

    // A final row types: five steps, 90 ms apart, then the line at rest.
    bridge->send({{"type", "row"}, {"row", {{"id", "r1"}, {"final", true}, {"text", "hello"}}}});
    EXPECT_EQ(icon(), "murmelo-light-moving-p8-t0");
    loop->advance(90ms);
    EXPECT_EQ(icon(), "murmelo-light-moving-p8-t1");
    loop->advance(270ms);
    EXPECT_EQ(icon(), "murmelo-light-moving-p8-t4");
    loop->advance(90ms);
    EXPECT_EQ(icon(), "murmelo-light-moving-p8");

    // The ticker is the label, cut from the front to the ticker's width.
    const std::string said = "so the review moves to Thursday and the budget goes to the board the week after";
    EXPECT_EQ(label(), "");
    bridge->glyphHooks.onTicker(said);
    const std::string tail = label();
    EXPECT_EQ(tail, shell::MenuBarIcon::tickerText(said));
    EXPECT_FALSE(tail.empty());
    EXPECT_LT(tail.size(), said.size());
    EXPECT_EQ(said.substr(said.size() - 10), tail.substr(tail.size() - 10));

    // The session ends: the glyph is idle at once, the text stays three seconds.
    sendStatus("idle");
    EXPECT_EQ(icon(), "murmelo-light-idle");
    EXPECT_EQ(watcher.property("IconAccessibleDesc"), "Murmelo");
    loop->advance(2999ms);
    EXPECT_EQ(label(), tail);
    bridge->glyphHooks.onTicker("after the end"); // ignored once the session is over
    EXPECT_EQ(label(), tail);
    loop->advance(1ms);
    EXPECT_EQ(label(), "");

    // A new session removes a lingering ticker at once; switching the setting off hides a shown one.
    sendStatus("live");
    bridge->glyphHooks.onTicker("first words");
    sendStatus("idle");
    loop->advance(1s);
    EXPECT_EQ(label(), "first words");
    sendStatus("live");
    EXPECT_EQ(label(), "");
    bridge->glyphHooks.onTicker("second words");
    EXPECT_EQ(label(), "second words");
    setTicker(false);
    EXPECT_EQ(label(), "");
    bridge->glyphHooks.onTicker("third words");
    EXPECT_EQ(label(), "");
    sendStatus("idle");
    EXPECT_EQ(earlierTicker, (std::vector<bool>{true, false}));
}

TEST_F(GlyphTray, DarkThemeGivesWhiteIconsAndReducedMotionTheStillFrame) {
    GtkSettings* settings = gtk_settings_get_default();
    ASSERT_NO_FATAL_FAILURE(launch());
    const fs::path folder = watcher.property("IconThemePath");
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    EXPECT_EQ(icon(), "murmelo-dark-idle");
    Ink white = inkOf(folder / "murmelo-dark-idle.png"), black = inkOf(folder / "murmelo-light-idle.png");
    EXPECT_EQ(white.alpha, black.alpha);
    EXPECT_EQ(white.red, white.alpha) << "premultiplied white";
    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    EXPECT_EQ(icon(), "murmelo-light-idle");

    // Reduced motion while live: the still frame at once, without waiting for a level.
    sendStatus("live");
    EXPECT_EQ(icon(), "murmelo-light-moving-p0");
    g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
    EXPECT_EQ(icon(), "murmelo-light-still");
    bridge->send({{"type", "level"}, {"app", 0.8}, {"mic", 0.0}});
    bridge->send({{"type", "row"}, {"row", {{"id", "r1"}, {"final", true}, {"text", "hello"}}}});
    EXPECT_EQ(icon(), "murmelo-light-still");
    g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
    EXPECT_EQ(icon(), "murmelo-light-moving-p0");
    sendStatus("idle");
}

TEST_F(GlyphTray, MenuIsRebuiltFromTheStateAndItsItemsAct) {
    ASSERT_NO_FATAL_FAILURE(launch(false, true));
    using Labels = std::vector<std::string>;
    EXPECT_EQ(watcher.menuLabels(),
              (Labels{"Open Murmelo", "Pin on Screen", "-", "Open at Login", "Check for Updates…", "About Murmelo", "-", "Quit Murmelo"}));
    EXPECT_EQ(watcher.menu()[3].toggleState, 0);
    shootMenu(watcher.menu(), fs::path(MURMELO_BINARY_DIR) / "screenshots/shell-menu.png", [&](auto span) { pump(span); });

    // The first item opens the panel; the middle click does what it does. (The panel also hides when
    // it loses the focus, so what ran is read from the log.)
    ASSERT_TRUE(clickAndWait("Open Murmelo", [&] { return seen("shell: panel shown") == 1; }));
    watcher.middleClick();
    ASSERT_TRUE(watcher.pumpUntil([&] { return seen("shell: menu openFromMenu") == 2; }));
    delegate->closePanel();

    ASSERT_TRUE(clickAndWait("Pin on Screen", [&] { return delegate->pinned(); }));
    ASSERT_TRUE(watcher.pumpUntil([&] { return watcher.menuLabels()[1] == "Back to the Menu Bar"; }));
    EXPECT_EQ(watcher.menuLabels(), (Labels{"Open Murmelo", "Back to the Menu Bar", "Reset Panel Position", "-", "Open at Login",
                                            "Check for Updates…", "About Murmelo", "-", "Quit Murmelo"}));
    // Reset puts the moved panel back at its default size.
    gtk_window_resize(GTK_WINDOW(delegate->pinnedWindow()), 500, 600);
    pump(200ms);
    ASSERT_TRUE(watcher.click("Reset Panel Position"));
    ASSERT_TRUE(watcher.pumpUntil([&] {
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(delegate->pinnedWindow()), &width, &height);
        return width == 380 && height == 520;
    }));
    const size_t shown = seen("shell: panel shown");
    ASSERT_TRUE(clickAndWait("Back to the Menu Bar", [&] { return !delegate->pinned() && seen("shell: panel shown") == shown + 1; }));
    ASSERT_TRUE(watcher.pumpUntil([&] { return watcher.menuLabels()[1] == "Pin on Screen"; }));

    ASSERT_TRUE(clickAndWait("Open at Login", [&] { return !login->changes.empty(); }));
    EXPECT_EQ(login->changes, (std::vector<bool>{true}));
    ASSERT_TRUE(watcher.pumpUntil([&] { return watcher.menu()[3].toggleState == 1; }));
    shootMenu(watcher.menu(), fs::path(MURMELO_BINARY_DIR) / "screenshots/shell-menu-login.png", [&](auto span) { pump(span); });

    ASSERT_TRUE(clickAndWait("Check for Updates…", [&] { return updater->checks == 1; }));
    // A waiting update leads the menu.
    ASSERT_TRUE(updates);
    updates->willShowUpdate(false, "2.1", {});
    ASSERT_TRUE(watcher.pumpUntil([&] { return watcher.menuLabels()[0] == "Install Update (2.1)…"; }));
    EXPECT_EQ(watcher.menuLabels()[1], "-");
    ASSERT_TRUE(clickAndWait("Install Update (2.1)…", [&] { return updater->checks == 2; }));

    ASSERT_TRUE(clickAndWait("About Murmelo", [&] { return aboutDialog() != nullptr; }));
    pump(500ms);
    std::vector<std::string> texts;
    labels(aboutDialog(), texts);
    bool credits = false;
    for (const auto& text : texts)
        credits = credits || text == "Live transcripts of any app and of audio and video files.\n\nPrivacy Policy · Terms · Support";
    EXPECT_TRUE(credits);
    GdkWindow* window = gtk_widget_get_window(aboutDialog());
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
    ASSERT_TRUE(shot);
    fs::create_directories(fs::path(MURMELO_BINARY_DIR) / "screenshots");
    EXPECT_TRUE(gdk_pixbuf_save(shot, (fs::path(MURMELO_BINARY_DIR) / "screenshots/shell-about.png").c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);
    // Chosen again, the same panel comes to the front.
    ASSERT_TRUE(watcher.click("About Murmelo"));
    pump(200ms);
    int abouts = 0;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) abouts += GTK_IS_ABOUT_DIALOG(w->data) ? 1 : 0;
    g_list_free(windows);
    EXPECT_EQ(abouts, 1);

    // Quit goes through the quit sequence.
    bool quitting = false;
    delegate->termination().add("test", [&] { quitting = true; });
    ASSERT_TRUE(clickAndWait("Quit Murmelo", [&] { return quitting; }));
}

TEST_F(GlyphTray, RussianMenuAndAbout) {
    login->isAvailable = false;
    ASSERT_NO_FATAL_FAILURE(launch(true));
    EXPECT_EQ(watcher.menuLabels(),
              (std::vector<std::string>{"Открыть Murmelo", "Закрепить на экране", "-", "О программе Murmelo", "-", "Выйти из Murmelo"}));
    ASSERT_TRUE(clickAndWait("О программе Murmelo", [&] { return aboutDialog() != nullptr; }));
    std::vector<std::string> texts;
    labels(aboutDialog(), texts);
    bool credits = false;
    for (const auto& text : texts)
        credits = credits ||
                  text == "Живая расшифровка любого приложения, аудио- и видеофайлов.\n\nПолитика конфиденциальности · Условия · Поддержка";
    EXPECT_TRUE(credits);
}
