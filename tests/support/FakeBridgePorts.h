#pragma once
// Doubles of the bridge's neighbours: web views that record what they were asked to run, and a
// session, model host, backend and login item that the test drives by hand.
#include "Murmelo/Bridge/BridgePorts.h"

#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

namespace testsupport {

class FakeWebView final : public murmelo::WebViewPort {
public:
    static constexpr std::string_view prefix = "window.__mrmEmit && window.__mrmEmit(";

    void evaluateScript(const std::string& script) override { scripts.push_back(script); }
    void removeMessageHandler() override { ++handlerRemovals; }

    // The events the scripts carried, in order.
    std::vector<nlohmann::json> events() const {
        std::vector<nlohmann::json> out;
        for (const auto& script : scripts) {
            if (script.rfind(prefix, 0) != 0 || script.back() != ')') continue;
            out.push_back(nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1)));
        }
        return out;
    }
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& event : events()) out.push_back(event.is_object() ? event.value("type", "") : "");
        return out;
    }

    std::vector<std::string> scripts;
    int handlerRemovals = 0;
};

class FakeSession final : public murmelo::LiveSessionPort {
public:
    void setEmit(std::function<void(const nlohmann::json&)> callback) override { emit = std::move(callback); }
    void setRecognition(const std::string& value) override { recognitions.push_back(value); }
    nlohmann::json currentStatus() override {
        ++statusReads;
        return status;
    }

    std::function<void(const nlohmann::json&)> emit;
    std::vector<std::string> recognitions;
    nlohmann::json status = {{"state", "idle"}, {"startedAt", nullptr}, {"appName", nullptr}, {"engine", nullptr},
                             {"id", nullptr},   {"finishing", false}};
    int statusReads = 0;
};

class FakeModelHost final : public murmelo::ModelHostPort {
public:
    void setOnState(std::function<void(const murmelo::WhisperModelState&)> callback) override {
        onState = std::move(callback);
    }
    bool noteLaunch() override {
        ++launchesNoted;
        return mayPreload;
    }
    void preload() override { ++preloads; }
    nlohmann::json stateJson() const override { return state.json(); }
    bool downloaded() const override { return isDownloaded; }
    int sizeMB() const override { return 630; }

    // Reports a state as the host does: stores it, then calls back.
    void report(const murmelo::WhisperModelState& now) {
        state = now;
        if (onState) onState(now);
    }

    std::function<void(const murmelo::WhisperModelState&)> onState;
    murmelo::WhisperModelState state;
    bool mayPreload = false;
    bool isDownloaded = false;
    int launchesNoted = 0;
    int preloads = 0;
};

// Palette fetches wait until the test answers them.
class FakeBackend final : public murmelo::BackendPort {
public:
    bool configured() const override { return isConfigured; }
    void fetchPalette(std::function<void(std::optional<std::string>)> done) override {
        std::lock_guard guard(lock);
        fetches.push_back(std::move(done));
    }
    // Answers the oldest fetch; false when none waits.
    bool answer(std::optional<std::string> id) {
        std::function<void(std::optional<std::string>)> done;
        {
            std::lock_guard guard(lock);
            if (fetches.empty()) return false;
            done = std::move(fetches.front());
            fetches.pop_front();
        }
        done(std::move(id));
        return true;
    }
    size_t waiting() {
        std::lock_guard guard(lock);
        return fetches.size();
    }

    bool isConfigured = false;
    std::mutex lock;
    std::deque<std::function<void(std::optional<std::string>)>> fetches;
};

class FakeLoginItem final : public murmelo::LoginItemPort {
public:
    bool enabled() const override { return isEnabled; }
    bool available() const override { return isAvailable; }
    bool isEnabled = false;
    bool isAvailable = true;
};

} // namespace testsupport
