/*
 * Turns each cue into the path of a wav file and hands that path to libcanberra. play() asks
 * file() for the path and context() for the shared connection, and returns silently when either is
 * absent. The folder override, the paths found and the cues not found live in function-local
 * statics without a lock. setResourceFolder() changes the folder and empties both records
 * together, because their entries were resolved against the earlier folder.
 */
#include "Murmelo/Shell/UISound.h"

#include "Murmelo/Shared/AppLog.h"
#include "Murmelo/Shared/BundleInfo.h"

#include <canberra.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

namespace murmelo::shell {

namespace {

std::optional<std::filesystem::path>& resourceFolder() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}

std::map<UISound, std::string>& loaded() {
    static std::map<UISound, std::string> files;
    return files;
}

std::set<UISound>& missing() {
    static std::set<UISound> sounds;
    return sounds;
}

ca_context* context() {
    // The lambda runs once, on first use. If creation fails, null is kept for the rest of the
    // process and later plays return early.
    static ca_context* shared = [] {
        ca_context* created = nullptr;
        if (ca_context_create(&created) != CA_SUCCESS) return static_cast<ca_context*>(nullptr);
        ca_context_change_props(created, CA_PROP_APPLICATION_NAME, "Murmelo", CA_PROP_APPLICATION_ID,
                                "app.murmelo.Murmelo", nullptr);
        return created;
    }();
    return shared;
}

// The file is read when played, not kept in memory.
const std::string* file(UISound sound) {
    if (auto found = loaded().find(sound); found != loaded().end()) return &found->second;
    // A cue already recorded as missing skips the disk and the log line until setResourceFolder()
    // clears the record.
    if (missing().count(sound)) return nullptr;
    auto folder = resourceFolder().value_or(BundleInfo::folder());
    auto path = folder / ("sounds/" + std::string(UISounds::rawValue(sound)) + ".wav");
    std::error_code error;
    // An empty folder is refused because the path would otherwise resolve against the working
    // directory. The returned pointer stays valid until loaded() is cleared, since map nodes do
    // not move when others are added.
    if (!folder.empty() && std::filesystem::is_regular_file(path, error))
        return &loaded().emplace(sound, path.string()).first->second;
    missing().insert(sound);
    mrmLog("sounds: " + std::string(UISounds::rawValue(sound)) + ".wav is not in the bundle");
    return nullptr;
}

} // namespace

std::string_view UISounds::rawValue(UISound sound) { return sound == UISound::start ? "tick-start" : "tick-stop"; }

const std::array<std::string, 2>& UISounds::bundledFiles() {
    static const std::array<std::string, 2> files{"sounds/" + std::string(rawValue(UISound::start)) + ".wav",
                                                  "sounds/" + std::string(rawValue(UISound::stop)) + ".wav"};
    return files;
}

void UISounds::play(UISound sound) {
    const std::string* path = file(sound);
    ca_context* ca = context();
    if (!path || !ca) return;
    // Separate ids let the cancel below stop an earlier play of the same cue without cutting off
    // the other one.
    const uint32_t id = sound == UISound::start ? 1 : 2;
    // Stopping a tick that still plays makes the cue start over rather than overlap or be skipped.
    ca_context_cancel(ca, id);
    char decibel[32];
    // canberra takes the volume in decibels, so 0.35 becomes 20 * log10(0.35), about -9.12.
    std::snprintf(decibel, sizeof decibel, "%.2f", 20 * std::log10(volume));
    ca_context_play(ca, id, CA_PROP_MEDIA_FILENAME, path->c_str(), CA_PROP_CANBERRA_VOLUME, decibel,
                    CA_PROP_CANBERRA_CACHE_CONTROL, "never", CA_PROP_EVENT_DESCRIPTION,
                    sound == UISound::start ? "Transcription started" : "Transcription stopped", nullptr);
}

void UISounds::setResourceFolder(std::filesystem::path folder) {
    resourceFolder() = std::move(folder);
    loaded().clear();
    missing().clear();
}

} // namespace murmelo::shell
