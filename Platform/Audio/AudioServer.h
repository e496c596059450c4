#pragma once
// The sound server as capture sees it: its default devices, the playback and record streams of
// its clients, and record streams of a source, of a sink's monitor, or of one playback stream
// alone (a tap). The backend is PulseAudio's client library, which also serves PipeWire desktops
// through pipewire-pulse.
//
// Wire form: every record stream delivers 32-bit float samples, channels interleaved, at the rate
// and channel count asked for; the server converts. A hole in the server's data arrives as
// silence. Errors are AudioError: the failed call's name and the server's status
// ("pa_stream_connect_record failed (5)").
//
// Thread contract:
// - One AudioServer is one connection with its own event-loop thread. Its calls may come from
//   any thread except that loop thread; each blocks until the server answers, the connection
//   ends, or 5 s pass (status PA_ERR_TIMEOUT), and then returns or throws AudioError.
// - Handlers (ServerHandlers, CaptureHandlers) run on the loop thread, one at a time. They must
//   return quickly and must not call into the server or destroy its objects: copy what they
//   need and hand it to a queue of their own.
// - Destroying a CaptureStream or an AudioServer (never from a handler) returns only when none
//   of its handlers runs any more; after that none is called. A stream may outlive its server
//   object and the server may have gone away: destroying either is always safe.
// - When the connection ends after it was made (the server was stopped, killed or restarted),
//   onLost runs once; streams then report nothing more on their own.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::audio {

class AudioError : public std::runtime_error {
public:
    AudioError(std::string call, int status, bool denied = false);
    const std::string& call() const { return call_; }
    int status() const { return status_; }
    // The server refused access (a sandbox or policy that forbids recording).
    bool denied() const { return denied_; }

private:
    std::string call_;
    int status_;
    bool denied_;
};

// No device, stream or object.
constexpr uint32_t noIndex = UINT32_MAX;

// 32-bit float samples, channels interleaved.
struct SampleFormat {
    uint32_t rate = 0;
    uint32_t channels = 0;
    friend bool operator==(const SampleFormat&, const SampleFormat&) = default;
};

struct ServerInfo {
    std::string name; // "pulseaudio", or "PulseAudio (on PipeWire 0.3.65)"
    std::string defaultSink;
    std::string defaultSource;
};

// A sink (an output) or a source (an input, or the monitor of a sink).
struct Device {
    uint32_t index = noIndex;
    std::string name;
    std::string description;
    SampleFormat format;
    uint32_t monitorSource = noIndex; // sinks: the source that carries what the sink plays
    uint32_t monitorOfSink = noIndex; // sources: the sink this source monitors (no microphone then)
};

// One stream of a client (module-internal streams are left out).
struct ClientStream {
    enum class Direction { playback, record };
    Direction direction = Direction::playback;
    uint32_t index = noIndex;           // sink input or source output
    uint32_t device = noIndex;          // its sink or source; noIndex while not linked to one
    bool corked = false;                // paused by its client
    bool deviceIsMonitor = false;       // record streams: on a monitor, or on one playback stream
    std::map<std::string, std::string> properties; // "application.name", "application.process.id", ...

    // Linked to a device and not paused: playing or recording right now. (PipeWire shows a
    // new stream first unlinked and paused.)
    bool active() const { return device != noIndex && !corked; }
};

struct ServerHandlers {
    // The connection ended after it was made; once.
    std::function<void(const AudioError&)> onLost;
    // The default sink or source changed, with the new defaults.
    std::function<void(const ServerInfo&)> onDefaultsChanged;
    // A playback or record stream came, went or changed (paused, resumed, moved). Clients are not
    // watched: every short-lived connection, this program's own included, would count.
    std::function<void()> onStreamsChanged;
};

struct CaptureRequest {
    std::string source;               // a source name, or its index as text
    SampleFormat format;              // what the stream delivers
    uint32_t playbackStream = noIndex; // a tap: only this sink input's sound (source = its sink's monitor)
    std::string label;                // the stream's name on the server
};

struct CaptureHandlers {
    // One block of frames in the requested format.
    std::function<void(const float* samples, size_t frames)> onData;
    // The server ended the stream while the connection lives on (its playback stream or device
    // went away, or, on PulseAudio, a tap's playback stream moved to another sink).
    std::function<void(const AudioError&)> onFailed;
};

class CaptureStream {
public:
    virtual ~CaptureStream() = default;
};

class AudioServer {
public:
    virtual ~AudioServer() = default;

    virtual ServerInfo serverInfo() = 0;
    // By name, or by index given as text.
    virtual Device sink(const std::string& nameOrIndex) = 0;
    virtual Device source(const std::string& nameOrIndex) = 0;
    // Every client stream: playback streams first, then record streams, each in index order.
    virtual std::vector<ClientStream> streams() = 0;
    // One playback stream; nothing when it no longer exists.
    virtual std::optional<ClientStream> playbackStream(uint32_t index) = 0;
    // Opens a record stream and returns once it runs; throws AudioError (denied() when the
    // server refuses to let this client record).
    virtual std::unique_ptr<CaptureStream> record(const CaptureRequest& request, CaptureHandlers handlers) = 0;
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // Connects as a client of that name; throws AudioError.
    virtual std::unique_ptr<AudioServer> connect(const std::string& clientName, ServerHandlers handlers) = 0;
};

// The process-wide backend: the server named by $PULSE_SERVER, the client configuration, or the
// user's runtime folder (where both PulseAudio and pipewire-pulse listen). Never spawns one.
AudioBackend& pulseAudio();
// A backend bound to one server address ("unix:/path/native").
std::unique_ptr<AudioBackend> makePulseAudioBackend(std::string server);

} // namespace platform::audio
