/*
 * Reads the sound server's client streams and sums them up per application. groups() takes one
 * snapshot of the streams, asks owner() whom each belongs to and merges those with the same owner
 * id; list() filters and sorts that result for display. owner() works from the stream's
 * properties, the desktop entries and the process's folder under env.proc. isPlaying() reads its
 * own snapshot and needs no owners, so it loads no desktop entries.
 */
#include "Murmelo/Live/AudioApps.h"

#include "Platform/Foundation/PreferredLanguages.h"
#include "Platform/Foundation/Text.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>

#include <unistd.h>

namespace murmelo {

namespace fs = std::filesystem;
using platform::audio::AudioError;
using platform::audio::ClientStream;

namespace {

std::string property(const ClientStream& s, const std::string& key) {
    auto it = s.properties.find(key);
    return it == s.properties.end() ? std::string() : it->second;
}

// The whole text must be a positive number: "812" gives 812, while "812x", "0", "-5" and a missing
// property, read as empty text, give no pid.
std::optional<int> pidOf(const ClientStream& s) {
    const std::string text = property(s, "application.process.id");
    int pid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
    return pid;
}

// The Flatpak id a sandboxed process runs as, from its sandbox's info file.
std::string flatpakId(const fs::path& proc, int pid) {
    // The "root" link leads into the process's own file system, so this opens the file as the
    // sandbox sees it. Where it is absent or unreadable the loop does not run and the id stays
    // empty.
    std::ifstream in(proc / std::to_string(pid) / "root" / ".flatpak-info");
    bool inApplication = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[') inApplication = line == "[Application]";
        else if (inApplication && line.starts_with("name=")) return line.substr(5);
    }
    return {};
}

// Reads the link the kernel keeps to the running program. A process that has ended, or whose link
// may not be read, gives an empty name rather than an error.
std::string executable(const fs::path& proc, int pid) {
    std::error_code ec;
    fs::path target = fs::read_symlink(proc / std::to_string(pid) / "exe", ec);
    if (ec) return {};
    std::string name = target.filename().string();
    // A program replaced on disk while it runs shows as "app (deleted)".
    if (name.ends_with(" (deleted)")) name.resize(name.size() - 10);
    return name;
}

AudioApps::Owner fromEntry(const DesktopEntry& e) { return {e.id, e.name, e.icon, e.regular}; }

std::unique_ptr<platform::audio::AudioServer> connect(const AudioApps::Environment& env) {
    return env.backend->connect("Murmelo apps", {});
}

} // namespace

AudioApps::Environment AudioApps::Environment::system() {
    Environment env;
    env.backend = &platform::audio::pulseAudio();
    env.dataFolders = DesktopEntries::dataFolders();
    env.languages = platform::foundation::preferredLanguages();
    env.ownPid = static_cast<int>(::getpid());
    return env;
}

// Tries the ids first, then the executable, then falls back to what the stream says of itself. An
// owner built without a desktop entry keeps regular false, so list() shows it just while it plays.
AudioApps::Owner AudioApps::owner(const ClientStream& stream, const DesktopEntries& entries, const fs::path& proc) {
    const auto pid = pidOf(stream);
    // Ids an application gives itself or its sandbox gives it, in order of trust.
    std::vector<std::string> ids;
    std::string appId = property(stream, "application.id");
    // Desktop entries are keyed without the suffix, so "org.example.Player.desktop" has to become
    // "org.example.Player" before the lookup.
    if (appId.ends_with(".desktop")) appId.resize(appId.size() - 8);
    ids.push_back(appId);
    ids.push_back(property(stream, "pipewire.access.portal.app_id"));
    if (pid) ids.push_back(flatpakId(proc, *pid));
    std::string ownId;
    for (const std::string& id : ids) {
        if (id.empty()) continue;
        if (const DesktopEntry* e = entries.byId(id)) return fromEntry(*e);
        // The first non-empty id is kept even when no entry matches it, but the loop goes on,
        // since a later id may still have an entry.
        if (ownId.empty()) ownId = id;
    }
    std::string binary = property(stream, "application.process.binary");
    if (binary.empty() && pid) binary = executable(proc, *pid);
    // The executable decides only when no id was given. Otherwise a stream with an id of its own
    // that runs in a shared interpreter could be credited to an unrelated application started by
    // the same program.
    if (ownId.empty() && !binary.empty()) {
        if (const DesktopEntry* e = entries.byExecutable(binary)) return fromEntry(*e);
        if (const DesktopEntry* e = entries.byId(binary)) return fromEntry(*e);
    }
    Owner o;
    o.id = ownId.empty() ? binary : ownId;
    if (o.id.empty()) return o;
    o.name = property(stream, "application.name");
    if (o.name.empty()) o.name = o.id;
    if (std::string icon = property(stream, "application.icon_name"); !icon.empty()) o.icon = icon;
    return o;
}

std::vector<AudioApps::Group> AudioApps::groups(const std::function<bool(const std::string&)>& readInputOf,
                                                const Environment& env) {
    std::vector<ClientStream> streams;
    try {
        streams = connect(env)->streams();
    } catch (const AudioError&) {
        return {};
    }
    std::optional<DesktopEntries> entries;
    std::vector<Group> out;
    std::map<std::string, size_t> index;
    for (const ClientStream& s : streams) {
        // A stream without a pid compares unequal to ownPid and is kept.
        if (pidOf(s) == env.ownPid) continue;
        // Loaded once, at the first stream that is not our own, so a call that finds no such
        // stream reads no entry files.
        if (!entries) entries = DesktopEntries::load(env.dataFolders, env.languages);
        Owner o = owner(s, *entries, env.proc);
        if (o.id.empty()) continue;
        // index maps an owner id to its place in out. Streams of A, B and A get places 0, 1 and
        // again 0, and the name and icon stay those of the first stream. The reference below is
        // taken after push_back, which may move the elements.
        auto [it, added] = index.emplace(o.id, out.size());
        if (added) out.push_back({o.id, o.name, o.icon, o.regular, false, false, {}, {}});
        Group& g = out[it->second];
        if (auto pid = pidOf(s); pid && std::find(g.processes.begin(), g.processes.end(), *pid) == g.processes.end())
            g.processes.push_back(*pid);
        if (s.direction == ClientStream::Direction::playback) {
            g.objects.push_back(s.index);
            if (s.active()) g.playing = true;
        } else if (s.active() && !s.deviceIsMonitor && readInputOf && readInputOf(g.id)) {
            g.capturing = true; // a tap or a monitor recording is no microphone use
        }
    }
    return out;
}

std::vector<AudioAppGroup> AudioApps::list(const Environment& env) {
    std::vector<AudioAppGroup> out;
    for (Group& g : groups([](const std::string&) { return false; }, env)) {
        if (!g.regular && !g.playing) continue;
        out.push_back({std::move(g.id), std::move(g.name), g.playing, std::move(g.objects), std::move(g.icon)});
    }
    // Stable, so applications that tie on both playing and name keep the first-seen order of
    // groups().
    std::stable_sort(out.begin(), out.end(), [](const AudioAppGroup& a, const AudioAppGroup& b) {
        if (a.playing != b.playing) return a.playing;
        return platform::foundation::lowercased(a.name) < platform::foundation::lowercased(b.name);
    });
    return out;
}

bool AudioApps::isPlaying(const std::optional<std::vector<uint32_t>>& objects, const Environment& env) {
    std::vector<ClientStream> streams;
    try {
        streams = connect(env)->streams();
    } catch (const AudioError&) {
        return false;
    }
    for (const ClientStream& s : streams) {
        if (s.direction != ClientStream::Direction::playback || !s.active()) continue;
        // An empty list matches nothing, unlike an absent one. With a list, our own streams count
        // too if their index is in it.
        if (objects ? std::find(objects->begin(), objects->end(), s.index) != objects->end()
                    : pidOf(s) != env.ownPid)
            return true;
    }
    return false;
}

} // namespace murmelo
