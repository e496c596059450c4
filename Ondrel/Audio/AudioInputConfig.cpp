/*
 * Turns a channel choice into JSON and back, and hashes both that choice and an input device.
 * toJson and fromJson share the key constants below, so a value written by one reads back equal
 * through the other. The hashes mix their parts through combine. A rejected JSON value surfaces as
 * a TypeMismatchError carrying the coding path of the spot that failed.
 */
#include "Ondrel/Audio/AudioInputConfig.h"

#include <functional>

namespace ondrel {
namespace {

// The shifts of the running seed make the result depend on order, so the lists [0, 1] and [1, 0]
// normally hash apart.
void combine(size_t& seed, size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

constexpr const char* specificKey = "specificChannel";
constexpr const char* sumKey = "sumChannels";
constexpr const char* payloadKey = "_0";

} // namespace

size_t AudioInputConfig::ChannelMode::hash() const {
    size_t seed = std::hash<int>()(static_cast<int>(case_));
    if (case_ == Case::specificChannel) {
        combine(seed, std::hash<int>()(channel_));
    } else {
        // An absent list and an empty one compare unequal, so presence is mixed in as well,
        // although both select all channels.
        combine(seed, channels_.has_value());
        if (channels_)
            for (int c : *channels_) combine(seed, std::hash<int>()(c));
    }
    return seed;
}

platform::foundation::OrderedJson AudioInputConfig::ChannelMode::toJson() const {
    using platform::foundation::OrderedJson;
    OrderedJson payload = OrderedJson::object();
    if (case_ == Case::specificChannel) {
        payload[payloadKey] = channel_;
        return OrderedJson{{specificKey, payload}};
    }
    // An absent list leaves the payload an empty object while an empty list is written out, which
    // keeps the two apart on reading.
    if (channels_) payload[payloadKey] = *channels_;
    return OrderedJson{{sumKey, payload}};
}

AudioInputConfig::ChannelMode AudioInputConfig::ChannelMode::fromJson(const platform::foundation::OrderedJson& json,
                                                                      const std::string& codingPath) {
    const bool hasSpecific = json.is_object() && json.contains(specificKey);
    const bool hasSum = json.is_object() && json.contains(sumKey);
    // Equal flags mean neither key or both, so a value that is not an object fails here too. Other
    // keys beside the one case name are ignored.
    if (hasSpecific == hasSum)
        throw TypeMismatchError("ChannelMode", codingPath, "Invalid number of keys found, expected one.");
    if (hasSum) {
        const auto& nested = json.at(sumKey);
        if (!nested.is_object())
            throw TypeMismatchError("ChannelMode", codingPath + "/" + sumKey, "Expected to decode a keyed container.");
        // Null counts as an absent list here; for specificChannel below it fails the integer test.
        if (!nested.contains(payloadKey) || nested.at(payloadKey).is_null()) return sumChannels();
        const auto& list = nested.at(payloadKey);
        if (!list.is_array())
            throw TypeMismatchError("[Int]", codingPath + "/" + sumKey + "/_0", "Expected to decode Array<Int>.");
        std::vector<int> channels;
        for (const auto& item : list) {
            if (!item.is_number_integer())
                throw TypeMismatchError("Int", codingPath + "/" + sumKey + "/_0", "Expected to decode Int.");
            channels.push_back(item.get<int>());
        }
        return sumChannels(std::move(channels));
    }
    const auto& nested = json.at(specificKey);
    if (!nested.is_object())
        throw TypeMismatchError("ChannelMode", codingPath + "/" + specificKey, "Expected to decode a keyed container.");
    if (!nested.contains(payloadKey))
        throw TypeMismatchError("Int", codingPath + "/" + specificKey, "No value associated with key \"_0\".");
    const auto& value = nested.at(payloadKey);
    if (!value.is_number_integer())
        throw TypeMismatchError("Int", codingPath + "/" + specificKey + "/_0", "Expected to decode Int.");
    return specificChannel(value.get<int>());
}

size_t AudioDevice::hash() const {
    size_t seed = std::hash<uint32_t>()(id);
    combine(seed, std::hash<std::string>()(name));
    return seed;
}

} // namespace ondrel
