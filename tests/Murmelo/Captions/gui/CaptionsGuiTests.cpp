// Under Xvfb (scripts/with-xvfb), no window manager: the bar's real GTK window, its place, a drag
// with synthetic input, the screenshot, and the Alt+Shift+C grab with a second client and XTest.
#include "Murmelo/Captions/CaptionsHost.h"
#include "Murmelo/Captions/GtkCaptionsDesktop.h"
#include "Murmelo/Captions/X11KeyGrabber.h"
#include "MurmeloCore/Captions/CaptionsPlacement.h"
#include "Platform/Dispatch/MainQueue.h"
#include "../FakeCaptionsDesktop.h"

#include "support/GuiTest.h"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <filesystem>

using namespace murmelo;
using namespace murmelo::captions;
using namespace murmelo::captions::test;
using nlohmann::json;
using platform::dispatch::MainQueue;

namespace {

using testsupport::gui::runFor;
using testsupport::gui::runUntil;

// Prepares GTK and the main queue once, before the first test. Queued work becomes a GLib source,
// so it runs only while the main loop is turning; a test that waits for an effect has to turn the
// loop rather than sleep.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        // Has to come before GTK opens the display. The grabs and the XTest input below need X11,
        // even where GDK would choose another backend.
        gdk_set_allowed_backends("x11");
        // Unlike gtk_init, which would end the process, this returns false, so a missing display
        // becomes a test failure with a hint.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/with-xvfb";
        MainQueue::markCurrentThreadAsMain();
        MainQueue::setDispatcher([](MainQueue::Work work) {
            // A GLib callback carries a single pointer, so the work moves to the heap. The destroy
            // notify deletes it once the source is removed, whether or not the work ever ran.
            auto* held = new MainQueue::Work(std::move(work));
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    (*static_cast<MainQueue::Work*>(data))();
                    return G_SOURCE_REMOVE;
                },
                held, [](gpointer data) { delete static_cast<MainQueue::Work*>(data); });
        });
    }
};
// GoogleTest owns the environment. The variable exists so that the registration runs during static
// initialisation.
[[maybe_unused]] auto* environment = ::testing::AddGlobalTestEnvironment(new Environment);

// A second connection, as another client: synthetic input and competing grabs.
struct OtherClient {
    // Connects to the server named by DISPLAY, separately from GDK's connection, which is why its
    // grabs compete with ours.
    OtherClient() : display(XOpenDisplay(nullptr)) {}
    ~OtherClient() { XCloseDisplay(display); }
    void key(KeySym sym, bool down) {
        // The last argument is a delay in milliseconds, and CurrentTime is 0, so the event is due
        // at once. The flush sends the request but does not wait for the server to handle it.
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, CurrentTime);
        XFlush(display);
    }
    void moveTo(int x, int y) {
        // Screen -1 is the one the pointer is already on; x and y are measured from the root
        // window's corner.
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XFlush(display);
    }
    void button(bool down) {
        XTestFakeButtonEvent(display, 1, down, CurrentTime);
        XFlush(display);
    }
    Display* display;
};

// The page stand-in: big light text on a dark strip (the real page comes from the web layer).
struct LabelPage final : CaptionsPage {
    explicit LabelPage(CaptionsWindow& window) : window(window) {
        label = gtk_label_new(nullptr);
        gtk_label_set_markup(GTK_LABEL(label),
                             "<span size='xx-large' foreground='#f2f2f2'>Hello, this is the live transcript\n"
                             "shown over every application</span>");
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "label { background-color: rgba(20,20,20,0.85); }", -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // The style context holds its own reference to the provider, so ours can go.
        g_object_unref(css);
        window.setContent(label);
    }
    // Uses the window, so a page must be destroyed before the window it was made for.
    ~LabelPage() override { window.setContent(nullptr); }
    CaptionsWindow& window;
    GtkWidget* label;
};

// GDK's origin and size of the bar's window, as the X server has it.
GdkRectangle onScreen(const CaptionsBar& bar) {
    (void)bar;
    // Stays empty unless a mapped window with the bar's title is found, so a width of 0 means that
    // the bar is not on screen yet. The tests wait on that.
    GdkRectangle r{0, 0, 0, 0};
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        auto* w = GTK_WIDGET(l->data);
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(w)), "Murmelo Captions") == 0 && gtk_widget_get_mapped(w)) {
            GdkWindow* gdk = gtk_widget_get_window(w);
            gdk_window_get_origin(gdk, &r.x, &r.y);
            r.width = gdk_window_get_width(gdk);
            r.height = gdk_window_get_height(gdk);
        }
    }
    // Only the list belongs to the caller; the widgets in it do not.
    g_list_free(tops);
    return r;
}

TEST(CaptionsBarGui, AppearsAtTheBottomPassesClicksMovesAndRemembersItsPlace) {
    // Another application's window under the bar.
    GtkWidget* below = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Placed at the corner with the size of the whole screen, so a click that the bar lets through
    // lands here.
    gtk_window_move(GTK_WINDOW(below), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(below), 1280, 800);
    GtkWidget* text = gtk_label_new("An application window under the captions bar");
    gtk_container_add(GTK_CONTAINER(below), text);
    int belowPresses = 0;
    gtk_widget_add_events(below, GDK_BUTTON_PRESS_MASK);
    // The plus turns the lambda into a plain function pointer, which the cast in G_CALLBACK needs.
    // Returning FALSE lets other handlers see the event.
    g_signal_connect(below, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) -> gboolean {
                         ++*static_cast<int*>(n);
                         return FALSE;
                     }),
                     &belowPresses);
    gtk_widget_show_all(below);
    // Mapped before the bar is created, so that the bar comes up above it.
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(below); }));

    auto desktop = std::make_shared<GtkCaptionsDesktop>();
    auto screens = desktop->screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, (ScreenRect{0, 0, 1280, 800}));
    // The defaults, sent and logs are declared before the bar that refers to them, and so outlive
    // it.
    MemoryDefaults defaults;
    std::vector<json> sent;
    std::vector<std::string> logs;
    CaptionsBar bar(desktop, defaults,
                    {[&](const json& e) { sent.push_back(e); },
                     [](CaptionsWindow& w) { return std::make_unique<LabelPage>(w); }, {},
                     [&](std::string_view l) { logs.emplace_back(l); }});
    bar.show(true); // no compositor under Xvfb: shown at once
    ASSERT_TRUE(runUntil([&] { return onScreen(bar).width > 0; }));
    // A width above 0 tells only that the window is mapped; this gives its final place and size
    // time to settle.
    runFor(0.3);
    // 1280x800: 922 by 128 points, 56 above the lower edge, centred.
    auto r = onScreen(bar);
    // Centred: (1280 - 922) / 2 = 179. The top edge checked next is 800 - 56 - 128 = 616.
    EXPECT_EQ(r.x, 179);
    EXPECT_EQ(r.y, 800 - 56 - 128);
    EXPECT_EQ(r.width, 922);
    EXPECT_EQ(r.height, 128);
    EXPECT_EQ(bar.layout()["fontSize"], 24);

    // The screenshot of the bar over the other window.
    GdkWindow* root = gdk_get_default_root_window();
    // Read from the root window, so the picture holds what is on the screen, the bar and the
    // window below it alike.
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, 1280, 800);
    ASSERT_TRUE(shot);
    auto path = std::filesystem::path(MURMELO_BINARY_DIR) / "captions-bar.png";
    // The file lands in the build directory for people to look at; the test checks only that it
    // can be saved.
    EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);

    OtherClient other;
    // The middle of the bar: 179 + 461 = 640 across and 616 + 64 = 680 down.
    int cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    // Not in move mode: a click passes through to the window below.
    other.moveTo(cx, cy);
    other.button(true);
    other.button(false);
    // (XTest's press can reach GTK twice, through the core and the XTest device.)
    EXPECT_TRUE(runUntil([&] { return belowPresses > 0; }));
    // A second copy of the press may still be on its way, so the count is taken after a pause and
    // later compared with itself, not with 1.
    runFor(0.1);
    int pressesBelow = belowPresses;

    // Super held over the bar: move mode; a drag moves it up and left, and it is remembered.
    other.key(XK_Super_L, true);
    // The pointer has rested on the bar since the click, so the key alone must start move mode,
    // with no motion.
    ASSERT_TRUE(runUntil([&] { return bar.moving(); }));
    EXPECT_EQ(sent.back()["moving"], true);
    // The bar takes clicks from now on: the X server has that before the other client presses.
    runFor(0.05);
    // The X server keeps requests in order only within one connection. The sync waits until it has
    // handled GTK's, so the other client's press cannot overtake them.
    gdk_display_sync(gdk_display_get_default());
    other.button(true);
    // The pauses let the main loop follow the drag step by step. Only its end counts below: 100
    // left and 300 up, from 179, 616 to about 79, 316.
    runFor(0.1);
    other.moveTo(cx - 60, cy - 150);
    runFor(0.1);
    other.moveTo(cx - 100, cy - 300);
    runFor(0.2);
    other.button(false);
    other.key(XK_Super_L, false);
    // Waits for the stored centre as well, since the end of move mode alone does not show that the
    // place has been saved.
    ASSERT_TRUE(runUntil([&] { return !bar.moving() && defaults.object("captionsCenter").has_value(); }));
    EXPECT_EQ(belowPresses, pressesBelow); // the drag's press went to the bar
    auto moved = onScreen(bar);
    EXPECT_NEAR(moved.x, r.x - 100, 2);
    EXPECT_NEAR(moved.y, r.y - 300, 2);
    // The centre is stored together with the screen it belongs to, known by name and size.
    EXPECT_EQ(defaults.string("captionsScreen"), CaptionsPlacement::screenKey(screens[0].name, {1280, 800}));
    // One line for the whole drag, however many motions it took.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], "captions: moved (screen 1280x800, primary)");

    bar.hide(false);
    bar.release();
    runFor(0.1);
    // After the release the bar has to come back where the drag left it, not at its first place at
    // 179, 616.
    bar.show(false);
    ASSERT_TRUE(runUntil([&] { return onScreen(bar).width > 0; }));
    runFor(0.2);
    auto again = onScreen(bar);
    EXPECT_NEAR(again.x, moved.x, 1);
    EXPECT_NEAR(again.y, moved.y, 1);
    bar.release();
    gtk_widget_destroy(below);
}

TEST(HotkeyGui, RegistrationIsIdempotentAndFailsWhileAnotherClientHoldsTheKey) {
    auto grabber = std::make_shared<X11KeyGrabber>();
    std::vector<std::string> logs;
    // registerKey gives its result directly, so this test never has to turn the main loop.
    Hotkey key(grabber, {"c", true, true}, "Alt+Shift+C", [] {}, [&](std::string_view l) { logs.emplace_back(l); });
    EXPECT_TRUE(key.registerKey());
    EXPECT_TRUE(key.registerKey());
    key.unregisterKey();
    key.unregisterKey();
    EXPECT_EQ(logs, (std::vector<std::string>{"hotkey: Alt+Shift+C registered", "hotkey: Alt+Shift+C released"}));

    OtherClient other;
    Window root = DefaultRootWindow(other.display);
    KeyCode c = XKeysymToKeycode(other.display, XK_c);
    // Holds exactly Alt+Shift+C, with neither Caps Lock nor Num Lock in the mask. Losing this one
    // combination is enough for the key to be refused.
    XGrabKey(other.display, c, Mod1Mask | ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
    // A flush would not do: the server must have handled this grab before our own connection asks
    // for the same key. The ungrab below is synced for the same reason.
    XSync(other.display, False);
    logs.clear();
    EXPECT_FALSE(key.registerKey());
    EXPECT_EQ(logs, std::vector<std::string>{"hotkey: Alt+Shift+C not registered (another app holds it)"});
    XUngrabKey(other.display, c, Mod1Mask | ShiftMask, root);
    XSync(other.display, False);
    EXPECT_TRUE(key.registerKey()); // our partial grabs were released too
}

TEST(HotkeyGui, APressTogglesCaptionsDuringASessionAndNothingOutsideOne) {
    auto desktop = std::make_shared<GtkCaptionsDesktop>();
    MemoryDefaults defaults;
    Settings settings;
    settings.captions = true;
    std::shared_ptr<CaptionsHost> host;
    // Declared empty because the updateSettings hook refers to it and the real callback exists
    // only after install. It must be filled before any toggle.
    std::function<void(const Settings&)> settingsChain;
    CaptionsHost::Hooks hooks;
    hooks.featureOn = [] { return true; };
    hooks.settings = [&] { return settings; };
    hooks.updateSettings = [&](const json& changes) {
        settings.apply(changes);
        settingsChain(settings);
    };
    host = CaptionsHost::install(hooks,
                                 std::make_unique<CaptionsBar>(desktop, defaults,
                                                               CaptionsBar::Hooks{{}, {}, {}, [](std::string_view) {}}),
                                 std::make_shared<X11KeyGrabber>(), defaults, [](std::string_view) {});
    // An empty previous handler is allowed, both here and for the session state; the host then has
    // none to pass the change on to.
    settingsChain = host->chainSettings({});
    auto sessionChain = host->chainSessionState({});

    OtherClient other;
    // The modifiers go down first and come up last, so the server sees the C with both held, as
    // the grab requires.
    auto press = [&] {
        other.key(XK_Alt_L, true);
        other.key(XK_Shift_L, true);
        other.key(XK_c, true);
        other.key(XK_c, false);
        other.key(XK_Shift_L, false);
        other.key(XK_Alt_L, false);
    };

    sessionChain("idle", "live");
    // The session change takes effect through the main loop. A press sent before the key is held
    // would not reach the host.
    ASSERT_TRUE(runUntil([&] { return host->hotkeyText().has_value(); }));
    ASSERT_TRUE(runUntil([&] { return host->bar()->shown(); }));
    press();
    EXPECT_TRUE(runUntil([&] { return !settings.captions; }));
    // Checked without a further wait: once the setting has changed, the bar must have followed.
    EXPECT_FALSE(host->bar()->shown());
    press();
    EXPECT_TRUE(runUntil([&] { return settings.captions; }));
    EXPECT_TRUE(host->bar()->shown());

    // A plain C typed into one of our own windows stays theirs, release included.
    GtkWidget* typing = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(typing), entry);
    int releases = 0;
    g_signal_connect(entry, "key-release-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) -> gboolean {
                         ++*static_cast<int*>(n);
                         return FALSE;
                     }),
                     &releases);
    gtk_widget_show_all(typing);
    gtk_window_present(GTK_WINDOW(typing));
    // Key events go to the focused window, so typing starts only when the window is active and the
    // entry has the focus.
    ASSERT_TRUE(runUntil([&] { return gtk_window_is_active(GTK_WINDOW(typing)) && gtk_widget_has_focus(entry); }));
    other.key(XK_c, true);
    other.key(XK_c, false);
    // The release is the last event of the keystroke, so once it has arrived the text can be
    // checked too.
    EXPECT_TRUE(runUntil([&] { return releases > 0; }));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "c");
    EXPECT_TRUE(settings.captions);
    gtk_widget_destroy(typing);

    sessionChain("live", "idle");
    // Wait until the key is let go; a press sent sooner could still toggle the captions.
    ASSERT_TRUE(runUntil([&] { return !host->hotkeyText().has_value(); }));
    press();
    // Nothing should happen, so there is no condition to wait for; the pause gives a stray toggle
    // time to show itself.
    runFor(0.4);
    EXPECT_TRUE(settings.captions);
    host->quit();
}

} // namespace
