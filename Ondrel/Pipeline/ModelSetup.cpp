// The engine's model set-up and life cycle: choosing (or downloading) the model folder, loading and
// prewarming the stage models, the tokenizer, unloading.
#include "Ondrel/Audio/AudioProcessing.h"
#include "Ondrel/Audio/AudioEncoder.h"
#include "Ondrel/Audio/FeatureExtractor.h"
#include "Ondrel/Models/ModelUtilities+Tokenizer.h"
#include "Ondrel/Models/ModelUtilities.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "Ondrel/Decoding/TextDecoder.h"
#include "Ondrel/Core/TextUtilities.h"
#include "Ondrel/Core/WhisperError.h"
#include "Ondrel/Models/WhisperMLModel.h"
#include "Ondrel/Core/WhisperTokenizer.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/Dates.h"
#include "Platform/ML/ModelFolder.h"
#include "QuarnelCore/Logging.h"
#include "QuarnelCore/SystemInfo.h"

#include <exception>
#include <filesystem>
#include <future>
#include <optional>
#include <utility>

namespace ondrel {

using quarnel::Logging;

namespace {

// Base names without an extension; detectModelURL turns them into paths inside the model folder.
constexpr const char* melName = "MelSpectrogram";
constexpr const char* encoderName = "AudioEncoder";
constexpr const char* decoderName = "TextDecoder";
constexpr const char* prefillName = "TextDecoderContextPrefill";

double now() { return platform::foundation::absoluteTimeNow(); }

// Null when the component is absent or does not derive from WhisperMLModel; callers then skip
// loading and unloading it. The pointer does not own the stage, so the engine's member must
// outlive its use, also on the loader threads.
WhisperMLModel* asModel(const auto& component) { return dynamic_cast<WhisperMLModel*>(component.get()); }

// Looks up one size in an output's shape. With a shape of {1, 1, 51865}, position 2 gives 51865
// and position 3 gives nothing.
std::optional<int64_t> outputDimension(const platform::ml::StageDescription& stage, const std::string& named, size_t position) {
    const auto& outputs = stage.modelDescription.outputDescriptionsByName;
    auto it = outputs.find(named);
    if (it == outputs.end() || it->second.type != platform::ml::MLFeatureType::multiArray || !it->second.multiArrayConstraint) {
        return std::nullopt;
    }
    const auto& shape = it->second.multiArrayConstraint->shape;
    return position < shape.size() ? std::optional<int64_t>(shape[position]) : std::nullopt;
}

// The sizes the loaded stages will report (vocabulary, encoder width), read from their small
// description files before the weights load, so the tokenizer can load beside them. Absent when
// that is not certain (a description that does not read, a vocabulary size no variant has).
std::optional<std::pair<int64_t, int64_t>> sizesFromDescriptions(const std::filesystem::path& decoderURL,
                                                                 const std::filesystem::path& encoderURL) {
    // A description that cannot be read is no error at this point: the caller falls back to
    // loading the tokenizer after the stages, and a broken model shows its failure in its own
    // load.
    try {
        const auto logits = outputDimension(platform::ml::readStageDescription(decoderURL), "logits", 2);
        const auto embed = outputDimension(platform::ml::readStageDescription(encoderURL), "encoder_output_embeds", 1);
        // Both bounds are included: 51864, 51865 and 51866 pass, while 51863 or 51867 gives up on
        // the early tokenizer load. The encoder width is only required to be present.
        if (!logits || !embed || *logits < 51864 || *logits > 51866) return std::nullopt;
        return std::pair{*logits, *embed};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The model folder itself comes before the repository layout below it. For tiny.en the second path
// is models/openai/whisper-tiny.en inside the model folder. Without a model folder the list is
// empty.
std::vector<std::filesystem::path> tokenizerSearchPaths(const std::optional<std::filesystem::path>& modelFolder, ModelVariant variant) {
    std::vector<std::filesystem::path> searchPaths;
    if (modelFolder) {
        searchPaths.push_back(*modelFolder);
        searchPaths.push_back(*modelFolder / "models" / ModelUtilities::tokenizerNameForVariant(variant));
    }
    return searchPaths;
}

// Keeps the measured time with the tokenizer, because the timing is recorded only once the loaded
// stages have confirmed the sizes.
struct TokenizerLoad {
    std::shared_ptr<WhisperTokenizer> tokenizer;
    double seconds = 0;
};

} // namespace

// Only settles modelFolder_; no stage is loaded here. An explicit folder wins over downloading,
// and with neither of them modelFolder_ keeps its value.
void Ondrel::setupModels(const std::optional<std::string>& model, const std::optional<std::filesystem::path>& downloadBase,
                         const std::optional<std::string>& modelRepo, const std::optional<std::string>& modelToken,
                         const std::optional<std::string>& modelFolder, bool download, const std::string& remoteConfigName,
                         const std::string& endpoint, std::stop_token stop) {
    // The folder is taken as given; absent model files show up later, in loadModels.
    if (modelFolder) {
        modelFolder_ = std::filesystem::path(*modelFolder);
        return;
    }
    if (!download) return;
    const std::string repo = modelRepo.value_or(ModelDownload::defaultModelRepo);
    std::string variant;
    if (model) {
        variant = *model;
    } else {
        // With no model named, the repository's support configuration picks the default for this
        // hardware. This runs outside the try below, so its errors reach the caller without the
        // "Model not found" wording.
        const auto config = fetchModelSupportConfig(repo, downloadBase, modelToken, remoteConfigName, endpoint);
        variant = config.modelSupport(quarnel::ProcessInfo::hwModel()).default_;
    }
    try {
        modelFolder_ = Ondrel::download(variant, downloadBase, useBackgroundDownloadSession_, repo, modelToken, endpoint, {}, stop);
    } catch (const platform::dispatch::CancellationError&) {
        // Handled ahead of the general case so that a requested stop is not reported as an
        // unavailable model.
        throw;
    } catch (const std::exception& error) {
        throw WhisperError::modelsUnavailable(
            std::string("Model not found. Please check the model or repo name and try again.\nError: ") + error.what());
    }
}

// Takes the same path as a real load, but each stage drops its model again and the pass ends
// before any tokenizer work.
void Ondrel::prewarmModels(std::stop_token stop) { loadModels(true, stop); }

// Finds the stage files, starts the loads, reads the tokenizer alongside when its sizes are known
// early, joins everything and then settles the state. The state ends as prewarmed or loaded on
// success and as unloaded on an exception, which is passed on to the caller.
void Ondrel::loadModels(bool prewarmMode, std::stop_token stop) {
    setModelState(prewarmMode ? ModelState::prewarming : ModelState::loading);
    const double t0 = now();
    try {
        if (!modelFolder_) throw WhisperError::modelsUnavailable("Model folder is not set.");
        const auto& folder = *modelFolder_;
        Logging::debug("Loading models from", folder.string(), "with prewarmMode:", prewarmMode);

        const auto melURL = ModelUtilities::detectModelURL(folder, melName);
        const auto encoderURL = ModelUtilities::detectModelURL(folder, encoderName);
        const auto decoderURL = ModelUtilities::detectModelURL(folder, decoderName);
        const auto prefillURL = ModelUtilities::detectModelURL(folder, prefillName);
        // detectModelURL returns a path even when nothing exists there, so the required files are
        // checked before any thread starts. The prefill model is optional and is left out of this
        // check.
        for (const auto* url : {&melURL, &encoderURL, &decoderURL}) {
            if (!std::filesystem::exists(*url)) {
                throw WhisperError::modelsUnavailable("Model file not found at " + url->string());
            }
        }

        // The feature extractor (which readies its buffers as it loads), the audio encoder, the text
        // decoder and the tokenizer need nothing of each other: the stages load on threads of their
        // own while this thread reads the tokenizer (its many small allocations stay in this
        // thread's heap, where the transcription reuses them; on a thread of its own they took
        // fresh memory, which costs more than the overlap gains on a busy machine). Without the
        // sizes the tokenizer depends on, the decoder loads here and the tokenizer after it. All
        // loads are joined before this pass ends, also when it fails (std::async's futures wait).
        std::future<void> melLoad, encoderLoad, decoderLoad;
        // Having a value here selects the overlapping mode: the decoder then gets its own thread
        // and the tokenizer is read on this one.
        std::optional<std::pair<int64_t, int64_t>> tokenizerSizes;
        // Prewarming needs no tokenizer and an existing one is kept. Both stages must also be
        // loadable from these files, otherwise the descriptions would say nothing about the sizes
        // they report.
        if (!prewarmMode && !tokenizer_ && asModel(audioEncoder_) && asModel(textDecoder_)) {
            tokenizerSizes = sizesFromDescriptions(decoderURL, encoderURL);
        }
        if (auto* mel = asModel(featureExtractor_)) {
            // Cancellation is checked just before a stage starts; a load already running is not
            // interrupted and is still waited for.
            platform::dispatch::checkCancellation(stop);
            // The URL is captured by reference. That holds because the futures are declared after
            // the URLs and so are destroyed first, each waiting for its thread. Moving the futures
            // above the URLs would leave a running load with a dangling reference.
            melLoad = std::async(std::launch::async, [mel, &melURL, compute = modelCompute_.melCompute, prewarmMode] {
                Logging::debug("Loading feature extractor");
                mel->loadModel(melURL, compute, prewarmMode);
                Logging::debug("Loaded feature extractor");
            });
        }
        if (auto* encoder = asModel(audioEncoder_)) {
            platform::dispatch::checkCancellation(stop);
            encoderLoad = std::async(std::launch::async, [this, encoder, &encoderURL, compute = modelCompute_.audioEncoderCompute, prewarmMode] {
                Logging::debug("Loading audio encoder");
                const double t2 = now();
                encoder->loadModel(encoderURL, compute, prewarmMode);
                const double interval = now() - t2;
                // Runs on the encoder's thread and may coincide with the decoder's timing update,
                // so it relies on modifyCurrentTimings accepting concurrent callers.
                modifyCurrentTimings([&](TranscriptionTimings& timings) {
                    (prewarmMode ? timings.encoderSpecializationTime : timings.encoderLoadTime) = interval;
                });
                Logging::debug("Loaded audio encoder in " + fixedDecimals(interval) + "s");
            });
        }

        if (std::filesystem::exists(prefillURL)) {
            platform::dispatch::checkCancellation(stop);
            Logging::debug("Loading text decoder prefill data");
            textDecoder_->setPrefillData(std::make_shared<TextDecoderContextPrefill>());
            // The prefill is read back from the decoder, so one that returns none skips the load.
            // The load blocks this thread while the feature extractor and the encoder continue on
            // theirs.
            if (auto prefill = textDecoder_->prefillData()) {
                prefill->loadModel(prefillURL, modelCompute_.prefillCompute, prewarmMode);
            }
            Logging::debug("Loaded text decoder prefill data");
        }

        if (auto* decoder = asModel(textDecoder_)) {
            platform::dispatch::checkCancellation(stop);
            // One body serves both modes, on its own thread or directly on this one, so the time
            // is measured and recorded the same way in each.
            auto load = [this, decoder, &decoderURL, compute = modelCompute_.textDecoderCompute, prewarmMode] {
                Logging::debug("Loading text decoder");
                const double t1 = now();
                decoder->loadModel(decoderURL, compute, prewarmMode);
                const double interval = now() - t1;
                modifyCurrentTimings([&](TranscriptionTimings& timings) {
                    (prewarmMode ? timings.decoderSpecializationTime : timings.decoderLoadTime) = interval;
                });
                Logging::debug("Loaded text decoder in " + fixedDecimals(interval) + "s");
            };
            if (tokenizerSizes) {
                decoderLoad = std::async(std::launch::async, std::move(load));
            } else {
                load();
            }
        }

        std::optional<TokenizerLoad> tokenizerLoad;
        std::exception_ptr tokenizerError; // reported after the stages' own errors, as when it loads after them
        if (tokenizerSizes) {
            const ModelVariant variant = ModelUtilities::detectVariant(tokenizerSizes->first, tokenizerSizes->second);
            // Afterwards either tokenizerLoad or tokenizerError is set, never both. A cancellation
            // during the tokenizer load is held back in the same way.
            try {
                const double t3 = now();
                auto tokenizer = ModelUtilities::loadTokenizer(variant, tokenizerFolder_, tokenizerSearchPaths(modelFolder_, variant),
                                                               useBackgroundDownloadSession_, stop);
                tokenizerLoad = TokenizerLoad{std::move(tokenizer), now() - t3};
            } catch (...) {
                tokenizerError = std::current_exception();
            }
        }

        // A future is not valid when its stage was skipped or the decoder loaded on this thread.
        // get() rethrows the stage's error, so when several fail, the feature extractor's is
        // reported before the encoder's, and the encoder's before the decoder's.
        for (auto* load : {&melLoad, &encoderLoad, &decoderLoad}) {
            if (load->valid()) load->get();
        }

        if (prewarmMode) {
            modifyCurrentTimings([&](TranscriptionTimings& timings) { timings.prewarmLoadTime = now() - t0; });
            setModelState(ModelState::prewarmed);
            return;
        }

        // The tokenizer loaded beside the stages stands when the stages report the sizes it was
        // loaded for (always, unless a stage reports other sizes than its description says).
        if (tokenizerSizes && !tokenizer_) {
            // Sizes are asked for again now that the stages are loaded, since the earlier ones
            // came only from the description files.
            const auto logitsSize = textDecoder_->logitsSize();
            const auto embedSize = audioEncoder_->embedSize();
            // On a mismatch the early tokenizer is not used, and a held tokenizer error is dropped
            // with it; loadTokenizerIfNeeded then loads again for the reported sizes.
            if (logitsSize && embedSize && std::pair<int64_t, int64_t>{*logitsSize, *embedSize} == *tokenizerSizes) {
                // Must come before tokenizerLoad is read below, because that is empty when the
                // early load failed.
                if (tokenizerError) std::rethrow_exception(tokenizerError);
                textDecoder_->setIsModelMultilingual(*logitsSize != 51864);
                modelVariant_ = ModelUtilities::detectVariant(*logitsSize, *embedSize);
                modifyCurrentTimings([&](TranscriptionTimings& timings) { timings.tokenizerLoadTime = tokenizerLoad->seconds; });
                setTokenizer(std::move(tokenizerLoad->tokenizer));
                Logging::debug("Loaded tokenizer for " + std::string(modelVariant_.description()) + " in " +
                               fixedDecimals(tokenizerLoad->seconds) + "s");
            }
        }
        // Does the whole tokenizer load when the sizes were not known early or did not match, and
        // returns at once when a tokenizer is already set.
        loadTokenizerIfNeeded(stop);
        double modelLoading = 0;
        modifyCurrentTimings([&](TranscriptionTimings& timings) {
            // Counts an earlier prewarm as part of the loading time: 2.0 s of prewarming and 1.5 s
            // for this pass give 3.5 s.
            timings.modelLoading = (now() - t0) + timings.prewarmLoadTime;
            modelLoading = timings.modelLoading;
        });
        setModelState(ModelState::loaded);
        Logging::info("Loaded models for whisper size: " + std::string(modelVariant_.description()) + " in " +
                      fixedDecimals(modelLoading) + "s");
    } catch (...) {
        // Settle instead of staying "loading": release what this pass loaded, say nothing is loaded.
        for (auto* stage : {asModel(featureExtractor_), asModel(textDecoder_), asModel(audioEncoder_)}) {
            // By now the futures, which are local to the try block, have been destroyed and their
            // threads have ended. No late load can therefore put a model back after this unload.
            if (stage) stage->unloadModel();
        }
        setModelState(ModelState::unloaded);
        throw;
    }
}

// Needs the decoder and the encoder loaded, because the variant is derived from the sizes they
// report.
void Ondrel::loadTokenizerIfNeeded(std::stop_token stop) {
    if (tokenizer_) {
        Logging::debug("Tokenizer already exists on Ondrel, skipping load");
        return;
    }
    const auto logitsSize = textDecoder_->logitsSize();
    const auto embedSize = audioEncoder_->embedSize();
    // Without both sizes no variant can be chosen, so this fails before anything is searched or
    // downloaded.
    if (!logitsSize || !embedSize) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    // The English-only vocabulary has 51864 entries.
    textDecoder_->setIsModelMultilingual(*logitsSize != 51864);
    modelVariant_ = ModelUtilities::detectVariant(*logitsSize, *embedSize);
    Logging::debug("Loading tokenizer for " + std::string(modelVariant_.description()));
    const double t3 = now();

    auto tokenizer = ModelUtilities::loadTokenizer(modelVariant_, tokenizerFolder_, tokenizerSearchPaths(modelFolder_, modelVariant_),
                                                   useBackgroundDownloadSession_, stop);
    const double interval = now() - t3;
    modifyCurrentTimings([&](TranscriptionTimings& timings) { timings.tokenizerLoadTime = interval; });
    // Set only after a successful load, so a failure leaves the tokenizer empty and the next call
    // tries again.
    setTokenizer(std::move(tokenizer));
    Logging::debug("Loaded tokenizer in " + fixedDecimals(interval) + "s");
}

// Stages that do not derive from WhisperMLModel are passed over. The tokenizer is not cleared
// here, so a later load finds it and skips reading it.
void Ondrel::unloadModels() {
    setModelState(ModelState::unloading);
    for (auto* stage : {asModel(featureExtractor_), asModel(audioEncoder_), asModel(textDecoder_)}) {
        if (stage) stage->unloadModel();
    }
    setModelState(ModelState::unloaded);
    Logging::info("Unloaded all models");
}

// Stops a recording and resets the timings, including the load and prewarm times; the loaded
// models and the tokenizer stay.
void Ondrel::clearState() {
    if (audioProcessor_) audioProcessor_->stopRecording();
    modifyCurrentTimings([](TranscriptionTimings& timings) { timings = TranscriptionTimings(); });
}

// The callback goes to the shared logger and not to this engine, so it also receives what other
// users of that logger write.
void Ondrel::loggingCallback(quarnel::Logging::Callback callback) {
    Logging::shared().setLoggingCallback(std::move(callback));
}

} // namespace ondrel
