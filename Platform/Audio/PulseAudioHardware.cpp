// Thread contract: every call runs its own private pa_mainloop on the calling thread and returns
// when the server has answered or a deadline passed; no callback outlives the call.
#include "Platform/Audio/AudioHardware.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <map>

namespace platform::audio {
namespace {

struct MainloopFreer {
    void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextFreer {
    void operator()(pa_context* c) const {
        pa_context_set_state_callback(c, nullptr, nullptr);
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct OperationFreer {
    void operator()(pa_operation* o) const { pa_operation_unref(o); }
};

// Counted once per devices() call, so connecting and listing share the same five seconds.
constexpr auto deadline = std::chrono::seconds(5);

struct Source {
    std::string description;
    uint32_t channels = 0;
    bool isMonitor = false;
};

struct Listing {
    std::vector<std::pair<uint32_t, Source>> sources;
    bool done = false;
    bool failed = false;
};

class PulseAudioHardware final : public AudioHardware {
public:
    Status devices(std::vector<AudioObjectID>& ids) override {
        ids.clear();
        sources_.clear();
        // Declaration order matters here: context is destroyed before loop, whose API it uses
        // until it is disconnected.
        std::unique_ptr<pa_mainloop, MainloopFreer> loop(pa_mainloop_new());
        if (!loop) return Status::countFailed;
        std::unique_ptr<pa_context, ContextFreer> context(pa_context_new(pa_mainloop_get_api(loop.get()), "murmelo-devices"));
        if (!context) return Status::countFailed;
        if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return Status::countFailed;
        const auto until = std::chrono::steady_clock::now() + deadline;
        // Runs one loop step. The poll sleeps at most 100 * 1000 µs = 100 ms, so the deadline is
        // looked at about ten times a second even when the server stays silent. Without that limit
        // a hung server could block the caller forever.
        auto iterate = [&]() -> bool {
            if (std::chrono::steady_clock::now() > until) return false;
            if (pa_mainloop_prepare(loop.get(), 100 * 1000) < 0) return false;
            if (pa_mainloop_poll(loop.get()) < 0) return false;
            return pa_mainloop_dispatch(loop.get()) >= 0;
        };
        while (true) {
            pa_context_state_t state = pa_context_get_state(context.get());
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state) || !iterate()) return Status::countFailed;
        }
        Listing listing;
        std::unique_ptr<pa_operation, OperationFreer> op(
            pa_context_get_source_info_list(context.get(), &PulseAudioHardware::onSource, &listing));
        if (!op) return Status::listFailed;
        // onSource sets done from inside iterate(). The operation state is checked too, because a
        // cancelled operation would not deliver the final callback.
        while (!listing.done) {
            if (pa_operation_get_state(op.get()) == PA_OPERATION_CANCELLED || !iterate()) return Status::listFailed;
        }
        if (listing.failed) return Status::listFailed;
        // Results are published after the whole list has arrived. A call that fails leaves ids and
        // sources_ empty, as cleared at the start, so the lookups below then return nullopt.
        for (auto& [index, source] : listing.sources) {
            ids.push_back(index);
            sources_[index] = std::move(source);
        }
        return Status::ok;
    }

    std::optional<std::string> deviceName(AudioObjectID id) override {
        auto it = sources_.find(id);
        if (it == sources_.end()) return std::nullopt;
        return it->second.description;
    }

    std::optional<std::vector<uint32_t>> inputStreamChannels(AudioObjectID id) override {
        auto it = sources_.find(id);
        if (it == sources_.end()) return std::nullopt;
        // A monitor is a known device without input streams, which differs from an unknown id: a
        // stereo microphone gives {2}, a monitor gives {}, an unknown id gives nullopt.
        if (it->second.isMonitor) return std::vector<uint32_t>{};
        return std::vector<uint32_t>{it->second.channels};
    }

private:
    // Called once per source with eol 0, then with a positive eol at the end or a negative one on
    // error. info belongs to libpulse and is valid during the callback alone, so the strings are
    // copied.
    static void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* listing = static_cast<Listing*>(data);
        if (eol < 0) {
            listing->failed = true;
            listing->done = true;
            return;
        }
        if (eol > 0 || !info) {
            listing->done = true;
            return;
        }
        Source s;
        s.description = info->description ? info->description : "";
        s.channels = info->sample_spec.channels;
        s.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
        listing->sources.emplace_back(info->index, std::move(s));
    }

    // Snapshot from the last devices() call; the lookups do not ask the server again.
    std::map<AudioObjectID, Source> sources_;
};

} // namespace

std::unique_ptr<AudioHardware> makePulseAudioHardware() { return std::make_unique<PulseAudioHardware>(); }

} // namespace platform::audio
