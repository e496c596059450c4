/*
 * Prepares one speech model at a time and hands the resulting pipeline to whoever waits for it.
 * beginLoad() joins a running preparation or starts a thread for a new one; that thread downloads
 * if needed, creates the pipeline and settles the waiters, while state changes go to one callback.
 * A generation number, raised by reset(), marks work begun earlier as overtaken, so its results
 * are discarded. Locks nest in the order prepareSerial_, commit_, notify_, lock_, and a
 * preparation's own mutex may be taken inside lock_ but must not be held while taking it.
 */
#include "Murmelo/Live/WhisperModel.h"

#include "Murmelo/Live/CheckpointDownloader.h"
#include "Murmelo/Shared/AppLog.h"
#include "Murmelo/Shared/Defaults.h"
#include "MurmeloCore/Live/WhisperModelRules.h"
#include "Ondrel/Core/OndrelConfig.h"
#include "Ondrel/Models/ModelUtilities+Catalogue.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/BaseDirectories.h"
#include "Platform/Hub/HubClient.h"
#include "QuarnelCore/SystemInfo.h"

#include <nlohmann/json.hpp>

#include <sys/statvfs.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <system_error>

namespace murmelo {

namespace fs = std::filesystem;
using platform::dispatch::CancellationError;
namespace Rules = WhisperModelRules;

namespace {

constexpr const char* kFolderKey = "whisperModelFolder";
constexpr const char* kPreparedKey = "whisperModelPrepared";
// True in the defaults while a pipeline is being created. Success and ordinary failures clear it,
// so finding it set at launch means the process ended in between.
constexpr const char* kLoadingKey = "whisperModelLoading";
constexpr const char* kCrashesKey = "whisperModelLoadCrashes";
constexpr const char* kCrashDetail = "The app stopped while preparing the model.";

// The large turbo variants are preferred on machines with a neural accelerator, which this machine
// class lacks: here the catalogue's own answer for the machine stands. A catalogue row for a machine
// that runs larger models well names them as its default.
const std::vector<std::string> kPreferredVariants = {};

// Space open to an unprivileged process: f_bavail leaves out blocks reserved for root and is
// counted in units of f_frsize. For example, 1,000,000 blocks of 4096 bytes give 4,096,000,000.
// Returns nullopt when the call fails, which differs from 0 bytes free.
std::optional<uint64_t> statvfsFreeBytes(const fs::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

// The pointer must not be null: rethrowing is the way to reach the exception's text, and
// rethrowing a null pointer is undefined.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

bool isCancellationError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Keeps fractions of a millisecond: 1.5 s after the epoch gives 1500.0.
double millisecondsSince1970(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
}

} // namespace

// One run of prepare(): its waiters, its stop request and its outcome.
struct WhisperModel::Preparation {
    explicit Preparation(uint64_t generation) : generation(generation) {}

    // The model's generation when this run was created. Once the two differ, the run may no longer
    // change the state or keep its pipeline.
    const uint64_t generation;
    std::stop_source stop;
    std::atomic<double> fraction{0};   // the downloader's latest report
    // Set as the last act of the thread, after `done`, so beginLoad() can join it while holding
    // lock_ without blocking on a preparation.
    std::atomic<bool> finished{false}; // the thread's work is over; joining it does not wait

    std::mutex mutex; // the fields below
    std::condition_variable settled;
    // Waiters that have not withdrawn. It can fall to 0 after the download without stopping the
    // run, and a later join() then raises it from 0 again.
    int waiters = 0;
    bool pastDownload = false; // the pipeline is being created: no withdrawal stops it any more
    bool done = false;
    Pipeline pipeline;
    std::exception_ptr error;

    // One more waiter, unless the preparation was cancelled or has ended.
    bool join() {
        // Refusing a stopped run matters because its thread may still be winding down: a caller
        // joining it would receive the cancellation meant for earlier waiters. beginLoad() starts
        // a fresh preparation instead.
        std::lock_guard guard(mutex);
        if (done || stop.stop_requested()) return false;
        ++waiters;
        return true;
    }
};

WhisperModel::WhisperModel() : WhisperModel(Options{}) {}

// Each absent option falls back to the real service. The models folder stays optional here and is
// resolved on each use by modelsFolderPath().
WhisperModel::WhisperModel(Options options)
    : defaults_(options.defaults ? *options.defaults : Defaults::standard()),
      modelsFolder_(std::move(options.modelsFolder)),
      variant_(options.variant ? *options.variant : variant()),
      downloader_(options.downloader ? std::move(options.downloader) : std::make_shared<CheckpointDownloader>()),
      makePipeline_(options.makePipeline ? std::move(options.makePipeline)
                                         : [](const ondrel::OndrelConfig& config, std::stop_token stop) {
                                               return ondrel::Ondrel::create(config, stop);
                                           }),
      freeBytes_(options.freeBytes ? std::move(options.freeBytes) : statvfsFreeBytes),
      clock_(options.clock ? std::move(options.clock) : [] { return std::chrono::system_clock::now(); }),
      log_(options.log ? std::move(options.log) : [](std::string_view line) { mrmLog(line); }),
      progressInterval_(options.progressInterval) {}

WhisperModel::~WhisperModel() {
    std::vector<Running> running;
    {
        // The list is taken out under lock_, but the joins happen without it, because the threads
        // need lock_ to finish. All stops are requested before the first join, so the threads wind
        // down together.
        std::lock_guard guard(lock_);
        running = std::move(running_);
    }
    for (auto& item : running) item.preparation->stop.request_stop();
    for (auto& item : running) item.thread.join();
}

WhisperModel& WhisperModel::shared() {
    // Allocated once and not deleted, so the destructor, which joins the threads, does not run for
    // this instance at exit.
    static auto* host = new WhisperModel();
    return *host;
}

const std::string& WhisperModel::variant() {
    static const std::string chosen = [] {
        const auto support = ondrel::ModelUtilities::modelSupport(quarnel::ProcessInfo::hwModel());
        return Rules::chooseVariant(kPreferredVariants, support.supported, support.default_);
    }();
    return chosen;
}

int WhisperModel::sizeMB() {
    return Rules::sizeMB(variant());
}

// ---- state

WhisperModel::State WhisperModel::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

nlohmann::json WhisperModel::json() const {
    return state().json();
}

void WhisperModel::setOnState(std::function<void(const State&)> callback) {
    std::lock_guard guard(lock_);
    onState_ = std::move(callback);
}

// With a generation given, a change from an overtaken preparation is dropped; without one it
// applies regardless. An equal state causes no callback.
void WhisperModel::setState(const State& state, std::optional<uint64_t> generation) {
    // Held across both the change and the callback, so callbacks arrive in the order of the
    // changes. lock_ is released before the callback, which may therefore call state(), but a
    // callback that leads back into setState() on the same thread would deadlock.
    std::lock_guard order(notify_);
    std::function<void(const State&)> callback;
    {
        std::lock_guard guard(lock_);
        if (generation && *generation != generation_) return;
        if (state_ == state) return;
        state_ = state;
        callback = onState_;
    }
    if (callback) callback(state);
}

bool WhisperModel::isCurrent(const Preparation& preparation) const {
    std::lock_guard guard(lock_);
    return generation_ == preparation.generation;
}

// ---- files

fs::path WhisperModel::modelsFolderPath() const {
    return modelsFolder_ ? *modelsFolder_ : platform::foundation::dataHome() / "Murmelo" / "Models";
}

fs::path WhisperModel::modelsDirectory() const {
    const fs::path folder = modelsFolderPath();
    // Throws when the folder cannot be created; prepare() turns that into a disk failure.
    fs::create_directories(folder);
    return folder;
}

void WhisperModel::removeModelsFolder() const {
    std::error_code ignored;
    fs::remove_all(modelsFolderPath(), ignored);
}

// The stored path counts only if its last component equals variant_ and the encoder is still on
// disk. A path with a trailing slash has an empty filename and is refused too.
std::optional<fs::path> WhisperModel::savedFolder() const {
    const auto text = defaults_.string(kFolderKey);
    if (!text || text->empty()) return std::nullopt;
    const fs::path folder(*text);
    // A folder of another variant is ignored: the current one is downloaded anew.
    if (folder.filename() != variant_) return std::nullopt;
    std::error_code error;
    if (!fs::exists(folder / "AudioEncoder.mlmodelc", error)) return std::nullopt;
    return folder;
}

bool WhisperModel::downloaded() const {
    return savedFolder().has_value();
}

// Removes tokenizer folders that hold tokenizer.json but lack tokenizer_config.json. A missing
// parent folder is normal and ends the call quietly.
void WhisperModel::repairTokenizers(const fs::path& modelsFolder) const {
    std::error_code error;
    fs::directory_iterator entries(modelsFolder / "models" / "openai", error);
    if (error) return;
    // Collected first and deleted afterwards, so the directory is not changed while it is being
    // iterated.
    std::vector<fs::path> incomplete;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("whisper", 0) != 0) continue;
        std::error_code ignored;
        if (fs::exists(entry.path() / "tokenizer.json", ignored) &&
            !fs::exists(entry.path() / "tokenizer_config.json", ignored)) {
            incomplete.push_back(entry.path());
        }
    }
    for (const auto& folder : incomplete) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        log_("whisper: removed an incomplete tokenizer (" + folder.filename().string() + ")");
    }
}

bool WhisperModel::isDiskFull(const std::exception_ptr& error) {
    // The system's own wording for ENOSPC, searched for in messages because some libraries pass on
    // the text without the error code.
    const std::string noSpace = std::strerror(ENOSPC);
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return e.code() == std::errc::no_space_on_device || std::string(e.what()).find(noSpace) != std::string::npos;
    } catch (const std::exception& e) {
        // The hub client and the model writer name the system's reason in their text.
        return std::string(e.what()).find(noSpace) != std::string::npos;
    } catch (...) {
        return false;
    }
}

bool WhisperModel::isNetwork(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::hub::HubError& e) {
        // Other kinds of hub error are not blamed on the connection; prepare() reports them as
        // load failures.
        return e.kind() == platform::hub::HubError::Kind::network || e.kind() == platform::hub::HubError::Kind::httpStatus;
    } catch (...) {
        return false;
    }
}

// ---- launch and reset

bool WhisperModel::noteLaunch() {
    // Must run before a load starts in this process, since a load in progress sets the same flag
    // that is read here as a sign of a crash.
    std::lock_guard commit(commit_);
    if (defaults_.boolean(kLoadingKey).value_or(false)) {
        defaults_.set(kLoadingKey, false);
        const int64_t crashes = defaults_.integer(kCrashesKey).value_or(0) + 1;
        defaults_.set(kCrashesKey, crashes);
        log_("whisper: the last launch ended while loading the model (" + std::to_string(crashes) + " time(s))");
        // The first interrupted load only returns false and leaves the state alone; the second in
        // a row, count 2, shows the failure. A successful load or reset() sets the count back to
        // 0.
        if (crashes > 1) setState(State::failed(Failure::load, kCrashDetail));
        return false;
    }
    return downloaded();
}

void WhisperModel::reset() {
    {
        // Holding commit_ keeps the raised generation and the cleared keys together. A preparation
        // commits its folder or readiness either before this block, and is then erased, or after
        // it, and then finds itself overtaken.
        std::lock_guard commit(commit_);
        std::shared_ptr<Preparation> taken;
        {
            std::lock_guard guard(lock_);
            ++generation_;
            pipe_.reset();
            taken = std::move(loading_);
            loading_.reset();
        }
        if (taken) taken->stop.request_stop();
        defaults_.remove(kFolderKey);
        defaults_.remove(kPreparedKey);
        defaults_.set(kCrashesKey, 0);
        defaults_.set(kLoadingKey, false);
    }
    removeModelsFolder();
    log_("whisper: model deleted");
    setState(State::idle());
}

// ---- loading

WhisperModel::Pipeline WhisperModel::load() {
    return beginLoad()->get();
}

std::shared_ptr<WhisperModel::Waiter> WhisperModel::beginLoad() {
    std::lock_guard guard(lock_);
    if (pipe_) return std::shared_ptr<Waiter>(new Waiter(pipe_, nullptr));
    // join() fails for a run that is stopped or done; a new one then replaces it in loading_, and
    // its thread waits on prepareSerial_ until the old one has finished.
    if (loading_ && loading_->join()) return std::shared_ptr<Waiter>(new Waiter(nullptr, loading_));

    auto preparation = std::make_shared<Preparation>(generation_);
    // Counts the caller's Waiter, returned below, before the thread can start.
    preparation->waiters = 1;
    loading_ = preparation;
    // Threads of earlier preparations that have ended are joined here, without waiting.
    std::erase_if(running_, [](Running& item) {
        if (!item.preparation->finished) return false;
        item.thread.join();
        return true;
    });
    running_.push_back({preparation, std::thread([this, preparation] { run(preparation); })});
    return std::shared_ptr<Waiter>(new Waiter(nullptr, preparation));
}

void WhisperModel::cancelDownload(Waiter& waiter) {
    waiter.withdraw();
}

void WhisperModel::run(const std::shared_ptr<Preparation>& preparation) {
    {
        // Held through finish() as well, so an overtaken run has removed its files before the next
        // one looks at the folder.
        std::lock_guard serial(prepareSerial_);
        Pipeline pipeline;
        std::exception_ptr error;
        try {
            pipeline = prepare(*preparation);
        } catch (...) {
            error = std::current_exception();
        }
        finish(*preparation, std::move(pipeline), error);
    }
    preparation->finished = true;
}

// Returns the pipeline or throws: CancellationError when stopped or overtaken, ModelError with a
// failure kind otherwise. finish() turns either into state and waiter results.
WhisperModel::Pipeline WhisperModel::prepare(Preparation& preparation) {
    const std::stop_token stop = preparation.stop.get_token();
    const uint64_t generation = preparation.generation;
    platform::dispatch::checkCancellation(stop);

    fs::path models;
    try {
        models = modelsDirectory();
    } catch (const std::exception& error) {
        throw ModelError(Failure::disk, error.what());
    }

    fs::path folder;
    if (auto saved = savedFolder()) {
        folder = *saved;
    } else {
        // Checked before any download state is shown, so a refusal goes straight to a disk
        // failure.
        if (auto refusal = Rules::spaceRefusal(freeBytes_(models))) throw ModelError(Failure::disk, *refusal);
        setState(State::downloading(0), generation);
        log_("whisper: downloading " + variant_);
        try {
            // Lives only inside this try block. Its destructor stops and joins it on success and
            // on error, so no progress report can follow the loading or failed state.
            std::jthread watcher([this, &preparation](std::stop_token watch) { watchProgress(preparation, watch); });
            folder = downloader_->download(
                variant_, models, [&preparation](double fraction) { preparation.fraction = fraction; }, stop);
            platform::dispatch::checkCancellation(stop);
        } catch (...) {
            const auto error = std::current_exception();
            // Once a stop was requested, whatever error the download raises is its consequence and
            // counts as a cancellation.
            if (isCancellationError(error) || stop.stop_requested()) throw CancellationError();
            throw ModelError(isDiskFull(error) ? Failure::disk : Failure::network, describe(error));
        }
        {
            // Without this lock a reset() could clear the key between the check and the write,
            // leaving a saved path to a deleted model.
            std::lock_guard commit(commit_);
            if (!isCurrent(preparation)) throw CancellationError();
            defaults_.set(kFolderKey, folder.string());
        }
        log_("whisper: downloaded to " + folder.string());
    }

    repairTokenizers(models);

    const auto start = clock_();
    {
        std::lock_guard commit(commit_);
        {
            std::lock_guard guard(preparation.mutex);
            preparation.pastDownload = true;
        }
        platform::dispatch::checkCancellation(stop);
        if (!isCurrent(preparation)) throw CancellationError();
        // A missing key also compares unequal, so this is true for a first preparation and after a
        // change of variant.
        const bool first = defaults_.string(kPreparedKey) != variant_;
        setState(State::loading(millisecondsSince1970(start), first), generation);
        defaults_.set(kLoadingKey, true);
    }

    ondrel::OndrelConfig config;
    config.downloadBase = models;
    config.modelFolder = folder.string();
    config.tokenizerFolder = models;
    config.verbose = false;
    config.logLevel = ondrel::OndrelConfig::LogLevel::info;
    config.prewarm = true;
    config.load = true;
    // The files are already in `folder` at this point, either saved earlier or just downloaded.
    config.download = false;
    config.useBackgroundDownloadSession = false;

    Pipeline pipeline;
    try {
        pipeline = makePipeline_(config, stop);
        if (!pipeline) throw std::runtime_error("the pipeline could not be created");
    } catch (...) {
        const auto error = std::current_exception();
        {
            std::lock_guard commit(commit_);
            // An ordinary failure is not a crash; a flag left set would be counted as one by
            // noteLaunch().
            defaults_.set(kLoadingKey, false);
        }
        if (isCancellationError(error) || stop.stop_requested()) throw CancellationError();
        // Disk is tested first, so a hub error whose text names a full disk is reported as a disk
        // failure.
        const Failure failure = isDiskFull(error) ? Failure::disk : isNetwork(error) ? Failure::network : Failure::load;
        throw ModelError(failure, describe(error));
    }

    // A reset() while the pipeline was created deleted this model: it must not become ready.
    std::lock_guard commit(commit_);
    if (!isCurrent(preparation)) throw CancellationError();
    defaults_.set(kLoadingKey, false);
    defaults_.set(kCrashesKey, 0);
    defaults_.set(kPreparedKey, variant_);
    // Whole seconds, cut off rather than rounded: 12.9 s is logged as 12.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock_() - start).count();
    log_("whisper: " + variant_ + " ready in " + std::to_string(seconds) + " s");
    setState(State::ready(), generation);
    return pipeline;
}

void WhisperModel::finish(Preparation& preparation, Pipeline pipeline, std::exception_ptr error) {
    bool current = false;
    {
        std::lock_guard commit(commit_);
        {
            std::lock_guard guard(lock_);
            current = generation_ == preparation.generation;
            // Stored even when the waiters have withdrawn during creation, so the next beginLoad()
            // gets the pipeline at once.
            if (!error && current) pipe_ = pipeline;
            // After a withdrawn download, loading_ may already point to a newer preparation, which
            // must stay.
            if (loading_.get() == &preparation) loading_.reset();
        }
        if (error) {
            if (isCancellationError(error) || preparation.stop.stop_requested()) {
                log_("whisper: download cancelled");
                // Waiters are told of the cancellation only after the state is idle again.
                setState(State::idle(), preparation.generation);
                error = std::make_exception_ptr(CancellationError());
            } else if (current) {
                Failure failure = Failure::load;
                try {
                    std::rethrow_exception(error);
                } catch (const ModelError& e) {
                    // prepare() has already classified these; any other exception stays a load
                    // failure.
                    failure = e.failure;
                } catch (...) {
                }
                const std::string detail = describe(error);
                setState(State::failed(failure, detail), preparation.generation);
                log_("whisper: failed (" + std::string(rawValue(failure)) + ") " + detail);
            } else {
                // The model was reset meanwhile: what failed no longer exists.
                error = std::make_exception_ptr(CancellationError());
            }
        } else if (!current) {
            error = std::make_exception_ptr(CancellationError());
            pipeline.reset();
        }
    }
    // What an overtaken preparation wrote after the reset is removed before the next one begins.
    if (!current) removeModelsFolder();

    // Published last, after pipe_ and the state are set. The fields are written under the mutex
    // that get() waits on, so a woken waiter sees the complete outcome.
    std::lock_guard guard(preparation.mutex);
    preparation.done = true;
    preparation.pipeline = std::move(pipeline);
    preparation.error = error;
    preparation.settled.notify_all();
}

void WhisperModel::watchProgress(Preparation& preparation, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock sleeping(mutex);
    while (true) {
        // The predicate stays false, so this sleeps for the full interval or until the thread is
        // asked to stop, which ends it early.
        wake.wait_for(sleeping, stop, progressInterval_, [] { return false; });
        if (stop.stop_requested()) return;
        // Same order as in setState(). That function is not used because the new value depends on
        // the current one, and both must be handled under one hold of lock_.
        std::lock_guard order(notify_);
        std::function<void(const State&)> callback;
        State next;
        {
            std::lock_guard guard(lock_);
            if (generation_ != preparation.generation || state_.kind != State::Kind::downloading) continue;
            const auto raised = Rules::raisedProgress(state_.progress, preparation.fraction.load());
            if (!raised) continue;
            state_ = next = State::downloading(*raised);
            callback = onState_;
        }
        if (callback) callback(next);
    }
}

// ---- waiter

WhisperModel::Waiter::~Waiter() {
    // A dropped waiter counts as withdrawn. After get() has delivered an outcome this does
    // nothing, because `done` is set.
    withdraw();
}

WhisperModel::Pipeline WhisperModel::Waiter::get() {
    // Without a preparation the model was ready when beginLoad() ran, so there is nothing to wait
    // for.
    if (!preparation_) return ready_;
    Preparation& preparation = *preparation_;
    std::unique_lock guard(preparation.mutex);
    preparation.settled.wait(guard, [&] { return preparation.done || withdrawn_; });
    // Tested before the outcome: a waiter that withdrew gets the cancellation even if the
    // preparation later succeeds for others.
    if (withdrawn_) throw CancellationError();
    if (preparation.error) std::rethrow_exception(preparation.error);
    return preparation.pipeline;
}

void WhisperModel::Waiter::withdraw() {
    if (!preparation_) return;
    Preparation& preparation = *preparation_;
    std::lock_guard guard(preparation.mutex);
    if (withdrawn_ || preparation.done) return;
    withdrawn_ = true;
    // With two waiters, the first withdrawal leaves 1 and the download goes on; the second reaches
    // 0 and stops it, unless the pipeline is already being created.
    if (--preparation.waiters == 0 && !preparation.pastDownload) preparation.stop.request_stop();
    // Wakes a get() blocked on this waiter in another thread; other waiters recheck their
    // condition and sleep on.
    preparation.settled.notify_all();
}

} // namespace murmelo
