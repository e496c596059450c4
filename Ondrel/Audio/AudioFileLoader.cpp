/*
 * Loads audio files as PCM buffers or as floats at the engine's sample rate, with decoding and
 * conversion done by the media layer. The path forms open the file and work on the opened object,
 * and the float-array form loads long audio piece by piece through the buffer form. Loading
 * reports failure by throwing WhisperError, file resampling by returning null, and the multi-file
 * form by storing the error in that file's result.
 */
#include "Ondrel/Audio/AudioFileLoader.h"

#include "Ondrel/Core/Constants.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Media/AudioDecoding.h"
#include "Platform/Media/AudioFile.h"
#include "Platform/Media/MediaFile.h"
#include "QuarnelCore/Logging.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

namespace ondrel {

using platform::media::AVAudioFile;
using platform::media::AVAudioFormat;
using platform::media::MediaError;
using quarnel::Logging;

static_assert(Constants::sampleRate == platform::media::speechSampleRate,
              "the media layer decodes at the engine's sample rate");

namespace {

// Seconds of audio loaded as floats at a time.
constexpr double floatArrayPieceSeconds = 600;

std::unique_ptr<AVAudioFile> openFile(const std::string& path) {
    std::error_code ec;
    // With an error code passed, exists() does not throw but returns false, so a path that cannot
    // be examined is reported as missing too.
    if (!std::filesystem::exists(path, ec)) throw WhisperError::loadAudioFailed("Resource path does not exist " + path);
    try {
        return std::make_unique<AVAudioFile>(path);
    } catch (const MediaError& e) {
        throw WhisperError::loadAudioFailed(e.what());
    }
}

// The engine's error for a failure of the media layer while reading or converting.
WhisperError loadError(const MediaError& e) {
    // Both branches produce the same kind of error; only the wording tells a failed conversion
    // from a failed read.
    if (e.kind() == MediaError::Kind::conversionFailed) {
        Logging::error(e.what());
        return WhisperError::loadAudioFailed(std::string("Failed to process audio buffer: ") + e.what());
    }
    Logging::error("Error reading audio file:", e.what());
    return WhisperError::loadAudioFailed(std::string("Failed to read audio file: ") + e.what());
}

// The mixer falls back to the first channel when a channel list names none of the file's
// channels; said once per file rather than once per block.
void noteChannelFallback(const AudioInputConfig::ChannelMode& mode, uint32_t channelCount) {
    const auto& list = mode.channels();
    // An absent or empty list names no channels at all, so it is not treated as a fallback. For a
    // stereo file, the list {2, 5} is reported and {1, 5} is not, because one valid index is
    // enough.
    if (channelCount < 2 || mode.kind() != AudioInputConfig::ChannelMode::Case::sumChannels || !list || list->empty())
        return;
    if (std::none_of(list->begin(), list->end(), [&](int c) { return c >= 0 && static_cast<uint32_t>(c) < channelCount; }))
        Logging::debug("No valid channel indices provided, defaulting to first channel");
}

} // namespace

AVAudioPCMBufferPtr AudioFileLoader::loadAudio(const std::string& path, const ChannelMode& channelMode,
                                               std::optional<double> startTime, std::optional<double> endTime,
                                               std::optional<uint32_t> maxReadFrameSize) {
    auto file = openFile(path);
    return loadAudio(*file, channelMode, startTime, endTime, maxReadFrameSize);
}

AVAudioPCMBufferPtr AudioFileLoader::loadAudio(AVAudioFile& file, const ChannelMode& channelMode,
                                               std::optional<double> startTime, std::optional<double> endTime,
                                               std::optional<uint32_t> maxReadFrameSize) {
    using platform::foundation::shortestText;
    constexpr double maxFrames = static_cast<double>(std::numeric_limits<uint32_t>::max());
    const double rate = file.fileFormat().sampleRate();
    const uint32_t channels = file.fileFormat().channelCount();
    const int64_t length = file.length();
    // Buffer frame counts are 32-bit, so a longer file is refused before decoding. At 48000 Hz the
    // limit is a little under 25 hours.
    if (length < 0 || static_cast<double>(length) > maxFrames)
        throw WhisperError::loadAudioFailed("Audio file is too long: " + std::to_string(length) + " frames");
    const double startSeconds = startTime.value_or(0);
    const double startProduct = startSeconds * rate;
    // The finite test rejects NaN and infinity before the product is cast to an integer further
    // down. A start exactly at the end of the file is accepted.
    if (!std::isfinite(startProduct) || startProduct < 0 || startProduct > static_cast<double>(length))
        throw WhisperError::loadAudioFailed("Start time " + shortestText(startSeconds) + " s lies outside the audio");
    // An end that is no time in the audio reads to its end.
    if (endTime && !std::isfinite(rate * *endTime)) endTime.reset();
    if (endTime) {
        const double endProduct = rate * *endTime;
        // Clamping keeps the cast in range: an end past the file counts as its length, a negative
        // one as 0. The clamped frame serves only the order check, and the decoder receives the
        // end time in seconds as given.
        const int64_t endFrame =
            endProduct >= static_cast<double>(length) ? length : static_cast<int64_t>(std::max(0.0, endProduct));
        // Whole frames are compared, so equal times pass, as does an end that precedes the start
        // within the same frame. At 16000 Hz a start of 2 s is frame 32000 and an end of 1.5 s is
        // frame 24000, which throws.
        if (endFrame < static_cast<int64_t>(startProduct))
            throw WhisperError::loadAudioFailed("Invalid audio range: end before start");
    }

    noteChannelFallback(channelMode, channels);
    AVAudioPCMBufferPtr buffer;
    try {
        // The mixing choice goes in with the read size, so channels are combined during decoding
        // and no separate mono pass follows.
        buffer = platform::media::decodeAudio(
            file, {startSeconds, endTime},
            {channelMixOf(channelMode), maxReadFrameSize.value_or(Constants::defaultAudioReadFrameSize)});
    } catch (const MediaError& e) {
        throw loadError(e);
    }
    Logging::debug("Audio source details - Sample Rate: " + shortestText(rate) + " Hz, Channel Count: " +
                   std::to_string(channels) + ", Frame Length: " + std::to_string(length) +
                   ", Duration: " + shortestText(static_cast<double>(length) / rate) + "s");
    Logging::debug("Audio buffer details - Sample Rate: " + shortestText(buffer->format().sampleRate()) +
                   " Hz, Channel Count: " + std::to_string(buffer->format().channelCount()) + ", Frame Length: " +
                   std::to_string(buffer->frameLength()) + ", Duration: " +
                   shortestText(static_cast<double>(buffer->frameLength()) / buffer->format().sampleRate()) + "s");
    Logging::logCurrentMemoryUsage("After loadAudio function");
    return buffer;
}

AVAudioPCMBufferPtr AudioFileLoader::resampleAudio(AVAudioFile& file, double toSampleRate, uint32_t channelCount,
                                                   const ChannelMode& channelMode, std::optional<uint32_t> frameCount,
                                                   uint32_t maxReadFrameSize) {
    // Unlike the loading functions, this one logs its failures and returns null, for an unusable
    // output format as well as for a media error.
    auto output = AVAudioFormat::standard(toSampleRate, channelCount);
    if (!output) {
        Logging::error("Failed to create output audio format");
        return nullptr;
    }
    noteChannelFallback(channelMode, file.fileFormat().channelCount());
    try {
        // Without a frame count the whole file is converted. The count is widened to 64 bits to
        // match the type of the file's length.
        return platform::media::convertAudio(file, *output, frameCount ? int64_t{*frameCount} : file.length(),
                                             {channelMixOf(channelMode), maxReadFrameSize});
    } catch (const MediaError& e) {
        Logging::error("Failed to resample audio:", e.what());
        return nullptr;
    }
}

std::vector<float> AudioFileLoader::loadAudioAsFloatArray(const std::string& path, const ChannelMode& channelMode,
                                                          std::optional<double> startTime, std::optional<double> endTime) {
    auto file = openFile(path);
    const double duration = static_cast<double>(file->length()) / file->fileFormat().sampleRate();
    double s = startTime.value_or(0);
    // The end is capped at the file's duration, so a later end time simply reads to the end of the
    // file.
    const double e = std::min(duration, endTime.value_or(duration));
    std::vector<float> result;
    // Reserving once spares regrowth while pieces are added; the extra element covers the fraction
    // the cast cuts off. A start at or after the end skips both this and the loop and returns an
    // empty vector instead of throwing.
    if (s < e) result.reserve(static_cast<size_t>((e - s) * Constants::sampleRate) + 1);
    while (s < e) {
        // For 1500 s of audio the pieces run 0-600, 600-1200 and 1200-1500. Only one decoded piece
        // is held at a time besides the result.
        const double pieceEnd = std::min(e, s + floatArrayPieceSeconds);
        auto piece = loadAudio(*file, channelMode, s, pieceEnd);
        const float* samples = piece->floatChannelData()[0];
        result.insert(result.end(), samples, samples + piece->frameLength());
        // The next piece starts at the very value the last one ended on, so the requested ranges
        // neither overlap nor leave a gap.
        s = pieceEnd;
    }
    return result;
}

std::vector<AudioLoadResult> AudioFileLoader::loadAudio(const std::vector<std::string>& paths,
                                                        const ChannelMode& channelMode) {
    std::vector<AudioLoadResult> results;
    if (paths.empty()) return results;
    // hardware_concurrency() may return 0 when the number is unknown, hence the minimum of one
    // thread. Three paths on eight cores use three threads.
    const size_t threads = std::min<size_t>(paths.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::future<AudioLoadResult>> pending;
    {
        // The pool's scope ends before the first get() below, so the results depend on its
        // destructor letting queued jobs finish.
        platform::dispatch::WorkerPool pool(threads, "mrm.audio.load");
        for (const auto& path : paths) {
            pending.push_back(pool.submit([path, channelMode]() -> AudioLoadResult {
                // Errors are caught inside the job and become its value, so one unreadable file
                // does not cost the caller the others. WhisperError is caught first to be kept as
                // it is; other exceptions are wrapped as load failures.
                try {
                    return loadAudioAsFloatArray(path, channelMode, 0.0, std::nullopt);
                } catch (const WhisperError& e) {
                    return e;
                } catch (const std::exception& e) {
                    return WhisperError::loadAudioFailed(e.what());
                }
            }));
        }
    }
    // Futures are read in the order they were submitted, so result i belongs to path i whichever
    // job finishes first.
    for (auto& f : pending) results.push_back(f.get());
    return results;
}

std::future<AVAudioPCMBufferPtr> AudioFileLoader::loadAudioAsync(const std::string& path) {
    // The path is copied into the task, so the caller's string may go away. A load error is
    // rethrown by get(), and destroying the last future for this task blocks until the load is
    // done.
    return std::async(std::launch::async, [path] {
        return loadAudio(path, ChannelMode::sumChannels(), 0.0, std::nullopt, std::nullopt);
    });
}

} // namespace ondrel
