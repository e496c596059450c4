#pragma once
// The support library's model downloader, for clients that keep models in a hub repository laid
// out as <name>/<version>/<variant>/<model files>. It finds a model file in a local model folder,
// then in the local repository copy, and downloads into that copy on demand; it lists repository
// files by glob and reports where the local copy lives. All network and cache work goes through
// platform::hub::HubClient; a fresh client is made for every operation.
//
// Thread contract: the downloader holds only its fixed configuration, so one object may serve
// many threads at once. Every operation blocks on the caller's thread; the state and progress
// callbacks run on that thread too.
#include "Platform/Hub/HubClient.h"
#include "Platform/ML/MLModel.h"
#include "QuarnelCore/ModelState.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace quarnel {

struct ModelDownloadConfig {
    ModelDownloadConfig(std::optional<std::string> downloadBase, std::string modelRepo, std::optional<std::string> modelToken,
                        std::optional<std::string> modelFolder, bool useBackgroundSession, std::string endpoint,
                        std::string revision)
        : downloadBase(std::move(downloadBase)), modelRepo(std::move(modelRepo)), modelToken(std::move(modelToken)),
          modelFolder(std::move(modelFolder)), useBackgroundSession(useBackgroundSession), endpoint(std::move(endpoint)),
          revision(std::move(revision)) {}

    std::optional<std::string> downloadBase; // the client's cache folder; absent: the client's default
    std::string modelRepo;                   // "owner/name"
    std::optional<std::string> modelToken;   // handed to the client, never logged
    std::optional<std::string> modelFolder;  // a local folder of models, searched before the cache
    bool useBackgroundSession;
    std::string endpoint;                    // the hub's address
    std::string revision;                    // branch, tag or commit
};

// One model in the repository: the folder <name>[/<version>[/<variant>]].
struct ModelInfo {
    ModelInfo(std::optional<std::string> version, std::optional<std::string> variant, std::string name,
              platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all)
        : version(std::move(version)), variant(std::move(variant)), name(std::move(name)), computeUnits(computeUnits) {}

    std::optional<std::string> version;
    std::optional<std::string> variant;
    std::string name;
    platform::ml::MLComputeUnits computeUnits;

    // "<name>/<version or *>/<variant or *>/*".
    std::string downloadPattern() const;
    // The name, then version and variant where present, joined with "/".
    std::string description() const;
    // "ModelInfo(name: n, version: v|nil, variant: v|nil, computeUnit: cpuOnly|cpuAndGPU|all|cpuAndNeuralEngine|unknown)".
    std::string debugDescription() const;
    // The model's folder below a model folder or a repository copy.
    std::filesystem::path modelURL(const std::filesystem::path& baseURL) const;
    // The folder that contains the nearest folder named `name` on the way up from the URL; absent
    // when there is none (a URL of fewer than two components never has one).
    std::optional<std::filesystem::path> findBaseFolder(const std::filesystem::path& url) const;
};

class ModelDownloaderError : public std::runtime_error {
public:
    enum class Kind { modelUnavailable };
    static ModelDownloaderError modelUnavailable(std::string message) {
        return ModelDownloaderError(Kind::modelUnavailable, std::move(message));
    }
    Kind kind() const { return kind_; }
    std::string errorDescription() const { return what(); }

private:
    ModelDownloaderError(Kind kind, std::string message) : std::runtime_error(std::move(message)), kind_(kind) {}
    Kind kind_;
};

class ModelDownloader {
public:
    using StateCallback = std::function<void(ModelState)>;
    using ProgressCallback = platform::hub::ProgressHandler;
    using Path = std::filesystem::path;

    explicit ModelDownloader(ModelDownloadConfig config);
    // No download base and no model folder.
    ModelDownloader(std::string endpoint, std::string repoName, std::optional<std::string> modelToken, std::string revision,
                    bool useBackgroundSession);
    virtual ~ModelDownloader() = default;

    const ModelDownloadConfig& config() const { return config_; }

    // A snapshot of the model's folder; returns the local repository root. With the offline flag
    // true, answers from the local copy only and throws modelUnavailable when it lists nothing.
    // Hub errors pass through unchanged.
    virtual Path downloadModel(const ModelInfo& modelInfo, const std::optional<Path>& downloadBase = std::nullopt,
                               std::optional<bool> useOfflineMode = std::nullopt, std::stop_token stop = {});
    // The local repository root; no network.
    virtual Path localRepoLocation(const std::optional<Path>& downloadBase = std::nullopt) const;
    // The model file: from the model folder, else the cache, else (with `download`) a download.
    // The callback hears downloading/downloaded only on the cache and download paths.
    virtual Path resolveModel(const std::string& name, const ModelInfo& modelInfo, const std::optional<Path>& modelFolder,
                              const std::optional<Path>& downloadBase, bool download, const StateCallback& modelStateCallback = {},
                              std::stop_token stop = {});
    // resolveModel's path as text.
    virtual std::string resolveModelPath(const std::string& name, const ModelInfo& modelInfo, const std::optional<Path>& modelFolder,
                                         const std::optional<Path>& downloadBase, bool download,
                                         const StateCallback& modelStateCallback = {}, std::stop_token stop = {});
    // The local root when every pattern is present there, else a snapshot of all patterns (or,
    // without `download`, modelUnavailable).
    virtual Path resolveRepo(const std::vector<std::string>& patterns, const std::optional<Path>& downloadBase, bool download,
                             const ProgressCallback& progressCallback = {}, std::stop_token stop = {});
    // Repository-relative paths matching the patterns, as the hub lists them.
    virtual std::vector<std::string> fetchFilenames(const std::vector<std::string>& patterns,
                                                    const std::optional<Path>& downloadBase = std::nullopt, std::stop_token stop = {});
    // The model file in the folder when something exists at its path.
    virtual std::optional<Path> modelURLIfExists(const Path& folder, const std::string& name) const;

private:
    bool patternsExistLocally(const std::vector<std::string>& patterns, const Path& root) const;
    std::optional<Path> baseFolder(const std::optional<Path>& downloadBase) const;
    platform::hub::HubClient client(const std::optional<Path>& base, std::optional<bool> offline = std::nullopt) const;

    const ModelDownloadConfig config_;
};

} // namespace quarnel
