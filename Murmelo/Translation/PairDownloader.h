#pragma once
// Fetches a pair's public checkpoint from the model hub (config.json, source.spm, target.spm,
// vocab.json, then model.safetensors) into the hub client's layout under the models folder and
// converts it into the pair's folder (PairModel::folder). The conversion writes into
// ".<pair>.partial" beside it and renames it into place when complete; on a failure or a stop
// request what was fetched and converted is removed. After success the checkpoint is removed.
//
// Thread contract: blocks its caller (a worker thread); one download per pair at a time.
#include "MurmeloCore/Translation/TranslationCatalogue.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace murmelo {

struct PairDownloader {
    // endpoint absent: the hub client's default address. Returns the pair's folder; throws.
    static std::filesystem::path download(const TranslationCatalogue::Pair& pair, const std::filesystem::path& modelsFolder,
                                          const std::optional<std::string>& endpoint, std::stop_token stop);
};

} // namespace murmelo
