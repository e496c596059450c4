#pragma once
// A converted pair model (TextTranslator.mlmodelc with its tokenizer files) as a host's engine,
// and where pair models live: <models folder>/translation/<source>-<target>.
#include "Murmelo/Translation/TranslationHost.h"
#include "MurmeloCore/Translation/TranslationCatalogue.h"

#include <filesystem>

namespace murmelo {

struct PairModel {
    static std::filesystem::path folder(const std::filesystem::path& modelsFolder, const TranslationCatalogue::Pair& pair);
    // A folder that holds a converted model.
    static bool installed(const std::filesystem::path& folder);
    // Loads the model on the host's worker; the engine translates a batch in one call.
    static TranslationHost::EngineFactory engine(std::filesystem::path folder);
};

} // namespace murmelo
