// The bridge's message round trip with a fake view: the page's text in, through the intake, dispatch
// and the handler, the reply posted to the main loop and handed to the platform's reply callback.
// Each round trip is timed on its own; the counters give the median and the 99th percentile in
// microseconds (goal: median at most 50 µs). "ping" is a feature handler that answers at once;
// "getState" builds the whole snapshot, over a fake session and over the real live Session (its
// status read on the session's queue). The burst posts 10,000 "getState" before the loop runs and
// checks that the replies come back in order.
#include "Murmelo/Bridge/Bridge.h"
#include "Murmelo/Bridge/BridgeSystem.h"
#include "Murmelo/Live/Session.h"
#include "support/FakeBridgePorts.h"
#include "support/FakeMainLoop.h"
#include "support/FakeSessionServices.h"
#include "support/MemoryDefaults.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace {

using murmelo::Bridge;
using nlohmann::json;

struct Rig {
    std::shared_ptr<testsupport::FakeMainExecutor> main = std::make_shared<testsupport::FakeMainExecutor>();
    testsupport::MemoryDefaults defaults;
    std::shared_ptr<testsupport::FakeWebView> view = std::make_shared<testsupport::FakeWebView>();
    std::shared_ptr<murmelo::Session> realSession;
    std::shared_ptr<Bridge> bridge;

    explicit Rig(bool overRealSession) {
        Bridge::Services services;
        services.main = main;
        services.clock = main->clock;
        services.defaults = &defaults;
        services.model = std::make_shared<testsupport::FakeModelHost>();
        services.backend = std::make_shared<testsupport::FakeBackend>();
        if (overRealSession) {
            realSession = murmelo::Session::make(
                {std::make_shared<testsupport::FakeTranscripts>(), std::make_shared<testsupport::FakeRefusals>(), nullptr,
                 std::make_shared<testsupport::FakeModel>(), std::make_shared<testsupport::FakeCapture>(),
                 std::make_shared<testsupport::ManualTimers>(), [] { return std::vector<std::string>{"en-US"}; }});
            services.session = std::make_shared<murmelo::SessionPort>(realSession);
        } else {
            services.session = std::make_shared<testsupport::FakeSession>();
        }
        bridge = Bridge::make(services);
        bridge->attach(view, Bridge::ViewRole::main);
        bridge->setHandler(Bridge::Feature::library,
                           [](const std::string& cmd, const json&, Bridge::ViewRole, const murmelo::BridgeReply& reply) {
                               if (cmd != "ping") return false;
                               reply.value("pong");
                               return true;
                           });
    }
};

void roundTrips(benchmark::State& state, const std::string& body, bool overRealSession) {
    Rig rig(overRealSession);
    std::vector<double> micros;
    micros.reserve(1 << 20);
    int answered = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        rig.bridge->receive(body, rig.view.get(), [&](std::optional<json> value, std::optional<std::string> error) {
            benchmark::DoNotOptimize(value);
            if (!error) ++answered;
        });
        rig.main->drain();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (answered != static_cast<int>(micros.size())) state.SkipWithError("a message went unanswered");
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void BM_RoundTripPing(benchmark::State& state) { roundTrips(state, R"({"cmd":"ping","args":{}})", false); }
void BM_RoundTripGetState(benchmark::State& state) { roundTrips(state, R"({"cmd":"getState"})", false); }
void BM_RoundTripGetStateRealSession(benchmark::State& state) { roundTrips(state, R"({"cmd":"getState"})", true); }

void BM_GetStateBurst(benchmark::State& state) {
    Rig rig(false);
    constexpr int burst = 10000;
    for (auto _ : state) {
        std::vector<int> order;
        order.reserve(burst);
        for (int i = 0; i < burst; ++i) {
            rig.bridge->receive(R"({"cmd":"getState"})", rig.view.get(),
                                [&order, i](std::optional<json> value, std::optional<std::string> error) {
                                    if (value && !error) order.push_back(i);
                                });
        }
        rig.main->drain();
        if (order.size() != size_t(burst) || !std::is_sorted(order.begin(), order.end()))
            state.SkipWithError("the burst was not answered in order");
    }
    state.SetItemsProcessed(state.iterations() * burst);
}

BENCHMARK(BM_RoundTripPing)->UseRealTime();
BENCHMARK(BM_RoundTripGetState)->UseRealTime();
BENCHMARK(BM_RoundTripGetStateRealSession)->UseRealTime();
BENCHMARK(BM_GetStateBurst)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
