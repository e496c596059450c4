#pragma once
// The live engine that transcribes through the hosted service: per source it buffers samples, cuts
// a chunk of 10 to 20 s at the quietest 250 ms after 10 s, encodes it as Ogg/Opus, sends it through
// the call callback on a thread of its own and turns the answer into final rows with absolute
// times (id "c<sequence>-<segment index>"). The session only ever gets it inside a FallbackEngine.
//
// A chunk whose call ends in a transient failure or a refused token is kept and sent again with the
// next chunk that goes out (or at finish()); after finish() it gets one more try, then it is dropped
// with a log line. A transient failure is reported as "network" once per run of failures, a refused
// token as "failed" with detail "auth" once per run; both not fatal.
//
// Thread contract: append(), finish() and discardUnsent() run on the session queue; every answer is
// handed back there before it is looked at, and every delegate call happens there. Each request
// keeps the engine alive until its answer has been handled.
#include "Murmelo/Live/TranscriptionEngine.h"
#include "MurmeloCore/Cloud/TranscribeWire.h"
#include "Platform/Dispatch/SerialQueue.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmelo {

class CloudEngine final : public TranscriptionEngine, public std::enable_shared_from_this<CloudEngine> {
public:
    using Queue = std::shared_ptr<platform::dispatch::SerialQueue>;
    using Call = std::function<TranscribeWire::Outcome(const TranscribeWire::Request&)>;
    using Encoder = std::function<std::pair<std::vector<uint8_t>, double>(const std::vector<float>&)>;

    static constexpr int64_t cutAbove = 319999; // more than this many samples (20 s) in a lane: cut
    static constexpr int64_t cutFrom = 160000;  // the cut lies after the first 10 s
    static constexpr int64_t finalMinimum = 16000;
    static constexpr float silentRms = 0.004f;
    static constexpr int64_t chunksPerJob = 1000;
    static constexpr size_t maxHeld = 30; // about 10 minutes of chunks waiting to be sent again

    // Throws SessionError(cloudUnavailable, "not configured") when not configured. encoder: none
    // means Ogg/Opus over libopus.
    CloudEngine(std::optional<std::string> lang, const std::string& appName, const std::string& appId,
                const std::string& serverKey, Queue queue, bool configured, Call call, Encoder encoder = {});

    std::shared_ptr<EngineDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<EngineDelegate> delegate) override { delegate_ = std::move(delegate); }
    void append(std::span<const float> samples, Source source, int64_t offset) override;
    void finish() override;
    // The user chose recognition on this computer: what is buffered or waiting is not sent.
    void discardUnsent();

    // The centre of the quietest 4,000-sample window starting at `from` and then every 800 samples
    // while it ends within `to` (the first of equal ones).
    static int64_t quietestCut(const std::vector<float>& samples, int64_t from, int64_t to);

    const std::string& job() const { return job_; }

private:
    struct Lane {
        std::vector<float> samples;
        int64_t offset = 0;
        std::string tail;
    };
    struct Sent {
        TranscribeWire::Request request;
        int64_t row = 0;
        Source source = Source::app;
        double base = 0;
        bool lastTry = false;
    };

    void submit(std::vector<float> samples, Source source, int64_t offset);
    void dispatch(Sent sent);
    void sendHeld(bool lastTry);
    void finished(const TranscribeWire::Outcome& outcome, Sent sent);
    void checkFinished();

    std::weak_ptr<EngineDelegate> delegate_;
    Queue queue_;
    Call call_;
    Encoder encoder_;
    std::optional<std::string> langHint_;
    std::string topic_;
    std::string videoKey_;
    std::string job_;
    int64_t nextChunk_ = 0;
    int64_t sentChunks_ = 0;
    std::map<Source, Lane> lanes_;
    std::vector<Sent> held_;
    int64_t pending_ = 0;
    bool stopped_ = false;
    bool networkReported_ = false;
    bool authReported_ = false;
    bool finishedSent_ = false;
};

} // namespace murmelo
