#pragma once
// Reads the page from a test: an expression is evaluated in a view and its value (awaited when it is
// a promise) comes back through the bridge as the command "probe", which a feature handler takes so
// that satellite views reach it too.
#include "Murmelo/Bridge/Bridge.h"
#include "Murmelo/Bridge/WebViewBridge.h"
#include "support/GuiTest.h"

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace pagetest {

// What a view shows, from the view's own picture (the web process draws off screen); null when none
// came within 20 s. `pump` turns the caller's loops once; the caller destroys the surface.
inline cairo_surface_t* viewSnapshot(murmelo::WebViewBridge& view, WebKitSnapshotOptions options, const std::function<void()>& pump) {
    struct Shot {
        cairo_surface_t* surface = nullptr;
        bool done = false;
    } shot;
    webkit_web_view_get_snapshot(
        WEBKIT_WEB_VIEW(view.view().widget()), WEBKIT_SNAPSHOT_REGION_VISIBLE, options, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<Shot*>(data);
            s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            s->done = true;
        },
        &shot);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!shot.done && std::chrono::steady_clock::now() < end) pump();
    return shot.surface;
}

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
