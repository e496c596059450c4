/*
 * Fetches a variant's public checkpoint and converts it into the folder the engine loads.
 * download() gets the small files, then the weights, checks that the files it requires arrived,
 * converts into the hidden partial folder and renames that into place. While the conversion runs,
 * a helper thread measures the partial folder's growth to report progress. Any exception after the
 * paths are set goes through one catch block that cleans up and rethrows, so the steps need no
 * cleanup of their own.
 */
#include "Murmelo/Live/CheckpointDownloader.h"

#include "MurmeloCore/Live/WhisperModelRules.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Hub/HubClient.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/runtime/stages/WhisperCheckpoint.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace murmelo {

namespace fs = std::filesystem;
namespace hub = platform::hub;

namespace {

// Bytes of every file under the folder; a missing folder holds none.
uint64_t bytesUnder(const fs::path& folder) {
    // Runs while the conversion is writing, so a file whose size cannot be read is skipped, and an
    // error in the walk ends it with the total so far.
    uint64_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const auto size = it->file_size(sizeError);
            if (!sizeError) total += size;
        }
    }
    return total;
}

// What the conversion writes for these weights: every element in half precision.
uint64_t expectedOutputBytes(const fs::path& weightsFile) {
    // Counts elements rather than halving the file, so the stored precision does not matter: a
    // tensor of 1000 elements counts 2000 bytes. If the weights cannot be read, half the file size
    // stands in, which is right for four-byte elements; 0 means unknown.
    try {
        const auto weights = platform::ml::WeightSet::read(weightsFile);
        uint64_t total = 0;
        for (const auto& name : weights->names()) total += static_cast<uint64_t>(weights->tensor(name).count()) * 2;
        return total;
    } catch (const std::exception&) {
        std::error_code error;
        const auto size = fs::file_size(weightsFile, error);
        return error ? 0 : size / 2;
    }
}

// The model writer does not say why a write failed; a volume with next to nothing left after the
// failure is the likely reason.
bool volumeIsFull(const fs::path& folder) {
    // When the volume cannot be queried the answer is false, so the caller passes on the
    // conversion's own error.
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return false;
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize) < (1u << 20);
}

} // namespace

CheckpointDownloader::CheckpointDownloader(std::optional<std::string> endpoint) : endpoint_(std::move(endpoint)) {}

fs::path CheckpointDownloader::download(const std::string& variant, const fs::path& modelsFolder,
                                        const Progress& progress, std::stop_token stop) {
    auto report = [&](double fraction) {
        if (progress) progress(std::clamp(fraction, 0.0, 1.0));
    };
    // Checked before any folder is touched, so an unknown variant leaves the disk as it was.
    const auto repoId = WhisperModelRules::checkpointRepository(variant);
    if (!repoId) throw std::runtime_error("No public checkpoint is known for the model " + variant);

    hub::HubSettings settings;
    settings.downloadBase = modelsFolder;
    settings.endpoint = endpoint_;
    const hub::HubClient client(settings);
    const hub::Repo checkpointRepo{*repoId};
    const fs::path checkpoint = client.localRepoFolder(checkpointRepo);
    const fs::path variants = client.localRepoFolder(hub::Repo{std::string(WhisperModelRules::repository)});
    const fs::path target = variants / variant;
    // Beside the target, so the final rename stays within one parent folder and needs no copying.
    const fs::path partial = variants / ("." + variant + ".partial");

    try {
        // Clears what an interrupted earlier run left behind; old files would also be counted as
        // progress by bytesUnder().
        fs::remove_all(partial);
        client.snapshot(checkpointRepo, "main",
                        {"config.json", "generation_config.json", "tokenizer.json", "tokenizer_config.json"}, {}, stop);
        report(0.01);
        client.snapshot(
            checkpointRepo, "main", {"model.safetensors"},
            [&](const hub::Progress& done) {
                // An unknown total is skipped to avoid dividing by zero. With half the weights
                // fetched the report is 0.01 + 0.89 * 0.5 = 0.455.
                if (done.currentFileTotal > 0) {
                    report(0.01 + 0.89 * static_cast<double>(done.currentFileBytes) / static_cast<double>(done.currentFileTotal));
                }
            },
            stop);
        for (const char* file : {"config.json", "model.safetensors"}) {
            if (!fs::exists(checkpoint / file)) throw std::runtime_error("The hub's " + *repoId + " holds no " + file);
        }
        report(0.9);
        // The conversion is not given the stop token, so a stop request is looked at just before
        // and just after it.
        platform::dispatch::checkCancellation(stop);

        const uint64_t expected = expectedOutputBytes(checkpoint / "model.safetensors");
        {
            // Leaving this block stops and joins the thread, also when the conversion throws. So
            // no late report follows the final 1.0, and nobody is walking the partial folder when
            // it is renamed or removed.
            std::jthread watcher([&](std::stop_token watch) {
                std::mutex mutex;
                std::condition_variable_any wake;
                std::unique_lock sleeping(mutex);
                while (!watch.stop_requested()) {
                    // The predicate stays false, so the wait ends after half a second or at once
                    // on a stop. The mutex guards no data; the wait just requires one.
                    wake.wait_for(sleeping, watch, std::chrono::milliseconds(500), [] { return false; });
                    // An expected size of 0 would be a division by zero, so progress then rests at
                    // 0.9 until the end.
                    if (watch.stop_requested() || expected == 0) break;
                    const double written = static_cast<double>(bytesUnder(partial)) / static_cast<double>(expected);
                    report(0.9 + 0.1 * std::min(written, 1.0));
                }
            });
            try {
                platform::ml::runtime::convertWhisperCheckpoint(checkpoint, partial);
            } catch (const std::exception& error) {
                if (volumeIsFull(variants)) {
                    // Keeps the original message but adds an error code by which a caller can
                    // recognise a full disk.
                    throw fs::filesystem_error(error.what(), partial, std::make_error_code(std::errc::no_space_on_device));
                }
                throw;
            }
        }
        platform::dispatch::checkCancellation(stop);
        // A rename cannot replace a folder that has files in it. The old model is removed this
        // late so that it survives a failed fetch or conversion.
        fs::remove_all(target);
        fs::rename(partial, target);
    } catch (...) {
        // Cleanup errors go into a code that is dropped, so they cannot replace the exception
        // being rethrown.
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        fs::remove_all(checkpoint, ignored);
        throw;
    }
    // The converted folder holds the weights now; the tokenizer and configuration stay.
    std::error_code ignored;
    // The model is already in place, so failing to delete the weights costs disk space but does
    // not fail the download.
    fs::remove(checkpoint / "model.safetensors", ignored);
    report(1.0);
    return target;
}

} // namespace murmelo
