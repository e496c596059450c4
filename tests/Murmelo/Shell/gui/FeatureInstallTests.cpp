// The radar, captions and translation installers in a real GTK session (scripts/with-xvfb): the real
// bridge and web views on the contract page, the real session over fake capture and a fake model,
// a scripted sound server for the radar and a translator whose pair sessions the test holds.
#include "Murmelo/Bridge/DesktopAdapters.h"
#include "Murmelo/Bridge/WebViewBridge.h"
#include "Murmelo/Captions/GtkCaptionsDesktop.h"
#include "Murmelo/Captions/X11KeyGrabber.h"
#include "Murmelo/Radar/RadarApps.h"
#include "Murmelo/Radar/GtkCalloutDesktop.h"
#include "Murmelo/Radar/RadarFakes.h"
#include "MurmeloCore/Shell/StatusMenu.h"
#include "Platform/Dispatch/MainQueue.h"
#include "support/DelegateRig.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

using namespace murmelo;
using nlohmann::json;

namespace {

bool pumpUntil(const std::function<bool()>& done, double seconds = 30) { return testsupport::gui::runUntil(done, seconds); }

// A pair session that holds its batches until it is stopped.
class HeldPair final : public PairSession {
public:
    bool alive() const override { return alive_; }
    void run(std::vector<TranslationRow>, Done done) override { waiting.push_back(std::move(done)); }
    void stop() override {
        if (!alive_) return;
        alive_ = false;
        ++stops;
        auto jobs = std::move(waiting);
        waiting.clear();
        for (auto& done : jobs) done(TranslationError{TranslationError::Kind::stopped, ""});
    }
    std::vector<Done> waiting;
    int stops = 0;

private:
    bool alive_ = true;
};

// What a view's page posted: the contract page reports "shown" and every event it gets.
struct Seen {
    Bridge::ViewRole role;
    json event;
};

class FeatureInstall : public testsupport::gui::LiveDelegateRig {
protected:
    void TearDown() override {
        if (session) {
            session->stop();
            pumpUntil([&] { return session->currentStatus().value("state", "") == "idle"; });
        }
        delegate.reset();
        pumpUntil([] { return false; }, 0);
        platform::dispatch::MainQueue::setDispatcher({});
    }

    // The delegate over the real session; `features`: with the radar's, the captions' and the
    // translator's services.
    void launch(bool features, json settings = json::object()) {
        platform::dispatch::MainQueue::setDispatcher([main = main](platform::dispatch::MainQueue::Work work) {
            main->post(std::move(work));
        });
        modelHost->isDownloaded = true;
        auto services = liveServices("murmelo_features_");
        // The library's own paths at the quit and in the radar are other tests'.
        services.library = nullptr;
        auto control = std::make_shared<LiveSessionControl>(session);
        services.bridge.session = control;
        if (features) {
            services.radarAudio = audio;
            services.calloutDesktop = std::make_shared<radar::GtkCalloutDesktop>();
            services.liveControl = control;
            services.findCallApp = [this](const std::string& id) { return radar::RadarApps::find(id, callApps, nullptr); };
            services.captionsDesktop = std::make_shared<captions::GtkCaptionsDesktop>();
            services.captionsKeys = std::make_shared<captions::X11KeyGrabber>();
            services.translatorServices = [this](std::shared_ptr<MainExecutor>) {
                Translator::Services s;
                s.query = [](const std::string& source, const std::string& target) {
                    return source == "en" && target == "de" ? TranslationPairStatus::installed : TranslationPairStatus::unsupported;
                };
                s.supportedCodes = [] { return std::vector<std::string>{"de", "en"}; };
                s.makeSession = [this](const std::string&, const std::string&) {
                    pairs.push_back(std::make_shared<HeldPair>());
                    return pairs.back();
                };
                return s;
            };
        }
        defaults.set("settings", settings);
        launchWith(std::move(services));
        // The contract page's own commands, from every view (before any page has loaded).
        delegate->bridge()->setHandler(Bridge::Feature::notes, [this](const std::string& cmd, const json& args,
                                                                      Bridge::ViewRole role, const BridgeReply& reply) {
            if (cmd != "shown" && cmd != "event") return false;
            if (cmd == "shown") shownIn.push_back(role);
            if (cmd == "event") seen.push_back({role, args});
            reply.value(nullptr);
            return true;
        });
    }

    // A command as a view's page sends it; answers the reply.
    std::pair<std::optional<json>, std::optional<std::string>> ask(const std::string& cmd, const json& args,
                                                                   Bridge::ViewRole role = Bridge::ViewRole::main) {
        bool done = false;
        std::pair<std::optional<json>, std::optional<std::string>> answer;
        delegate->bridge()->handle(cmd, args, role,
                                   BridgeReply(cmd, [&](std::optional<json> value, std::optional<std::string> error) {
                                       answer = {std::move(value), std::move(error)};
                                       done = true;
                                   }, main));
        EXPECT_TRUE(pumpUntil([&] { return done; })) << cmd << " got no reply";
        return answer;
    }

    // What a satellite page posts, through its real web view.
    void postFrom(Bridge::ViewRole role, const json& message) {
        auto view = delegate->bridge()->view(role);
        ASSERT_NE(view, nullptr);
        view->evaluateScript("window.webkit.messageHandlers.mrm.postMessage(" + message.dump() + ")");
    }

    GtkWidget* viewWindow(Bridge::ViewRole role) {
        auto view = std::dynamic_pointer_cast<WebViewBridge>(delegate->bridge()->view(role));
        return view ? gtk_widget_get_toplevel(view->view().widget()) : nullptr;
    }

    bool sawEvent(Bridge::ViewRole role, const std::function<bool(const json&)>& match) {
        for (const auto& s : seen)
            if (s.role == role && match(s.event)) return true;
        return false;
    }

    void goLive() {
        std::thread start([this] { session->start({"org.example.Player", false, {"en"}}); });
        EXPECT_TRUE(pumpUntil([&] { return delegate->live(); })) << "the delegate never heard of the live session";
        start.join();
    }

    std::shared_ptr<radartest::FakeRadarAudio> audio = std::make_shared<radartest::FakeRadarAudio>();
    std::vector<AudioAppGroup> callApps;
    std::vector<std::shared_ptr<HeldPair>> pairs;
    std::vector<Bridge::ViewRole> shownIn;
    std::vector<Seen> seen;
};

} // namespace

TEST_F(FeatureInstall, WithoutTheirServicesNothingIsInstalled) {
    launch(false, {{"radar", true}, {"captions", true}});
    const auto& features = delegate->bridge()->features();
    for (auto feature : {Bridge::Feature::radar, Bridge::Feature::captions, Bridge::Feature::translate})
        EXPECT_FALSE(features.contains(feature)) << Bridge::name(feature);
    EXPECT_EQ(ask("translationStatus", {{"source", "en"}, {"target", "de"}}).second, "unknown command translationStatus");
    shell::StatusMenuState menu;
    delegate->radarMenuRows(menu);
    delegate->captionsMenuRows(menu);
    EXPECT_TRUE(menu.radarOffer.empty() && menu.radar.empty() && menu.captions.empty());
    goLive();
    pumpUntil([] { return false; }, 1);
    EXPECT_EQ(delegate->bridge()->view(Bridge::ViewRole::captions), nullptr);
    delegate->terminate();
    EXPECT_TRUE(ended);
}

TEST_F(FeatureInstall, ACallOfferReachesTheCalloutAndAcceptedStartsTheSession) {
    // Zoom has the microphone while the panel is closed: after 3 s the offer goes to the callout.
    audio->apps = {radartest::FakeRadarAudio::app("zoom", true, false, "zoom")};
    callApps = {{"zoom", "Zoom", true, {9}, std::nullopt}};
    capture->apps = callApps;
    launch(true, {{"radar", true}});
    ASSERT_TRUE(delegate->bridge()->features().contains(Bridge::Feature::radar));
    shell::StatusMenuState menu;
    delegate->radarMenuRows(menu);
    ASSERT_EQ(menu.radar.size(), 1u);
    EXPECT_EQ(menu.radar[0].title, "Offer to Transcribe Calls");
    EXPECT_TRUE(menu.radar[0].checked);

    ASSERT_TRUE(pumpUntil([&] {
        return sawEvent(Bridge::ViewRole::callout, [](const json& e) { return e.value("phase", "") == "offer"; });
    })) << "the offer never reached the callout page";
    for (const auto& s : seen)
        if (s.role == Bridge::ViewRole::callout && s.event.value("phase", "") == "offer") {
            EXPECT_EQ(s.event["offer"]["appId"], "us.zoom.xos");
            EXPECT_EQ(s.event["offer"]["name"], "Zoom");
            EXPECT_EQ(s.event["offer"]["kind"], "call");
        }
    EXPECT_EQ(delegate->bridge()->state()["radar"]["appId"], "us.zoom.xos");
    delegate->radarMenuRows(menu);
    ASSERT_EQ(menu.radarOffer.size(), 3u);
    EXPECT_EQ(menu.radarOffer[0].title, "Transcribe Call (Zoom)");

    // The page reports its height: the callout comes up that tall, even though the page is taller.
    GtkWidget* callout = viewWindow(Bridge::ViewRole::callout);
    ASSERT_NE(callout, nullptr);
    postFrom(Bridge::ViewRole::callout, {{"cmd", "calloutSize"}, {"args", {{"height", 90}}}});
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_visible(callout); })) << "the callout never showed";
    int width = 0, height = 0;
    EXPECT_TRUE(pumpUntil([&] {
        gtk_window_get_size(GTK_WINDOW(callout), &width, &height);
        return width == 300 && height == 90;
    }, 5)) << width << " × " << height;

    // The panel opens: the offer moves into the page; it closes: the offer goes back to the callout.
    auto offers = [&](Bridge::ViewRole role) {
        return std::count_if(seen.begin(), seen.end(), [&](const Seen& s) {
            return s.role == role && s.event.value("type", "") == "radar" && s.event.value("phase", "") == "offer";
        });
    };
    delegate->show();
    EXPECT_FALSE(gtk_widget_get_visible(callout));
    EXPECT_TRUE(pumpUntil([&] { return offers(Bridge::ViewRole::main) == 1; })) << "the page never got the offer";
    delegate->closePanel();
    EXPECT_TRUE(pumpUntil([&] { return offers(Bridge::ViewRole::callout) == 2; })) << "the offer never went back";
    postFrom(Bridge::ViewRole::callout, {{"cmd", "calloutSize"}, {"args", {{"height", 90}}}});
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_visible(callout); })) << "the callout never came back";

    // Accepted in the callout: the session starts on Zoom as the sound server lists it, announced to
    // the page as the radar's.
    postFrom(Bridge::ViewRole::callout, {{"cmd", "radarAnswer"}, {"args", {{"action", "accept"}}}});
    ASSERT_TRUE(pumpUntil([&] { return delegate->live(); })) << "the accepted offer started no session";
    EXPECT_EQ(session->currentStatus().value("appName", ""), "Zoom");
    EXPECT_EQ(delegate->bridge()->settings().appId, "zoom");
    EXPECT_TRUE(pumpUntil([&] {
        return sawEvent(Bridge::ViewRole::main, [](const json& e) {
            return e.value("type", "") == "sessionStart" && e.value("origin", "") == "radar";
        });
    }));
    EXPECT_TRUE(pumpUntil([&] { return !delegate->bridge()->view(Bridge::ViewRole::callout) || !gtk_widget_get_visible(callout); }))
        << "the callout stayed up after the answer";
    EXPECT_NE(std::find(logged.begin(), logged.end(), "radar: transcribe us.zoom.xos"), logged.end());

    // Turned off from the menu.
    EXPECT_TRUE(delegate->radarMenuAction("radarToggle"));
    EXPECT_FALSE(delegate->bridge()->settings().radar);
    menu = {};
    delegate->radarMenuRows(menu);
    ASSERT_EQ(menu.radar.size(), 1u);
    EXPECT_FALSE(menu.radar[0].checked);
    EXPECT_FALSE(delegate->radarMenuAction("captionsToggle"));
}

TEST_F(FeatureInstall, CaptionsShowTheirViewWhileLiveAndQuitReleasesThem) {
    launch(true, {{"captions", false}, {"translateTo", "de"}});
    ASSERT_TRUE(delegate->bridge()->features().contains(Bridge::Feature::captions));
    goLive();
    EXPECT_TRUE(pumpUntil([&] { return delegate->bridge()->state()["captionsHotkey"] == "Alt+Shift+C"; }))
        << "the hot key is not held while live";
    EXPECT_EQ(delegate->bridge()->view(Bridge::ViewRole::captions), nullptr);

    // Turned on from the menu during the session: the bar shows the "#captions" view.
    shell::StatusMenuState menu;
    delegate->captionsMenuRows(menu);
    ASSERT_FALSE(menu.captions.empty());
    EXPECT_EQ(menu.captions[0].title, "Subtitles Over Apps");
    EXPECT_FALSE(menu.captions[0].checked);
    EXPECT_EQ(menu.captions[0].key, "Alt+Shift+C");
    EXPECT_TRUE(delegate->captionsMenuAction(menu.captions[0].action));
    EXPECT_TRUE(delegate->bridge()->settings().captions);
    ASSERT_TRUE(pumpUntil([&] { return viewWindow(Bridge::ViewRole::captions) != nullptr; }))
        << "no captions view was attached";
    GtkWidget* bar = viewWindow(Bridge::ViewRole::captions);
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_visible(bar); })) << "the captions window never showed";
    EXPECT_TRUE(pumpUntil([&] { return std::count(shownIn.begin(), shownIn.end(), Bridge::ViewRole::captions) == 1; }))
        << "the captions page never loaded";

    // Translation answers through the installed feature; a request in flight waits on its pair.
    EXPECT_EQ(ask("translationStatus", {{"source", "en"}, {"target", "de"}}).first, "installed");
    bool translated = false;
    delegate->bridge()->handle("translateRows",
                               {{"target", "de"}, {"rows", json::array({{{"id", "r1"}, {"text", "Good morning"}, {"lang", "en"}}})}},
                               Bridge::ViewRole::main,
                               BridgeReply("translateRows", [&](std::optional<json>, std::optional<std::string>) { translated = true; }, main));
    ASSERT_TRUE(pumpUntil([&] { return !pairs.empty() && !pairs[0]->waiting.empty(); })) << "no pair session ran";

    // Quitting releases the key, takes the bar down and stops the translation before the session.
    delegate->terminate();
    EXPECT_TRUE(ended);
    EXPECT_EQ(pairs[0]->stops, 1);
    EXPECT_TRUE(pumpUntil([&] { return translated; }));
    EXPECT_EQ(delegate->bridge()->view(Bridge::ViewRole::captions), nullptr);
    EXPECT_EQ(delegate->bridge()->state()["captionsHotkey"], nullptr);
}
