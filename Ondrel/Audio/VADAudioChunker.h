#pragma once
// Cutting a long recording into chunks no longer than a window, at the middle of the longest
// silence in the second half of each candidate chunk, and moving the chunks' transcription
// results back onto the whole recording's timeline.
#include "Ondrel/Core/Constants.h"
#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Core/DecodingState.h"
#include "Ondrel/Core/EngineExtensions.h"
#include "Ondrel/Audio/VoiceActivityDetector.h"

#include <memory>
#include <optional>
#include <vector>

namespace ondrel {

// One chunk's transcription: its results, or the error that ended it.
using ChunkTranscriptionOutcome = std::variant<TranscriptionResults, std::exception_ptr>;

class AudioChunking {
public:
    virtual ~AudioChunking() = default;
    // The chunks in recording order. Throws WhisperError.
    virtual std::vector<AudioChunk> chunkAll(const std::vector<float>& audioArray, int64_t maxChunkLength,
                                             const std::optional<DecodingOptions>& decodeOptions) = 0;
    // The successful results, each segment and word shifted by its chunk's start (changed in place;
    // failed chunks are logged and left out). audioChunks holds the chunk of every outcome.
    TranscriptionResults updateSeekOffsetsForResults(const std::vector<ChunkTranscriptionOutcome>& chunkedResults,
                                                     const std::vector<AudioChunk>& audioChunks) const;
};

// Immutable after construction; may be shared.
class VADAudioChunker : public AudioChunking {
public:
    // Without a detector, the engine's default energy detector (16 kHz, 0.1 s frames, 0.02).
    explicit VADAudioChunker(int64_t windowPadding = Constants::sampleRate, std::shared_ptr<const VoiceActivityDetector> vad = nullptr);

    // Clip ranges of the options are cut one by one; a clip end past the audio is taken as its end.
    // Throws WhisperError audioProcessingFailed "startIndex is outside the buffer size" for a clip
    // that starts outside the samples.
    std::vector<AudioChunk> chunkAll(const std::vector<float>& audioArray, int64_t maxChunkLength,
                                     const std::optional<DecodingOptions>& decodeOptions) override;

private:
    int64_t windowPadding_;
    std::shared_ptr<const VoiceActivityDetector> vad_;
};

} // namespace ondrel
