#pragma once
// How the channels of incoming audio become the one channel the models take, and the machine's
// audio input devices.
#include "Platform/Foundation/Json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrel {

// A JSON form that does not fit the type it is read as.
class TypeMismatchError : public std::runtime_error {
public:
    TypeMismatchError(std::string type, std::string codingPath, std::string debugDescription)
        : std::runtime_error(debugDescription), type_(std::move(type)), codingPath_(std::move(codingPath)),
          debugDescription_(std::move(debugDescription)) {}
    const std::string& type() const { return type_; }
    const std::string& codingPath() const { return codingPath_; }
    const std::string& debugDescription() const { return debugDescription_; }

private:
    std::string type_, codingPath_, debugDescription_;
};

struct AudioInputConfig {
    class ChannelMode {
    public:
        enum class Case { specificChannel, sumChannels };

        // That channel alone; an index outside the channels takes channel 0.
        static ChannelMode specificChannel(int index) { return ChannelMode(Case::specificChannel, index, std::nullopt); }
        // The sum of the listed channels (all when absent or empty), rescaled to the loudest one's peak.
        static ChannelMode sumChannels(std::optional<std::vector<int>> channels = std::nullopt) {
            return ChannelMode(Case::sumChannels, 0, std::move(channels));
        }

        Case kind() const { return case_; }
        // The payload of specificChannel.
        int channel() const { return channel_; }
        // The payload of sumChannels.
        const std::optional<std::vector<int>>& channels() const { return channels_; }

        friend bool operator==(const ChannelMode&, const ChannelMode&) = default;
        size_t hash() const;

        // {"specificChannel": {"_0": 2}}, {"sumChannels": {"_0": [0, 1]}}, {"sumChannels": {}}.
        platform::foundation::OrderedJson toJson() const;
        // Throws TypeMismatchError "Invalid number of keys found, expected one." unless exactly one
        // case name is a key; other errors of the nested payload are passed on.
        static ChannelMode fromJson(const platform::foundation::OrderedJson& json, const std::string& codingPath = "");

    private:
        ChannelMode(Case c, int channel, std::optional<std::vector<int>> channels)
            : case_(c), channel_(channel), channels_(std::move(channels)) {}
        Case case_;
        int channel_;
        std::optional<std::vector<int>> channels_;
    };

    ChannelMode channelMode = ChannelMode::sumChannels();
};

// One audio input device.
struct AudioDevice {
    uint32_t id = 0;
    std::string name;
    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
    size_t hash() const;
};

} // namespace ondrel

template <>
struct std::hash<ondrel::AudioInputConfig::ChannelMode> {
    size_t operator()(const ondrel::AudioInputConfig::ChannelMode& m) const { return m.hash(); }
};
template <>
struct std::hash<ondrel::AudioDevice> {
    size_t operator()(const ondrel::AudioDevice& d) const { return d.hash(); }
};
