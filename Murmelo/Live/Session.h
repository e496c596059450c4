#pragma once
// The one live session: captures one application (or the whole system) and, when asked, the
// microphone, feeds both to one speech engine, reports rows, levels and errors to the page through
// `emit`, and writes final rows to the library record.
//
// Thread contract: every field is owned by the serial queue "mrm.session". start() runs on the
// caller's thread (it blocks while the model loads) and enters the queue for each of its steps;
// stop() and setRecognition() enqueue and return. Capture callbacks only enqueue on the queue.
// Each start is a generation (`attempt`): start, stop and the switch to local recognition raise it,
// and a start step that finds it raised ends silently. The callbacks are set before the first start
// and are called on the queue.
#include "Murmelo/Live/SessionServices.h"
#include "MurmeloCore/Shared/SessionError.h"
#include "MurmeloCore/Shared/LastSession.h"
#include "MurmeloCore/Shared/Source.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace murmelo {

class EngineSink;

class Session : public std::enable_shared_from_this<Session> {
public:
    enum class State { idle, starting, live, stopping };
    static std::string_view name(State state);

    struct Options {
        std::string appId; // an AudioAppGroup id, or "system"
        bool mic = false;
        std::vector<std::string> languages;
    };

    struct Services {
        std::shared_ptr<Transcripts> library;
        std::shared_ptr<RefusalMemory> refusals;
        std::shared_ptr<Cloud> cloud; // none: the cloud is not configured
        std::shared_ptr<LocalModel> model;
        std::shared_ptr<CaptureSystem> capture;
        std::shared_ptr<Timers> timers;                                // none: timers on the session queue
        std::function<std::vector<std::string>()> preferredLanguages; // none: the system's
    };

    static constexpr int64_t silenceLimit = 320000; // 20 s of zeros at 16 kHz
    static constexpr float heardPeak = 0.01f;

    static std::shared_ptr<Session> make(Services services);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Throws SessionError when the current start fails; returns when live, when not idle, or when
    // the start was overtaken.
    void start(const Options& options);
    void stop();
    // "cloud" or "local".
    void setRecognition(std::string value);
    // On the queue.
    nlohmann::json status() const;
    // From any thread but the queue.
    nlohmann::json currentStatus() const;
    // What call notes belong to, read together (from any thread but the queue): the last start's
    // server key (empty before the first), its record and whether the session is idle.
    struct NotesTarget {
        std::string serverKey;
        std::optional<std::string> recordId;
        bool idle = false;
    };
    NotesTarget notesTarget() const;

    const std::shared_ptr<platform::dispatch::SerialQueue>& queue() const { return queue_; }

    std::function<void(const nlohmann::json&)> emit;
    std::function<void(State old, State now)> onStateChange;
    std::function<void(State state, bool stillFinishing)> onEngineFinished;

private:
    friend class EngineSink;
    struct Token {};
    struct Cancelled {};
    struct Target {
        ProcessTap::Target target;
        std::optional<std::vector<uint32_t>> tapped;
        bool playing = false;
        std::string name;
    };
    struct Built {
        std::shared_ptr<TranscriptionEngine> engine;
        std::string kind;
        std::optional<std::string> reason;
    };

public:
    Session(Token, Services services);

private:
    void begin(const Options& options, int64_t attempt, const std::string& serverKey);
    std::optional<Target> resolve(const std::string& appId);
    Built makeEngine(const std::string& name, const std::string& appId, const std::vector<std::string>& languages,
                     const std::string& serverKey, int64_t attempt);
    LocalModel::Pipeline loadModel(int64_t attempt);
    std::shared_ptr<TranscriptionEngine> buildCloud(const std::string& name, const std::string& appId,
                                                    const std::vector<std::string>& languages, const std::string& serverKey);
    void stopNow(std::optional<int64_t> onlyAttempt);
    void teardown();
    void setState(State now);
    void send(const nlohmann::json& event) const;
    void after(std::chrono::milliseconds delay, std::function<void(Session&)> work);

    std::unique_ptr<AppCapture> makeTap();
    void tapFailed(AppCapture* tap, const std::string& text);

    // Feed, levels and watching.
    void feed(const std::vector<float>& samples, Source source);
    void watchSilence(bool zero, int64_t count);
    void startLevels();
    void levelTick(uint64_t generation);
    void startWatching();
    void stopWatching();
    void watchTick(uint64_t generation);
    void scheduleRestart(const std::string& reason);
    void restartCapture(const std::string& reason, bool mic);
    void checkProcesses();

    // Sink reports.
    void sinkRow(const Row& row, EngineSink& from);
    void sinkError(ErrorCode code, const std::optional<std::string>& detail, bool fatal, EngineSink& from);
    void sinkPending(int count, EngineSink& from);
    void sinkClosed();
    // A sink closed by its limit while its engine still runs stays reachable for its late rows.
    void keepLate(std::shared_ptr<EngineSink> sink);
    void dropLate(EngineSink* sink);

    const std::shared_ptr<platform::dispatch::SerialQueue> queue_;
    Services services_;

    int finishing_ = 0;
    State state_ = State::idle;
    std::optional<std::chrono::system_clock::time_point> startedAt_;
    std::optional<std::string> appName_;
    std::optional<std::string> engineName_;
    std::string engineKind_; // of the current engine, for its close limit
    std::unique_ptr<AppCapture> tap_;
    std::unique_ptr<MicCapture> mic_;
    std::shared_ptr<void> keeper_;
    std::shared_ptr<TranscriptionEngine> engine_;
    std::shared_ptr<EngineSink> sink_;
    std::vector<std::shared_ptr<EngineSink>> lateSinks_;
    std::optional<std::string> recordId_;
    std::string serverKey_;
    LastSession last_;
    std::map<Source, int64_t> offsets_;
    std::map<Source, float> peaks_;
    uint64_t levelGeneration_ = 0;
    int64_t silentSamples_ = 0;
    bool heardApp_ = false;
    bool appWasPlaying_ = false;
    std::optional<std::vector<uint32_t>> tapped_;
    bool silenceReported_ = false;
    std::set<Source> heardSources_;
    std::optional<std::string> appId_;
    uint64_t watchGeneration_ = 0;
    std::unique_ptr<Watch> deviceWatch_;
    std::unique_ptr<Watch> wakeWatch_;
    bool restartPending_ = false;
    bool captureFailureReported_ = false;
    std::atomic<int64_t> attempt_{0};
    std::string recognition_ = "cloud";

    std::mutex loadLock_; // load_: set by start's thread, cancelled by stop on the queue
    std::shared_ptr<LocalModel::Load> load_;
};

// The delegate of one engine: passes its reports to the session and, after the stop, closes the
// record once the engine has finished or its time limit has passed. On the session queue only.
class EngineSink final : public EngineDelegate, public std::enable_shared_from_this<EngineSink> {
public:
    EngineSink(std::weak_ptr<Session> session, std::shared_ptr<Transcripts> library);

    void stopped(std::shared_ptr<TranscriptionEngine> engine, Timers& timers, bool waitTeardown, double limit);

    void engine(const Row& row) override;
    void engine(ErrorCode error, const std::optional<std::string>& detail, bool fatal) override;
    void engine(int pending) override;
    void engineFinished() override;

    std::optional<std::string> id;
    bool closed() const { return closed_; }
    bool stoppedOnce() const { return stoppedOnce_; }
    // Closed by the limit and its engine still exists.
    bool late() const { return closed_ && !engineDone_ && !lateEngine_.expired(); }

private:
    void close();

    std::weak_ptr<Session> session_;
    std::shared_ptr<Transcripts> library_;
    std::shared_ptr<TranscriptionEngine> engine_;
    std::weak_ptr<TranscriptionEngine> lateEngine_;
    bool closed_ = false;
    bool stoppedOnce_ = false;
    bool engineDone_ = false;
    bool teardownDone_ = true;
    std::optional<double> closesWithin_;
};

} // namespace murmelo
