#pragma once
// The one object between the page and the rest of the program. The page posts {"cmd", "args"} to the
// message handler "mrm" of its web view and gets exactly one reply per message; the program pushes
// events ({"type": ...}) to the page by evaluating "window.__mrmEmit(<event>)" in the views: the main
// view gets every event, the satellites (callout, captions) copies of the types they want. The bridge
// also builds the state snapshot ("getState") and relays the session's and the model's events.
//
// Thread contract: a main-thread object. Every member function runs on the main thread (the thread
// that runs the main executor's work); the session's and the model's callbacks only post to the main
// executor, holding the bridge weakly. Replies are posted to the main executor and reach the page on
// a later turn of the main loop, after what the command did before replying; only "bad message" is
// answered inside receive(). Views are held weakly: a closed view is skipped, never kept alive.
#include "Murmelo/Bridge/BridgePorts.h"
#include "Murmelo/Bridge/BridgeReply.h"
#include "MurmeloCore/Shared/Settings.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::defaults {
class UserDefaults;
}

namespace murmelo {

class Bridge : public std::enable_shared_from_this<Bridge> {
public:
    using Json = nlohmann::json;

    enum class ViewRole { main, callout, captions };
    // In the order in which the feature handlers see a command.
    enum class Feature { library, files, automation, radar, captions, translate, notes, speakers };
    // The snapshot's per-feature entries, merged in this order after the bridge's own keys.
    enum class StatePart { links, library, files, automation, radar, captions, translate };

    static std::string_view name(ViewRole role);
    static std::string_view name(Feature feature);
    // The event types a satellite gets copies of (none for "main", which gets everything).
    static const std::set<std::string, std::less<>>& filter(ViewRole role);

    // A feature's command handler: returns true when it took the command, and then answers through
    // `reply` exactly once, at once or later. It may act on a command and still return false.
    using Handler = std::function<bool(const std::string& cmd, const Json& args, ViewRole role, const BridgeReply& reply)>;
    // One of the bridge's own commands (main view only, "getState" from every view).
    using Command = std::function<void(const Json& args, const BridgeReply& reply)>;
    // Entries merged into the snapshot; anything but an object adds nothing.
    using StateSource = std::function<Json()>;

    struct GlyphHooks {
        std::function<void(double app, double mic)> onLevel;
        std::function<void()> onFinalRow;
        std::function<void(const std::string& text)> onTicker;
    };
    struct RadarHooks {
        std::function<void(const std::string& state)> onModelState;
    };

    struct Services {
        std::shared_ptr<MainExecutor> main;
        std::shared_ptr<BridgeClock> clock;
        platform::defaults::UserDefaults* defaults = nullptr; // "settings", "palette", "welcomeDone"
        Json info = Json::object();                           // the information dictionary
        std::shared_ptr<LiveSessionPort> session;
        std::shared_ptr<ModelHostPort> model;
        std::shared_ptr<BackendPort> backend;     // none: no backend configured
        std::shared_ptr<LoginItemPort> loginItem; // none: no login item here
        // "granted", "denied" or "unknown"; none: "unknown".
        std::function<std::string()> microphoneAccess;
        std::function<void(std::string_view)> log; // none: nothing is logged
    };

    static constexpr size_t recentLimit = 12;
    static constexpr std::chrono::seconds paletteInterval{900};

    // Creates the bridge (main thread): loads the settings, installs the session's and the model's
    // callbacks, tells the session the recognition, refreshes the palette and warms the model up.
    // Throws std::invalid_argument when main, clock, defaults, session or model is missing.
    static std::shared_ptr<Bridge> make(Services services);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Views.
    void attach(const std::shared_ptr<WebViewPort>& view, ViewRole role);
    void detach(ViewRole role);
    std::shared_ptr<WebViewPort> view(ViewRole role) const;
    // The satellite role whose view is that very object; "main" for any other view or none.
    ViewRole role(const WebViewPort* sender) const;

    // Events: side effects, then the main view and the satellites whose filter holds the type.
    void send(const Json& event);
    // To one view only: no side effects, no filter, no copies.
    void send(const Json& event, ViewRole to);
    // "window.__mrmEmit && window.__mrmEmit(<event>)", or none for an event that has no JSON form.
    static std::optional<std::string> script(const Json& event);

    // The page's message intake: body is the message's JSON text, sender the view that posted it.
    void receive(std::string_view body, const WebViewPort* sender, BridgeReply::Platform reply);
    // Dispatch: the feature handlers in Feature order, then the bridge's own commands.
    void handle(const std::string& cmd, const Json& args, ViewRole role, const BridgeReply& reply);

    // The state snapshot ("getState").
    Json state();

    void refreshPalette();

    // Wiring by the feature installers and the later command families.
    void setHandler(Feature feature, Handler handler);
    void setCommand(const std::string& name, Command command);
    void setStateSource(StatePart part, StateSource source);
    void addFeature(Feature feature) { features_.insert(feature); }
    const std::set<Feature>& features() const { return features_; }

    // Callbacks the shell sets.
    std::function<void(bool live)> onLiveChanged;
    std::function<bool()> isPinned;
    std::function<bool()> updatesEnabled;
    std::function<std::optional<std::string>()> updateAvailable;
    std::function<void(bool pinned)> onPin;
    std::function<void(bool shown)> onSetPopoverShown;
    std::function<void()> onCheckForUpdates;
    std::function<void()> onAbout;
    std::function<void()> onQuit; // the application's termination request
    // Set and chained by the feature installers.
    std::function<void(const Settings&)> onSettingsChanged;
    std::function<void()> onFatalStart; // a start not from the page failed with a session error

    GlyphHooks glyphHooks;
    RadarHooks radarHooks;

    const Settings& settings() const { return settings_; }
    // Recognition runs on the hosted backend: one is configured and the settings choose it.
    bool cloudChosen() const;
    // Applies a partial settings object, saves the settings and tells the session the recognition.
    void applySettings(const Json& changes);
    // For the command families in this folder.
    const Services& services() const { return services_; }
    const std::optional<std::string>& palette() const { return palette_; }
    // Derived from the event stream.
    const std::vector<Json>& recentRows() const { return recentRows_; }
    std::map<std::string, Json>& recentTranslations() { return recentTranslations_; }
    const std::optional<std::string>& rowSession() const { return rowSession_; }
    const std::optional<std::string>& previousRowSession() const { return previousRowSession_; }

private:
    struct Token {};

public:
    Bridge(Token, Services services);

private:
    void setUp();
    void deliver(const std::string& script, ViewRole to) const;
    void keepRecent(const Json& row);
    void paletteFetched(const std::string& id);
    void log(const std::string& line) const;

    Services services_;
    Settings settings_;
    std::weak_ptr<WebViewPort> webView_;
    std::map<ViewRole, std::weak_ptr<WebViewPort>> satellites_;
    std::array<Handler, 7> handlers_; // library .. notes
    std::map<std::string, Command, std::less<>> commands_;
    std::array<StateSource, 7> stateSources_;
    std::set<Feature> features_;

    std::vector<Json> recentRows_;
    std::map<std::string, Json> recentTranslations_;
    std::optional<std::string> rowSession_;
    std::optional<std::string> previousRowSession_;

    std::optional<std::chrono::steady_clock::time_point> paletteFetchedAt_; // none: the distant past
    std::optional<std::string> palette_;
};

// The model-state relay's rule: a downloading state passes only when its whole percent differs from
// the last one passed; every other state passes. Called one state at a time from any thread.
class ModelStateRelay {
public:
    // The "model" event of the state, or none when it is dropped.
    std::optional<nlohmann::json> pass(const WhisperModelState& state);

private:
    std::atomic<int> lastPercent_{-1};
};

} // namespace murmelo
