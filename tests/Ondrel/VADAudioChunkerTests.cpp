#include "Ondrel/Audio/VADAudioChunker.h"

#include "Ondrel/Audio/AudioProcessor.h"
#include "Ondrel/Core/TranscriptionResult.h"
#include "Ondrel/Core/WhisperError.h"

#include "support/AudioFixtures.h"
#include "support/EngineLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ondrel;
namespace ts = testsupport::audio;

namespace {

// Loud noise-like audio (no unvoiced frame) with silent ranges.
std::vector<float> loud(size_t n, std::initializer_list<std::pair<size_t, size_t>> silences = {}) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = 0.3f * static_cast<float>(std::sin(static_cast<double>(i) * 0.37));
    for (auto [a, b] : silences) std::fill(x.begin() + static_cast<long>(a), x.begin() + static_cast<long>(b), 0.0f);
    return x;
}

std::vector<std::pair<int64_t, int64_t>> ranges(const std::vector<AudioChunk>& chunks) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& c : chunks) out.emplace_back(c.seekOffsetIndex, c.seekOffsetIndex + static_cast<int64_t>(c.audioSamples.size()));
    return out;
}

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

} // namespace

TEST(VADAudioChunker, CutsAtSilencesAndKeepsTheTail) {
    struct Case {
        const char* name;
        std::vector<float> audio;
        Ranges expected;
    };
    const Case cases[] = {
        {"fits one window", loud(480000), {{0, 480000}}},
        {"no silence", loud(1000000), {{0, 480000}, {480000, 960000}, {960000, 1000000}}},
        // Frames 50...59 of the searched span [240000, 480000) are silent: cut at the middle frame.
        {"one silence", loud(600000, {{320000, 336000}}), {{0, 328000}, {328000, 600000}}},
        // Two silences of equal length in the searched half: the earlier one wins.
        {"equal silences", loud(700000, {{300800, 304000}, {400000, 403200}}), {{0, 302400}, {302400, 700000}}},
        // Speech runs into the last second: the tail is a chunk of its own, longer than the padding.
        {"speech to the end", loud(490000), {{0, 473999}, {473999, 490000}}},
        {"speech to the end, later", loud(975000), {{0, 480000}, {480000, 958999}, {958999, 975000}}},
    };
    VADAudioChunker chunker(16000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunks = chunker.chunkAll(c.audio, 480000, std::nullopt);
        EXPECT_EQ(ranges(chunks), c.expected);
        for (const auto& chunk : chunks) {
            ASSERT_LE(chunk.audioSamples.size(), 480000u);
            EXPECT_TRUE(std::equal(chunk.audioSamples.begin(), chunk.audioSamples.end(),
                                   c.audio.begin() + chunk.seekOffsetIndex));
        }
    }
}

TEST(VADAudioChunker, ClipTimesAndErrors) {
    VADAudioChunker chunker(16000);
    DecodingOptions options;
    options.clipTimestamps = {-1.0f};
    EXPECT_EQ(ranges(chunker.chunkAll(loud(480000), 480000, options)), (Ranges{{0, 480000}})); // fits: clips ignored
    try {
        chunker.chunkAll(loud(600000), 480000, options);
        ADD_FAILURE() << "no error";
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.kind(), WhisperError::Kind::audioProcessingFailed);
        EXPECT_EQ(e.message(), "startIndex is outside the buffer size");
    }
    // Two clips, the second reaching past the audio: each cut on its own, the end taken as the audio's.
    options.clipTimestamps = {0.0f, 10.0f, 20.0f, 70.0f};
    testsupport::EngineLogCapture log;
    EXPECT_EQ(ranges(chunker.chunkAll(loud(1000000), 480000, options)),
              (Ranges{{0, 160000}, {320000, 800000}, {800000, 1000000}}));
    EXPECT_TRUE(log.contains("Found chunk from 20.00 to 50.00"));
}

TEST(VADAudioChunker, MovesChunkResultsOntoTheRecording) {
    TranscriptionSegment segment;
    segment.seek = 0;
    segment.start = 1.0f;
    segment.end = 2.5f;
    segment.text = " hello";
    segment.words = std::vector<WordTiming>{{" hello", {50}, 1.2f, 2.0f, 0.9f}};
    auto first = std::make_shared<TranscriptionResult>("hello", std::vector<TranscriptionSegment>{segment}, "en",
                                                       TranscriptionTimings{});
    auto second = std::make_shared<TranscriptionResult>("hello", std::vector<TranscriptionSegment>{segment}, "en",
                                                        TranscriptionTimings{});
    std::vector<AudioChunk> chunks{{0, {}}, {480000, {}}, {960000, {}}};
    std::vector<ChunkTranscriptionOutcome> outcomes{
        TranscriptionResults{first},
        std::make_exception_ptr(WhisperError::transcriptionFailed("model gone")),
        TranscriptionResults{second},
    };
    testsupport::EngineLogCapture log;
    auto results = VADAudioChunker().updateSeekOffsetsForResults(outcomes, chunks);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], first);
    EXPECT_EQ(results[1], second);
    EXPECT_EQ(first->seekTime.get(), 0.0f);
    const auto moved = second->segments.get().at(0);
    EXPECT_EQ(second->seekTime.get(), 60.0f);
    EXPECT_EQ(moved.seek, 960000);
    EXPECT_FLOAT_EQ(moved.start, 61.0f);
    EXPECT_FLOAT_EQ(moved.end, 62.5f);
    EXPECT_FLOAT_EQ(moved.words->at(0).start, 61.2f);
    EXPECT_FLOAT_EQ(moved.words->at(0).end, 62.0f);
    EXPECT_EQ(moved.text, " hello");
    EXPECT_TRUE(log.contains("Error transcribing chunk 1: model gone"));

    // A chunk at 30 s moves 1.0-2.5 s to 31.0-32.5 s.
    auto third = std::make_shared<TranscriptionResult>("hello", std::vector<TranscriptionSegment>{segment}, "en",
                                                       TranscriptionTimings{});
    VADAudioChunker().updateSeekOffsetsForResults({TranscriptionResults{third}}, {{480000, {}}});
    EXPECT_EQ(third->seekTime.get(), 30.0f);
    EXPECT_EQ(third->segments.get()[0].seek, 480000);
    EXPECT_FLOAT_EQ(third->segments.get()[0].start, 31.0f);
    EXPECT_FLOAT_EQ(third->segments.get()[0].end, 32.5f);
}

TEST(VADAudioChunker, SpeechRecordingIsCutInsideSilences) {
    // About 64 s of synthetic speech, sentences apart by pauses, cut so that the last word is still
    // being spoken at the very end.
    const std::string dir = ts::scratchFolder("speech");
    const std::string wav = dir + "/speech.wav";
    std::string ssml = "<speak>";
    const char* sentences[] = {
        "The morning train left the station a little after seven o'clock.",
        "Nobody on the platform seemed to notice the small grey dog.",
        "It followed a woman in a red coat all the way to the last carriage.",
        "The conductor looked at the ticket, then at the dog, and said nothing.",
        "Outside, the fields were still white with the frost of the night.",
        "By the second stop the carriage was warm and full of quiet voices.",
        "A child asked whether the dog had a ticket of its own.",
        "The woman laughed and said that it travelled on her name.",
        "Somewhere past the river the sun finally came through the clouds.",
        "Everyone in the carriage turned their faces toward the light.",
        "The dog fell asleep with its head on the woman's shoe.",
        "When the train stopped at the city, they were the last to leave.",
        "And the conductor waved to them as the doors closed behind them once more.",
    };
    for (const char* s : sentences) ssml += std::string(s) + " <break time=\"1400ms\"/> ";
    ssml += "</speak>";
    ts::run("espeak-ng -m -s 150 -w " + ts::quoted(wav) + " " + ts::quoted(ssml));
    auto audio = AudioProcessor::loadAudioAsFloatArray(wav, AudioInputConfig::ChannelMode::sumChannels());
    const auto voiced = AudioProcessor::calculateNonSilentChunks(audio);
    ASSERT_GE(voiced.size(), 10u);
    audio.resize(static_cast<size_t>(voiced.back().endIndex - 4000)); // stop in the middle of the last word
    ASSERT_GT(audio.size(), 2u * 480000);

    VADAudioChunker chunker(16000);
    auto chunks = chunker.chunkAll(audio, 480000, std::nullopt);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().seekOffsetIndex, 0);
    EXPECT_EQ(chunks.back().seekOffsetIndex + static_cast<int64_t>(chunks.back().audioSamples.size()),
              static_cast<int64_t>(audio.size()));
    for (size_t i = 0; i + 1 < chunks.size(); ++i) {
        const int64_t cut = chunks[i].seekOffsetIndex + static_cast<int64_t>(chunks[i].audioSamples.size());
        EXPECT_EQ(cut, chunks[i + 1].seekOffsetIndex);
        EXPECT_LE(chunks[i].audioSamples.size(), 480000u);
        // The cut lies well inside a pause: a tenth of a second on either side is quiet.
        EXPECT_LT(ts::rms(audio.data() + cut - 1600, 3200), 0.02) << "cut at " << cut;
        for (const auto& range : voiced) EXPECT_FALSE(range.startIndex < cut && cut < range.endIndex) << "cut at " << cut;
    }
    // The last chunk ends in speech and holds it.
    const auto& tail = chunks.back().audioSamples;
    EXPECT_GT(ts::rms(tail.data() + tail.size() - 3200, 3200), 0.02);
}
