#pragma once
// The engine a live session gets when it transcribes through the cloud: it wraps the cloud engine
// and, the first time the cloud reports a problem the local engine can take over from (and the
// local model can be used), reports "cloud-fallback", finishes the cloud engine, loads the local
// engine and hands it the rest of the session, once and for good.
//
// No audio is lost at the switch: samples that arrive while the local engine loads are kept (up to
// maxBuffered per source) and handed to it once it is ready, also when the session stopped
// meanwhile; only a failed load loses them.
//
// Thread contract: append() and finish() run on the session queue, the inner engines report there
// through one relay each, and the local engine is made on a thread of its own (makeLocal blocks and
// may enter the queue) and handed back to the queue.
#include "Murmelo/Live/TranscriptionEngine.h"
#include "Platform/Dispatch/SerialQueue.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace murmelo {

class FallbackEngine final : public TranscriptionEngine, public std::enable_shared_from_this<FallbackEngine> {
public:
    using Queue = std::shared_ptr<platform::dispatch::SerialQueue>;
    // Blocks until the local engine is made; throws when it cannot be.
    using LocalMaker = std::function<std::shared_ptr<TranscriptionEngine>()>;
    enum class Phase { cloud, loading, local, failed };

    static constexpr int64_t maxBuffered = 16000 * 600; // 10 minutes per source

    static std::shared_ptr<FallbackEngine> make(std::shared_ptr<TranscriptionEngine> cloud, Queue queue,
                                                std::function<bool()> canFallBack, LocalMaker makeLocal);
    static bool fallsBackOn(ErrorCode code);

    std::shared_ptr<EngineDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<EngineDelegate> delegate) override { delegate_ = std::move(delegate); }
    void append(std::span<const float> samples, Source source, int64_t offset) override;
    void finish() override;

    const std::shared_ptr<TranscriptionEngine>& cloud() const { return cloud_; }
    Phase phase() const { return phase_; }

private:
    class Relay;
    struct Block {
        std::vector<float> samples;
        Source source;
        int64_t offset;
    };

    FallbackEngine(std::shared_ptr<TranscriptionEngine> cloud, Queue queue, std::function<bool()> canFallBack,
                   LocalMaker makeLocal);
    void row(const Row& row);
    void pending(int count, bool fromCloud);
    void error(ErrorCode code, const std::optional<std::string>& detail, bool fatal, bool fromCloud);
    void loaded(std::shared_ptr<TranscriptionEngine> engine, std::string failure);
    void engineFinished(bool fromCloud);
    void checkFinished();

    std::weak_ptr<EngineDelegate> delegate_;
    Queue queue_;
    std::shared_ptr<TranscriptionEngine> cloud_;
    std::function<bool()> canFallBack_;
    LocalMaker makeLocal_;
    std::shared_ptr<TranscriptionEngine> local_;
    Phase phase_ = Phase::cloud;
    bool finishing_ = false;
    bool cloudDone_ = false;
    bool localDone_ = true;
    bool finishedSent_ = false;
    std::shared_ptr<Relay> cloudRelay_;
    std::shared_ptr<Relay> localRelay_;
    std::vector<Block> buffered_;
    std::map<Source, int64_t> bufferedSamples_;
    bool bufferFullLogged_ = false;
};

} // namespace murmelo
