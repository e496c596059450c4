/*
 * Finds model files locally or fetches them from a hub repository. ModelInfo turns a name, version
 * and variant into a glob for the hub and a folder path on disk. resolveModel tries the model
 * folder, then an offline downloadModel, then an online one, and tests each result with
 * modelURLIfExists. resolveRepo works on whole patterns instead and goes to the hub only when
 * patternsExistLocally says no. Operations that need the hub build their client from the fixed
 * configuration and the chosen base folder.
 */
#include "QuarnelCore/ModelDownloader.h"

#include "QuarnelCore/Logging.h"
#include "QuarnelCore/ModelFiles.h"
#include "Platform/Dispatch/WorkerPool.h"

#include <system_error>

namespace quarnel {

namespace fs = std::filesystem;
using platform::hub::HubClient;
using platform::hub::HubSettings;
using platform::hub::Repo;

std::string ModelInfo::downloadPattern() const {
    return name + "/" + version.value_or("*") + "/" + variant.value_or("*") + "/*";
}

std::string ModelInfo::description() const {
    std::string text = name;
    if (version) text += "/" + *version;
    if (variant) text += "/" + *variant;
    return text;
}

std::string ModelInfo::debugDescription() const {
    std::string units;
    switch (computeUnits) {
    case platform::ml::MLComputeUnits::cpuOnly: units = "cpuOnly"; break;
    case platform::ml::MLComputeUnits::cpuAndGPU: units = "cpuAndGPU"; break;
    case platform::ml::MLComputeUnits::all: units = "all"; break;
    case platform::ml::MLComputeUnits::cpuAndNeuralEngine: units = "cpuAndNeuralEngine"; break;
    default: units = "unknown"; break;
    }
    return "ModelInfo(name: " + name + ", version: " + version.value_or("nil") + ", variant: " + variant.value_or("nil") +
           ", computeUnit: " + units + ")";
}

// Absent parts are skipped, not replaced by "*", since the result must be a real path: base /r,
// name m and version v1 give /r/m/v1.
fs::path ModelInfo::modelURL(const fs::path& baseURL) const {
    fs::path url = baseURL / name;
    if (version) url /= *version;
    if (variant) url /= *variant;
    return url;
}

std::optional<fs::path> ModelInfo::findBaseFolder(const fs::path& url) const {
    // The root directory counts as a component, so "/" has one and "/a" has two.
    auto componentCount = [](const fs::path& p) { return static_cast<size_t>(std::distance(p.begin(), p.end())); };
    fs::path current = url;
    // A trailing separator leaves an empty last component; it names nothing.
    if (!current.empty() && !current.has_filename()) current = current.parent_path();
    if (componentCount(current) < 2) return std::nullopt;
    while (true) {
        // For /data/m/v1 and name m, v1 does not match, the parent /data/m does, and /data is
        // returned.
        if (current.filename() == name) return current.parent_path();
        current = current.parent_path();
        // Also what ends the loop: the parent of "/" is "/" itself, so climbing would never stop
        // without it. The first component of a path is therefore never matched.
        if (componentCount(current) < 2) return std::nullopt;
    }
}

ModelDownloader::ModelDownloader(ModelDownloadConfig config) : config_(std::move(config)) {}

ModelDownloader::ModelDownloader(std::string endpoint, std::string repoName, std::optional<std::string> modelToken,
                                 std::string revision, bool useBackgroundSession)
    : ModelDownloader(ModelDownloadConfig(std::nullopt, std::move(repoName), std::move(modelToken), std::nullopt,
                                          useBackgroundSession, std::move(endpoint), std::move(revision))) {}

// The caller's folder wins over the configured one. Passing a result back in yields the same
// result, so resolveModel and resolveRepo can hand theirs to methods that call this again.
std::optional<fs::path> ModelDownloader::baseFolder(const std::optional<fs::path>& downloadBase) const {
    if (downloadBase) return downloadBase;
    if (config_.downloadBase) return fs::path(*config_.downloadBase);
    return std::nullopt;
}

HubClient ModelDownloader::client(const std::optional<fs::path>& base, std::optional<bool> offline) const {
    HubSettings settings;
    settings.downloadBase = base;
    settings.token = config_.modelToken;
    settings.endpoint = config_.endpoint;
    settings.useBackgroundSession = config_.useBackgroundSession;
    // An absent flag means online.
    settings.offline = offline.value_or(false);
    return HubClient(std::move(settings));
}

fs::path ModelDownloader::downloadModel(const ModelInfo& modelInfo, const std::optional<fs::path>& downloadBase,
                                        std::optional<bool> useOfflineMode, std::stop_token stop) {
    const std::string pattern = modelInfo.downloadPattern();
    const HubClient hub = client(baseFolder(downloadBase), useOfflineMode);
    const Repo repo{config_.modelRepo};
    const bool offline = useOfflineMode.value_or(false);
    if (offline) {
        Logging::debug("[ModelDownloader] Searching for models matching \"" + pattern + "\" in " + repo.description());
        // Offline, an empty listing becomes modelUnavailable before snapshot is asked for
        // anything. Online, this check is skipped and snapshot is called directly.
        if (hub.listFiles(repo, config_.revision, {pattern}, stop).empty())
            throw ModelDownloaderError::modelUnavailable("No models found matching \"" + pattern + "\" in " + config_.modelRepo);
    }
    Logging::debug("[ModelDownloader] Downloading model " + pattern + " with offline mode: " + (offline ? "true" : "false"));
    return hub.snapshot(repo, config_.revision, {pattern}, [](const platform::hub::Progress&) {}, stop);
}

fs::path ModelDownloader::localRepoLocation(const std::optional<fs::path>& downloadBase) const {
    return client(baseFolder(downloadBase)).localRepoFolder(Repo{config_.modelRepo});
}

fs::path ModelDownloader::resolveModel(const std::string& name, const ModelInfo& modelInfo, const std::optional<fs::path>& modelFolder,
                                       const std::optional<fs::path>& downloadBase, bool download,
                                       const StateCallback& modelStateCallback, std::stop_token stop) {
    const auto report = [&](ModelState state) {
        if (modelStateCallback) modelStateCallback(state);
    };
    std::optional<fs::path> folder = modelFolder;
    // The configured folder is used only when the caller gives none; the two are not searched in
    // turn.
    if (!folder && config_.modelFolder) folder = fs::path(*config_.modelFolder);
    if (folder) {
        // A folder that lacks the file is no error: the search goes on to the cache. A hit returns
        // without any state report.
        if (auto found = modelURLIfExists(modelInfo.modelURL(*folder), name)) {
            Logging::debug("[ModelDownloader] Found " + name + " in model folder");
            return *found;
        }
    }

    const auto base = baseFolder(downloadBase);
    std::optional<fs::path> cached;
    try {
        // The offline flag is true, so this step looks in the local copy and a miss shows up as an
        // exception.
        cached = downloadModel(modelInfo, base, true, stop);
    } catch (const platform::dispatch::CancellationError&) {
        throw;
    } catch (...) {
        // Not in the cache: go on as if it were empty.
    }
    if (cached) {
        // Matching files in the cache do not prove that this model file is among them, so its path
        // is tested before the download is skipped.
        if (auto found = modelURLIfExists(modelInfo.modelURL(*cached), name)) {
            Logging::debug("[ModelDownloader] Found existing " + name + " in cache");
            report(ModelState::downloaded);
            return *found;
        }
    }

    if (!download) throw ModelDownloaderError::modelUnavailable("No model found for " + name + " (download disabled)");
    report(ModelState::downloading);
    // The absent flag makes this call online, and its errors are not caught, so they reach the
    // caller. The state callback has then heard downloading but not downloaded.
    const fs::path root = downloadModel(modelInfo, base, std::nullopt, stop);
    // A snapshot can succeed without containing this model, so downloaded is reported only once
    // the file is found.
    auto found = modelURLIfExists(modelInfo.modelURL(root), name);
    if (!found) throw ModelDownloaderError::modelUnavailable("No model found for " + name);
    Logging::debug("[ModelDownloader] Downloaded " + name);
    report(ModelState::downloaded);
    return *found;
}

std::string ModelDownloader::resolveModelPath(const std::string& name, const ModelInfo& modelInfo,
                                              const std::optional<fs::path>& modelFolder, const std::optional<fs::path>& downloadBase,
                                              bool download, const StateCallback& modelStateCallback, std::stop_token stop) {
    // The call is virtual, so a subclass that overrides resolveModel changes this result too.
    return resolveModel(name, modelInfo, modelFolder, downloadBase, download, modelStateCallback, stop).string();
}

std::optional<fs::path> ModelDownloader::modelURLIfExists(const fs::path& folder, const std::string& name) const {
    const fs::path url = detectModelURL(folder, name);
    std::error_code error;
    // The error_code overload does not throw on a file system error; an unreadable path counts as
    // absent.
    if (fs::exists(url, error)) return url;
    return std::nullopt;
}

fs::path ModelDownloader::resolveRepo(const std::vector<std::string>& patterns, const std::optional<fs::path>& downloadBase,
                                      bool download, const ProgressCallback& progressCallback, std::stop_token stop) {
    const auto base = baseFolder(downloadBase);
    // Uses the same base as the client below, so the folder checked is the one belonging to the
    // cache that a download fills.
    const fs::path root = localRepoLocation(base);
    // All or nothing: one absent pattern sends the full list to snapshot, including patterns
    // already present. An empty list counts as present and returns the root.
    if (patternsExistLocally(patterns, root)) {
        Logging::debug("[ModelDownloader] All models found in local cache at " + root.string());
        return root;
    }
    if (!download)
        throw ModelDownloaderError::modelUnavailable("No local models found for repo '" + config_.modelRepo +
                                                     "' and download is disabled.");
    const HubClient hub = client(base);
    Logging::info("[ModelDownloader] Downloading " + std::to_string(patterns.size()) + " model(s) from " + config_.modelRepo + "...");
    const fs::path downloaded = hub.snapshot(Repo{config_.modelRepo}, config_.revision, patterns,
                                             progressCallback ? progressCallback : [](const platform::hub::Progress&) {}, stop);
    Logging::info("[ModelDownloader] Download complete: " + downloaded.string());
    return downloaded;
}

std::vector<std::string> ModelDownloader::fetchFilenames(const std::vector<std::string>& patterns,
                                                         const std::optional<fs::path>& downloadBase, std::stop_token stop) {
    return client(baseFolder(downloadBase)).listFiles(Repo{config_.modelRepo}, config_.revision, patterns, stop);
}

bool ModelDownloader::patternsExistLocally(const std::vector<std::string>& patterns, const fs::path& root) const {
    for (const std::string& pattern : patterns) {
        std::vector<std::string> leading;
        size_t start = 0;
        while (start <= pattern.size()) {
            // Without a further slash, find returns npos and min cuts the piece at the end of the
            // pattern.
            const size_t end = std::min(pattern.find('/', start), pattern.size());
            std::string piece = pattern.substr(start, end - start);
            // Advanced before the continue, or an empty piece, as in "a//b", would repeat forever.
            // After the last piece it exceeds the size and ends the loop.
            start = end + 1;
            if (piece.empty()) continue;
            if (piece.find('*') != std::string::npos) break;
            leading.push_back(std::move(piece));
        }
        // A pattern such as "*" names no folder to look in, so it counts as absent.
        if (leading.empty()) return false;
        fs::path folder = root;
        for (const auto& piece : leading) folder /= piece;
        std::error_code error;
        if (!fs::is_directory(folder, error)) return false;
        fs::directory_iterator it(folder, error);
        // An unreadable folder is treated like an empty one.
        if (error || it == fs::directory_iterator()) return false;
    }
    return true;
}

} // namespace quarnel
