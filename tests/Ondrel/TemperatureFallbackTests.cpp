/*
 * Drives decodeWithFallback, which decodes one window at rising temperatures until a result needs
 * no fallback or the temperatures run out. Most tests replace the text decoder with a scripted one
 * that records its calls and takes its figures from a list, while the verdict on those figures
 * comes from the engine's own threshold check. WindowRun holds the decoder, inputs, state and
 * timings that a call shares and changes, so a fresh one is built for each case. The last test
 * puts the engine's TextDecoder on a scripted model instead.
 */
#include "Ondrel/Decoding/TemperatureFallback.h"

#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Decoding/TextDecoder.h"
#include "Ondrel/Decoding/TokenSampler.h"
#include "Ondrel/Core/TranscriptionTimings.h"
#include "Ondrel/Core/WhisperError.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "support/EngineLogCapture.h"
#include "support/FakeStages.h"
#include "support/FakeTokenizer.h"
#include "support/TokenTableTokenizer.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using namespace ondrel;
using platform::ml::Float16;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Decoder inputs that record their resets.
class RecordingInputs final : public DecodingInputsType {
public:
    explicit RecordingInputs(std::vector<int64_t> prompt = {50258}) : prompt_(std::move(prompt)) {}
    std::vector<int64_t>& initialPrompt() override { return prompt_; }
    const std::vector<int64_t>& initialPrompt() const override { return prompt_; }
    MLMultiArray& inputIds() override { return inputIds_; }
    const MLMultiArray& inputIds() const override { return inputIds_; }
    MLMultiArray& cacheLength() override { return cacheLength_; }
    const MLMultiArray& cacheLength() const override { return cacheLength_; }
    void reset(int64_t prefilledCacheSize, int64_t maxTokenContext) override {
        // Only notes the arguments; the arrays and the prompt stay as they are, which is enough
        // because the scripted decoder never reads them.
        resets.emplace_back(prefilledCacheSize, maxTokenContext);
    }

    std::vector<std::pair<int64_t, int64_t>> resets;

private:
    std::vector<int64_t> prompt_;
    MLMultiArray inputIds_{{1}, MLMultiArrayDataType::int32};
    MLMultiArray cacheLength_{{1}, MLMultiArrayDataType::int32};
};

// The figures one decoding attempt reports; its verdict comes from the attempt's thresholds.
struct Attempt {
    // These defaults pass the default thresholds, so an attempt without changes counts as good and
    // a script names only what goes wrong.
    float compressionRatio = 1.0f;
    float avgLogProb = -0.2f;
    float noSpeechProb = 0.0f;
    // Handed straight to the threshold check, as no token probabilities exist here to derive it
    // from.
    bool firstTokenTooLow = false;
    bool fails = false;
};

// A text decoder that answers each decodeText call from a script and records what it was given.
class ScriptedTextDecoding final : public TextDecoding {
public:
    // Indexed by the number of the decodeText call. Calls beyond its end get a default, good
    // attempt, so an empty script succeeds at once.
    std::vector<Attempt> script;
    bool multilingual = false;
    std::optional<std::string> detectedLanguage = "de"; // absent: detection fails
    RecordingInputs* prefillAnswer = nullptr;           // inputs the prefill hands back
    bool prefillFails = false;

    struct Call {
        float temperature;
        std::optional<std::string> language;
        // Kept for comparing addresses only: the tests ask which inputs object was passed, not
        // what it held.
        const DecodingInputsType* inputs;
    };
    struct Detection {
        float temperature;
        const DecodingInputsType* inputs;
    };
    std::vector<Call> decodes;
    std::vector<Detection> detections;
    std::vector<std::optional<std::string>> prefills;

    std::shared_ptr<WhisperTokenizer> tokenizer() const override { return nullptr; }
    void setTokenizer(std::shared_ptr<WhisperTokenizer>) override {}
    std::shared_ptr<WhisperMLModel> prefillData() const override { return nullptr; }
    void setPrefillData(std::shared_ptr<WhisperMLModel>) override {}
    bool isModelMultilingual() const override { return multilingual; }
    void setIsModelMultilingual(bool value) override { multilingual = value; }
    bool supportsWordTimestamps() const override { return false; }
    std::optional<int> logitsSize() const override { return std::nullopt; }
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters() const override { return std::nullopt; }
    void setLogitsFilters(std::optional<std::vector<std::shared_ptr<LogitsFiltering>>>) override {}
    std::optional<int> kvCacheEmbedDim() const override { return std::nullopt; }
    std::optional<int> kvCacheMaxSequenceLength() const override { return std::nullopt; }
    std::optional<int> windowSize() const override { return std::nullopt; }
    std::optional<int> embedSize() const override { return std::nullopt; }
    std::optional<TextDecoderMLMultiArrayOutputType> predictLogits(const TextDecoderInputType&,
                                                                   std::stop_token) override {
        return std::nullopt;
    }

    DecodingInputsType& prefillDecoderInputs(DecodingInputsType& inputs, const std::optional<DecodingOptions>& options,
                                             std::stop_token) override {
        // Throws before recording, so the prefill list holds successful calls only.
        if (prefillFails) throw WhisperError::prefillFailed("Unable to prefill cache");
        // Missing options and options without a language are recorded alike, as no value.
        prefills.push_back(options ? options->language : std::nullopt);
        // Handing back another object imitates a prefill that replaces the inputs; the caller has
        // to continue with the returned reference.
        return prefillAnswer ? *prefillAnswer : inputs;
    }

    DecodingResult decodeText(const AudioEncoderOutputType&, DecodingInputsType& inputs, TokenSampling& sampler,
                              const DecodingOptions& options, const TextDecodingCallback&, std::stop_token) override {
        // Taken before the call is recorded, so the first attempt has index 0. Recording comes
        // before the throw below, so a failing attempt still counts as a call.
        const size_t index = decodes.size();
        decodes.push_back({float(sampler.temperature()), options.language, &inputs});
        const Attempt attempt = index < script.size() ? script[index] : Attempt{};
        if (attempt.fails) throw WhisperError::decodingLogitsFailed();
        DecodingResult result;
        // Differs from the "de" of detection, so a test can tell which of the two supplied the
        // final language.
        result.language = "fr";
        result.text = "attempt " + std::to_string(index);
        result.temperature = float(sampler.temperature());
        result.compressionRatio = attempt.compressionRatio;
        result.avgLogProb = attempt.avgLogProb;
        result.noSpeechProb = attempt.noSpeechProb;
        TranscriptionTimings timings;
        // Each later attempt claims an earlier first token, 1000, 999, 998 and so on, so keeping
        // the first or the latest value instead of the smallest would show.
        timings.firstTokenTime = 1000.0 - double(index);
        // This and the figures below are whole numbers or binary fractions, so their sums are
        // exact and can be compared with EXPECT_EQ.
        timings.decodingPredictions = 0.5;
        timings.totalDecodingLoops = 10;
        timings.decodingNonPrediction = 0.25;
        timings.decodingFiltering = 0.125;
        timings.decodingSampling = 0.0625;
        timings.decodingKvCaching = 1;
        timings.totalKVUpdateRuns = 10;
        result.timings = timings;
        // The verdict depends on the thresholds in the options, so the same attempt can pass in
        // one test and ask for a fallback in another.
        result.fallback = DecodingFallback::make(options, attempt.firstTokenTooLow, attempt.noSpeechProb,
                                                 attempt.compressionRatio, attempt.avgLogProb);
        return result;
    }

    DecodingResult detectLanguage(const AudioEncoderOutputType&, DecodingInputsType& inputs, TokenSampling& sampler,
                                  std::stop_token) override {
        // Recorded before the throw, so failed detections are listed as well.
        detections.push_back({float(sampler.temperature()), &inputs});
        if (!detectedLanguage) throw WhisperError::decodingFailed("no language");
        DecodingResult result;
        result.language = *detectedLanguage;
        TranscriptionTimings timings;
        timings.decodingPredictions = 2;
        timings.decodingSampling = 3;
        timings.totalDecodingLoops = 100; // not taken over from detection
        result.timings = timings;
        return result;
    }
};

const testsupport::TokenTableTokenizer& tokenizer() {
    static const testsupport::TokenTableTokenizer instance({"", " Hello"});
    return instance;
}

struct WindowRun {
    ScriptedTextDecoding decoder;
    RecordingInputs inputs;
    TemperatureFallbackState state;
    TranscriptionTimings timings;

    WindowRun() {
        // The state points at this object's own inputs, so a copied WindowRun would still refer to
        // the inputs of the original.
        state.decoderInputs = &inputs;
        // An arbitrary but recognisable number that must come back as the first argument of each
        // reset.
        state.prefilledCacheSize = 3;
    }
    DecodingResult decode(const DecodingOptions& options, std::stop_token stop = {}) {
        // State and timings are changed by the call, and the empty braces stand for the callback,
        // which these tests do not use.
        return decodeWithFallback(decoder, tokenizer(), AudioEncoderOutputType{}, options, {}, state, timings, stop);
    }
    std::vector<float> temperatures() const {
        std::vector<float> list;
        for (const auto& call : decoder.decodes) list.push_back(call.temperature);
        return list;
    }
};

// Widening a half-precision number to float is exact, so the tables can compare for equality.
std::vector<float> floats(const std::vector<Float16>& values) {
    return std::vector<float>(values.begin(), values.end());
}

// Trips the compression ratio threshold alone; the next two do the same for the average
// log-probability and the first token.
const Attempt repetitive{.compressionRatio = 3.0f};
const Attempt improbable{.avgLogProb = -1.5f};
const Attempt firstTokenTooLow{.firstTokenTooLow = true};
// Breaks the compression and log-probability limits as well, yet its high no-speech probability is
// expected to prevent a fallback.
const Attempt silent{.compressionRatio = 3.0f, .avgLogProb = -2.0f, .noSpeechProb = 0.9f};
const Attempt good{};

} // namespace

TEST(TemperatureFallback, TemperaturesInHalfPrecision) {
    struct Case {
        DecodingOptions options;
        std::vector<float> temperatures;
    };
    // In half precision 0.2 becomes 0.19995117. Three of these steps make 0.59985352, halfway
    // between two neighbours, which rounds to 0.59960938; five make 0.99975586, which rounds to
    // 1.0. A count of 3 means three retries after the first attempt, hence four temperatures, and
    // a negative count leaves just the first.
    const Case cases[] = {
        {DecodingOptions(), {0.0f, 0.19995117f, 0.39990234f, 0.59960938f, 0.79980469f, 1.0f}},
        {DecodingOptions({.temperatureFallbackCount = 3}), {0.0f, 0.19995117f, 0.39990234f, 0.59960938f}},
        {DecodingOptions({.temperatureFallbackCount = 0}), {0.0f}},
        {DecodingOptions({.temperature = 0.5f, .temperatureFallbackCount = -2}), {0.5f}},
        {DecodingOptions({.temperature = 0.5f, .temperatureIncrementOnFallback = 0.25f, .temperatureFallbackCount = 2}),
         {0.5f, 0.75f, 1.0f}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floats(fallbackTemperatures(c.options)), c.temperatures);
    }
}

TEST(TemperatureFallback, LadderTable) {
    const DecodingOptions defaults;
    struct Case {
        const char* name;
        DecodingOptions options;
        std::vector<Attempt> script;
        size_t attempts;
        int64_t fallbackCount;
        double totalFallbacks;
    };
    // The state's count is the zero-based number of the last fallback, while the timings hold the
    // total: two fallbacks give 1 and 2, and both none and one give 0 in the state. A last attempt
    // that still asks for a fallback is counted although nothing follows it, so six bad attempts
    // give 5 and 6, and a run without retries has a total of 1.
    const Case cases[] = {
        {"good first attempt", defaults, {good}, 1, 0, 0},
        {"compression ratio, then good", defaults, {repetitive, good}, 2, 0, 1},
        {"log probability twice, then good", defaults, {improbable, improbable, good}, 3, 1, 2},
        {"first token too unlikely, then good", defaults, {firstTokenTooLow, good}, 2, 0, 1},
        {"silence is kept at once", defaults, {silent, good}, 1, 0, 0},
        {"silence under a negative threshold",
         DecodingOptions({.noSpeechThreshold = -0.5f}),
         {{.compressionRatio = 3.0f, .avgLogProb = -2.0f}},
         1,
         0,
         0},
        {"every attempt fails", defaults, {repetitive, improbable, repetitive, improbable, repetitive, improbable}, 6, 5, 6},
        {"no retries", DecodingOptions({.temperatureFallbackCount = 0}), {repetitive}, 1, 0, 1},
        {"no thresholds", DecodingOptions({.compressionRatioThreshold = std::nullopt, .logProbThreshold = std::nullopt}),
         {{.compressionRatio = 9.0f, .avgLogProb = -9.0f}},
         1,
         0,
         0},
    };
    for (const auto& c : cases) {
        WindowRun run;
        run.decoder.script = c.script;
        DecodingResult result = run.decode(c.options);
        const auto expectedTemperatures = floats(fallbackTemperatures(c.options));
        ASSERT_EQ(run.decoder.decodes.size(), c.attempts) << c.name;
        // The temperatures used must be the beginning of the full list, in order and with none
        // left out.
        EXPECT_EQ(run.temperatures(),
                  std::vector<float>(expectedTemperatures.begin(), expectedTemperatures.begin() + long(c.attempts)))
            << c.name;
        // The last attempt's result, also when it still asks for a fallback.
        EXPECT_EQ(result.text, "attempt " + std::to_string(c.attempts - 1)) << c.name;
        EXPECT_EQ(run.state.fallbackCount, c.fallbackCount) << c.name;
        EXPECT_EQ(run.timings.totalDecodingFallbacks, c.totalFallbacks) << c.name;
        // Every fallback resets the inputs to the prefilled prompt.
        EXPECT_EQ(run.inputs.resets.size(), size_t(c.totalFallbacks)) << c.name;
        // The 3 is the prefilled cache size set by WindowRun; the 224 is the context length that
        // applies when the options do not change it.
        for (const auto& reset : run.inputs.resets) EXPECT_EQ(reset, (std::pair<int64_t, int64_t>{3, 224})) << c.name;
        // The time spent on fallbacks must be positive exactly when there was one.
        EXPECT_EQ(run.timings.decodingFallback > 0, c.totalFallbacks > 0) << c.name;
    }
}

TEST(TemperatureFallback, LogsEachFallbackAndMergesTimings) {
    // Has to exist before the decode, or the messages would not be captured.
    testsupport::EngineLogCapture log;
    WindowRun run;
    // Six bad attempts use up the default temperatures, so the highest fallback number is 6 and no
    // seventh may appear.
    run.decoder.script = {repetitive, improbable, firstTokenTooLow, repetitive, repetitive, repetitive};
    run.decode(DecodingOptions());
    // The log uses fewer digits than the tables above: 0.5996094 and 0.59960938 are the same
    // float.
    EXPECT_TRUE(log.contains("Decoding with temperatures [0.0, 0.19995117, 0.39990234, 0.5996094, 0.7998047, 1.0]"));
    EXPECT_TRUE(log.contains("Decoding Temperature: 0.19995117"));
    EXPECT_TRUE(log.contains("Fallback #1 (compressionRatioThreshold)"));
    EXPECT_TRUE(log.contains("Fallback #2 (logProbThreshold)"));
    EXPECT_TRUE(log.contains("Fallback #3 (firstTokenLogProbThreshold)"));
    EXPECT_TRUE(log.contains("Fallback #6 (compressionRatioThreshold)"));
    EXPECT_FALSE(log.contains("Fallback #7"));

    // Six decodings' figures added up; the earliest first token kept.
    EXPECT_EQ(run.timings.firstTokenTime, 995.0);
    EXPECT_EQ(run.timings.decodingPredictions, 3.0);
    EXPECT_EQ(run.timings.totalDecodingLoops, 60.0);
    EXPECT_EQ(run.timings.decodingNonPrediction, 1.5);
    EXPECT_EQ(run.timings.decodingFiltering, 0.75);
    EXPECT_EQ(run.timings.decodingSampling, 0.375);
    EXPECT_EQ(run.timings.decodingKvCaching, 6.0);
    EXPECT_EQ(run.timings.totalKVUpdateRuns, 60.0);
    // The scripted decoder reports no encoding time, so merging must leave this at zero.
    EXPECT_EQ(run.timings.encoding, 0.0);
}

TEST(TemperatureFallback, ResetUsesTheOptionsContextLength) {
    WindowRun run;
    run.decoder.script = {repetitive, good};
    run.decode(DecodingOptions({.sampleLength = 100}));
    // The sample length from the options takes the place of the default 224 as the second
    // argument.
    EXPECT_EQ(run.inputs.resets, (std::vector<std::pair<int64_t, int64_t>>{{3, 100}}));
}

TEST(TemperatureFallback, DetectsTheLanguageAtEveryAttempt) {
    WindowRun run;
    run.decoder.multilingual = true;
    // A second inputs object, so that the addresses show when the run switches over to it.
    RecordingInputs prefilled({50258, 50261});
    run.decoder.prefillAnswer = &prefilled;
    run.decoder.script = {repetitive, good};
    run.decode(DecodingOptions({.usePrefillPrompt = true, .detectLanguage = true}));

    ASSERT_EQ(run.decoder.detections.size(), 2u);
    EXPECT_EQ(run.decoder.detections[0].temperature, 0.0f);
    EXPECT_EQ(run.decoder.detections[1].temperature, 0.19995117f);
    // Detection comes before prefill, so the first one still sees the original inputs.
    EXPECT_EQ(run.decoder.detections[0].inputs, &run.inputs);
    EXPECT_EQ(run.decoder.detections[1].inputs, &prefilled); // the run keeps the prefilled inputs
    EXPECT_EQ(run.decoder.prefills, (std::vector<std::optional<std::string>>{"de", "de"}));
    EXPECT_EQ(run.decoder.decodes[0].language, "de");
    EXPECT_EQ(run.decoder.decodes[0].inputs, &prefilled);
    EXPECT_EQ(run.state.decoderInputs, &prefilled);
    EXPECT_EQ(run.state.detectedLanguage, "de");
    // The one fallback has to reset the replacement inputs, as these are what the next attempt
    // decodes with.
    EXPECT_EQ(prefilled.resets.size(), 1u);
    // Detection's predictions and sampling count; its loops do not.
    EXPECT_EQ(run.timings.decodingPredictions, 2 * 2.0 + 2 * 0.5);
    EXPECT_EQ(run.timings.decodingSampling, 2 * 3.0 + 2 * 0.0625);
    EXPECT_EQ(run.timings.totalDecodingLoops, 20.0);
}

TEST(TemperatureFallback, LanguageDetectionOnlyWhenNeeded) {
    struct Case {
        const char* name;
        bool multilingual;
        DecodingOptions options;
        std::optional<std::string> decodedWith;
        std::optional<std::string> detected;
    };
    // Detection needs a multilingual model, no given language and options that ask for it. Where
    // it does not run, the state takes the language of the decoding result, so even the "es" case
    // ends with the scripted "fr". The last case sets only the prefill flag and still detects,
    // which shows the default at work without a prefill.
    const Case cases[] = {
        {"english-only model", false, DecodingOptions({.detectLanguage = true}), std::nullopt, "fr"},
        {"language given", true, DecodingOptions({.language = "es", .detectLanguage = true}), "es", "fr"},
        {"detection off", true, DecodingOptions({.detectLanguage = false}), std::nullopt, "fr"},
        {"detected without prefill", true, DecodingOptions({.usePrefillPrompt = false}), "de", "de"},
    };
    for (const auto& c : cases) {
        WindowRun run;
        run.decoder.multilingual = c.multilingual;
        run.decode(c.options);
        EXPECT_EQ(run.decoder.decodes.at(0).language, c.decodedWith) << c.name;
        EXPECT_EQ(run.state.detectedLanguage, c.detected) << c.name;
        // No case combines a detection with prefilling, so the fallback loop has no reason to
        // prefill again.
        EXPECT_TRUE(run.decoder.prefills.empty()) << c.name;
    }
}

TEST(TemperatureFallback, FailedDetectionDecodesWithoutALanguage) {
    WindowRun run;
    run.decoder.multilingual = true;
    // Makes detectLanguage throw. The error must not reach the caller: the prefill and the
    // decoding both go on without a language.
    run.decoder.detectedLanguage = std::nullopt;
    run.decode(DecodingOptions({.detectLanguage = true}));
    EXPECT_EQ(run.decoder.decodes.at(0).language, std::nullopt);
    EXPECT_EQ(run.decoder.prefills, (std::vector<std::optional<std::string>>{std::nullopt}));
    // The decoder's own language becomes the run's.
    EXPECT_EQ(run.state.detectedLanguage, "fr");
}

TEST(TemperatureFallback, ErrorsEndTheCall) {
    {
        WindowRun run;
        // The third attempt must never run: an exception from decoding ends the call, whereas a
        // poor result leads to a retry.
        run.decoder.script = {repetitive, {.fails = true}, good};
        EXPECT_THROW(run.decode(DecodingOptions()), WhisperError);
        EXPECT_EQ(run.decoder.decodes.size(), 2u);
    }
    {
        WindowRun run;
        run.decoder.multilingual = true;
        run.decoder.prefillFails = true;
        // A prefill error reaches the caller, unlike a detection error, and no decoding has
        // started by then.
        EXPECT_THROW(run.decode(DecodingOptions({.detectLanguage = true})), WhisperError);
        EXPECT_TRUE(run.decoder.decodes.empty());
    }
    {
        WindowRun run;
        std::stop_source stop;
        // Stop is requested before the call begins, so the cancellation must show before the first
        // decoding.
        stop.request_stop();
        EXPECT_THROW(run.decode(DecodingOptions(), stop.get_token()), platform::dispatch::CancellationError);
        EXPECT_TRUE(run.decoder.decodes.empty());
    }
}

TEST(TemperatureFallback, WithTheTextDecoderOnAScriptedModel) {
    auto tokenizer = testsupport::fakeTokenizer();
    const SpecialTokens s = tokenizer->specialTokens();
    testsupport::DecoderShape shape;
    shape.vocabularySize = testsupport::vocabularySize(*tokenizer);
    testsupport::ScriptedDecoder model(shape);
    auto decoder = std::make_shared<TextDecoder>();
    decoder->setModel(model.model());
    decoder->setTokenizer(tokenizer);
    decoder->setIsModelMultilingual(false);
    // Runs each callback task at once on the calling thread, so no work is left over when the test
    // ends.
    decoder->setCallbackRunner([](std::function<void()> task) { task(); });

    // The first two attempts see a flat distribution (the first token is too unlikely); the third
    // a clear "text, end" after the English-only prompt.
    const int64_t text = 301;
    int attempts = 0;
    const auto clear = model.byPosition({{1, text}, {2, s.endToken}}, text);
    model.setScript([&](const testsupport::DecoderStep& step) {
        // An empty cache marks the first step of an attempt, so this counts attempts. It depends
        // on each fallback resetting the cache length to zero. The lambda captures locals by
        // reference, so they must outlive the decoding.
        if (step.cacheLength == 0) ++attempts;
        return attempts <= 2 ? model.logits({{text, 1.0f}}) : clear(step);
    });

    const DecodingOptions options({.language = "en", .withoutTimestamps = true});
    auto inputs = decoder->prepareDecoderInputs({s.startOfTranscriptToken});
    // The prompt is prefilled here because, on an English-only model, the fallback loop neither
    // detects a language nor prefills.
    decoder->prefillDecoderInputs(*inputs, options);
    TemperatureFallbackState state;
    // The state only borrows the inputs; the local variable owns them and must live until decoding
    // is done.
    state.decoderInputs = inputs.get();
    TranscriptionTimings timings;
    const auto encoderOutput = testsupport::halfArray({1, shape.encoderWidth, 1, shape.windowSize});
    DecodingResult result = decodeWithFallback(*decoder, *tokenizer, AudioEncoderOutputType(encoderOutput), options, {},
                                               state, timings);

    EXPECT_EQ(attempts, 3);
    // The prompt tokens belong to the result. Tokens left over from the two rejected attempts
    // would make the list longer.
    EXPECT_EQ(result.tokens, (std::vector<int64_t>{s.startOfTranscriptToken, s.noTimestampsToken, text, s.endToken}));
    EXPECT_FALSE(result.fallback.has_value());
    EXPECT_EQ(result.temperature, 0.4f); // the third temperature, as the decoder reports it
    // Two fallbacks happened and the last has the zero-based number 1, while the total in the
    // timings is 2.
    EXPECT_EQ(state.fallbackCount, 1);
    EXPECT_EQ(timings.totalDecodingFallbacks, 2);
    EXPECT_EQ(state.detectedLanguage, "en");
    // Fails if the field still holds the largest double, that is, if no decoding supplied a time.
    EXPECT_LT(timings.firstTokenTime, std::numeric_limits<double>::max());
}
