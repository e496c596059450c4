#pragma once
// The applications that play or record sound, from the sound server's client streams: each
// playback and record stream is given to the application that owns it, so that one entry stands
// for an application with all its streams and helper processes. Nothing is kept between calls.
//
// An application is known on Linux by its desktop-entry id when one is found (the stream's
// application.id, its Flatpak id, or the desktop entry whose Exec starts the stream's
// executable), else by the executable's base name (application.process.binary, /proc/PID/exe).
// Its "process objects" are its playback streams, what a ProcessTap takes. This program's own
// streams are left out.
//
// Thread contract: no state; each call connects to the server, reads, and returns on the
// calling thread (any thread but a sound-server handler). No call throws: a server that cannot
// be read gives an empty answer.
#include "Murmelo/Live/DesktopEntries.h"
#include "Platform/Audio/AudioServer.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace murmelo {

struct AudioAppGroup {
    std::string id;
    std::string name;
    bool playing = false;
    std::vector<uint32_t> processObjects;  // playback streams
    std::optional<std::string> icon;       // icon name or path from the desktop entry or the stream
    friend bool operator==(const AudioAppGroup&, const AudioAppGroup&) = default;
};

class AudioApps {
public:
    struct Owner {
        std::string id; // empty: nobody to name, the stream is skipped
        std::string name;
        std::optional<std::string> icon;
        bool regular = false; // an application with a desktop entry shown in menus
    };

    struct Group {
        std::string id;
        std::string name;
        std::optional<std::string> icon;
        bool regular = false;
        bool playing = false;   // some playback stream runs
        bool capturing = false; // some record stream runs on an input (read only when asked)
        std::vector<uint32_t> objects;
        std::vector<int> processes; // the streams' processes, each once
    };

    // For the call radar: one application's microphone and speaker use.
    struct Activity {
        std::string name;
        bool input = false;
        bool output = false;
        std::vector<uint32_t> objects;
    };

    // Where the list reads from; system() for the real machine.
    struct Environment {
        platform::audio::AudioBackend* backend = nullptr;
        std::vector<std::filesystem::path> dataFolders; // of the desktop entries
        std::vector<std::string> languages;             // for the entries' names
        std::filesystem::path proc = "/proc";
        int ownPid = 0;
        static Environment system();
    };

    // The applications the user can transcribe: regular ones and any that play; playing first,
    // then by name, case-insensitively.
    static std::vector<AudioAppGroup> list(const Environment& env = Environment::system());
    // Every application with a stream, in first-seen order; recording is read only for the ids
    // readInputOf accepts.
    static std::vector<Group> groups(const std::function<bool(const std::string&)>& readInputOf,
                                     const Environment& env = Environment::system());
    // Whether one of these playback streams plays; without a list, any stream not of this program.
    static bool isPlaying(const std::optional<std::vector<uint32_t>>& objects,
                          const Environment& env = Environment::system());
    // Who a stream belongs to.
    static Owner owner(const platform::audio::ClientStream& stream, const DesktopEntries& entries,
                       const std::filesystem::path& proc = "/proc");
};

} // namespace murmelo
