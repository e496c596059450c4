/*
 * Judges one decoded window and rewinds the decoder's working inputs for the next one. The verdict
 * comes from a ladder of early returns, so the order of the tests is the priority of the reasons.
 * The rewind writes elements in place through the array handles, so other holders of the same
 * arrays see the new cache length and masks as well.
 */
#include "Ondrel/Core/DecodingState.h"

#include "Ondrel/Core/DecodingOptions.h"

#include <algorithm>

namespace ondrel {

std::optional<DecodingFallback> DecodingFallback::make(const DecodingOptions& options, bool isFirstTokenLogProbTooLow,
                                                       float noSpeechProb, float compressionRatio, float avgLogProb) {
    // The caller has already compared the first token with its threshold.
    if (isFirstTokenLogProbTooLow) return DecodingFallback{true, "firstTokenLogProbThreshold"};
    // Tested ahead of the two rules below because it must win over them: with default thresholds,
    // noSpeechProb 0.7 and avgLogProb -2 give "silence" and no retry. A first token that was too
    // low has already returned above and does ask for a retry.
    if (options.noSpeechThreshold && noSpeechProb > *options.noSpeechThreshold) {
        return DecodingFallback{false, "silence"};
    }
    if (options.compressionRatioThreshold && compressionRatio > *options.compressionRatioThreshold) {
        return DecodingFallback{true, "compressionRatioThreshold"};
    }
    if (options.logProbThreshold && avgLogProb < *options.logProbThreshold) {
        return DecodingFallback{true, "logProbThreshold"};
    }
    return std::nullopt;
}

// Built on the first call and kept until the program ends, so the returned reference stays valid
// and callers share one object.
const DecodingResult& DecodingResult::emptyResults() {
    static const DecodingResult empty{};
    return empty;
}

DecodingInputs::DecodingInputs(std::vector<int64_t> initialPrompt, platform::ml::MLMultiArray inputIds,
                               platform::ml::MLMultiArray cacheLength, platform::ml::MLMultiArray keyCache,
                               platform::ml::MLMultiArray valueCache, platform::ml::MLMultiArray alignmentWeights,
                               platform::ml::MLMultiArray kvCacheUpdateMask,
                               platform::ml::MLMultiArray decoderKeyPaddingMask,
                               platform::ml::MLMultiArray prefillKeyCache, platform::ml::MLMultiArray prefillValueCache)
    : initialPrompt_(std::move(initialPrompt)),
      inputIds_(std::move(inputIds)),
      cacheLength_(std::move(cacheLength)),
      keyCache_(std::move(keyCache)),
      valueCache_(std::move(valueCache)),
      alignmentWeights_(std::move(alignmentWeights)),
      kvCacheUpdateMask_(std::move(kvCacheUpdateMask)),
      decoderKeyPaddingMask_(std::move(decoderKeyPaddingMask)),
      prefillKeyCache_(std::move(prefillKeyCache)),
      prefillValueCache_(std::move(prefillValueCache)) {}

void DecodingInputs::reset(int64_t prefilledCacheSize, int64_t maxTokenContext) {
    const int64_t p = prefilledCacheSize;
    // An empty array has no element 0 to write.
    if (cacheLength_.count() > 0) cacheLength_.setValue(0, static_cast<double>(p));
    // A context longer than the masks (a sample length above the decoder's sequence length) would
    // write past them: only the positions the masks have are reset.
    const int64_t n = std::clamp<int64_t>(maxTokenContext, 0,
                                          std::min(kvCacheUpdateMask_.count(), decoderKeyPaddingMask_.count()));
    // With p = 3 and n = 6 the padding mask becomes 0 0 0 0 -10000 -10000 and the update mask 0 0
    // 0 1 0 0.
    for (int64_t i = 0; i < n; ++i) {
        if (i <= p) {
            decoderKeyPaddingMask_.setValue(i, 0);
            // The 1 moves along with i: each step takes back the one set by the step before, so a
            // single 1 is left at the last i that is not above p. Position 0 has no predecessor to
            // clear.
            if (i >= 1) kvCacheUpdateMask_.setValue(i - 1, 0);
            kvCacheUpdateMask_.setValue(i, 1);
        } else {
            decoderKeyPaddingMask_.setValue(i, -10000);
            kvCacheUpdateMask_.setValue(i, 0);
        }
    }
}

} // namespace ondrel
