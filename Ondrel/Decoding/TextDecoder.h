#pragma once
// The decoder stage: owns the "TextDecoder" model and decodes one window token by token with the
// key-value cache, the logits filters and a token sampler.
//
// Threads: decodeText and detectLanguage run on the caller's worker and block on each prediction.
// The model (see WhisperMLModel), the prefill model and the kept language filter sit behind locks,
// so they may be swapped while another thread reads them. Progress callbacks run on a runner of
// their own and reach a decoding only through its early-stop flag; one that starts after the
// decoder is gone does nothing, and a stop it asks for after its window ended is dropped.
#include "Ondrel/Decoding/TextDecoding.h"
#include "QuarnelCore/EarlyStopActor.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace ondrel {

class LanguageLogitsFilter;

class TextDecoder final : public TextDecoding, public WhisperMLModel {
public:
    // Runs a progress task somewhere that does not hold up decoding.
    using CallbackRunner = std::function<void(std::function<void()>)>;

    TextDecoder();
    ~TextDecoder() override;

    // Also drops the prefill model and the kept language filter.
    void unloadModel() override;

    std::shared_ptr<WhisperTokenizer> tokenizer() const override;
    void setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer) override;
    std::shared_ptr<WhisperMLModel> prefillData() const override;
    void setPrefillData(std::shared_ptr<WhisperMLModel> prefillData) override;
    bool isModelMultilingual() const override;
    void setIsModelMultilingual(bool multilingual) override;
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters() const override;
    void setLogitsFilters(std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> filters) override;

    bool supportsWordTimestamps() const override;
    std::optional<int> logitsSize() const override;
    std::optional<int> kvCacheEmbedDim() const override;
    std::optional<int> kvCacheMaxSequenceLength() const override;
    std::optional<int> windowSize() const override;
    std::optional<int> embedSize() const override;

    const quarnel::EarlyStopActor& earlyStopActor() const;
    std::shared_ptr<LanguageLogitsFilter> languageLogitsFilter() const;
    // Default: a small pool of its own.
    void setCallbackRunner(CallbackRunner runner);

    std::optional<TextDecoderMLMultiArrayOutputType> predictLogits(const TextDecoderInputType& input, std::stop_token stop = {}) override;
    // Absent without a model.
    std::optional<TextDecoderMLMultiArrayOutputType> predictLogits(const platform::ml::MLMultiArray& inputIds, const platform::ml::MLMultiArray& cacheLength,
                                                                   const platform::ml::MLMultiArray& keyCache, const platform::ml::MLMultiArray& valueCache,
                                                                   const platform::ml::MLMultiArray& kvCacheUpdateMask,
                                                                   const platform::ml::MLMultiArray& encoderOutputEmbeds,
                                                                   const platform::ml::MLMultiArray& decoderKeyPaddingMask, std::stop_token stop = {});

    using TextDecoding::decodeText;
    using TextDecoding::detectLanguage;
    DecodingResult decodeText(const AudioEncoderOutputType& encoderOutput, DecodingInputsType& inputs, TokenSampling& sampler,
                              const DecodingOptions& options, const TextDecodingCallback& callback = {}, std::stop_token stop = {}) override;
    DecodingResult detectLanguage(const AudioEncoderOutputType& encoderOutput, DecodingInputsType& inputs, TokenSampling& sampler,
                                  std::stop_token stop = {}) override;

    // The filters of one decoding: the decoder's own, then blank suppression (from the prompt's
    // end), the options' suppressed text tokens and the timestamp rules.
    std::vector<std::shared_ptr<LogitsFiltering>> createLogitsFilters(const DecodingOptions& options, int64_t prefilledIndex,
                                                                      int64_t initialPromptIndex, const WhisperTokenizer& tokenizer) const;
    // Debug-level dump of the first positions of the inputs.
    void debugCaches(const DecodingInputs& inputs, int64_t tokenIndex, int64_t prefillSize) const;

private:
    // The token's text without the "<|" and "|>" around it.
    static std::string trimmedTokenText(const WhisperTokenizer& tokenizer, int64_t token);

    // The steps of decodeText.
    struct Window;
    // The last position a window may decode to: the options' sample length within the token
    // context and the inputs' arrays.
    static int64_t stepLimit(const DecodingInputs* inputs, const DecodingOptions& options);
    // The token fed at position i: the prompt's, except that a timestamp the model chose for the
    // prompt's last position is kept; past the prompt the token last sampled.
    static int64_t tokenToFeed(const Window& window, int64_t i);
    // The model's answer for `token` at position i; throws without logits.
    TextDecoderMLMultiArrayOutputType predictStep(Window& window, int64_t token, int64_t i);
    // Feeds, predicts, filters and samples one position; false once the window is complete.
    bool decodeStep(Window& window, int64_t i);
    // Writes the step's keys, values and alignment row and opens the next position.
    static void updateCaches(Window& window, const TextDecoderMLMultiArrayOutputType& output, int64_t i);
    // Hands the window's progress to the callback runner.
    void reportProgress(const Window& window, int64_t i);
    // The result from the start of transcript through the end of text.
    static DecodingResult finishWindow(const Window& window);
    // The options' language, else the first language token's, else the default.
    static std::pair<std::string, std::map<std::string, float>> windowLanguage(const Window& window, const std::vector<int64_t>& tokens,
                                                                               const std::vector<float>& logProbs);

    struct Shared;
    std::shared_ptr<Shared> shared_;
    mutable std::mutex lock_;
    std::shared_ptr<WhisperTokenizer> tokenizer_;
    std::shared_ptr<WhisperMLModel> prefillData_;
    bool isModelMultilingual_ = false;
    std::optional<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters_{std::vector<std::shared_ptr<LogitsFiltering>>{}};
    std::shared_ptr<LanguageLogitsFilter> languageLogitsFilter_;
    CallbackRunner callbackRunner_;
};

} // namespace ondrel
