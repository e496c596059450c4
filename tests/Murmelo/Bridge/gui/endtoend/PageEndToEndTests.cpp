// The reference page of resources/web end to end, in the program's real web view (scripts/with-xvfb)
// behind the real bridge and its real command families: the live commands over a real Session that
// captures an application's speech from the private PulseAudio daemon (scripts/with-pulseaudio runs
// this program), the library commands over a real Transcripts in a scratch folder, and the file
// commands over the real FileQueue; both decode with the trained test model
// (tests/fixtures/speech-model). The tests click the page's buttons as a user would and read its DOM
// back through a test-only "probe" command.
// With MURMELO_PAGE_SHOTS=<folder>, PNGs of the live rows and of the library with the file's record go there.
#include "../../TrainedFileQueue.h"
#include "../PageProbe.h"
#include "Murmelo/Bridge/BridgeSystem.h"
#include "Murmelo/Bridge/DesktopAdapters.h"
#include "Murmelo/Bridge/FileCommands.h"
#include "Murmelo/Bridge/LibraryCommands.h"
#include "Murmelo/Bridge/LiveCommands.h"
#include "Murmelo/Bridge/WebViewBridge.h"
#include "Murmelo/Files/FileQueue.h"
#include "Murmelo/Files/MediaSampleSource.h"
#include "Murmelo/Files/TranscriptsFileLibrary.h"
#include "Murmelo/Library/LiveRecords.h"
#include "Murmelo/Live/Session.h"
#include "Murmelo/Live/SessionSystem.h"
#include "Murmelo/Shared/GLibMainExecutor.h"
#include "Murmelo/Shared/L10n.h"
#include "Platform/Defaults/FileDefaults.h"
#include "support/AudioFixtures.h"
#include "support/FakeBridgePorts.h"
#include "support/FakeSearchIndex.h"
#include "support/FakeSessionServices.h"
#include "support/FakeTrash.h"
#include "support/MemoryDefaults.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using nlohmann::json;
using namespace murmelo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace audio = testsupport::audio;

namespace {

const std::string kSentence = "the boy found the old book";
const std::string kSpeaker = "org.example.Speaker";

// The first word of the sentence found as a whole word in `text` (any case), or "".
std::string heardWord(const std::string& text) {
    std::string lower;
    for (unsigned char c : text) lower += std::isalpha(c) ? static_cast<char>(std::tolower(c)) : ' ';
    lower = " " + lower + " ";
    for (const char* word : {"book", "found", "boy", "old"})
        if (lower.find(std::string(" ") + word + " ") != std::string::npos) return word;
    return "";
}

// The sentence from its first sample (the small model hears speech reliably only at a window's
// start), then a second of silence: the file to queue.
std::string fileOfSpeech(const std::string& dir) {
    const std::string raw = dir + "/raw.wav";
    audio::run("espeak-ng -v en-us -s 160 -w " + audio::quoted(raw) + " " + audio::quoted(kSentence));
    auto source = MediaSampleSource::open(raw, 0);
    std::vector<float> samples;
    while (auto block = source->next()) samples.insert(samples.end(), block->begin(), block->end());
    size_t first = 0, last = samples.size();
    while (first < last && std::fabs(samples[first]) < 0.01f) ++first;
    while (last > first && std::fabs(samples[last - 1]) < 0.01f) --last;
    std::vector<float> kept(samples.begin() + long(first), samples.begin() + long(last));
    kept.resize(kept.size() + 16000, 0.0f);
    const std::string file = dir + "/sentence.wav";
    audio::writeWav(file, kept, 16000, 1);
    return file;
}

// The sentence between silences, ten times over (about 70 s): whenever the user starts, whole
// utterances still follow.
std::string playedSpeech(const std::string& dir) {
    const std::string spoken = dir + "/spoken.wav", looped = dir + "/looped.wav";
    audio::run("espeak-ng -v en-us -s 150 -w " + audio::quoted(spoken) + " " + audio::quoted(kSentence));
    audio::run("sox " + audio::quoted(spoken) + " " + audio::quoted(looped) + " pad 2 3 repeat 9");
    return looped;
}

// paplay as an application of its own, stopped by its process id at the end.
class Player {
public:
    Player(const std::string& id, const std::string& file) {
        std::vector<std::string> argv{"paplay", "--property=application.id=" + id,
                                      "--property=application.name=Speaker", file};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    }
    ~Player() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

private:
    pid_t pid_ = -1;
};

class PageEndToEnd : public ::testing::Test {
protected:
    static fs::path home() { return fs::path(::testing::TempDir()) / ("bridge-page-e2e-" + std::to_string(::getpid())); }

    static void SetUpTestSuite() {
        // HOME stays the sound server's; the web view's caches go to a folder of this run.
        const auto home = PageEndToEnd::home();
        for (const char* folder : {"cache", "data", "config"}) fs::create_directories(home / folder);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("GDK_BACKEND", "x11", 0);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        setenv("LANGUAGE", "en", 1);
    }

    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(home(), ignored);
    }

    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/with-xvfb";
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "no sound server: run under scripts/with-pulseaudio";
        auto log = [](std::string_view line) { std::cerr << line << "\n"; };

        // The library in a scratch folder.
        library::Transcripts::System system;
        system.trash = std::make_shared<testsupport::FakeTrash>(scratch / "Trash");
        system.timeZone = TimeZone::utc();
        system.onMain = [this](std::function<void()> work) { main->post(std::move(work)); };
        system.log = log;
        auto index = std::make_shared<testsupport::FakeSearchIndex>();
        system.openIndex = [index](std::string_view) { return index; };
        spotlight = std::make_shared<library::Spotlight>(SpotlightMode::named, system.openIndex, log);
        transcripts = std::make_shared<library::Transcripts>(scratch / "Library", libraryDefaults, spotlight, system);
        transcripts->launch();

        // The live session: capture on the sound server, the trained model, records in the library.
        Session::Services live;
        live.library = library::sessionTranscripts(transcripts);
        live.refusals = std::make_shared<testsupport::FakeRefusals>();
        live.model = std::make_shared<FolderModel>(testsupport::TrainedFileQueue::modelFolder);
        live.capture = std::make_shared<SoundServerCapture>();
        live.preferredLanguages = [] { return std::vector<std::string>{"en"}; };
        session = Session::make(std::move(live));
        control = std::make_shared<LiveSessionControl>(session);

        defaults.set("settings", {{"recognition", "local"}, {"languages", json::array({"en"})}, {"mic", false}});
        model->state = WhisperModelState::ready();
        model->isDownloaded = true;
        Bridge::Services services;
        services.main = main;
        services.clock = std::make_shared<SystemClock>();
        services.defaults = &defaults;
        services.info = json{{"CFBundleShortVersionString", "1.2.3"}, {"CFBundleVersion", "45"}};
        services.session = control;
        services.model = model;
        services.log = log;
        bridge = Bridge::make(services);
        probe.install(*bridge);
        LiveCommands::install(bridge, {control, std::make_shared<DesktopAppList>()});

        LibraryCommands::Services ls;
        ls.library = std::make_shared<TranscriptsPort>(transcripts, spotlight);
        ls.main = main;
        ls.clock = services.clock;
        ls.defaults = &defaults;
        LibraryCommands::install(bridge, std::move(ls));

        // The file queue decoding with the trained model; the open panel is the user choosing the WAV.
        files = std::make_unique<testsupport::TrainedFileQueue>(
            bridge, std::make_shared<TranscriptsFileLibrary>(transcripts),
            [this](std::function<void()> work) { main->post(std::move(work)); }, log);
        FileCommands::Services fs;
        fs.queue = std::make_shared<QueuePort>(files->queue);
        fs.openPanel = [this](std::function<void(int64_t)> done) {
            files->queue->add({wav}, FileQueue::Origin::openPanel);
            done(1);
        };
        FileCommands::install(*bridge, std::move(fs));
    }

    void TearDown() override {
        closeView();
        if (session) {
            control->stop();
            until([&] { return session->currentStatus()["state"] == "idle"; }, 60s);
        }
        if (files) files->join();
        pump(50ms);
        if (transcripts) transcripts->waitForStore();
    }

    // Shows the page in a window; `languages` as the view's option (none: the program's own).
    void open(std::vector<std::string> languages = {}) {
        platform::web::WebViewOptions options;
        options.pageFolder = fs::path(MURMELO_SOURCE_DIR) / "resources/web";
        options.languages = std::move(languages);
        view = WebViewBridge::make(bridge, options);
        bridge->attach(view, Bridge::ViewRole::main);
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 480, 680);
        gtk_container_add(GTK_CONTAINER(window), view->view().widget());
        gtk_widget_show_all(window);
        ASSERT_TRUE(waitFor("document.body.dataset.ready === 'true'")) << "the page never built itself";
    }

    void closeView() {
        if (window) gtk_widget_destroy(window);
        window = nullptr;
        view.reset();
        pump(50ms);
    }

    void pump(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end)
            if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }

    // Pumps the main loop until `done` holds; false after `limit`.
    bool until(const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            pump(50ms);
        }
        return done();
    }

    json eval(const std::string& expression) { return probe.eval(view.get(), expression); }
    bool waitFor(const std::string& expression, std::chrono::seconds limit = 20s) {
        return probe.waitFor(view.get(), expression, double(limit.count()));
    }
    void click(const std::string& selector) { probe.click(view.get(), selector); }

    void type(const std::string& selector, const std::string& text) {
        eval("(() => { const i = document.querySelector(\"" + selector + "\"); i.value = " + json(text).dump() +
             "; i.dispatchEvent(new Event('input')); })()");
    }

    // Writes the visible page as <MURMELO_PAGE_SHOTS>/<name>.png when that folder is given.
    void shoot(const std::string& name) {
        const char* folder = std::getenv("MURMELO_PAGE_SHOTS");
        if (!folder || !*folder) return;
        fs::create_directories(folder);
        pump(400ms);
        cairo_surface_t* shot = pagetest::viewSnapshot(*view, WEBKIT_SNAPSHOT_OPTIONS_NONE, [this] { pump(10ms); });
        ASSERT_NE(shot, nullptr);
        const auto path = fs::path(folder) / (name + ".png");
        EXPECT_EQ(cairo_surface_write_to_png(shot, path.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(shot);
    }

    testsupport::ScratchFolder scratch;
    platform::defaults::FileDefaults libraryDefaults{scratch / "defaults.json"};
    std::shared_ptr<library::Spotlight> spotlight;
    std::shared_ptr<library::Transcripts> transcripts;
    std::shared_ptr<GLibMainExecutor> main = std::make_shared<GLibMainExecutor>();
    testsupport::MemoryDefaults defaults;
    std::shared_ptr<testsupport::FakeModelHost> model = std::make_shared<testsupport::FakeModelHost>();
    std::shared_ptr<Session> session;
    std::shared_ptr<LiveSessionControl> control;
    std::shared_ptr<Bridge> bridge;
    std::unique_ptr<testsupport::TrainedFileQueue> files;
    std::string wav = fileOfSpeech(audio::scratchFolder("page-e2e-file"));
    std::shared_ptr<WebViewBridge> view;
    GtkWidget* window = nullptr;
    pagetest::PageProbe probe;
};

} // namespace

TEST_F(PageEndToEnd, ALiveSessionShowsAnApplicationsSpeechAsFinalRows) {
    ASSERT_NO_FATAL_FAILURE(open());
    // The snapshot: the model, the settings, the version, idle.
    EXPECT_EQ(eval("document.querySelector('#model-text').textContent"), "Ready");
    EXPECT_EQ(eval("document.body.dataset.session"), "idle");
    EXPECT_EQ(eval("[document.querySelector('#start').hidden, document.querySelector('#stop').hidden]"),
              json::array({false, true}));
    EXPECT_EQ(eval("document.querySelector('#mic').checked"), false);
    EXPECT_EQ(eval("[...document.querySelectorAll('#languages input:checked')].map(i => i.value)"), json::array({"en"}));
    EXPECT_EQ(eval("document.querySelector('[data-setting=recognition]').value"), "local");
    EXPECT_EQ(eval("document.querySelector('#version').textContent"), "Version 1.2.3 (45)");

    // The user waits for the application to show up in the list, chooses it and starts.
    Player player(kSpeaker, playedSpeech(audio::scratchFolder("page-e2e-live")));
    const std::string app = "#apps [data-app='" + kSpeaker + "']";
    ASSERT_TRUE(until(
        [&] {
            click(".source .line button"); // Refresh
            pump(300ms);
            return eval("!!document.querySelector(\"" + app + "\")") == json(true);
        },
        30s))
        << "the playing application never appeared in the list";
    click(app);
    ASSERT_TRUE(waitFor("document.querySelector(\"" + app + "\").getAttribute('aria-pressed') === 'true'"));
    click("#start");
    ASSERT_TRUE(waitFor("document.body.dataset.session === 'live'", 60s)) << eval("document.querySelector('#errors').textContent");
    EXPECT_EQ(eval("[document.querySelector('#start').hidden, document.querySelector('#stop').hidden]"),
              json::array({true, false}));
    EXPECT_EQ(eval("document.querySelector('#session-text').textContent"), "Live · Speaker");

    // Final rows of the speech arrive as paragraphs; at least one word of the sentence is heard.
    const std::string finals = "[...document.querySelectorAll('#rows p.final')].map(p => p.textContent).join(' ')";
    ASSERT_TRUE(until([&] { return !heardWord(eval(finals).get<std::string>()).empty(); }, 120s))
        << "final rows: " << eval(finals) << "; errors: " << eval("document.querySelector('#errors').textContent");
    EXPECT_EQ(eval("document.querySelectorAll('#errors .error').length"), 0);
    ASSERT_NO_FATAL_FAILURE(shoot("e2e-live"));

    click("#stop");
    ASSERT_TRUE(waitFor("document.body.dataset.session === 'idle'", 60s));
    EXPECT_EQ(eval("[document.querySelector('#start').hidden, document.querySelector('#stop').hidden]"),
              json::array({false, true}));
    EXPECT_FALSE(heardWord(eval(finals).get<std::string>()).empty()) << "the rows stay after the stop";

    // The session's record is in the library.
    click("nav [data-tab=library]");
    ASSERT_TRUE(waitFor("document.querySelectorAll('#entries .entry').length === 1", 60s));
    EXPECT_EQ(eval("document.querySelector('#entries .entry .meta').textContent.split(' · ').includes('Speaker')"), true);
}

TEST_F(PageEndToEnd, AQueuedFileIsDoneListedFoundAndDeleted) {
    ASSERT_NO_FATAL_FAILURE(open());
    click("nav [data-tab=files]");
    click("#files-open");
    ASSERT_TRUE(waitFor("document.querySelector('#jobs .job')"));
    ASSERT_TRUE(waitFor("document.querySelector('#jobs .job').dataset.state === 'done'", 300s))
        << eval("document.querySelector('#jobs').textContent");
    EXPECT_EQ(eval("document.querySelectorAll('#jobs .job').length"), 1);
    EXPECT_EQ(eval("document.querySelector('#jobs .job .name').textContent"), "sentence.wav");
    EXPECT_EQ(eval("document.querySelector('#jobs .job progress').value"), 1);
    const json id = eval("document.querySelector('#jobs .job').dataset.id");
    ASSERT_TRUE(id.is_string());

    // The job's "Open" shows its record with the words the model heard.
    click("#jobs .job .actions button:last-child");
    ASSERT_TRUE(waitFor("!document.querySelector('#record').hidden && "
                        "document.querySelectorAll('#record .record-rows p[data-row]').length > 0"));
    EXPECT_EQ(eval("document.body.dataset.tab"), "library");
    const std::string heard =
        eval("[...document.querySelectorAll('#record .record-rows p')].map(p => p.textContent).join(' ')").get<std::string>();
    const std::string word = heardWord(heard);
    ASSERT_FALSE(word.empty()) << "heard: " << heard;

    // Back in the list, the record is there as a file.
    click("#record button");
    ASSERT_TRUE(waitFor("document.querySelector('#record').hidden && document.querySelectorAll('#entries .entry').length === 1"));
    EXPECT_EQ(eval("document.querySelector('#entries .entry').dataset.id"), id);
    EXPECT_EQ(eval("document.querySelector('#entries .entry .meta').textContent.split(' · ').includes('sentence.wav')"), true);
    EXPECT_EQ(eval("document.querySelector('#entries .entry .meta').textContent.startsWith('File')"), true);
    EXPECT_EQ(eval("document.querySelector('#library-total').textContent"), "1 transcript");
    ASSERT_NO_FATAL_FAILURE(shoot("e2e-library"));

    // A search by a heard word finds it and marks the word; one nobody said finds nothing.
    type("#search", word);
    ASSERT_TRUE(waitFor("document.querySelector('#entries mark')"));
    EXPECT_EQ(eval("document.querySelectorAll('#entries .entry').length"), 1);
    EXPECT_EQ(eval("document.querySelector('#entries mark').textContent.toLowerCase()"), word);
    type("#search", "zebra");
    ASSERT_TRUE(waitFor("document.querySelectorAll('#entries .entry').length === 0"));
    EXPECT_EQ(eval("document.querySelector('#entries li.muted').textContent"), "Nothing found.");
    type("#search", word);
    ASSERT_TRUE(waitFor("document.querySelectorAll('#entries .entry').length === 1"));

    // Delete asks once more on the page, then the record is gone from the library.
    click("#entries .entry .actions button:last-child");
    EXPECT_EQ(eval("document.querySelector('#entries .entry .actions button:last-child').textContent"), "Delete?");
    click("#entries .entry .actions button:last-child");
    ASSERT_TRUE(waitFor("document.querySelectorAll('#entries .entry').length === 0"));
    type("#search", "");
    ASSERT_TRUE(waitFor("document.querySelector('#entries li.muted') && "
                        "document.querySelector('#entries li.muted').textContent === 'No transcripts yet.'"));
}

TEST_F(PageEndToEnd, ThePageSpeaksTheProgramsInterfaceLanguage) {
    // Without a choice of the view's own, the program's: English here (LANGUAGE=en), whatever the locale.
    ASSERT_FALSE(L10n::russian());
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(eval("navigator.language"), "en");
    EXPECT_EQ(eval("document.documentElement.lang"), "en");
    closeView();

    ASSERT_NO_FATAL_FAILURE(open({"ru"}));
    EXPECT_EQ(eval("navigator.language"), "ru");
    EXPECT_EQ(eval("document.documentElement.lang"), "ru");
    EXPECT_EQ(eval("[...document.querySelectorAll('nav button')].map(b => b.textContent)"),
              json::array({"Сейчас", "Библиотека", "Файлы", "Настройки"}));
    EXPECT_EQ(eval("document.querySelector('#start').textContent"), "Начать");
    EXPECT_EQ(eval("document.querySelector('#model-text').textContent"), "Готова");
    closeView();

    // The next view of the program goes back to the interface language.
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(eval("document.querySelector('#start').textContent"), "Start");
}
