/*
 * Downloads a checkpoint, converts it into a hidden sibling folder and swaps that into place.
 * Failures and stop requests leave by exception through one cleanup path, so the target is touched
 * only after a complete conversion.
 */
#include "Murmelo/Translation/PairDownloader.h"

#include "Murmelo/Translation/PairModel.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Hub/HubClient.h"
#include "Platform/ML/runtime/stages/TranslationCheckpoint.h"

namespace murmelo {

namespace fs = std::filesystem;
namespace hub = platform::hub;

fs::path PairDownloader::download(const TranslationCatalogue::Pair& pair, const fs::path& modelsFolder,
                                  const std::optional<std::string>& endpoint, std::stop_token stop) {
    hub::HubSettings settings;
    settings.downloadBase = modelsFolder;
    settings.endpoint = endpoint;
    const hub::HubClient client(settings);
    const hub::Repo repo{pair.repository};
    const fs::path checkpoint = client.localRepoFolder(repo);
    const fs::path target = PairModel::folder(modelsFolder, pair);
    const fs::path partial = target.parent_path() / ("." + pair.folderName() + ".partial");
    const std::string revision(TranslationCatalogue::revision);
    try {
        fs::create_directories(target.parent_path());
        // Clears what an interrupted run may have left, so the conversion does not mix with old
        // files.
        fs::remove_all(partial);
        client.snapshot(repo, revision, {"config.json", "source.spm", "target.spm", "vocab.json"}, {}, stop);
        client.snapshot(repo, revision, {"model.safetensors"}, {}, stop);
        for (const char* file : {"config.json", "model.safetensors", "source.spm", "target.spm", "vocab.json"}) {
            if (!fs::exists(checkpoint / file)) throw std::runtime_error("The hub's " + pair.repository + " holds no " + file);
        }
        platform::dispatch::checkCancellation(stop);
        platform::ml::runtime::convertTranslationCheckpoint(checkpoint, partial);
        // Last point where a stop is honoured; beyond it the old model is replaced.
        platform::dispatch::checkCancellation(stop);
        // The old folder goes first because a rename does not replace a non-empty directory. Both
        // paths share a parent, so the rename need not copy the model.
        fs::remove_all(target);
        fs::rename(partial, target);
    } catch (...) {
        // The error_code overloads keep a failed cleanup from replacing the exception being
        // rethrown.
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        fs::remove_all(checkpoint, ignored);
        throw;
    }
    std::error_code ignored;
    fs::remove_all(checkpoint, ignored);
    return target;
}

} // namespace murmelo
