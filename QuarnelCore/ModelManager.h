#pragma once
// The support library's keeper of one set of models: decides when they are downloaded,
// prewarmed, loaded or unloaded, keeps and reports their ModelState, refuses steps that do not fit
// the state, and lets concurrent ensureModelsLoaded() callers share one download-and-load. The
// work itself is the client's ModelLoader.
//
// Thread contract: any thread may call in. Readers (modelState, modelPath, isLoaded, ...) take a
// short lock and never wait for work. The life-cycle operations run one at a time (an operation
// started while another runs waits for it), on the calling thread; the state callback runs on
// that thread, in the middle of the operation, without the manager's locks held except the one
// that serialises operations (so it may read the manager, and even start an operation itself).
#include "QuarnelCore/ModelDownloader.h"
#include "QuarnelCore/ModelState.h"

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quarnel {

// Only classes adopt it; the manager holds it by shared_ptr.
class ModelLoader {
public:
    using ProgressCallback = ModelDownloader::ProgressCallback;
    virtual ~ModelLoader() = default;
    // A folder that already holds the models: no download is ever asked for.
    virtual std::optional<std::string> modelFolder() const = 0;
    // Returns the folder of the downloaded models.
    virtual std::string downloadModels(ModelDownloader& downloader, const ProgressCallback& progressCallback) = 0;
    // prewarmMode: prewarm only; otherwise load for use.
    virtual void loadModels(const std::string& path, bool prewarmMode) = 0;
    virtual void unloadModels() noexcept = 0;
};

class ModelManager {
public:
    using StateCallback = std::function<void(ModelState oldState, ModelState newState)>;
    using ProgressCallback = ModelDownloader::ProgressCallback;

    ModelManager(std::shared_ptr<ModelLoader> loader, std::shared_ptr<ModelDownloader> downloader);
    virtual ~ModelManager();
    ModelManager(const ModelManager&) = delete;
    ModelManager& operator=(const ModelManager&) = delete;

    ModelState modelState() const;
    StateCallback modelStateCallback() const;
    void setModelStateCallback(StateCallback callback);
    std::optional<std::filesystem::path> modelPath() const;
    // The loader's folder, as a path.
    std::optional<std::filesystem::path> modelFolder() const;
    // loading, loaded, downloaded.
    bool isAvailable() const;
    bool isLoaded() const;

    // Returns once the models are loaded; callers that overlap share one download-and-load and
    // all see its outcome (the same error when it failed).
    void ensureModelsLoaded();
    // From unloaded only: finds or downloads the models and sets modelPath.
    void downloadModels(const ProgressCallback& progressCallback = {});
    void prewarmModels();
    void loadModels();
    void unloadModels();

private:
    class LoadModelsCoordinator;

    void downloadLocked(const ProgressCallback& progressCallback);
    void setState(ModelState state);
    std::string modelPathForLoad() const;
    const std::string& loggerName();

    std::shared_ptr<ModelDownloader> downloader_;
    std::shared_ptr<ModelLoader> loader_;
    std::unique_ptr<LoadModelsCoordinator> coordinator_;

    // Serialises the life-cycle operations; recursive so that a state callback may start one.
    std::recursive_mutex operationMutex_;
    // Guards the fields below; held only to read or write them.
    mutable std::mutex stateMutex_;
    ModelState modelState_ = ModelState::unloaded;
    StateCallback modelStateCallback_;
    std::optional<std::filesystem::path> modelPath_;
    std::once_flag loggerNameOnce_;
    std::string loggerName_;
};

} // namespace quarnel
