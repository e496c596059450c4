#pragma once
// Reads the page from a test: an expression is evaluated in a view and its value (awaited when it is
// a promise) comes back through the bridge as the command "probe", which a feature handler takes so
// that satellite views reach it too.
#include "Murmelo/Bridge/Bridge.h"
#include "Murmelo/Bridge/WebViewBridge.h"
#include "support/GuiTest.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace pagetest {

class PageProbe {
public:
    using json = nlohmann::json;

    // On the bridge before the page loads.
    void install(murmelo::Bridge& bridge) {
        bridge.setHandler(murmelo::Bridge::Feature::notes, [this](const std::string& cmd, const json& args,
                                                                  murmelo::Bridge::ViewRole, const murmelo::BridgeReply& reply) {
            if (cmd != "probe") return false;
            values_[args.value("tag", -1)] = args.contains("value") ? args["value"] : json(nullptr);
            reply.value(nullptr);
            return true;
        });
    }

    // The expression's value, or a JSON null after 20 s (or without a view).
    json eval(murmelo::WebViewBridge* view, const std::string& expression) {
        if (!view) return json(nullptr);
        const int tag = ++tags_;
        view->evaluateScript("(async () => { let v; try { v = await (" + expression +
                             "); } catch (e) { v = {thrown: String(e)}; }"
                             " window.webkit.messageHandlers.mrm.postMessage({cmd: 'probe', args: {tag: " +
                             std::to_string(tag) + ", value: v === undefined ? null : v}}); })()");
        testsupport::gui::runUntil([&] { return values_.count(tag) > 0; });
        return values_.count(tag) ? values_[tag] : json(nullptr);
    }

    // Waits until the expression is true (the page renders on its own turns).
    bool waitFor(murmelo::WebViewBridge* view, const std::string& expression, double seconds = 20) {
        const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
        while (g_get_monotonic_time() < end) {
            if (eval(view, "!!(" + expression + ")") == json(true)) return true;
            testsupport::gui::runFor(0.02);
        }
        return false;
    }

    void click(murmelo::WebViewBridge* view, const std::string& selector) {
        eval(view, "document.querySelector(\"" + selector + "\").click()");
    }

private:
    std::map<int, json> values_;
    int tags_ = 0;
};

} // namespace pagetest
