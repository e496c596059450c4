#pragma once
// The one local speech model of the program: chosen for this machine, fetched from the model hub and
// converted into our model format when it is missing, loaded once into one `ondrel::Ondrel` that live
// and file transcription share, its state reported to whoever listens (the page's "model" event),
// and every decode on it serialised through `decodes`.
//
// Files: the models folder ($XDG_DATA_HOME/Murmelo/Models) in the hub client's layout: the converted
// variant under "models/quarnelinc/ondrel-coreml/<variant>", the checkpoint it came from (whose
// tokenizer the engine loads) under "models/<owner>/<name>". User defaults: "whisperModelFolder",
// "whisperModelPrepared", "whisperModelLoading", "whisperModelLoadCrashes".
//
// Thread contract: every function may be called from any thread. One preparation (download,
// conversion, pipeline creation) runs at a time on a thread of its own; load() blocks its caller
// until that preparation ends, and any number of callers may wait for the same one. `onState` is
// called after every change of the state, never under the host's lock, on whatever thread changed
// it, one call at a time in the order of the changes; it may read the state but must not call
// reset() or noteLaunch() or wait for the model (the bridge only posts to the main queue).
#include "Murmelo/Live/AsyncLock.h"
#include "MurmeloCore/Live/WhisperModelState.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ondrel {
class Ondrel;
struct OndrelConfig;
} // namespace ondrel

namespace platform::defaults {
class UserDefaults;
}

namespace murmelo {

class WhisperModel {
public:
    using State = WhisperModelState;
    using Failure = WhisperModelFailure;
    using ModelError = WhisperModelError;
    using Pipeline = std::shared_ptr<ondrel::Ondrel>;

    // Brings a variant's model folder into the models folder and answers its path. Blocking;
    // reports the done share (0 to 1) of the whole fetch, from any thread; throws
    // platform::dispatch::CancellationError on a stop request. A folder that looks complete (holds
    // "AudioEncoder.mlmodelc") appears only when everything is in it.
    class Downloader {
    public:
        using Progress = std::function<void(double fraction)>;
        virtual ~Downloader() = default;
        virtual std::filesystem::path download(const std::string& variant, const std::filesystem::path& modelsFolder,
                                               const Progress& progress, std::stop_token stop) = 0;
    };
    // Builds the pipeline (loads, prewarms, loads the tokenizer); blocking, stops on request.
    using PipelineFactory = std::function<Pipeline(const ondrel::OndrelConfig&, std::stop_token)>;

    // What the host works with; every absent member takes the program's own.
    struct Options {
        platform::defaults::UserDefaults* defaults = nullptr;       // Defaults::standard()
        std::optional<std::filesystem::path> modelsFolder;           // $XDG_DATA_HOME/Murmelo/Models
        std::optional<std::string> variant;                          // variant()
        std::shared_ptr<Downloader> downloader;                      // CheckpointDownloader on the default hub
        PipelineFactory makePipeline;                                // ondrel::Ondrel::create
        std::function<std::optional<uint64_t>(const std::filesystem::path&)> freeBytes; // statvfs
        std::function<std::chrono::system_clock::time_point()> clock; // the system clock
        std::function<void(std::string_view)> log;                   // mrmLog
        std::chrono::milliseconds progressInterval{500};
    };

    // One caller's wait for the model (see beginLoad()).
    class Waiter;

    WhisperModel();
    explicit WhisperModel(Options options);
    // Cancels a running preparation and waits for its thread.
    ~WhisperModel();
    WhisperModel(const WhisperModel&) = delete;
    WhisperModel& operator=(const WhisperModel&) = delete;

    // The process-wide host, created on first use with the program's own options, never destroyed.
    static WhisperModel& shared();

    // The variant for this machine, computed once: the first of the preferred variants that the
    // device catalogue supports here, else the catalogue's default for this machine.
    static const std::string& variant();
    // The download size of variant() in megabytes.
    static int sizeMB();

    // A usable saved model folder exists.
    bool downloaded() const;
    // Called once at launch before anything loads: whether the model may be preloaded now. Counts
    // a launch that found a load still under way as a crash; from the second in a row the state
    // shows failed(load).
    bool noteLaunch();

    // The pipeline: at once when it is held, else after the preparation in progress (joined) or a
    // new one. Throws ModelError, or CancellationError when the preparation was cancelled.
    Pipeline load();
    // Joins or starts the preparation like load(), without waiting; the waiter's get() waits.
    std::shared_ptr<Waiter> beginLoad();
    // This waiter stops waiting at once (its get() throws CancellationError). The preparation goes
    // on while others wait; when none is left and it is still downloading, it is cancelled: the
    // state becomes idle and only the partial download is removed.
    void cancelDownload(Waiter& waiter);

    // Forgets and deletes the model: cancels a preparation, clears the defaults, deletes the models
    // folder; the state becomes idle.
    void reset();

    State state() const;
    // The state's page form.
    nlohmann::json json() const;
    void setOnState(std::function<void(const State&)> callback);

    // The decode lock; lives as long as the host, reset() does not touch it.
    AsyncLock decodes;

private:
    struct Preparation;
    struct Running {
        std::shared_ptr<Preparation> preparation;
        std::thread thread;
    };

    void run(const std::shared_ptr<Preparation>& preparation);
    Pipeline prepare(Preparation& preparation);
    void finish(Preparation& preparation, Pipeline pipeline, std::exception_ptr error);
    void watchProgress(Preparation& preparation, std::stop_token stop);
    // Stores the state and tells onState; with a generation, only while it is still the current one.
    void setState(const State& state, std::optional<uint64_t> generation = std::nullopt);
    bool isCurrent(const Preparation& preparation) const;

    std::optional<std::filesystem::path> savedFolder() const;
    std::filesystem::path modelsFolderPath() const;
    std::filesystem::path modelsDirectory() const;
    void removeModelsFolder() const;
    void repairTokenizers(const std::filesystem::path& modelsFolder) const;
    static bool isDiskFull(const std::exception_ptr& error);
    static bool isNetwork(const std::exception_ptr& error);

    platform::defaults::UserDefaults& defaults_;
    const std::optional<std::filesystem::path> modelsFolder_;
    const std::string variant_;
    const std::shared_ptr<Downloader> downloader_;
    const PipelineFactory makePipeline_;
    const std::function<std::optional<uint64_t>(const std::filesystem::path&)> freeBytes_;
    const std::function<std::chrono::system_clock::time_point()> clock_;
    const std::function<void(std::string_view)> log_;
    const std::chrono::milliseconds progressInterval_;

    mutable std::mutex lock_; // pipe_, loading_, generation_, state_, onState_, running_
    Pipeline pipe_;
    std::shared_ptr<Preparation> loading_;
    uint64_t generation_ = 0;
    State state_;
    std::function<void(const State&)> onState_;
    std::vector<Running> running_;

    // Held from a generation check to the defaults writes and state that depend on it, so that
    // reset() never falls between them. Order: commit_, then notify_, then lock_.
    std::mutex commit_;
    // Orders each change of the state with its onState call.
    std::mutex notify_;
    // One preparation body at a time, so a cancelled one is out of the models folder before the
    // next begins.
    std::mutex prepareSerial_;
};

class WhisperModel::Waiter {
public:
    // A waiter that is dropped while it waits withdraws, as by cancelDownload().
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // Blocks until the preparation ends or this waiter withdraws: the pipeline, or the
    // preparation's error, or CancellationError.
    Pipeline get();

private:
    friend class WhisperModel;
    Waiter(Pipeline ready, std::shared_ptr<Preparation> preparation)
        : ready_(std::move(ready)), preparation_(std::move(preparation)) {}
    void withdraw();

    Pipeline ready_;
    std::shared_ptr<Preparation> preparation_;
    bool withdrawn_ = false; // under the preparation's mutex
};

} // namespace murmelo
