// The automation in the real delegate (scripts/with-xvfb): links and command-line requests reach the
// host through the delegate, the cards reach the page (the fixture page posts every event back as
// "event") and the page's answers come through the bridge. The session is the real one over fake
// capture and a fake model; the library is the real one in a temporary folder.
#include "Murmelo/Bridge/DesktopAdapters.h"
#include "Murmelo/Bridge/LiveCommands.h"
#include "support/DelegateRig.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <future>
#include <set>

using namespace murmelo;
using nlohmann::json;
using testsupport::gui::runFor;
using testsupport::gui::runUntil;

// For both test files of this program.
extern "C" const char* __lsan_default_suppressions() { return testsupport::gui::delegateLeakSuppressions; }

namespace {

class RecordingClipboard final : public ClipboardPort {
public:
    void setText(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

class AutomationDelegate : public testsupport::gui::LiveDelegateRig {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LiveDelegateRig::SetUp());
        const AudioAppGroup zoom{"us.zoom.Zoom", "Zoom", true, {7, 8}, std::nullopt};
        capture->apps = {zoom};
        apps->groups = {zoom};
        modelHost->isDownloaded = true;
        auto services = liveServices("murmelo_automation_");
        auto control = std::make_shared<LiveSessionControl>(session);
        services.bridge.session = control;
        // The page's own start and stop, as the program installs them.
        services.installCommands = [control, apps = apps](const std::shared_ptr<Bridge>& bridge) {
            LiveCommands::install(bridge, {control, apps});
        };
        services.automationSession = control;
        services.automationApps = apps;
        services.automationClipboard = clipboard;
        make(std::move(services));
    }

    void TearDown() override {
        if (HasFailure()) {
            for (const auto& line : logged) std::fprintf(stderr, "log: %s\n", line.c_str());
            for (const auto& event : pageEvents) std::fprintf(stderr, "page: %s\n", event.dump().substr(0, 200).c_str());
        }
        if (session) session->stop();
        if (session) session->queue()->sync([] {});
        delegate.reset();
        runFor(0.05);
    }

    void launch() {
        delegate->launch();
        delegate->bridge()->setCommand("event", [this](const json& event, const BridgeReply& reply) {
            pageEvents.push_back(event);
            reply.value(nullptr);
        });
        // The page listens once its "shown" is answered; events before that do not reach it.
        bool listening = false;
        delegate->bridge()->setCommand("shown", [&listening](const json&, const BridgeReply& reply) {
            listening = true;
            reply.value(nullptr);
        });
        ASSERT_TRUE(runUntil([&] { return listening; })) << "the page never loaded";
        runFor(0.1);
        delegate->bridge()->setCommand("shown", [](const json&, const BridgeReply& reply) { reply.value(nullptr); });
    }

    // A command as the page sends it; answers once the reply came.
    void command(const std::string& cmd, const json& args) {
        bool replied = false;
        delegate->bridge()->handle(cmd, args, Bridge::ViewRole::main,
                                   BridgeReply(cmd, [&](std::optional<json>, std::optional<std::string>) { replied = true; }, main));
        EXPECT_TRUE(runUntil([&] { return replied; })) << cmd;
    }

    // The newest card event the page saw, once it is a card not seen before.
    json newCard() {
        auto last = [this]() -> json {
            for (auto it = pageEvents.rbegin(); it != pageEvents.rend(); ++it)
                if (it->value("type", "") == "ask") return (*it)["ask"];
            return nullptr;
        };
        EXPECT_TRUE(runUntil([&] { return last().is_object() && !cardsSeen.contains(last().value("id", "")); }))
            << "no new card on the page";
        json card = last();
        if (card.is_object()) cardsSeen.insert(card.value("id", ""));
        return card;
    }
    size_t lines(const std::string& line) const { return std::ranges::count(logged, line); }
    std::string state() { return session->currentStatus().value("state", ""); }

    // A finished live record with one final row.
    void recordOf(const std::string& text) {
        auto started = std::async(std::launch::async, [this] { session->start({"us.zoom.Zoom", false, {"en"}}); });
        ASSERT_TRUE(runUntil([&] { return delegate->live(); }));
        started.get();
        session->queue()->sync([&] {
            model->engines.back()->delegate()->engine(Row{"r1", Source::app, 0, 1.5, text, true, std::nullopt});
        });
        session->stop();
        ASSERT_TRUE(runUntil([&] { return state() == "idle"; }));
        library->waitForStore();
    }

    AutomationAnswer run(const AutomationRequest& request, const std::string& answer) {
        // Shared: an answer may come after a failed test has left this frame.
        auto got = std::make_shared<std::optional<AutomationAnswer>>();
        delegate->runAutomation(request, [got](AutomationAnswer a) { *got = std::move(a); });
        json card = newCard();
        EXPECT_TRUE(card.is_object()) << card;
        if (!card.is_object()) return {};
        command("ask:answer", {{"id", card["id"]}, {"answer", answer}});
        EXPECT_TRUE(runUntil([&] { return got->has_value(); }));
        return got->value_or(AutomationAnswer{});
    }

    std::shared_ptr<testsupport::FakeAppList> apps = std::make_shared<testsupport::FakeAppList>();
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    std::vector<json> pageEvents;
    std::set<std::string> cardsSeen;
};

} // namespace

TEST_F(AutomationDelegate, LinksBeforeInstallationWaitAndTheFirstTenAreHandledOnceInOrder) {
    std::vector<std::string> links;
    for (int i = 1; i <= 11; ++i) links.push_back("murmelo://start?app=a" + std::to_string(i));
    links.push_back("file:///tmp/talk.wav");
    EXPECT_EQ(delegate->openLinks(links), std::vector<std::string>{"file:///tmp/talk.wav"}) << "files are not links";
    EXPECT_TRUE(std::ranges::none_of(logged, [](const std::string& l) { return l.starts_with("automation:"); }));

    ASSERT_NO_FATAL_FAILURE(launch());
    // Each link is handled once, whatever became of it; the eleventh never came in.
    std::vector<std::string> handled;
    for (const auto& line : logged) {
        if (!line.starts_with("automation: start a")) continue;
        auto label = line.substr(std::string("automation: ").size(), line.find(" from ") - std::string("automation: ").size());
        // A link that asks and is then refused (another card is open) gives two lines.
        if (handled.empty() || handled.back() != label) handled.push_back(label);
    }
    std::vector<std::string> expected;
    for (int i = 1; i <= 10; ++i) expected.push_back("start a" + std::to_string(i));
    EXPECT_EQ(handled, expected);
    EXPECT_LT(std::ranges::find_if(logged, [](const std::string& l) { return l.starts_with("automation: start a1 "); }),
              std::ranges::find(logged, "shell: launched"))
        << "handled at launch, before the first-launch panel";

    // Once delivered, a link goes straight to the host.
    EXPECT_TRUE(delegate->openLinks({"MURMELO://toggle"}).empty());
    EXPECT_EQ(std::ranges::count_if(logged, [](const std::string& l) { return l.starts_with("automation: toggle from unknown ("); }), 1)
        << "handled (here limited: five links in ten seconds)";
}

TEST_F(AutomationDelegate, AStartLinkAsksOnThePageTheAnswerStartsAndTheStopLinkStopsWithoutAsking) {
    ASSERT_NO_FATAL_FAILURE(launch());
    std::vector<bool> requestOpen;
    delegate->setAutomationRequestHook([&](bool open) { requestOpen.push_back(open); });
    delegate->show();
    ASSERT_TRUE(runUntil([&] { return delegate->panelShown(); }));

    EXPECT_TRUE(delegate->openLinks({"murmelo://start?app=zoom"}).empty());
    EXPECT_EQ(lines("automation: start zoom from unknown (ask)"), 1u);
    json card = newCard();
    ASSERT_TRUE(card.is_object()) << card;
    EXPECT_EQ(card["kind"], "start");
    EXPECT_EQ(card["appId"], "us.zoom.Zoom");
    EXPECT_EQ(card["allowAlways"], false) << "no sender: never offered";
    EXPECT_TRUE(delegate->automationRequestOpen()) << "a card on the shown popover";
    EXPECT_EQ(requestOpen, std::vector<bool>{true});

    // The page's other automation commands: the trusted list in the snapshot, and forgetting it.
    EXPECT_EQ(delegate->bridge()->state()["automation"]["trusted"], json::array());
    command("automation:forget", json::object());
    EXPECT_EQ(lines("automation: allowed apps forgotten"), 1u);

    // The popover closes: the card is no longer on screen.
    delegate->closePanel();
    EXPECT_FALSE(delegate->automationRequestOpen());
    delegate->show();
    EXPECT_TRUE(delegate->automationRequestOpen());

    // The page answers, then starts with its own command, as the real page does.
    command("ask:answer", {{"id", card["id"]}, {"answer", "once"}});
    EXPECT_EQ(lines("automation: start card from unknown (run: once)"), 1u);
    command("start", {{"appId", card["appId"]}, {"mic", false}});
    ASSERT_TRUE(runUntil([&] { return delegate->live(); })) << state();
    EXPECT_EQ(capture->targets.size(), 1u);

    const size_t seen = pageEvents.size();
    EXPECT_TRUE(delegate->openLinks({"murmelo://stop"}).empty());
    EXPECT_EQ(lines("automation: stop from unknown (run)"), 1u);
    ASSERT_TRUE(runUntil([&] { return state() == "idle"; }));
    runFor(0.2);
    for (size_t i = seen; i < pageEvents.size(); ++i)
        if (pageEvents[i].value("type", "") == "ask") {
            EXPECT_TRUE(pageEvents[i]["ask"].is_null()) << pageEvents[i];
        }
}

TEST_F(AutomationDelegate, CommandLineRequestsAskFirstRefusedGiveNothingAnsweredRun) {
    ASSERT_NO_FATAL_FAILURE(launch());
    recordOf("the quarterly numbers look fine");

    // Latest as Markdown: refused, nothing; answered, the newest record's note.
    AutomationRequest latest;
    latest.op = AutomationRequest::Op::latest;
    latest.format = AutomationRequest::Format::markdown;
    auto refused = run(latest, "dismiss");
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.text.empty());
    EXPECT_NE(refused.exitStatus(), 0);
    EXPECT_EQ(lines("automation: latest from unknown (ask)"), 1u);

    auto answered = run(latest, "once");
    ASSERT_TRUE(answered.ok) << answered.error;
    std::promise<std::optional<std::string>> note;
    library->newestRecord([&](std::optional<library::Transcripts::Found> found) {
        library->exportRecord(found->meta.id, library::Transcripts::ExportFormat::md,
                              [&](std::optional<std::string> text) { note.set_value(text); });
    });
    auto expected = note.get_future().get();
    ASSERT_TRUE(expected);
    EXPECT_EQ(answered.text, *expected);
    EXPECT_NE(answered.text.find("the quarterly numbers look fine"), std::string::npos) << answered.text;
    EXPECT_TRUE(clipboard->texts.empty()) << "the text goes to the asking process only";

    // Start: asks, and the answer starts a session through the host.
    AutomationRequest start;
    start.app = "zoom";
    auto started = run(start, "once");
    EXPECT_TRUE(started.ok) << started.error;
    ASSERT_TRUE(runUntil([&] { return delegate->live(); })) << state();

    // A second request while one waits is answered at once, without text.
    AutomationRequest stop;
    stop.op = AutomationRequest::Op::stopAndGet;
    auto first = std::make_shared<std::optional<AutomationAnswer>>();
    std::optional<AutomationAnswer> second;
    delegate->runAutomation(stop, [first](AutomationAnswer a) { *first = std::move(a); });
    delegate->runAutomation(stop, [&](AutomationAnswer a) { second = std::move(a); });
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->ok);
    EXPECT_FALSE(first->has_value());

    // Quitting answers the waiting request.
    delegate->terminate();
    ASSERT_TRUE(first->has_value());
    EXPECT_FALSE((*first)->ok);
    EXPECT_TRUE((*first)->text.empty());
}

TEST_F(AutomationDelegate, WithoutSessionControlNothingIsTaken) {
    shell::AppServices services;
    services.bridge.main = main;
    services.bridge.clock = std::make_shared<SystemClock>();
    services.bridge.defaults = &defaults;
    services.bridge.session = std::make_shared<SessionPort>(session);
    services.bridge.model = modelHost;
    services.pageFolder = std::filesystem::path(MURMELO_SOURCE_DIR) / "tests/fixtures/web";
    services.trayId = "murmelo_automation_bare";
    shell::AppDelegate bare(std::move(services));
    EXPECT_EQ(bare.openLinks({"murmelo://stop"}), std::vector<std::string>{"murmelo://stop"});
    bare.launch();
    EXPECT_FALSE(bare.bridge()->features().contains(Bridge::Feature::automation));
    std::optional<AutomationAnswer> answer;
    bare.runAutomation(AutomationRequest{}, [&](AutomationAnswer a) { answer = std::move(a); });
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
}
