#pragma once
// What the live session needs from its neighbours, each behind an interface so that the library,
// the cloud, the model host, capture and the system's wake signal can be replaced in tests:
// the library facade (`Transcripts`), the refusal memory (the start plan is MurmeloCore/Cloud's CloudStart), reachability and
// engines, the local model, the capture objects, and timers on the session queue.
//
// Thread contract: the session calls everything here on its queue "mrm.session", except
// `LocalModel::Load::get()`, `requestMicAccess`, `listApps` and the engine factory's makers, which
// run on the starting caller's thread.
#include "Murmelo/Live/AudioApps.h"
#include "Murmelo/Live/ProcessTap.h"
#include "Murmelo/Live/TranscriptionEngine.h"
#include "MurmeloCore/Cloud/CloudRefusal.h"
#include "MurmeloCore/Shared/AppRef.h"
#include "MurmeloCore/Shared/ErrorCode.h"
#include "MurmeloCore/Shared/Row.h"
#include "Platform/Dispatch/SerialQueue.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ondrel {
class Ondrel;
}

namespace murmelo {

// The transcript library as the live session uses it. Every call returns at once and never fails.
class Transcripts {
public:
    using Date = std::chrono::system_clock::time_point;
    virtual ~Transcripts() = default;
    // Opens the live record; engine "cloud" or "whisper". Returns the record id.
    virtual std::string beginLive(const AppRef& app, const std::string& engine, const std::vector<std::string>& languages,
                                  bool mic, Date startedAt) = 0;
    // Keeps only final rows with non-blank text.
    virtual void add(const Row& row, const std::string& id) = 0;
    // Capture stopped; the record stays open for late rows.
    virtual void end(const std::string& id) = 0;
    // Finishes the record; once per record.
    virtual void close(const std::string& id) = 0;
};

// The memory of the hosted service's refusals as the session uses it (CloudRefusals in the program,
// shared with file transcription).
class RefusalMemory {
public:
    virtual ~RefusalMemory() = default;
    // The live refusal still in force, if any.
    virtual std::optional<CloudRefusal> live() const = 0;
    // Remembers "capacity" and "cloud-unavailable" for a while; ignores the rest.
    virtual void note(std::optional<ErrorCode> code, bool filesOnly) = 0;
};

// The cloud side: whether it is configured and reachable, and its engine.
class Cloud {
public:
    using Queue = std::shared_ptr<platform::dispatch::SerialQueue>;
    using LocalMaker = std::function<std::shared_ptr<TranscriptionEngine>()>;
    virtual ~Cloud() = default;
    // Backend address and key both set.
    virtual bool configured() const = 0;
    // The current network path is usable.
    virtual bool online() const = 0;
    // The cloud engine wrapped in its fallback engine. Throws SessionError(cloudUnavailable, "not
    // configured") when the backend is not configured.
    virtual std::shared_ptr<TranscriptionEngine> makeEngine(const std::optional<std::string>& lang, const std::string& appName,
                                                            const std::string& appId, const std::string& serverKey,
                                                            Queue queue, std::function<bool()> canFallBack,
                                                            LocalMaker makeLocal) = 0;
    // Empties the audio the cloud engine still holds, so that finish() sends nothing more.
    virtual void discardUnsent(TranscriptionEngine& engine) = 0;
};

// The one local speech model.
class LocalModel {
public:
    using Pipeline = std::shared_ptr<ondrel::Ondrel>;
    // One start's wait for the model.
    class Load {
    public:
        virtual ~Load() = default;
        // Blocks: the pipeline, or the model's error, or platform::dispatch::CancellationError.
        virtual Pipeline get() = 0;
        // get() throws CancellationError at once; a download nobody else waits for stops.
        virtual void cancel() = 0;
    };
    virtual ~LocalModel() = default;
    // Downloaded and not failed.
    virtual bool usable() const = 0;
    virtual bool downloading() const = 0;
    virtual std::shared_ptr<Load> beginLoad() = 0;
    // The local live engine over the pipeline, on the session queue.
    virtual std::shared_ptr<TranscriptionEngine> makeEngine(Pipeline pipe, std::shared_ptr<platform::dispatch::SerialQueue> queue,
                                                            std::vector<std::string> languages) = 0;
};

// One application or system capture run (a ProcessTap).
class AppCapture {
public:
    virtual ~AppCapture() = default;
    virtual void start(const ProcessTap::Target& target) = 0; // throws with the error text
    virtual void stop() = 0;
    std::function<void(std::vector<float>)> onSamples;
    // The capture ended on its own (the server went away); at most once per run.
    std::function<void(std::string)> onError;
};

// The microphone (a Microphone).
class MicCapture {
public:
    virtual ~MicCapture() = default;
    virtual void start() = 0; // throws with the error text
    virtual void restart() = 0;
    virtual void stop() = 0;
    std::function<void(std::vector<float>)> onSamples;
    std::function<void()> onDeviceChange;
    std::function<void(std::string)> onError;
};

// Something that calls back until stopped: the output-device change events, the wake from sleep.
class Watch {
public:
    virtual ~Watch() = default;
    // The handler may run on any thread.
    virtual void start(std::function<void()> handler) = 0;
    // No handler call begins after it returns.
    virtual void stop() = 0;
};

// Capture and the system around it.
class CaptureSystem {
public:
    virtual ~CaptureSystem() = default;
    // Whether a sound server answers (a live session needs one).
    virtual bool available() = 0;
    virtual bool requestMicAccess() = 0;
    virtual std::vector<AudioAppGroup> listApps() = 0;
    virtual bool isPlaying(const std::optional<std::vector<uint32_t>>& objects) = 0;
    virtual std::unique_ptr<AppCapture> makeTap() = 0;
    virtual std::unique_ptr<MicCapture> makeMic() = 0;
    // Kept open while a session runs so the first tap blocks come early.
    virtual std::shared_ptr<void> keepOutput() = 0;
    virtual std::unique_ptr<Watch> deviceChanges() = 0;
    virtual std::unique_ptr<Watch> wakes() = 0;
};

// Timers: work after a delay on the session queue. Tests run them by hand.
class Timers {
public:
    virtual ~Timers() = default;
    virtual void after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

} // namespace murmelo
