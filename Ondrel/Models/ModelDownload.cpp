/*
 * Finds a model folder in a hub repository by pattern, downloads it, and joins the repository's
 * device catalogue with this machine's hardware identifier to tell which models can run here. A
 * download lists files first and starts fetching only when exactly one top-level folder is left,
 * so an ambiguous name costs listings, not a large transfer. The catalogue calls go through
 * fetchModelSupportConfig, which turns standard exceptions into the built-in catalogue, while
 * download lets its errors reach the caller. No data passes from one call to the next, so they can
 * be made in any order.
 */
#include "Ondrel/Models/ModelDownload.h"

#include "Ondrel/Core/Constants.h"
#include "Ondrel/Models/ModelUtilities+Tokenizer.h"
#include "Ondrel/Core/WhisperError.h"
#include "Platform/Foundation/Json.h"
#include "QuarnelCore/Logging.h"
#include "QuarnelCore/SystemInfo.h"

#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace ondrel {

namespace {

using quarnel::Logging;
namespace hub = platform::hub;

// Listings and snapshots share this revision, so a name picked from a listing is looked up again
// at the same place.
constexpr const char* kRevision = "main";

hub::HubClient makeClient(const std::optional<fs::path>& downloadBase, const std::optional<std::string>& token,
                          const std::string& endpoint, bool useBackgroundSession) {
    hub::HubSettings settings;
    settings.downloadBase = downloadBase;
    settings.token = token;
    settings.endpoint = endpoint;
    settings.useBackgroundSession = useBackgroundSession;
    return hub::HubClient(std::move(settings));
}

// Adds plain quotes without escaping; the result is meant for log lines and error messages only.
std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// ["a", "b"]: how a list of texts reads in the log.
std::string listText(const std::vector<std::string>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) text += ", ";
        // Dumping each item as JSON supplies quotes and escapes, so a name with a comma in it
        // still reads as one item.
        text += platform::foundation::dumpJson(platform::foundation::Json(items[i]));
    }
    return text + "]";
}

// The distinct first path components of the listing.
std::set<std::string> folderNames(const std::vector<std::string>& paths) {
    std::set<std::string> folders;
    // Without a slash, find gives npos and the whole path is taken, so a top-level file counts
    // under its own name. The set folds the many files of one folder into one entry: "a/x" and
    // "a/y/z" give just "a".
    for (const auto& path : paths) folders.insert(path.substr(0, path.find('/')));
    return folders;
}

// Binary mode keeps the bytes as they are on disk. An empty file yields an empty text, which then
// fails in the JSON parser rather than here; in fetchModelSupportConfig both kinds of failure end
// in the built-in catalogue.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + path.string());
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

} // namespace

std::string ModelDownload::defaultEndpoint() { return std::string(Constants::defaultRemoteEndpoint); }

std::string ModelDownload::defaultRemoteConfigName() { return std::string(Constants::defaultRemoteConfigName); }

fs::path ModelDownload::download(const std::string& variant, const std::optional<fs::path>& downloadBase,
                                 bool useBackgroundSession, const std::string& repo,
                                 const std::optional<std::string>& token, const std::string& endpoint,
                                 const ProgressCallback& progressCallback, std::stop_token stop) {
    const auto client = makeClient(downloadBase, token, endpoint, useBackgroundSession);
    const hub::Repo hubRepo{repo};
    try {
        auto search = [&](const std::string& pattern) {
            Logging::debug("Searching for models matching " + inQuotes(pattern) + " in " + hubRepo.description());
            return folderNames(client.listFiles(hubRepo, kRevision, {pattern}, stop));
        };
        std::string pattern = "*" + variant + "/*";
        auto folders = search(pattern);
        if (folders.size() != 1) {
            Logging::debug((folders.empty() ? "No models found matching " : "Multiple models found matching ") +
                           inQuotes(pattern));
            // Narrows an ambiguous result: "large-v3" fits both "openai_whisper-large-v3" and
            // "distil-whisper_distil-large-v3", and the added "openai" leaves the first. The
            // variable is overwritten on purpose, because the snapshot below must use the pattern
            // that led to the single folder.
            pattern = "*openai*" + variant + "/*";
            folders = search(pattern);
            if (folders.size() != 1) {
                auto error = WhisperError::modelsUnavailable(std::string(folders.empty() ? "No" : "Multiple") +
                                                             " models found matching " + inQuotes(pattern) + " in " +
                                                             hubRepo.description());
                Logging::debug(error.what());
                throw error;
            }
        }
        // Both ways to this point leave exactly one folder in the set, so begin() is valid.
        const std::string folder = *folders.begin();
        Logging::debug("Downloading model " + folder + "...");
        auto onProgress = [&](const hub::Progress& progress) {
            Logging::debug(progress);
            // Calling an empty std::function throws std::bad_function_call, so the default
            // callback has to be skipped.
            if (progressCallback) progressCallback(progress);
        };
        fs::path repoFolder = client.snapshot(hubRepo, kRevision, {pattern}, onProgress, stop);
        return repoFolder / folder;
    } catch (const WhisperError&) {
        // This error was already logged where it was built, so it moves on without a second log
        // line.
        throw;
    } catch (const std::exception& error) {
        Logging::debug(error.what());
        throw;
    }
}

ModelSupportConfig ModelDownload::fetchModelSupportConfig(const std::string& repo,
                                                          const std::optional<fs::path>& downloadBase,
                                                          const std::optional<std::string>& token,
                                                          const std::string& remoteConfigName,
                                                          const std::string& endpoint) {
    // Refers to a static object, so it is still valid in the handler below. Returning it makes a
    // copy, which the caller may change without touching the shared catalogue.
    const auto& fallback = Constants::fallbackModelSupportConfig();
    try {
        const auto client = makeClient(downloadBase, token, endpoint, false);
        const hub::Repo hubRepo{repo};
        Logging::debug("Searching for config file matching " + inQuotes(remoteConfigName) + " in " + repo);
        // The file name serves as a pattern, which is why several files can match it.
        auto names = client.listFiles(hubRepo, kRevision, {remoteConfigName});
        if (names.empty()) {
            Logging::info("No config files found matching " + inQuotes(remoteConfigName) + " in " + repo +
                          ", using fallback");
            return fallback;
        }
        if (names.size() > 1) {
            Logging::info("Multiple config files found (" + std::to_string(names.size()) + "): " + listText(names) +
                          ". Using first matching file: " + names.front());
        }
        const std::string& name = names.front();
        // Asks for the chosen path, not the original pattern, so other matching files are not
        // requested.
        fs::path folder = client.snapshot(hubRepo, kRevision, {name});
        return ModelSupportConfig::decode(readFile(folder / fs::path(name)));
    } catch (const std::exception& error) {
        Logging::error("Fetch model support config failed with error: " + std::string(error.what()));
        return fallback;
    }
}

ModelSupport ModelDownload::recommendedModels() {
    const std::string& device = quarnel::ProcessInfo::hwModel();
    Logging::debug("Running on " + device);
    return Constants::fallbackModelSupportConfig().modelSupport(device);
}

ModelSupport ModelDownload::recommendedRemoteModels(const std::string& repo, const std::optional<fs::path>& downloadBase,
                                                    const std::optional<std::string>& token,
                                                    const std::string& remoteConfigName, const std::string& endpoint) {
    // A failed fetch can't be seen from the result: it is then the same as that of
    // recommendedModels.
    auto config = fetchModelSupportConfig(repo, downloadBase, token, remoteConfigName, endpoint);
    return config.modelSupport(quarnel::ProcessInfo::hwModel());
}

std::vector<std::string> ModelDownload::fetchAvailableModels(const std::string& repo,
                                                             const std::vector<std::string>& matching,
                                                             const std::optional<fs::path>& downloadBase,
                                                             const std::optional<std::string>& token,
                                                             const std::string& remoteConfigName,
                                                             const std::string& endpoint) {
    auto config = fetchModelSupportConfig(repo, downloadBase, token, remoteConfigName, endpoint);
    auto supported = config.modelSupport(quarnel::ProcessInfo::hwModel()).supported;
    // Overlapping globs such as "*tiny*" and "*" would yield a name twice; the set keeps it once.
    // Its alphabetical order doesn't last, since formatModelFiles sorts by variant and also drops
    // names that fit no known one. With no globs the result is empty.
    std::set<std::string> names;
    for (const auto& glob : matching) {
        for (const auto& name : quarnel::matching(supported, glob)) names.insert(name);
    }
    return ModelUtilities::formatModelFiles(std::vector<std::string>(names.begin(), names.end()));
}

} // namespace ondrel
