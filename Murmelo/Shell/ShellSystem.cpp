/*
 * Gathers the program's process-wide objects and freshly made adapters into the one AppServices
 * value the delegate runs on. Small classes at the top wrap static calls as interfaces, and
 * systemServices() then builds in order: the live session first, the bridge's services around it,
 * and after those the counts, files, captions and automation that borrow the bridge's executor or
 * the session's control. Most answers are closures that ask their source when called, so little is
 * frozen at start. The page's commands cannot be installed here, since they need a Bridge;
 * installCommands keeps what they need until one is passed in.
 */
#include "Murmelo/Shell/ShellSystem.h"

#include "Murmelo/Automation/RunningApps.h"
#include "Murmelo/Bridge/DesktopAdapters.h"
#include "Murmelo/Bridge/LinkCommands.h"
#include "Murmelo/Bridge/LiveCommands.h"
#include "Murmelo/Shell/UISound.h"
#include "Murmelo/Bridge/SystemCommands.h"

#include "Murmelo/Bridge/BridgeSystem.h"
#include "Murmelo/Cloud/Backend.h"
#include "Murmelo/Cloud/Connectivity.h"
#include "Murmelo/Cloud/Stats.h"
#include "Murmelo/Library/LiveRecords.h"
#include "Murmelo/Library/Transcripts.h"
#include "Murmelo/Live/Session.h"
#include "Murmelo/Live/SessionSystem.h"
#include "Murmelo/Live/WhisperModel.h"
#include "Murmelo/Shared/AppLog.h"
#include "Murmelo/Shared/BundleInfo.h"
#include "Murmelo/Shared/Defaults.h"
#include "Murmelo/Shared/GLibMainExecutor.h"
#include "Murmelo/Shared/L10n.h"
#include "Murmelo/Shell/LoginItem.h"
#include "MurmeloCore/Cloud/CloudRefusal.h"

#include "Murmelo/Captions/GtkCaptionsDesktop.h"
#include "Murmelo/Captions/X11KeyGrabber.h"
#include "Murmelo/Library/AppIcons.h"
#include "Murmelo/Radar/GtkCalloutDesktop.h"
#include "Murmelo/Radar/RadarApps.h"
#include "Murmelo/Translation/TranslationFeature.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/BaseDirectories.h"
// Library, notes and files.
#include "Murmelo/Bridge/LibraryCommands.h"
#include "Murmelo/Bridge/NotesCommands.h"
#include "Murmelo/Cloud/CloudFileDecoder.h"
#include "Murmelo/Files/FileIntake.h"
#include "Murmelo/Files/LogindInhibitor.h"
#include "Murmelo/Files/TranscriptsFileLibrary.h"

#include <gtk/gtk.h>

#include <thread>

namespace murmelo::shell {

namespace {

// Holds nothing itself: what is noted through one instance is seen by everything else that asks
// CloudRefusals::shared().
class SharedRefusals final : public RefusalMemory {
public:
    // The end given here is made up: asked at 12:00:00, a refusal in force reads as ending at
    // 12:00:01, however long it really lasts. So the answer holds only for the moment; a caller
    // that needs it later must ask again, not keep the value.
    std::optional<CloudRefusal> live() const override {
        auto code = CloudRefusals::shared().activeForLive();
        if (!code) return std::nullopt;
        // In force now; the memory keeps the real end.
        return CloudRefusal{*code, std::chrono::system_clock::now() + std::chrono::seconds(1)};
    }
    void note(std::optional<ErrorCode> code, bool filesOnly) override { CloudRefusals::shared().note(code, filesOnly); }
};

// Keeps no copy of the setting. The tray menu reads this same port when it builds its check mark,
// so a change made through either side shows at the next read.
class SystemLoginItem final : public LoginItemPort {
public:
    bool enabled() const override { return LoginItem::enabled(); }
    bool available() const override { return LoginItem::available(); }
    nlohmann::json change(bool on) override { return LoginItem::change(on); }
};

// The start and stop ticks of the session cues.
class ShellSounds final : public SoundPort {
public:
    // Whatever is not the start cue sounds as a stop, so a further cue would need its own case
    // here.
    void play(SessionCues::Cue cue) override { UISounds::play(cue == SessionCues::Cue::start ? UISound::start : UISound::stop); }
};

// ---- Library, notes and files

// Plain text and, when given, HTML on the clipboard; the clipboard asks for the one it needs.
void copyRich(const std::string& text, const std::optional<std::string>& html) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!html) {
        // GTK takes its own copy of the text, so nothing has to outlive this call. The length is
        // in bytes, not characters.
        gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
        return;
    }
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    // The number 1 marks the HTML target and 0 the text targets below; the callback gets it back
    // as `info` and picks the half of the pair by it.
    gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, 1);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    // On the heap because the data is asked for after this function has returned, perhaps many
    // times. GTK calls the second callback when the clipboard gets other contents, and that one
    // deletes the pair.
    auto* content = new std::pair<std::string, std::string>(text, *html);
    gtk_clipboard_set_with_data(
        clipboard, targets, static_cast<guint>(count),
        +[](GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
            auto* pair = static_cast<std::pair<std::string, std::string>*>(data);
            if (info == 1) {
                // The 8 is the bits per unit: the HTML goes out as plain UTF-8 bytes under the
                // very target that was asked for.
                gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                                       reinterpret_cast<const guchar*>(pair->second.data()), static_cast<gint>(pair->second.size()));
            } else {
                // GTK converts the text here to whichever text target the other program chose.
                gtk_selection_data_set_text(selection, pair->first.c_str(), static_cast<gint>(pair->first.size()));
            }
        },
        +[](GtkClipboard*, gpointer data) { delete static_cast<std::pair<std::string, std::string>*>(data); }, content);
    gtk_target_table_free(targets, count);
}

// A repeating GLib timeout on the main context, removed with the timer.
class GLibTimer final : public FileQueue::Timer {
public:
    // The source holds a bare `this`, so the timer must stay at one address; runtime.every hands
    // it out behind a unique_ptr for that. Seconds become whole milliseconds, cut and not rounded:
    // 0.25 gives 250, while anything under 0.001 gives 0 and ticks as often as the loop allows.
    GLibTimer(double seconds, std::function<void()> tick) : tick_(std::move(tick)) {
        id_ = g_timeout_add(static_cast<guint>(seconds * 1000), +[](gpointer data) -> gboolean {
            static_cast<GLibTimer*>(data)->tick_();
            return G_SOURCE_CONTINUE;
        }, this);
    }
    // The tick never ends the source by itself, so the id is still valid here. Without the removal
    // the loop would go on calling into a destroyed timer.
    ~GLibTimer() override { g_source_remove(id_); }

private:
    std::function<void()> tick_;
    guint id_ = 0;
};

// Fills in the hooks through which the file queue reaches the rest of the program. The closures
// capture shared pointers or nothing, so the runtime can be moved and kept freely.
FileQueue::Runtime fileRuntime(const std::shared_ptr<library::Transcripts>& library, std::shared_ptr<MainExecutor> main) {
    auto log = [](std::string_view line) { mrmLog(line); };
    FileQueue::Runtime runtime;
    runtime.library = std::make_shared<TranscriptsFileLibrary>(library);
    runtime.supported = [] { return true; };
    // Files that go to the hosted service need no local model first.
    runtime.modelReady = [] {
        return CloudFileDecoder::cloudFiles() || WhisperModel::shared().state().kind == WhisperModel::State::Kind::ready;
    };
    runtime.loadModel = [] {
        // Turns the thrown error into a plain false, with the reason left in the log, since the
        // caller only learns whether the model loaded.
        try {
            WhisperModel::shared().load();
            return true;
        } catch (const std::exception& error) {
            mrmLog(std::string("file: the model did not load: ") + error.what());
            return false;
        }
    };
    runtime.needsDownload = [](const std::string& url) { return FileIntake::needsDownload(url); };
    FileQueue::DecoderChoice choice;
    choice.log = log;
    // Only the log is set in the choice; its other fields keep their defaults.
    runtime.transcriber = FileQueue::chooseDecoder(std::move(choice));
    runtime.cloud = [] { return CloudFileDecoder::cloudFiles(); };
    runtime.online = [] { return Connectivity::shared().satisfied(); };
    runtime.now = [] { return std::chrono::system_clock::now(); };
    // Seconds on a clock that does not jump when the system time is set. Its zero point is
    // arbitrary, so only differences mean anything: 1000.5 and later 1003.0 are 2.5 seconds apart.
    // For a date use `now`.
    runtime.uptime = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    // The way back from a spawned thread to the main loop. The captured pointer keeps the executor
    // alive as long as the hook exists.
    runtime.post = [main](std::function<void()> work) { main->post(std::move(work)); };
    // Blocking work (inspecting, waiting for the model, a run) holds the queue weakly; a run still
    // going at exit is stopped by the queue's termination step.
    runtime.spawn = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    // The caller owns the timer, and dropping the pointer is what stops the ticks.
    runtime.every = [](double seconds, std::function<void()> tick) -> std::unique_ptr<FileQueue::Timer> {
        return std::make_unique<GLibTimer>(seconds, std::move(tick));
    };
    runtime.inhibitor = std::make_shared<LogindInhibitor>(log);
    runtime.log = log;
    return runtime;
}

} // namespace

AppServices systemServices() {
    AppServices services;
    // Read once, so this field stays as it was at start, while the counts below ask L10n each
    // time.
    services.russian = L10n::russian();
    services.log = [](std::string_view line) { mrmLog(line); };
    services.pageFolder = BundleInfo::folder() / "web";
    services.library = library::Transcripts::shared();

    // Comes before the session and the file runtime are built, as both are given closures that ask
    // satisfied().
    Connectivity::shared().start();
    Backend& backend = Backend::shared();
    Session::Services live;
    live.library = library::sessionTranscripts(services.library);
    live.refusals = std::make_shared<SharedRefusals>();
    // Decided once, here: with no backend configured the session gets a null cloud. Whether the
    // network is there is asked at each call instead.
    if (backend.configured())
        live.cloud = std::make_shared<BackendCloud>(backend, [] { return Connectivity::shared().satisfied(); });
    live.model = std::make_shared<SharedWhisperModel>(WhisperModel::shared());
    live.capture = std::make_shared<SoundServerCapture>();
    services.session = Session::make(std::move(live));

    // A reference into the local `services`, which is returned by value. Closures below must
    // capture the shared pointers out of it, as they do, and not the reference.
    Bridge::Services& bridge = services.bridge;
    bridge.main = std::make_shared<GLibMainExecutor>();
    bridge.clock = std::make_shared<SystemClock>();
    bridge.defaults = &Defaults::standard();
    bridge.info = BundleInfo::dictionary();
    // One control of the session serves the bridge's reads and the live commands.
    auto control = std::make_shared<LiveSessionControl>(services.session);
    bridge.session = control;
    bridge.model = std::make_shared<WhisperModelHost>(WhisperModel::shared());
    bridge.backend = std::make_shared<BackendClient>(backend);
    bridge.loginItem = std::make_shared<SystemLoginItem>();
    bridge.log = [](std::string_view line) { mrmLog(line); };

    Stats::Environment counts;
    // Info, defaults and the loop are taken from the bridge's services, so this block has to
    // follow the lines that set them.
    counts.info = bridge.info;
    counts.backend = &backend;
    counts.defaults = bridge.defaults;
    // The raw pointer is to the executor on the heap, so it stays good when `services` is moved.
    counts.loop = bridge.main.get(); // kept alive by the services as long as the counts
    counts.russian = [] { return L10n::russian(); };
    services.stats = std::make_shared<Stats>(std::move(counts));

    // Library, notes and files.
    services.libraryPort = std::make_shared<TranscriptsPort>(services.library, services.library->spotlight());
    // One icon cache for the library's list and the radar's offers (main thread, both).
    auto appIcons = std::make_shared<library::AppIcons>(library::desktopIconSource());
    services.libraryIcons = LibraryCommands::iconsFrom(appIcons);
    services.links = std::make_shared<GioLinkOpener>();
    services.notes.session = std::make_shared<SessionNotesPort>(services.session);
    services.notes.run = NotesCommands::clientRun(backend);
    services.notes.configured = [] { return Backend::shared().configured(); };
    services.notes.copy = copyRich;
    services.fileRuntime = fileRuntime(services.library, bridge.main);

    // Weak, so that an installed command cannot keep the counts alive beyond the services and with
    // them a pointer to an executor that is gone.
    std::weak_ptr<Stats> stats = services.stats;
    // The pinned panel is dragged by the regions the page declares to the system commands.
    auto systemCommands = std::make_shared<std::weak_ptr<SystemCommands>>();
    // The closure is made before the system commands exist. It shares a box with installCommands,
    // which puts a weak pointer in it; while the box is empty, or once the commands are gone, no
    // point is a drag point.
    services.isDragPoint = [systemCommands](double x, double y) {
        auto system = systemCommands->lock();
        return system && system->isDragPoint(x, y);
    };
    // To be called with a live bridge. A second call points the box at the newer bridge's system
    // commands, so drag points are then answered by those alone.
    services.installCommands = [control, stats, systemCommands](const std::shared_ptr<Bridge>& bridge) {
        LinkCommands::install(bridge, {"https://murmelo.app", std::make_shared<GioLinkOpener>(), control,
                                       std::make_shared<ShellSounds>(), [stats] {
                                           if (auto counts = stats.lock()) counts->noteUse();
                                       }});
        LiveCommands::install(bridge, {control, std::make_shared<DesktopAppList>()});
        *systemCommands = SystemCommands::install(bridge, {std::make_shared<GtkClipboardPort>(), std::make_shared<GtkSavePanel>(),
                                         std::make_shared<DesktopSettings>(), std::make_shared<FileManagerRevealer>(),
                                         mrmLogURL()});
    };

    // Radar, captions and translation.
    {
        // The captions' session changes and hot key presses come through the main queue: the same loop.
        platform::dispatch::MainQueue::setDispatcher([main = bridge.main](platform::dispatch::MainQueue::Work work) {
            // The dispatcher is set for the whole process, so it holds the executor by a shared
            // pointer of its own.
            main->post(std::move(work));
        });
        services.radarAudio = radar::makePulseRadarAudio();
        services.calloutDesktop = std::make_shared<radar::GtkCalloutDesktop>();
        services.liveControl = control;
        // The list of audio apps is taken anew at each call. The closure owns a share of the icon
        // cache, which keeps the bare pointer passed on valid.
        services.findCallApp = [appIcons](const std::string& id) { return radar::RadarApps::find(id, AudioApps::list(), appIcons.get()); };
        services.radarGateWatch = [](radar::GateWatch::Handlers handlers) { return radar::GateWatch::system(std::move(handlers)); };
        // One clipboard port is made with the closure and serves all its calls.
        services.copyText = [clipboard = std::make_shared<GtkClipboardPort>()](const std::string& text) { clipboard->setText(text); };
        services.captionsDesktop = std::make_shared<captions::GtkCaptionsDesktop>();
        services.captionsKeys = std::make_shared<captions::X11KeyGrabber>();
        // Pair models beside the speech model, from the hub client's hub.
        services.translatorServices = [](std::shared_ptr<MainExecutor> main) {
            // With the data home at ~/.local/share the models go to ~/.local/share/Murmelo/Models.
            return TranslationFeature::programServices(std::move(main), platform::foundation::dataHome() / "Murmelo" / "Models",
                                                       std::nullopt, [](std::string_view line) { mrmLog(line); });
        };
    }
    // Automation: links and command-line requests reach the session through the same control.
    services.automationSession = control;
    services.automationApps = std::make_shared<DesktopAppList>();
    services.runningApps = std::make_shared<ProcRunningApps>();
    services.automationClipboard = std::make_shared<GtkClipboardPort>();
    return services;
}

} // namespace murmelo::shell
