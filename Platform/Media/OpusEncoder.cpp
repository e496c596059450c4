/*
 * Turns mono float samples into Opus packets with libopus. make() checks the rate and frame size,
 * sets the encoder up for voice and reads its look-ahead; encode() cuts the samples into frames
 * and pads them far enough to cover that delay. packets() chains the steps for 16 kHz input: it
 * cleans the samples, resamples them if the target rate differs, then runs a fresh encoder once.
 * Failures come back as an empty result with an error text.
 */
#include "Platform/Media/OpusEncoder.h"

#include "Platform/Media/AudioConverter.h"

#include <opus.h>

#include <algorithm>
#include <cmath>

namespace platform::media {

namespace {

// The largest packet libopus makes for one frame is 1,275 bytes per 20 ms; 4,000 covers 120 ms.
constexpr int maxPacketBytes = 4000;
// Complexity 3 encodes 16 kHz speech above 200 times real time on one core; 5 stays below.
constexpr int complexity = 3;

// Replaces only NaN and the infinities; a finite sample beyond full scale, such as 1.5, passes
// unchanged.
float sane(float x) {
    if (std::isnan(x)) return 0.0f;
    if (std::isinf(x)) return x > 0 ? 1.0f : -1.0f;
    return x;
}

} // namespace

// The leading :: selects libopus's own OpusEncoder type, which shares its name with the wrapper
// class.
struct OpusEncoder::Impl {
    ::OpusEncoder* encoder = nullptr;
    ~Impl() {
        if (encoder) opus_encoder_destroy(encoder);
    }
};

std::unique_ptr<OpusEncoder> OpusEncoder::make(uint32_t sampleRate, uint32_t framesPerPacket, uint32_t bitRate,
                                               std::string& error) {
    auto fail = [&](int status) -> std::unique_ptr<OpusEncoder> {
        error = std::string("opus_encoder_create failed (") + opus_strerror(status) + ")";
        return nullptr;
    };
    // libopus takes 2.5 to 120 ms frames of these rates only.
    const bool rateOk = sampleRate == 8000 || sampleRate == 12000 || sampleRate == 16000 || sampleRate == 24000 ||
                        sampleRate == 48000;
    // Counts the frame in steps of 2.5 ms, 400 to the second: 320 samples at 16000 Hz give 8,
    // which is 20 ms. The remainder test below rejects sizes that merely truncate to a valid step,
    // such as 330 samples (8.25). An unsupported rate, including 0, never reaches the division.
    const uint64_t tenthsMs = rateOk ? uint64_t(framesPerPacket) * 400 / sampleRate : 0;
    const bool frameOk = rateOk && uint64_t(framesPerPacket) * 400 % sampleRate == 0 &&
                         (tenthsMs == 1 || tenthsMs == 2 || tenthsMs == 4 || tenthsMs == 8 || tenthsMs == 16 ||
                          tenthsMs == 24 || tenthsMs == 32 || tenthsMs == 40 || tenthsMs == 48);
    if (!frameOk) return fail(OPUS_BAD_ARG);

    int status = OPUS_OK;
    auto out = std::unique_ptr<OpusEncoder>(new OpusEncoder());
    out->impl_ = std::make_unique<Impl>();
    out->impl_->encoder = opus_encoder_create(static_cast<opus_int32>(sampleRate), 1, OPUS_APPLICATION_VOIP, &status);
    if (status != OPUS_OK || !out->impl_->encoder) return fail(status);
    ::OpusEncoder* enc = out->impl_->encoder;
    status = opus_encoder_ctl(enc, OPUS_SET_BITRATE(static_cast<opus_int32>(bitRate)));
    // Returning here destroys `out`, and Impl's destructor then frees the encoder already created.
    if (status != OPUS_OK) return fail(status);
    opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(complexity));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
    out->rate_ = sampleRate;
    out->frames_ = framesPerPacket;
    out->lookahead_ = static_cast<uint32_t>(lookahead);
    return out;
}

// Defined here because deleting impl_ needs the complete Impl, which the header only declares.
OpusEncoder::~OpusEncoder() = default;

std::vector<std::vector<uint8_t>> OpusEncoder::encode(std::span<const float> samples, std::string& error) {
    const size_t needed = samples.size() + lookahead_;
    // Rounds up to whole frames. With 320-sample frames, 1000 samples and a look-ahead of 104,
    // 1104 samples are needed, so 4 frames are encoded and the last is filled with zeros. Empty
    // input still yields packets when the look-ahead is not zero.
    const size_t frameCount = (needed + frames_ - 1) / frames_;
    std::vector<std::vector<uint8_t>> out;
    out.reserve(frameCount);
    std::vector<float> frame(frames_);
    uint8_t packet[maxPacketBytes];
    for (size_t f = 0; f < frameCount; ++f) {
        const size_t begin = f * frames_;
        for (size_t i = 0; i < frames_; ++i) frame[i] = begin + i < samples.size() ? sane(samples[begin + i]) : 0.0f;
        const opus_int32 n =
            opus_encode_float(impl_->encoder, frame.data(), static_cast<int>(frames_), packet, maxPacketBytes);
        // Drops the packets made so far, so the caller never receives part of a stream.
        if (n < 0) {
            error = std::string("opus_encode_float failed (") + opus_strerror(n) + ")";
            return {};
        }
        out.emplace_back(packet, packet + n);
    }
    return out;
}

std::vector<std::vector<uint8_t>> OpusEncoder::packets(const std::vector<float>& samples16k, double sampleRate,
                                                       uint32_t framesPerPacket, uint32_t bitRate, std::string& error) {
    std::vector<float> input(samples16k.size());
    // Cleaned before resampling, since a filter could spread one NaN over neighbouring samples
    // where encode() could no longer repair it.
    std::transform(samples16k.begin(), samples16k.end(), input.begin(), sane);
    if (sampleRate != 16000) {
        auto from = AVAudioFormat::standard(16000, 1);
        auto to = AVAudioFormat::standard(sampleRate, 1);
        auto converter = from && to ? AVAudioConverter::make(*from, *to) : nullptr;
        auto buffer = from ? AVAudioPCMBuffer::make(*from, static_cast<AVAudioFrameCount>(input.size())) : nullptr;
        if (!converter || !buffer) {
            error = "resample";
            return {};
        }
        std::copy(input.begin(), input.end(), buffer->floatChannelData()[0]);
        buffer->setFrameLength(static_cast<AVAudioFrameCount>(input.size()));
        std::string convertError;
        auto resampled = converter->convertWhole(buffer, convertError);
        if (!resampled) {
            error = "resample";
            return {};
        }
        const float* data = resampled->floatChannelData()[0];
        input.assign(data, data + resampled->frameLength());
    }
    std::string makeError;
    // The encoder lives for this call only, so no state carries over between calls. A rate such as
    // 44100 may pass the resampler but is refused here.
    auto encoder = make(static_cast<uint32_t>(sampleRate), framesPerPacket, bitRate, makeError);
    if (!encoder) {
        error = "no Opus encoder at " + std::to_string(static_cast<long long>(sampleRate)) + " Hz";
        return {};
    }
    return encoder->encode(input, error);
}

} // namespace platform::media
