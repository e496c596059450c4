#pragma once
// The application delegate: owns what the user sees of the program (the tray item, the panel that
// holds the page, the pinned panel, the updater) and runs the launch sequence, the quit confirmation
// and the ordered termination.
//
// On this desktop the status item is a StatusNotifierItem whose menu's first item (and its middle
// click) opens the panel; the popover is an undecorated, keep-above, skip-taskbar window of 400 × 680
// that hides when it loses the focus; the pinned panel is a keep-above window that remembers its frame.
// The compositor may refuse positions (Wayland): the windows then go where it puts them.
//
// Thread contract: main thread (GTK's) only; the session's hooks reach it through the bridge, which
// hops to the main loop first.
#include "Murmelo/Automation/AutomationRequest.h"
#include "Murmelo/Bridge/Bridge.h"
#include "Murmelo/Bridge/DesktopPorts.h"
#include "Murmelo/Bridge/LibraryCommands.h"
#include "Murmelo/Bridge/NotesCommands.h"
#include "Murmelo/Files/FileQueue.h"
#include "Murmelo/Radar/GateWatch.h"
#include "Murmelo/Radar/RadarHost.h"
#include "Murmelo/Shell/ShellRules.h"
#include "Murmelo/Shell/Updates.h"
#include "Murmelo/Translation/Translator.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace murmelo {
class AppListPort;
class ClipboardPort;
class LiveControlPort;
class RunningAppsSource;
class Session;
class Stats;
class WebViewBridge;
namespace library {
class Transcripts;
}
namespace radar {
class CalloutDesktop;
class RadarAudio;
} // namespace radar
namespace captions {
class CaptionsDesktop;
class KeyGrabber;
} // namespace captions
} // namespace murmelo

namespace murmelo::shell {

class PinnedPanel;
struct StatusMenuState;
struct GlyphFrame; // glyph

struct AppServices {
    Bridge::Services bridge;                       // main, clock, defaults, session port, model, ...
    std::shared_ptr<Session> session;              // stopped at quit; its queue is waited for
    std::shared_ptr<library::Transcripts> library; // none: no library step at quit
    std::shared_ptr<Stats> stats;                  // none: no usage counts
    std::filesystem::path pageFolder;              // the bundle's "web" folder
    std::vector<std::string> args;                 // the whole command line
    bool russian = false;
    Updates::Factory updater;          // none in this build
    std::function<void()> endRunLoop;  // after the termination work
    // Whether a point of the page (from its top left) starts a drag of the pinned panel; none: the
    // panel is not dragged by its page.
    std::function<bool(double x, double y)> isDragPoint;
    // The features' commands, installed on the bridge right after it is made; none: "getState" only.
    std::function<void(const std::shared_ptr<Bridge>&)> installCommands;
    std::function<void(std::string_view)> log;
    std::string trayId = "murmelo";

    // What the feature installers need beyond the above; a feature whose services are missing is
    // not installed (the delegate tests run without most of them).

    // Glyph (InstallGlyph.cpp, StatusItem.cpp)

    // Library and notes (InstallLibrary.cpp)
    // The page's library over `library`; none: no library feature and no history row.
    std::shared_ptr<LibraryPort> libraryPort;
    // An application's icon as a PNG data URL of the given side; none: the list has no icons.
    std::function<std::optional<std::string>(const std::string& appId, int side)> libraryIcons;
    // Opens the site's pages (the status menu's links rows); none: no links rows.
    std::shared_ptr<LinkOpenerPort> links;
    // Call notes; without `run` no notes. An empty library or main takes the ones above.
    NotesCommands::Services notes;

    // Files (InstallFiles.cpp)
    // The file queue's runtime over the library; none: no files feature.
    std::optional<FileQueue::Runtime> fileRuntime;

    // Automation (InstallAutomation.cpp, Application.cpp); no session control: links are not taken.
    std::shared_ptr<LiveControlPort> automationSession; // the same control the bridge reads
    std::shared_ptr<AppListPort> automationApps;        // what the user can transcribe
    std::shared_ptr<RunningAppsSource> runningApps;     // none: no application is seen running
    std::shared_ptr<ClipboardPort> automationClipboard; // none: copy links copy nothing

    // Radar (InstallRadar.cpp): installed with the sound server's streams, the callout's desktop,
    // the session's control and the session.
    std::shared_ptr<radar::RadarAudio> radarAudio;
    std::shared_ptr<radar::CalloutDesktop> calloutDesktop;
    std::shared_ptr<LiveControlPort> liveControl; // the bridge's session; starts and stops sessions
    // The running application behind a catalogue id; none: names from the catalogue only.
    std::function<std::optional<radar::RadarHost::App>(const std::string& id)> findCallApp;
    // The screen lock, display sleep and login session; none: unlocked, awake and active.
    std::function<std::unique_ptr<radar::GateWatch>(radar::GateWatch::Handlers)> radarGateWatch;
    std::function<void(const std::string& text)> copyText; // the callout's copy; none: nothing copied

    // Captions (InstallCaptions.cpp): installed with the bar's desktop, the key grabber and the session.
    std::shared_ptr<captions::CaptionsDesktop> captionsDesktop;
    std::shared_ptr<captions::KeyGrabber> captionsKeys;

    // Translation (InstallTranslate.cpp): installed with the translator's services (model folders,
    // hub, language recognizer).
    std::function<Translator::Services(std::shared_ptr<MainExecutor>)> translatorServices;
    std::function<void()> openLanguageSettings;
};

class AppDelegate {
public:
    static constexpr int panelWidth = 400;
    static constexpr int panelHeight = 680;
    // How long the panel may be without the focus before it closes.
    static constexpr int focusGraceMs = 150;

    explicit AppDelegate(AppServices services);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The launch sequence from the bridge on (the move offer and the migration ran before).
    void launch();

    // The panel.
    void show();
    void closePanel();
    bool panelShown() const;
    void pin();
    void unpin(bool openPanel);
    bool pinned() const { return pinned_ != nullptr; }
    // Pinned: the panel's window to the front; else show().
    void bringForward();
    // The status item's click: pinned, to the front; the panel shown, closed; else shown.
    void togglePanel();
    // The user started the program again without files.
    void reopen();
    // Files and links handed over by a second start (or given at launch).
    void open(const std::vector<std::string>& uris);
    // The user picked a record in the desktop's search: the panel shows it. False (nothing done)
    // for anything but a record id and before the launch has run.
    bool openFromSearch(const std::string& id);
    // The status item's menu, built afresh from the current state, and the About panel.
    void showMenu();
    void showAbout();
    void updateIcon();

    // Quitting: the confirmation, then terminate(). Answers whether the program goes on to quit.
    bool requestQuit();
    // The termination work in its order, then the end of the run loop; once.
    void terminate();
    Termination& termination() { return termination_; }

    bool live() const { return live_; }
    const std::shared_ptr<Bridge>& bridge() const { return bridge_; }
    GtkWidget* panelWindow() const { return panel_; }
    GtkWidget* pinnedWindow() const;
    GtkWidget* pageWidget() const;
    Updates* updates() const { return updates_.get(); }
    // Where the status item is taken to be, for the windows that hang below it: the pointer where
    // the tray menu was last used, else a tray-sized square at the top right of the primary work area.
    ScreenRect statusAnchor() const;
    // The visible frame (work area) of the monitor holding the point, if any.
    std::optional<ScreenRect> visibleFrame(const ScreenPoint& point) const;
    // The flip between GDK's coordinates and screen points.
    double flipBase() const;

    // Filled by later installers.
    std::function<std::optional<std::string>()> libraryQuitText;
    std::function<std::optional<Alert>()> filesQuitAlert;
    // Runs an alert and answers the index of the chosen button (-1: none); a modal GTK dialog.
    std::function<int(const Alert&)> runAlert;

    struct Tray;

    // The feature installers, run in this order at launch; later ones wrap hooks that earlier ones
    // set, each calling the previous closure first. Each lives in its own file.
    void installGlyph();     // InstallGlyph.cpp
    void installLibrary();   // InstallLibrary.cpp
    void installFiles();     // InstallFiles.cpp
    void installAutomation(); // InstallAutomation.cpp
    void installRadar();     // InstallRadar.cpp
    void installCaptions();  // InstallCaptions.cpp
    void installTranslate(); // InstallTranslate.cpp
    void installNotes();     // InstallLibrary.cpp
    // Links that arrived before automation was installed (InstallAutomation.cpp).
    void deliverWaitingLinks();

    // Glyph (InstallGlyph.cpp): busy while live or a file runs.
    void showGlyph(bool busy);
    void nudgeGlyph();

    // Files (InstallFiles.cpp).
    bool filesRunning() const;
    // Takes the file:// addresses of a second start or of the launch; answers the rest.
    std::vector<std::string> openFiles(const std::vector<std::string>& uris);
    // Files dropped on the page's view.
    void pageFilesDropped(const std::vector<std::filesystem::path>& files);

    // Automation (InstallAutomation.cpp): takes the murmelo: links (waiting until the installer ran
    // when they come earlier); answers the rest.
    std::vector<std::string> openLinks(const std::vector<std::string>& uris);
    // A command-line request of a start: asks the user, runs it, and gives `done` one answer.
    void runAutomation(const AutomationRequest& request, std::function<void(AutomationAnswer)> done);
    // The popover was shown or hidden, or the panel pinned or unpinned.
    void automationPanelChanged();
    // The radar gate's request condition: whether an automation request is open on screen; the hook
    // hears every change.
    bool automationRequestOpen() const;
    void setAutomationRequestHook(std::function<void(bool open)> hook);

    // Radar (InstallRadar.cpp): the callout follows the panel.
    void radarPopoverShown();
    void radarPopoverClosed();
    void radarPinned();
    // The automation host's request condition (a start pending, an ask card open on the shown
    // panel): set once, then radarRefresh() whenever it changes. Without it: no request.
    void setRadarAutomationRequest(std::function<bool()> request);
    void radarRefresh();

    // The delegate's part of the termination for captions and translation.
    void captionsTerminate(); // InstallCaptions.cpp
    void translateTerminate(); // InstallTranslate.cpp

    // The feature sections of the status menu: each adds its rows to the state and runs the actions
    // of its rows (answers whether the action was its own).
    void libraryMenuRows(StatusMenuState& state); // InstallLibrary.cpp: history and links rows
    bool libraryMenuAction(const std::string& action);
    void filesMenuRows(StatusMenuState& state); // InstallFiles.cpp
    bool filesMenuAction(const std::string& action);
    void radarMenuRows(StatusMenuState& state); // InstallRadar.cpp: the offer and the radar rows
    bool radarMenuAction(const std::string& action);
    void captionsMenuRows(StatusMenuState& state); // InstallCaptions.cpp
    bool captionsMenuAction(const std::string& action);

    // Each feature's own state, defined in its file.
    struct GlyphState;
    struct LibraryState;
    struct FilesState;
    struct AutomationState;
    struct RadarState;
    struct CaptionsState;
    struct TranslateState;

private:
    // Files (InstallFiles.cpp): the queue's reveal target, the open panel (the status menu's
    // without a completion), and the page brought forward for the queue.
    void revealFile(const FileQueue::Reveal& target, bool liveBusy);
    void chooseFiles(bool fromPage, std::function<void(int64_t count)> done);
    void bringPageForward();
    // Glyph (StatusItem.cpp, InstallGlyph.cpp): the tray's icon for a frame and its label (the
    // ticker); the menu, rebuilt whenever its rows change, and its actions.
    GlyphState& glyph();
    void trayGlyph(const GlyphFrame& frame);
    void trayLabel(const std::optional<std::string>& text);
    void refreshMenu();
    void watchMenuState();
    void menuAction(const std::string& action);

    void makeTray();
    void makePanel();
    void notePointer();
    bool quitKey(void* event);
    void log(const std::string& line) const;

    AppServices services_;
    std::shared_ptr<Bridge> bridge_;
    std::shared_ptr<WebViewBridge> page_;
    GtkWidget* panel_ = nullptr;
    std::unique_ptr<PinnedPanel> pinned_;
    std::shared_ptr<Tray> tray_; // complete in StatusItem.cpp
    std::unique_ptr<Updates> updates_;
    std::optional<ScreenPoint> trayPoint_;
    bool live_ = false;
    bool panelFocused_ = false;
    Termination termination_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    // Shared pointers: each type is complete only in its feature's file.
    std::shared_ptr<GlyphState> glyph_;
    std::shared_ptr<LibraryState> library_;
    std::shared_ptr<FilesState> files_;
    std::shared_ptr<AutomationState> automation_;
    std::shared_ptr<RadarState> radar_;
    std::shared_ptr<CaptionsState> captions_;
    std::shared_ptr<TranslateState> translate_;
};

// SIGTERM and SIGINT (a desktop logout, Control-C) call `terminate` on the main loop. Answers the
// two sources' ids.
std::pair<unsigned, unsigned> watchTerminationSignals(std::function<void()>* terminate);

// Runs the program as the one instance of "app.murmelo.Murmelo": the first start makes the delegate
// from `makeServices` and launches it; a later start hands its files and links (or a reopen) to the
// running one and returns 0. SIGTERM and SIGINT take the termination path.
int runApplication(const std::vector<std::string>& args, const std::function<AppServices()>& makeServices);

} // namespace murmelo::shell
