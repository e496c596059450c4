// The engine's transcription and language-detection entry points over fake stage models, and once
// over a generated tiny model read from disk.
#include "Ondrel/Audio/EnergyVAD.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "Ondrel/Core/Progress.h"
#include "Ondrel/Decoding/SegmentSeeker.h"
#include "Ondrel/Decoding/TextDecoder.h"
#include "Ondrel/Audio/VADAudioChunker.h"
#include "Ondrel/Core/WhisperError.h"
#include "Ondrel/Core/WhisperTokenizer.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"

#include "support/AudioFixtures.h"
#include "support/FakeStages.h"
#include "support/FakeTokenizer.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>

using namespace ondrel;
using testsupport::ScratchFolder;

namespace {

// A model folder of fake stages whose decoder says "<|0.00|> fox <|2.00|>" and ends every window.
struct FakeEngine {
    // The members are built in this order, so the tokenizer exists before the constructor passes
    // it to shape() to size the decoder. They are destroyed in reverse order: the engine member
    // lets go first, while the scratch folder and the fake models it was made from are still
    // there.
    std::shared_ptr<WhisperTokenizer> tokenizer = testsupport::fakeTokenizer();
    testsupport::FakeWhisperModels models;
    ScratchFolder scratch;
    std::shared_ptr<Ondrel> engine;

    // A null seeker goes into the config as it is; a test that passes its own seeker replaces that
    // one step and keeps the scripted decoder.
    explicit FakeEngine(std::shared_ptr<SegmentSeeking> segmentSeeker = nullptr) : models(shape(*tokenizer)) {
        const auto start = testsupport::timeToken(*tokenizer, 0.0), end = testsupport::timeToken(*tokenizer, 2.0);
        const auto hello = testsupport::textTokens(*tokenizer, " fox").front();
        const auto endOfText = tokenizer->specialTokens().endToken;
        auto& decoder = models.decoder;
        // Each step looks only at the last token fed in, so the script keeps no state and gives
        // the same answers for every window and worker. A prompt token gets 0.00, 0.00 gets "
        // fox", " fox" gets 2.00, and 2.00 gets the end token. The closure holds a reference to
        // the decoder inside this object, so a FakeEngine must stay where it was built while the
        // engine is in use.
        models.decoder.setScript([&decoder, start, end, hello, endOfText](const testsupport::DecoderStep& step) {
            if (step.inputId == start) return decoder.peak(hello);
            if (step.inputId == hello) return decoder.peak(end);
            if (step.inputId == end) return decoder.peak(endOfText);
            return decoder.peak(start);
        });
        // The model and tokenizer files must be on disk before Ondrel::create, which is pointed at
        // this folder and told not to download.
        const auto folder = models.write(scratch / "model");
        testsupport::writeFakeTokenizer(folder);
        OndrelConfig config;
        config.modelFolder = folder.string();
        config.downloadBase = scratch / "downloads";
        config.download = false;
        config.segmentSeeker = std::move(segmentSeeker);
        engine = Ondrel::create(config);
        // Progress reports run on the caller's thread, so a test sees every one before the call returns.
        std::dynamic_pointer_cast<TextDecoder>(engine->textDecoder())->setCallbackRunner([](std::function<void()> report) { report(); });
    }

    // Static because it runs in the initialiser list, before models exists. The vocabulary size is
    // taken from the tokenizer so that the token ids the script peaks at fit the decoder's output.
    static testsupport::DecoderShape shape(const WhisperTokenizer& tokenizer) {
        testsupport::DecoderShape shape;
        shape.vocabularySize = testsupport::vocabularySize(tokenizer);
        return shape;
    }
};

// Naming the language and turning detection off matters with the default script: it answers the
// start-of-transcript token with a timestamp, not with a language token.
DecodingOptions english() {
    DecodingOptions options;
    options.language = "en";
    options.detectLanguage = false;
    return options;
}

// Samples are at 16 kHz, and the length is cut to a whole sample: 1.25 s gives 20000 samples. The
// step of 0.06 radians per sample is a sine of about 153 Hz, so the signal is clearly not silence.
std::vector<float> tone(double seconds, float amplitude = 0.3f) {
    std::vector<float> samples(size_t(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = amplitude * float(std::sin(double(i) * 0.06));
    return samples;
}

std::vector<float> starts(const TranscriptionResult& result) {
    std::vector<float> values;
    for (const auto& segment : result.segments.get()) values.push_back(segment.start);
    return values;
}

} // namespace

// 65 s at 16 kHz is 1040000 samples, which takes windows at 0, 30 and 60 s, the last holding 5 s
// of sound. Each window decodes to the same 0 to 2 s segment, so only the shift by the window's
// start can tell the three apart.
TEST(OndrelTranscribe, LongAudioIsOneResultWithAbsoluteSegmentTimes) {
    FakeEngine fake;
    std::vector<int64_t> discovered;
    std::mutex mutex;
    const auto results = fake.engine->transcribe(tone(65), english(), {}, [&](const std::vector<TranscriptionSegment>& segments) {
        std::lock_guard lock(mutex);
        for (const auto& segment : segments) discovered.push_back(segment.seek);
    });
    // The asserts on size stop the test before front() or an index would touch an element that is
    // not there.
    ASSERT_EQ(results.size(), 1u);
    const auto& result = *results.front();
    EXPECT_EQ(starts(result), (std::vector<float>{0.0f, 30.0f, 60.0f}));
    const auto segments = result.segments.get();
    ASSERT_EQ(segments.size(), 3u);
    // The decoder says 2.00 within the third window, so the absolute end is 60 + 2 = 62 s.
    EXPECT_FLOAT_EQ(segments[2].end, 62.0f);
    // A segment's seek counts samples while its start counts seconds: 30 s is 480000. The list is
    // not sorted first, so the windows must also be reported in order, and all of them before the
    // call returns.
    EXPECT_EQ(discovered, (std::vector<int64_t>{0, 480000, 960000}));
    // Each window's text is " fox" with a leading space. The joined text keeps the spaces between
    // the words but not the one at the front.
    EXPECT_EQ(result.text.get(), "fox fox fox");
    EXPECT_EQ(result.language.get(), "en");
    const auto timings = result.timings.get();
    EXPECT_EQ(timings.totalEncodingRuns, 3);
    EXPECT_EQ(timings.totalDecodingWindows, 3);
    EXPECT_NEAR(timings.inputAudioSeconds, 65.0, 1e-9);
}

// 25 s of tone, 2 s of zeros and 13 s of tone make 40 s, more than the 30 s window, so chunking
// has something to cut.
TEST(OndrelTranscribe, VoiceActivityChunksAreMovedToTheWholeRecording) {
    FakeEngine fake;
    // Speech, two seconds of silence, speech: more than one window, so it is cut at the silence.
    auto audio = tone(25);
    audio.resize(audio.size() + 32000, 0.0f);
    const auto tail = tone(13);
    audio.insert(audio.end(), tail.begin(), tail.end());
    auto options = english();
    options.chunkingStrategy = ChunkingStrategy::vad;

    // The same samples go through a chunker here to learn where the cut falls, so the checks below
    // follow the computed offset instead of a fixed number. This holds only while these detector
    // settings cut the audio at the same place as the engine does.
    VADAudioChunker chunker(16000, std::make_shared<EnergyVAD>(16000, 0.1f, 0.0f, 0.02f));
    const auto chunks = chunker.chunkAll(audio, 480000, options);
    ASSERT_EQ(chunks.size(), 2u);
    const int64_t offset = chunks[1].seekOffsetIndex;
    // With an offset of zero the later checks would pass even if nothing were moved.
    ASSERT_GT(offset, 0);

    std::vector<int64_t> discovered;
    std::mutex mutex;
    // With chunking, segments are reported through this callback set on the engine. The one passed
    // to transcribe() is expected to stay silent, which the flag below checks.
    fake.engine->setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& segments) {
        std::lock_guard lock(mutex);
        for (const auto& segment : segments) discovered.push_back(segment.seek);
    });
    bool ownCallbackCalled = false;
    const auto results = fake.engine->transcribe(audio, options, {}, [&](const auto&) { ownCallbackCalled = true; });
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(ownCallbackCalled);
    const float offsetSeconds = float(offset) / 16000.0f;
    EXPECT_EQ(starts(*results[0]), std::vector<float>{0.0f});
    // An exact float comparison works because the expected value is the sample offset divided by
    // 16000 and the chunk's own segment starts at 0.
    EXPECT_EQ(starts(*results[1]), std::vector<float>{offsetSeconds});
    EXPECT_EQ(results[1]->segments.get()[0].seek, offset);
    EXPECT_EQ(results[1]->seekTime.get(), std::optional<float>(offsetSeconds));
    // Chunks may finish in either order, so the seeks are sorted before they are compared.
    std::sort(discovered.begin(), discovered.end());
    EXPECT_EQ(discovered, (std::vector<int64_t>{0, offset}));
}

TEST(OndrelTranscribe, AFailedChunkFailsTheCallNamingTheChunk) {
    FakeEngine fake;
    auto audio = tone(25);
    audio.resize(audio.size() + 32000, 0.0f);
    const auto tail = tone(13);
    audio.insert(audio.end(), tail.begin(), tail.end());
    auto options = english();
    options.chunkingStrategy = ChunkingStrategy::vad;
    // With one worker the chunks run one after the other and each fits in one window, so the
    // encoder's call number decides which chunk fails. With more workers the failing call could
    // belong to either chunk.
    options.concurrentWorkerCount = 1;
    fake.models.encoder->setScript([](const testsupport::FakeStage::Arrays&, int call) -> testsupport::FakeStage::Arrays {
        if (call == 1) throw std::runtime_error("encoder broke");
        // The contents of this output do not matter, because the decoder script looks only at the
        // input token. It just has to be there under this name for the other chunk to go on.
        testsupport::FakeStage::Arrays out;
        out.emplace("encoder_output_embeds", testsupport::halfArray({1, 8, 1, 10}));
        return out;
    });
    try {
        fake.engine->transcribe(audio, options);
        // FAIL() records the failure and returns from the test, so it is not caught below. An
        // exception of another type passes the handler and is reported by the test framework.
        FAIL() << "expected a failure";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::transcriptionFailed);
        // The message must carry both the chunk's number and the text of the error that caused it,
        // so the wrapping may not drop the original.
        EXPECT_NE(std::string(error.what()).find("Error transcribing chunk 1: "), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("encoder broke"), std::string::npos) << error.what();
    }
}

TEST(OndrelTranscribe, ManyArraysComeBackInOrderWithTheirPositionAsWindowId) {
    FakeEngine fake;
    std::vector<std::vector<float>> arrays;
    // The arrays last 2, 3, 4, 5 and 6 s. The different lengths let the loop below recognise which
    // array a slot came from, whatever order the two workers finish in.
    for (int i = 0; i < 5; ++i) arrays.push_back(tone(2.0 + i));
    auto options = english();
    options.concurrentWorkerCount = 2;
    std::mutex mutex;
    std::set<int64_t> windowIds;
    const auto outcomes = fake.engine->transcribeWithResults(arrays, options, [&](const TranscriptionProgress& progress) {
        // Two workers can report progress at the same time, so the set is guarded. It is a set
        // because each array reports its id more than once while it decodes.
        std::lock_guard lock(mutex);
        windowIds.insert(progress.windowId);
        return std::optional<bool>();
    });
    ASSERT_EQ(outcomes.size(), 5u);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        // An outcome is a variant: index 0 holds the results, index 1 the exception that array
        // ended with.
        ASSERT_EQ(outcomes[i].index(), 0u) << i;
        const auto& results = std::get<0>(outcomes[i]);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_NEAR(results[0]->timings.get().inputAudioSeconds, 2.0 + double(i), 1e-9) << i;
    }
    EXPECT_EQ(windowIds, (std::set<int64_t>{0, 1, 2, 3, 4}));

    // Five arrays with two sets of options fail as a whole. The error comes back as one single
    // slot, not five, and is not thrown from the call.
    const auto unbalanced = fake.engine->transcribeWithOptions(arrays, {options, options});
    ASSERT_EQ(unbalanced.size(), 1u);
    ASSERT_EQ(unbalanced[0].index(), 1u);
    try {
        // An exception_ptr can only be looked into by throwing it again.
        std::rethrow_exception(std::get<1>(unbalanced[0]));
    } catch (const WhisperError& error) {
        EXPECT_STREQ(error.what(), "The number of audio arrays and decoding options must be balanced.");
    }
}

TEST(OndrelTranscribe, AnUnreadableFileGetsItsErrorInItsOwnSlot) {
    FakeEngine fake;
    const auto first = (fake.scratch / "first.wav").string(), third = (fake.scratch / "third.wav").string();
    testsupport::audio::writeWav(first, tone(2), 16000, 1);
    testsupport::audio::writeWav(third, tone(3), 16000, 1);
    // Only the path is made; no file is ever written there, so loading it has to fail.
    const auto missing = (fake.scratch / "missing.wav").string();
    std::vector<TranscriptionState> states;
    fake.engine->setTranscriptionStateCallback([&](TranscriptionState state) { states.push_back(state); });

    // The failing file stands between two good ones, to show that it neither ends the batch nor
    // moves the slots: the third slot must still hold the 3 s file.
    const auto outcomes = fake.engine->transcribeWithResults(std::vector<std::string>{first, missing, third}, english());
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].index(), 0u);
    ASSERT_EQ(outcomes[1].index(), 1u);
    try {
        std::rethrow_exception(std::get<1>(outcomes[1]));
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::loadAudioFailed);
        EXPECT_NE(std::string(error.what()).find(missing), std::string::npos);
    }
    ASSERT_EQ(outcomes[2].index(), 0u);
    EXPECT_NEAR(std::get<0>(outcomes[2])[0]->timings.get().inputAudioSeconds, 3.0, 1e-3);
    // The states cover the batch as a whole: one conversion, one transcription and one finish for
    // three files, even though one of them could not be read.
    EXPECT_EQ(states, (std::vector<TranscriptionState>{TranscriptionState::convertingAudio, TranscriptionState::transcribing,
                                                      TranscriptionState::finished}));
    EXPECT_GT(fake.engine->currentTimings().audioLoading, 0);
}

TEST(OndrelTranscribe, AStopEndsTheRunPromptlyAndTheEngineStaysUsable) {
    FakeEngine fake;
    std::stop_source stop;
    const auto progressBefore = fake.engine->progress();
    // Stop while the first window decodes: no later window reaches the encoder.
    EXPECT_THROW(fake.engine->transcribe(tone(65), english(),
                                         [&](const TranscriptionProgress&) {
                                             // The stop comes from inside the run, on the caller's
                                             // thread, so no timing or sleep is involved. Asking
                                             // again on a later report has no effect.
                                             stop.request_stop();
                                             return std::optional<bool>();
                                         },
                                         {}, stop.get_token()),
                 platform::dispatch::CancellationError);
    // The full 65 s would take three encoder runs. At most one is allowed here, so a stop that was
    // noticed only at the end would fail.
    EXPECT_LE(fake.models.encoder->predictions(), 1);
    EXPECT_NE(fake.engine->progress(), progressBefore);

    // This run gets no stop token, and the earlier request must not linger in the engine.
    const auto results = fake.engine->transcribe(tone(3), english());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->text.get(), "fox");
}

TEST(OndrelTranscribe, FallbacksAddUpOverTheRun) {
    FakeEngine fake;
    // Flat logits make every first token unlikely: every attempt of every window asks for a fallback.
    auto& decoder = fake.models.decoder;
    // Equal logits for the whole vocabulary replace the usual script, so the end token is never
    // favoured either.
    decoder.setScript([&decoder](const testsupport::DecoderStep&) { return decoder.logits({}); });
    auto options = english();
    // Two fallbacks make three attempts per window, and each attempt that asks for another counts,
    // the last one too. Two windows therefore give 3 * 2 = 6.
    options.temperatureFallbackCount = 2;
    // A short sample length keeps each attempt brief, since these logits give it no reason to end
    // by itself.
    options.sampleLength = 6;
    const auto result = fake.engine->transcribeResult(tone(35), options);
    ASSERT_NE(result, nullptr);
    const auto timings = result->timings.get();
    // The exact number of windows is left open. 35 s needs at least two, and the fallback total is
    // checked against whatever number was run.
    ASSERT_GE(timings.totalEncodingRuns, 2);
    EXPECT_EQ(timings.totalDecodingFallbacks, 3 * timings.totalEncodingRuns);
    EXPECT_GT(timings.decodingFallback, 0);
}

TEST(OndrelTranscribe, OptionsThatCouldNotMoveForwardAreRefusedAndClipsStayInsideTheAudio) {
    FakeEngine fake;
    for (auto change : std::vector<std::function<void(DecodingOptions&)>>{
             [](DecodingOptions& o) { o.maxWindowSeek = 0; },
             [](DecodingOptions& o) { o.windowClipTime = -1; },
         }) {
        // Each change starts from fresh options, so the second refusal cannot come from the first
        // setting.
        auto options = english();
        change(options);
        try {
            fake.engine->transcribe(tone(3), options);
            FAIL() << "expected a failure";
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Kind::transcriptionFailed);
        }
    }
    // Clips past the end of the audio decode nothing instead of reading past the samples.
    auto options = english();
    // The audio ends at 3 s, or sample 48000, while the clip would begin at sample 1600000. The
    // call still returns a result, just one without segments or text.
    options.clipTimestamps = {100.0f, 200.0f};
    const auto result = fake.engine->transcribeResult(tone(3), options);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->segments.get().empty());
    EXPECT_EQ(result->text.get(), "");
}

TEST(OndrelTranscribe, TranscriptionLoadsModelsThatAreNotLoaded) {
    FakeEngine fake;
    // Ondrel::create left the models loaded, so they are dropped first; the transcription below
    // gets no explicit load call.
    fake.engine->unloadModels();
    const auto result = fake.engine->transcribeResult(tone(3), english());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(fake.engine->modelState(), ModelState::loaded);

    // Runs that start together on an unloaded engine load it once.
    fake.engine->unloadModels();
    std::vector<ModelState> states;
    std::mutex mutex;
    // Set after the unload, so the list holds only what the runs cause. A second load by another
    // worker would add entries and break the exact comparison below.
    fake.engine->setModelStateCallback([&](std::optional<ModelState>, ModelState state) {
        std::lock_guard lock(mutex);
        states.push_back(state);
    });
    auto options = english();
    // As many workers as arrays, so that all four can find the engine unloaded at once.
    options.concurrentWorkerCount = 4;
    const auto outcomes = fake.engine->transcribeWithResults(std::vector<std::vector<float>>(4, tone(2)), options);
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome.index(), 0u);
    EXPECT_EQ(states, (std::vector<ModelState>{ModelState::loading, ModelState::loaded}));
}

TEST(OndrelLanguageDetection, NamesTheLikeliestLanguageOfSamplesAndOfAFile) {
    FakeEngine fake;
    const auto german = testsupport::languageToken(*fake.tokenizer, "de");
    const auto startOfTranscript = fake.tokenizer->specialTokens().startOfTranscriptToken;
    auto& decoder = fake.models.decoder;
    // Detection reads the answer to the start-of-transcript token, so only that step peaks at
    // German; any other step gives token 0, which keeps a wrong step from looking right.
    decoder.setScript([&decoder, german, startOfTranscript](const testsupport::DecoderStep& step) {
        return step.inputId == startOfTranscript ? decoder.peak(german) : decoder.peak(0);
    });
    const auto detected = fake.engine->detectLangauge(tone(3));
    EXPECT_EQ(detected.language, "de");
    ASSERT_TRUE(detected.langProbs.count("de"));

    // The file form looks at the first 30 s only: one window, whatever the file's length.
    const auto wav = (fake.scratch / "long.wav").string();
    testsupport::audio::writeWav(wav, tone(45), 16000, 1);
    // The samples call above has already used the mel stage, so the count is compared with its
    // value just before. Reading all 45 s would need a second window and give before + 2.
    const int before = fake.models.mel->predictions();
    EXPECT_EQ(fake.engine->detectLanguage(wav).language, "de");
    EXPECT_EQ(fake.models.mel->predictions(), before + 1);
}

TEST(OndrelLanguageDetection, RefusesWhatItCannotDetect) {
    FakeEngine fake;
    try {
        // The braces make an empty sample vector. The decoder still counts as multilingual here,
        // so this refusal is about the samples alone.
        fake.engine->detectLangauge({});
        FAIL() << "expected a failure";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::transcriptionFailed);
        EXPECT_STREQ(error.what(), "Audio samples are nil");
    }
    // Changed only now, with samples that are fine, so the flag is the one reason left to refuse.
    // The error kind differs from the one for empty audio.
    fake.engine->textDecoder()->setIsModelMultilingual(false);
    try {
        fake.engine->detectLangauge(tone(3));
        FAIL() << "expected a failure";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::decodingFailed);
        EXPECT_STREQ(error.what(), "Language detection not supported for this model");
    }
}

TEST(OndrelGeneratedModel, LoadsATinyModelFromDiskAndTranscribesAWavFile) {
    ScratchFolder scratch;
    const auto folder = scratch / "tiny";
    // The weights are random, so the text that comes out means nothing and is not checked. What
    // counts is that the files load, the variant is recognised and one full run completes.
    platform::ml::runtime::writeWhisperModel(folder, platform::ml::runtime::WhisperDimensions::tiny(),
                                             platform::ml::runtime::randomWhisperTensors(7));
    testsupport::writeFakeTokenizer(folder, testsupport::WhisperTokenizerVocabulary::multilingual);
    const auto wav = (scratch / "speech.wav").string();
    testsupport::audio::writeWav(wav, tone(3), 16000, 1);

    OndrelConfig config;
    config.modelFolder = folder.string();
    config.tokenizerFolder = folder;
    config.download = false;
    auto engine = Ondrel::create(config);
    EXPECT_EQ(engine->modelState(), ModelState::loaded);
    EXPECT_EQ(engine->modelVariant(), ModelVariant::tiny);

    auto options = english();
    // Random weights may never choose the end token and may look poor to the fallback checks.
    // Eight tokens and no fallback keep the run short.
    options.sampleLength = 8;
    options.temperatureFallbackCount = 0;
    const auto result = engine->transcribeResult(wav, options);
    ASSERT_NE(result, nullptr);
    // 3 s fit in one window, and without fallbacks that window is encoded once.
    EXPECT_EQ(result->timings.get().totalEncodingRuns, 1);
    EXPECT_EQ(result->language.get(), "en");
}

TEST(OndrelTranscribe, NoSegmentOrWordEndsAfterTheAudioItWasHeardIn) {
    // Times each segment's text as one word over the whole segment, as the decoder placed it.
    struct OneWordPerSegment final : SegmentSeeker {
        // Ignores the alignment data and copies the segments, giving each a single word with the
        // segment's own start and end. A word can therefore reach as far past the audio as the
        // decoder's segment did, and the engine has to hold both back.
        std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(const std::vector<TranscriptionSegment>& segments,
                                                                           const platform::ml::MLMultiArray&, const WhisperTokenizer&,
                                                                           int64_t, int64_t, std::string_view, std::string_view, float,
                                                                           const DecodingOptions&, TranscriptionTimings&) const override {
            auto timed = segments;
            for (auto& segment : timed) segment.words = std::vector<WordTiming>{{segment.text, segment.tokens, segment.start, segment.end, 1.0f}};
            return timed;
        }
    };
    // The decoder places "fox" from 0 to 2 s whatever it hears, also in the silence that pads
    // shorter audio.
    FakeEngine fake(std::make_shared<OneWordPerSegment>());
    // The expected end is the earlier of the decoder's 2.0 s and the end of the audio or clip:
    // 1.25 s of audio gives 1.25, a clip from 0 to 1.5 s of 10 s gives 1.5, and 3 s of audio
    // leaves 2.0 as it is.
    struct Case {
        const char* name;
        double seconds;
        std::vector<float> clips;
        bool wordTimestamps;
        float end;
    };
    const Case cases[] = {
        {"short audio", 1.25, {}, false, 1.25f},
        {"short audio, timed words", 1.25, {}, true, 1.25f},
        {"a clip that ends early", 10, {0.0f, 1.5f}, true, 1.5f},
        {"long enough", 3, {}, true, 2.0f},
    };
    for (const auto& c : cases) {
        auto options = english();
        // Clip times are in seconds, given as start and end. An empty list means the whole audio.
        options.clipTimestamps = c.clips;
        options.wordTimestamps = c.wordTimestamps;
        std::vector<TranscriptionSegment> discovered;
        const auto results = fake.engine->transcribe(tone(c.seconds), options, {}, [&](const std::vector<TranscriptionSegment>& found) {
            discovered.insert(discovered.end(), found.begin(), found.end());
        });
        ASSERT_EQ(results.size(), 1u) << c.name;
        const auto segments = results[0]->segments.get();
        ASSERT_EQ(segments.size(), 1u) << c.name;
        // The callback must get the segments with their ends already limited, not as the decoder
        // placed them.
        EXPECT_EQ(segments, discovered) << c.name;
        EXPECT_EQ(segments[0].start, 0.0f) << c.name;
        EXPECT_FLOAT_EQ(segments[0].end, c.end) << c.name;
        const auto words = results[0]->allWords();
        // Without word timestamps the seeker's words must not appear at all.
        ASSERT_EQ(words.size(), c.wordTimestamps ? 1u : 0u) << c.name;
        for (const auto& word : words) {
            EXPECT_EQ(word.start, 0.0f) << c.name;
            EXPECT_FLOAT_EQ(word.end, c.end) << c.name;
        }
    }
}
