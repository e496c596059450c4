// The radar on a private PulseAudio daemon: a recording client that names itself like a call
// application gets its offer through the real sound server, the radar's own queue, the host and the
// commands to the bridge, its page and its snapshot.
// The microphone is a null source; applications are parecord processes.
#include "support/FakeBridgePorts.h"
#include "support/FakeMainLoop.h"
#include "support/MemoryDefaults.h"
#include "Murmelo/Radar/RadarHost.h"
#include "Murmelo/Radar/GtkCalloutDesktop.h"

#include "support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

using namespace murmelo;
using namespace murmelo::radar;
using nlohmann::json;

namespace {

std::string output(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    char chunk[256];
    while (fgets(chunk, sizeof chunk, pipe.get())) out += chunk;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A module loaded for one test.
struct Module {
    std::string index;
    explicit Module(const std::string& arguments) { index = output("pactl load-module " + arguments); }
    ~Module() {
        if (!index.empty()) std::system(("pactl unload-module " + index + " >/dev/null 2>&1").c_str());
    }
};

// parecord on the microphone, known to the sound server by the executable name it claims.
class Recorder : public testsupport::audio::ChildProcess {
public:
    explicit Recorder(const std::string& binary)
        : ChildProcess({"parecord", "--device=radar_mic", "--raw", "--property=application.process.binary=" + binary,
                        "--property=application.name=" + binary, "/dev/null"}) {}
    void stop() { ChildProcess::stop(SIGTERM); }
};

// Host, radar and commands over the real server; the shell's main loop is the test's thread.
struct Rig {
    Rig() {
        defaults.set("settings", json{{"radar", true}});
        settings.radar = true;
        Bridge::Services bs;
        bs.main = main;
        bs.clock = std::make_shared<testsupport::FakeBridgeClock>();
        bs.defaults = &defaults;
        bs.session = std::make_shared<testsupport::FakeSession>();
        bs.model = std::make_shared<testsupport::FakeModelHost>();
        bridge = Bridge::make(bs);
        bridge->attach(view, Bridge::ViewRole::main);

        RadarCommands::Hooks ch;
        ch.main = main;
        ch.featureOn = [this] { return bridge->features().count(Bridge::Feature::radar) > 0; };
        ch.settings = [this] { return settings; };
        ch.sendToCallout = [this](const json& e) { callout.push_back(e); };
        ch.now = [] { return std::chrono::steady_clock::now(); };
        ch.defaults = &defaults;
        commands = RadarCommands::make(ch);
        bridge->setHandler(Bridge::Feature::radar,
                           [c = commands](const std::string& cmd, const json& args, Bridge::ViewRole role,
                                          const BridgeReply& reply) { return c->handle(cmd, args, role, reply); });
        bridge->setStateSource(Bridge::StatePart::radar, [c = commands] { return c->state(); });

        RadarHost::Hooks h;
        h.main = main;
        h.addFeature = [this] { bridge->addFeature(Bridge::Feature::radar); };
        h.settings = [this] { return settings; };
        h.sendToMain = [this](const json& e) { bridge->send(e, Bridge::ViewRole::main); };
        h.modelReady = [] { return true; };
        h.popoverShown = [] { return true; }; // the offer goes to the page: no window needed here
        h.sessionStatus = [] { return json{{"state", "idle"}}; };
        h.now = [] { return std::chrono::system_clock::now(); };
        h.log = [this](std::string_view line) { lines.emplace_back(line); };
        host = RadarHost::install(
            h, defaults,
            [this](RadarMode mode) {
                CallRadar::Services s;
                s.main = main;
                s.queue = makeSerialExecutor("mrm.radar");
                s.uptime = systemUptime;
                s.audio = makePulseRadarAudio();
                return CallRadar::make(mode, s);
            },
            std::make_shared<NoCallout>(), commands);
    }
    ~Rig() {
        host->radar()->stop();
    }

    // Runs the main loop until the page got an event of this phase; the seconds it took.
    std::optional<double> waitFor(const std::string& phase, double limit) {
        auto start = std::chrono::steady_clock::now();
        size_t seen = view->events().size();
        while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(limit)) {
            main->run(1, std::chrono::milliseconds(200));
            auto page = view->events();
            for (size_t i = seen; i < page.size(); ++i)
                if (page[i].value("type", "") == "radar" && page[i].value("phase", "") == phase)
                    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        return std::nullopt;
    }

    struct NoCallout final : RadarCallout {
        std::optional<Content> content() const override { return std::nullopt; }
        void showOffer(const json&, const CalloutPlacement&) override {}
        void showEnded(const json&) override {}
        void hide(bool) override {}
        CalloutPlacement currentPlacement() const override { return {}; }
        void sizeToHeight(double) override {}
        void announce(const std::string&) override {}
    };

    std::shared_ptr<testsupport::FakeMainLoop> main = std::make_shared<testsupport::FakeMainLoop>();
    testsupport::MemoryDefaults defaults;
    Settings settings;
    std::shared_ptr<Bridge> bridge;
    std::shared_ptr<testsupport::FakeWebView> view = std::make_shared<testsupport::FakeWebView>();
    std::shared_ptr<RadarCommands> commands;
    std::shared_ptr<RadarHost> host;
    std::vector<json> callout;
    std::vector<std::string> lines;
};

TEST(RadarPulse, AMeetingRecorderIsOfferedAfterThreeSecondsAndWithdrawnWhenItQuits) {
    Module mic("module-null-source source_name=radar_mic");
    ASSERT_FALSE(mic.index.empty());
    Rig rig;
    Recorder zoom("zoom");
    ASSERT_TRUE(zoom.running());
    auto took = rig.waitFor("offer", 15);
    ASSERT_TRUE(took);
    EXPECT_GE(*took, 2.5);
    json offer = rig.bridge->state()["radar"];
    EXPECT_EQ(offer["name"], "Zoom");
    EXPECT_EQ(offer["appId"], "us.zoom.xos");
    EXPECT_EQ(offer["kind"], "call");
    EXPECT_EQ(rig.view->events().back()["offer"], offer);

    // The recorder quits: the application is gone, so the offer goes at once instead of after the
    // microphone's 5 s off.
    zoom.stop();
    auto gone = rig.waitFor("withdrawn", 15);
    ASSERT_TRUE(gone);
    EXPECT_LT(*gone, 2);
    EXPECT_TRUE(rig.bridge->state()["radar"].is_null());
}

TEST(RadarPulse, ABrowserRecorderWaitsEightSeconds) {
    Module mic("module-null-source source_name=radar_mic");
    ASSERT_FALSE(mic.index.empty());
    Rig rig;
    Recorder firefox("firefox");
    auto took = rig.waitFor("offer", 20);
    ASSERT_TRUE(took);
    EXPECT_GE(*took, 7.5);
    EXPECT_EQ(rig.bridge->state()["radar"]["appId"], "org.mozilla.firefox");
    EXPECT_EQ(rig.bridge->state()["radar"]["kind"], "browser");
}

} // namespace
