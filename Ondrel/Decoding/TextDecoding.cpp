/*
 * Builds the starting state of a window's decoding and holds the tensor writes that the key-value
 * cache and alignment weights need. prepareDecoderInputs allocates the arrays from the dimensions
 * a subclass reports, then prefillDecoderInputs replaces the prompt and either loads a prefilled
 * cache or opens position 0. Both steps work on one DecodingInputs object, whose update mask,
 * padding mask and cache length have to agree on the next position to write. The MLMultiArray
 * overloads of decodeText and detectLanguage forward to the virtual ones, and the list forms wrap
 * that single result. The two static update functions clamp their ranges and return without an
 * error when nothing fits.
 */
#include "Ondrel/Decoding/TextDecoding.h"

#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Core/ModelInputs.h"
#include "Ondrel/Core/WhisperError.h"
#include "Ondrel/Core/WhisperTokenizer.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/ML/MLModel.h"
#include "QuarnelCore/Logging.h"
#include "QuarnelCore/MLMultiArrayExtensions.h"

#include <algorithm>

namespace ondrel {

using platform::ml::Float16;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Counts text tokens. With startOfPreviousToken in front, previous text takes at most 112 entries
// ahead of the start of transcript.
constexpr size_t maxPromptTokens = 111;
constexpr size_t maxPrefixTokens = 112;

// A missing dimension reads as 0, so the ranges computed from it come out empty and no stride or
// element is touched.
int64_t dimension(const MLMultiArray& array, size_t index) { return index < array.shape().size() ? array.shape()[index] : 0; }

// The last `count` tokens, keeping only text tokens.
std::vector<int64_t> lastTextTokens(const std::vector<int64_t>& tokens, size_t count, int64_t specialTokenBegin) {
    // The cut comes before the filter, so special tokens use up places: with count 3, the list
    // {text, text, special, text} yields two tokens, not three.
    std::vector<int64_t> out;
    // The comparison guards the unsigned subtraction, which would wrap to a huge start index for a
    // list shorter than count.
    const size_t from = tokens.size() > count ? tokens.size() - count : 0;
    for (size_t i = from; i < tokens.size(); ++i) {
        if (tokens[i] < specialTokenBegin) out.push_back(tokens[i]);
    }
    return out;
}

// Element (row, position) of a [1, rows, 1, positions] array.
int64_t cacheOffset(const MLMultiArray& array, int64_t row, int64_t position) {
    // Offsets go through the strides because an array's rows may be padded in memory. Dimensions 0
    // and 2 have size 1, so their index is 0 and adds nothing.
    const auto& strides = array.strides();
    return row * strides[1] + position * strides[3];
}

} // namespace

TextDecoding::~TextDecoding() = default;

// All three dimensions must be known before anything is allocated; each one missing throws its own
// message. The prompt stored here is overwritten if prefillDecoderInputs runs afterwards.
std::shared_ptr<DecodingInputs> TextDecoding::prepareDecoderInputs(const std::vector<int64_t>& prompt) {
    const auto embedDim = kvCacheEmbedDim();
    if (!embedDim) throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheEmbedDim");
    const auto maxSequenceLength = kvCacheMaxSequenceLength();
    if (!maxSequenceLength) throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheMaxSequenceLength");
    const auto encoderOutputDim = windowSize();
    if (!encoderOutputDim) throw WhisperError::prepareDecoderInputsFailed("Unable to determine encoderOutputDim");
    const int64_t E = *embedDim, S = *maxSequenceLength, W = *encoderOutputDim;

    auto inputIds = quarnel::makeMLMultiArray({1}, MLMultiArrayDataType::int32, int32_t(0));
    auto cacheLength = quarnel::makeMLMultiArray({1}, MLMultiArrayDataType::int32, int32_t(0));
    auto keyCache = quarnel::makeMLMultiArray({1, E, 1, S}, MLMultiArrayDataType::float16, Float16(0.0f));
    auto valueCache = quarnel::makeMLMultiArray({1, E, 1, S}, MLMultiArrayDataType::float16, Float16(0.0f));
    auto alignmentWeights = quarnel::makeMLMultiArray({S, W}, MLMultiArrayDataType::float16, Float16(0.0f));
    auto kvCacheUpdateMask = quarnel::makeMLMultiArray({1, S}, MLMultiArrayDataType::int32, int32_t(0));
    // The padding mask is additive: -10000 pushes a position's attention score so low that it
    // hardly counts, while 0 leaves it visible. Every position starts hidden.
    auto decoderKeyPaddingMask = quarnel::makeMLMultiArray({1, S}, MLMultiArrayDataType::float16, Float16(-10000.0f));
    MLMultiArray prefillKeyCache({1, E, 1, S}, MLMultiArrayDataType::float16);
    MLMultiArray prefillValueCache({1, E, 1, S}, MLMultiArrayDataType::float16);

    // Position 0 becomes both the slot to write and the one visible position, matching a cache
    // length of 0. The two masks have to move together as decoding advances.
    kvCacheUpdateMask.setValue(0, 1);
    decoderKeyPaddingMask.setValue(0, 0);
    return std::make_shared<DecodingInputs>(prompt, inputIds, cacheLength, keyCache, valueCache, alignmentWeights, kvCacheUpdateMask,
                                            decoderKeyPaddingMask, prefillKeyCache, prefillValueCache);
}

// Builds the prompt first and stores it even if prefilling fails later, then sets up cache and
// masks. It throws without a tokenizer or when the inputs are not DecodingInputs, in both cases
// before changing them.
DecodingInputsType& TextDecoding::prefillDecoderInputs(DecodingInputsType& inputsType, const std::optional<DecodingOptions>& options,
                                                       std::stop_token stop) {
    const auto tokenizer = this->tokenizer();
    if (!tokenizer) throw WhisperError::tokenizerUnavailable();
    auto* inputs = dynamic_cast<DecodingInputs*>(&inputsType);
    if (!inputs) throw WhisperError::prepareDecoderInputsFailed("Unable to cast decoderInputs to DecodingInputs");
    const SpecialTokens& specialTokens = tokenizer->specialTokens();

    // With previous text a, b, a multilingual model, no timestamps and prefix c, the prompt ends
    // up as: previous-text marker, a, b, start of transcript, language, task, no-timestamps, c.
    // Without options it is the start of transcript alone.
    std::vector<int64_t> prompt = {specialTokens.startOfTranscriptToken};
    // These defaults also serve the prefill model when the model is not multilingual, where
    // neither token enters the prompt.
    int64_t languageToken = specialTokens.englishToken;
    int64_t taskToken = specialTokens.transcribeToken;
    if (options) {
        if (isModelMultilingual()) {
            const std::string language = options->language.value_or("en");
            // A language the tokenizer has no token for falls back to English instead of failing.
            languageToken = tokenizer->convertTokenToId("<|" + language + "|>").value_or(specialTokens.englishToken);
            prompt.push_back(languageToken);
            const std::string task = options->task == DecodingTask::translate ? "translate" : "transcribe";
            taskToken = tokenizer->convertTokenToId("<|" + task + "|>").value_or(specialTokens.transcribeToken);
            prompt.push_back(taskToken);
        }
        prompt.push_back(options->withoutTimestamps ? specialTokens.noTimestampsToken : specialTokens.timeTokenBegin);
        if (options->promptTokens) {
            std::vector<int64_t> previous = {specialTokens.startOfPreviousToken};
            auto text = lastTextTokens(*options->promptTokens, maxPromptTokens, specialTokens.specialTokenBegin);
            // The marker is put in front even when the filter leaves no text tokens, so an empty
            // but present promptTokens still lengthens the prompt by one.
            previous.insert(previous.end(), text.begin(), text.end());
            prompt.insert(prompt.begin(), previous.begin(), previous.end());
        }
        if (options->prefixTokens) {
            auto prefix = lastTextTokens(*options->prefixTokens, maxPrefixTokens, specialTokens.specialTokenBegin);
            prompt.insert(prompt.end(), prefix.begin(), prefix.end());
        }
    }
    inputs->initialPrompt() = prompt;

    auto& updateMask = inputs->kvCacheUpdateMask();
    auto& paddingMask = inputs->decoderKeyPaddingMask();
    // Both masks are written with the same index, so the shorter one bounds every write below.
    const int64_t maskLength = std::min(updateMask.count(), paddingMask.count());
    // Previous text rules out prefilling, since it would move the start of transcript away from
    // position 0. The prefill model can be swapped or unloaded between this test and
    // prefillKVCache, which fetches it again, so an absent result still has to be handled.
    const bool prefill = options && options->usePrefillCache && prefillData() && !options->promptTokens;
    if (prefill) {
        // The prefill model takes the task as an index, 0 for transcribe and 1 for translate, but
        // the language as its token id.
        const int64_t task = taskToken == specialTokens.transcribeToken ? 0 : 1;
        const auto taskArray = quarnel::multiArrayFrom(std::vector<int64_t>{task}, 1);
        const auto languageArray = quarnel::multiArrayFrom(std::vector<int64_t>{languageToken}, 1);
        const auto cache = prefillKVCache(taskArray, languageArray, stop);
        if (!cache) {
            quarnel::Logging::error("Unable to prefill cache");
            // Decoding can go on without the prefilled cache. The prompt is already set, and masks
            // and cache length stay as they came in, which for fresh inputs means position 0 is
            // open.
            return *inputs;
        }
        if (!cache->keyCache || !cache->valueCache) throw WhisperError::prefillFailed("Invalid prefill model output");
        inputs->prefillKeyCache() = *cache->keyCache;
        inputs->prefillValueCache() = *cache->valueCache;

        const auto start = std::find(prompt.begin(), prompt.end(), specialTokens.startOfTranscriptToken);
        // No previous text is present on this path, so the start of transcript is found at 0. The
        // cache length and the mask loop below count from position 0 and depend on that.
        const int64_t insertAt = start == prompt.end() ? 0 : int64_t(start - prompt.begin());
        updateKVCache(inputs->keyCache(), inputs->prefillKeyCache(), inputs->valueCache(), inputs->prefillValueCache(), insertAt);

        // The number of filled positions comes from the prefill output's own shape, not from the
        // prompt's length.
        const int64_t prefilled = dimension(inputs->prefillKeyCache(), 3);
        inputs->cacheLength().setValue(0, double(prefilled));
        // Positions 0 ... P are attended; P is written next. Never past the masks.
        for (int64_t p = 0; p <= prefilled && p < maskLength; ++p) {
            updateMask.setValue(p, 0);
            paddingMask.setValue(p, 0);
        }
        // Must follow the loop, which clears this same entry. With 3 prefilled positions, 0 to 3
        // become visible, the cache length is 3 and only update entry 3 is 1. If the prefill takes
        // up the whole mask, no position is opened.
        if (prefilled < maskLength) updateMask.setValue(prefilled, 1);
    } else if (maskLength > 0) {
        updateMask.setValue(0, 1);
        paddingMask.setValue(0, 0);
    }
    return *inputs;
}

std::optional<DecodingCache> TextDecoding::prefillKVCache(const MLMultiArray& task, const MLMultiArray& language, std::stop_token stop) {
    // The local shared pointer keeps the prefill model object alive through the prediction, even
    // if another thread replaces it meanwhile.
    const auto prefill = prefillData();
    const auto model = prefill ? prefill->model() : nullptr;
    if (!model) return std::nullopt;
    // Checked before the blocking prediction, so a stop already requested does not pay for a model
    // run.
    platform::dispatch::checkCancellation(stop);
    const auto output = quarnel::asyncPrediction(*model, TextDecoderCachePrefillInput(task, language), {}, stop);
    // A feature the model did not return becomes an absent cache member, which
    // prefillDecoderInputs turns into an exception.
    auto read = [&](const char* name) -> std::optional<MLMultiArray> {
        auto value = output->featureValue(name);
        return value ? value->multiArrayValue() : std::nullopt;
    };
    return DecodingCache{read("key_cache_prefill"), read("value_cache_prefill"), std::nullopt};
}

DecodingResult TextDecoding::decodeText(const MLMultiArray& encoderOutput, DecodingInputs& inputs, TokenSampling& sampler,
                                        const DecodingOptions& options, const TextDecodingCallback& callback, std::stop_token stop) {
    // The cast to the base type selects the virtual overload, so the call lands in the subclass's
    // implementation.
    return decodeText(AudioEncoderOutputType(encoderOutput), static_cast<DecodingInputsType&>(inputs), sampler, options, callback, stop);
}

std::vector<DecodingResult> TextDecoding::decodeTexts(const MLMultiArray& encoderOutput, DecodingInputs& inputs, TokenSampling& sampler,
                                                      const DecodingOptions& options, const TextDecodingCallback& callback, std::stop_token stop) {
    return {decodeText(encoderOutput, inputs, sampler, options, callback, stop)};
}

DecodingResult TextDecoding::detectLanguage(const MLMultiArray& encoderOutput, DecodingInputs& inputs, TokenSampling& sampler,
                                            std::stop_token stop) {
    return detectLanguage(AudioEncoderOutputType(encoderOutput), static_cast<DecodingInputsType&>(inputs), sampler, stop);
}

std::vector<DecodingResult> TextDecoding::detectLanguages(const MLMultiArray& encoderOutput, DecodingInputs& inputs, TokenSampling& sampler,
                                                          std::stop_token stop) {
    return {detectLanguage(encoderOutput, inputs, sampler, stop)};
}

void TextDecoding::updateKVCache(MLMultiArray& keyTensor, const MLMultiArray& keySlice, MLMultiArray& valueTensor, const MLMultiArray& valueSlice,
                                 int64_t insertAtIndex) {
    for (const MLMultiArray* array : std::initializer_list<const MLMultiArray*>{&keyTensor, &keySlice, &valueTensor, &valueSlice}) {
        // Any array that is not four-dimensional cancels the whole update, before strides 1 and 3
        // are read and before either cache changes.
        if (array->shape().size() != 4) return;
    }
    // One row count and one position range serve keys and values alike, so both caches receive
    // exactly the same entries.
    const int64_t rows = std::min({dimension(keyTensor, 1), dimension(valueTensor, 1), dimension(keySlice, 1), dimension(valueSlice, 1)});
    const int64_t positions = std::min(dimension(keySlice, 3), dimension(valueSlice, 3));
    const int64_t capacity = std::min(dimension(keyTensor, 3), dimension(valueTensor, 3));
    // A negative insert index drops the slice positions that would land before 0: at -2, copying
    // starts with slice position 2.
    const int64_t first = std::max<int64_t>(0, -insertAtIndex);
    // With 3 slice positions, a capacity of 5 and insert index 4, this gives min(3, 1) = 1, so one
    // position is written, at 4.
    const int64_t last = std::min(positions, capacity - insertAtIndex); // exclusive
    if (rows <= 0 || first >= last) return;

    // When all four arrays are float16 the elements are copied directly. Any other mix goes
    // through loadElement and storeElement, which work from each array's own data type.
    const bool halves = keyTensor.dataType() == MLMultiArrayDataType::float16 && valueTensor.dataType() == MLMultiArrayDataType::float16 &&
                        keySlice.dataType() == MLMultiArrayDataType::float16 && valueSlice.dataType() == MLMultiArrayDataType::float16;
    auto copy = [&](MLMultiArray& tensor, const MLMultiArray& slice) {
        for (int64_t r = 0; r < rows; ++r) {
            for (int64_t i = first; i < last; ++i) {
                const int64_t to = cacheOffset(tensor, r, insertAtIndex + i);
                const int64_t from = cacheOffset(slice, r, i);
                if (halves) {
                    static_cast<Float16*>(tensor.dataPointer())[to] = static_cast<const Float16*>(slice.dataPointer())[from];
                } else {
                    platform::ml::storeElement(tensor.dataPointer(), tensor.dataType(), to,
                                               platform::ml::loadElement(slice.dataPointer(), slice.dataType(), from));
                }
            }
        }
    };
    copy(keyTensor, keySlice);
    copy(valueTensor, valueSlice);
}

void TextDecoding::updateAlignmentWeights(MLMultiArray& alignmentTensor, const MLMultiArray& alignmentSlice, int64_t insertAtIndex) {
    if (alignmentTensor.shape().size() != 2 || alignmentSlice.shape().size() != 2) return;
    // The weights are stored one row after the processed position: index 3 fills row 4, and row 0
    // is reached only with index -1. In an array of S rows, index S - 1 maps to row S and is
    // skipped.
    const int64_t row = insertAtIndex + 1;
    if (row < 0 || row >= alignmentTensor.shape()[0]) return;
    const int64_t columns = std::min(alignmentTensor.shape()[1], alignmentSlice.shape()[1]);
    const auto& strides = alignmentTensor.strides();
    // Only the column stride of the slice is used, so the values come from its first row however
    // many it has.
    const int64_t sliceStride = alignmentSlice.strides()[1];
    for (int64_t j = 0; j < columns; ++j) {
        platform::ml::storeElement(alignmentTensor.dataPointer(), alignmentTensor.dataType(), row * strides[0] + j * strides[1],
                                   platform::ml::loadElement(alignmentSlice.dataPointer(), alignmentSlice.dataType(), j * sliceStride));
    }
}

} // namespace ondrel
