#pragma once
// What the gui tests that run an AppDelegate in this process share: a home of the program's own,
// the services every delegate needs and, for most, the real session over fake capture and a fake
// model with the real library in that home. A fixture derives from the rig and adds its own services
// between `delegateServices()` (or `liveServices()`) and `launchWith()`.
#include "Murmelo/Bridge/BridgeSystem.h"
#include "Murmelo/Library/LiveRecords.h"
#include "Murmelo/Library/Transcripts.h"
#include "Murmelo/Live/Session.h"
#include "Murmelo/Shared/GLibMainExecutor.h"
#include "Murmelo/Shell/AppDelegate.h"
#include "support/FakeBridgePorts.h"
#include "support/FakeSessionServices.h"
#include "support/GuiTest.h"
#include "support/MemoryDefaults.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport::gui {

// What the web views and the desktop libraries leave behind, for the leak checker: the one file of a
// program that defines `__lsan_default_suppressions` answers this.
inline constexpr const char* delegateLeakSuppressions =
    "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libwebkit2gtk-4.1.so\n"
    "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libayatana\nleak:libdbusmenu\nleak:libgio-2.0.so\nleak:libglib-2.0.so\n";

class DelegateRig : public ::testing::Test {
protected:
    // One home for the whole program, kept to its end: the shared library's root is fixed at its
    // first use, whichever suite that is.
    static void SetUpTestSuite() {
        static const OwnHome home("delegate-rig");
        // The program's own log goes below the state folder.
        static const bool state = [] {
            std::filesystem::create_directories(home.folder() / "state");
            return setenv("XDG_STATE_HOME", (home.folder() / "state").c_str(), 1) == 0;
        }();
        (void)state;
    }

    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/with-xvfb"; }

    // The contract page, the memory defaults, a fake model host, the log into `logged` and a tray
    // item of its own; the main executor, the clock and the session port are the fixture's.
    murmelo::shell::AppServices delegateServices(const std::string& trayPrefix) {
        murmelo::shell::AppServices s;
        s.bridge.defaults = &defaults;
        s.bridge.model = modelHost;
        s.pageFolder = std::filesystem::path(MURMELO_SOURCE_DIR) / "tests/fixtures/web";
        s.args = {"murmelo"};
        s.endRunLoop = [this] { ended = true; };
        s.log = [this](std::string_view line) {
            std::lock_guard guard(logLock);
            logged.emplace_back(line);
        };
        s.trayId = trayPrefix + std::to_string(++count);
        return s;
    }

    // Made, not launched: a test may hand it work before its launch.
    void make(murmelo::shell::AppServices s) {
        defaults.set("launchedBefore", true);
        delegate = std::make_unique<murmelo::shell::AppDelegate>(std::move(s));
    }

    void launchWith(murmelo::shell::AppServices s) {
        make(std::move(s));
        delegate->launch();
    }

    bool wasLogged(const std::string& line) {
        std::lock_guard guard(logLock);
        return std::find(logged.begin(), logged.end(), line) != logged.end();
    }

    static inline int count = 0;
    MemoryDefaults defaults;
    std::shared_ptr<FakeModelHost> modelHost = std::make_shared<FakeModelHost>();
    std::mutex logLock;
    std::vector<std::string> logged;
    bool ended = false;
    std::unique_ptr<murmelo::shell::AppDelegate> delegate;
};

// The delegate over the real session on fake capture and a fake model, with the real library.
class LiveDelegateRig : public DelegateRig {
protected:
    // The session is made here, so that what the capture offers is set before; the page reaches it
    // through a plain SessionPort unless the fixture puts another port in.
    murmelo::shell::AppServices liveServices(const std::string& trayPrefix) {
        library = murmelo::library::Transcripts::shared();
        session = murmelo::Session::make({murmelo::library::sessionTranscripts(library), std::make_shared<FakeRefusals>(), nullptr,
                                          model, capture, nullptr, [] { return std::vector<std::string>{"en-US"}; }});
        auto s = delegateServices(trayPrefix);
        s.bridge.main = main;
        s.bridge.clock = std::make_shared<murmelo::SystemClock>();
        s.bridge.session = std::make_shared<murmelo::SessionPort>(session);
        s.session = session;
        s.library = library;
        return s;
    }

    std::shared_ptr<murmelo::GLibMainExecutor> main = std::make_shared<murmelo::GLibMainExecutor>();
    std::shared_ptr<murmelo::library::Transcripts> library;
    std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
    std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
    std::shared_ptr<murmelo::Session> session;
};

} // namespace testsupport::gui
