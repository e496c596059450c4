/*
 * Drives the pipeline components that turn samples or audio files into transcription results. File
 * and batch calls load or fan out the audio and then reach the single-array overload of
 * transcribe, which either cuts long input at voice activity and sends the chunks back through the
 * batch path, or ends in runTranscribeTask. That last step loads missing models, links a progress
 * child to the shared parent and runs one task. Model state, timings, progress and callbacks are
 * shared between runs under stateMutex_; the components and the tokenizer are read without it, so
 * they must be in place before a run starts.
 */
#include "Ondrel/Pipeline/Ondrel.h"

#include "Ondrel/Audio/AudioEncoder.h"
#include "Ondrel/Audio/AudioProcessor.h"
#include "Ondrel/Pipeline/BatchScheduler.h"
#include "Ondrel/Core/Constants.h"
#include "Ondrel/Audio/EnergyVAD.h"
#include "Ondrel/Audio/FeatureExtractor.h"
#include "Ondrel/Models/ModelUtilities+Tokenizer.h"
#include "Ondrel/Core/Progress.h"
#include "Ondrel/Decoding/SegmentSeeker.h"
#include "Ondrel/Decoding/TextDecoder.h"
#include "Ondrel/Decoding/TokenSampler.h"
#include "Ondrel/Pipeline/TranscribeTask.h"
#include "Ondrel/Audio/VADAudioChunker.h"
#include "Ondrel/Core/WhisperError.h"
#include "Ondrel/Core/WhisperTokenizer.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/Dates.h"
#include "QuarnelCore/Logging.h"
#include "QuarnelCore/SystemInfo.h"

#include <algorithm>
#include <variant>

namespace ondrel {

using platform::dispatch::CancellationError;
using platform::dispatch::checkCancellation;
using quarnel::Logging;

namespace {

// The readings are used in pairs, as the difference between the end and the start of audio
// loading.
double now() { return platform::foundation::absoluteTimeNow(); }

// An exception_ptr does not expose the type it holds, so the error is rethrown and sorted by the
// catch clauses. The pointer must not be null, because rethrowing a null one is undefined.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The text is copied into the returned string while the exception is still alive. Something thrown
// that does not derive from std::exception has no text to read and gets a fixed message. As above,
// a null pointer is not allowed.
std::string messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Does nothing when the options are absent or not verbose. Each entry is dereferenced, so the list
// must not hold null results.
void logResults(const std::optional<DecodingOptions>& options, const TranscriptionResults& results) {
    if (!options || !options->verbose) return;
    Logging::info("Total Transcription Results:", results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        Logging::debug("[Result " + std::to_string(i) + "]");
        results[i]->logSegments();
    }
}

} // namespace

// ---- construction

Ondrel::Ondrel(const OndrelConfig& config)
    : modelCompute_(config.computeOptions.value_or(ModelComputeOptions())),
      audioInputConfig_(config.audioInputConfig.value_or(AudioInputConfig())),
      progress_(std::make_shared<Progress>()) {
    // A component supplied by the configuration is shared with its owner, not copied; a missing
    // one gets the stock implementation, so after construction the five pipeline stages are
    // present.
    audioProcessor_ = config.audioProcessor ? config.audioProcessor : std::make_shared<AudioProcessor>();
    featureExtractor_ = config.featureExtractor ? config.featureExtractor : std::make_shared<FeatureExtractor>();
    audioEncoder_ = config.audioEncoder ? config.audioEncoder : std::make_shared<AudioEncoder>();
    textDecoder_ = config.textDecoder ? config.textDecoder : std::make_shared<TextDecoder>();
    // Filters are set on whichever decoder was chosen above, a supplied one included. Without
    // configured filters the decoder keeps those it already has.
    if (config.logitsFilters) textDecoder_->setLogitsFilters(*config.logitsFilters);
    segmentSeeker_ = config.segmentSeeker ? config.segmentSeeker : std::make_shared<SegmentSeeker>();
    // May stay null; transcribeInChunks then makes an energy-based detector for each call.
    voiceActivityDetector_ = config.voiceActivityDetector;
    // Without a folder of its own the tokenizer shares the base folder of the model downloads.
    // Both may be absent.
    tokenizerFolder_ = config.tokenizerFolder ? config.tokenizerFolder : config.downloadBase;
    useBackgroundDownloadSession_ = config.useBackgroundDownloadSession;
    currentTimings_ = TranscriptionTimings();
    // The logger is shared by the whole process, so the engine constructed last decides the level
    // for the others too. Without verbose the configured logLevel is ignored.
    Logging::shared().setLogLevel(config.verbose ? config.logLevel : Logging::LogLevel::none);
}

// Stops a recording that may still be running on the audio processor. The check is needed because
// setAudioProcessor accepts a null pointer.
Ondrel::~Ondrel() {
    if (audioProcessor_) audioProcessor_->stopRecording();
}

// Construction does no model work, so setUp runs on a complete object and its virtual calls can be
// dispatched. If setUp throws, the shared pointer destroys the engine and the caller gets the
// error alone.
std::shared_ptr<Ondrel> Ondrel::create(const OndrelConfig& config, std::stop_token stop) {
    auto engine = std::make_shared<Ondrel>(config);
    engine->setUp(config, stop);
    return engine;
}

// The order matters: setupModels settles where the models are before prewarming or loading needs
// them. Both later steps can run in one call, prewarming first.
void Ondrel::setUp(const OndrelConfig& config, std::stop_token stop) {
    setupModels(config.model, config.downloadBase, config.modelRepo, config.modelToken, config.modelFolder,
                config.download, std::string(Constants::defaultRemoteConfigName),
                config.modelEndpoint.value_or(std::string(Constants::defaultRemoteEndpoint)), stop);
    if (config.prewarm.value_or(false)) {
        Logging::info("Prewarming models...");
        prewarmModels(stop);
    }
    // An explicit answer wins over the folder: load = false with a model folder loads nothing
    // here, while an unset load with the same folder does. Models left out here are loaded by the
    // first transcription or language detection.
    if (config.load.value_or(config.modelFolder.has_value())) {
        Logging::info("Loading models...");
        loadModels(false, stop);
    }
}

// ---- fields

ModelState Ondrel::modelState() const {
    std::lock_guard lock(stateMutex_);
    return modelState_;
}

// The previous state, the new state and the callback are handled in one locked step, so the
// callback sees a matching pair of states. It is called after the lock is released because
// stateMutex_ is not recursive: a callback that asks for modelState() would otherwise deadlock.
void Ondrel::setModelState(ModelState state) {
    ModelState previous;
    ModelStateCallback callback;
    {
        std::lock_guard lock(stateMutex_);
        previous = modelState_;
        modelState_ = state;
        callback = modelStateCallback_;
    }
    if (callback) callback(previous, state);
}

// The engine and the decoder must hold the same tokenizer, so replace it here and not on one of
// them. The pointer is copied to the member first and moved to the decoder last. No lock is taken,
// so do not call this during a run.
void Ondrel::setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer) {
    tokenizer_ = tokenizer;
    if (textDecoder_) textDecoder_->setTokenizer(std::move(tokenizer));
}

TranscriptionTimings Ondrel::currentTimings() const {
    std::lock_guard lock(stateMutex_);
    return currentTimings_;
}

// The change runs with stateMutex_ held, so it must be short and must not call back into methods
// that take the same lock, such as currentTimings() or progress().
void Ondrel::modifyCurrentTimings(const std::function<void(TranscriptionTimings&)>& change) {
    std::lock_guard lock(stateMutex_);
    change(currentTimings_);
}

// Hands out shared ownership of the current object. A holder keeps the old one after
// resetProgress(), so an observer that wants the next run's progress has to ask again.
std::shared_ptr<Progress> Ondrel::progress() const {
    std::lock_guard lock(stateMutex_);
    return progress_;
}

// The swap leaves the old object in the local pointer. That pointer was declared before the lock
// and is therefore destroyed after it, so releasing the old progress never happens with
// stateMutex_ held.
void Ondrel::resetProgress() {
    auto fresh = std::make_shared<Progress>();
    std::lock_guard lock(stateMutex_);
    progress_.swap(fresh);
}

// Returns a copy so that callers can invoke it without the lock. A run that has already taken its
// copy is not affected by a later change of the callback.
Ondrel::SegmentDiscoveryCallback Ondrel::segmentDiscoveryCallback() const {
    std::lock_guard lock(stateMutex_);
    return segmentDiscoveryCallback_;
}

void Ondrel::setSegmentDiscoveryCallback(SegmentDiscoveryCallback callback) {
    std::lock_guard lock(stateMutex_);
    segmentDiscoveryCallback_ = std::move(callback);
}

void Ondrel::setModelStateCallback(ModelStateCallback callback) {
    std::lock_guard lock(stateMutex_);
    modelStateCallback_ = std::move(callback);
}

void Ondrel::setTranscriptionStateCallback(TranscriptionStateCallback callback) {
    std::lock_guard lock(stateMutex_);
    transcriptionStateCallback_ = std::move(callback);
}

Ondrel::TranscriptionStateCallback Ondrel::currentTranscriptionStateCallback() const {
    std::lock_guard lock(stateMutex_);
    return transcriptionStateCallback_;
}

// The state is tested with the mutex held: when two runs start together, the second waits, then
// finds the models loaded and skips the load. If the first load fails, the second run tries again.
// The mutex is separate from stateMutex_, which modelState() takes itself.
void Ondrel::loadModelsIfNeeded(std::stop_token stop) {
    std::lock_guard lock(onDemandLoadMutex_);
    if (modelState() != ModelState::loaded) loadModels(false, stop);
}

// Asks the extractor on each call, so replacing the extractor also changes the chunking threshold
// and the language detection window. The fallback of 480000 samples is 30 s at 16 kHz.
int64_t Ondrel::windowSamples() const {
    return featureExtractor_->windowSamples().value_or(Constants::defaultWindowSamples);
}

// ---- class operations

std::string Ondrel::deviceName() { return quarnel::ProcessInfo::hwModel(); }

// This and the following static operations need no engine; they pass their arguments on to the
// download and model helpers unchanged.
std::filesystem::path Ondrel::download(const std::string& variant, const std::optional<std::filesystem::path>& downloadBase,
                                       bool useBackgroundSession, const std::string& repo,
                                       const std::optional<std::string>& token, const std::string& endpoint,
                                       const ModelDownload::ProgressCallback& progressCallback, std::stop_token stop) {
    return ModelDownload::download(variant, downloadBase, useBackgroundSession, repo, token, endpoint, progressCallback, stop);
}

ModelSupport Ondrel::recommendedModels() { return ModelDownload::recommendedModels(); }

ModelSupport Ondrel::recommendedRemoteModels(const std::string& repo, const std::optional<std::filesystem::path>& downloadBase,
                                             const std::optional<std::string>& token, const std::string& remoteConfigName,
                                             const std::string& endpoint) {
    return ModelDownload::recommendedRemoteModels(repo, downloadBase, token, remoteConfigName, endpoint);
}

ModelSupportConfig Ondrel::fetchModelSupportConfig(const std::string& repo, const std::optional<std::filesystem::path>& downloadBase,
                                                   const std::optional<std::string>& token, const std::string& remoteConfigName,
                                                   const std::string& endpoint) {
    return ModelDownload::fetchModelSupportConfig(repo, downloadBase, token, remoteConfigName, endpoint);
}

std::vector<std::string> Ondrel::fetchAvailableModels(const std::string& repo, const std::vector<std::string>& matching,
                                                      const std::optional<std::filesystem::path>& downloadBase,
                                                      const std::optional<std::string>& token,
                                                      const std::string& remoteConfigName, const std::string& endpoint) {
    return ModelDownload::fetchAvailableModels(repo, matching, downloadBase, token, remoteConfigName, endpoint);
}

std::vector<std::string> Ondrel::formatModelFiles(const std::vector<std::string>& modelFiles) {
    return ModelUtilities::formatModelFiles(modelFiles);
}

// ---- transcription

Ondrel::Results Ondrel::transcribe(const std::vector<float>& audioArray, const std::optional<DecodingOptions>& decodeOptions,
                                   TranscriptionCallback callback, SegmentDiscoveryCallback segmentCallback,
                                   std::stop_token stop) {
    // The comparison is strict: with a window of 480000 samples, an array of exactly 480000 takes
    // the single run below and one of 480001 is chunked.
    if (decodeOptions && decodeOptions->chunkingStrategy == ChunkingStrategy::vad &&
        int64_t(audioArray.size()) > windowSamples()) {
        auto results = transcribeInChunks(audioArray, *decodeOptions, callback, stop);
        logResults(decodeOptions, results);
        return results;
    }
    // A callback given with the call takes precedence over the engine-wide one; the two are not
    // both called.
    auto receiver = segmentCallback ? std::move(segmentCallback) : segmentDiscoveryCallback();
    auto results = runTranscribeTask(audioArray, decodeOptions, std::move(callback), std::move(receiver), stop);
    logResults(decodeOptions, results);
    return results;
}

Ondrel::Results Ondrel::transcribeInChunks(const std::vector<float>& audioArray, const DecodingOptions& options,
                                           const TranscriptionCallback& callback, std::stop_token stop) {
    std::shared_ptr<VoiceActivityDetector> detector = voiceActivityDetector_;
    if (!detector) detector = std::make_shared<EnergyVAD>(EnergyVAD::makeDefault());
    // One second of padding around each chunk.
    VADAudioChunker chunker(Constants::sampleRate, detector);
    const auto chunks = chunker.chunkAll(audioArray, windowSamples(), options);
    Logging::debug("Found " + std::to_string(chunks.size()) + " VAD chunks");
    {
        // Each chunk's run later adds a child worth one unit to this parent, so the total must
        // cover the chunks before the first run starts. With 3 chunks and a total of 1 it becomes
        // 3; a total that is already larger, as from another run, is kept.
        auto current = progress();
        current->setTotalUnitCount(std::max<int64_t>(current->totalUnitCount(), int64_t(chunks.size())));
    }

    DecodingOptions chunkOptions = options;
    // The clip times refer to the whole recording and have already been given to the chunker. Left
    // in place, they would be applied again inside each chunk, counted from the chunk's own start.
    chunkOptions.clipTimestamps.clear();
    std::vector<std::vector<float>> samples;
    // Runs parallel to samples: entry i is where chunk i begins in the whole array.
    // transcribeWithOptions rejects lists of unequal length.
    std::vector<int64_t> offsets;
    samples.reserve(chunks.size());
    for (const auto& chunk : chunks) {
        samples.push_back(chunk.audioSamples);
        offsets.push_back(chunk.seekOffsetIndex);
    }
    // The copied options still ask for vad chunking, so these runs come back through transcribe. A
    // chunk no longer than one window fails its length test and goes straight to a task, which
    // ends the recursion.
    const auto outcomes = transcribeWithOptions(samples, std::vector<std::optional<DecodingOptions>>(chunks.size(), chunkOptions),
                                                offsets, callback, stop);
    // A chunk that failed is not dropped: the call fails and says which chunk it was. A stop
    // request passes on as itself.
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        // Alternative 1 of an outcome holds the exception. The scan goes in chunk order, so with
        // failures in chunks 1 and 4 the error names chunk 1, counted from zero.
        if (outcomes[i].index() != 1) continue;
        const auto& error = std::get<1>(outcomes[i]);
        if (isCancellation(error)) std::rethrow_exception(error);
        throw WhisperError::transcriptionFailed("Error transcribing chunk " + std::to_string(i) + ": " + messageOf(error));
    }
    // Reached only when no outcome holds an error. The results are still relative to their chunks
    // at this point and are moved to positions in the whole array here.
    return chunker.updateSeekOffsetsForResults(outcomes, chunks);
}

std::shared_ptr<TranscriptionResult> Ondrel::transcribeResult(const std::vector<float>& audioArray,
                                                              const std::optional<DecodingOptions>& decodeOptions,
                                                              TranscriptionCallback callback, std::stop_token stop) {
    auto results = transcribe(audioArray, decodeOptions, std::move(callback), {}, stop);
    return results.empty() ? nullptr : results.front();
}

Ondrel::Results Ondrel::transcribe(const std::string& audioPath, const std::optional<DecodingOptions>& decodeOptions,
                                   TranscriptionCallback callback, std::stop_token stop) {
    // Taken once, so that a single callback hears the whole sequence even if another is installed
    // during the run.
    const TranscriptionStateCallback stateCallback = currentTranscriptionStateCallback();
    if (stateCallback) stateCallback(TranscriptionState::convertingAudio);
    const double loadStart = now();
    std::vector<float> samples;
    // The error is held back until the timing has been stored and logged, so a failed load also
    // leaves its duration in the timings.
    std::exception_ptr loadError;
    try {
        samples = AudioProcessor::loadAudioAsFloatArray(audioPath, audioInputConfig_.channelMode);
    } catch (...) {
        loadError = std::current_exception();
    }
    const double loading = now() - loadStart;
    // Must happen before transcribing: runTranscribeTask copies the current timings into the task,
    // and that is how the loading time gets into them.
    modifyCurrentTimings([&](TranscriptionTimings& timings) { timings.audioLoading = loading; });
    Logging::debug("Audio loading and convert time:", loading);
    Logging::logCurrentMemoryUsage("Audio Loading and Convert");
    if (loadError) std::rethrow_exception(loadError);

    if (stateCallback) stateCallback(TranscriptionState::transcribing);
    try {
        auto results = transcribe(samples, decodeOptions, std::move(callback), {}, stop);
        if (stateCallback) stateCallback(TranscriptionState::finished);
        return results;
    } catch (...) {
        // Observers hear that transcription ended on failure and cancellation as well; the error
        // itself then goes on to the caller unchanged.
        if (stateCallback) stateCallback(TranscriptionState::finished);
        throw;
    }
}

std::shared_ptr<TranscriptionResult> Ondrel::transcribeResult(const std::string& audioPath,
                                                              const std::optional<DecodingOptions>& decodeOptions,
                                                              TranscriptionCallback callback, std::stop_token stop) {
    auto results = transcribe(audioPath, decodeOptions, std::move(callback), stop);
    return results.empty() ? nullptr : results.front();
}

std::vector<Ondrel::Outcome> Ondrel::transcribeWithResults(const std::vector<std::string>& audioPaths,
                                                           const std::optional<DecodingOptions>& decodeOptions,
                                                           TranscriptionCallback callback, std::stop_token stop) {
    const TranscriptionStateCallback stateCallback = currentTranscriptionStateCallback();
    if (stateCallback) stateCallback(TranscriptionState::convertingAudio);
    const double loadStart = now();
    const auto loaded = AudioProcessor::loadAudio(audioPaths, audioInputConfig_.channelMode);
    const double loading = now() - loadStart;
    // One figure for loading the whole batch, not one per file.
    modifyCurrentTimings([&](TranscriptionTimings& timings) { timings.audioLoading = loading; });
    Logging::debug("Total Audio Loading and Converting Time:", loading);

    if (stateCallback) stateCallback(TranscriptionState::transcribing);
    // Holds just the files that loaded, closed up without gaps, so its positions can differ from
    // those in audioPaths.
    std::vector<std::vector<float>> arrays;
    for (const auto& item : loaded) {
        if (const auto* samples = std::get_if<std::vector<float>>(&item)) arrays.push_back(*samples);
    }
    const auto transcribed = transcribeWithResults(arrays, decodeOptions, std::move(callback), stop);

    std::vector<Outcome> outcomes;
    outcomes.reserve(audioPaths.size());
    // Position in the closed-up transcriptions; it advances only when one is used. With paths a,
    // b, c where b fails to load, transcribed holds a and c, and the loop yields a's outcome, b's
    // load error, then c's outcome.
    std::size_t next = 0;
    for (const auto& item : loaded) {
        if (const auto* error = std::get_if<WhisperError>(&item)) {
            outcomes.emplace_back(std::make_exception_ptr(*error));
        } else if (next < transcribed.size()) {
            outcomes.push_back(transcribed[next++]);
        } else {
            // Covers a batch call that returned fewer outcomes than arrays, which an overriding
            // class could do. One outcome is added per item, so outcomes.size() is the index of
            // the current path.
            outcomes.emplace_back(std::make_exception_ptr(WhisperError::transcriptionFailed("No transcription for " + audioPaths[outcomes.size()])));
        }
    }
    if (stateCallback) stateCallback(TranscriptionState::finished);
    return outcomes;
}

std::vector<std::optional<Ondrel::Results>> Ondrel::transcribe(const std::vector<std::string>& audioPaths,
                                                               const std::optional<DecodingOptions>& decodeOptions,
                                                               TranscriptionCallback callback, std::stop_token stop) {
    return toOptionalArrays(transcribeWithResults(audioPaths, decodeOptions, std::move(callback), stop));
}

std::vector<Ondrel::Outcome> Ondrel::transcribeWithResults(const std::vector<std::vector<float>>& audioArrays,
                                                           const std::optional<DecodingOptions>& decodeOptions,
                                                           TranscriptionCallback callback, std::stop_token stop) {
    // Repeats the same options for each array. Without seek offsets, segments are reported
    // relative to their own array.
    return transcribeWithOptions(audioArrays, std::vector<std::optional<DecodingOptions>>(audioArrays.size(), decodeOptions),
                                 std::nullopt, std::move(callback), stop);
}

std::vector<std::optional<Ondrel::Results>> Ondrel::transcribe(const std::vector<std::vector<float>>& audioArrays,
                                                               const std::optional<DecodingOptions>& decodeOptions,
                                                               TranscriptionCallback callback, std::stop_token stop) {
    return toOptionalArrays(transcribeWithResults(audioArrays, decodeOptions, std::move(callback), stop));
}

std::vector<Ondrel::Outcome> Ondrel::transcribeWithOptions(const std::vector<std::vector<float>>& audioArrays,
                                                           const std::vector<std::optional<DecodingOptions>>& decodeOptionsArray,
                                                           const std::optional<std::vector<int64_t>>& seekOffsets,
                                                           TranscriptionCallback callback, std::stop_token stop) {
    // A mismatch gives a list with one error, not one outcome per array, so callers must not index
    // the list by array position before checking.
    if (decodeOptionsArray.size() != audioArrays.size()) {
        return {std::make_exception_ptr(WhisperError::transcriptionFailed(
            "The number of audio arrays and decoding options must be balanced."))};
    }
    if (seekOffsets && seekOffsets->size() != audioArrays.size()) {
        return {std::make_exception_ptr(WhisperError::transcriptionFailed(
            "The number of audio arrays and seek offset indexes must be balanced."))};
    }
    // Absent options count as 0. Options asking for 4 workers, none and 2 give 4 for the whole
    // batch.
    int64_t workerCount = 0;
    for (const auto& options : decodeOptionsArray) {
        workerCount = std::max<int64_t>(workerCount, options ? options->concurrentWorkerCount : 0);
    }
    const auto discovery = segmentDiscoveryCallback();
    // Captures the arguments by reference, which holds because the scheduler blocks until the work
    // is done. With more than one worker, the callbacks can be entered by several runs at once.
    const std::function<Results(std::size_t)> work = [&](std::size_t position) -> Results {
        // Stays empty when there is no callback. Wrapping an empty function would look like a real
        // callback and throw std::bad_function_call when used.
        TranscriptionCallback report;
        if (callback) {
            report = [&callback, position](const TranscriptionProgress& progress) -> std::optional<bool> {
                TranscriptionProgress copy = progress;
                // When an array is itself chunked, the inner batch first writes the chunk's
                // position and this outer wrapper then replaces it, so the caller sees the array's
                // position.
                copy.windowId = int64_t(position);
                return callback(copy);
            };
        }
        SegmentDiscoveryCallback segments = discovery;
        if (seekOffsets) {
            const int64_t offset = (*seekOffsets)[position];
            // The wrapper is set even without a discovery callback: an empty function would make
            // transcribe fall back to the engine-wide callback, which could have been installed
            // since and would then get unshifted segments.
            segments = [discovery, offset](const std::vector<TranscriptionSegment>& found) {
                if (!discovery) return;
                // Works on a copy, so the run's own segments stay relative to the chunk and are
                // moved once, in transcribeInChunks. A segment with seek 1000 in a chunk starting
                // at 480000 is reported with seek 481000.
                auto shifted = found;
                for (auto& segment : shifted) segment.seek += offset;
                discovery(shifted);
            };
        }
        return transcribe(audioArrays[position], decodeOptionsArray[position], std::move(report), std::move(segments), stop);
    };
    return BatchScheduler::run<Results>(audioArrays.size(), workerCount, work, stop);
}

// Separate and virtual so that a derived engine can supply its own task. The task receives its own
// shared pointers, so a setter called on the engine later does not change which components it was
// given.
std::shared_ptr<TranscribeTask> Ondrel::setupTranscribeTask(const TranscriptionTimings& currentTimings,
                                                            std::shared_ptr<Progress> progress,
                                                            std::shared_ptr<AudioProcessing> audioProcessor,
                                                            std::shared_ptr<AudioEncoding> audioEncoder,
                                                            std::shared_ptr<FeatureExtracting> featureExtractor,
                                                            std::shared_ptr<SegmentSeeking> segmentSeeker,
                                                            std::shared_ptr<TextDecoding> textDecoder,
                                                            std::shared_ptr<WhisperTokenizer> tokenizer) {
    return std::make_shared<TranscribeTask>(currentTimings, std::move(progress), std::move(audioProcessor),
                                            std::move(audioEncoder), std::move(featureExtractor), std::move(segmentSeeker),
                                            std::move(textDecoder), std::move(tokenizer));
}

Ondrel::Results Ondrel::runTranscribeTask(const std::vector<float>& audioArray, const std::optional<DecodingOptions>& decodeOptions,
                                          TranscriptionCallback callback, SegmentDiscoveryCallback segmentCallback,
                                          std::stop_token stop) {
    // Comes before the tokenizer test because a normal load also brings in the tokenizer.
    loadModelsIfNeeded(stop);
    if (!tokenizer_) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    // Catches a stop that arrived during the load, before a child is attached to the shared
    // progress.
    if (stop.stop_requested()) {
        resetProgress();
        throw CancellationError();
    }
    auto child = std::make_shared<Progress>();
    {
        // Both calls go to one object held locally, even if another run resets the progress in
        // between. Raising the total to at least 1 makes room for this child; the larger total set
        // for a chunked call is left alone.
        auto parent = progress();
        parent->setTotalUnitCount(std::max<int64_t>(parent->totalUnitCount(), 1));
        parent->addChild(child, 1);
    }
    auto task = setupTranscribeTask(currentTimings(), child, audioProcessor_, audioEncoder_, featureExtractor_,
                                    segmentSeeker_, textDecoder_, tokenizer_);
    task->setSegmentDiscoveryCallback(std::move(segmentCallback));
    try {
        auto result = task->run(audioArray, decodeOptions, std::move(callback), stop);
        if (decodeOptions && decodeOptions->verbose) result->logTimings();
        // Gives the next transcription a fresh parent once this one is complete. While other
        // chunks are unfinished the parent is not complete and must stay, since their children are
        // attached to it.
        if (progress()->isFinished()) resetProgress();
        return {result};
    } catch (const CancellationError&) {
        // Without the reset, the units of the cancelled run would remain in the parent that the
        // next run uses.
        resetProgress();
        throw;
    }
}

// ---- language detection

Ondrel::LanguageDetection Ondrel::detectLanguage(const std::string& audioPath, std::stop_token stop) {
    // Loads only seconds 0 to 30, which avoids decoding a long file for one window of audio.
    // Channels are summed whatever the engine's own channel mode says.
    auto start = AudioProcessor::loadAudio(audioPath, AudioInputConfig::ChannelMode::sumChannels(), 0.0, 30.0);
    return detectLangauge(AudioProcessor::convertBufferToArray(*start, 1024), stop);
}

// Runs the stages by hand for a single window instead of creating a task: a start token as the
// prompt, then mel features, encoder and language decoding. The models must be loaded first, since
// the multilingual test asks about the loaded model.
Ondrel::LanguageDetection Ondrel::detectLangauge(const std::vector<float>& audioArray, std::stop_token stop) {
    loadModelsIfNeeded(stop);
    if (!textDecoder_->isModelMultilingual()) {
        throw WhisperError::decodingFailed("Language detection not supported for this model");
    }
    if (!tokenizer_) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    DecodingOptions options;
    options.verbose = Logging::shared().logLevel() != Logging::LogLevel::none;
    auto inputs = textDecoder_->prepareDecoderInputs({tokenizer_->specialTokens().startOfTranscriptToken});
    // Brings the samples to exactly one window: 160000 samples (10 s) are padded to 480000, and
    // anything beyond the window is cut off.
    auto window = audioProcessor_->padOrTrim(audioArray, 0, windowSamples());
    if (!window) throw WhisperError::transcriptionFailed("Audio samples are nil");
    // Stop requests are tested again between the stages, so a cancelled call does not start the
    // next model run.
    checkCancellation(stop);
    auto mel = featureExtractor_->logMelSpectrogram(*window, stop);
    if (!mel) throw WhisperError::transcriptionFailed("Mel output is nil");
    checkCancellation(stop);
    auto encoderOutput = audioEncoder_->encodeFeatures(*mel, stop);
    if (!encoderOutput) throw WhisperError::transcriptionFailed("Encoder output is nil");
    checkCancellation(stop);
    // A temperature of zero makes the choice deterministic: the most probable token is taken.
    GreedyTokenSampler sampler(platform::ml::Float16(0.0f), options.topK, tokenizer_->specialTokens().endToken);
    DecodingResult result;
    try {
        result = textDecoder_->detectLanguage(*encoderOutput, *inputs, sampler, stop);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        throw WhisperError::decodingFailed("Language detection failed");
    }
    return {result.language, result.languageProbs};
}

} // namespace ondrel
