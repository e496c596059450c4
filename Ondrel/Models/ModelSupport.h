#pragma once
// The device support catalogue: for a hardware model identifier, which model folders of the model
// repository the device runs, which one is its default and which known ones it must not use.
// Plain values, safe to copy between threads.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

struct ModelSupport {
    std::string default_; // the model folder used when nothing else is chosen ("default")
    std::vector<std::string> supported;
    std::vector<std::string> disabled; // derived by the catalogue; never in JSON

    friend bool operator==(const ModelSupport&, const ModelSupport&) = default;
};

struct DeviceSupport {
    std::optional<std::string> chips;     // a human label, not used for matching
    std::vector<std::string> identifiers; // hardware model identifier prefixes
    ModelSupport models;

    friend bool operator==(const DeviceSupport&, const DeviceSupport&) = default;
};

struct ModelSupportConfig {
    struct DecodingError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // With includeFallback, a catalogue whose name is part of the built-in one's ("ondrel-coreml")
    // is merged with the built-in rows. knownModels, defaultSupport and every row's disabled list
    // are derived here.
    ModelSupportConfig(std::string repoName, std::string repoVersion, std::vector<DeviceSupport> deviceSupports,
                       bool includeFallback = true);

    std::string repoName;
    std::string repoVersion;
    std::vector<DeviceSupport> deviceSupports;
    std::vector<std::string> knownModels; // derived
    DeviceSupport defaultSupport;         // derived: the answer for unmatched devices

    // The row whose identifier is the longest prefix of the given one, else defaultSupport's.
    ModelSupport modelSupport(std::string_view identifier) const;

    // The catalogue file ("config.json"). Decoding throws DecodingError on a missing or mistyped
    // key and builds the catalogue with includeFallback.
    static ModelSupportConfig decode(std::string_view json);
    std::string encode() const;
};

} // namespace ondrel
