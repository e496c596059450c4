/*
 * Passes a session's audio to one inner engine at a time and the inner engines' reports to the
 * session's delegate, with phase_ deciding where both go. The phase starts at cloud and can move
 * once to loading, from which loaded() takes it to local or failed. The end of the session is
 * reported once, when finish() was called and neither engine has anything left to deliver; each
 * step that could complete this calls checkFinished().
 */
#include "Murmelo/Cloud/FallbackEngine.h"

#include "Murmelo/Shared/AppLog.h"

#include <thread>

namespace murmelo {

// Tags an inner engine's reports with their origin, since both engines speak the same delegate
// interface. The owner is held weakly: it owns the relay, and a strong pointer back would keep
// both alive for good.
class FallbackEngine::Relay final : public EngineDelegate {
public:
    Relay(std::weak_ptr<FallbackEngine> owner, bool isCloud) : owner_(std::move(owner)), isCloud_(isCloud) {}
    void engine(const Row& row) override {
        if (auto owner = owner_.lock()) owner->row(row);
    }
    void engine(ErrorCode error, const std::optional<std::string>& detail, bool fatal) override {
        if (auto owner = owner_.lock()) owner->error(error, detail, fatal, isCloud_);
    }
    void engine(int pending) override {
        if (auto owner = owner_.lock()) owner->pending(pending, isCloud_);
    }
    void engineFinished() override {
        if (auto owner = owner_.lock()) owner->engineFinished(isCloud_);
    }

private:
    std::weak_ptr<FallbackEngine> owner_;
    bool isCloud_;
};

FallbackEngine::FallbackEngine(std::shared_ptr<TranscriptionEngine> cloud, Queue queue, std::function<bool()> canFallBack,
                               LocalMaker makeLocal)
    : queue_(std::move(queue)), cloud_(std::move(cloud)), canFallBack_(std::move(canFallBack)),
      makeLocal_(std::move(makeLocal)) {}

std::shared_ptr<FallbackEngine> FallbackEngine::make(std::shared_ptr<TranscriptionEngine> cloud, Queue queue,
                                                     std::function<bool()> canFallBack, LocalMaker makeLocal) {
    std::shared_ptr<FallbackEngine> engine(
        new FallbackEngine(std::move(cloud), std::move(queue), std::move(canFallBack), std::move(makeLocal)));
    // The relay needs a weak pointer to a finished shared object, so it cannot be made in the
    // constructor. The engine takes its delegate weakly, hence the member that keeps the relay
    // alive.
    engine->cloudRelay_ = std::make_shared<Relay>(engine, true);
    engine->cloud_->setDelegate(engine->cloudRelay_);
    return engine;
}

bool FallbackEngine::fallsBackOn(ErrorCode code) {
    return code == ErrorCode::capacity || code == ErrorCode::cloudUnavailable || code == ErrorCode::network ||
           code == ErrorCode::failed || code == ErrorCode::encoderFailed;
}

void FallbackEngine::append(std::span<const float> samples, Source source, int64_t offset) {
    switch (phase_) {
    case Phase::cloud:
        cloud_->append(samples, source, offset);
        break;
    case Phase::local:
        if (local_) local_->append(samples, source, offset);
        break;
    case Phase::loading: {
        int64_t& held = bufferedSamples_[source];
        // A block is kept or dropped whole: with 9,599,900 samples of a source held, a block of
        // 160 would make 9,600,060, over the limit of 9,600,000, and is dropped. Each source has
        // its own count.
        if (held + int64_t(samples.size()) > maxBuffered) {
            if (!bufferFullLogged_) mrmLog("fallback: the model takes long to load, later audio is not kept");
            bufferFullLogged_ = true;
            break;
        }
        held += int64_t(samples.size());
        buffered_.push_back({std::vector<float>(samples.begin(), samples.end()), source, offset});
        break;
    }
    case Phase::failed:
        break;
    }
}

// While the local engine loads there is nothing here to finish: loaded() sees finishing_, hands
// over the kept audio and finishes the engine then.
void FallbackEngine::finish() {
    if (finishing_) return;
    finishing_ = true;
    if (phase_ == Phase::cloud) {
        cloud_->finish();
    } else if (phase_ == Phase::local && local_) {
        local_->finish();
    }
    checkFinished();
}

// Rows pass in every phase, because the cloud engine may still deliver text for audio it got
// before the switch.
void FallbackEngine::row(const Row& row) {
    if (auto sink = delegate_.lock()) sink->engine(row);
}

void FallbackEngine::pending(int count, bool fromCloud) {
    // Only the engine in charge may set the pending count; after the switch a late count from the
    // cloud would overwrite the local one.
    if (fromCloud != (phase_ == Phase::cloud)) return;
    if (auto sink = delegate_.lock()) sink->engine(count);
}

void FallbackEngine::error(ErrorCode code, const std::optional<std::string>& detail, bool fatal, bool fromCloud) {
    auto sink = delegate_.lock();
    if (fromCloud && phase_ != Phase::cloud) return;
    // Once the session is stopping, a cloud error is passed on instead of starting a model load.
    if (fromCloud && !finishing_ && fallsBackOn(code) && canFallBack_ && canFallBack_()) {
        const std::string wire(rawValue(code));
        mrmLog("fallback: the cloud said " + wire + ", going on with Whisper on this Mac");
        // The phase and localDone_ change before cloud_->finish(), so errors and counts the cloud
        // engine reports while finishing are ignored, and its end cannot be taken for the end of
        // the session.
        phase_ = Phase::loading;
        localDone_ = false;
        if (sink) {
            sink->engine(ErrorCode::cloudFallback, wire, false);
            sink->engine(0);
        }
        cloud_->finish();
        // The thread holds a strong pointer, so the wrapper outlives the load. Exceptions become a
        // failure text, as one that left the thread would end the process.
        std::thread([self = shared_from_this()] {
            std::shared_ptr<TranscriptionEngine> engine;
            std::string failure;
            try {
                engine = self->makeLocal_();
                if (!engine) failure = "no engine";
            } catch (const std::exception& error) {
                failure = error.what();
            } catch (...) {
                failure = "unknown error";
            }
            auto queue = self->queue_;
            queue->async([self = std::move(self), engine = std::move(engine), failure = std::move(failure)]() mutable {
                self->loaded(std::move(engine), std::move(failure));
            });
        }).detach();
        return;
    }
    if (sink) sink->engine(code, detail, fatal);
}

void FallbackEngine::loaded(std::shared_ptr<TranscriptionEngine> engine, std::string failure) {
    if (!engine) {
        phase_ = Phase::failed;
        localDone_ = true;
        buffered_.clear();
        mrmLog("fallback: the model could not load: " + failure);
        // Fatal only while the session still runs; after a stop, the cloud's rows can still
        // complete it.
        if (auto sink = delegate_.lock()) sink->engine(ErrorCode::modelFailed, std::string("fallback"), !finishing_);
        checkFinished();
        return;
    }
    phase_ = Phase::local;
    auto blocks = std::move(buffered_);
    buffered_.clear();
    bufferedSamples_.clear();
    // Here the phase is local while local_ stays null, which is why append() and finish() test the
    // pointer.
    if (finishing_ && blocks.empty()) {
        // Stopped during the load with nothing to transcribe: the engine is not needed.
        localDone_ = true;
        checkFinished();
        return;
    }
    localRelay_ = std::make_shared<Relay>(weak_from_this(), false);
    engine->setDelegate(localRelay_);
    local_ = std::move(engine);
    mrmLog("fallback: Whisper on this Mac took over");
    // What was said while the model loaded, then the rest of the session.
    for (const auto& block : blocks) local_->append(block.samples, block.source, block.offset);
    if (finishing_) local_->finish();
    checkFinished();
}

void FallbackEngine::engineFinished(bool fromCloud) {
    (fromCloud ? cloudDone_ : localDone_) = true;
    checkFinished();
}

void FallbackEngine::checkFinished() {
    // localDone_ starts true, so a session that never switched waits for the cloud engine alone.
    // finishedSent_ stops a second report when an engine finishes inside its finish() call and
    // finish() then checks again.
    if (!finishing_ || !cloudDone_ || !localDone_ || phase_ == Phase::loading || finishedSent_) return;
    finishedSent_ = true;
    if (auto sink = delegate_.lock()) sink->engineFinished();
}

} // namespace murmelo
