/*
 * Builds an automation host whose ports read from and write to plain members of the test class. A
 * test sets the inputs there, triggers the host, pumps the main loop where a reply is posted, and
 * then reads the recorded effects back. SetUp() prepares only the bridge side, so host stays null
 * until the test calls makeHost(). What the page would see is taken from the events recorded by
 * the main view, and the page's answers go back in through the bridge.
 */
#pragma once
// An automation host over a real bridge whose ports are fakes: a hand-pumped main loop with its
// manual clock, fake views, and a session, sound list, library and clipboard the test drives.
#include "../Bridge/BridgeFixture.h"
#include "Murmelo/Automation/AutomationHost.h"

#include <map>
#include <tuple>

namespace automationtest {

using nlohmann::json;
using murmelo::AutomationAnswer;
using murmelo::AutomationHost;
using murmelo::AutomationRequest;
using Controller = murmelo::AutomationController;

class RecordingClipboard final : public murmelo::ClipboardPort {
public:
    void setText(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

struct Start {
    std::string appId;
    bool mic;
    std::string origin;
    friend bool operator==(const Start&, const Start&) = default;
};

class AutomationHostTest : public bridgetest::BridgeTest {
protected:
    // The fakes move the state no further than "starting" or "stopping"; a test that needs "live"
    // sets it here itself.
    Controller::SessionInfo sessionInfo;
    std::vector<Controller::ListenApp> apps;
    std::vector<Start> starts;
    int stops = 0;
    std::optional<Controller::Record> newest;
    std::map<std::string, std::string> notes;
    std::vector<bool> requestOpen;
    bool popover = true;
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    std::shared_ptr<AutomationHost> host;

    void SetUp() override { make(); }

    // The lambdas capture this and read the members at each call, so a test may change apps,
    // newest or notes after the host is made. The clipboard is the exception: its pointer is
    // copied here, and a replaced member would not reach the host.
    void makeHost() {
        AutomationHost::Ports p;
        p.listenApps = [this] { return apps; };
        p.session = [this] { return sessionInfo; };
        p.start = [this](const std::string& id, bool mic, std::string_view origin) {
            starts.push_back({id, mic, std::string(origin)});
            sessionInfo.state = "starting";
        };
        p.stop = [this] {
            ++stops;
            sessionInfo.state = "stopping";
        };
        p.popoverShown = [this] { return popover; };
        p.clipboard = clipboard;
        // The library answers on a later turn of the main loop, as the real one does.
        p.newest = [this](std::function<void(std::optional<Controller::Record>)> done) {
            main->post([this, done] { done(newest); });
        };
        p.markdown = [this](const std::string& id, std::function<void(std::string)> done) {
            // Looking with count() first gives an unknown id an empty note without adding an entry
            // to the map.
            main->post([this, id, done] { done(notes.count(id) ? notes[id] : std::string()); });
        };
        p.requestOpen = [this](bool open) { requestOpen.push_back(open); };
        p.log = [this](const std::string& line) { logged.push_back(line); };
        host = AutomationHost::make({main, main->clock, &defaults, bridge, std::move(p)});
    }

    std::vector<json> events(std::string_view type) const {
        std::vector<json> out;
        for (const auto& event : mainView->events()) {
            if (event.value("type", "") == type) out.push_back(event);
        }
        return out;
    }
    // The open card as the page last saw it.
    json lastCard() const {
        // Null means either that no card was ever shown or that the last event took the card off.
        const auto asks = events("ask");
        return asks.empty() ? json() : asks.back()["ask"];
    }
    bridgetest::Answer answerCard(const std::string& answer, bool wait = false) {
        // A card must be open: value() throws on a null card. The id is read at this moment, so
        // the answer always goes to the newest card.
        json args = {{"id", lastCard().value("id", "")}, {"answer", answer}, {"wait", wait}};
        return ask(json{{"cmd", "ask:answer"}, {"args", args}}.dump());
    }
    size_t count(const std::string& line) const { return std::ranges::count(logged, line); }
};

} // namespace automationtest
