/*
 * Pulls PCM buffers from a callback, pushes them through a libswresample context in slices and
 * fills the caller's output buffer. make() builds and opens the context; convert() then loops
 * until the output is full, the callback has nothing now, or the stream has ended and been
 * drained. A partly fed input buffer and the end-of-stream flags live in Impl, so a later
 * convert() resumes where the last one stopped. convertWhole() is built on convert() with a
 * callback that yields a single buffer.
 */
#include "Platform/Media/AudioConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace platform::media {
namespace {

// One channel has the same memory layout either way, so mono is reported as packed even when the
// format is not interleaved. Any format other than float32 is treated as 16-bit integer.
AVSampleFormat sampleFormat(const AVAudioFormat& f) {
    bool planar = !f.isInterleaved() && f.channelCount() > 1;
    if (f.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32) return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
}

// Pointers to frame `offset` of every channel buffer.
std::vector<uint8_t*> planesAt(AVAudioPCMBuffer& b, uint32_t offset) {
    std::vector<uint8_t*> planes;
    // Counted in samples, not bytes: it is added to typed pointers before they are cast.
    const size_t step = static_cast<size_t>(offset) * b.stride();
    for (uint32_t i = 0; i < b.bufferCount(); ++i) {
        if (auto f = b.floatChannelData())
            planes.push_back(reinterpret_cast<uint8_t*>(f[i] + step));
        else
            planes.push_back(reinterpret_cast<uint8_t*>(b.int16ChannelData()[i] + step));
    }
    return planes;
}

struct SwrFreer {
    // swr_free wants the address of the pointer and sets it to null; here that is only the
    // parameter's copy.
    void operator()(SwrContext* s) const { swr_free(&s); }
};

} // namespace

// Input is fed to libswresample in slices of this many frames: it sizes its work buffers after
// the slice, and whole-buffer slices of millions of frames made it allocate and clear for each.
constexpr uint32_t sliceFrames = 8192;

// State kept between convert() calls. The flags go one way until reset(): endOfInput first, then
// drained once the filter has nothing left.
struct AVAudioConverter::Impl {
    std::unique_ptr<SwrContext, SwrFreer> swr;
    std::shared_ptr<const AVAudioPCMBuffer> current; // input handed over and not yet fully fed
    uint32_t currentOffset = 0;
    bool endOfInput = false; // the callback ended the stream; draining
    bool drained = false;
};

AVAudioConverter::AVAudioConverter(const AVAudioFormat& input, const AVAudioFormat& output)
    : impl_(std::make_unique<Impl>()), input_(input), output_(output) {}
AVAudioConverter::~AVAudioConverter() = default;

std::unique_ptr<AVAudioConverter> AVAudioConverter::make(const AVAudioFormat& input, const AVAudioFormat& output) {
    // libswresample takes rates as int, so larger ones are refused before the casts below.
    if (input.sampleRate() > INT32_MAX || output.sampleRate() > INT32_MAX) return nullptr;
    std::unique_ptr<AVAudioConverter> converter(new AVAudioConverter(input, output));
    AVChannelLayout in{}, out{};
    av_channel_layout_default(&in, static_cast<int>(input.channelCount()));
    av_channel_layout_default(&out, static_cast<int>(output.channelCount()));
    SwrContext* s = nullptr;
    int rc = swr_alloc_set_opts2(&s, &out, sampleFormat(output), static_cast<int>(output.sampleRate()), &in,
                                 sampleFormat(input), static_cast<int>(input.sampleRate()), 0, nullptr);
    // The context has its own copies of the layouts, so these are released on success and failure
    // alike.
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (rc < 0 || swr_init(s) < 0) {
        swr_free(&s);
        return nullptr;
    }
    converter->impl_->swr.reset(s);
    return converter;
}

void AVAudioConverter::reset() {
    // Closing drops the buffered samples but keeps the options, so the context can be opened again
    // without being rebuilt.
    swr_close(impl_->swr.get());
    swr_init(impl_->swr.get());
    impl_->endOfInput = impl_->drained = false;
    impl_->current.reset();
    impl_->currentOffset = 0;
}

AVAudioConverterOutputStatus AVAudioConverter::convert(AVAudioPCMBuffer& output, std::string& error,
                                                       const InputBlock& input) {
    if (!(output.format() == output_)) {
        error = "The output buffer is not in the converter's output format";
        return AVAudioConverterOutputStatus::error;
    }
    Impl& d = *impl_;
    SwrContext* swr = d.swr.get();
    // The length starts at zero and grows with each piece, so after running dry or failing midway
    // it tells how many frames were delivered.
    output.setFrameLength(0);
    const uint32_t capacity = output.frameCapacity();
    // Takes the result of each swr_convert call: a negative one becomes the error text, any other
    // is added to the output length.
    auto take = [&](int produced) -> bool {
        if (produced < 0) {
            char text[AV_ERROR_MAX_STRING_SIZE] = {};
            av_strerror(produced, text, sizeof text);
            error = std::string("swr_convert failed (") + std::to_string(produced) + "): " + text;
            return false;
        }
        output.setFrameLength(output.frameLength() + static_cast<uint32_t>(produced));
        return true;
    };
    while (output.frameLength() < capacity) {
        const uint32_t at = output.frameLength();
        const int room = static_cast<int>(capacity - at);
        auto out = planesAt(output, at);
        if (d.drained) return AVAudioConverterOutputStatus::endOfStream;
        if (d.endOfInput) {
            // A null input pointer tells libswresample that the stream is over and its filter tail
            // is wanted. A result of 0 means that the tail is used up.
            int n = swr_convert(swr, out.data(), room, nullptr, 0);
            if (!take(n)) return AVAudioConverterOutputStatus::error;
            if (n == 0) d.drained = true;
            continue;
        }
        // Samples the converter already holds come first.
        if (swr_get_out_samples(swr, 0) > 0) {
            const uint8_t* none[1] = {nullptr};
            int n = swr_convert(swr, out.data(), room, none, 0);
            if (!take(n)) return AVAudioConverterOutputStatus::error;
            // swr_get_out_samples gives an upper bound, so nothing may come out even when it is
            // positive. Falling through to fetch input then keeps the loop from spinning.
            if (n > 0) continue;
        }
        if (!d.current) {
            // Starting from endOfStream means that a missing callback, or one that leaves the
            // status alone, ends the stream.
            AVAudioConverterInputStatus status = AVAudioConverterInputStatus::endOfStream;
            std::shared_ptr<const AVAudioPCMBuffer> in = input ? input(static_cast<AVAudioFrameCount>(room), status)
                                                               : nullptr;
            if (status == AVAudioConverterInputStatus::noDataNow) return AVAudioConverterOutputStatus::inputRanDry;
            if (status == AVAudioConverterInputStatus::endOfStream || !in) {
                d.endOfInput = true;
                continue;
            }
            if (!(in->format() == input_)) {
                error = "The input buffer is not in the converter's input format";
                return AVAudioConverterOutputStatus::error;
            }
            // An empty buffer has nothing to feed, so the callback is asked again.
            if (in->frameLength() == 0) continue;
            d.current = std::move(in);
            d.currentOffset = 0;
        }
        // A buffer of 20000 frames is fed as 8192, 8192 and 3616.
        const uint32_t slice = std::min(sliceFrames, d.current->frameLength() - d.currentOffset);
        // planesAt takes a mutable buffer, but the planes are only read here.
        auto inPlanes = planesAt(const_cast<AVAudioPCMBuffer&>(*d.current), d.currentOffset);
        std::vector<const uint8_t*> constPlanes(inPlanes.begin(), inPlanes.end());
        int n = swr_convert(swr, out.data(), room, constPlanes.data(), static_cast<int>(slice));
        // The whole slice counts as consumed even when the output has little room: libswresample
        // keeps the surplus, which the held-samples step above collects later.
        d.currentOffset += slice;
        if (d.currentOffset >= d.current->frameLength()) d.current.reset();
        if (!take(n)) return AVAudioConverterOutputStatus::error;
    }
    if (d.drained) return AVAudioConverterOutputStatus::endOfStream;
    // A stream whose last frames exactly fill the buffer still reports haveData; the next call
    // finds nothing left and returns endOfStream with length 0.
    return AVAudioConverterOutputStatus::haveData;
}

// From 44100 to 16000 Hz, 441 frames give exactly 160, 1000 give 362.8 and so 363, and 1 gives
// 0.36, which is raised to 1. Zero frames are whole and stay 0.
double AVAudioConverter::outputCapacity(AVAudioFrameCount frames) const {
    const double capacity = output_.sampleRate() * static_cast<double>(frames) / input_.sampleRate();
    if (capacity == std::floor(capacity)) return capacity;
    return std::max(1.0, std::nearbyint(capacity));
}

// Does not call reset(), so the converter must be new or reset: after an earlier stream has ended,
// convert() would return at once with no frames.
std::shared_ptr<AVAudioPCMBuffer> AVAudioConverter::convertWhole(const std::shared_ptr<const AVAudioPCMBuffer>& input,
                                                                 std::string& error) {
    error.clear();
    const double capacity = outputCapacity(input->frameLength());
    // Written as a negated comparison so that a NaN is refused as well as a value too large for
    // the frame count type.
    if (!(capacity <= static_cast<double>(std::numeric_limits<AVAudioFrameCount>::max()))) return nullptr;
    auto converted = AVAudioPCMBuffer::make(output_, static_cast<AVAudioFrameCount>(capacity));
    if (!converted) return nullptr;
    // Handed over once: fed again, the same audio would be converted twice.
    bool handedOver = false;
    auto handOver = [&](AVAudioFrameCount, AVAudioConverterInputStatus& inputStatus) -> std::shared_ptr<const AVAudioPCMBuffer> {
        // The second request ends the stream, which makes convert() go on to drain the filter. An
        // empty input ends it on the first.
        if (handedOver || input->frameLength() == 0) {
            inputStatus = AVAudioConverterInputStatus::endOfStream;
            return nullptr;
        }
        handedOver = true;
        inputStatus = AVAudioConverterInputStatus::haveData;
        return input;
    };
    const auto status = convert(*converted, error, handOver);
    // haveData is accepted too: it means the output filled to its computed capacity before the
    // drain was finished.
    if (status == AVAudioConverterOutputStatus::error) return nullptr;
    return converted;
}

} // namespace platform::media
