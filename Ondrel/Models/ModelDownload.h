#pragma once
// The pipeline's class-level model-repository operations: download of one model folder, the
// repository's device support catalogue, and the recommended and available models. They keep no
// state; each call creates its own hub client. Blocking; run them off the main thread.
#include "Ondrel/Models/ModelSupport.h"
#include "Platform/Hub/HubClient.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ondrel {

struct ModelDownload {
    static constexpr const char* defaultModelRepo = "quarnelinc/ondrel-coreml";

    using ProgressCallback = std::function<void(const platform::hub::Progress&)>;

    // Finds the one model folder whose name ends with the variant (else the one among several
    // that contains "openai"), downloads it and returns its local folder:
    // {downloadBase}/models/{repo}/{folder}. Throws WhisperError::modelsUnavailable when no or
    // several folders match; hub errors pass through.
    static std::filesystem::path download(const std::string& variant,
                                          const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                          bool useBackgroundSession = false,
                                          const std::string& repo = defaultModelRepo,
                                          const std::optional<std::string>& token = std::nullopt,
                                          const std::string& endpoint = defaultEndpoint(),
                                          const ProgressCallback& progressCallback = {}, std::stop_token stop = {});

    // The repository's catalogue merged with the built-in one; the built-in one when the file is
    // missing or anything fails. Never throws.
    static ModelSupportConfig fetchModelSupportConfig(const std::string& repo = defaultModelRepo,
                                                      const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                                      const std::optional<std::string>& token = std::nullopt,
                                                      const std::string& remoteConfigName = defaultRemoteConfigName(),
                                                      const std::string& endpoint = defaultEndpoint());

    // This device's support from the built-in catalogue; no network.
    static ModelSupport recommendedModels();

    // This device's support from the repository's catalogue (the built-in one on failure).
    static ModelSupport recommendedRemoteModels(const std::string& repo = defaultModelRepo,
                                                const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                                const std::optional<std::string>& token = std::nullopt,
                                                const std::string& remoteConfigName = defaultRemoteConfigName(),
                                                const std::string& endpoint = defaultEndpoint());

    // The model folder names this device supports that match any of the globs, once each, in
    // model-variant order.
    static std::vector<std::string> fetchAvailableModels(const std::string& repo = defaultModelRepo,
                                                         const std::vector<std::string>& matching = {"*"},
                                                         const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                                         const std::optional<std::string>& token = std::nullopt,
                                                         const std::string& remoteConfigName = defaultRemoteConfigName(),
                                                         const std::string& endpoint = defaultEndpoint());

    // Constants::defaultRemoteEndpoint and Constants::defaultRemoteConfigName as texts.
    static std::string defaultEndpoint();
    static std::string defaultRemoteConfigName();
};

} // namespace ondrel
