#pragma once
// A stateful sample-rate, sample-format and channel-count converter (libswresample). Input is
// pulled through a callback; the converter keeps the samples its filter still holds between
// calls and drains them once the callback reports the end of the stream.
//
// Thread contract: one converter is used by one thread at a time.
#include "Platform/Media/AudioFormat.h"

#include <functional>
#include <memory>
#include <string>

namespace platform::media {

enum class AVAudioConverterInputStatus { haveData, noDataNow, endOfStream };
enum class AVAudioConverterOutputStatus { haveData, inputRanDry, endOfStream, error };

class AVAudioConverter {
public:
    // Asked for input with the number of frames wanted; sets the status and returns the input
    // (non-null for haveData, in the converter's input format).
    using InputBlock = std::function<std::shared_ptr<const AVAudioPCMBuffer>(AVAudioFrameCount framesWanted,
                                                                             AVAudioConverterInputStatus& status)>;

    // Nothing when the conversion is not possible. Channels are mixed with the standard
    // down-mix and up-mix matrices of the two channel counts.
    static std::unique_ptr<AVAudioConverter> make(const AVAudioFormat& input, const AVAudioFormat& output);
    ~AVAudioConverter();
    AVAudioConverter(const AVAudioConverter&) = delete;
    AVAudioConverter& operator=(const AVAudioConverter&) = delete;

    const AVAudioFormat& inputFormat() const { return input_; }
    const AVAudioFormat& outputFormat() const { return output_; }

    // Fills the output buffer (in the output format) from frame 0 up to its capacity.
    // haveData: the buffer is full and more may follow; inputRanDry: the callback had nothing
    // now; endOfStream: the callback ended the stream and everything has been delivered; error:
    // the error text is set. A status of endOfStream is final until reset().
    AVAudioConverterOutputStatus convert(AVAudioPCMBuffer& output, std::string& error, const InputBlock& input);
    // Forgets buffered samples and the end of stream.
    void reset();

    // The frames `frames` input frames make at the output rate: output rate × frames ÷ input
    // rate; when that is not whole, rounded to the nearest frame (ties to even) and at least 1.
    double outputCapacity(AVAudioFrameCount frames) const;
    // Converts one buffer as a whole stream: hands it over once, then ends the stream so that
    // the filter is drained, into a new buffer of outputCapacity(frameLength) frames. Null with
    // an empty error when that buffer cannot be had; null with the error set when converting fails.
    std::shared_ptr<AVAudioPCMBuffer> convertWhole(const std::shared_ptr<const AVAudioPCMBuffer>& input,
                                                   std::string& error);

private:
    AVAudioConverter(const AVAudioFormat& input, const AVAudioFormat& output);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    AVAudioFormat input_;
    AVAudioFormat output_;
};

} // namespace platform::media
