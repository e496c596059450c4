/*
 * Runs one capture-to-text session at a time as a state machine whose state changes on the serial
 * queue. start() does the slow work on the caller's thread and enters the queue at a few points,
 * where attempt_ shows whether a stop came in between. Captured blocks hop to the queue, get an
 * offset in feed() and go to the engine; rows and errors come back through an EngineSink, which
 * hands them to the session to emit and store. A stopped engine may still deliver, so its sink
 * outlives the session's hold on it until the engine finishes or a time limit closes the record.
 */
#include "Murmelo/Live/Session.h"

#include "Murmelo/Shared/AppLog.h"
#include "MurmeloCore/Shared/DashCleanup.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/PreferredLanguages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>

namespace murmelo {

namespace {

using Clock = std::chrono::system_clock;

// Holds the queue weakly, so a timer source does not keep it alive; once the queue is gone, new
// work is dropped.
class QueueTimers final : public Timers {
public:
    explicit QueueTimers(std::weak_ptr<platform::dispatch::SerialQueue> queue) : queue_(std::move(queue)) {}
    void after(std::chrono::milliseconds delay, std::function<void()> work) override {
        if (auto queue = queue_.lock()) queue->asyncAfter(delay, std::move(work));
    }

private:
    std::weak_ptr<platform::dispatch::SerialQueue> queue_;
};

std::string newServerKey() {
    std::random_device device;
    std::mt19937_64 random(((uint64_t)device() << 32) ^ device());
    const uint64_t high = random(), low = random();
    char text[37];
    // Gives 36 characters in the form of a version 4 UUID, plus the terminator. The third group
    // starts with a fixed 4; the fourth has its top bits set to 10, so it runs from 8000 to bfff.
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx", (unsigned)(high >> 32), (unsigned)((high >> 16) & 0xffff),
                  (unsigned)(high & 0xfff), (unsigned)(0x8000 | ((low >> 48) & 0x3fff)),
                  (unsigned long long)(low & 0xffffffffffffULL));
    return text;
}

std::string shortest(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminator, so the end pointer sets the length; 0.25 gives the four
    // characters "0.25".
    return std::string(text, result.ptr);
}

// Code points, not bytes.
size_t characters(std::string_view text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter such
    // as C3 A9 counts once.
    return (size_t)std::count_if(text.begin(), text.end(), [](char c) { return ((unsigned char)c & 0xC0) != 0x80; });
}

double millis(Clock::time_point at) {
    return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
}

} // namespace

std::string_view Session::name(State state) {
    switch (state) {
    case State::idle: return "idle";
    case State::starting: return "starting";
    case State::live: return "live";
    case State::stopping: return "stopping";
    }
    return "idle";
}

std::shared_ptr<Session> Session::make(Services services) {
    // Queued and delayed work relies on weak_from_this(), which needs a shared_ptr owner, so
    // sessions are created here.
    return std::make_shared<Session>(Token{}, std::move(services));
}

Session::Session(Token, Services services)
    : queue_(std::make_shared<platform::dispatch::SerialQueue>("mrm.session")), services_(std::move(services)) {
    if (!services_.timers) services_.timers = std::make_shared<QueueTimers>(queue_);
    if (!services_.preferredLanguages) services_.preferredLanguages = [] { return platform::foundation::preferredLanguages(); };
}

Session::~Session() = default;

void Session::send(const nlohmann::json& event) const {
    if (emit) emit(event);
}

// Delayed work is lost if the session is gone by then, and it cannot be cancelled. Callers
// therefore carry a generation number or check the state when it runs.
void Session::after(std::chrono::milliseconds delay, std::function<void(Session&)> work) {
    services_.timers->after(delay, [weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

// MARK: start

void Session::start(const Options& options) {
    if (!services_.capture->available()) throw SessionError(ErrorCode::captureFailed, "no sound server answers");

    // The idle check and the claim happen in one queue step, so of two starts at once only one
    // goes on; the other returns without an error.
    const auto taken = queue_->syncResult([&]() -> std::optional<std::pair<int64_t, std::string>> {
        if (state_ != State::idle) return std::nullopt;
        const int64_t attempt = ++attempt_;
        recordId_.reset();
        last_.started();
        serverKey_ = newServerKey();
        setState(State::starting);
        return std::pair{attempt, serverKey_};
    });
    if (!taken) return;
    const auto [attempt, serverKey] = *taken;

    try {
        begin(options, attempt, serverKey);
    } catch (...) {
        const auto error = std::current_exception();
        // A stop that overtook this start has raised attempt_ and done the teardown itself, and a
        // newer start may already be running. Cleaning up is therefore left to the attempt that
        // still owns the state, and only that attempt passes its error to the caller.
        const bool current = queue_->syncResult([&] {
            const bool still = attempt_ == attempt;
            if (still && state_ == State::starting) {
                teardown();
                setState(State::idle);
            }
            return still;
        });
        try {
            std::rethrow_exception(error);
        } catch (const Cancelled&) {
            return;
        } catch (...) {
            if (current) throw;
        }
    }
}

// Looks the application up afresh on each call, because its playback streams come and go. An
// application without streams counts as not found. The system target has no list of streams, which
// later turns off the comparison in checkProcesses().
std::optional<Session::Target> Session::resolve(const std::string& appId) {
    if (appId == "system") {
        const auto languages = services_.preferredLanguages();
        // rfind at position 0 tests for a prefix, so "ru" and "ru-RU" both match.
        const bool russian = !languages.empty() && languages.front().rfind("ru", 0) == 0;
        return Target{ProcessTap::Target::system(), std::nullopt, true, russian ? "звук системы" : "system sound"};
    }
    for (auto& group : services_.capture->listApps()) {
        if (group.id != appId) continue;
        if (group.processObjects.empty()) return std::nullopt;
        return Target{ProcessTap::Target::processes(group.processObjects), group.processObjects, group.playing, group.name};
    }
    return std::nullopt;
}

void Session::begin(const Options& options, int64_t attempt, const std::string& serverKey) {
    mrmLog("session: start app=" + options.appId + " mic=" + (options.mic ? "true" : "false"));
    // Opened before the tap: PulseAudio then delivers the tap's first blocks early.
    auto keeper = services_.capture->keepOutput();

    // A refused microphone is reported but does not end the start; the session goes on with the
    // application's sound alone.
    bool useMic = false;
    if (options.mic) {
        useMic = services_.capture->requestMicAccess();
        if (!useMic) {
            queue_->sync([&] { send({{"type", "error"}, {"code", "mic-denied"}, {"fatal", false}}); });
        }
    }

    auto target = resolve(options.appId);
    if (!target) throw SessionError(ErrorCode::appNotFound);

    // Loading a model can take long, so this runs outside the queue, and a stop can get in
    // meanwhile.
    auto built = makeEngine(target->name, options.appId, options.languages, serverKey, attempt);
    mrmLog("session: engine " + built.kind);

    queue_->sync([&] {
        // The first point where a stop during the slow part is noticed; the new engine is then
        // dropped before any capture has begun.
        if (state_ != State::starting || attempt_ != attempt) throw Cancelled{};
        // The setting may have changed to local while the engine was being built.
        if (built.kind == "cloud" && recognition_ == "local") throw SessionError(ErrorCode::cloudOff);

        // The delegate is set before any audio can reach the engine, so no row is missed.
        auto sink = std::make_shared<EngineSink>(weak_from_this(), services_.library);
        built.engine->setDelegate(sink);
        sink_ = sink;
        engine_ = built.engine;
        engineKind_ = built.kind;

        // What feed() and watchSilence() gather belongs to one session; left over, it would shift
        // the new offsets and hide a silent start.
        offsets_.clear();
        peaks_.clear();
        silentSamples_ = 0;
        heardApp_ = false;
        silenceReported_ = false;
        heardSources_.clear();
        appWasPlaying_ = target->playing;
        tapped_ = target->tapped;
        appId_ = options.appId;
        captureFailureReported_ = false;
        keeper_ = std::move(keeper);

        auto tap = makeTap();
        try {
            // A tap that cannot start is fatal to the session, unlike the microphone below. tap_
            // is assigned only after success, so it never holds a tap that did not start.
            tap->start(target->target);
        } catch (const std::exception& error) {
            throw SessionError(ErrorCode::captureFailed, error.what());
        }
        tap_ = std::move(tap);

        if (useMic) {
            auto mic = services_.capture->makeMic();
            const std::weak_ptr<Session> weak = weak_from_this();
            auto queue = queue_;
            mic->onSamples = [weak, queue](std::vector<float> samples) {
                queue->async([weak, samples = std::move(samples)] {
                    if (auto self = weak.lock()) self->feed(samples, Source::mic);
                });
            };
            mic->onDeviceChange = [weak, queue] {
                queue->async([weak] {
                    if (auto self = weak.lock(); self && self->mic_) self->mic_->restart();
                });
            };
            // Used only to compare identity in the queued block: an error from a microphone that
            // has since been replaced or dropped is ignored.
            MicCapture* raw = mic.get();
            mic->onError = [weak, queue, raw](std::string text) {
                queue->async([weak, raw, text] {
                    auto self = weak.lock();
                    if (!self || self->mic_.get() != raw) return;
                    mrmLog("mic: " + text);
                    self->send({{"type", "error"}, {"code", "mic-failed"}, {"detail", text}, {"fatal", false}});
                });
            };
            try {
                mic->start();
                // On a failure mic_ stays empty, and the record below is opened as one without a
                // microphone.
                mic_ = std::move(mic);
            } catch (const std::exception& error) {
                mrmLog(std::string("mic: ") + error.what());
                send({{"type", "error"}, {"code", "mic-failed"}, {"detail", error.what()}, {"fatal", false}});
            }
        }

        const auto now = Clock::now();
        recordId_ = services_.library->beginLive(AppRef{options.appId, target->name}, built.kind, options.languages,
                                                 mic_ != nullptr, now);
        // Captured blocks reach feed() through the queue and wait until this step ends, so the
        // engine gets its first audio after the sink knows its record.
        sink->id = recordId_;
        startedAt_ = now;
    });

    queue_->sync([&] {
        // Work queued between the two steps, such as a stop, runs before this one, so both
        // conditions are checked again before going live.
        if (state_ != State::starting || attempt_ != attempt) throw Cancelled{};
        if (built.kind == "cloud" && recognition_ == "local") throw SessionError(ErrorCode::cloudOff);
        if (!startedAt_) startedAt_ = Clock::now();
        appName_ = target->name;
        last_.live(target->name);
        engineName_ = built.kind;
        startLevels();
        startWatching();
        setState(State::live);
        // Sent after the live status, so the page learns why a local engine took the cloud's place
        // once the session is running.
        if (built.reason) {
            send({{"type", "error"}, {"code", "cloud-fallback"}, {"detail", *built.reason}, {"fatal", false}});
        }
    });
}

// Publishes the load under loadLock_ so that stopNow() can cancel it from the queue while get()
// blocks here.
LocalModel::Pipeline Session::loadModel(int64_t attempt) {
    auto load = services_.model->beginLoad();
    {
        std::lock_guard guard(loadLock_);
        load_ = load;
    }
    // A stop that came before the load was visible to it.
    if (attempt_ != attempt) load->cancel();
    try {
        auto pipe = load->get();
        std::lock_guard guard(loadLock_);
        // Cleared only if it is still this load; a later start may have stored its own.
        if (load_ == load) load_.reset();
        return pipe;
    } catch (...) {
        std::lock_guard guard(loadLock_);
        if (load_ == load) load_.reset();
        throw;
    }
}

std::shared_ptr<TranscriptionEngine> Session::buildCloud(const std::string& name, const std::string& appId,
                                                         const std::vector<std::string>& languages, const std::string& serverKey) {
    // A hint is given for exactly one language: {"en"} gives "en", while {"en", "ru"} and an empty
    // list give none.
    const std::optional<std::string> hint = languages.size() == 1 ? std::optional(languages.front()) : std::nullopt;
    auto model = services_.model;
    auto queue = queue_;
    return services_.cloud->makeEngine(
        hint, name, appId, serverKey, queue_, [model] { return model->usable(); },
        [model, queue, languages]() -> std::shared_ptr<TranscriptionEngine> {
            // Captures the model, the queue and the languages but not the session, so a late
            // fallback cannot keep a stopped session alive. The model load is awaited before the
            // queue is entered.
            auto pipe = model->beginLoad()->get();
            return queue->syncResult([&] { return model->makeEngine(pipe, queue, languages); });
        });
}

// Chooses between the cloud and the local model. If the cloud is chosen but not configured, the
// local path runs without a reason, so no fallback is reported; a planned fallback carries its
// reason to begin().
Session::Built Session::makeEngine(const std::string& name, const std::string& appId,
                                   const std::vector<std::string>& languages, const std::string& serverKey, int64_t attempt) {
    const bool cloudChosen = queue_->syncResult([&] { return recognition_ == "cloud"; });
    auto local = [&](std::optional<std::string> reason) {
        auto pipe = loadModel(attempt);
        // The load has finished by now, so the queue is held only while the engine is made.
        auto engine = queue_->syncResult([&] { return services_.model->makeEngine(pipe, queue_, languages); });
        return Built{engine, "whisper", std::move(reason)};
    };

    if (cloudChosen && services_.cloud && services_.cloud->configured()) {
        const bool online = services_.cloud->online();
        const bool modelHere = services_.model->usable();
        std::optional<ErrorCode> refused;
        // A remembered refusal counts only until its end time; after that the cloud is planned as
        // usual.
        if (auto refusal = services_.refusals->live(); refusal && Clock::now() < refusal->until) refused = refusal->code;
        const auto plan = CloudStart::plan(online, modelHere, refused);
        if (std::holds_alternative<CloudStart::Cloud>(plan.value)) {
            return {buildCloud(name, appId, languages, serverKey), "cloud", std::nullopt};
        }
        if (std::holds_alternative<CloudStart::Offline>(plan.value)) throw SessionError(ErrorCode::offline);
        const auto reason = std::get<CloudStart::Here>(plan.value).reason;
        mrmLog("session: " + reason + ", Whisper on this Mac (its model was downloaded before)");
        try {
            return local(reason);
        } catch (const platform::dispatch::CancellationError&) {
            // Turned into Cancelled, which start() swallows: a load cancelled by a stop is no
            // error for the caller.
            throw Cancelled{};
        } catch (const std::exception& error) {
            mrmLog(std::string("session: the model could not load: ") + error.what());
            // With the network up, the cloud is tried after all despite the plan, and no reason is
            // passed on; offline, no engine is left and the start fails.
            if (online) return {buildCloud(name, appId, languages, serverKey), "cloud", std::nullopt};
            throw SessionError(ErrorCode::modelFailed, "fallback");
        }
    }
    try {
        return local(std::nullopt);
    } catch (const platform::dispatch::CancellationError&) {
        throw Cancelled{};
    } catch (const SessionError&) {
        // Passed on unchanged, or the handler below would replace its code with modelFailed.
        throw;
    } catch (const std::exception& error) {
        throw SessionError(ErrorCode::modelFailed, error.what());
    }
}

// Builds a tap with its callbacks set but not started; begin() and restartCapture() both start the
// result themselves and store it only on success.
std::unique_ptr<AppCapture> Session::makeTap() {
    auto tap = services_.capture->makeTap();
    const std::weak_ptr<Session> weak = weak_from_this();
    auto queue = queue_;
    tap->onSamples = [weak, queue](std::vector<float> samples) {
        queue->async([weak, samples = std::move(samples)] {
            if (auto self = weak.lock()) self->feed(samples, Source::app);
        });
    };
    // Compared in tapFailed() and not used to reach the tap, so a late error from a replaced tap
    // cannot end the current one.
    AppCapture* raw = tap.get();
    tap->onError = [weak, queue, raw](std::string text) {
        queue->async([weak, raw, text] {
            if (auto self = weak.lock()) self->tapFailed(raw, text);
        });
    };
    return tap;
}

// The tap ended under a running session: tell the page once; the process check tries again.
void Session::tapFailed(AppCapture* tap, const std::string& text) {
    if (!tap_ || tap_.get() != tap) return;
    tap_->stop();
    // An empty tap_ in a live session is what checkProcesses() takes as the sign to try again.
    tap_.reset();
    mrmLog("tap: capture ended: " + text);
    if (!captureFailureReported_) {
        // Stays set until a restart succeeds, so retries every three seconds do not repeat the
        // error.
        captureFailureReported_ = true;
        send({{"type", "error"}, {"code", "capture-failed"}, {"detail", text}, {"fatal", false}});
    }
}

// MARK: stop

void Session::stop() {
    // Returns at once; the stop itself runs in queue order, behind blocks already waiting.
    queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->stopNow(std::nullopt);
    });
}

void Session::stopNow(std::optional<int64_t> onlyAttempt) {
    if (state_ != State::live && state_ != State::starting) return;
    // A stop meant for one attempt does nothing once another has taken its place.
    if (onlyAttempt && *onlyAttempt != attempt_) return;
    // Makes a start still in progress throw Cancelled at its next check.
    ++attempt_;
    // Only a load that is downloading is cancelled. Any other runs on, and the start that waits
    // for it ends at its next attempt check.
    if (state_ == State::starting && services_.model->downloading()) {
        std::lock_guard guard(loadLock_);
        if (load_) load_->cancel();
    }
    setState(State::stopping);
    teardown();
    setState(State::idle);
}

// Used by a stop and by a failed start, so each part may be missing. Timers and watchers end
// first, then the captures, then the engine, so nothing restarts a capture that has just been
// closed.
void Session::teardown() {
    stopWatching();
    ++levelGeneration_;
    if (tap_) tap_->stop();
    tap_.reset();
    if (mic_) mic_->stop();
    mic_.reset();
    keeper_.reset();
    // With engine_ empty, feed() drops blocks that the captures had queued before they stopped.
    auto engine = std::move(engine_);
    auto sink = std::move(sink_);
    engine_.reset();
    sink_.reset();
    // Seconds the engine gets to finish before its record is closed anyway. Read before
    // engineKind_ is cleared on the next line.
    const double limit = engineKind_ == "cloud" ? 180 : 30;
    engineKind_.clear();
    if (sink) {
        // Counted before stopped(), which may close the sink at once and count it down again
        // through sinkClosed().
        ++finishing_;
        sink->stopped(engine, *services_.timers, false, limit);
    }
    if (engine) {
        // Queued, so the engine finishes after the current step has brought the state to idle. The
        // lambda holds the engine until then.
        queue_->async([engine] { engine->finish(); });
    }
}

void Session::setState(State now) {
    const State old = state_;
    state_ = now;
    // recordId_ is not cleared here: the status names the last record until the next start.
    if (now == State::idle) {
        startedAt_.reset();
        appName_.reset();
        engineName_.reset();
        appId_.reset();
        // The flag is false when a start fails or is abandoned directly from starting, and true
        // after live or stopping.
        last_.idle(Clock::now(), old == State::live || old == State::stopping);
    }
    // Sent after the fields are cleared, so the event and onStateChange both show the new state.
    send({{"type", "status"}, {"status", status()}});
    if (onStateChange) onStateChange(old, now);
}

void Session::setRecognition(std::string value) {
    queue_->async([weak = weak_from_this(), value = std::move(value)] {
        auto self = weak.lock();
        if (!self) return;
        self->recognition_ = value;
        // Only a live cloud session is stopped by choosing local. A session still starting finds
        // the new value in the checks of begin(), and one that has already fallen back is named
        // whisper and runs on.
        if (value != "local" || self->engineName_ != "cloud" || self->state_ != State::live) return;
        mrmLog("session: On this Mac chosen, stopping the cloud session");
        // Must come before teardown(), which moves the engine out and has it finish.
        if (self->engine_ && self->services_.cloud) self->services_.cloud->discardUnsent(*self->engine_);
        ++self->attempt_;
        self->setState(State::stopping);
        self->teardown();
        self->setState(State::idle);
        self->send({{"type", "error"}, {"code", "cloud-off"}, {"fatal", false}});
    });
}

nlohmann::json Session::status() const {
    nlohmann::json status = {
        {"state", name(state_)},
        {"startedAt", startedAt_ ? nlohmann::json(millis(*startedAt_)) : nlohmann::json(nullptr)},
        {"appName", appName_ ? nlohmann::json(*appName_) : nlohmann::json(nullptr)},
        {"engine", engineName_ ? nlohmann::json(*engineName_) : nlohmann::json(nullptr)},
        {"id", recordId_ ? nlohmann::json(*recordId_) : nlohmann::json(nullptr)},
        {"finishing", finishing_ > 0},
    };
    // Merged last, so on equal keys the values of last_ win.
    status.update(last_.json());
    return status;
}

nlohmann::json Session::currentStatus() const {
    return queue_->syncResult([&] { return status(); });
}

Session::NotesTarget Session::notesTarget() const {
    // Read in one queue step, so key, record and idle flag belong to the same moment.
    return queue_->syncResult([&] { return NotesTarget{serverKey_, recordId_, state_ == State::idle}; });
}

// MARK: feed, levels, watching

void Session::feed(const std::vector<float>& samples, Source source) {
    if (!engine_) return;
    auto& stored = offsets_[source];
    // The position of the block's first sample within its source: blocks of 1600 samples get 0,
    // 1600, 3200. Only samples that arrive are counted, so a pause while a capture restarts leaves
    // no gap.
    const int64_t offset = stored;
    stored += (int64_t)samples.size();

    float peak = 0;
    bool zero = true;
    for (const float sample : samples) {
        peak = std::max(peak, std::fabs(sample));
        // Exact zeros only; a very quiet sound already counts as signal.
        zero = zero && sample == 0;
    }
    auto& kept = peaks_[source];
    // The highest peak since the last level tick, which clears it.
    kept = std::max(kept, peak);
    if (peak > heardPeak && !heardSources_.contains(source)) {
        heardSources_.insert(source);
        mrmLog("audio[" + std::string(rawValue(source)) + "]: first sound (peak " + shortest(peak) + ")");
    }
    if (source == Source::app) watchSilence(zero, (int64_t)samples.size());
    engine_->append(samples, source, offset);
}

void Session::watchSilence(bool zero, int64_t count) {
    if (!zero) heardApp_ = true;
    // One sample that is not zero ends this watch for the rest of the session. It also does not
    // run if the application was silent at the start.
    if (heardApp_ || !appWasPlaying_ || silenceReported_) return;
    silentSamples_ += count;
    if (silentSamples_ <= silenceLimit) return;
    // Counting begins again, so if the checks below do not report, they are repeated after another
    // full stretch of silence.
    silentSamples_ = 0;
    if (!services_.capture->isPlaying(tapped_)) return;
    // No report is made once the microphone has been heard.
    if (heardSources_.contains(Source::mic)) return;
    silenceReported_ = true;
    send({{"type", "error"}, {"code", "audio-denied"}, {"fatal", false}});
}

void Session::startLevels() {
    // A tick carrying an older number stops without scheduling another, so raising the number ends
    // the earlier chain.
    const uint64_t generation = ++levelGeneration_;
    after(std::chrono::milliseconds(100), [generation](Session& self) { self.levelTick(generation); });
}

void Session::levelTick(uint64_t generation) {
    if (generation != levelGeneration_) return;
    if (emit) {
        auto level = [&](Source source) {
            const auto found = peaks_.find(source);
            const float peak = found == peaks_.end() ? 0.0f : found->second;
            // The square root lifts quiet sounds: a peak of 0.25 shows as 0.7, and 0.64 would give
            // 1.12 and is held at 1.
            return (double)std::min(std::sqrt(peak) * 1.4f, 1.0f);
        };
        send({{"type", "level"}, {"app", level(Source::app)}, {"mic", level(Source::mic)}});
    }
    peaks_.clear();
    after(std::chrono::milliseconds(100), [generation](Session& self) { self.levelTick(generation); });
}

void Session::startWatching() {
    const std::weak_ptr<Session> weak = weak_from_this();
    auto queue = queue_;
    // Either watcher may be null; the three-second check then remains.
    deviceWatch_ = services_.capture->deviceChanges();
    if (deviceWatch_) {
        deviceWatch_->start([weak, queue] {
            queue->async([weak] {
                if (auto self = weak.lock()) self->scheduleRestart("output device changed");
            });
        });
    }
    wakeWatch_ = services_.capture->wakes();
    if (wakeWatch_) {
        wakeWatch_->start([weak, queue] {
            queue->async([weak] {
                // After a wake the capture restarts without the delay used for device changes, and
                // the microphone restarts with it.
                if (auto self = weak.lock()) self->restartCapture("woke from sleep", true);
            });
        });
    }
    const uint64_t generation = ++watchGeneration_;
    after(std::chrono::seconds(3), [generation](Session& self) { self.watchTick(generation); });
}

void Session::watchTick(uint64_t generation) {
    if (generation != watchGeneration_) return;
    checkProcesses();
    after(std::chrono::seconds(3), [generation](Session& self) { self.watchTick(generation); });
}

void Session::stopWatching() {
    // Ends the chain of ticks, as levelGeneration_ does for the levels.
    ++watchGeneration_;
    if (deviceWatch_) deviceWatch_->stop();
    deviceWatch_.reset();
    if (wakeWatch_) wakeWatch_->stop();
    wakeWatch_.reset();
}

void Session::scheduleRestart(const std::string& reason) {
    if (restartPending_) return;
    // Several changes within half a second lead to one restart. The time runs from the first of
    // them and is not extended.
    restartPending_ = true;
    after(std::chrono::milliseconds(500), [reason](Session& self) {
        // Cleared before the restart, so a change reported afterwards can schedule another.
        self.restartPending_ = false;
        self.restartCapture(reason, false);
    });
}

void Session::restartCapture(const std::string& reason, bool mic) {
    // A delayed or queued call may arrive after the session has stopped.
    if (state_ != State::live || !appId_) return;
    auto target = resolve(*appId_);
    if (target) {
        // The old tap is closed before the new one opens. If that fails, tap_ stays empty and the
        // next check tries again. If the application cannot be resolved, the existing tap is left
        // as it is.
        if (tap_) tap_->stop();
        tap_.reset();
        auto tap = makeTap();
        try {
            tap->start(target->target);
            tap_ = std::move(tap);
            tapped_ = target->tapped;
            captureFailureReported_ = false;
            mrmLog("tap: restarted (" + reason + ")");
        } catch (const std::exception& error) {
            mrmLog("tap: restart failed (" + reason + "): " + error.what());
            if (!captureFailureReported_) {
                captureFailureReported_ = true;
                send({{"type", "error"}, {"code", "capture-failed"}, {"detail", error.what()}, {"fatal", false}});
            }
        }
    }
    // Also when the application has gone: the microphone needs its own restart after a wake.
    if (mic && mic_) mic_->restart();
}

void Session::checkProcesses() {
    if (state_ != State::live || !appId_) return;
    if (!tap_) {
        restartCapture("retrying the tap", false);
        return;
    }
    // The system capture has no list of streams to compare.
    if (*appId_ == "system" || !tapped_) return;
    for (const auto& group : services_.capture->listApps()) {
        if (group.id != *appId_) continue;
        // An application that plays nothing at the moment keeps its old tap until it opens new
        // streams.
        if (group.processObjects.empty()) return;
        // Compared as sets, so {4, 7} and {7, 4} are equal and a mere change of order does not
        // interrupt the capture.
        const std::set<uint32_t> now(group.processObjects.begin(), group.processObjects.end());
        const std::set<uint32_t> before(tapped_->begin(), tapped_->end());
        if (now != before) restartCapture("the app's audio processes changed", false);
        return;
    }
}

// MARK: sink reports

void Session::sinkRow(const Row& given, EngineSink& from) {
    Row row = given;
    row.text = Dashes::noEmDash(given.text, given.lang ? std::optional<std::string_view>(*given.lang) : std::nullopt);
    if (row.final) {
        mrmLog("row[" + std::string(rawValue(row.source)) + "]: final, " + std::to_string(characters(row.text)) + " chars");
    }
    nlohmann::json event = {{"type", "row"}, {"row", row.json()}};
    // Without a record the row is still emitted, but not stored.
    if (from.id) {
        event["session"] = *from.id;
        if (from.closed() && row.final && !Dashes::trimJS(row.text).empty()) {
            // The library no longer writes into a closed record: say so rather than lose it quietly.
            mrmLog("session: a final row came after record " + *from.id + " was closed, not stored: " + row.text);
        }
        services_.library->add(row, *from.id);
    }
    send(event);
}

void Session::sinkError(ErrorCode code, const std::optional<std::string>& detail, bool fatal, EngineSink& from) {
    std::optional<ErrorCode> refusal = code;
    // A fallback carries the underlying code in its detail text; that code is noted, or none if
    // the text is missing or unknown.
    if (code == ErrorCode::cloudFallback) refusal = detail ? fromRawValue<ErrorCode>(*detail) : std::nullopt;
    // Done before the check for a stopped engine, so its refusal still shapes the plan of the next
    // start.
    services_.refusals->note(refusal, false);
    if (&from != sink_.get()) {
        mrmLog("session: an error of a stopped engine (" + std::string(rawValue(code)) + "), ignored");
        return;
    }
    nlohmann::json event = {{"type", "error"}, {"code", rawValue(code)}, {"fatal", fatal}};
    if (detail) event["detail"] = *detail;
    send(event);
    if (code == ErrorCode::cloudFallback && engineName_ == "cloud" && state_ == State::live) {
        // Only the shown name changes. engineKind_ stays cloud, so teardown() still allows the
        // longer limit.
        engineName_ = "whisper";
        send({{"type", "status"}, {"status", status()}});
    }
    if (fatal) {
        // Only the session whose engine failed: a stop must not end one started after it.
        const int64_t attempt = attempt_;
        // Queued rather than called, so the engine's report returns before teardown takes the
        // engine away.
        queue_->async([weak = weak_from_this(), attempt] {
            if (auto self = weak.lock()) self->stopNow(attempt);
        });
    }
}

void Session::sinkPending(int count, EngineSink& from) {
    if (&from != sink_.get()) return;
    send({{"type", "pending"}, {"count", count}});
}

void Session::sinkClosed() {
    // Several stopped engines may be finishing at once; the status shows finishing until the last
    // has closed.
    finishing_ = std::max(0, finishing_ - 1);
    send({{"type", "status"}, {"status", status()}});
    if (onEngineFinished) onEngineFinished(state_, finishing_ > 0);
}

void Session::keepLate(std::shared_ptr<EngineSink> sink) {
    // Sinks that are no longer late are cleared out on each addition, so they do not pile up.
    std::erase_if(lateSinks_, [](const auto& kept) { return !kept->late(); });
    lateSinks_.push_back(std::move(sink));
}

void Session::dropLate(EngineSink* sink) {
    std::erase_if(lateSinks_, [sink](const auto& kept) { return kept.get() == sink; });
}

// MARK: EngineSink

EngineSink::EngineSink(std::weak_ptr<Session> session, std::shared_ptr<Transcripts> library)
    : session_(std::move(session)), library_(std::move(library)) {}

void EngineSink::stopped(std::shared_ptr<TranscriptionEngine> engine, Timers& timers, bool waitTeardown, double limit) {
    stoppedOnce_ = true;
    teardownDone_ = !waitTeardown;
    closesWithin_ = limit;
    // The record is ended here but closed only in close(), so rows the engine still delivers can
    // be added.
    if (id) library_->end(*id);
    if (engine) {
        engine_ = std::move(engine);
    } else {
        engineDone_ = true;
        // With no engine to wait for, the record closes at once unless the caller still has
        // teardown to do.
        if (teardownDone_) {
            close();
            return;
        }
    }
    // The timer holds the sink for the whole limit, 30 giving 30000 ms. If the engine finishes
    // sooner, the later call finds closed_ set and does nothing.
    timers.after(std::chrono::milliseconds((int64_t)(limit * 1000)), [self = shared_from_this()] { self->close(); });
}

void EngineSink::engine(const Row& row) {
    if (auto session = session_.lock()) session->sinkRow(row, *this);
}

void EngineSink::engine(ErrorCode error, const std::optional<std::string>& detail, bool fatal) {
    if (auto session = session_.lock()) session->sinkError(error, detail, fatal, *this);
}

void EngineSink::engine(int pending) {
    if (auto session = session_.lock()) session->sinkPending(pending, *this);
}

void EngineSink::engineFinished() {
    const auto self = shared_from_this(); // dropLate may release the last other holder
    engineDone_ = true;
    // The limit had already closed the record, so the session need not keep this sink any longer.
    if (closed_) {
        if (auto session = session_.lock()) session->dropLate(this);
    }
    if (!teardownDone_ || closed_) return;
    close();
}

void EngineSink::close() {
    // Both the timer and the engine's end lead here; the first to arrive does the work.
    if (closed_) return;
    closed_ = true;
    // The engine may be the caller; keep it alive until this call returns.
    auto engine = std::move(engine_);
    engine_.reset();
    if (id) library_->close(*id);
    auto session = session_.lock();
    // The limit ran out with the engine still at work: the session keeps the sink, so late rows
    // are still passed on.
    if (!engineDone_ && engine && session) {
        lateEngine_ = engine;
        session->keepLate(shared_from_this());
    }
    // Only a sink that went through stopped() was counted in finishing_.
    if (stoppedOnce_ && session) session->sinkClosed();
}

} // namespace murmelo
