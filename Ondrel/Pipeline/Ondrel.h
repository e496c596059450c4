#pragma once
// The speech engine. Built from an OndrelConfig, it assembles its stage components, finds or
// downloads its model folder, prewarms and loads the four stage models and the tokenizer, and turns
// 16 kHz mono samples or audio files into transcription results; it also tells a recording's
// language.
//
// Every operation is blocking and runs on the caller's thread; long ones take a std::stop_token
// that is checked before every model run and end with platform::dispatch::CancellationError.
// Several transcriptions may run at once (they share the components and the tokenizer; each has its
// own task and timings). Loading, prewarming and unloading must not overlap each other or a
// transcription: callers serialise them. The model-management and transcription operations are
// virtual so that a derived engine can replace them; use create() (or construct, then call
// setUp()) so that the set-up calls go through the derived class.
#include "Ondrel/Core/Constants.h"
#include "Ondrel/Core/EngineExtensions.h"
#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Models/ModelDownload.h"
#include "Ondrel/Core/ModelState.h"
#include "Ondrel/Models/ModelVariant.h"
#include "Ondrel/Core/OndrelConfig.h"
#include "Ondrel/Core/TranscriptionResult.h"
#include "Ondrel/Core/TranscriptionTimings.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ondrel {

class Progress;
class TranscribeTask;
class WhisperTokenizer;

class Ondrel {
public:
    // Called while tokens are decoded; false asks the current window to stop early.
    using TranscriptionCallback = std::function<std::optional<bool>(const TranscriptionProgress&)>;
    using SegmentDiscoveryCallback = std::function<void(const std::vector<TranscriptionSegment>&)>;
    using ModelStateCallback = std::function<void(std::optional<ModelState> oldState, ModelState newState)>;
    using TranscriptionStateCallback = std::function<void(TranscriptionState)>;
    using Results = TranscriptionResults;
    using Outcome = FileTranscriptionOutcome;

    static constexpr int sampleRate = Constants::sampleRate;
    static constexpr int hopLength = 160;
    static constexpr float secondsPerTimeToken = 0.02f;

    // The components, compute options, folders and log level of the configuration; no model work.
    explicit Ondrel(const OndrelConfig& config);
    virtual ~Ondrel();
    Ondrel(const Ondrel&) = delete;
    Ondrel& operator=(const Ondrel&) = delete;

    // Constructs the engine and runs setUp(). Errors of the model set-up, prewarm and load end it.
    static std::shared_ptr<Ondrel> create(const OndrelConfig& config, std::stop_token stop = {});
    template <typename Derived, typename... Args>
    static std::shared_ptr<Derived> create(const OndrelConfig& config, Args&&... args) {
        auto engine = std::make_shared<Derived>(config, std::forward<Args>(args)...);
        engine->setUp(config);
        return engine;
    }
    // setupModels, then prewarmModels when the configuration asks for it, then loadModels when it
    // asks for it (or, without an answer, when it names a model folder).
    void setUp(const OndrelConfig& config, std::stop_token stop = {});

    // ---- fields
    ModelVariant modelVariant() const { return modelVariant_; }
    ModelState modelState() const;
    const ModelComputeOptions& modelCompute() const { return modelCompute_; }
    void setModelCompute(const ModelComputeOptions& options) { modelCompute_ = options; }
    const AudioInputConfig& audioInputConfig() const { return audioInputConfig_; }
    void setAudioInputConfig(const AudioInputConfig& config) { audioInputConfig_ = config; }
    std::shared_ptr<WhisperTokenizer> tokenizer() const { return tokenizer_; }
    // Also the text decoder's tokenizer, absent included.
    void setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer);
    const std::shared_ptr<AudioProcessing>& audioProcessor() const { return audioProcessor_; }
    void setAudioProcessor(std::shared_ptr<AudioProcessing> processor) { audioProcessor_ = std::move(processor); }
    const std::shared_ptr<FeatureExtracting>& featureExtractor() const { return featureExtractor_; }
    void setFeatureExtractor(std::shared_ptr<FeatureExtracting> extractor) { featureExtractor_ = std::move(extractor); }
    const std::shared_ptr<AudioEncoding>& audioEncoder() const { return audioEncoder_; }
    void setAudioEncoder(std::shared_ptr<AudioEncoding> encoder) { audioEncoder_ = std::move(encoder); }
    const std::shared_ptr<TextDecoding>& textDecoder() const { return textDecoder_; }
    void setTextDecoder(std::shared_ptr<TextDecoding> decoder) { textDecoder_ = std::move(decoder); }
    const std::shared_ptr<SegmentSeeking>& segmentSeeker() const { return segmentSeeker_; }
    void setSegmentSeeker(std::shared_ptr<SegmentSeeking> seeker) { segmentSeeker_ = std::move(seeker); }
    const std::shared_ptr<VoiceActivityDetector>& voiceActivityDetector() const { return voiceActivityDetector_; }
    void setVoiceActivityDetector(std::shared_ptr<VoiceActivityDetector> detector) { voiceActivityDetector_ = std::move(detector); }
    TranscriptionTimings currentTimings() const;
    std::shared_ptr<Progress> progress() const;
    const std::optional<std::filesystem::path>& modelFolder() const { return modelFolder_; }
    void setModelFolder(std::optional<std::filesystem::path> folder) { modelFolder_ = std::move(folder); }
    const std::optional<std::filesystem::path>& tokenizerFolder() const { return tokenizerFolder_; }
    void setTokenizerFolder(std::optional<std::filesystem::path> folder) { tokenizerFolder_ = std::move(folder); }
    bool useBackgroundDownloadSession() const { return useBackgroundDownloadSession_; }
    SegmentDiscoveryCallback segmentDiscoveryCallback() const;
    void setSegmentDiscoveryCallback(SegmentDiscoveryCallback callback);
    void setModelStateCallback(ModelStateCallback callback);
    void setTranscriptionStateCallback(TranscriptionStateCallback callback);

    // ---- model set-up and life cycle
    // With a model folder: use it. Else, when downloading: the model (or the device's default from
    // the repository's catalogue) from the repository (or the default one). Throws
    // WhisperError::modelsUnavailable when the download fails.
    virtual void setupModels(const std::optional<std::string>& model,
                             const std::optional<std::filesystem::path>& downloadBase,
                             const std::optional<std::string>& modelRepo, const std::optional<std::string>& modelToken,
                             const std::optional<std::string>& modelFolder, bool download,
                             const std::string& remoteConfigName, const std::string& endpoint, std::stop_token stop = {});
    // loadModels in prewarm mode.
    virtual void prewarmModels(std::stop_token stop = {});
    // Loads mel, prefill, decoder and encoder in that order; in normal mode then the tokenizer.
    // State: prewarming → prewarmed, or loading → loaded. A failure leaves the state "unloaded"
    // (the stages it had loaded are released again) and passes the error on.
    virtual void loadModels(bool prewarmMode = false, std::stop_token stop = {});
    // Detects the variant from the decoder's and encoder's sizes and loads its tokenizer, unless the
    // engine has one already.
    virtual void loadTokenizerIfNeeded(std::stop_token stop = {});
    // unloading → unloaded; the tokenizer, variant, folder and timings stay.
    virtual void unloadModels();
    // Resets the timings to those of a fresh engine.
    virtual void clearState();
    // Installs (or, empty, removes) the engine log's callback.
    virtual void loggingCallback(quarnel::Logging::Callback callback);

    // ---- language detection
    struct LanguageDetection {
        std::string language;
        std::map<std::string, float> langProbs;
    };
    // The first 30 s of the file, all channels summed.
    virtual LanguageDetection detectLanguage(const std::string& audioPath, std::stop_token stop = {});
    // The first window of the samples.
    virtual LanguageDetection detectLangauge(const std::vector<float>& audioArray, std::stop_token stop = {});

    // ---- transcription
    // The main entry point: one run over the samples, or with voice-activity chunking (options
    // present, strategy vad, more than one window of samples) one run per chunk with every result's
    // times moved to the whole array. A failed chunk fails the call with an error naming the chunk.
    virtual Results transcribe(const std::vector<float>& audioArray, const std::optional<DecodingOptions>& decodeOptions,
                               TranscriptionCallback callback = {}, SegmentDiscoveryCallback segmentCallback = {},
                               std::stop_token stop = {});
    // The main entry point's first result, or null.
    virtual std::shared_ptr<TranscriptionResult> transcribeResult(const std::vector<float>& audioArray,
                                                                  const std::optional<DecodingOptions>& decodeOptions,
                                                                  TranscriptionCallback callback = {}, std::stop_token stop = {});
    // The whole file through the main entry point; reports convertingAudio, transcribing, finished.
    virtual Results transcribe(const std::string& audioPath, const std::optional<DecodingOptions>& decodeOptions,
                               TranscriptionCallback callback = {}, std::stop_token stop = {});
    virtual std::shared_ptr<TranscriptionResult> transcribeResult(const std::string& audioPath,
                                                                  const std::optional<DecodingOptions>& decodeOptions,
                                                                  TranscriptionCallback callback = {}, std::stop_token stop = {});
    // One outcome per path, in path order: a file that cannot be loaded gets its load error.
    virtual std::vector<Outcome> transcribeWithResults(const std::vector<std::string>& audioPaths,
                                                       const std::optional<DecodingOptions>& decodeOptions,
                                                       TranscriptionCallback callback = {}, std::stop_token stop = {});
    virtual std::vector<std::optional<Results>> transcribe(const std::vector<std::string>& audioPaths,
                                                           const std::optional<DecodingOptions>& decodeOptions,
                                                           TranscriptionCallback callback = {}, std::stop_token stop = {});
    virtual std::vector<Outcome> transcribeWithResults(const std::vector<std::vector<float>>& audioArrays,
                                                       const std::optional<DecodingOptions>& decodeOptions,
                                                       TranscriptionCallback callback = {}, std::stop_token stop = {});
    virtual std::vector<std::optional<Results>> transcribe(const std::vector<std::vector<float>>& audioArrays,
                                                           const std::optional<DecodingOptions>& decodeOptions,
                                                           TranscriptionCallback callback = {}, std::stop_token stop = {});
    // One outcome per array, in input order, at most the largest concurrentWorkerCount of the
    // options at a time (below 1: one at a time). Each array's progress reports carry its position
    // as windowId; with seek offsets, its segments reach segmentDiscoveryCallback moved by its offset.
    virtual std::vector<Outcome> transcribeWithOptions(const std::vector<std::vector<float>>& audioArrays,
                                                       const std::vector<std::optional<DecodingOptions>>& decodeOptionsArray,
                                                       const std::optional<std::vector<int64_t>>& seekOffsets = std::nullopt,
                                                       TranscriptionCallback callback = {}, std::stop_token stop = {});
    virtual std::shared_ptr<TranscribeTask> setupTranscribeTask(const TranscriptionTimings& currentTimings,
                                                                std::shared_ptr<Progress> progress,
                                                                std::shared_ptr<AudioProcessing> audioProcessor,
                                                                std::shared_ptr<AudioEncoding> audioEncoder,
                                                                std::shared_ptr<FeatureExtracting> featureExtractor,
                                                                std::shared_ptr<SegmentSeeking> segmentSeeker,
                                                                std::shared_ptr<TextDecoding> textDecoder,
                                                                std::shared_ptr<WhisperTokenizer> tokenizer);
    // Loads the models when they are not loaded (concurrent runs wait for one load), then one
    // transcription task; a list of one result.
    virtual Results runTranscribeTask(const std::vector<float>& audioArray, const std::optional<DecodingOptions>& decodeOptions,
                                      TranscriptionCallback callback = {}, SegmentDiscoveryCallback segmentCallback = {},
                                      std::stop_token stop = {});

    // ---- class operations
    static std::string deviceName();
    static bool isRunningOnSimulator() { return false; }
    static std::filesystem::path download(const std::string& variant,
                                          const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                          bool useBackgroundSession = false,
                                          const std::string& repo = ModelDownload::defaultModelRepo,
                                          const std::optional<std::string>& token = std::nullopt,
                                          const std::string& endpoint = ModelDownload::defaultEndpoint(),
                                          const ModelDownload::ProgressCallback& progressCallback = {},
                                          std::stop_token stop = {});
    static ModelSupport recommendedModels();
    static ModelSupport recommendedRemoteModels(const std::string& repo = ModelDownload::defaultModelRepo,
                                                const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                                const std::optional<std::string>& token = std::nullopt,
                                                const std::string& remoteConfigName = ModelDownload::defaultRemoteConfigName(),
                                                const std::string& endpoint = ModelDownload::defaultEndpoint());
    static ModelSupportConfig fetchModelSupportConfig(const std::string& repo = ModelDownload::defaultModelRepo,
                                                      const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                                      const std::optional<std::string>& token = std::nullopt,
                                                      const std::string& remoteConfigName = ModelDownload::defaultRemoteConfigName(),
                                                      const std::string& endpoint = ModelDownload::defaultEndpoint());
    static std::vector<std::string> fetchAvailableModels(const std::string& repo = ModelDownload::defaultModelRepo,
                                                         const std::vector<std::string>& matching = {"*"},
                                                         const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                                         const std::optional<std::string>& token = std::nullopt,
                                                         const std::string& remoteConfigName = ModelDownload::defaultRemoteConfigName(),
                                                         const std::string& endpoint = ModelDownload::defaultEndpoint());
    static std::vector<std::string> formatModelFiles(const std::vector<std::string>& modelFiles);

protected:
    // Stores the state and tells the state callback (also when it did not change).
    void setModelState(ModelState state);
    void modifyCurrentTimings(const std::function<void(TranscriptionTimings&)>& change);
    void setModelVariant(ModelVariant variant) { modelVariant_ = variant; }
    // A fresh progress object in place of the current one.
    void resetProgress();
    // loadModels unless the models are loaded; runs that start together load once.
    void loadModelsIfNeeded(std::stop_token stop);
    // The feature extractor's window, else 480000 samples.
    int64_t windowSamples() const;
    // The chunked path of the main entry point.
    Results transcribeInChunks(const std::vector<float>& audioArray, const DecodingOptions& options,
                               const TranscriptionCallback& callback, std::stop_token stop);

private:
    TranscriptionStateCallback currentTranscriptionStateCallback() const;
    ModelVariant modelVariant_ = ModelVariant::tiny;
    mutable std::mutex stateMutex_; // model state and its callback, timings, progress, callbacks
    std::mutex onDemandLoadMutex_;   // concurrent runs load missing models once, one after another
    ModelState modelState_ = ModelState::unloaded;
    ModelComputeOptions modelCompute_;
    AudioInputConfig audioInputConfig_;
    std::shared_ptr<WhisperTokenizer> tokenizer_;
    std::shared_ptr<AudioProcessing> audioProcessor_;
    std::shared_ptr<FeatureExtracting> featureExtractor_;
    std::shared_ptr<AudioEncoding> audioEncoder_;
    std::shared_ptr<TextDecoding> textDecoder_;
    std::shared_ptr<SegmentSeeking> segmentSeeker_;
    std::shared_ptr<VoiceActivityDetector> voiceActivityDetector_;
    TranscriptionTimings currentTimings_;
    std::shared_ptr<Progress> progress_;
    std::optional<std::filesystem::path> modelFolder_;
    std::optional<std::filesystem::path> tokenizerFolder_;
    bool useBackgroundDownloadSession_ = false;
    SegmentDiscoveryCallback segmentDiscoveryCallback_;
    ModelStateCallback modelStateCallback_;
    TranscriptionStateCallback transcriptionStateCallback_;
};

} // namespace ondrel
