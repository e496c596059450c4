// The four stage kinds against an independent NumPy forward pass (tools/reference) of the same
// generated model. Each stage is compared on the same inputs (the reference encodes our mel and
// decodes against our encoder output), so the tolerances measure one stage at a time:
// max |ours - reference| <= tolerance x max |reference| (outputs are half precision).
#include "Platform/ML/MLFeature.h"
#include "Platform/ML/MLModel.h"
#include "Platform/ML/MLError.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/runtime/stages/WhisperModelWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace platform::ml;
namespace fs = std::filesystem;

namespace {

// All tests build the model and their input shapes from these numbers, so a change here moves both
// together. With 2 text layers of width 96, a key or value cache has 2 * 96 = 192 rows. Fields not
// set here keep the defaults of the struct.
runtime::WhisperDimensions testDimensions() {
    runtime::WhisperDimensions d;
    d.audioState = d.textState = 96; // head width 24: not a multiple of the vector width
    d.audioHeads = d.textHeads = 4;
    d.audioLayers = d.textLayers = 2;
    d.alignmentHeads = {{1, 0}, {1, 3}};
    return d;
}

// Reads a headerless run of native floats. The byte length found by seeking to the end fixes the
// element count, so a 400-byte file gives 100 values; callers compare that count with their own to
// catch a wrong shape.
std::vector<float> readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in.good()) << file;
    in.seekg(0, std::ios::end);
    std::vector<float> values(std::size_t(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
    return values;
}

// Counterpart of readFile: raw floats with no header or shape, so whoever reads the file must
// already know the layout.
void writeFile(const fs::path& file, const std::vector<float>& values) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
}

// error is the largest absolute difference and scale the largest reference magnitude. For ours {1,
// 2.02} against {1, 2} that is 0.02 and 2, so relative() is 0.01. relative() needs a reference
// with at least one non-zero value, as it divides by scale.
struct Comparison {
    double error = 0, scale = 0;
    double relative() const { return error / scale; }
};

// A length mismatch is recorded as a failure without stopping the test, and the loop then covers
// the shorter length only, so neither buffer is read past its end. The subtraction is done in
// double, which adds no float rounding of its own to the measured error.
Comparison compare(const std::vector<float>& ours, const float* reference, std::size_t count) {
    Comparison c;
    EXPECT_EQ(ours.size(), count);
    for (std::size_t i = 0; i < std::min(count, ours.size()); ++i) {
        c.error = std::max(c.error, std::fabs(double(ours[i]) - reference[i]));
        c.scale = std::max(c.scale, std::fabs(double(reference[i])));
    }
    return c;
}

// The stages take their scalar inputs (token, position, task, language) as int32 arrays of shape
// {1}.
MLMultiArray intArray(int32_t value) {
    MLMultiArray array({1}, MLMultiArrayDataType::int32);
    array.data<int32_t>()[0] = value;
    return array;
}

// Fetches a named output as an array of its own, which callers may go on using after they drop the
// provider. The name is attached to the failure, since one step has several outputs.
MLMultiArray arrayOutput(const std::shared_ptr<MLFeatureProvider>& output, const std::string& name) {
    auto value = output->featureValue(name);
    EXPECT_TRUE(value && value->multiArrayValue()) << name;
    return *value->multiArrayValue();
}

// The model is written once for the suite and then only loaded by the tests; files that tests add
// to the shared folder need names of their own.
class MLRuntimeReference : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        folder_ = new fs::path(fs::path(::testing::TempDir()) / ("murmelo-runtime-reference-" + std::to_string(getpid())));
        // Clears what an earlier process with the same id may have left, so that no old output can
        // be taken for a new one.
        fs::remove_all(*folder_);
        runtime::writeWhisperModel(*folder_ / "model", testDimensions(), runtime::randomWhisperTensors(42));
    }
    static void TearDownTestSuite() {
        fs::remove_all(*folder_);
        delete folder_;
    }

    // Runs the reference with the given arguments; its outputs land in folder/out.
    static void runReference(const std::string& arguments) {
        // The shell runs the script, and std::system gives 0 only if it exits with success.
        // ASSERT_EQ leaves just this function, not the test that called it.
        const std::string command = std::string("/usr/bin/python3 ") + MURMELO_SOURCE_DIR +
                                    "/tools/reference/whisper_reference.py --model " + (*folder_ / "model").string() +
                                    " --out " + (*folder_ / "out").string() + " " + arguments;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // A static member because SetUpTestSuite and TearDownTestSuite are static; it is valid only
    // between those two calls.
    static fs::path* folder_;
};

fs::path* MLRuntimeReference::folder_ = nullptr;

// Runs our mel and encoder stages first and saves their results, then runs the reference once over
// the saved files, and only then compares. The decoder is stepped token by token afterwards,
// against reference outputs that already hold all steps.
TEST_F(MLRuntimeReference, StagesAgreeWithTheNumPyForwardPass) {
    const auto d = testDimensions();
    const fs::path model = *folder_ / "model", out = *folder_ / "out";

    // 20 s of a chirp over noise, then 10 s of silence (as a padded last window has).
    MLMultiArray audio({480000}, MLMultiArrayDataType::float32);
    std::vector<float> samples(480000, 0.0f);
    uint32_t noise = 12345;
    // 320000 samples at 16 kHz are the 20 s of signal; the remaining 160000 keep the zeros they
    // were constructed with.
    for (int i = 0; i < 320000; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the noise is the same on every run and
        // platform.
        noise = noise * 1664525u + 1013904223u;
        const double t = i / 16000.0;
        // The phase (200 + 150t)t gives a frequency of 200 + 300t Hz, from 200 Hz up to 6200 Hz at
        // 20 s, below the 8 kHz limit of this rate. noise >> 8 leaves 24 bits; divided by 2^24 and
        // shifted by 0.5 they span -0.5 to 0.5, so the noise stays within 0.01.
        samples[i] = float(0.4 * std::sin(2 * M_PI * (200 + 150 * t) * t) + 0.02 * (double(noise >> 8) / 16777216.0 - 0.5));
    }
    std::copy(samples.begin(), samples.end(), audio.data<float>());
    writeFile(*folder_ / "audio.f32", samples);

    auto mel = MLModel::load(model / "MelSpectrogram.mlmodelc");
    auto encoder = MLModel::load(model / "AudioEncoder.mlmodelc");
    auto decoder = MLModel::load(model / "TextDecoder.mlmodelc");
    auto prefill = MLModel::load(model / "TextDecoderContextPrefill.mlmodelc");

    auto features = mel->prediction(MLDictionaryFeatureProvider({{"audio", MLFeatureValue(audio)}}));
    MLMultiArray melArray = arrayOutput(features, "melspectrogram_features");
    // Fatal, since the encoder is fed this very array and the reference reads the same values from
    // a file that carries no shape.
    ASSERT_EQ(melArray.shape(), (MLShape{1, d.melCount, 1, 3000}));
    ASSERT_EQ(melArray.dataType(), MLMultiArrayDataType::float16);
    // Widens the half-precision values to float, which is the element type of the exchanged files.
    const auto ourMel = melArray.toVector<float>();
    writeFile(*folder_ / "mel.f32", ourMel);

    auto encoded = encoder->prediction(MLDictionaryFeatureProvider({{"melspectrogram_features", MLFeatureValue(melArray)}}));
    MLMultiArray encoderArray = arrayOutput(encoded, "encoder_output_embeds");
    ASSERT_EQ(encoderArray.shape(), (MLShape{1, d.audioState, 1, 1500}));
    const auto ourEncoder = encoderArray.toVector<float>();
    writeFile(*folder_ / "encoder.f32", ourEncoder);

    const std::vector<int> tokens{50258, 50261, 50359, 50363, 1000, 2000, 300, 51000};
    std::string tokenList;
    for (int token : tokens) {
        // The separator goes before every token but the first, giving "50258,50261,...", with no
        // blank that would split the shell argument.
        tokenList += (tokenList.empty() ? "" : ",") + std::to_string(token);
    }
    // Must come after audio.f32, mel.f32 and encoder.f32 are written and before the first
    // readFile. The --prefill pairs have to match the task and language pairs of the loop at the
    // end of this test, which builds its file names from them.
    runReference("--audio " + (*folder_ / "audio.f32").string() + " --encoder-mel " + (*folder_ / "mel.f32").string() +
                 " --decoder-encoded " + (*folder_ / "encoder.f32").string() + " --tokens " + tokenList +
                 " --prefill 0:50259 1:50300");

    const auto referenceMel = readFile(out / "mel.bin");
    auto melComparison = compare(ourMel, referenceMel.data(), referenceMel.size());
    // The mel is held to an absolute error, unlike the later stages, which are measured relative
    // to their largest value.
    EXPECT_LT(melComparison.error, 2e-3) << "mel scale " << melComparison.scale;

    const auto referenceEncoder = readFile(out / "encoder.bin");
    auto encoderComparison = compare(ourEncoder, referenceEncoder.data(), referenceEncoder.size());
    EXPECT_LT(encoderComparison.relative(), 2e-3) << encoderComparison.error << " of " << encoderComparison.scale;

    // Decoder: one step per token, the caches filled from our own updates.
    const auto referenceLogits = readFile(out / "logits.bin");
    const auto referenceKeys = readFile(out / "keys.bin");
    const auto referenceValues = readFile(out / "values.bin");
    const auto referenceAlignment = readFile(out / "alignment.bin");
    // The layers are stacked along one axis: 2 layers of 96 make 192 rows, and each row has one
    // column per cached position.
    const int64_t rows = int64_t(d.textLayers) * d.textState, positions = d.cachePositions;
    MLMultiArray keyCache({1, rows, 1, positions}, MLMultiArrayDataType::float16);
    MLMultiArray valueCache({1, rows, 1, positions}, MLMultiArrayDataType::float16);
    MLMultiArray updateMask({1, positions}, MLMultiArrayDataType::int32);
    MLMultiArray paddingMask({1, positions}, MLMultiArrayDataType::float16);
    // The worst result over all steps is kept, so one bad step cannot be averaged away.
    double worstLogits = 0, worstKeys = 0, worstAlignment = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        for (int64_t j = 0; j < positions; ++j) {
            // The update mask marks only the column of this step, while the padding mask opens
            // every column up to and including it. At i = 2 they begin 0, 0, 1, 0 and 0, 0, 0,
            // -10000. The value -10000 still fits in half precision, whose largest magnitude is
            // 65504.
            updateMask.setValue(j, j == int64_t(i) ? 1 : 0);
            paddingMask.setValue(j, j <= int64_t(i) ? 0 : -10000);
        }
        // At step i the caches hold the i columns written by the earlier steps, and cache_length
        // tells the decoder that number.
        auto step = decoder->prediction(MLDictionaryFeatureProvider({
            {"input_ids", MLFeatureValue(intArray(tokens[i]))},
            {"cache_length", MLFeatureValue(intArray(int32_t(i)))},
            {"key_cache", MLFeatureValue(keyCache)},
            {"value_cache", MLFeatureValue(valueCache)},
            {"kv_cache_update_mask", MLFeatureValue(updateMask)},
            {"encoder_output_embeds", MLFeatureValue(encoderArray)},
            {"decoder_key_padding_mask", MLFeatureValue(paddingMask)},
        }));
        const auto logits = arrayOutput(step, "logits").toVector<float>();
        const auto keys = arrayOutput(step, "key_cache_updates").toVector<float>();
        const auto values = arrayOutput(step, "value_cache_updates").toVector<float>();
        const auto alignment = arrayOutput(step, "alignment_heads_weights").toVector<float>();
        // The reference files hold the steps one after another, so step i starts at i times the
        // size of one step: for i = 3 the keys begin at 3 * 192 = 576.
        auto l = compare(logits, referenceLogits.data() + i * d.vocabulary, std::size_t(d.vocabulary));
        auto k = compare(keys, referenceKeys.data() + i * rows, std::size_t(rows));
        auto v = compare(values, referenceValues.data() + i * rows, std::size_t(rows));
        // One weight for each of the 1500 encoder positions.
        auto a = compare(alignment, referenceAlignment.data() + i * 1500, 1500);
        worstLogits = std::max(worstLogits, l.relative());
        worstKeys = std::max({worstKeys, k.relative(), v.relative()});
        worstAlignment = std::max(worstAlignment, a.relative());
        // The decoder returns only the new column, and the caller merges it. Row r, position i
        // lies at r * positions + i; with 224 positions, row 2 at step 3 is element 451. This has
        // to happen before the next prediction, and since our own values are stored, an error in
        // them also reaches later logits.
        for (int64_t r = 0; r < rows; ++r) {
            keyCache.setValue(r * positions + int64_t(i), keys[std::size_t(r)]);
            valueCache.setValue(r * positions + int64_t(i), values[std::size_t(r)]);
        }
    }
    EXPECT_LT(worstLogits, 3e-3);
    EXPECT_LT(worstKeys, 3e-3);
    EXPECT_LT(worstAlignment, 3e-3);

    // Prefill: the table against the reference's own silent-window pipeline.
    for (auto [task, language] : {std::pair{0, 50259}, std::pair{1, 50300}}) {
        auto cache = prefill->prediction(MLDictionaryFeatureProvider(
            {{"task", MLFeatureValue(intArray(task))}, {"language", MLFeatureValue(intArray(language))}}));
        // Gives for example prefill_0_50259, the common start of the keys and values file names.
        const std::string stem = "prefill_" + std::to_string(task) + "_" + std::to_string(language);
        const auto referencePrefillKeys = readFile(out / (stem + "_keys.bin"));
        const auto referencePrefillValues = readFile(out / (stem + "_values.bin"));
        auto k = compare(arrayOutput(cache, "key_cache_prefill").toVector<float>(), referencePrefillKeys.data(),
                         referencePrefillKeys.size());
        auto v = compare(arrayOutput(cache, "value_cache_prefill").toVector<float>(), referencePrefillValues.data(),
                         referencePrefillValues.size());
        // A wider tolerance than for single stages: here the reference computes its own inputs
        // from silence, so the differences of all the stages before it add up.
        EXPECT_LT(k.relative(), 5e-3) << stem;
        EXPECT_LT(v.relative(), 5e-3) << stem;
    }
    // Printed on success too, so that the distance to each tolerance can be seen.
    std::cout << "mel max error " << melComparison.error << ", encoder " << encoderComparison.relative()
              << " of scale, decoder logits " << worstLogits << ", keys/values " << worstKeys << ", alignment "
              << worstAlignment << "\n";
}

TEST_F(MLRuntimeReference, MelSpectrogramWith128BandsAgrees) {
    // A mel stage alone, as large-v3 models have it: 128 bands.
    const fs::path model = *folder_ / "mel128";
    // The stage folder is made from a description alone, with no weight tensors, so the band count
    // can differ from that of the suite's model.
    StageDescription description;
    description.kind = "MelSpectrogram";
    description.modelDescription.inputDescriptionsByName["audio"] = {
        "audio", MLFeatureType::multiArray, false, MLMultiArrayConstraint{{480000}, MLMultiArrayDataType::float32}};
    description.modelDescription.outputDescriptionsByName["melspectrogram_features"] = {
        "melspectrogram_features", MLFeatureType::multiArray, false,
        MLMultiArrayConstraint{{1, 128, 1, 3000}, MLMultiArrayDataType::float16}};
    // Has to agree with the 128 in the output shape above.
    description.dimensions["n_mels"] = {128};
    writeStageFolder(model / "MelSpectrogram.mlmodelc", description);

    std::vector<float> samples(480000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // A slow sweep without any silence: the phase advances by 0.003 radians per sample at the
        // start and 0.009 at the end, about 7.6 to 23 Hz at 16 kHz.
        samples[i] = float(0.1 * std::sin(0.003 * double(i) * (1 + double(i) / 480000.0)));
    }
    writeFile(*folder_ / "audio128.f32", samples);
    MLMultiArray audio({480000}, MLMultiArrayDataType::float32);
    std::copy(samples.begin(), samples.end(), audio.data<float>());
    auto mel = MLModel::load(model / "MelSpectrogram.mlmodelc");
    auto features = mel->prediction(MLDictionaryFeatureProvider({{"audio", MLFeatureValue(audio)}}));
    const auto ours = arrayOutput(features, "melspectrogram_features").toVector<float>();

    // runReference is tied to the suite's model and out folder, so the command is built here with
    // mel128 and out128. Only the audio is passed, as only mel.bin is read back.
    const std::string command = std::string("/usr/bin/python3 ") + MURMELO_SOURCE_DIR +
                                "/tools/reference/whisper_reference.py --model " + model.string() + " --audio " +
                                (*folder_ / "audio128.f32").string() + " --out " + (*folder_ / "out128").string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto reference = readFile(*folder_ / "out128" / "mel.bin");
    EXPECT_LT(compare(ours, reference.data(), reference.size()).error, 2e-3);
}

TEST_F(MLRuntimeReference, OutOfRangeInputsAreClearErrors) {
    const fs::path model = *folder_ / "model";
    auto prefill = MLModel::load(model / "TextDecoderContextPrefill.mlmodelc");
    auto predictPrefill = [&](int task, int language) {
        return prefill->prediction(MLDictionaryFeatureProvider(
            {{"task", MLFeatureValue(intArray(task))}, {"language", MLFeatureValue(intArray(language))}}));
    };
    // 50259 + 98 = 50357 is the upper end tried here and must be accepted; 50258, one below the
    // first language token, must be refused.
    EXPECT_NO_THROW(predictPrefill(1, 50259 + 98));
    // Caught by hand instead of with EXPECT_THROW, because the message is checked as well. FAIL()
    // ends the test if nothing is thrown.
    try {
        predictPrefill(0, 50258);
        FAIL() << "a start-of-transcript token is not a language";
    } catch (const MLModelError& error) {
        EXPECT_NE(std::string(error.what()).find("is not a language token"), std::string::npos) << error.what();
    }
    // Tasks 0 and 1 are the ones used elsewhere in these tests; 2 is the first value above them.
    EXPECT_THROW(predictPrefill(2, 50259), MLModelError);

    const auto d = testDimensions();
    auto decoder = MLModel::load(model / "TextDecoder.mlmodelc");
    const int64_t rows = int64_t(d.textLayers) * d.textState;
    // Builds correctly shaped inputs on each call, so the token and the position are all that can
    // cause an error. The outputs are ignored.
    auto step = [&](int token, int position) {
        return decoder->prediction(MLDictionaryFeatureProvider({
            {"input_ids", MLFeatureValue(intArray(token))},
            {"cache_length", MLFeatureValue(intArray(position))},
            {"key_cache", MLFeatureValue(MLMultiArray({1, rows, 1, 224}, MLMultiArrayDataType::float16))},
            {"value_cache", MLFeatureValue(MLMultiArray({1, rows, 1, 224}, MLMultiArrayDataType::float16))},
            {"kv_cache_update_mask", MLFeatureValue(MLMultiArray({1, 224}, MLMultiArrayDataType::int32))},
            {"encoder_output_embeds", MLFeatureValue(MLMultiArray({1, d.audioState, 1, 1500}, MLMultiArrayDataType::float16))},
            {"decoder_key_padding_mask", MLFeatureValue(MLMultiArray({1, 224}, MLMultiArrayDataType::float16))},
        }));
    };
    // 223 is the last index of a cache with 224 positions.
    EXPECT_NO_THROW(step(50257, 223));
    // Valid tokens run from 0 to 51864, so this is the first one past the end.
    EXPECT_THROW(step(51865, 0), MLModelError);  // outside the vocabulary
    EXPECT_THROW(step(-1, 0), MLModelError);
    EXPECT_THROW(step(50257, 448), MLModelError); // beyond the positional table
    EXPECT_THROW(step(50257, -1), MLModelError);
}

TEST_F(MLRuntimeReference, ConcurrentDecodersKeepTheirOwnEncoderOutputs) {
    // Two windows decoded at once on one loaded stage: each thread must get its own window's
    // cross-attention, exactly as when run alone.
    const auto d = testDimensions();
    auto decoder = MLModel::load(*folder_ / "model" / "TextDecoder.mlmodelc");
    const int64_t rows = int64_t(d.textLayers) * d.textState;
    // One array per window, passed as both key and value cache. The steps never write to it, so
    // two threads can share it.
    MLMultiArray caches[2] = {MLMultiArray({1, rows, 1, 224}, MLMultiArrayDataType::float16),
                              MLMultiArray({1, rows, 1, 224}, MLMultiArrayDataType::float16)};
    MLMultiArray update({1, 224}, MLMultiArrayDataType::int32), padding({1, 224}, MLMultiArrayDataType::float16);
    // All steps here run at position 0: it is the one column marked for update, and the loop below
    // starts at 1 to leave it unmasked.
    update.setValue(int64_t(0), 1);
    for (int64_t j = 1; j < 224; ++j) {
        padding.setValue(j, -10000);
    }
    std::vector<MLMultiArray> windows;
    for (int w = 0; w < 2; ++w) {
        MLMultiArray encoded({1, d.audioState, 1, 1500}, MLMultiArrayDataType::float16);
        for (int64_t i = 0; i < encoded.count(); ++i) {
            // Window 1 has twice the frequency of window 0, which makes their cross-attention, and
            // so their logits, differ.
            encoded.setValue(i, std::sin(0.001 * double(i) * (w + 1)));
        }
        windows.push_back(encoded);
    }
    // The lambda only reads the shared arrays, which lets the threads below call it at the same
    // time. The logits are copied into a vector, so nothing of the step outlives the call.
    auto logitsOf = [&](int w, int token = 50258) {
        auto step = decoder->prediction(MLDictionaryFeatureProvider({
            {"input_ids", MLFeatureValue(intArray(token))},
            {"cache_length", MLFeatureValue(intArray(0))},
            {"key_cache", MLFeatureValue(caches[w])},
            {"value_cache", MLFeatureValue(caches[w])},
            {"kv_cache_update_mask", MLFeatureValue(update)},
            {"encoder_output_embeds", MLFeatureValue(windows[std::size_t(w)])},
            {"decoder_key_padding_mask", MLFeatureValue(padding)},
        }));
        return arrayOutput(step, "logits").toVector<float>();
    };
    // Computed before any thread starts, as the expected result for each window.
    const std::vector<float> alone[2] = {logitsOf(0), logitsOf(1)};

    // A step's output arrays are reused by later steps only once the caller has let go of them.
    auto held = decoder->prediction(MLDictionaryFeatureProvider({
        {"input_ids", MLFeatureValue(intArray(50258))},
        {"cache_length", MLFeatureValue(intArray(0))},
        {"key_cache", MLFeatureValue(caches[0])},
        {"value_cache", MLFeatureValue(caches[0])},
        {"kv_cache_update_mask", MLFeatureValue(update)},
        {"encoder_output_embeds", MLFeatureValue(windows[0])},
        {"decoder_key_padding_mask", MLFeatureValue(padding)},
    }));
    MLMultiArray heldLogits = arrayOutput(held, "logits");
    // From here heldLogits is the only holder of the output. If releasing the provider were enough
    // to free the slot, the next two steps could overwrite it.
    held.reset();
    // A different token gives different logits; with the same token an overwritten slot would hold
    // equal values and go unnoticed.
    logitsOf(0, 50300); // same window, so the same workspace and output slots
    logitsOf(1);
    // Same window, token and position as alone[0], so the values must be identical, not merely
    // close.
    EXPECT_EQ(compare(heldLogits.toVector<float>(), alone[0].data(), alone[0].size()).error, 0.0);
    // Guards the thread check: the windows must differ by more than 1e-2, ten times the tolerance
    // used below, so that a mix-up cannot pass.
    ASSERT_GT(compare(alone[0], alone[1].data(), alone[1].size()).relative(), 1e-2); // the windows differ
    // One element per thread, so no lock is needed.
    std::vector<double> worst(2, 0.0);
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        // w is captured by value because the loop goes on changing it; everything captured by
        // reference lives until the joins below.
        threads.emplace_back([&, w] {
            for (int round = 0; round < 20; ++round) {
                // Thread 0 takes windows 0, 1, 0, ... while thread 1 takes 1, 0, 1, ..., so each
                // thread changes its window on every call.
                auto logits = logitsOf(round % 2 == 0 ? w : 1 - w);
                const auto& expected = alone[round % 2 == 0 ? w : 1 - w];
                worst[std::size_t(w)] = std::max(worst[std::size_t(w)], compare(logits, expected.data(), expected.size()).relative());
            }
        });
    }
    // Both joins must finish before worst is read.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_LT(worst[0], 1e-3);
    EXPECT_LT(worst[1], 1e-3);
}

} // namespace
