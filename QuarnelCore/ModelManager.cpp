/*
 * Drives a set of models through its states around calls to a loader. A life-cycle operation takes
 * the operation mutex, checks the state, announces a busy state, calls the loader and then settles
 * on the finished state, or on unloaded when a download, prewarm or load throws. State and path
 * sit under a second mutex that is released before the loader or a callback runs, so readers do
 * not wait for work. ensureModelsLoaded goes through a coordinator that lets overlapping callers
 * share one run.
 */
#include "QuarnelCore/ModelManager.h"

#include "QuarnelCore/Logging.h"
#include "QuarnelCore/QuarnelCoreError.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace quarnel {

namespace fs = std::filesystem;

namespace {

// Rethrows the stored exception to reach its message, since an exception_ptr cannot be inspected
// directly. The text is copied out before the handler ends.
std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string unqualifiedName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    // A nonzero status means the name could not be demangled; the raw type name then serves for
    // the log.
    std::string name = status == 0 && demangled ? demangled : type.name();
    // __cxa_demangle allocates its result with malloc, so it must be freed here; free accepts the
    // null of a failed call.
    std::free(demangled);
    // Leave out namespaces and enclosing classes, but not template arguments.
    const size_t bracket = name.find('<');
    // The search runs backwards from the first '<', or from the end when there is none, so a "::"
    // inside template arguments is not taken. For "quarnel::ModelManager" it finds index 7, and
    // the name starts at 9.
    const size_t colon = name.rfind("::", bracket);
    if (colon != std::string::npos) name = name.substr(colon + 2);
    return name;
}

} // namespace

// One shared load at a time: the first caller starts it on a thread of its own; callers that come
// while it runs wait for the same outcome.
class ModelManager::LoadModelsCoordinator {
public:
    // The mutex covers only the choice between joining and starting, not the wait, so later
    // callers can get in and join the running load.
    void run(std::function<void()> operation) {
        std::shared_future<void> load;
        bool started = false;
        {
            std::lock_guard lock(mutex_);
            if (inflightLoad_.valid()) {
                load = inflightLoad_;
            } else {
                inflightLoad_ = std::async(std::launch::async, std::move(operation)).share();
                load = inflightLoad_;
                started = true;
            }
        }
        // wait() does not throw, so the starter reaches the reset below even when the load failed.
        // Calling get() first would leave the failed future in place for later callers.
        load.wait();
        // Only the caller that started the load clears the slot; a joiner doing so could wipe out
        // a newer load that began in the meantime.
        if (started) {
            std::lock_guard lock(mutex_);
            inflightLoad_ = {};
        }
        // Rethrows the operation's exception, if any, in each waiting caller.
        load.get();
    }

private:
    std::mutex mutex_;
    std::shared_future<void> inflightLoad_;
};

ModelManager::ModelManager(std::shared_ptr<ModelLoader> loader, std::shared_ptr<ModelDownloader> downloader)
    : downloader_(std::move(downloader)), loader_(std::move(loader)), coordinator_(std::make_unique<LoadModelsCoordinator>()) {}

// Defined here because the unique_ptr needs the complete LoadModelsCoordinator to destroy it, and
// the header only declares that class.
ModelManager::~ModelManager() = default;

ModelState ModelManager::modelState() const {
    std::lock_guard lock(stateMutex_);
    return modelState_;
}

ModelManager::StateCallback ModelManager::modelStateCallback() const {
    std::lock_guard lock(stateMutex_);
    return modelStateCallback_;
}

void ModelManager::setModelStateCallback(StateCallback callback) {
    std::lock_guard lock(stateMutex_);
    modelStateCallback_ = std::move(callback);
}

std::optional<fs::path> ModelManager::modelPath() const {
    std::lock_guard lock(stateMutex_);
    return modelPath_;
}

// Asks the loader on each call, whatever the state; modelPath() is instead what the last download
// step recorded.
std::optional<fs::path> ModelManager::modelFolder() const {
    if (auto folder = loader_->modelFolder()) return fs::path(*folder);
    return std::nullopt;
}

bool ModelManager::isAvailable() const {
    // One snapshot serves all three comparisons, so a change made meanwhile by another thread
    // cannot mix two states.
    const ModelState state = modelState();
    return state == ModelState::loading || state == ModelState::loaded || state == ModelState::downloaded;
}

bool ModelManager::isLoaded() const { return modelState() == ModelState::loaded; }

const std::string& ModelManager::loggerName() {
    // typeid on a polymorphic object gives the dynamic type, so a subclass logs under its own
    // name. The name is worked out once and then stays fixed, which lets callers keep the
    // reference.
    std::call_once(loggerNameOnce_, [this] { loggerName_ = unqualifiedName(typeid(*this)); });
    return loggerName_;
}

void ModelManager::setState(ModelState state) {
    ModelState old;
    StateCallback callback;
    {
        std::lock_guard lock(stateMutex_);
        old = modelState_;
        modelState_ = state;
        // The callback is copied under the lock and called after it is released: stateMutex_ is
        // not recursive, so a callback that reads modelState() would otherwise block itself.
        // Setting the same state again notifies nobody.
        if (old != state) callback = modelStateCallback_;
    }
    if (callback) callback(old, state);
}

std::string ModelManager::modelPathForLoad() const {
    if (auto path = modelPath()) return path->string();
    if (auto folder = loader_->modelFolder()) return *folder;
    throw QuarnelCoreError::invalidConfiguration("No model path available. Call downloadModels() first, or provide modelFolder.");
}

void ModelManager::downloadModels(const ProgressCallback& progressCallback) {
    std::lock_guard operation(operationMutex_);
    downloadLocked(progressCallback);
}

// The caller must hold operationMutex_. Any state but unloaded counts as nothing to do and returns
// without an error.
void ModelManager::downloadLocked(const ProgressCallback& progressCallback) {
    const std::string& name = loggerName();
    const ModelState state = modelState();
    if (state != ModelState::unloaded) {
        Logging::debug("[" + name + "] Models already downloaded (state: " + std::string(description(state)) + "), skipping download");
        return;
    }
    if (auto folder = loader_->modelFolder()) {
        Logging::debug("[" + name + "] modelFolder is set, skipping download");
        {
            std::lock_guard lock(stateMutex_);
            // The path is stored before the state changes, so a callback told of "downloaded" can
            // already read modelPath().
            modelPath_ = fs::path(*folder);
        }
        setState(ModelState::downloaded);
        return;
    }
    Logging::info("[" + name + "] Starting download process...");
    setState(ModelState::downloading);
    std::string path;
    try {
        path = loader_->downloadModels(*downloader_, progressCallback);
    } catch (...) {
        const auto error = std::current_exception();
        // Back to unloaded, so that a later call may try the download again.
        setState(ModelState::unloaded);
        Logging::error("[" + name + "] Failed to download models: " + errorText(error));
        throw;
    }
    {
        std::lock_guard lock(stateMutex_);
        modelPath_ = fs::path(path);
    }
    setState(ModelState::downloaded);
    Logging::info("[" + name + "] Models downloaded to " + path);
}

void ModelManager::prewarmModels() {
    std::lock_guard operation(operationMutex_);
    const std::string& name = loggerName();
    if (modelState() == ModelState::unloaded) downloadLocked({});
    // Taken after the download step, which records the path when it succeeds.
    const std::string path = modelPathForLoad();
    // Read again because a state callback may have run further operations during the download. If
    // it called loadModels() on "downloaded", the state here is already loaded and prewarming is
    // refused below.
    const ModelState state = modelState();
    if (state == ModelState::prewarmed) {
        Logging::debug("[" + name + "] Models already prewarmed, skipping");
        return;
    }
    if (state != ModelState::downloaded)
        throw QuarnelCoreError::invalidConfiguration("Cannot prewarm in state: " + std::string(description(state)));
    setState(ModelState::prewarming);
    try {
        loader_->loadModels(path, true);
    } catch (...) {
        const auto error = std::current_exception();
        setState(ModelState::unloaded);
        Logging::error("[" + name + "] Failed to prewarm models: " + errorText(error));
        throw;
    }
    setState(ModelState::prewarmed);
    Logging::info("[" + name + "] Models prewarmed successfully");
}

void ModelManager::loadModels() {
    std::lock_guard operation(operationMutex_);
    const std::string& name = loggerName();
    if (modelState() == ModelState::unloaded) downloadLocked({});
    const std::string path = modelPathForLoad();
    // Read after the download for the same reason: a callback may already have loaded the models,
    // and then the load is skipped.
    const ModelState state = modelState();
    if (state == ModelState::loaded) {
        Logging::debug("[" + name + "] Models already loaded, skipping");
        return;
    }
    // Prewarming is optional, so both downloaded and prewarmed lead on to loading.
    if (state != ModelState::downloaded && state != ModelState::prewarmed)
        throw QuarnelCoreError::invalidConfiguration("Cannot load in state: " + std::string(description(state)));
    setState(ModelState::loading);
    try {
        loader_->loadModels(path, false);
    } catch (...) {
        const auto error = std::current_exception();
        // After a failed load the next attempt starts from unloaded and so passes through the
        // download step again.
        setState(ModelState::unloaded);
        Logging::error("[" + name + "] Failed to load models: " + errorText(error));
        throw;
    }
    setState(ModelState::loaded);
    Logging::info("[" + name + "] Models loaded successfully");
}

void ModelManager::unloadModels() {
    std::lock_guard operation(operationMutex_);
    const ModelState state = modelState();
    // In other states there is nothing to release, and the call returns silently.
    if (state != ModelState::loaded && state != ModelState::prewarmed) return;
    setState(ModelState::unloading);
    // Declared noexcept by the loader, so no path is needed for leaving the unloading state on
    // failure. modelPath_ keeps its value.
    loader_->unloadModels();
    setState(ModelState::unloaded);
}

void ModelManager::ensureModelsLoaded() {
    // Fast path that avoids starting a thread when the models are already loaded.
    if (modelState() == ModelState::loaded) return;
    coordinator_->run([this] {
        // Checked again inside the shared run, since another load may have finished after the
        // caller's first check. The operations run on the coordinator's thread, and so do the
        // state callbacks they cause.
        if (modelState() == ModelState::loaded) return;
        downloadModels();
        loadModels();
    });
}

} // namespace quarnel
