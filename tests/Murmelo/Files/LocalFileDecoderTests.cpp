// The local file decoder over a scripted pipeline: its fixed options, the language pick, the order
// of segments, and the decode lock: held during the decode, never across a model load, and free
// again after every way out, a throw included.
#include "Murmelo/Files/LocalFileDecoder.h"

#include "Murmelo/Live/AsyncLock.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

using namespace murmelo;
using testsupport::ScratchFolder;

namespace {

// Answers transcribe calls with a script and language detection from a table; checks, while it
// decodes, that the decode lock is taken.
class ScriptedPipeline : public ondrel::Ondrel {
public:
    ScriptedPipeline() : Ondrel(ondrel::OndrelConfig{}) {}
    using Ondrel::detectLanguage;
    using Ondrel::transcribe;

    // The arguments and the state of the lock are noted before the scripted error is thrown, so a
    // test can check them after a failed decode as well.
    Results transcribe(const std::vector<float>& audio, const std::optional<ondrel::DecodingOptions>& options,
                       TranscriptionCallback callback, SegmentDiscoveryCallback segmentCallback, std::stop_token) override {
        samples = audio.size();
        given = options;
        withCallbacks = bool(callback) || bool(segmentCallback);
        if (decodes) lockHeldDuringDecode = isHeld(*decodes, waiter);
        if (error) throw std::runtime_error(*error);
        return results;
    }
    // Answers `ru` whatever the audio is. The call is counted before the error is thrown, so
    // failed detections count too.
    LanguageDetection detectLanguage(const std::string&, std::stop_token) override {
        ++detections;
        if (detectionError) throw std::runtime_error("detector broke");
        return {"ru", {{"ru", -0.1f}}};
    }

    // Another thread asks for the lock: it waits only while the lock is taken.
    static bool isHeld(AsyncLock& lock, std::future<void>& waiter) {
        // The probe needs its own thread: the decoding thread is the one that should be holding
        // the lock, and asking for it here would block the decode itself.
        auto other = std::async(std::launch::async, [&] {
            lock.lock();
            lock.unlock();
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            // If the probe is done, it got the lock during the decode, so nobody held it.
            if (other.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return false;
            if (lock.waiting() == 1) {
                // It waits behind the holder and gets the lock once the holder lets go.
                waiter = std::move(other);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    AsyncLock* decodes = nullptr;
    std::future<void> waiter; // joined when the pipeline goes, before the lock does
    Results results;
    std::optional<std::string> error;
    bool detectionError = false;

    size_t samples = 0;
    std::optional<ondrel::DecodingOptions> given;
    // Starts with the value the test does not want, as `lockHeldDuringDecode` does, so the checks
    // cannot pass without a call to `transcribe`.
    bool withCallbacks = true;
    bool lockHeldDuringDecode = false;
    int detections = 0;
};

// Builds a result whose segments each last 0.5 s. The starts used in the tests, such as 3.25, and
// their ends are exact in binary, so they can be compared for equality after the change from float
// to double. The language `xx` is deliberately none of those asked for: the decoder must report
// the one it picked itself.
std::shared_ptr<ondrel::TranscriptionResult> result(std::vector<std::pair<float, std::string>> starts) {
    std::vector<ondrel::TranscriptionSegment> segments;
    for (auto& [start, text] : starts) {
        ondrel::TranscriptionSegment s;
        s.start = start;
        s.end = start + 0.5f;
        s.text = text;
        segments.push_back(s);
    }
    return std::make_shared<ondrel::TranscriptionResult>("", segments, "xx", ondrel::TranscriptionTimings{});
}

// The lock is free: a lock() on another thread returns at once.
bool isFree(AsyncLock& lock) {
    auto taken = std::async(std::launch::async, [&] {
        lock.lock();
        lock.unlock();
    });
    // Ready means that the other thread has both taken and released the lock, so the check leaves
    // it as it was.
    return taken.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

class LocalFileDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        // The pipeline has to watch the very lock that `decoder()` passes on. Without this pointer
        // it skips its check and `lockHeldDuringDecode` stays false.
        pipe->decodes = &decodes;
    }
    // Without an argument, the decoder loads the fixture's pipeline and `loads` counts how often.
    // A loader passed in replaces that one, and its calls are not counted.
    LocalFileDecoder decoder(std::function<LocalFileDecoder::Pipeline()> load = {}) {
        if (!load) load = [this] {
            ++loads;
            return pipe;
        };
        return LocalFileDecoder({.load = load, .decodes = &decodes});
    }

    ScratchFolder runtime;
    // Must stay declared before `pipe`. Members are destroyed in reverse order, so the pipeline
    // goes first and waits for its probe thread, which still uses this lock.
    AsyncLock decodes;
    std::shared_ptr<ScriptedPipeline> pipe = std::make_shared<ScriptedPipeline>();
    int loads = 0;
    const std::vector<float> window = std::vector<float>(48000, 0.2f);
};

} // namespace

TEST_F(LocalFileDecoderTest, DecodesUnderTheLockWithFixedOptionsAndFlattensSegmentsInOrder) {
    // The null entry stands for a result without content: it is skipped, and the segments on
    // either side of it stay in order.
    pipe->results = {result({{0.0f, " one"}, {1.5f, " two"}}), nullptr, result({{3.25f, " three"}})};
    const auto out = decoder().decode(window, {"de"});
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(pipe->lockHeldDuringDecode);
    EXPECT_TRUE(isFree(decodes));
    EXPECT_EQ(pipe->samples, window.size());
    EXPECT_FALSE(pipe->withCallbacks);
    EXPECT_EQ(pipe->detections, 0); // one language: no detection
    EXPECT_EQ(out.language, "de");
    ASSERT_EQ(out.segments.size(), 3u);
    EXPECT_EQ(out.segments[0], (WindowSegment{0.0, 0.5, " one"}));
    EXPECT_EQ(out.segments[1], (WindowSegment{1.5, 2.0, " two"}));
    // The times stay relative to the window, and the leading space of the text is kept: the
    // decoder flattens the results but does not clean or shift them.
    EXPECT_EQ(out.segments[2], (WindowSegment{3.25, 3.75, " three"}));

    // Pins the options one by one, so that a changed default in the pipeline's own options cannot
    // alter file decoding unnoticed.
    const auto& o = *pipe->given;
    EXPECT_EQ(o.language, "de");
    EXPECT_EQ(o.task, ondrel::DecodingTask::transcribe);
    EXPECT_EQ(o.temperature, 0.0f);
    EXPECT_EQ(o.temperatureIncrementOnFallback, 0.2f);
    EXPECT_EQ(o.temperatureFallbackCount, 3);
    EXPECT_EQ(o.sampleLength, 224);
    EXPECT_EQ(o.topK, 5);
    EXPECT_TRUE(o.usePrefillPrompt);
    EXPECT_TRUE(o.usePrefillCache);
    EXPECT_FALSE(o.detectLanguage);
    EXPECT_TRUE(o.skipSpecialTokens);
    EXPECT_FALSE(o.withoutTimestamps);
    EXPECT_FALSE(o.wordTimestamps);
    EXPECT_FALSE(o.maxInitialTimestamp);
    EXPECT_FALSE(o.maxWindowSeek);
    EXPECT_TRUE(o.clipTimestamps.empty());
    EXPECT_EQ(o.windowClipTime, 1.0f);
    EXPECT_FALSE(o.promptTokens);
    EXPECT_FALSE(o.prefixTokens);
    EXPECT_FALSE(o.suppressBlank);
    EXPECT_TRUE(o.supressTokens.empty());
    EXPECT_EQ(o.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(o.logProbThreshold, -1.0f);
    EXPECT_EQ(o.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(o.noSpeechThreshold, 0.6f);
    EXPECT_EQ(o.concurrentWorkerCount, 16);
    EXPECT_FALSE(o.chunkingStrategy);
}

// The detected `ru` is second in the list, so it cannot be confused with the fallback to the first
// entry. The pick has to reach both the options of the decode and the returned result.
TEST_F(LocalFileDecoderTest, PicksTheLanguageAmongSeveral) {
    EXPECT_EQ(decoder().decode(window, {"en", "ru"}).language, "ru");
    EXPECT_EQ(pipe->detections, 1);
    EXPECT_EQ(pipe->given->language, "ru");
    // A detection failure takes the first configured language.
    pipe->detectionError = true;
    EXPECT_EQ(decoder().decode(window, {"en", "ru"}).language, "en");
    EXPECT_EQ(pipe->given->language, "en");
}

// The pipeline's error must come through with its message unchanged, and the lock must be released
// while it passes. The inner `catch` checks the text and throws again, because `EXPECT_THROW`
// looks only at the type.
TEST_F(LocalFileDecoderTest, APipelineErrorLeavesTheLockFree) {
    pipe->error = "decoder exploded";
    EXPECT_THROW(
        {
            try {
                decoder().decode(window, {"en"});
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "decoder exploded");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_TRUE(pipe->lockHeldDuringDecode);
    EXPECT_TRUE(isFree(decodes));
    // Nobody is left in the queue: the probe that waited during the decode has had its turn.
    EXPECT_EQ(decodes.waiting(), 0u);
}

TEST_F(LocalFileDecoderTest, AModelErrorIsThrownBeforeTheLockIsTaken) {
    bool lockFreeWhileLoading = false;
    auto failing = decoder([&]() -> LocalFileDecoder::Pipeline {
        // Has to be checked from inside the loader. After the throw the lock would be free even if
        // it had been held during the load, so the check at the end cannot tell the two apart.
        lockFreeWhileLoading = isFree(decodes);
        throw std::runtime_error("no network");
    });
    EXPECT_THROW(failing.decode(window, {"en"}), std::runtime_error);
    EXPECT_TRUE(lockFreeWhileLoading);
    EXPECT_TRUE(isFree(decodes));
    // `transcribe` would have set this to 48000, so zero shows that it was never called.
    EXPECT_EQ(pipe->samples, 0u);
}
