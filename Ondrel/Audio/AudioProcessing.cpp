/*
 * Cuts a fixed-length float32 window out of a sample vector and fills what the samples do not
 * cover with zeros.
 */
#include "Ondrel/Audio/AudioProcessing.h"

#include "Platform/Accelerate/Vector.h"
#include "QuarnelCore/Logging.h"

#include <algorithm>

namespace ondrel {

std::optional<platform::ml::MLMultiArray> AudioProcessing::padOrTrimAudio(const std::vector<float>& fromArray,
                                                                         int64_t startAt, int64_t toLength, bool) {
    using quarnel::Logging;
    const int64_t count = static_cast<int64_t>(fromArray.size());
    if (startAt < 0 || startAt >= count || toLength < 1) {
        Logging::error("startIndex is outside the buffer size");
        return std::nullopt;
    }
    // Limiting toLength to count first keeps a huge toLength from overflowing the sum. With 10
    // samples, startAt 7 and toLength 5, end is 10 and n is 3: 3 samples are copied and 2 zeroed.
    const int64_t end = std::min(startAt + std::min(toLength, count), count);
    const auto n = static_cast<size_t>(end - startAt);
    std::optional<platform::ml::MLMultiArray> window;
    try {
        window.emplace(platform::ml::MLShape{toLength}, platform::ml::MLMultiArrayDataType::float32);
    } catch (const std::exception&) {
        Logging::error("startIndex is outside the buffer size");
        return std::nullopt;
    }
    float* out = window->data<float>();
    platform::accelerate::copy(fromArray.data() + startAt, out, n);
    platform::accelerate::clear(out + n, static_cast<size_t>(toLength) - n);
    return window;
}

} // namespace ondrel
