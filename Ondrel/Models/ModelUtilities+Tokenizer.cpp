/*
 * Derives a model variant from tensor sizes, loads the tokenizer that belongs to a variant, and
 * reduces file listings to sorted model folder names. For a tokenizer, local folders are tried in
 * a fixed order and the first one with a data file decides: complete files are loaded, unreadable
 * ones raise an error, and a missing configuration leads to the download. formatModelFiles is
 * independent of this and works on names alone, without touching the disk.
 */
#include "Ondrel/Models/ModelUtilities+Tokenizer.h"

#include "Ondrel/Core/WhisperTokenizer.h"
#include "Platform/Hub/HubClient.h"
#include "Platform/Tokenizers/Tokenizer.h"
#include "QuarnelCore/Logging.h"

#include <algorithm>
#include <set>

namespace ondrel {

namespace fs = std::filesystem;
using quarnel::Logging;

namespace ModelUtilities {

// The vocabulary size picks the group and the encoder width the size within it: 51865 with 1280
// gives largev2, 51864 with 384 gives tinyEn. For 51866 the width is ignored. An unknown width
// falls back to the group's base model without a log line, whereas an unknown vocabulary is logged
// as an error.
ModelVariant detectVariant(int64_t logitsDim, int64_t encoderDim) {
    if (logitsDim == 51864) {
        switch (encoderDim) {
        case 384: return ModelVariant::tinyEn;
        case 512: return ModelVariant::baseEn;
        case 768: return ModelVariant::smallEn;
        case 1024: return ModelVariant::mediumEn;
        default: return ModelVariant::baseEn;
        }
    }
    if (logitsDim == 51866) return ModelVariant::largev3;
    if (logitsDim == 51865) {
        switch (encoderDim) {
        case 384: return ModelVariant::tiny;
        case 512: return ModelVariant::base;
        case 768: return ModelVariant::small;
        case 1024: return ModelVariant::medium;
        case 1280: return ModelVariant::largev2;
        default: return ModelVariant::base;
        }
    }
    Logging::error("Unrecognized vocabulary size: " + std::to_string(logitsDim) + ", defaulting to base variant");
    return ModelVariant::base;
}

std::string tokenizerNameForVariant(ModelVariant variant) {
    return "openai/whisper-" + std::string(variant.description());
}

std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant, const std::optional<fs::path>& tokenizerFolder,
                                                const std::vector<fs::path>& additionalSearchPaths,
                                                bool useBackgroundSession, std::stop_token stop) {
    namespace tokenizers = platform::tokenizers;
    const platform::hub::Repo repo{tokenizerNameForVariant(variant)};
    platform::hub::HubSettings settings;
    settings.downloadBase = tokenizerFolder;
    settings.useBackgroundSession = useBackgroundSession;
    const platform::hub::HubClient client(settings);
    const fs::path repoFolder = client.localRepoFolder(repo);

    // Order is priority: the hub client's own folder for this repository, then tokenizerFolder
    // itself, then the additional paths as given.
    std::vector<fs::path> searchPaths{repoFolder};
    if (tokenizerFolder) searchPaths.push_back(*tokenizerFolder);
    searchPaths.insert(searchPaths.end(), additionalSearchPaths.begin(), additionalSearchPaths.end());

    std::optional<fs::path> found;
    for (const fs::path& folder : searchPaths) {
        fs::path file = folder / tokenizers::kTokenizerDataFile;
        std::error_code ec;
        // With an error code, a folder that can't be examined counts as not found instead of
        // ending the search with an exception.
        bool exists = fs::exists(file, ec);
        Logging::debug("Checking for local tokenizer at " + file.string() + " - " + (exists ? "found" : "not found"));
        if (exists) {
            found = folder;
            // Later folders aren't considered, even if this one turns out to lack its
            // configuration.
            break;
        }
    }

    if (!found) {
        Logging::debug("No tokenizer found in any local search paths");
    } else {
        Logging::debug("Found local tokenizer at " + found->string());
        // A local tokenizer that fails to load is the answer: its error, not a download nobody asked for.
        try {
            for (const char* name : {tokenizers::kTokenizerDataFile, tokenizers::kTokenizerConfigFile}) {
                const fs::path file = *found / name;
                std::error_code ec;
                // A directory with the right name would pass the existence test above, so it is
                // turned down before any reading. A missing file is no error at this point; an
                // absent configuration is handled below.
                if (fs::exists(file, ec) && !fs::is_regular_file(file, ec)) {
                    throw tokenizers::TokenizerError("Cannot read tokenizer file " + file.string() + ": not a regular file");
                }
            }
            std::optional<tokenizers::TokenizerDocument> config = tokenizers::readTokenizerConfig(*found);
            if (!config) {
                // Left by an interrupted download: the download completes it.
                Logging::debug("Tokenizer configuration not found in local config");
            } else {
                auto tokenizer = tokenizers::Tokenizer::build(config, tokenizers::readTokenizerData(*found));
                Logging::debug("Loading tokenizer from " + found->string());
                return std::make_shared<WhisperTokenizerWrapper>(std::move(tokenizer), *found);
            }
        } catch (const std::exception& error) {
            Logging::debug(std::string("Error loading local tokenizer: ") + error.what());
            throw;
        }
    }

    Logging::debug("Downloading tokenizer from Hub at file://" + repoFolder.string());
    // Reached when no folder had the data file or when the one found had no configuration. Only
    // the two tokenizer files are requested, not the model weights in the same repository.
    fs::path downloaded = client.snapshot(repo, "main", {tokenizers::kTokenizerDataFile, tokenizers::kTokenizerConfigFile},
                                          {}, stop);
    auto tokenizer = tokenizers::Tokenizer::fromFolder(downloaded);
    return std::make_shared<WhisperTokenizerWrapper>(std::move(tokenizer), repoFolder);
}

std::vector<std::string> formatModelFiles(const std::vector<std::string>& modelFiles) {
    const auto& variants = ModelVariant::allCases();
    std::vector<std::string> filters;
    for (ModelVariant variant : variants) {
        std::string description(variant.description());
        // The slash makes a description match only at the end of a folder name: "tiny/" fits
        // "openai_whisper-tiny/" but not "openai_whisper-tiny.en/". Large models go without it, so
        // that names with a suffix, such as "openai_whisper-large-v3_turbo_954MB", are kept too.
        filters.push_back(description.find("large") == std::string::npos ? description + "/" : description);
    }

    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const std::string& path : modelFiles) {
        // The slash is added back even to a bare folder name, as fetchAvailableModels passes them,
        // because the filters may end in one. It is removed again before sorting.
        std::string name = path.substr(0, path.find('/')) + "/";
        bool kept = std::any_of(filters.begin(), filters.end(),
                                [&](const std::string& filter) { return name.find(filter) != std::string::npos; });
        if (kept && seen.insert(name).second) names.push_back(name);
    }
    for (std::string& name : names) {
        if (!name.empty() && name.back() == '/') name.pop_back();
    }

    // Ranks a name by the first variant whose description occurs in it, so the order of allCases
    // decides when one description is part of another. Names without a match would rank last.
    auto family = [&](const std::string& name) {
        for (size_t i = 0; i < variants.size(); ++i) {
            if (name.find(variants[i].description()) != std::string::npos) return i;
        }
        return variants.size();
    };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        size_t ka = family(a), kb = family(b);
        // Within one variant the names sort alphabetically. As they are unique, the result doesn't
        // depend on the input order, although std::sort isn't stable.
        return ka != kb ? ka < kb : a < b;
    });
    return names;
}

} // namespace ModelUtilities

std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant, const std::optional<fs::path>& tokenizerFolder,
                                                bool useBackgroundSession, std::stop_token stop) {
    // Passes no additional paths, so only the hub client's folder and tokenizerFolder are searched
    // before downloading.
    return ModelUtilities::loadTokenizer(variant, tokenizerFolder, {}, useBackgroundSession, stop);
}

} // namespace ondrel
