// The streaming transcriber over the engine's own capture: a fake sound server plays speech into
// the capture, and the transcriber settles segments with the trained test model.
#include "Ondrel/Audio/AudioProcessor.h"
#include "Ondrel/Audio/AudioStreamTranscriber.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "Platform/Foundation/Text.h"
#include "support/EngineLogCapture.h"
#include "support/FakeAudioServer.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <sstream>
#include <thread>

using namespace ondrel;
using platform::audio::AudioError;
using testsupport::EngineLogCapture;
using testsupport::ScratchFolder;
using testsupport::audio::FakeAudioBackend;
using State = AudioStreamTranscriber::State;
using namespace std::chrono_literals;

namespace {

const std::string kModelFolder = std::string(MURMELO_SOURCE_DIR) + "/tests/fixtures/speech-model";

// The states the callback saw, and a way to wait for one.
struct StateLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<State, State>> changes;

    AudioStreamTranscriber::StateChangeCallback callback() {
        return [this](const State& before, const State& after) {
            std::lock_guard lock(mutex);
            changes.emplace_back(before, after);
            changed.notify_all();
        };
    }
    template <typename P>
    bool waitFor(P predicate, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return !changes.empty() && predicate(changes.back().second); });
    }
    // Waits until a pass that started with at least `samples` captured samples has ended.
    bool waitForPass(int samples, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] {
            bool started = false;
            for (const auto& [before, after] : changes) {
                if (before.lastBufferSize != after.lastBufferSize) started = after.lastBufferSize >= samples;
                else if (started && before.unconfirmedSegments != after.unconfirmedSegments) return true;
            }
            return false;
        });
    }
    State last() {
        std::lock_guard lock(mutex);
        return changes.empty() ? State{} : changes.back().second;
    }
    // The name of the one field each change touched (other fields equal before and after).
    std::vector<std::string> fields() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [a, b] : changes) {
            if (a.isRecording != b.isRecording) out.push_back("isRecording");
            else if (a.currentFallbacks != b.currentFallbacks) out.push_back("currentFallbacks");
            else if (a.lastBufferSize != b.lastBufferSize) out.push_back("lastBufferSize");
            else if (a.lastConfirmedSegmentEndSeconds != b.lastConfirmedSegmentEndSeconds) out.push_back("lastConfirmedSegmentEndSeconds");
            else if (a.bufferEnergy != b.bufferEnergy) out.push_back("bufferEnergy");
            else if (a.currentText != b.currentText) out.push_back("currentText");
            else if (a.confirmedSegments != b.confirmedSegments) out.push_back("confirmedSegments");
            else if (a.unconfirmedSegments != b.unconfirmedSegments) out.push_back("unconfirmedSegments");
            else if (a.unconfirmedText != b.unconfirmedText) out.push_back("unconfirmedText");
            else out.push_back("unchanged");
        }
        return out;
    }
};

std::vector<std::string> words(const std::string& text) {
    std::string cleaned;
    for (char32_t c : platform::foundation::codePoints(platform::foundation::lowercased(text)))
        cleaned += platform::foundation::isPunctuation(c) ? std::string(" ") : platform::foundation::utf8(c);
    std::istringstream in(cleaned);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// A fake server whose default input is a 16 kHz mono microphone.
struct StreamTranscriber : ::testing::Test {
    StreamTranscriber() { fake.sources[2].format = {16000, 1}; }

    std::shared_ptr<AudioStreamTranscriber> make(std::shared_ptr<AudioProcessor> processor, int required, bool useVAD,
                                                 StateLog& log, std::shared_ptr<Ondrel> engine = nullptr) {
        auto transcriber = AudioStreamTranscriber::create(
            engine ? engine->audioEncoder() : nullptr, engine ? engine->featureExtractor() : nullptr,
            engine ? engine->segmentSeeker() : nullptr, engine ? engine->textDecoder() : nullptr,
            engine ? engine->tokenizer() : nullptr, std::move(processor),
            DecodingOptions({.language = "en", .skipSpecialTokens = true}), required, 0.3f, 20, useVAD, log.callback());
        transcriber->setPermissionRequest([] { return true; });
        return transcriber;
    }
    // Waits until the capture's record stream is open.
    size_t openStream() {
        for (int i = 0; i < 500 && fake.openStreams().empty(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(fake.openStreams().empty());
        return fake.openStreams().empty() ? 0 : fake.openStreams().back();
    }
    void play(size_t stream, const std::vector<float>& samples, std::chrono::milliseconds perBlock = 0ms) {
        for (size_t at = 0; at < samples.size(); at += 1600) {
            const size_t end = std::min(samples.size(), at + 1600);
            fake.deliver(stream, std::vector<float>(samples.begin() + long(at), samples.begin() + long(end)));
            if (perBlock > 0ms) std::this_thread::sleep_for(perBlock);
        }
    }

    FakeAudioBackend fake;
    ScratchFolder scratch;
};

} // namespace

TEST_F(StreamTranscriber, ConfirmsSpokenSentencesFromTheCapture) {
    OndrelConfig config;
    config.modelFolder = kModelFolder;
    config.tokenizerFolder = std::filesystem::path(kModelFolder);
    config.download = false;
    auto engine = Ondrel::create(config);

    // Three sentences with 0.5 s of silence after each (the small model hears nothing in a window
    // that begins with much more silence than that).
    const std::vector<std::string> sentences = {"the boy found the old book", "mother made good food",
                                                "they live near the school"};
    std::vector<std::vector<float>> chunks;
    for (size_t k = 0; k < sentences.size(); ++k) {
        const auto wav = scratch / ("s" + std::to_string(k) + ".wav");
        const std::string command = "espeak-ng -v en-us -s 160 -w '" + wav.string() + "' '" + sentences[k] + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const auto spoken = AudioProcessor::loadAudioAsFloatArray(wav.string(), AudioInputConfig::ChannelMode::sumChannels(), 0.0,
                                                                  std::nullopt);
        // Without espeak-ng's own leading and trailing silence.
        size_t first = 0, last = spoken.size();
        while (first < last && std::fabs(spoken[first]) < 0.01f) ++first;
        while (last > first && std::fabs(spoken[last - 1]) < 0.01f) --last;
        chunks.emplace_back(spoken.begin() + long(first), spoken.begin() + long(last));
        chunks.back().resize(chunks.back().size() + 8000, 0.0f);
    }
    // Two seconds after the last words, so that a pass hears all of them.
    chunks.back().resize(chunks.back().size() + 24000, 0.0f);

    auto processor = std::make_shared<AudioProcessor>(fake);
    StateLog log;
    auto transcriber = make(processor, 1, true, log, engine);
    std::thread loop([&] { transcriber->startStreamTranscription(); });
    // A sentence at a time, each heard by a pass before the next comes, however slow the passes.
    const size_t stream = openStream();
    int captured = 0;
    bool settled = true;
    for (const auto& chunk : chunks) {
        play(stream, chunk);
        captured += int(chunk.size());
        settled = settled && log.waitForPass(captured - 16000, 300s);
    }
    transcriber->stopStreamTranscription();
    loop.join();
    if (!settled || log.last().confirmedSegments.size() < 2) {
        for (const auto& segment : log.last().confirmedSegments) std::cerr << "confirmed: " << segment.text << "\n";
        for (const auto& segment : log.last().unconfirmedSegments) std::cerr << "open: " << segment.text << "\n";
    }
    ASSERT_TRUE(settled);
    ASSERT_GE(log.last().confirmedSegments.size(), 2u);
    EXPECT_TRUE(fake.openStreams().empty());

    const State state = log.last();
    EXPECT_FALSE(state.isRecording);
    // The settled segments are the sentences, in order, each once.
    std::string confirmed;
    float previousEnd = 0;
    for (const auto& segment : state.confirmedSegments) {
        confirmed += segment.text + " ";
        EXPECT_GE(segment.start, previousEnd - 0.01f);
        previousEnd = segment.end;
    }
    EXPECT_FLOAT_EQ(state.lastConfirmedSegmentEndSeconds, state.confirmedSegments.back().end);
    std::string unconfirmed;
    for (const auto& segment : state.unconfirmedSegments) unconfirmed += segment.text + " ";
    // The small model mishears a word now and then.
    const auto heard = words(confirmed);
    const auto spoken = words(sentences[0] + " " + sentences[1]);
    const auto found = std::count_if(spoken.begin(), spoken.end(),
                                     [&](const std::string& w) { return std::find(heard.begin(), heard.end(), w) != heard.end(); });
    EXPECT_GE(found, long(spoken.size()) - 2) << confirmed;
    // The last sentence was heard too (confirmed or still open, as the last pass cut it).
    const auto all = words(confirmed + unconfirmed);
    EXPECT_NE(std::find(all.begin(), all.end(), "school"), all.end());

    // A pass that confirms makes its changes one after another, in this order.
    const auto fields = log.fields();
    const std::vector<std::string> confirming = {"lastConfirmedSegmentEndSeconds", "confirmedSegments", "unconfirmedSegments"};
    EXPECT_NE(std::search(fields.begin(), fields.end(), confirming.begin(), confirming.end()), fields.end());
}

TEST_F(StreamTranscriber, WaitsForMoreThanASecondOfNewAudioAndForVoice) {
    EngineLogCapture engineLog;
    auto processor = std::make_shared<AudioProcessor>(fake);
    StateLog log;
    // No stages: none of these passes may reach the model.
    auto transcriber = make(processor, 2, true, log);
    std::thread loop([&] { transcriber->startStreamTranscription(); });
    const size_t stream = openStream();
    // 0.9 s: only the waiting text.
    play(stream, std::vector<float>(14400, 0.0f));
    ASSERT_TRUE(log.waitFor([](const State& s) { return s.currentText == "Waiting for speech..."; }, 10s));
    // 1.1 s of silence: the voice test says no, the new audio keeps adding up.
    play(stream, std::vector<float>(3200, 0.0f));
    for (int i = 0; i < 300 && !engineLog.contains("No voice detected, skipping transcribe"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(engineLog.contains("No voice detected, skipping transcribe"));
    transcriber->stopStreamTranscription();
    loop.join();
    EXPECT_EQ(log.last().lastBufferSize, 0);
    EXPECT_EQ(log.last().bufferEnergy.size(), 11u);
    EXPECT_TRUE(engineLog.contains("Realtime transcription has ended"));
}

TEST_F(StreamTranscriber, StartingTwiceOrWithoutPermissionChangesNothing) {
    EngineLogCapture engineLog;
    auto processor = std::make_shared<AudioProcessor>(fake);
    StateLog log;
    auto transcriber = make(processor, 2, false, log);

    transcriber->setPermissionRequest([] { return false; });
    transcriber->startStreamTranscription();
    EXPECT_TRUE(engineLog.contains("Microphone access was not granted."));
    EXPECT_TRUE(log.changes.empty());
    EXPECT_EQ(fake.streamCount(), 0u);

    transcriber->setPermissionRequest([] { return true; });
    std::thread loop([&] { transcriber->startStreamTranscription(); });
    openStream();
    ASSERT_TRUE(log.waitFor([](const State& s) { return s.isRecording; }, 10s));
    const size_t changes = log.fields().size();
    transcriber->startStreamTranscription(); // returns at once
    EXPECT_EQ(fake.streamCount(), 1u);
    transcriber->stopStreamTranscription();
    loop.join();
    EXPECT_GE(log.fields().size(), changes + 1);
}

TEST_F(StreamTranscriber, AFailedRecordingStartReachesTheCallerAndKeepsRecordingSetUntilStopped) {
    auto processor = std::make_shared<AudioProcessor>(fake);
    StateLog log;
    auto transcriber = make(processor, 2, false, log);
    fake.failNext("record", AudioError("pa_stream_connect_record", 3));
    EXPECT_THROW(transcriber->startStreamTranscription(), AudioError);
    EXPECT_TRUE(log.last().isRecording);
    transcriber->startStreamTranscription(); // still counts as recording: returns at once
    EXPECT_EQ(fake.streamCount(), 0u);
    transcriber->stopStreamTranscription();
    EXPECT_FALSE(log.last().isRecording);
}

TEST_F(StreamTranscriber, AStopRequestEndsTheLoopAsAFailedPass) {
    EngineLogCapture engineLog;
    auto processor = std::make_shared<AudioProcessor>(fake);
    StateLog log;
    auto transcriber = make(processor, 2, false, log);
    std::stop_source stop;
    std::thread loop([&] { transcriber->startStreamTranscription(stop.get_token()); });
    openStream();
    stop.request_stop();
    loop.join();
    EXPECT_TRUE(engineLog.contains("Error: cancelled"));
    // The loop has ended, recording goes on until stopped.
    EXPECT_TRUE(log.last().isRecording);
    transcriber->stopStreamTranscription();
}
