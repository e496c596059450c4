#pragma once
// A media file's audio as the samples speech models take: one channel of 32-bit float at 16 kHz.
// The audio is read in blocks of at most readFrames frames; each block is mixed down to one
// channel and converted to the output rate with a converter of its own, so memory is bounded by
// the block size and the output, which is sized once in advance. (Each block is converted as a
// whole stream: the converter's filter starts and ends at every block edge.)
//
// Thread contract: the calls keep no state and may run at the same time on different files; an
// open file belongs to one caller at a time, as its read position moves.
#include "Platform/Media/AudioFormat.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::media {

class AVAudioFile;

// The rate decodeAudio delivers.
inline constexpr double speechSampleRate = 16000;
// Frames read, mixed and converted at a time unless told otherwise: 30 s at 44.1 kHz.
inline constexpr AVAudioFrameCount defaultReadFrames = 1323000;

// How the channels of a block become one.
class ChannelMix {
public:
    // Channel `index` alone; an index outside the channels takes channel 0.
    static ChannelMix channel(int index) { return ChannelMix(index, {}); }
    // The listed channels added, then scaled so that the sum's peak equals the loudest listed
    // channel's peak: in-phase channels are brought back down, cancelling ones back up (by at
    // most that peak ÷ 0.0001). All channels when the list is empty; a repeated index is added as
    // often as it is listed; indices outside the channels are skipped, and a list that names no
    // channel takes channel 0 as it is.
    static ChannelMix sum(std::vector<int> channels = {}) { return ChannelMix(std::nullopt, std::move(channels)); }

    const std::optional<int>& channel() const { return channel_; }
    const std::vector<int>& channels() const { return channels_; }

private:
    ChannelMix(std::optional<int> channel, std::vector<int> channels)
        : channel_(channel), channels_(std::move(channels)) {}
    std::optional<int> channel_;
    std::vector<int> channels_;
};

enum class MixResult { mixed, tookFirstChannel };

// Mixes `frames` frames of `channelCount` planes into `out`, which is none of the planes. One
// channel is copied as it is. tookFirstChannel: a sum's list named no channel of the planes.
MixResult mixToMono(const float* const* planes, uint32_t channelCount, size_t frames, const ChannelMix& mix, float* out);

// A stretch of the audio in seconds, counted in frames at the file's rate (both ends rounded down).
struct AudioRange {
    double start = 0;
    std::optional<double> end; // absent: the end of the audio
};

struct DecodeOptions {
    ChannelMix mix = ChannelMix::sum();
    AVAudioFrameCount readFrames = defaultReadFrames; // 0 takes the default
};

// The range of the file's audio as 16 kHz mono float. The range is cut to the audio: one that
// starts at or after its end, or ends at or before its start, gives no samples. A 16 kHz mono file
// is read as it is. Throws MediaError: cannotOpen, noAudioTrack or unsupportedCodec when the file
// cannot be used (MediaFile::open); readFailed or truncated for damaged audio; invalidArgument for
// a start that is negative or not finite, or an end that is not a number; conversionFailed when
// the audio cannot be converted or the output cannot be had.
std::vector<float> decodeAudio(const std::string& path, const AudioRange& range = {}, const DecodeOptions& options = {});
// The same from a file already open, as a buffer in the standard 16 kHz mono format. The file is
// left after the last frame read.
std::shared_ptr<AVAudioPCMBuffer> decodeAudio(AVAudioFile& file, const AudioRange& range,
                                              const DecodeOptions& options = {});

// The block loop on its own: reads up to frameCount frames from the file's position (fewer at
// the end of the audio) and converts them to `output`'s format (non-interleaved), into a buffer
// of frameCount ÷ file rate × output rate frames (rounded down). Throws as decodeAudio.
std::shared_ptr<AVAudioPCMBuffer> convertAudio(AVAudioFile& file, const AVAudioFormat& output, int64_t frameCount,
                                               const DecodeOptions& options = {});

} // namespace platform::media
