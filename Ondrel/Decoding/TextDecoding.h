#pragma once
// The decoder stage's interface: the model's dimensions, one prediction per token, the decoder
// inputs with their key-value cache (prepared, prefilled and updated position by position), the
// decoding of one window and the language detection step. TextDecoder is its implementation.
//
// Cache layout: keys and values are [1, E, 1, S] (rows along dimension 1, positions along
// dimension 3), the alignment weights [S, W]. Every write is clamped to the arrays it writes.
#include "Ondrel/Audio/AudioEncoder.h"
#include "Ondrel/Core/DecodingState.h"
#include "Ondrel/Models/WhisperMLModel.h"
#include "Platform/ML/MLMultiArray.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace ondrel {

struct DecodingOptions;
struct TranscriptionProgress;
class LogitsFiltering;
class TokenSampling;
class WhisperTokenizer;

class TextDecoderInputType {
public:
    virtual ~TextDecoderInputType() = default;
};

class TextDecoderOutputType {
public:
    virtual ~TextDecoderOutputType() = default;
};

// The seven arrays of one decoder prediction (handles: nothing is copied).
struct TextDecoderMLMultiArrayInputType final : TextDecoderInputType {
    TextDecoderMLMultiArrayInputType(platform::ml::MLMultiArray inputIds, platform::ml::MLMultiArray cacheLength,
                                     platform::ml::MLMultiArray keyCache, platform::ml::MLMultiArray valueCache,
                                     platform::ml::MLMultiArray kvCacheUpdateMask, platform::ml::MLMultiArray encoderOutputEmbeds,
                                     platform::ml::MLMultiArray decoderKeyPaddingMask)
        : inputIds(std::move(inputIds)), cacheLength(std::move(cacheLength)), keyCache(std::move(keyCache)),
          valueCache(std::move(valueCache)), kvCacheUpdateMask(std::move(kvCacheUpdateMask)),
          encoderOutputEmbeds(std::move(encoderOutputEmbeds)), decoderKeyPaddingMask(std::move(decoderKeyPaddingMask)) {}

    platform::ml::MLMultiArray inputIds;
    platform::ml::MLMultiArray cacheLength;
    platform::ml::MLMultiArray keyCache;
    platform::ml::MLMultiArray valueCache;
    platform::ml::MLMultiArray kvCacheUpdateMask;
    platform::ml::MLMultiArray encoderOutputEmbeds;
    platform::ml::MLMultiArray decoderKeyPaddingMask;
};

// Logits of the next token and the cache entries of the position just processed.
struct TextDecoderMLMultiArrayOutputType final : TextDecoderOutputType {
    std::optional<platform::ml::MLMultiArray> logits{};
    std::optional<DecodingCache> cache{};
};

// The cache-prefill model ("TextDecoderContextPrefill").
class TextDecoderContextPrefill final : public WhisperMLModel {
public:
    TextDecoderContextPrefill() = default;
};

// A progress report of a decoding step; answering false asks the window to stop.
using TextDecodingCallback = std::function<std::optional<bool>(const TranscriptionProgress&)>;

class TextDecoding {
public:
    virtual ~TextDecoding();

    virtual std::shared_ptr<WhisperTokenizer> tokenizer() const = 0;
    virtual void setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer) = 0;
    virtual std::shared_ptr<WhisperMLModel> prefillData() const = 0;
    virtual void setPrefillData(std::shared_ptr<WhisperMLModel> prefillData) = 0;
    virtual bool isModelMultilingual() const = 0;
    virtual void setIsModelMultilingual(bool multilingual) = 0;
    virtual bool supportsWordTimestamps() const = 0;
    virtual std::optional<int> logitsSize() const = 0;
    virtual std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters() const = 0;
    virtual void setLogitsFilters(std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> filters) = 0;
    virtual std::optional<int> kvCacheEmbedDim() const = 0;
    virtual std::optional<int> kvCacheMaxSequenceLength() const = 0;
    virtual std::optional<int> windowSize() const = 0;
    virtual std::optional<int> embedSize() const = 0;

    // Blocking (run it on a worker). Absent without a model.
    virtual std::optional<TextDecoderMLMultiArrayOutputType> predictLogits(const TextDecoderInputType& input, std::stop_token stop = {}) = 0;

    // Fresh inputs for the model's E, S and W: nothing cached, position 0 writable.
    virtual std::shared_ptr<DecodingInputs> prepareDecoderInputs(const std::vector<int64_t>& prompt);
    // Sets the prompt of the options and, when a prefill model may be used, fills the cache with
    // the fixed start of the prompt. Returns the inputs.
    virtual DecodingInputsType& prefillDecoderInputs(DecodingInputsType& inputs, const std::optional<DecodingOptions>& options,
                                                     std::stop_token stop = {});
    // The prefill model's keys and values for a task and language; absent without a prefill model.
    virtual std::optional<DecodingCache> prefillKVCache(const platform::ml::MLMultiArray& task, const platform::ml::MLMultiArray& language,
                                                        std::stop_token stop = {});

    // Decodes one window at the sampler's temperature. The inputs' caches and masks change in place.
    virtual DecodingResult decodeText(const AudioEncoderOutputType& encoderOutput, DecodingInputsType& inputs, TokenSampling& sampler,
                                      const DecodingOptions& options, const TextDecodingCallback& callback = {}, std::stop_token stop = {}) = 0;
    DecodingResult decodeText(const platform::ml::MLMultiArray& encoderOutput, DecodingInputs& inputs, TokenSampling& sampler,
                              const DecodingOptions& options, const TextDecodingCallback& callback = {}, std::stop_token stop = {});
    // The list form: the one result of decodeText.
    std::vector<DecodingResult> decodeTexts(const platform::ml::MLMultiArray& encoderOutput, DecodingInputs& inputs, TokenSampling& sampler,
                                            const DecodingOptions& options, const TextDecodingCallback& callback = {}, std::stop_token stop = {});

    // One decoder step at position 0 that picks a language token with the sampler.
    virtual DecodingResult detectLanguage(const AudioEncoderOutputType& encoderOutput, DecodingInputsType& inputs, TokenSampling& sampler,
                                          std::stop_token stop = {}) = 0;
    DecodingResult detectLanguage(const platform::ml::MLMultiArray& encoderOutput, DecodingInputs& inputs, TokenSampling& sampler,
                                  std::stop_token stop = {});
    std::vector<DecodingResult> detectLanguages(const platform::ml::MLMultiArray& encoderOutput, DecodingInputs& inputs, TokenSampling& sampler,
                                                std::stop_token stop = {});

    // Copies the slices' positions into the caches from insertAtIndex on: key tensor (row r,
    // position insertAtIndex + i) = key slice (row r, position i), the same for the values. Rows
    // and positions beyond either array are skipped.
    static void updateKVCache(platform::ml::MLMultiArray& keyTensor, const platform::ml::MLMultiArray& keySlice,
                              platform::ml::MLMultiArray& valueTensor, const platform::ml::MLMultiArray& valueSlice, int64_t insertAtIndex);
    // Row insertAtIndex + 1 of the alignment weights = the slice's row; skipped outside the array.
    static void updateAlignmentWeights(platform::ml::MLMultiArray& alignmentTensor, const platform::ml::MLMultiArray& alignmentSlice,
                                       int64_t insertAtIndex);
};

} // namespace ondrel
