// The translator against the independent NumPy forward pass (tools/reference/translation_reference.py)
// of the same generated model: encoder output and teacher-forced logits within
// max |ours - reference| <= tolerance x max |reference|, and the tokens of greedy and beam search.
#include "Platform/ML/MLError.h"
#include "Platform/ML/MLFeature.h"
#include "Platform/ML/MLModel.h"
#include "Platform/ML/runtime/layers/Translator.h"
#include "Platform/ML/runtime/stages/TranslatorModel.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace platform::ml;
using runtime::TranslateOptions;
using runtime::Translator;
namespace fs = std::filesystem;

namespace {

// A small translator with generated weights is written once for the suite, and a Python script
// runs the same folder and leaves its encoder states, logits and token rows as files. The first
// two tests compare the runtime with those files: numbers by relative error, since rounding may
// differ, and searched tokens exactly. The later tests use the same model without the reference,
// for the stage interface, for inputs that must be refused and for altered model descriptions.
std::vector<float> readFloats(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in.good()) << file;
    in.seekg(0, std::ios::end);
    std::vector<float> values(std::size_t(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
    return values;
}

std::vector<std::vector<int>> readRows(const fs::path& file) {
    std::ifstream in(file);
    return nlohmann::json::parse(in).get<std::vector<std::vector<int>>>();
}

double relativeError(const std::vector<float>& ours, const std::vector<float>& reference) {
    EXPECT_EQ(ours.size(), reference.size());
    double error = 0, scale = 0;
    for (std::size_t i = 0; i < std::min(ours.size(), reference.size()); ++i) {
        error = std::max(error, std::fabs(double(ours[i]) - reference[i]));
        scale = std::max(scale, std::fabs(double(reference[i])));
    }
    return error / scale;
}

// {5,6,0} and {9,0} become "5,6,0;9,0", the form the script takes for its rows. The refusal test
// also uses it to label failures.
std::string joined(const std::vector<std::vector<int>>& rows, const char* rowSeparator = ";") {
    std::string text;
    for (const auto& row : rows) {
        if (!text.empty()) text += rowSeparator;
        for (std::size_t i = 0; i < row.size(); ++i) text += (i ? "," : "") + std::to_string(row[i]);
    }
    return text;
}

// Rows of different lengths (the padding of the short ones must not leak in), each ending with "</s>" (0).
const std::vector<std::vector<int>> kRows = {{5, 6, 7, 8, 0}, {9, 0}, {10, 11, 12, 13, 14, 15, 16, 17, 18, 0}};
// Fed to the decoder in place of its own choices, so that a small difference at one step can't
// change the input of the later ones.
const std::vector<int> kForced = {3, 4, 5, 6, 7, 8, 9};
constexpr int kMaxLength = 40; // past the 32 steps a decoding state starts with room for

class TranslatorReference : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new testsupport::ScratchFolder();
        runtime::writeTranslatorModel(scratch_->path() / "model", runtime::smallTranslatorDimensions(), 4,
                                      runtime::randomTranslatorTensors(7));
        // The script gets its rows, forced tokens and length limit from the same constants the
        // tests use, so a change to them reaches both sides. The rows are quoted because of their
        // semicolons; the forced tokens are a single row and contain none.
        const std::string command = "/usr/bin/python3 " MURMELO_SOURCE_DIR "/tools/reference/translation_reference.py --model " +
                                    (scratch_->path() / "model").string() + " --rows '" + joined(kRows) + "' --forced " +
                                    joined({kForced}) + " --max-length " + std::to_string(kMaxLength) + " --out " +
                                    (scratch_->path() / "reference").string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }
    static fs::path model() { return scratch_->path() / "model"; }
    static fs::path reference(const std::string& name) { return scratch_->path() / "reference" / name; }

    static testsupport::ScratchFolder* scratch_;
};

testsupport::ScratchFolder* TranslatorReference::scratch_ = nullptr;

TEST_F(TranslatorReference, EncoderOutputAndStepLogitsAgree) {
    auto translator = runtime::loadTranslatorFolder(model());
    const auto encoded = translator->encode(kRows);
    EXPECT_LT(relativeError(encoded.states, readFloats(reference("encoder.bin"))), 2e-3);

    // Every row steps through the start token and the forced tokens over its cache.
    auto state = translator->start(encoded, kForced.size() + 1);
    // Seven forced tokens plus the start token make 8 steps.
    const std::size_t v = std::size_t(translator->dimensions().vocabulary), steps = kForced.size() + 1;
    // Laid out as row, step, vocabulary, the order in which logits.bin is compared below.
    std::vector<float> ours(kRows.size() * steps * v), logits;
    for (std::size_t s = 0; s < steps; ++s) {
        // Step 0 feeds the start token and step s feeds kForced[s - 1], so step 1 gets 3 and step
        // 7 gets 9.
        const int token = s == 0 ? translator->dimensions().decoderStartToken : kForced[s - 1];
        translator->step(state, std::vector<int>(kRows.size(), token), logits);
        for (std::size_t r = 0; r < kRows.size(); ++r) {
            // One step gives the logits of the rows one after another, while the comparison wants
            // the steps of a row together. Row 1 at step 2 therefore goes to offset (1 * 8 + 2) *
            // v = 10v.
            std::copy_n(logits.data() + r * v, v, ours.data() + (r * steps + s) * v);
        }
    }
    EXPECT_LT(relativeError(ours, readFloats(reference("logits.bin"))), 2e-3);
}

TEST_F(TranslatorReference, GreedyAndBeamSearchGiveTheReferenceTokens) {
    auto translator = runtime::loadTranslatorFolder(model());
    TranslateOptions greedy{.beams = 1, .maxLength = kMaxLength};
    TranslateOptions beam{.beams = 4, .maxLength = kMaxLength};
    const auto greedyRows = translator->translate(kRows, greedy);
    const auto beamRows = translator->translate(kRows, beam);
    EXPECT_EQ(greedyRows, readRows(reference("greedy.json")));
    EXPECT_EQ(beamRows, readRows(reference("beam.json")));
    // A row alone gives what it gives in a batch.
    EXPECT_EQ(translator->translate({kRows[2]}, beam)[0], beamRows[2]);
    // This row has 2 tokens beside one of 10, so it is the one that padding would disturb most in
    // the batch.
    EXPECT_EQ(translator->translate({kRows[1]}, greedy)[0], greedyRows[1]);
}

TEST_F(TranslatorReference, StageTranslatesThroughTheModelInterface) {
    auto loaded = MLModel::load(model() / runtime::kTranslatorStageFolder);
    const auto& dims = runtime::smallTranslatorDimensions();
    auto translator = runtime::loadTranslatorFolder(model());
    for (int beams : {1, 4}) {
        MLMultiArray ids({1, dims.positions}, MLMultiArrayDataType::int32);
        // The stage takes an array of fixed length, so the places after the row's own ids are
        // filled with the pad token.
        for (int i = 0; i < dims.positions; ++i) ids.setValue(i, i < int(kRows[0].size()) ? kRows[0][std::size_t(i)] : dims.padToken);
        MLMultiArray beamCount({1}, MLMultiArrayDataType::int32);
        beamCount.setValue(0, beams);
        auto output = loaded->prediction(MLDictionaryFeatureProvider(
            {{"input_ids", MLFeatureValue(ids)}, {"num_beams", MLFeatureValue(beamCount)}}));
        MLMultiArray out = *output->featureValue("output_ids")->multiArrayValue();
        // No maxLength is given, so the stage's own limit has to agree with the default of the
        // options for both to give the same tokens.
        auto expected = translator->translate({kRows[0]}, {.beams = beams});
        std::vector<int> got;
        // The output array also has a fixed length. Reading stops at the end token, which the rows
        // of translate() don't contain, or at the end of the array if there is none.
        for (int64_t i = 0; i < out.count() && int(out.value(i)) != dims.endToken; ++i) got.push_back(int(out.value(i)));
        EXPECT_EQ(got, expected[0]) << beams << " beams";
    }
}

TEST_F(TranslatorReference, UnusableInputsAreRefused) {
    auto translator = runtime::loadTranslatorFolder(model());
    const int positions = runtime::smallTranslatorDimensions().positions;
    // In order: a row without tokens, an id beyond the vocabulary, a negative id, and a row one
    // token longer than the model has positions.
    for (const auto& rows : std::vector<std::vector<std::vector<int>>>{
             {{}}, {{5, 96, 0}}, {{-1, 0}}, {std::vector<int>(std::size_t(positions) + 1, 5)}}) {
        EXPECT_THROW(translator->translate(rows, {}), std::invalid_argument) << joined(rows);
    }
    EXPECT_THROW(translator->translate(kRows, {.beams = 0}), std::invalid_argument);
    // A batch without rows is a valid request with an empty answer, unlike the batch above that
    // holds one empty row.
    EXPECT_TRUE(translator->translate({}, {}).empty());
}

TEST_F(TranslatorReference, AbsurdDimensionsAreRefusedAtLoad) {
    // 2^40 has only zeros in its low 32 bits, so a loader that narrowed it to a 32-bit int before
    // checking would see 0 and not the huge value. The token entries try an id that is too large
    // and a negative one.
    for (const auto& [name, value] : std::vector<std::pair<std::string, int64_t>>{
             {"width", 1LL << 40}, {"heads", 0}, {"heads", 5}, {"vocabulary", 1LL << 40}, {"positions", 1 << 20},
             {"encoder_layers", 100000}, {"pad_token", 96}, {"end_token", -1}}) {
        // Each case alters a copy, as the other tests load the shared model.
        testsupport::ScratchFolder copy;
        fs::copy(model(), copy.path() / "model", fs::copy_options::recursive);
        const fs::path file = copy.path() / "model" / runtime::kTranslatorStageFolder / "model.json";
        auto description = nlohmann::json::parse(testsupport::ScratchFolder::read(file));
        description["dimensions"][name] = value;
        testsupport::ScratchFolder::write(file, description.dump());
        try {
            runtime::loadTranslatorFolder(copy.path() / "model");
            ADD_FAILURE() << name << " " << value << " was accepted";
        } catch (const MLModelError& error) {
            // The weights are unchanged, so the message has to put the blame on the description
            // file.
            EXPECT_NE(std::string(error.what()).find("model.json"), std::string::npos) << error.what();
        }
    }
}

} // namespace
