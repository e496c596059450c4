// "TextDecoderContextPrefill": task [1] (0 transcribe, 1 translate) and language [1] (a language
// token) → key_cache_prefill / value_cache_prefill [1, E, 1, P]: the decoder's cache for the
// prompt start of transcript, language, task. The table is computed when the model folder is
// written (over the encoder output of a silent window, see WhisperModelWriter) and looked up here.
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/ML/MLError.h"
#include "Platform/ML/MLFeature.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/StageRegistry.h"
#include "Platform/ML/runtime/kernels/Half.h"
#include "Platform/ML/runtime/stages/StageKinds.h"
#include "Platform/ML/runtime/stages/StageSupport.h"

#include <cstring>

namespace platform::ml::runtime {
namespace {

// Answers each request from two tables held in memory, one for keys and one for values, without
// running any layer. The factory takes the table sizes from the description and the declared
// output shape, loads both tables and passes on the number of floats in one entry. A prediction
// validates task and language, turns the pair into one index and uses it for both tables. Nothing
// changes after construction, so predictions need no scratch memory.
class ContextPrefillStage final : public Stage {
public:
    // Both vectors must hold 2 x languages x entry floats, since predict offsets into them without
    // checking their size.
    ContextPrefillStage(const StageDescription& description, std::vector<float> keys, std::vector<float> values,
                        int64_t languageBegin, int64_t languages, std::size_t entry)
        : description_(description), keys_(std::move(keys)), values_(std::move(values)), languageBegin_(languageBegin),
          languages_(languages), entry_(entry) {}

    std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& input, std::stop_token stop) const override {
        platform::dispatch::checkCancellation(stop);
        const int64_t task = scalarInput(input, "task");
        const int64_t language = scalarInput(input, "language");
        // Both range checks have to come before the index is formed, because it becomes a raw
        // pointer offset and a value out of range would read outside the tables.
        if (task != 0 && task != 1) {
            throw MLModelError("input feature \"task\" must be 0 (transcribe) or 1 (translate), not " + std::to_string(task));
        }
        // The input is a token id, not a position in the table. With languageBegin_ = 100 and
        // languages_ = 3, the ids 100 to 102 are accepted.
        if (language < languageBegin_ || language >= languageBegin_ + languages_) {
            throw MLModelError("input feature \"language\" " + std::to_string(language) + " is not a language token (" +
                               std::to_string(languageBegin_) + ".." + std::to_string(languageBegin_ + languages_ - 1) +
                               ")");
        }
        // Task is the outer dimension and language the inner one. In the same example, task 1 with
        // language 102 gives 1 * 3 + 2 = 5, the last of the six entries.
        const std::size_t index = std::size_t(task * languages_ + (language - languageBegin_));
        MLMultiArray keys = makeOutput(description_, "key_cache_prefill", keys_.data() + index * entry_);
        MLMultiArray values = makeOutput(description_, "value_cache_prefill", values_.data() + index * entry_);
        return std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{
            {"key_cache_prefill", MLFeatureValue(keys)}, {"value_cache_prefill", MLFeatureValue(values)}});
    }

private:
    StageDescription description_;
    std::vector<float> keys_, values_; // [task][language][E][P]
    int64_t languageBegin_, languages_;
    // Floats in one [E][P] block, the stride between neighbouring entries.
    std::size_t entry_;
};

} // namespace

std::unique_ptr<Stage> makeContextPrefillStage(const StageDescription& description, std::shared_ptr<const WeightSet> weightSet,
                                               const MLModelConfiguration&) {
    const int64_t d = boundedDimension(description, "n_text_state", 1, 8192);
    const int64_t layers = boundedDimension(description, "n_text_layer", 1, 256);
    const int64_t languageBegin = boundedDimension(description, "language_token_begin", 0, int64_t(1) << 20);
    const int64_t languages = boundedDimension(description, "language_count", 1, 1024);
    const auto shape = declaredShape(description, false, "key_cache_prefill");
    // The rank is tested first so that the indexing after it stays in range. P is left free and
    // taken from the shape, and both outputs must agree on it because they share one entry size.
    if (shape.size() != 4 || shape[0] != 1 || shape[1] != layers * d || shape[2] != 1 ||
        declaredShape(description, false, "value_cache_prefill") != shape) {
        failDescription(description, "key_cache_prefill and value_cache_prefill must be [1, n_text_layer x n_text_state, 1, P]");
    }
    const int64_t prompt = shape[3];
    const WeightSet& weights = requireWeights(description, weightSet);
    // The leading 2 stands for the two tasks. With 4 layers, a width of 384 and P = 3, one entry
    // is 4 * 384 * 3 = 4608 floats.
    std::vector<float> keys = floatTensor(weights, "key_cache_prefill", {2, languages, layers * d, prompt});
    std::vector<float> values = floatTensor(weights, "value_cache_prefill", {2, languages, layers * d, prompt});
    return std::make_unique<ContextPrefillStage>(description, std::move(keys), std::move(values), languageBegin, languages,
                                                 std::size_t(layers * d * prompt));
}

} // namespace platform::ml::runtime
