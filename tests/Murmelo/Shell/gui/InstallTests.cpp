// The library, notes and files installers on a real delegate in a GTK session (scripts/with-xvfb),
// with the page's events recorded by a stand-in view: files handed over and dragged onto the page reach the
// queue with their origin and their jobs reach the page; the session's hooks hold files back; the
// quit alert names the first file and the quit saves the jobs; the history row opens the panel at the
// history view; the Chrome row opens the tagged link; turning call notes off cancels a running
// request. Without their services the installers install nothing.
#include "Murmelo/Bridge/LiveCommands.h"
#include "MurmeloCore/Shell/StatusMenu.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "support/DelegateRig.h"
#include "support/FakeFileQueue.h"
#include "support/FakeFileTranscription.h"
#include "support/FakeLibraryPort.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <mutex>
#include <thread>

// Last: X11's macros (None, Status, ...) would clash with the names above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

using namespace murmelo;
using nlohmann::json;
using testsupport::gui::runFor;
using testsupport::gui::runUntil;

namespace {

// A window at (0, 0) that drags a file list from its middle, pressed and moved with XTest.
struct FileDragSource {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The drag-data-get handler reads this list through a pointer to the object, so the object
    // must stay alive and in place until the drop has fetched its data.
    std::string uris;

    explicit FileDragSource(std::string list) : uris(std::move(list)) {
        // An event box has a window of its own in GTK 3 and so receives the button press that
        // starts a drag; a plain container would not.
        GtkWidget* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(window), box);
        gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
        gtk_window_move(GTK_WINDOW(window), 0, 0);
        // GTK takes a non-const target name, hence the cast. The entry can be a local because GTK
        // builds its own target list from it.
        GtkTargetEntry entry{const_cast<char*>("text/uri-list"), 0, 0};
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
        g_signal_connect(box, "drag-data-get",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer self) {
                             const auto& list = static_cast<FileDragSource*>(self)->uris;
                             // The 8 is the number of bits per unit, so the length passed with it
                             // counts bytes.
                             gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                                                    reinterpret_cast<const guchar*>(list.data()), static_cast<gint>(list.size()));
                         }),
                         this);
        gtk_widget_show_all(window);
    }
    // The pointer goes back to a corner: left over a later window it would hand that window the
    // focus (no window manager here) and take it away again.
    ~FileDragSource() {
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        XTestFakeMotionEvent(display, -1, 0, 799, CurrentTime);
        XFlush(display);
        gtk_widget_destroy(window);
    }

    // Plays a real drag: press in the middle of the 120 by 120 window, move to the root
    // coordinates in 20 steps, jitter there, release. Each move runs the GTK loop for 25 ms, so
    // the drag code sees the motion as it happens rather than in one jump. The release is only
    // sent here; the caller has to keep the loop running for the drop to take place.
    void dragTo(int x, int y) {
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        auto move = [&](int px, int py) {
            XTestFakeMotionEvent(display, -1, px, py, CurrentTime);
            XFlush(display);
            runFor(0.025);
        };
        move(60, 60);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XFlush(display);
        runFor(0.05);
        // Multiplying before dividing keeps the integer steps even. For a target of (260, 360),
        // step 10 is at (160, 210) and step 20 exactly on the target; i / 20 on its own would be 0
        // until the last step.
        for (int i = 1; i <= 20; ++i) move(60 + (x - 60) * i / 20, 60 + (y - 60) * i / 20);
        // Switching between x and x + 1 makes each of these a real motion over the target, which
        // gives it about 250 ms of events to accept the drag before the button goes up.
        for (int i = 0; i < 10; ++i) move(x + i % 2, y);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
    }
};

// The notes of the last session: always the same finished session.
class StillSession final : public NotesSessionPort {
public:
    Reading read() override { return {"key-1", std::nullopt, true}; }
};

// Fixture that runs the installers against fakes. The runtime's lambdas and the notes runner
// capture the fixture, so the delegate that holds them must go before the members do, which
// TearDown sees to. Work handed to spawn runs on real threads, and its results come back through
// the main executor, so tests wait with runUntil instead of checking at once.
class ShellInstallers : public testsupport::gui::LiveDelegateRig {
protected:
    // With false, the library port, links, notes and file runtime stay unset, while the live
    // commands are installed either way. The page is attached last because the bridge exists only
    // after launchWith.
    void launch(bool withFeatures) {
        auto services = liveServices("murmelo_installers_");
        services.installCommands = [this](const std::shared_ptr<Bridge>& bridge) {
            LiveCommands::install(bridge, {control, std::make_shared<testsupport::FakeAppList>()});
        };
        if (withFeatures) {
            services.libraryPort = libraryPort;
            services.links = opener;
            services.notes.session = std::make_shared<StillSession>();
            services.notes.configured = [] { return true; };
            // Blocks until it is asked to stop, so a request stays running for as long as a test
            // needs and can end only by cancellation. The two flags let the test see the start and
            // the end from its own thread.
            services.notes.run = [this](const NotesWire::Request&, const std::string&, std::stop_token stop) -> NotesWire::Result {
                notesStarted = true;
                while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                notesStopped = true;
                return NotesWire::Failure::cancelled;
            };
            // Must come before services is moved from below, since it shares the bridge's main
            // executor.
            services.fileRuntime = runtime(services.bridge.main);
        }
        launchWith(std::move(services));
        delegate->bridge()->attach(page, Bridge::ViewRole::main);
    }

    FileQueue::Runtime runtime(std::shared_ptr<MainExecutor> main) {
        FileQueue::Runtime r;
        r.library = files;
        r.supported = [] { return true; };
        // Read at every call. While it is false, and with loadModel below failing too, files stay
        // at "waiting-model" and nothing is transcribed.
        r.modelReady = [this] { return modelReady.load(); };
        r.loadModel = [] { return false; };
        r.needsDownload = [](const std::string&) { return false; };
        r.isSupported = [](const std::string& url) { return url.ends_with(".wav"); };
        r.inspect = [](const std::string& url) {
            FileIntake::Info info;
            info.url = FileIntake::pathURL(url).value_or(url);
            info.name = info.url.substr(info.url.find_last_of('/') + 1);
            info.ext = "wav";
            info.bytes = 64000;
            info.durationSec = 2;
            info.fingerprint = "print-" + info.name;
            return info;
        };
        r.transcriber = [this](const std::string&, int64_t from, const std::vector<std::string>& languages,
                               std::shared_ptr<FileStaysHere>) {
            return std::make_unique<FileTranscriber>(from, languages, audio.opener(), decoder, FileTranscriber::WindowSec{20, 20},
                                                     true, [](std::string_view) {});
        };
        r.cloud = [] { return false; };
        r.uptime = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
        // Holds its own reference to the executor, so posting works for as long as the runtime is
        // kept.
        r.post = [main](std::function<void()> work) { main->post(std::move(work)); };
        // Each piece of work gets a thread, kept in the list so that TearDown can join it;
        // destroying a std::thread that is still joinable ends the process.
        r.spawn = [this](std::function<void()> work) {
            std::lock_guard guard(workersLock);
            workers.emplace_back(std::move(work));
        };
        // The callback is dropped, so nothing periodic runs in these tests and states change only
        // through events and finished work.
        r.every = [](double, std::function<void()>) -> std::unique_ptr<FileQueue::Timer> {
            return std::make_unique<FileQueue::Timer>();
        };
        r.log = [this](std::string_view line) {
            std::lock_guard guard(logLock);
            logged.emplace_back(line);
        };
        return r;
    }

    // The delegate belongs to the base class and would otherwise outlive this class's members,
    // which its callbacks use. The workers are joined after it, while the audio and decoder they
    // read still exist.
    void TearDown() override {
        delegate.reset();
        std::lock_guard guard(workersLock);
        for (auto& worker : workers) worker.join();
    }

    // The states of the file's jobs in the order the page got them, repeats folded.
    std::vector<std::string> states(const std::string& name) const {
        // Only neighbouring repeats are folded: queued, queued, done gives queued, done, but a
        // state that comes back later is listed again. The type is checked first because reading a
        // missing "job" key from a const json object is undefined. The result is empty for an
        // unknown name, so check that before calling back().
        std::vector<std::string> out;
        for (const auto& event : page->events())
            if (event.value("type", "") == "fileJob" && event["job"]["name"] == name &&
                (out.empty() || out.back() != event["job"]["state"]))
                out.push_back(event["job"]["state"]);
        return out;
    }
    // Compares whole objects: the order of keys does not matter, but one extra key, such as an
    // "id", makes an event a different one.
    bool hasEvent(const json& wanted) const {
        for (const auto& event : page->events())
            if (event == wanted) return true;
        return false;
    }
    // A page message through the bridge; the answer lands in `answer`.
    void post(const json& message, std::optional<json>& answer) {
        // An error is stored as {"error": text}, so has_value() turns true for either outcome. The
        // reply writes through a reference, so `answer` must outlive the request.
        delegate->bridge()->receive(message.dump(), page.get(),
                                    [&answer](std::optional<json> value, std::optional<std::string> error) {
                                        answer = value ? *value : json{{"error", error.value_or("")}};
                                    });
    }

    // The live commands drive this fake; the session hooks in the tests are called on the rig's
    // own `session` instead.
    std::shared_ptr<testsupport::FakeSession> control = std::make_shared<testsupport::FakeSession>();
    std::shared_ptr<testsupport::FakeLibraryPort> libraryPort = std::make_shared<testsupport::FakeLibraryPort>();
    std::shared_ptr<testsupport::FakeLinkOpener> opener = std::make_shared<testsupport::FakeLinkOpener>();
    std::shared_ptr<testsupport::FakeFileLibrary> files = std::make_shared<testsupport::FakeFileLibrary>();
    std::shared_ptr<testsupport::FakeWebView> page = std::make_shared<testsupport::FakeWebView>();
    std::shared_ptr<testsupport::ScriptedDecoder> decoder = std::make_shared<testsupport::ScriptedDecoder>();
    testsupport::ScriptedAudio audio = [] {
        testsupport::ScriptedAudio a;
        a.samples.assign(32000, 0.5f);
        return a;
    }();
    std::atomic<bool> modelReady{true};
    std::atomic<bool> notesStarted{false}, notesStopped{false};
    std::mutex workersLock;
    std::vector<std::thread> workers;
};

} // namespace

TEST_F(ShellInstallers, FilesHandedOverAndDroppedOnThePageAreTranscribedAndThePageHearsOfThem) {
    launch(true);
    const auto& features = delegate->bridge()->features();
    for (auto feature : {Bridge::Feature::library, Bridge::Feature::files, Bridge::Feature::notes})
        EXPECT_TRUE(features.contains(feature)) << Bridge::name(feature);

    // A second start's addresses: the file is the queue's, the link is left for automation.
    EXPECT_EQ(delegate->openFiles({"file:///media/talk.wav", "murmelo://start"}), std::vector<std::string>{"murmelo://start"});
    // The count covers files only, so the murmelo link handed over with it is not in it. The last
    // word is the origin: openWith here, popoverDrop for a drag.
    EXPECT_TRUE(wasLogged("file: 1 file(s) from openWith"));
    ASSERT_TRUE(runUntil([&] {
        auto seen = states("talk.wav");
        return !seen.empty() && seen.back() == "done";
    })) << ::testing::PrintToString(states("talk.wav"));
    EXPECT_EQ(states("talk.wav").front(), "queued");
    EXPECT_TRUE(wasLogged("shell: panel shown")) << "the queue shows the page it reports to";

    // Files dragged onto the panel's page.
    ASSERT_TRUE(delegate->panelShown());
    {
        // A uri-list ends each address with CR LF. The local name hides the fixture's `files`
        // inside this block.
        FileDragSource files("file:///media/a%20b.wav\r\n");
        // Gives the window time to appear, as the simulated press goes to whatever lies under the
        // pointer.
        runFor(0.2);
        int x = 0, y = 0, width = 0;
        gtk_window_get_position(GTK_WINDOW(delegate->panelWindow()), &x, &y);
        gtk_window_get_size(GTK_WINDOW(delegate->panelWindow()), &width, nullptr);
        // Half the width across and 300 pixels below the panel's top: a panel at (400, 0) that is
        // 380 wide is hit at (590, 300).
        files.dragTo(x + width / 2, y + 300);
        // Waited for inside the block, because the source must still be there when the drop asks
        // for its list.
        ASSERT_TRUE(runUntil([&] { return wasLogged("file: 1 file(s) from popoverDrop"); }, 10));
    }
    ASSERT_TRUE(runUntil([&] {
        auto seen = states("a b.wav");
        return !seen.empty() && seen.back() == "done";
    })) << ::testing::PrintToString(states("a b.wav"));
    // The rows went to the main view as the queue's row events.
    size_t rows = 0;
    // The comparison adds 1 for each row event; two files are done by now, hence at least two.
    for (const auto& event : page->events()) rows += event.value("type", "") == "row";
    EXPECT_GE(rows, 2u);

    // Only the links are left over for the rest of the program.
    delegate->open({"file:///media/again.wav", "murmelo://stop"});
    EXPECT_TRUE(wasLogged("shell: nothing takes murmelo://stop"));
    EXPECT_FALSE(wasLogged("shell: nothing takes file:///media/again.wav"));
}

TEST_F(ShellInstallers, ALiveSessionHoldsFilesBackAndQuittingNamesTheFirstFileAndSavesTheJobs) {
    modelReady = false;
    launch(true);
    EXPECT_FALSE(delegate->filesQuitAlert()) << "nothing queued: no question";
    // The dot inside the first name shows that the alert below cuts only the last extension,
    // giving “first.talk”.
    delegate->openFiles({"file:///media/first.talk.wav", "file:///media/second.wav"});
    ASSERT_TRUE(runUntil([&] { return !states("first.talk.wav").empty() && states("first.talk.wav").back() == "waiting-model"; }))
        << ::testing::PrintToString(states("first.talk.wav"));
    ASSERT_TRUE(runUntil([&] { return !states("second.wav").empty(); }));

    // The session calls its hooks on its own queue; the queue hears of them on the main thread.
    auto hook = [&](auto&& call) { session->queue()->sync(call); };
    // Calling back() needs at least one state, which the waits above have made certain.
    auto waitFor = [&](const std::string& state) {
        return runUntil([&] { return states("first.talk.wav").back() == state; }, 5);
    };
    // Starting is already enough to hold files back; the session need not be live yet.
    hook([&] { session->onStateChange(Session::State::idle, Session::State::starting); });
    EXPECT_TRUE(waitFor("waiting-live"));
    // The model is still not ready, so a released file goes back to waiting for it instead of
    // running.
    hook([&] { session->onStateChange(Session::State::stopping, Session::State::idle); });
    EXPECT_TRUE(waitFor("waiting-model"));
    hook([&] { session->onEngineFinished(Session::State::idle, true); });
    EXPECT_TRUE(waitFor("waiting-live")) << "an engine still finishing holds files back";
    hook([&] { session->onEngineFinished(Session::State::idle, false); });
    EXPECT_TRUE(waitFor("waiting-model"));

    auto alert = delegate->filesQuitAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, "Stop transcribing “first.talk” and quit?");
    EXPECT_EQ(alert->informative, "What is done so far is saved. Drop the file again later to continue.");
    EXPECT_EQ(alert->buttons, (std::vector<std::string>{"Quit", "Cancel"}));

    delegate->terminate();
    size_t saved = 0;
    // rfind with position 0 tests for a prefix, so this counts the calls that begin with "quit ",
    // one for each of the two files.
    for (const auto& call : files->calls) saved += call.rfind("quit ", 0) == 0;
    EXPECT_EQ(saved, 2u) << ::testing::PrintToString(files->calls);
    EXPECT_TRUE(wasLogged("shell: terminated"));
}

TEST_F(ShellInstallers, MenuRowsOpenTheHistoryAndTheExtensionPage) {
    launch(true);
    shell::StatusMenuState state;
    delegate->libraryMenuRows(state);
    delegate->filesMenuRows(state);
    ASSERT_EQ(state.library.size(), 1u);
    EXPECT_EQ(state.library[0].title, "Show History");
    ASSERT_EQ(state.links.size(), 1u);
    EXPECT_EQ(state.links[0].title, "Transcribe Videos in Chrome…");
    ASSERT_EQ(state.files.size(), 1u);
    EXPECT_EQ(state.files[0].title, "Transcribe a File…");

    EXPECT_TRUE(delegate->libraryMenuAction(state.library[0].action));
    EXPECT_TRUE(delegate->panelShown());
    EXPECT_TRUE(hasEvent({{"type", "navigate"}, {"view", "history"}}));
    // A page that was not listening yet hears it again after its next snapshot.
    std::optional<json> snapshot;
    // The event was sent once when the row was chosen; the one that follows this snapshot makes
    // two.
    post({{"cmd", "getState"}}, snapshot);
    ASSERT_TRUE(runUntil([&] {
        size_t n = 0;
        for (const auto& event : page->events()) n += event == json{{"type", "navigate"}, {"view", "history"}};
        return n == 2;
    }));

    EXPECT_TRUE(delegate->libraryMenuAction(state.links[0].action));
    ASSERT_EQ(opener->opened.size(), 1u);
    // Checks only the tag, so the rest of the address may change freely.
    EXPECT_NE(opener->opened[0].find("utm_medium=statusmenu"), std::string::npos) << opener->opened[0];
    EXPECT_EQ(defaults.boolean("chromeLinkSeen"), true);
    EXPECT_TRUE(hasEvent({{"type", "chromeLink"}, {"new", false}}));
    EXPECT_FALSE(delegate->libraryMenuAction("somethingElse"));
}

TEST_F(ShellInstallers, ARecordPickedInTheDesktopSearchOpensInThePanel) {
    launch(true);
    // Each id breaks the form in one way: empty, a path in front, a G in the last group, a
    // trailing space. They come before the valid id because the panel must still be hidden and the
    // log line absent after them.
    for (const char* id : {"", "../20240501-073000-0001", "20240501-073000-00G1", "20240501-073000-0001 "})
        EXPECT_FALSE(delegate->openFromSearch(id)) << id;
    EXPECT_FALSE(delegate->panelShown());
    EXPECT_FALSE(wasLogged("library: opened from Spotlight"));

    EXPECT_TRUE(delegate->openFromSearch("20240501-073000-0001"));
    EXPECT_TRUE(delegate->panelShown());
    EXPECT_TRUE(wasLogged("library: opened from Spotlight"));
    EXPECT_TRUE(hasEvent({{"type", "navigate"}, {"view", "history"}, {"id", "20240501-073000-0001"}}));
}

TEST_F(ShellInstallers, TurningCallNotesOffCancelsTheRunningRequest) {
    launch(true);
    std::optional<json> settled, notes;
    // The answer is awaited before notes are asked for, so the setting is on by then.
    post({{"cmd", "setSettings"}, {"args", {{"notes", true}}}}, settled);
    ASSERT_TRUE(runUntil([&] { return settled.has_value(); }));
    post({{"cmd", "makeNotes"}, {"args", {{"transcript", "[0:01] hello\n[0:05] we ship it"}, {"title", "Sync"}}}}, notes);
    ASSERT_TRUE(runUntil([&] { return notesStarted.load(); }));

    // Another setting leaves them running.
    settled.reset();
    // Without the reset above, the wait would pass at once on the previous answer.
    post({{"cmd", "setSettings"}, {"args", {{"keepDays", 30}}}}, settled);
    ASSERT_TRUE(runUntil([&] { return settled.has_value(); }));
    EXPECT_FALSE(notes.has_value());

    // Here the notes request's own answer is awaited: the runner returns only when stopped, so an
    // answer means the request was cancelled.
    post({{"cmd", "setSettings"}, {"args", {{"notes", false}}}}, settled);
    ASSERT_TRUE(runUntil([&] { return notes.has_value(); }));
    EXPECT_EQ((*notes)["code"], "cancelled") << notes->dump();
    // Waited for separately, since the answer alone does not show that the runner's loop has
    // ended.
    EXPECT_TRUE(runUntil([&] { return notesStopped.load(); }));
}

TEST_F(ShellInstallers, WithoutTheirServicesNothingIsInstalled) {
    launch(false);
    const auto& features = delegate->bridge()->features();
    for (auto feature : {Bridge::Feature::library, Bridge::Feature::files, Bridge::Feature::notes})
        EXPECT_FALSE(features.contains(feature)) << Bridge::name(feature);
    // With no queue to take it, the file address comes back to the caller like a link.
    EXPECT_EQ(delegate->openFiles({"file:///media/talk.wav"}), std::vector<std::string>{"file:///media/talk.wav"});
    shell::StatusMenuState state;
    delegate->libraryMenuRows(state);
    delegate->filesMenuRows(state);
    EXPECT_TRUE(state.library.empty() && state.links.empty() && state.files.empty());
    // Tests the hook itself, not its result: without the file service it is unset, so a caller
    // must check it before calling.
    EXPECT_FALSE(delegate->filesQuitAlert);
}
