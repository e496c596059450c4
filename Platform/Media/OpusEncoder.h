#pragma once
// Mono Opus encoding of float PCM (libopus), one block at a time as a whole stream.
//
// Thread contract: one encoder is used by one thread at a time; packets() makes its own.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::media {

class OpusEncoder {
public:
    // Nothing, with the error set, when libopus refuses the rate, the frame size or the bit rate.
    static std::unique_ptr<OpusEncoder> make(uint32_t sampleRate, uint32_t framesPerPacket, uint32_t bitRate,
                                             std::string& error);
    ~OpusEncoder();
    OpusEncoder(const OpusEncoder&) = delete;
    OpusEncoder& operator=(const OpusEncoder&) = delete;

    uint32_t sampleRate() const { return rate_; }
    uint32_t framesPerPacket() const { return frames_; }
    // Samples at the encoder's rate that the decoder must skip at the start.
    uint32_t lookahead() const { return lookahead_; }

    // One packet per frame; the end is padded with silence so that the packets cover the samples
    // plus the look-ahead. NaN becomes silence and an infinity full scale. Empty with the error set
    // when encoding fails.
    std::vector<std::vector<uint8_t>> encode(std::span<const float> samples, std::string& error);

    // 16 kHz mono samples as packets of an encoder at `sampleRate` (the samples are resampled
    // first when that is not 16 kHz). Errors: "resample", "no Opus encoder at <rate> Hz", or
    // libopus's own text.
    static std::vector<std::vector<uint8_t>> packets(const std::vector<float>& samples16k, double sampleRate,
                                                     uint32_t framesPerPacket, uint32_t bitRate, std::string& error);

private:
    OpusEncoder() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    uint32_t rate_ = 0;
    uint32_t frames_ = 0;
    uint32_t lookahead_ = 0;
};

} // namespace platform::media
