#pragma once
// What the bridge reaches outside itself, each behind a small interface so that its logic runs in
// plain tests with fakes and a hand-pumped main loop: the web views, the main loop with its timers,
// the clock, and the neighbours it calls (the live session, the local model host, the backend, the
// login item). The program's adapters are in BridgeSystem.h; the feature handlers (library, files,
// automation, radar, captions, translation, notes) plug in through Bridge::setHandler and
// Bridge::setStateSource.
//
// Thread contract: the bridge calls every port on the main thread. Callbacks that a port calls back
// (session events, model states, a fetched palette) may arrive on any thread; the bridge only posts
// them to the main executor.
#include "Murmelo/Shared/MainExecutor.h"
#include "MurmeloCore/Live/WhisperModelState.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace murmelo {

// One web view as the bridge sees it. Its identity is the object's address: a message names the view
// that sent it by that address, and the bridge holds views weakly (std::weak_ptr).
class WebViewPort {
public:
    virtual ~WebViewPort() = default;
    // Runs the script in the page without waiting for a result or observing its errors.
    virtual void evaluateScript(const std::string& script) = 0;
    // Removes the message handler "mrm" from the view, so that it can post no more commands.
    virtual void removeMessageHandler() = 0;
};

class BridgeClock {
public:
    virtual ~BridgeClock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    virtual std::chrono::steady_clock::time_point monotonic() const = 0;
};

// The one live session.
class LiveSessionPort {
public:
    virtual ~LiveSessionPort() = default;
    // The session's page events; called on the session's own queue.
    virtual void setEmit(std::function<void(const nlohmann::json&)> emit) = 0;
    // "cloud" or "local".
    virtual void setRecognition(const std::string& recognition) = 0;
    // The status object ("state", "startedAt", "appName", "engine", "id", "finishing" and the
    // last-session keys), consistent with the session's state at the moment of the call.
    virtual nlohmann::json currentStatus() = 0;
};

// The local speech model host.
class ModelHostPort {
public:
    virtual ~ModelHostPort() = default;
    // Called after every change of the state, on any thread, one call at a time, in order.
    virtual void setOnState(std::function<void(const WhisperModelState&)> onState) = 0;
    // Once per launch: whether the model may be preloaded now.
    virtual bool noteLaunch() = 0;
    // Starts loading the model in the background; the outcome reaches the page as states only.
    virtual void preload() = 0;
    // The state's page form, copied under the host's lock.
    virtual nlohmann::json stateJson() const = 0;
    virtual bool downloaded() const = 0;
    virtual int sizeMB() const = 0;
    // The page's model commands: start a download (outcome as states only), cancel a running
    // download (a load past the download goes on), delete the downloaded model.
    virtual void download() = 0;
    virtual void cancelDownload() = 0;
    virtual void reset() = 0;
};

// The hosted backend client.
class BackendPort {
public:
    virtual ~BackendPort() = default;
    virtual bool configured() const = 0;
    // Fetches the palette id in the background; `done` gets it, or nothing when the backend is not
    // configured or the call failed, on any thread.
    virtual void fetchPalette(std::function<void(std::optional<std::string>)> done) = 0;
};

// The program's start at login.
class LoginItemPort {
public:
    virtual ~LoginItemPort() = default;
    virtual bool enabled() const = 0;
    virtual bool available() const = 0;
    // Switches it: {"enabled", "approval"}, or {"enabled": false, "unavailable": true}.
    virtual nlohmann::json change(bool on) = 0;
};

} // namespace murmelo
