/*
 * Gives tests a bridge whose surroundings they control and turns its replies into values they can
 * compare. services() bundles the fakes, and make() builds the bridge from that bundle and
 * attaches the three views; a test that needs another service changes the bundle and builds the
 * bridge itself. post() hands a message over and returns a list that fills as the main loop is
 * pumped, while ask() pumps it at once and returns the reply. The bridge is null until one is
 * built, so post() and ask() must come after that.
 */
#pragma once
// A bridge over fakes: a hand-pumped main loop, fake views, session, model host and backend.
#include "Murmelo/Bridge/Bridge.h"
#include "support/FakeBridgePorts.h"
#include "support/FakeMainLoop.h"
#include "support/MemoryDefaults.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace bridgetest {

using nlohmann::json;
using murmelo::Bridge;

// One platform reply as the page would get it.
struct Answer {
    // Stored just as the reply callback received it, so no value at all (nullopt) can be told from
    // a JSON null.
    std::optional<json> value;
    std::optional<std::string> error;
};

class BridgeTest : public ::testing::Test {
protected:
    std::shared_ptr<testsupport::FakeMainExecutor> main = std::make_shared<testsupport::FakeMainExecutor>();
    testsupport::MemoryDefaults defaults;
    std::shared_ptr<testsupport::FakeSession> session = std::make_shared<testsupport::FakeSession>();
    std::shared_ptr<testsupport::FakeModelHost> model = std::make_shared<testsupport::FakeModelHost>();
    std::shared_ptr<testsupport::FakeBackend> backend = std::make_shared<testsupport::FakeBackend>();
    // The fixture owns the views, so a test can reset one of these pointers to stand for a closed
    // window.
    std::shared_ptr<testsupport::FakeWebView> mainView = std::make_shared<testsupport::FakeWebView>();
    std::shared_ptr<testsupport::FakeWebView> callout = std::make_shared<testsupport::FakeWebView>();
    std::shared_ptr<testsupport::FakeWebView> captions = std::make_shared<testsupport::FakeWebView>();
    std::vector<std::string> logged;
    // Read when services() runs; a change after the bridge is built does not go through this
    // field.
    json info = json::object();
    // Declared last and so destroyed first, while the defaults and the log that its services point
    // to still exist.
    std::shared_ptr<Bridge> bridge;

    Bridge::Services services() {
        Bridge::Services s;
        s.main = main;
        s.clock = main->clock;
        s.defaults = &defaults;
        s.info = info;
        s.session = session;
        s.model = model;
        s.backend = backend;
        s.log = [this](std::string_view line) { logged.emplace_back(line); };
        return s;
    }

    void make() {
        bridge = Bridge::make(services());
        bridge->attach(mainView, Bridge::ViewRole::main);
        bridge->attach(callout, Bridge::ViewRole::callout);
        bridge->attach(captions, Bridge::ViewRole::captions);
    }

    // Posts a message as `from` and collects its replies; the main loop is not pumped.
    std::shared_ptr<std::vector<Answer>> post(std::string_view body, const murmelo::WebViewPort* from = nullptr) {
        // Shared with the callback, so a reply that comes after post() has returned still lands in
        // the list the caller holds.
        auto answers = std::make_shared<std::vector<Answer>>();
        bridge->receive(body, from, [answers](std::optional<json> value, std::optional<std::string> error) {
            answers->push_back({std::move(value), std::move(error)});
        });
        return answers;
    }
    // Posts, pumps the main loop and expects exactly one reply.
    Answer ask(std::string_view body, const murmelo::WebViewPort* from = nullptr) {
        auto answers = post(body, from);
        main->drain();
        EXPECT_EQ(answers->size(), 1u) << body.substr(0, 200);
        // EXPECT does not end the test, so an empty list is possible here and must not be read.
        return answers->empty() ? Answer{} : answers->front();
    }
};

} // namespace bridgetest
