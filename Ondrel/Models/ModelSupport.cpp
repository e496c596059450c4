/*
 * Builds, merges, reads and writes the catalogue that maps hardware identifier prefixes to model
 * lists, and holds the built-in rows. JSON text is checked key by key into rows, which the
 * constructor joins with the built-in ones when the catalogue's name qualifies. Only from these
 * final rows does it derive the known models, the default support and the disabled lists, so a
 * later change to the rows leaves those lists stale. The built-in catalogue is a single static
 * object created with merging off, since merging needs that very object.
 */
#include "Ondrel/Models/ModelSupport.h"

#include "Ondrel/Core/Constants.h"
#include "Platform/Foundation/Json.h"
#include "QuarnelCore/Logging.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace ondrel {

namespace {

using platform::foundation::Json;
using platform::foundation::OrderedJson;

// Keeps first-seen order across several calls, provided the same seen set is passed along with the
// list. Appending [a, b] and then [b, c] gives [a, b, c].
void appendUnique(std::vector<std::string>& list, std::unordered_set<std::string>& seen,
                  const std::vector<std::string>& more) {
    for (const auto& name : more) {
        if (seen.insert(name).second) list.push_back(name);
    }
}

// ["a", "b"]: how a list of texts reads in the log.
std::string listText(const std::vector<std::string>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) text += ", ";
        text += platform::foundation::dumpJson(Json(items[i]));
    }
    return text + "]";
}

// Remote rows come first and keep their chips, identifiers and default model; a matching fallback
// row only adds supported models. Fallback rows that share no identifier with the remote side
// follow at the end. This order matters in modelSupport, where the earlier row wins between
// equally long prefixes.
std::vector<DeviceSupport> mergeRows(const std::vector<DeviceSupport>& remote, const std::vector<DeviceSupport>& fallback) {
    std::set<std::string> remoteIdentifiers;
    for (const auto& row : remote) remoteIdentifiers.insert(row.identifiers.begin(), row.identifiers.end());

    std::vector<DeviceSupport> merged;
    for (const auto& row : remote) {
        // Rows pair up on equal identifiers, not on prefixes: a remote "iPad14" doesn't pair with
        // a fallback "iPad14,3". The search stops at the first fallback row that shares one, so a
        // remote row takes additions from one partner at most.
        auto partner = std::find_if(fallback.begin(), fallback.end(), [&](const DeviceSupport& candidate) {
            return std::any_of(candidate.identifiers.begin(), candidate.identifiers.end(), [&](const std::string& id) {
                return std::find(row.identifiers.begin(), row.identifiers.end(), id) != row.identifiers.end();
            });
        });
        DeviceSupport result = row;
        if (partner != fallback.end()) {
            std::vector<std::string> supported;
            std::unordered_set<std::string> seen;
            appendUnique(supported, seen, row.models.supported);
            appendUnique(supported, seen, partner->models.supported);
            result.models.supported = std::move(supported);
            // The union may now support models that were listed as disabled; the constructor
            // computes this list anew once all rows are known.
            result.models.disabled.clear();
        }
        merged.push_back(std::move(result));
    }
    for (const auto& row : fallback) {
        // One shared identifier is enough to leave the whole fallback row out.
        bool mentioned = std::any_of(row.identifiers.begin(), row.identifiers.end(),
                                     [&](const std::string& id) { return remoteIdentifiers.count(id) > 0; });
        if (!mentioned) merged.push_back(row);
    }
    return merged;
}

// A single item of another type rejects the whole list, while an empty array is accepted. The key
// is used only to word the error.
std::vector<std::string> stringArray(const Json& value, const char* key) {
    if (!value.is_array()) throw ModelSupportConfig::DecodingError(std::string("\"") + key + "\" is not an array of strings");
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) throw ModelSupportConfig::DecodingError(std::string("\"") + key + "\" is not an array of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The reference points into the given object, which must outlive it. A key with a null value
// counts as present here; the callers' type checks then reject it.
const Json& required(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw ModelSupportConfig::DecodingError(std::string("Missing key \"") + key + "\"");
    return *it;
}

std::string requiredString(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_string()) throw ModelSupportConfig::DecodingError(std::string("\"") + key + "\" is not a string");
    return value.get<std::string>();
}

std::vector<DeviceSupport> builtInRows() {
    // The rows below name models by their position in this list, with "openai_whisper-base" at 1.
    // Inserting or removing a name in the middle shifts all later numbers, so add new names at the
    // end.
    const std::vector<std::string> n = {
        "",
        "openai_whisper-base",
        "openai_whisper-base.en",
        "openai_whisper-tiny",
        "openai_whisper-tiny.en",
        "openai_whisper-small",
        "openai_whisper-small.en",
        "openai_whisper-large-v2_949MB",
        "openai_whisper-large-v2_turbo_955MB",
        "openai_whisper-large-v3_947MB",
        "openai_whisper-large-v3_turbo_954MB",
        "distil-whisper_distil-large-v3_594MB",
        "distil-whisper_distil-large-v3_turbo_600MB",
        "openai_whisper-large-v3-v20240930_626MB",
        "openai_whisper-large-v3-v20240930_turbo_632MB",
        "openai_whisper-large-v2",
        "openai_whisper-large-v3",
        "distil-whisper_distil-large-v3",
        "openai_whisper-large-v2_turbo",
        "openai_whisper-large-v3_turbo",
        "distil-whisper_distil-large-v3_turbo",
        "openai_whisper-large-v3-v20240930",
        "openai_whisper-large-v3-v20240930_turbo",
    };
    auto names = [&](std::initializer_list<int> numbers) {
        std::vector<std::string> out;
        // The index isn't range-checked, so each number in the rows must be a valid position in n.
        for (int number : numbers) out.push_back(n[static_cast<size_t>(number)]);
        return out;
    };
    auto row = [&](const char* chips, std::vector<std::string> identifiers, int defaultModel,
                   std::initializer_list<int> supported) {
        // The disabled list stays empty here because the constructor fills it.
        return DeviceSupport{chips, std::move(identifiers), ModelSupport{n[static_cast<size_t>(defaultModel)], names(supported), {}}};
    };
    // Row order and number order shape knownModels, which collects names as they first appear. The
    // first row brings 1 to 4, the second 5 to 14, the "M1" row 15 to 17 and the "M2, M3, M4" row
    // 18 to 22; the last two rows add nothing new.
    return {
        row("A12, A13, S9, S10", {"iPhone11", "iPhone12", "iPad12,1", "iPad12,2", "Watch7", "Watch8"}, 3, {1, 2, 3, 4}),
        row("A16, A17 Pro, A18",
            {"iPhone15", "iPhone16", "iPhone17", "iPad15,7", "iPad15,8", "iPad16,1", "iPad16,2"}, 1,
            {3, 4, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
        row("M1",
            {"MacBookPro17,1", "MacBookPro18,1", "MacBookPro18,2", "MacBookPro18,3", "MacBookPro18,4", "MacBookAir10,1",
             "Macmini9,1", "iMac21,1", "iMac21,2", "Mac13", "iPad13,4", "iPad13,5", "iPad13,6", "iPad13,7", "iPad13,8",
             "iPad13,9", "iPad13,10", "iPad13,11", "iPad13,16", "iPad13,17"},
            13, {3, 4, 1, 2, 5, 6, 15, 7, 16, 9, 17, 11, 13}),
        row("M2, M3, M4",
            {"Mac14", "Mac15", "Mac16", "iPad14,3", "iPad14,4", "iPad14,5", "iPad14,6", "iPad14,8", "iPad14,9",
             "iPad14,10", "iPad14,11", "iPad15", "iPad16"},
            21, {3, 4, 1, 2, 5, 6, 15, 7, 18, 8, 16, 9, 19, 10, 17, 11, 20, 12, 21, 22, 13, 14}),
        row("A14", {"iPhone13", "iPad13,1", "iPad13,2", "iPad13,18", "iPad13,19"}, 1, {3, 4, 1, 2, 5, 6}),
        row("A15", {"iPhone14", "iPad14,1", "iPad14,2"}, 1, {3, 4, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
    };
}

} // namespace

ModelSupportConfig::ModelSupportConfig(std::string repoName, std::string repoVersion,
                                       std::vector<DeviceSupport> deviceSupports, bool includeFallback)
    : repoName(std::move(repoName)), repoVersion(std::move(repoVersion)) {
    // The built-in catalogue must pass false: asking for the fallback while that same static is
    // being initialized would re-enter its initialization.
    if (includeFallback) {
        const auto& fallback = Constants::fallbackModelSupportConfig();
        // The test looks for this catalogue's name inside the built-in one's, so a longer name
        // doesn't qualify. It needs this->repoName, because the parameter of the same name has
        // been moved from.
        if (fallback.repoName.find(this->repoName) != std::string::npos) {
            deviceSupports = mergeRows(deviceSupports, fallback.deviceSupports);
        }
    }
    // The plain name is the parameter, which by now holds the merged rows; the member is first
    // filled here, and the steps below read the member.
    this->deviceSupports = std::move(deviceSupports);

    std::unordered_set<std::string> seen;
    for (const auto& row : this->deviceSupports) appendUnique(knownModels, seen, row.models.supported);

    // An unmatched device gets every known model as supported and none disabled, with a fixed
    // default.
    defaultSupport = DeviceSupport{std::nullopt, {}, ModelSupport{"openai_whisper-base", knownModels, {}}};

    // Disabled means known but not supported, in knownModels order, whatever the caller passed in.
    // In the built-in catalogue the "A12, A13, S9, S10" row supports 4 of 22 known models, so 18
    // end up disabled.
    for (auto& row : this->deviceSupports) {
        std::unordered_set<std::string> supported(row.models.supported.begin(), row.models.supported.end());
        row.models.disabled.clear();
        for (const auto& name : knownModels) {
            if (!supported.count(name)) row.models.disabled.push_back(name);
        }
    }
}

// The longest prefix must win because identifiers overlap. "iPad14,10" starts with "iPad14,1" from
// the "A15" row (8 characters) and with "iPad14,10" from the "M2, M3, M4" row (9), and the latter
// is chosen although it isn't the whole family's only prefix. In the same way "iPad15,7" beats
// "iPad15".
ModelSupport ModelSupportConfig::modelSupport(std::string_view identifier) const {
    const DeviceSupport* match = nullptr;
    size_t longest = 0;
    for (const auto& row : deviceSupports) {
        for (const auto& prefix : row.identifiers) {
            // On a tie the first row found stays.
            if (identifier.starts_with(prefix) && (!match || prefix.size() > longest)) {
                match = &row;
                longest = prefix.size();
            }
        }
    }
    if (match) {
        quarnel::Logging::debug("Matched", identifier, "to devices:", listText(match->identifiers));
        return match->models;
    }
    quarnel::Logging::info("No device support found for " + std::string(identifier) + ", using default");
    return defaultSupport.models;
}

ModelSupportConfig ModelSupportConfig::decode(std::string_view text) {
    Json json;
    // Parser errors are rethrown as DecodingError, so malformed text and a wrong structure reach
    // the caller as one type.
    try {
        json = Json::parse(text);
    } catch (const Json::exception& error) {
        throw DecodingError(std::string("Invalid JSON: ") + error.what());
    }
    if (!json.is_object()) throw DecodingError("The catalogue is not a JSON object");
    std::string name = requiredString(json, "name");
    std::string version = requiredString(json, "version");
    const Json& rows = required(json, "device_support");
    if (!rows.is_array()) throw DecodingError("\"device_support\" is not an array");

    std::vector<DeviceSupport> devices;
    for (const auto& row : rows) {
        if (!row.is_object()) throw DecodingError("A device entry is not an object");
        DeviceSupport device;
        // A missing label and a null one both leave chips unset; any other type than a string is
        // an error.
        if (auto chips = row.find("chips"); chips != row.end() && !chips->is_null()) {
            if (!chips->is_string()) throw DecodingError("\"chips\" is not a string");
            device.chips = chips->get<std::string>();
        }
        device.identifiers = stringArray(required(row, "identifiers"), "identifiers");
        const Json& models = required(row, "models");
        if (!models.is_object()) throw DecodingError("\"models\" is not an object");
        // The default isn't compared with the supported list, so a catalogue may name one that is
        // absent from it.
        device.models.default_ = requiredString(models, "default");
        device.models.supported = stringArray(required(models, "supported"), "supported");
        devices.push_back(std::move(device));
    }
    // With merging on, the result can hold more rows and models than the text did.
    return ModelSupportConfig(std::move(name), std::move(version), std::move(devices), true);
}

std::string ModelSupportConfig::encode() const {
    // The ordered JSON type writes keys in the order they are set here. The rows are those after
    // merging, and the derived lists are left out because the constructor rebuilds them on
    // decoding.
    OrderedJson rows = OrderedJson::array();
    for (const auto& row : deviceSupports) {
        OrderedJson device = OrderedJson::object();
        // An unset label is omitted rather than written as null; decode reads it back as unset.
        if (row.chips) device["chips"] = *row.chips;
        device["identifiers"] = row.identifiers;
        OrderedJson models = OrderedJson::object();
        models["default"] = row.models.default_;
        models["supported"] = row.models.supported;
        device["models"] = std::move(models);
        rows.push_back(std::move(device));
    }
    OrderedJson json = OrderedJson::object();
    json["name"] = repoName;
    json["version"] = repoVersion;
    json["device_support"] = std::move(rows);
    return platform::foundation::dumpJson(json);
}

const ModelSupportConfig& Constants::fallbackModelSupportConfig() {
    // Built on the first call, and C++ guarantees that concurrent first calls build it once. The
    // reference stays valid until the program's static objects are destroyed.
    static const ModelSupportConfig config("ondrel-coreml-fallback", "0.4", builtInRows(), false);
    return config;
}

const std::vector<std::string>& Constants::knownModels() {
    // Refers into the static catalogue, so the list lives as long as that does.
    return fallbackModelSupportConfig().knownModels;
}

} // namespace ondrel
