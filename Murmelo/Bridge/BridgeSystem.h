#pragma once
// The program's side of the bridge's ports: the live Session, the shared WhisperModel host, the
// hosted Backend and the system clock. The main executor is GLibMainExecutor.
#include "Murmelo/Bridge/BridgePorts.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace murmelo {

class Backend;
class Session;
class WhisperModel;

class SessionPort final : public LiveSessionPort {
public:
    explicit SessionPort(std::shared_ptr<Session> session);
    void setEmit(std::function<void(const nlohmann::json&)> emit) override;
    void setRecognition(const std::string& recognition) override;
    // Waits for the session's queue: never call it there.
    nlohmann::json currentStatus() override;

private:
    std::shared_ptr<Session> session_;
};

// preload() waits for the model on a thread of its own; the destructor withdraws that wait (a
// download nobody else waits for stops) and joins it.
class WhisperModelHost final : public ModelHostPort {
public:
    explicit WhisperModelHost(WhisperModel& model);
    ~WhisperModelHost() override;
    void setOnState(std::function<void(const WhisperModelState&)> onState) override;
    bool noteLaunch() override;
    void preload() override;
    nlohmann::json stateJson() const override;
    bool downloaded() const override;
    int sizeMB() const override;
    void download() override { preload(); }
    // Withdraws this host's waits while the model downloads; a wait of another part goes on.
    void cancelDownload() override;
    void reset() override;

private:
    WhisperModel& model_;
    std::mutex lock_;
    std::vector<std::pair<std::shared_ptr<void>, std::thread>> preloads_;
};

// fetchPalette runs the request on a thread of its own, stopped and joined by the destructor.
class BackendClient final : public BackendPort {
public:
    explicit BackendClient(const Backend& backend);
    ~BackendClient() override;
    bool configured() const override;
    void fetchPalette(std::function<void(std::optional<std::string>)> done) override;

private:
    const Backend& backend_;
    struct Fetch {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    std::mutex lock_;
    std::vector<Fetch> fetches_;
};

class SystemClock final : public BridgeClock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
};

} // namespace murmelo
