#pragma once
// The life-cycle state of a set of speech models.
#include <functional>
#include <ostream>
#include <string_view>

namespace quarnel {

enum class ModelState : int {
    unloading = 0,
    unloaded = 1,
    loading = 2,
    loaded = 3,
    prewarming = 4,
    prewarmed = 5,
    downloading = 6,
    downloaded = 7,
};

// "Unloading", "Unloaded", "Loading", "Loaded", "Specializing", "Specialized", "Downloading", "Downloaded".
constexpr std::string_view description(ModelState state) {
    switch (state) {
    case ModelState::unloading: return "Unloading";
    case ModelState::unloaded: return "Unloaded";
    case ModelState::loading: return "Loading";
    case ModelState::loaded: return "Loaded";
    case ModelState::prewarming: return "Specializing";
    case ModelState::prewarmed: return "Specialized";
    case ModelState::downloading: return "Downloading";
    case ModelState::downloaded: return "Downloaded";
    }
    return "Unknown";
}

// True while work is under way: unloading, loading, prewarming, downloading.
constexpr bool isBusy(ModelState state) {
    return state == ModelState::unloading || state == ModelState::loading || state == ModelState::prewarming || state == ModelState::downloading;
}

// The textual form is the description (also what the engine log prints).
inline std::ostream& operator<<(std::ostream& out, ModelState state) { return out << description(state); }

} // namespace quarnel
