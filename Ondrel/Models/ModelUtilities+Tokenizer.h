#pragma once
// The model utilities that connect loaded models to their tokenizer: variant detection from the
// models' sizes, the tokenizer repository of a variant, tokenizer loading (local folders first,
// then the model repository) and the model folder names of a repository listing.
#include "Ondrel/Models/ModelVariant.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ondrel {

class WhisperTokenizer;

namespace ModelUtilities {

// The variant of a decoder vocabulary size and an encoder embedding width; never fails.
ModelVariant detectVariant(int64_t logitsDim, int64_t encoderDim);
// "openai/whisper-" and the variant's description.
std::string tokenizerNameForVariant(ModelVariant variant);

// Looks for "tokenizer.json" in the hub client's repository folder, then in tokenizerFolder, then
// in each additional path, and builds the first usable one; otherwise downloads the tokenizer of
// the variant's repository (into the client's repository folder) and builds that. Blocking; a
// failure of the download (or of building what it fetched) is thrown unchanged. tokenizerFolder is
// also the hub client's download base (absent: the client's default).
std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant,
                                                const std::optional<std::filesystem::path>& tokenizerFolder,
                                                const std::vector<std::filesystem::path>& additionalSearchPaths,
                                                bool useBackgroundSession, std::stop_token stop = {});

// The model folder names of a repository listing, grouped by model family; never fails.
std::vector<std::string> formatModelFiles(const std::vector<std::string>& modelFiles);

} // namespace ModelUtilities

// loadTokenizer without additional search paths.
std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant,
                                                const std::optional<std::filesystem::path>& tokenizerFolder,
                                                bool useBackgroundSession, std::stop_token stop = {});

} // namespace ondrel
