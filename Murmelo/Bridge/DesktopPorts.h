#pragma once
// The desktop pieces the bridge's own commands reach: the clipboard, the save panel, the default
// browser, the file manager, the desktop's settings, the interface sounds, the list of applications
// that play sound, and the live session's start and stop. The GTK and GIO adapters are in
// DesktopAdapters.h; the sounds and the login item are the shell's (Murmelo/Shell), which wires them.
//
// Thread contract: the bridge calls every port on the main thread. LiveControlPort's start finishes
// on any thread; the state-change callback comes on the session's queue.
#include "Murmelo/Bridge/BridgePorts.h"
#include "Murmelo/Live/AudioApps.h"
#include "MurmeloCore/Shared/SessionCues.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo {

class ClipboardPort {
public:
    virtual ~ClipboardPort() = default;
    // Replaces the clipboard's content with the plain text.
    virtual void setText(const std::string& text) = 0;
};

class SavePanelPort {
public:
    struct Request {
        std::string name;        // the proposed file name (a bare name, no folder)
        std::string contentType; // e.g. "text/plain", "text/markdown"
    };
    virtual ~SavePanelPort() = default;
    // Runs the panel modally; the file the user confirmed, or none when cancelled.
    virtual std::optional<std::filesystem::path> run(const Request& request) = 0;
};

class LinkOpenerPort {
public:
    virtual ~LinkOpenerPort() = default;
    // Opens the address in the default handler; false when nothing could open it.
    virtual bool open(const std::string& address) = 0;
};

class FileRevealerPort {
public:
    virtual ~FileRevealerPort() = default;
    // Shows the file selected in a file manager window.
    virtual void reveal(const std::filesystem::path& file) = 0;
};

// The desktop's own settings for the sound devices or the privacy of the microphone.
class SystemSettingsPort {
public:
    enum class Pane { microphone, speech, audio, privacy };
    virtual ~SystemSettingsPort() = default;
    // False when no known settings program is there.
    virtual bool open(Pane pane) = 0;
};

class SoundPort {
public:
    virtual ~SoundPort() = default;
    virtual void play(SessionCues::Cue cue) = 0;
};

// The applications the user can transcribe, and their icons.
class AppListPort {
public:
    virtual ~AppListPort() = default;
    virtual std::vector<AudioAppGroup> list() = 0;
    // The icon (a theme icon name or a file path) as a PNG data URL drawn at twice `points`.
    virtual std::optional<std::string> iconDataURL(const std::string& icon, int points) = 0;
};

// The live session's start and stop, beside what LiveSessionPort reads.
class LiveControlPort : public LiveSessionPort {
public:
    struct Options {
        std::string appId;
        bool mic = false;
        std::vector<std::string> languages;
    };
    // Starts the session in the background; `done` gets nothing when the start returned (live, or
    // dropped by the session), else what it threw (a SessionError for the page), on any thread.
    virtual void start(const Options& options, std::function<void(std::exception_ptr)> done) = 0;
    // Asynchronous; the page learns of it from "status" events.
    virtual void stop() = 0;
    // Called on every state change with the wire names ("idle", "starting", "live", "stopping").
    virtual void setOnStateChange(std::function<void(const std::string& from, const std::string& to)> onChange) = 0;
};

} // namespace murmelo
