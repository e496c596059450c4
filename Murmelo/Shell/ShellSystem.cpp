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

namespace murmelo::shell {

namespace {

class SharedRefusals final : public RefusalMemory {
public:
    std::optional<CloudRefusal> live() const override {
        auto code = CloudRefusals::shared().activeForLive();
        if (!code) return std::nullopt;
        // In force now; the memory keeps the real end.
        return CloudRefusal{*code, std::chrono::system_clock::now() + std::chrono::seconds(1)};
    }
    void note(std::optional<ErrorCode> code, bool filesOnly) override { CloudRefusals::shared().note(code, filesOnly); }
};

class SystemLoginItem final : public LoginItemPort {
public:
    bool enabled() const override { return LoginItem::enabled(); }
    bool available() const override { return LoginItem::available(); }
    nlohmann::json change(bool on) override { return LoginItem::change(on); }
};

// The start and stop ticks of the session cues.
class ShellSounds final : public SoundPort {
public:
    void play(SessionCues::Cue cue) override { UISounds::play(cue == SessionCues::Cue::start ? UISound::start : UISound::stop); }
};

} // namespace

AppServices systemServices() {
    AppServices services;
    services.russian = L10n::russian();
    services.log = [](std::string_view line) { mrmLog(line); };
    services.pageFolder = BundleInfo::folder() / "web";
    services.library = library::Transcripts::shared();

    Connectivity::shared().start();
    Backend& backend = Backend::shared();
    Session::Services live;
    live.library = library::sessionTranscripts(services.library);
    live.refusals = std::make_shared<SharedRefusals>();
    if (backend.configured())
        live.cloud = std::make_shared<BackendCloud>(backend, [] { return Connectivity::shared().satisfied(); });
    live.model = std::make_shared<SharedWhisperModel>(WhisperModel::shared());
    live.capture = std::make_shared<SoundServerCapture>();
    services.session = Session::make(std::move(live));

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
    counts.info = bridge.info;
    counts.backend = &backend;
    counts.defaults = bridge.defaults;
    counts.loop = bridge.main.get(); // kept alive by the services as long as the counts
    counts.russian = [] { return L10n::russian(); };
    services.stats = std::make_shared<Stats>(std::move(counts));

    std::weak_ptr<Stats> stats = services.stats;
    services.installCommands = [control, stats](const std::shared_ptr<Bridge>& bridge) {
        LinkCommands::install(bridge, {"https://murmelo.app", std::make_shared<GioLinkOpener>(), control,
                                       std::make_shared<ShellSounds>(), [stats] {
                                           if (auto counts = stats.lock()) counts->noteUse();
                                       }});
        LiveCommands::install(bridge, {control, std::make_shared<DesktopAppList>()});
        SystemCommands::install(bridge, {std::make_shared<GtkClipboardPort>(), std::make_shared<GtkSavePanel>(),
                                         std::make_shared<DesktopSettings>(), std::make_shared<FileManagerRevealer>(),
                                         mrmLogURL()});
    };

    // Automation: links and command-line requests reach the session through the same control.
    services.automationSession = control;
    services.automationApps = std::make_shared<DesktopAppList>();
    services.runningApps = std::make_shared<ProcRunningApps>();
    services.automationClipboard = std::make_shared<GtkClipboardPort>();
    return services;
}

} // namespace murmelo::shell
