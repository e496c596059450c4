// The web view with the contract page of tests/fixtures/web in a real WebKitGTK view, under the
// private display and session bus of scripts/with-xvfb. A display that cannot be opened fails.
// MURMELO_WEB_SHOT=<file.png> also saves the window with the page as the X server shows it.
#include "Platform/Web/WebView.h"

#include "support/GuiTest.h"

#include <gtest/gtest.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

using platform::web::Reply;
using platform::web::WebView;
using platform::web::WebViewOptions;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Caches that GTK, fontconfig and WebKit keep for the process's lifetime are no leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this hook by name when it is linked in; leaks whose stack passes through
    // one of these libraries are then left out of its report. In other builds nothing calls it.
    return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libwebkit2gtk-4.1.so\n"
           "leak:libgtk-3.so\nleak:libgdk-3.so\n";
}

namespace {

class WebEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<testsupport::gui::OwnHome>("web-home");
        // Has to be set before GTK starts, because that is when the accessibility bridge would be
        // loaded. The final 0 keeps a value already present in the environment.
        setenv("NO_AT_BRIDGE", "1", 0);
        // gtk_init_check returns false where gtk_init would end the process, so a missing display
        // becomes an ordinary fatal failure and the tests are not run.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/with-xvfb";
    }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<testsupport::gui::OwnHome> home_;
};
// Runs during static initialisation, before main. GoogleTest takes ownership of the environment
// and deletes it, hence the plain new.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new WebEnvironment);

// Runs the GTK main loop while waiting, which the view needs for its messages, loads and painting;
// a plain sleep would stall them. Returns whether the condition was met within the limit.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return testsupport::gui::runUntil(done, std::chrono::duration<double>(limit).count());
}

void spinFor(std::chrono::milliseconds time) { testsupport::gui::runFor(std::chrono::duration<double>(time).count()); }

struct Message {
    std::string cmd;
    Json args;
};

// A window with one view on the contract page. Every message is recorded; `answer` decides the reply
// (unset or returning nothing: null).
struct Host {
    std::vector<Message> messages;
    std::vector<std::string> opened;
    std::vector<std::vector<fs::path>> drops;
    std::function<std::optional<Json>(const Message&, Reply&)> answer;
    Clock::time_point created;
    GtkWidget* window = nullptr;
    std::unique_ptr<WebView> view;

    // The callbacks capture this object's address, so a Host must stay where it was built. The
    // options are filled in completely first because they are moved into the view.
    explicit Host(std::string route = {}, bool inspectable = false) {
        WebViewOptions options;
        options.pageFolder = fs::path(MURMELO_SOURCE_DIR) / "tests/fixtures/web";
        options.route = std::move(route);
        options.inspectable = inspectable;
        options.consoleToStdout = true;
        options.onMessage = [this](WebView&, const Json& body, Reply reply) {
            // A body without "cmd" is recorded under an empty name, and one without "args" gets an
            // empty object.
            Message message{body.value("cmd", ""), body.contains("args") ? body["args"] : Json::object()};
            // Recorded before the answer is worked out, so a message whose handler throws or never
            // replies can still be waited for.
            messages.push_back(message);
            // An empty optional and a null Json differ here. Json() is sent to the page as null,
            // while std::nullopt sends nothing from this handler: the reply is then up to a copy
            // kept by the test, or is dropped with its last copy.
            std::optional<Json> value;
            if (answer) value = answer(messages.back(), reply);
            else value = Json();
            if (value) reply.value(*value);
        };
        options.openOutside = [this](const std::string& address) { opened.push_back(address); };
        options.onFileDrop = [this](const std::vector<fs::path>& files) { drops.push_back(files); };
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 680);
        // Taken before the view is built, so the printed start-up time includes its construction.
        created = Clock::now();
        view = std::make_unique<WebView>(std::move(options));
        gtk_container_add(GTK_CONTAINER(window), view->widget());
        gtk_widget_show_all(window);
    }
    ~Host() {
        // The view goes before the window that contains its widget; the opposite order has a test
        // of its own below.
        view.reset();
        gtk_widget_destroy(window);
    }

    // Returns copies, so a result stays valid while later messages make the recorded list grow.
    std::vector<Message> named(const std::string& cmd) const {
        std::vector<Message> out;
        for (const auto& m : messages)
            if (m.cmd == cmd) out.push_back(m);
        return out;
    }
    // The count is a minimum over the host's whole life, not the number of new messages: to wait
    // for a second result, ask for 2.
    bool waitFor(const std::string& cmd, size_t count = 1) {
        return spinUntil([&] { return named(cmd).size() >= count; });
    }
    // The events the page echoed back, in order.
    std::vector<Json> events() const {
        std::vector<Json> out;
        for (const auto& m : named("event")) out.push_back(m.args);
        return out;
    }
};

// Reads the setting back from WebKit instead of trusting the option that was passed in.
bool inspectable(const WebView& view) {
    return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view.widget())));
}

void saveShot(GtkWidget* window, const char* file) {
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, gdk_window_get_width(gdkWindow),
                                                 gdk_window_get_height(gdkWindow));
    // A failed assertion only leaves this helper; the calling test goes on, marked as failed.
    ASSERT_NE(shot, nullptr);
    EXPECT_TRUE(gdk_pixbuf_save(shot, file, "png", nullptr, nullptr));
    g_object_unref(shot);
}

// A pointer event as the X server would deliver it to the view.
void pointer(GtkWidget* view, GdkEventType type, double x, double y) {
    GdkEvent* event = gdk_event_new(type);
    GdkWindow* window = gtk_widget_get_window(view);
    GdkDevice* device = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    // Types other than motion are filled in as crossing events, so this helper suits only motion,
    // enter and leave.
    if (type == GDK_MOTION_NOTIFY) {
        // gdk_event_free drops a reference to the event's window, so the event needs one of its
        // own; without it the widget's window would lose a reference with every call.
        event->motion.window = GDK_WINDOW(g_object_ref(window));
        event->motion.x = x;
        event->motion.y = y;
        event->motion.time = GDK_CURRENT_TIME;
    } else {
        event->crossing.window = GDK_WINDOW(g_object_ref(window));
        event->crossing.x = x;
        event->crossing.y = y;
        event->crossing.mode = GDK_CROSSING_NORMAL;
        event->crossing.detail = GDK_NOTIFY_ANCESTOR;
        event->crossing.time = GDK_CURRENT_TIME;
    }
    gdk_event_set_device(event, device);
    // Delivered to the widget directly and synchronously. The real pointer does not move, so the
    // position seen is exactly the one given, fractions included.
    gtk_widget_event(view, event);
    gdk_event_free(event);
}

// A window at (0, 0) to drag from, offering one target with fixed data.
struct DragSource {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    std::string target, data;

    // The data handler gets a pointer to this object and reads the text when the drop side asks
    // for it, so the source has to live until the transfer is over. Destroying the window also
    // removes the handler.
    DragSource(std::string t, std::string d) : target(std::move(t)), data(std::move(d)) {
        GtkWidget* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(window), box);
        gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
        gtk_window_move(GTK_WINDOW(window), 0, 0);
        // Only needed for the call below, since GTK interns the target's name; the const_cast is
        // there because the C struct has a non-const field.
        GtkTargetEntry entry{const_cast<char*>(target.c_str()), 0, 0};
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
        g_signal_connect(box, "drag-data-get",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint,
                                        gpointer self) {
                             auto* source = static_cast<DragSource*>(self);
                             gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                                                    reinterpret_cast<const guchar*>(source->data.data()),
                                                    static_cast<gint>(source->data.size()));
                         }),
                         this);
        gtk_widget_show_all(window);
    }
    ~DragSource() { gtk_widget_destroy(window); }

    // Presses in the source, moves in steps to (x, y) on the screen and lets go there.
    void dragTo(int x, int y) {
        // XTest feeds the events in at the X server, so they pass through GTK's real drag-and-drop
        // handling, unlike the events made by the pointer helper.
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        auto move = [&](int px, int py) {
            // The flush sends the request at once, and the loop then has to run because source and
            // destination live in this same process. The screen number -1 stands for the screen
            // the pointer is on.
            XTestFakeMotionEvent(display, -1, px, py, CurrentTime);
            XFlush(display);
            spinFor(std::chrono::milliseconds(25));
        };
        // The middle of the 120 by 120 source window at the screen's origin.
        move(60, 60);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XFlush(display);
        spinFor(std::chrono::milliseconds(50));
        // Interpolates in whole pixels: towards (500, 300) the first step is (82, 72), and the
        // twentieth lands exactly on the target. The small steps let GTK recognise a drag and let
        // the view see motion before the drop.
        for (int i = 1; i <= 20; ++i) move(60 + (x - 60) * i / 20, 60 + (y - 60) * i / 20);
        // Rocks between x and x + 1 for about 250 ms, so motion events keep coming after arrival.
        // The view learns what a drag holds only after a first motion and needs another to act on
        // it. The button is released at x + 1.
        for (int i = 0; i < 10; ++i) move(x + i % 2, y);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
    }
};

} // namespace

TEST(WebView, PageAsksForTheStateAndShowsTheReply) {
    Host host;
    const Json state = {{"greeting", "héllo 😀"}, {"n", 42}, {"list", {1, nullptr, true}}};
    // The clock's epoch stands for "not yet set", so only the first "shown" message is timed.
    Clock::time_point firstReply{};
    host.answer = [&](const Message& m, Reply&) -> std::optional<Json> {
        if (m.cmd == "getState") return state;
        if (m.cmd == "shown" && firstReply == Clock::time_point{}) firstReply = Clock::now();
        return Json();
    };
    ASSERT_TRUE(host.waitFor("shown"));
    // Printed for information only; a slow machine does not fail the test.
    std::printf("web view: creation to the page's first reply shown: %.0f ms\n",
                std::chrono::duration<double, std::milli>(firstReply - host.created).count());

    ASSERT_EQ(host.named("getState").size(), 1u);
    EXPECT_EQ(host.named("getState")[0].args, (Json{{"route", "main"}}));
    const auto shown = host.named("shown")[0].args;
    // Parsed before comparing, so key order and spacing in the page's text do not matter. The
    // accented letter and the emoji in the state check that text beyond ASCII survives both
    // directions.
    EXPECT_EQ(Json::parse(shown["text"].get<std::string>()), state);
    EXPECT_EQ(shown["address"], "mrm-app://app/index.html");
    EXPECT_EQ(host.view->address(), "mrm-app://app/index.html");
    EXPECT_FALSE(inspectable(*host.view));

    if (const char* file = std::getenv("MURMELO_WEB_SHOT")) {
        spinFor(std::chrono::milliseconds(1500)); // let the reply's text be painted
        saveShot(host.window, file);
    }
}

TEST(WebView, CaptionsRouteLoadsTheSamePageBesideTheMainView) {
    // Both views run at the same time in one process, so state shared between them by mistake
    // would show up as messages or events at the wrong host.
    Host main;
    Host host("captions", true);
    ASSERT_TRUE(host.waitFor("shown"));
    ASSERT_TRUE(main.waitFor("shown"));
    // Each view's messages reach its own handler.
    EXPECT_EQ(host.named("getState").size(), 1u);
    EXPECT_EQ(host.named("getState")[0].args, (Json{{"route", "captions"}}));
    EXPECT_EQ(main.named("getState")[0].args, (Json{{"route", "main"}}));
    EXPECT_EQ(host.named("shown")[0].args["address"], "mrm-app://app/index.html#captions");
    EXPECT_EQ(host.view->address(), "mrm-app://app/index.html#captions");
    EXPECT_TRUE(inspectable(*host.view));
    EXPECT_FALSE(inspectable(*main.view));
    // And each view's events its own page.
    host.view->emit({{"type", "captionsOnly"}});
    ASSERT_TRUE(spinUntil([&] { return !host.events().empty(); }));
    // Absence cannot be waited for, so a misrouted event gets this much time to arrive at the main
    // view.
    spinFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(main.events().empty());
}

TEST(WebView, OutlivesItsWindow) {
    Host host;
    ASSERT_TRUE(host.waitFor("shown"));
    // Takes the view's widget down with the window while the WebView object lives on, which is the
    // situation under test.
    gtk_widget_destroy(host.window);
    // The host's destructor destroys whatever window it holds, so it needs a live one here.
    host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL); // for the host's own clean-up
    // A warning or critical (a handler disconnected twice, a call on the disposed view) stops the test.
    const GLogLevelFlags before = g_log_set_always_fatal(
        static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    host.view.reset();
    // Put back right after the view is gone; the mask is process-wide and would otherwise turn
    // warnings in later tests into aborts.
    g_log_set_always_fatal(before);
}

TEST(WebView, WebLinksGoToTheOpenerAndTheViewStays) {
    Host host;
    ASSERT_TRUE(host.waitFor("shown"));
    host.view->emit({{"type", "navigate"}, {"href", "https://example.org/path?q=1"}});
    ASSERT_TRUE(spinUntil([&] { return !host.opened.empty(); }));
    for (const char* refused : {"file:///etc/hostname", "mrm-app://evil/index.html", "about:blank"})
        host.view->emit({{"type", "navigate"}, {"href", refused}});
    host.view->emit({{"type", "navigate"}, {"href", "mailto:someone@example.org"}});
    ASSERT_TRUE(spinUntil([&] { return host.opened.size() >= 2; }));
    spinFor(std::chrono::milliseconds(300)); // time for a refused load to show if it were not refused
    host.view->emit({{"type", "alive"}});
    // One event for the web link, three for the refused addresses, one for the mail link and one
    // "alive" make six. Having them all echoed shows that the page kept running throughout.
    ASSERT_TRUE(spinUntil([&] { return host.events().size() == 6; }));

    EXPECT_EQ(host.opened, (std::vector<std::string>{"https://example.org/path?q=1", "mailto:someone@example.org"}));
    EXPECT_EQ(host.view->address(), "mrm-app://app/index.html");
    EXPECT_EQ(host.named("getState").size(), 1u); // never reloaded
    EXPECT_EQ(host.events().back(), (Json{{"type", "alive"}}));
}

TEST(WebView, BurstOf500MessagesGets500RepliesInOrder) {
    Host host;
    // Every ping is answered later, from an idle callback: replies held past the message's handler.
    host.answer = [](const Message& m, Reply& reply) -> std::optional<Json> {
        if (m.cmd != "ping") return Json();
        // The heap pair owns a copy of the reply, which keeps it open after the handler returns,
        // together with the ping's own index for the page to match.
        auto* held = new std::pair<Reply, Json>(reply, Json{{"i", m.args["i"]}});
        // Idle sources of equal priority run in the order they were added, so the replies leave in
        // the order of the pings.
        g_idle_add(
            [](gpointer data) -> gboolean {
                // Takes the pair back into ownership, so it is freed once the callback ends;
                // G_SOURCE_REMOVE makes sure that callback runs only once.
                std::unique_ptr<std::pair<Reply, Json>> h(static_cast<std::pair<Reply, Json>*>(data));
                h->first.value(h->second);
                return G_SOURCE_REMOVE;
            },
            held);
        // Tells the host not to answer; a value here would use up the reply before the idle
        // callback gets to it.
        return std::nullopt;
    };
    ASSERT_TRUE(host.waitFor("shown"));
    host.view->emit({{"type", "burst"}, {"n", 500}});
    ASSERT_TRUE(host.waitFor("burstDone"));
    EXPECT_EQ(host.named("ping").size(), 500u);
    EXPECT_EQ(host.named("burstDone")[0].args, (Json{{"replies", 500}, {"matched", 500}, {"inOrder", true}}));
}

TEST(WebView, EventsSentBeforeThePageListensArriveOnceItDoes) {
    Host host;
    // Before the page exists at all.
    for (int n = 0; n < 3; ++n) host.view->emit({{"type", "early"}, {"n", n}});
    // While the page waits for its state and does not listen yet.
    host.answer = [&](const Message& m, Reply& reply) -> std::optional<Json> {
        if (m.cmd != "getState") return Json();
        // Emitting from inside a message handler is part of the case: events 3 to 5 are sent while
        // the page's request is still open.
        for (int n = 3; n < 6; ++n) host.view->emit({{"type", "early"}, {"n", n}});
        auto* held = new Reply(reply);
        // The delay of 100 ms holds the page in its waiting state, so these events would be lost
        // if they were not kept for it.
        g_timeout_add(100, [](gpointer data) -> gboolean {
            std::unique_ptr<Reply> r(static_cast<Reply*>(data));
            r->value(Json::object());
            return G_SOURCE_REMOVE;
        }, held);
        return std::nullopt;
    };
    ASSERT_TRUE(host.waitFor("shown"));
    host.view->emit({{"type", "early"}, {"n", 6}}); // and once it listens
    ASSERT_TRUE(spinUntil([&] { return host.events().size() >= 7; }));
    // Seven events are already in; the extra time lets a duplicate arrive, which the exact
    // comparison below would catch.
    spinFor(std::chrono::milliseconds(200));
    std::vector<Json> expected;
    for (int n = 0; n < 7; ++n) expected.push_back({{"type", "early"}, {"n", n}});
    EXPECT_EQ(host.events(), expected);
}

TEST(WebView, AReplyDroppedUnansweredOrAThrowingHandlerRejectsThePromise) {
    Host host;
    // Captured by reference, so one handler serves both halves of the test.
    bool throwing = false;
    host.answer = [&](const Message& m, Reply&) -> std::optional<Json> {
        if (m.cmd != "dropMe") return Json();
        if (throwing) throw std::runtime_error("boom");
        return std::nullopt; // the last copy goes with the handler
    };
    ASSERT_TRUE(host.waitFor("shown"));
    host.view->emit({{"type", "unanswered"}});
    ASSERT_TRUE(host.waitFor("dropResult"));
    // Switched only after the first result is in, or the first request might already meet the
    // throwing handler.
    throwing = true;
    host.view->emit({{"type", "unanswered"}});
    ASSERT_TRUE(host.waitFor("dropResult", 2));
    EXPECT_EQ(host.named("dropResult")[0].args, (Json{{"error", Reply::noReplyError}}));
    // The exception's own text reaches the page as the error, in place of the standard text for a
    // dropped reply.
    EXPECT_EQ(host.named("dropResult")[1].args, (Json{{"error", "boom"}}));
}

TEST(WebView, PageServerAnswersThePagesFetches) {
    Host host;
    ASSERT_TRUE(host.waitFor("shown"));
    host.view->emit({{"type", "fetch"}, {"url", "style.css"}});
    ASSERT_TRUE(host.waitFor("fetchResult"));
    const auto css = host.named("fetchResult")[0].args;
    // Read from disk, so the stylesheet can be edited without touching this test.
    const auto size = fs::file_size(fs::path(MURMELO_SOURCE_DIR) / "tests/fixtures/web/style.css");
    EXPECT_EQ(css["status"], 200);
    EXPECT_EQ(css["type"], "text/css; charset=utf-8");
    EXPECT_EQ(css["cache"], "no-cache");
    // The header is text while the received size is a number, hence the two forms of the same
    // value.
    EXPECT_EQ(css["length"], std::to_string(size));
    EXPECT_EQ(css["size"], size);
    for (const char* refused : {"missing.txt", "mrm-app://app/..%2F..%2FCMakeLists.txt", "mrm-app://evil/index.html"}) {
        host.view->emit({{"type", "fetch"}, {"url", refused}});
    }
    ASSERT_TRUE(host.waitFor("fetchResult", 4));
    // Starts at 1 because entry 0 is the stylesheet. A missing file also ends in a failed fetch
    // here, not in a response with an error status.
    for (size_t i = 1; i < 4; ++i) EXPECT_TRUE(host.named("fetchResult")[i].args.contains("error")) << i;
}

TEST(WebView, PointerIsReportedToThePageInWholeSteps) {
    Host host;
    ASSERT_TRUE(host.waitFor("shown"));
    // Nothing focuses the window here (no window manager), as with a satellite or the pinned panel.
    ASSERT_FALSE(gtk_window_is_active(GTK_WINDOW(host.window)));
    // The first point reports (10, 20). The second is only 0.5 and 0.7 away and stays silent; the
    // third is 1.0 away from the first and reports (11, 21). The fourth reports as it is, and
    // leaving adds the null, which makes four reports.
    for (auto [x, y] : {std::pair{10.7, 20.2}, {11.2, 20.9}, {11.7, 21.2}, {30.0, 40.0}})
        pointer(host.view->widget(), GDK_MOTION_NOTIFY, x, y);
    pointer(host.view->widget(), GDK_LEAVE_NOTIFY, -1, -1);
    ASSERT_TRUE(host.waitFor("hover", 4));
    spinFor(std::chrono::milliseconds(200));
    std::vector<Json> reports;
    for (const auto& m : host.named("hover")) reports.push_back(m.args);
    EXPECT_EQ(reports, (std::vector<Json>{{10, 20}, {11, 21}, {30, 40}, nullptr}));
}

TEST(WebView, DroppedFilesGoToTheCallbackAndOtherDropsToThePage) {
    Host host;
    // Puts the view beside the source window, which covers x from 0 to 120. The drop point (500,
    // 300) then lies at (200, 300) inside the 400 by 680 window.
    gtk_window_move(GTK_WINDOW(host.window), 300, 0);
    ASSERT_TRUE(host.waitFor("shown"));
    {
        DragSource files("text/uri-list", "file:///tmp/a%20b.wav\r\nfile:///tmp/c.mp3\r\n");
        // Gives the new source window time to appear before the pointer presses on it.
        spinFor(std::chrono::milliseconds(200));
        files.dragTo(500, 300);
        // Waits inside the block because the data is fetched from the source after the button is
        // released; leaving earlier would destroy the source in the middle of the transfer.
        ASSERT_TRUE(spinUntil([&] { return !host.drops.empty(); }, std::chrono::seconds(10)));
    }
    {
        DragSource text("text/plain", "some words");
        spinFor(std::chrono::milliseconds(200));
        text.dragTo(500, 300);
        ASSERT_TRUE(host.waitFor("pageDrop"));
    }
    spinFor(std::chrono::milliseconds(200));
    // Exactly one entry: both files arrive in a single call, in order and with %20 decoded, and
    // the text drop adds none.
    EXPECT_EQ(host.drops, (std::vector<std::vector<fs::path>>{{"/tmp/a b.wav", "/tmp/c.mp3"}}));
    ASSERT_EQ(host.named("pageDrop").size(), 1u); // the files never reached the page
    EXPECT_EQ(host.named("pageDrop")[0].args["text"], "some words");
}
