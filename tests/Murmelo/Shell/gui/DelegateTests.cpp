// The delegate in a real GTK session (scripts/with-xvfb): the page moves between the panel and the
// pinned panel, Control-Q asks while a session is live and then quits in order, and SIGTERM during a
// live session leaves its record closed with its rows. The session is the real one over fake capture
// and a fake model; the library is the real one in a temporary folder.
#include "Murmelo/Shell/StatusHint.h"
#include "support/DelegateRig.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
// After gtest: Xlib defines None.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <csignal>
#include <future>
#include <limits>

// For every test file of this program.
extern "C" const char* __lsan_default_suppressions() { return testsupport::gui::delegateLeakSuppressions; }

using namespace murmelo;
using testsupport::gui::runFor;
using testsupport::gui::runUntil;

namespace {

// Answers the next message dialog with the button at `answer` and keeps its texts.
struct DialogAnswer {
    int answer = 0;
    std::string text;
    std::string secondary;
    bool answered = false;

    void arm() {
        answered = false;
        g_timeout_add(50, +[](gpointer data) -> gboolean {
            auto* self = static_cast<DialogAnswer*>(data);
            GList* windows = gtk_window_list_toplevels();
            GtkWidget* dialog = nullptr;
            for (GList* w = windows; w; w = w->next)
                if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) dialog = GTK_WIDGET(w->data);
            g_list_free(windows);
            if (!dialog) return G_SOURCE_CONTINUE;
            gchar* text = nullptr;
            gchar* secondary = nullptr;
            g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
            self->text = text ? text : "";
            self->secondary = secondary ? secondary : "";
            g_free(text);
            g_free(secondary);
            self->answered = true;
            gtk_dialog_response(GTK_DIALOG(dialog), self->answer);
            return G_SOURCE_REMOVE;
        }, this);
    }
};

class ShellDelegate : public testsupport::gui::LiveDelegateRig {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LiveDelegateRig::SetUp());
        auto services = liveServices("murmelo_test_");
        services.isDragPoint = [this](double x, double y) { return dragTest && dragTest(x, y); };
        launchWith(std::move(services));
    }

    void TearDown() override {
        delegate.reset();
        runFor(0.05);
    }

    // A live session with one final row in its record; answers the record's id.
    std::string goLive(const std::string& text) {
        // The one final row the engine reports.
        auto started = std::async(std::launch::async, [this] { session->start({"org.example.Player", false, {"en"}}); });
        EXPECT_TRUE(runUntil([&] { return delegate->live(); })) << "the delegate never heard of the live session";
        started.get();
        std::string id;
        session->queue()->sync([&] {
            model->engines.back()->delegate()->engine(Row{"r1", Source::app, 0, 1.5, text, true, std::nullopt});
            id = session->status().value("id", "");
        });
        return id;
    }

    std::optional<library::Transcripts::Found> record(const std::string& id) {
        std::promise<std::optional<library::Transcripts::Found>> found;
        library->record(id, [&](std::optional<library::Transcripts::Found> f) { found.set_value(std::move(f)); });
        return found.get_future().get();
    }

    void pressControlQ() {
        GtkWidget* window = delegate->pinned() ? delegate->pinnedWindow() : delegate->panelWindow();
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        event->key.keyval = GDK_KEY_q;
        event->key.state = GDK_CONTROL_MASK;
        event->key.hardware_keycode = shell::physicalQKeycode;
        event->key.time = GDK_CURRENT_TIME;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }

    std::function<bool(double x, double y)> dragTest;
};

} // namespace

TEST_F(ShellDelegate, AHotKeysGrabKeepsThePanelAndAFocusElsewhereClosesIt) {
    delegate->show();
    ASSERT_TRUE(runUntil([&] { return delegate->panelShown(); }));
    Display* own = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(delegate->panelWindow()));
    // No window manager here: the focus is set by hand, as a click would.
    XSetInputFocus(own, GDK_WINDOW_XID(gtk_widget_get_window(delegate->panelWindow())), RevertToParent, CurrentTime);
    ASSERT_TRUE(runUntil([&] { return gtk_window_is_active(GTK_WINDOW(delegate->panelWindow())); }));

    // Another client's grab of the keyboard, as a global hot key's press makes it.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    Window elsewhere = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(other, elsewhere);
    XSync(other, False);
    ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    XSync(other, False);
    runFor(0.05);
    XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);
    runFor(shell::AppDelegate::focusGraceMs * 3 / 1000.0);
    EXPECT_TRUE(delegate->panelShown());

    // The focus going to another window closes it.
    XSetInputFocus(other, elsewhere, RevertToParent, CurrentTime);
    XSync(other, False);
    EXPECT_TRUE(runUntil([&] { return !delegate->panelShown(); }, 3));
    XCloseDisplay(other);
}

TEST_F(ShellDelegate, ThePinnedPanelIsDraggedByThePagesDragRegionsOnly) {
    dragTest = [](double, double y) { return y < 40; }; // the page's top strip
    delegate->pin();
    GtkWindow* panel = GTK_WINDOW(delegate->pinnedWindow());
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(panel)); }));
    runFor(0.3);
    int x0 = 0, y0 = 0;
    gdk_window_get_origin(gtk_widget_get_window(delegate->pageWidget()), &x0, &y0);

    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    auto drag = [&](int fromX, int fromY, int dx, int dy) {
        XTestFakeMotionEvent(other, -1, fromX, fromY, CurrentTime);
        XSync(other, False);
        runFor(0.1);
        XTestFakeButtonEvent(other, 1, True, CurrentTime);
        XSync(other, False);
        runFor(0.1);
        for (int step = 1; step <= 4; ++step) {
            XTestFakeMotionEvent(other, -1, fromX + dx * step / 4, fromY + dy * step / 4, CurrentTime);
            XSync(other, False);
            runFor(0.06);
        }
        XTestFakeButtonEvent(other, 1, False, CurrentTime);
        XSync(other, False);
        runFor(0.3);
    };
    auto origin = [&] {
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(delegate->pageWidget()), &x, &y);
        return std::pair{x, y};
    };
    // A press on the strip moves the panel with the pointer.
    drag(x0 + 100, y0 + 20, 60, 70);
    EXPECT_EQ(origin(), std::pair(x0 + 60, y0 + 70));
    // Below it, the press is the page's: the panel stays.
    auto [x1, y1] = origin();
    drag(x1 + 100, y1 + 200, 40, 40);
    EXPECT_EQ(origin(), std::pair(x1, y1));
    XCloseDisplay(other);
}

TEST_F(ShellDelegate, PinAndUnpinMoveThePageBetweenTheWindows) {
    delegate->show();
    ASSERT_TRUE(runUntil([&] { return delegate->panelShown(); }));
    EXPECT_EQ(gtk_widget_get_toplevel(delegate->pageWidget()), delegate->panelWindow());

    delegate->pin();
    runFor(0.2);
    ASSERT_TRUE(delegate->pinned());
    EXPECT_EQ(gtk_widget_get_toplevel(delegate->pageWidget()), delegate->pinnedWindow());
    EXPECT_TRUE(gtk_widget_get_visible(delegate->pinnedWindow()));
    EXPECT_FALSE(delegate->panelShown());
    EXPECT_EQ(defaults.boolean("pinned"), true);
    // The pinned panel opens at the default frame, 16 points in from the top right of the work area.
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(delegate->pinnedWindow()), &x, &y);
    gtk_window_get_size(GTK_WINDOW(delegate->pinnedWindow()), &width, &height);
    EXPECT_EQ(width, 380);
    EXPECT_EQ(height, 520);
    // Moved, it is remembered.
    gtk_window_move(GTK_WINDOW(delegate->pinnedWindow()), 100, 120);
    ASSERT_TRUE(runUntil([&] { return defaults.string(shell::PinnedPanelRules::frameKey) == "100 120 380 520"; }))
        << defaults.string(shell::PinnedPanelRules::frameKey).value_or("(none)");

    delegate->unpin(true);
    runFor(0.2);
    EXPECT_FALSE(delegate->pinned());
    EXPECT_EQ(gtk_widget_get_toplevel(delegate->pageWidget()), delegate->panelWindow());
    EXPECT_TRUE(delegate->panelShown());
    EXPECT_EQ(defaults.boolean("pinned"), false);

    // The next pin reopens where it was left.
    delegate->pin();
    runFor(0.2);
    gtk_window_get_position(GTK_WINDOW(delegate->pinnedWindow()), &x, &y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 120);
    delegate->unpin(false);
    EXPECT_FALSE(delegate->panelShown());
}

TEST_F(ShellDelegate, ControlQAsksWhileLiveAndQuitsInOrder) {
    std::string id = goLive("hello there");
    ASSERT_FALSE(id.empty());
    std::vector<std::string> order;
    std::optional<library::Transcripts::Found> seenByFiles;
    delegate->termination().add("files", [&] {
        order.push_back("files");
        seenByFiles = record(id);
    });

    delegate->show();
    ASSERT_TRUE(runUntil([&] { return delegate->panelShown(); }));
    DialogAnswer cancel;
    cancel.answer = 1;
    cancel.arm();
    pressControlQ();
    ASSERT_TRUE(runUntil([&] { return cancel.answered; }));
    runFor(0.1);
    EXPECT_EQ(cancel.text, "Stop the transcription and quit?");
    EXPECT_EQ(cancel.secondary, "The transcript is not kept after quitting. Copy or save it first if you need it.");
    EXPECT_FALSE(ended);
    EXPECT_FALSE(delegate->termination().ran());

    delegate->show();
    runUntil([&] { return delegate->panelShown(); });
    DialogAnswer quit;
    quit.answer = 0;
    quit.arm();
    pressControlQ();
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_TRUE(quit.answered);
    EXPECT_EQ(order, (std::vector<std::string>{"files"}));
    // By the time the file queue's step runs, the library has closed the live record.
    ASSERT_TRUE(seenByFiles);
    EXPECT_NE(seenByFiles->meta.status, LibraryStatus::live);
    EXPECT_EQ(defaults.boolean("whisperModelLoading"), false);
}

TEST_F(ShellDelegate, SigtermDuringALiveSessionLeavesItsRecordClosedWithItsRows) {
    std::string id = goLive("hello there");
    ASSERT_FALSE(id.empty());
    std::function<void()> terminate = [this] { delegate->terminate(); };
    auto sources = shell::watchTerminationSignals(&terminate);
    std::raise(SIGTERM);
    ASSERT_TRUE(runUntil([&] { return ended; }));
    g_source_remove(sources.first);
    g_source_remove(sources.second);

    auto found = record(id);
    ASSERT_TRUE(found);
    EXPECT_NE(found->meta.status, LibraryStatus::live);
    ASSERT_EQ(found->rows.size(), 1u);
    EXPECT_EQ(found->rows[0].text, "hello there");
}

TEST_F(ShellDelegate, HintBubbleHangsBelowTheStatusItemAndANewHintReplacesTheOld) {
    using shell::StatusHint;
    StatusHint::show("Drop to transcribe", 0.3);
    GtkWidget* bubble = StatusHint::window();
    ASSERT_TRUE(bubble);
    runFor(0.1);
    ASSERT_TRUE(gtk_widget_get_visible(bubble));
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(bubble), &x, &y);
    gtk_window_get_size(GTK_WINDOW(bubble), &width, &height);
    EXPECT_LE(width, 320);
    // Without a tray point the item is taken at the top right: the bubble keeps 4 points inside.
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
    EXPECT_EQ(x + width, area.x + area.width - 4);
    EXPECT_EQ(y, area.y + 4);

    // A second hint before the first one's time replaces it; the first timer does nothing.
    StatusHint::show("A much longer note that goes on and on so that it has to wrap onto a second line and then gets cut off at "
                     "the end because two lines are all there is",
                     std::numeric_limits<double>::infinity());
    runFor(0.5);
    EXPECT_TRUE(gtk_widget_get_visible(bubble));
    gtk_window_get_size(GTK_WINDOW(bubble), &width, &height);
    EXPECT_EQ(width, 320);
    EXPECT_LT(height, 60) << "two lines at most";
    StatusHint::hide();
    EXPECT_FALSE(gtk_widget_get_visible(bubble));

    // With an action a click runs it and the bubble goes.
    int ran = 0;
    StatusHint::show("Show the file", 5, [&] { ++ran; });
    runFor(0.1);
    GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
    click->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(bubble)));
    click->button.button = 1;
    click->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(click, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(click);
    gdk_event_free(click);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(gtk_widget_get_visible(bubble));

    // Once the status item is gone, a hint shows nothing.
    delegate.reset();
    StatusHint::show("Nobody sees this", 1);
    EXPECT_FALSE(gtk_widget_get_visible(bubble));
}

TEST_F(ShellDelegate, SigtermWhileTheConfirmationIsUpEndsTheProgram) {
    ASSERT_FALSE(goLive("still here").empty());
    std::function<void()> terminate = [this] { delegate->terminate(); };
    auto sources = shell::watchTerminationSignals(&terminate);
    g_timeout_add(50, +[](gpointer) -> gboolean {
        GList* windows = gtk_window_list_toplevels();
        bool asking = false;
        for (GList* w = windows; w; w = w->next)
            asking = asking || (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)));
        g_list_free(windows);
        if (!asking) return G_SOURCE_CONTINUE;
        std::raise(SIGTERM);
        return G_SOURCE_REMOVE;
    }, nullptr);
    // Returns once the signal has ended the dialog's own loop.
    EXPECT_TRUE(delegate->requestQuit());
    EXPECT_TRUE(ended);
    EXPECT_TRUE(delegate->termination().ran());
    g_source_remove(sources.first);
    g_source_remove(sources.second);
}
