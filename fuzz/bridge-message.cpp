// The bridge's message intake on arbitrary page text, from the main view and from a satellite: every
// input must get exactly one reply, whatever the handlers do with it. The handlers read the
// arguments with the typed readers, throw, drop or double their replies, answer from another turn
// of the loop, and send the arguments as a page event (so hostile objects also run the event
// channel's side effects).
#include "Murmelo/Bridge/Bridge.h"
#include "Murmelo/Bridge/BridgeArgs.h"
#include "tests/support/FakeBridgePorts.h"
#include "tests/support/FakeMainLoop.h"
#include "tests/support/MemoryDefaults.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace {

using murmelo::Bridge;
using murmelo::BridgeArgs;
using murmelo::BridgeReply;
using nlohmann::json;

struct Rig {
    std::shared_ptr<testsupport::FakeMainExecutor> main = std::make_shared<testsupport::FakeMainExecutor>();
    testsupport::MemoryDefaults defaults;
    std::shared_ptr<testsupport::FakeWebView> mainView = std::make_shared<testsupport::FakeWebView>();
    std::shared_ptr<testsupport::FakeWebView> captions = std::make_shared<testsupport::FakeWebView>();
    std::shared_ptr<Bridge> bridge;

    Rig() {
        Bridge::Services services;
        services.main = main;
        services.clock = main->clock;
        services.defaults = &defaults;
        services.session = std::make_shared<testsupport::FakeSession>();
        services.model = std::make_shared<testsupport::FakeModelHost>();
        bridge = Bridge::make(services);
        bridge->attach(mainView, Bridge::ViewRole::main);
        bridge->attach(captions, Bridge::ViewRole::captions);
        bridge->setHandler(Bridge::Feature::library, [this](const std::string& cmd, const json& args, Bridge::ViewRole,
                                                            const BridgeReply& reply) {
            if (cmd.empty()) return false;
            switch (cmd[0]) {
            case 't': throw std::runtime_error("thrown");
            case 'd': return true; // dropped: the reply's last copy answers "no reply"
            case 'x':
                reply.value(1);
                reply.error("again");
                return true;
            case 'l':
                main->post([reply] { reply.value("later"); });
                return true;
            case 'e':
                bridge->send(args);
                reply.value(nullptr);
                return true;
            case 'a': {
                json seen = json::object();
                for (const auto& [key, value] : args.items()) {
                    if (auto n = BridgeArgs::integer(args, key)) seen[key] = *n;
                    else if (auto d = BridgeArgs::number(args, key)) seen[key] = *d;
                    else if (auto s = BridgeArgs::string(args, key)) seen[key] = s->size();
                    else if (auto b = BridgeArgs::boolean(args, key)) seen[key] = *b;
                }
                reply.value(std::move(seen));
                return true;
            }
            default: return false;
            }
        });
        bridge->setCommand("echo", [](const json& args, const BridgeReply& reply) { reply.value(args); });
    }
};

void once(Rig& rig, std::string_view body, const murmelo::WebViewPort* from) {
    int replies = 0;
    rig.bridge->receive(body, from, [&replies](std::optional<json>, std::optional<std::string>) { ++replies; });
    rig.main->drain();
    if (replies != 1) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    std::string_view body(reinterpret_cast<const char*>(data), size);
    once(rig, body, nullptr);
    once(rig, body, rig.captions.get());
    // The views' records would otherwise grow for the whole run.
    rig.mainView->scripts.clear();
    rig.captions->scripts.clear();
    return 0;
}
