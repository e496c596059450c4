/*
 * Stands in for the ports the bridge talks to: incoming calls are appended to public vectors or
 * counted, and answers come from public fields the test sets beforehand. Callbacks that the real
 * pieces would call later are stored, and the test releases them through finishStart, report or
 * answer, so it picks the moment and the order. FakeBackend guards its queue with a lock; the
 * other doubles have none and must be driven from one thread at a time.
 */
#pragma once
// Doubles of the bridge's neighbours: web views that record what they were asked to run, and a
// session, model host, backend, login item and desktop pieces that the test drives by hand.
#include "Murmelo/Bridge/BridgePorts.h"
#include "Murmelo/Bridge/DesktopPorts.h"

#include <filesystem>
#include <map>

#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

namespace testsupport {

class FakeWebView final : public murmelo::WebViewPort {
public:
    // A script that doesn't start with this text stays in scripts but is left out of events() and
    // types().
    static constexpr std::string_view prefix = "window.__mrmEmit && window.__mrmEmit(";

    void evaluateScript(const std::string& script) override { scripts.push_back(script); }
    void removeMessageHandler() override { ++handlerRemovals; }

    // The events the scripts carried, in order.
    std::vector<nlohmann::json> events() const {
        std::vector<nlohmann::json> out;
        for (const auto& script : scripts) {
            // rfind at position 0 is a starts-with test. An empty script fails it first, so back()
            // is never called on an empty string.
            if (script.rfind(prefix, 0) != 0 || script.back() != ')') continue;
            // Cuts off the prefix and the closing parenthesis: if 8 characters follow the prefix,
            // as in {"a":1}), the 7 before the parenthesis are parsed. Text that isn't JSON makes
            // parse throw out of events().
            out.push_back(nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1)));
        }
        return out;
    }
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        // Positions match events(): an event without a type, or one that isn't an object, gives an
        // empty string. value() throws on a non-object, hence the check before it.
        for (const auto& event : events()) out.push_back(event.is_object() ? event.value("type", "") : "");
        return out;
    }

    std::vector<std::string> scripts;
    int handlerRemovals = 0;
};

// Starts wait until the test finishes them (finishStart), as the real one runs on a thread of its own.
class FakeSession final : public murmelo::LiveControlPort {
public:
    void setEmit(std::function<void(const nlohmann::json&)> callback) override { emit = std::move(callback); }
    void setRecognition(const std::string& value) override { recognitions.push_back(value); }
    nlohmann::json currentStatus() override {
        ++statusReads;
        return status;
    }

    void start(const Options& options, std::function<void(std::exception_ptr)> done) override {
        starts.push_back(options);
        pendingStarts.push_back(std::move(done));
    }
    // Counts and nothing more: a waiting start stays in pendingStarts until the test finishes it,
    // and status is unchanged.
    void stop() override { ++stops; }
    void setOnStateChange(std::function<void(const std::string&, const std::string&)> callback) override {
        onStateChange = std::move(callback);
    }
    // Finishes the oldest waiting start, with what it throws (nothing: it went live).
    bool finishStart(std::exception_ptr error = nullptr) {
        if (pendingStarts.empty()) return false;
        auto done = std::move(pendingStarts.front());
        // Removed before it is called, so a done that calls start() again queues a new entry,
        // which waits for the next finishStart.
        pendingStarts.pop_front();
        done(error);
        return true;
    }

    std::function<void(const nlohmann::json&)> emit;
    std::function<void(const std::string&, const std::string&)> onStateChange;
    std::vector<Options> starts;
    // Callbacks not called yet, oldest first. starts keeps its entry after a start has finished,
    // so the two sizes can differ.
    std::deque<std::function<void(std::exception_ptr)>> pendingStarts;
    int stops = 0;
    std::vector<std::string> recognitions;
    // Returned as it stands; start, stop and finishStart don't touch it, so a test that needs
    // another state assigns it.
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
    // Leaves state and isDownloaded alone; the test plays the outcome itself by setting
    // isDownloaded and calling report().
    void download() override { ++downloads; }
    void cancelDownload() override { ++cancels; }
    void reset() override { ++resets; }

    // Reports a state as the host does: stores it, then calls back.
    void report(const murmelo::WhisperModelState& now) {
        // Stored before the callback, so a callback that asks for stateJson() already gets the new
        // state.
        state = now;
        if (onState) onState(now);
    }

    std::function<void(const murmelo::WhisperModelState&)> onState;
    murmelo::WhisperModelState state;
    bool mayPreload = false;
    bool isDownloaded = false;
    int launchesNoted = 0;
    int preloads = 0;
    int downloads = 0;
    int cancels = 0;
    int resets = 0;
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
            // The lock covers only the queue. The callback runs after it is released, because the
            // mutex isn't recursive and a callback that calls fetchPalette again would otherwise
            // block on it.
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
    // Takes effect at once, so enabled() agrees with the reply. isAvailable isn't consulted, and
    // approval is always false.
    nlohmann::json change(bool on) override {
        changes.push_back(on);
        isEnabled = on;
        return {{"enabled", on}, {"approval", false}};
    }
    bool isEnabled = false;
    bool isAvailable = true;
    std::vector<bool> changes;
};

class FakeClipboard final : public murmelo::ClipboardPort {
public:
    void setText(const std::string& value) override { texts.push_back(value); }
    std::vector<std::string> texts;
};

// Answers each run with `answer` (none: cancelled) and records what it was asked.
class FakeSavePanel final : public murmelo::SavePanelPort {
public:
    std::optional<std::filesystem::path> run(const Request& request) override {
        requests.push_back(request);
        // Runs after the request is recorded and before answer is read, so the hook can inspect
        // the request and still set the answer for this same run.
        if (duringRun) duringRun();
        return answer;
    }
    std::optional<std::filesystem::path> answer;
    std::function<void()> duringRun;
    std::vector<Request> requests;
};

class FakeLinkOpener final : public murmelo::LinkOpenerPort {
public:
    bool open(const std::string& address) override {
        // Recorded whatever the result, so an attempt that works = false turns down still shows in
        // opened.
        opened.push_back(address);
        return works;
    }
    bool works = true;
    std::vector<std::string> opened;
};

class FakeRevealer final : public murmelo::FileRevealerPort {
public:
    void reveal(const std::filesystem::path& file) override { revealed.push_back(file); }
    std::vector<std::filesystem::path> revealed;
};

class FakeSystemSettings final : public murmelo::SystemSettingsPort {
public:
    bool open(Pane pane) override {
        panes.push_back(pane);
        return known;
    }
    bool known = true;
    std::vector<Pane> panes;
};

class FakeSounds final : public murmelo::SoundPort {
public:
    void play(murmelo::SessionCues::Cue cue) override { played.push_back(cue); }
    std::vector<murmelo::SessionCues::Cue> played;
};

// The applications as the test lists them; icons by name, as data URLs the test chose.
class FakeAppList final : public murmelo::AppListPort {
public:
    std::vector<murmelo::AudioAppGroup> list() override { return groups; }
    std::optional<std::string> iconDataURL(const std::string& icon, int points) override {
        // Noted before the lookup, so requests for unknown icons count too. The size has no effect
        // on the icon returned.
        iconSizes.push_back(points);
        auto it = icons.find(icon);
        if (it == icons.end()) return std::nullopt;
        return it->second;
    }
    std::vector<murmelo::AudioAppGroup> groups;
    std::map<std::string, std::string> icons;
    std::vector<int> iconSizes;
};

} // namespace testsupport
