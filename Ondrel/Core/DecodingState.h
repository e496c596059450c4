#pragma once
// The records the decoding pipeline passes between its stages: audio chunks, the decoder's working
// inputs (reset between windows), its caches, the fallback verdict and one window's outcome.
#include "Ondrel/Core/TranscriptionTimings.h"
#include "Platform/ML/MLMultiArray.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ondrel {

struct DecodingOptions;

// A slice of a long recording and where it starts in it (samples at 16 kHz).
struct AudioChunk {
    int64_t seekOffsetIndex = 0;
    std::vector<float> audioSamples{};
};

struct DecodingCache {
    std::optional<platform::ml::MLMultiArray> keyCache{};
    std::optional<platform::ml::MLMultiArray> valueCache{};
    std::optional<platform::ml::MLMultiArray> alignmentWeights{};
};

// Whether a decoded window must be decoded again at the next temperature, and why.
struct DecodingFallback {
    bool needsFallback = false;
    std::string fallbackReason{};

    // The first rule that fires decides; absent when none does. Comparisons are strict, an absent
    // threshold skips its rule and NaN never fires one. Silence (no-speech probability above its
    // threshold) is a verdict without fallback that keeps the later rules from asking for one.
    static std::optional<DecodingFallback> make(const DecodingOptions& options, bool isFirstTokenLogProbTooLow,
                                                float noSpeechProb, float compressionRatio, float avgLogProb);
};

// The outcome of decoding one window in one attempt.
struct DecodingResult {
    std::string language{};
    std::map<std::string, float> languageProbs{};
    std::vector<int64_t> tokens{};
    std::vector<std::map<int64_t, float>> tokenLogProbs{};
    std::string text{};
    float avgLogProb = 0;
    float noSpeechProb = 0;
    float temperature = 0;
    float compressionRatio = 0;
    std::optional<DecodingCache> cache{};
    std::optional<TranscriptionTimings> timings{};
    std::optional<DecodingFallback> fallback{};

    static const DecodingResult& emptyResults();
};

// What a text decoder takes as its working inputs. DecodingInputs is the one implementation; a
// decoder given anything else fails.
class DecodingInputsType {
public:
    virtual ~DecodingInputsType() = default;
    virtual std::vector<int64_t>& initialPrompt() = 0;
    virtual const std::vector<int64_t>& initialPrompt() const = 0;
    virtual platform::ml::MLMultiArray& inputIds() = 0;
    virtual const platform::ml::MLMultiArray& inputIds() const = 0;
    virtual platform::ml::MLMultiArray& cacheLength() = 0;
    virtual const platform::ml::MLMultiArray& cacheLength() const = 0;
    virtual void reset(int64_t prefilledCacheSize, int64_t maxTokenContext) = 0;
};

// The decoder's inputs for one transcription run. The arrays are shared handles: writing an element
// changes it for every holder. No lock: one run owns it and uses it from one task at a time.
class DecodingInputs final : public DecodingInputsType {
public:
    DecodingInputs(std::vector<int64_t> initialPrompt, platform::ml::MLMultiArray inputIds,
                   platform::ml::MLMultiArray cacheLength, platform::ml::MLMultiArray keyCache,
                   platform::ml::MLMultiArray valueCache, platform::ml::MLMultiArray alignmentWeights,
                   platform::ml::MLMultiArray kvCacheUpdateMask, platform::ml::MLMultiArray decoderKeyPaddingMask,
                   platform::ml::MLMultiArray prefillKeyCache, platform::ml::MLMultiArray prefillValueCache);

    std::vector<int64_t>& initialPrompt() override { return initialPrompt_; }
    const std::vector<int64_t>& initialPrompt() const override { return initialPrompt_; }
    platform::ml::MLMultiArray& inputIds() override { return inputIds_; }
    const platform::ml::MLMultiArray& inputIds() const override { return inputIds_; }
    platform::ml::MLMultiArray& cacheLength() override { return cacheLength_; }
    const platform::ml::MLMultiArray& cacheLength() const override { return cacheLength_; }
    platform::ml::MLMultiArray& keyCache() { return keyCache_; }
    const platform::ml::MLMultiArray& keyCache() const { return keyCache_; }
    platform::ml::MLMultiArray& valueCache() { return valueCache_; }
    const platform::ml::MLMultiArray& valueCache() const { return valueCache_; }
    platform::ml::MLMultiArray& alignmentWeights() { return alignmentWeights_; }
    const platform::ml::MLMultiArray& alignmentWeights() const { return alignmentWeights_; }
    platform::ml::MLMultiArray& kvCacheUpdateMask() { return kvCacheUpdateMask_; }
    const platform::ml::MLMultiArray& kvCacheUpdateMask() const { return kvCacheUpdateMask_; }
    platform::ml::MLMultiArray& decoderKeyPaddingMask() { return decoderKeyPaddingMask_; }
    const platform::ml::MLMultiArray& decoderKeyPaddingMask() const { return decoderKeyPaddingMask_; }
    platform::ml::MLMultiArray& prefillKeyCache() { return prefillKeyCache_; }
    const platform::ml::MLMultiArray& prefillKeyCache() const { return prefillKeyCache_; }
    platform::ml::MLMultiArray& prefillValueCache() { return prefillValueCache_; }
    const platform::ml::MLMultiArray& prefillValueCache() const { return prefillValueCache_; }

    // Before the next window: `cacheLength` becomes the prefilled size p, the padding mask marks
    // positions 0..min(p, n-1) valid (0) and the rest up to n invalid (-10000), the update mask holds
    // its single 1 at min(p, n-1). n is clamped to the masks' length (and a negative n to 0);
    // positions from n on, the caches, `inputIds` and `initialPrompt` are left as they are.
    void reset(int64_t prefilledCacheSize, int64_t maxTokenContext) override;

private:
    std::vector<int64_t> initialPrompt_;
    platform::ml::MLMultiArray inputIds_;
    platform::ml::MLMultiArray cacheLength_;
    platform::ml::MLMultiArray keyCache_;
    platform::ml::MLMultiArray valueCache_;
    platform::ml::MLMultiArray alignmentWeights_;
    platform::ml::MLMultiArray kvCacheUpdateMask_;
    platform::ml::MLMultiArray decoderKeyPaddingMask_;
    platform::ml::MLMultiArray prefillKeyCache_;
    platform::ml::MLMultiArray prefillValueCache_;
};

} // namespace ondrel
