/*
 * Cuts a recording into chunks and later puts each chunk's transcription back on the recording's
 * timeline. chunkAll walks the clip ranges that prepareSeekClips makes from the options, and runs
 * the detector on the second half of each candidate chunk to find a quiet place to cut. Each chunk
 * carries its first sample as seekOffsetIndex, and updateSeekOffsetsForResults turns that into the
 * seconds to add. The two steps are tied together by position: outcome i must belong to chunk i.
 */
#include "Ondrel/Audio/VADAudioChunker.h"

#include "Ondrel/Audio/EnergyVAD.h"
#include "Ondrel/Core/Constants.h"
#include "Ondrel/Core/TextUtilities.h"
#include "Ondrel/Core/ResultUtilities.h"
#include "Ondrel/Core/WhisperError.h"
#include "QuarnelCore/Logging.h"

#include <algorithm>

namespace ondrel {

using quarnel::Logging;

namespace {

// Feeds the debug log, where the rounding of a float (exact for whole numbers up to 2^24, about 17
// minutes of samples) does no harm to the cuts.
std::string seconds(int64_t sample) {
    return fixedDecimals(static_cast<float>(sample) / static_cast<float>(Constants::sampleRate));
}

// An exception_ptr can't be read directly, so it is rethrown to reach its message. Null, or
// something not derived from std::exception, falls through to the fixed text.
std::string describe(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

} // namespace

// A null detector is replaced here, so chunkAll can use vad_ without a check.
VADAudioChunker::VADAudioChunker(int64_t windowPadding, std::shared_ptr<const VoiceActivityDetector> vad)
    : windowPadding_(windowPadding),
      vad_(vad ? std::move(vad) : std::make_shared<EnergyVAD>(EnergyVAD::makeDefault())) {}

std::vector<AudioChunk> VADAudioChunker::chunkAll(const std::vector<float>& audioArray, int64_t maxChunkLength,
                                                  const std::optional<DecodingOptions>& decodeOptions) {
    const auto n = static_cast<int64_t>(audioArray.size());
    // Audio that fits one chunk comes back whole, before the clip ranges are looked at; empty
    // audio gives one empty chunk when maxChunkLength is not negative.
    if (n <= maxChunkLength) return {AudioChunk{0, audioArray}};

    const DecodingOptions options = decodeOptions.value_or(DecodingOptions());
    std::vector<AudioChunk> chunks;
    for (const auto& clip : options.prepareSeekClips(n)) {
        const int64_t end = std::min(clip.end, n); // clip times past the audio end at the audio's end
        int64_t p = clip.start;
        // Every sample up to the clip's end goes into a chunk. A cut is made no later than the
        // padding before the clip's end, so the last chunk is never a sliver of audio, and it is
        // kept rather than dropped (speech often ends in the last second).
        while (p < end) {
            if (p < 0 || p >= n) throw WhisperError::audioProcessingFailed("startIndex is outside the buffer size");
            int64_t cut = end;
            if (p + maxChunkLength < end) {
                int64_t hard = std::min(p + maxChunkLength, n);
                // With p = 0, end = 490000, a limit of 480000 and padding 16000, hard drops from
                // 480000 to 473999, which leaves more than the padding for the last chunk.
                if (end - windowPadding_ - 1 > p) hard = std::min(hard, end - windowPadding_ - 1);
                const int64_t searchStart = p + (hard - p) / 2;
                const std::vector<float> span(audioArray.begin() + searchStart, audioArray.begin() + hard);
                const auto silence = longestSilence(vad_->voiceActivity(span));
                // The silence is in frames counted from searchStart, so its middle is scaled to
                // samples and moved. With searchStart 236999 and 1600-sample frames, silence [10,
                // 20) cuts at 236999 + 15 × 1600 = 260999.
                cut = silence ? searchStart + (silence->startIndex + (silence->endIndex - silence->startIndex) / 2) *
                                                  vad_->frameLengthSamples()
                              : hard;
            }
            // A cut at p would add an empty chunk and repeat the same step forever.
            if (cut <= p) break;
            Logging::debug("Found chunk from " + seconds(p) + " to " + seconds(cut));
            chunks.push_back(AudioChunk{p, std::vector<float>(audioArray.begin() + p, audioArray.begin() + cut)});
            p = cut;
        }
    }
    return chunks;
}

TranscriptionResults AudioChunking::updateSeekOffsetsForResults(const std::vector<ChunkTranscriptionOutcome>& chunkedResults,
                                                                const std::vector<AudioChunk>& audioChunks) const {
    TranscriptionResults answer;
    for (size_t i = 0; i < chunkedResults.size(); ++i) {
        if (const auto* error = std::get_if<std::exception_ptr>(&chunkedResults[i])) {
            Logging::debug("Error transcribing chunk " + std::to_string(i) + ": " + describe(*error));
            continue;
        }
        // A chunk starting at sample 480000 gives 30.0 s. at() throws std::out_of_range if a
        // successful outcome has no chunk.
        const float offset = static_cast<float>(audioChunks.at(i).seekOffsetIndex) / static_cast<float>(Constants::sampleRate);
        for (const auto& result : std::get<TranscriptionResults>(chunkedResults[i])) {
            if (!result) continue;
            std::vector<TranscriptionSegment> shifted;
            for (const auto& segment : result->segments.get()) shifted.push_back(updateSegmentTimings(segment, offset));
            // The results are changed through their pointers, so a second call on the same
            // outcomes would shift the segments twice.
            result->seekTime.set(offset);
            result->segments.set(std::move(shifted));
            answer.push_back(result);
        }
    }
    return answer;
}

} // namespace ondrel
