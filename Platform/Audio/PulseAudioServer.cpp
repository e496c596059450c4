// PulseAudio backend of AudioServer: one pa_threaded_mainloop and one pa_context per connection.
// Public calls take the loop lock and wait on the loop's condition; every callback that a wait
// depends on signals it. Callbacks reach our objects through raw pointers that stay valid because
// every callback is cleared, under the loop lock, before its object goes.
#include "Platform/Audio/AudioServer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace platform::audio {
namespace {

// Applies to each single wait, not to a whole public call: streams() makes three queries and can
// take up to 15 seconds.
constexpr pa_usec_t deadline = 5 * PA_USEC_PER_SEC;

// Callbacks already run on the loop thread with this lock held, and libpulse does not allow taking
// it there. Handlers therefore must not call the server object's methods or destroy it or a
// capture stream; they should hand such work to another thread.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

struct ProplistFreer {
    void operator()(pa_proplist* p) const { pa_proplist_free(p); }
};
using Proplist = std::unique_ptr<pa_proplist, ProplistFreer>;

// pa_proplist_gets returns null for values that are not text, so binary properties such as icon
// data are left out.
std::map<std::string, std::string> properties(const pa_proplist* list) {
    std::map<std::string, std::string> out;
    if (!list) return out;
    void* state = nullptr;
    while (const char* key = pa_proplist_iterate(list, &state)) {
        if (const char* value = pa_proplist_gets(list, key)) out.emplace(key, value);
    }
    return out;
}

// The loop, the context, and what the context's callbacks need; shared by a server object and
// the streams it opened, so that whichever goes last closes the connection.
struct Connection {
    // Either pointer may still be null when connect() throws half way, so the destructor tests
    // each one.
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // Under the loop lock:
    bool ready = false;
    bool lostReported = false;
    ServerHandlers handlers;
    // The defaults last seen, against which onDefaults compares each new answer. Filled by
    // connect() when a change handler was given.
    ServerInfo defaults;

    // Must not run on the loop thread or with the loop lock held: stopping joins that thread,
    // which needs the lock to finish its current step. Hence the lock covers the clearing of
    // callbacks and the disconnect, and is gone before the stop. The context is released before
    // the loop that it uses.
    ~Connection() {
        if (loop && context) {
            LoopLock lock(loop);
            // Cleared before the disconnect, so closing the connection on purpose is not reported
            // through onLost.
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            handlers = {};
            if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) pa_context_disconnect(context);
        }
        if (loop) pa_threaded_mainloop_stop(loop);
        if (context) pa_context_unref(context);
        if (loop) pa_threaded_mainloop_free(loop);
    }

    // Does not return 0, because waitUntil and fail both read 0 as "no status".
    int errorNumber() const {
        int e = pa_context_errno(context);
        return e != 0 ? e : PA_ERR_UNKNOWN;
    }
    // A status of 0 means that the caller has none, and the context's last error is used. Callers
    // that clean up first must save the error beforehand, since further libpulse calls may change
    // it.
    [[noreturn]] void fail(const char* call, int status = 0) const {
        if (status == 0) status = errorNumber();
        throw AudioError(call, status, status == PA_ERR_ACCESS);
    }

    // Under the loop lock: waits until done() holds. Returns 0, or the status when the
    // connection ended or the deadline passed first.
    template <typename Done>
    int waitUntil(Done done) {
        // Lives on the stack and is reached by the timer callback through a raw pointer, so the
        // event has to be freed before this function returns.
        struct Timer {
            explicit Timer(pa_threaded_mainloop* l) : loop(l) {}
            pa_threaded_mainloop* loop;
            bool expired = false;
        } timer(loop);
        pa_time_event* event = pa_context_rttime_new(
            context, pa_rtclock_now() + deadline,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
                auto* t = static_cast<Timer*>(data);
                t->expired = true;
                pa_threaded_mainloop_signal(t->loop, 0);
            },
            &timer);
        int status = 0;
        // done() is tested first, so an answer that arrives together with the deadline still
        // counts as success. The condition is shared by all waits on this loop, so a wake-up
        // proves nothing and everything is tested again each round.
        while (!done()) {
            pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state)) {
                status = errorNumber();
                break;
            }
            // Without a timer event nothing would end a wait on a silent server, so failing to
            // create one counts as a timeout at once.
            if (timer.expired || !event) {
                status = PA_ERR_TIMEOUT;
                break;
            }
            // Releases the lock while sleeping and holds it again on return; this is what lets the
            // loop thread run the callbacks being waited for.
            pa_threaded_mainloop_wait(loop);
        }
        if (event) pa_threaded_mainloop_get_api(loop)->time_free(event);
        return status;
    }

    // Under the loop lock: waits for an operation whose callback sets done (and error on failure).
    void finish(pa_operation* op, const bool& done, const int& error, const char* call) {
        if (!op) fail(call);
        // The operation state is watched as well, because an operation can be cancelled without
        // its callback running, and done would then stay false.
        int status = waitUntil([&] { return done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        if (!done) {
            // The callback must never run once our result struct is gone.
            pa_operation_cancel(op);
            pa_operation_unref(op);
            // status is 0 when the operation ended without a result while the connection stayed
            // good; fail() then takes the context's error.
            fail(call, status);
        }
        pa_operation_unref(op);
        if (error != 0) fail(call, error);
    }

    static void onState(pa_context* c, void* data) {
        auto* self = static_cast<Connection*>(data);
        pa_context_state_t state = pa_context_get_state(c);
        // Stays true once set. A failure before the first READY is thrown by connect(), and one
        // after it goes to onLost.
        if (state == PA_CONTEXT_READY) self->ready = true;
        if (!PA_CONTEXT_IS_GOOD(state) && self->ready && !self->lostReported) {
            self->lostReported = true;
            if (self->handlers.onLost) {
                // An exception must not unwind into libpulse's C code, so whatever a handler
                // throws stops here. The same holds for the other handler calls.
                try {
                    self->handlers.onLost(AudioError("sound server connection", self->errorNumber()));
                } catch (...) {
                }
            }
        }
        // Signalled on every state change, not just on READY, so that a wait in progress notices a
        // dead connection at once instead of at its deadline.
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void onSubscription(pa_context* c, pa_subscription_event_type_t type, uint32_t, void* data) {
        auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        // These events say that some stream appeared, changed or went. The handler gets no
        // details, and one user action can produce several calls.
        if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT || facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
            auto* self = static_cast<Connection*>(data);
            if (self->handlers.onStreamsChanged) {
                try {
                    self->handlers.onStreamsChanged();
                } catch (...) {
                }
            }
            return;
        }
        if (facility != PA_SUBSCRIPTION_EVENT_SERVER) return;
        // The event does not carry the new names, so they are asked for. Waiting is impossible on
        // the loop thread; the answer comes later in onDefaults, and giving up our reference does
        // not cancel the query.
        if (pa_operation* op = pa_context_get_server_info(c, &Connection::onDefaults, data)) pa_operation_unref(op);
    }

    static void onDefaults(pa_context*, const pa_server_info* info, void* data) {
        auto* self = static_cast<Connection*>(data);
        if (!info) return;
        std::string sink = info->default_sink_name ? info->default_sink_name : "";
        std::string source = info->default_source_name ? info->default_source_name : "";
        // Server events also arrive when neither default has changed. If the sink stays "a" and
        // the source goes from "b" to "c", the handler runs once; a second event with "a" and "c"
        // ends here.
        if (sink == self->defaults.defaultSink && source == self->defaults.defaultSource) return;
        self->defaults.defaultSink = std::move(sink);
        self->defaults.defaultSource = std::move(source);
        if (self->handlers.onDefaultsChanged) {
            try {
                self->handlers.onDefaultsChanged(self->defaults);
            } catch (...) {
            }
        }
    }

    // Under the loop lock.
    ServerInfo serverInfo() {
        // On the stack, as finish() returns or throws only after the callback has run or the
        // operation has been cancelled.
        struct Result {
            explicit Result(pa_threaded_mainloop* l) : loop(l) {}
            pa_threaded_mainloop* loop;
            ServerInfo info;
            bool done = false;
            int error = 0;
        } r(loop);
        pa_operation* op = pa_context_get_server_info(
            context,
            [](pa_context* c, const pa_server_info* info, void* data) {
                auto* r = static_cast<Result*>(data);
                if (info) {
                    r->info.name = info->server_name ? info->server_name : "";
                    r->info.defaultSink = info->default_sink_name ? info->default_sink_name : "";
                    r->info.defaultSource = info->default_source_name ? info->default_source_name : "";
                } else {
                    // A null info means that the query failed. The error is recorded here, while
                    // it is still the context's latest.
                    r->error = pa_context_errno(c) ? pa_context_errno(c) : PA_ERR_UNKNOWN;
                }
                r->done = true;
                pa_threaded_mainloop_signal(r->loop, 0);
            },
            &r);
        finish(op, r.done, r.error, "pa_context_get_server_info");
        return r.info;
    }
};

// At most nine digits, so the largest index is 999999999, which fits uint32_t and cannot make
// std::stoul throw. "42" is an index; "4294967295" has ten digits and is looked up as a name, as
// is empty text.
bool isIndex(const std::string& text) {
    return !text.empty() && text.size() < 10 && std::all_of(text.begin(), text.end(), [](unsigned char ch) {
        return std::isdigit(ch) != 0;
    });
}

// The result of an info-list style query: the callback runs per item, then once with eol.
template <typename Item>
struct Listing {
    explicit Listing(pa_threaded_mainloop* l) : loop(l) {}
    pa_threaded_mainloop* loop;
    std::vector<Item> items;
    bool done = false;
    int error = 0;

    // Returns the item to fill, or null when the listing ended.
    Item* next(pa_context* c, int eol, bool hasInfo) {
        if (eol < 0) error = pa_context_errno(c) ? pa_context_errno(c) : PA_ERR_UNKNOWN;
        // A nonzero eol is the last call of a listing, whether it ended well or not. Items
        // received before an error stay in the vector, but finish() throws on the error, so
        // callers do not use them.
        if (eol != 0 || !hasInfo) {
            done = true;
            pa_threaded_mainloop_signal(loop, 0);
            return nullptr;
        }
        // The pointer is good until the next item is added, which may move the vector's storage;
        // callbacks fill it straight away.
        return &items.emplace_back();
    }
};

Device device(const pa_sink_info& i) {
    Device d;
    d.index = i.index;
    d.name = i.name ? i.name : "";
    d.description = i.description ? i.description : "";
    d.format = {i.sample_spec.rate, i.sample_spec.channels};
    d.monitorSource = i.monitor_source;
    return d;
}

Device device(const pa_source_info& i) {
    Device d;
    d.index = i.index;
    d.name = i.name ? i.name : "";
    d.description = i.description ? i.description : "";
    d.format = {i.sample_spec.rate, i.sample_spec.channels};
    // PA_INVALID_INDEX for a source that is not a monitor. streams() relies on this field to
    // recognise recordings of a sink's output.
    d.monitorOfSink = i.monitor_of_sink;
    return d;
}

ClientStream playback(const pa_sink_input_info& i) {
    ClientStream s;
    s.direction = ClientStream::Direction::playback;
    s.index = i.index;
    s.device = i.sink;
    s.corked = i.corked != 0;
    s.properties = properties(i.proplist);
    return s;
}

void onSinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* data) {
    auto* l = static_cast<Listing<Device>*>(data);
    if (Device* d = l->next(c, eol, info != nullptr)) *d = device(*info);
}

void onSourceInfo(pa_context* c, const pa_source_info* info, int eol, void* data) {
    auto* l = static_cast<Listing<Device>*>(data);
    if (Device* d = l->next(c, eol, info != nullptr)) *d = device(*info);
}

// The client index travels beside the stream because streams() needs it to filter, while
// ClientStream is not given it.
void onSinkInputInfo(pa_context* c, const pa_sink_input_info* info, int eol, void* data) {
    auto* l = static_cast<Listing<std::pair<ClientStream, uint32_t>>*>(data);
    if (auto* item = l->next(c, eol, info != nullptr)) *item = {playback(*info), info->client};
}

void onSourceOutputInfo(pa_context* c, const pa_source_output_info* info, int eol, void* data) {
    auto* l = static_cast<Listing<std::pair<ClientStream, uint32_t>>*>(data);
    if (auto* item = l->next(c, eol, info != nullptr)) {
        ClientStream s;
        s.direction = ClientStream::Direction::record;
        s.index = info->index;
        s.device = info->source;
        s.corked = info->corked != 0;
        s.properties = properties(info->proplist);
        *item = {std::move(s), info->client};
    }
}

// One record stream; lives behind a CaptureStream and is reached by the stream's callbacks.
struct StreamState {
    // Keeps the connection open while the stream exists, even after the server object that opened
    // it has gone.
    std::shared_ptr<Connection> connection;
    pa_stream* stream = nullptr;
    CaptureHandlers handlers;
    // Bytes for one sample on every channel: stereo 32-bit float is 2 * 4 = 8.
    size_t frameBytes = 0;
    uint32_t channels = 0;
    // Kept between calls, so that repeated holes of similar size need no new allocation on the
    // loop thread.
    std::vector<float> silence;
    bool ready = false;
    bool failedReported = false;

    static void onState(pa_stream* s, void* data) {
        auto* self = static_cast<StreamState*>(data);
        pa_stream_state_t state = pa_stream_get_state(s);
        // As with the connection, a failure before READY is thrown by record(), and a later one is
        // told once through onFailed.
        if (state == PA_STREAM_READY) self->ready = true;
        // A stream that ends with its connection is the connection's loss, told once by onLost.
        if (!PA_STREAM_IS_GOOD(state) && self->ready && !self->failedReported &&
            pa_context_get_state(self->connection->context) == PA_CONTEXT_READY) {
            self->failedReported = true;
            if (self->handlers.onFailed) {
                try {
                    self->handlers.onFailed(AudioError("record stream", self->connection->errorNumber()));
                } catch (...) {
                }
            }
        }
        pa_threaded_mainloop_signal(self->connection->loop, 0);
    }

    // Runs on the loop thread with the lock held. While onData works, other callbacks and public
    // calls on this connection have to wait, so it should return quickly.
    static void onRead(pa_stream* s, size_t, void* data) {
        auto* self = static_cast<StreamState*>(data);
        while (pa_stream_readable_size(s) > 0) {
            const void* bytes = nullptr;
            size_t size = 0;
            // Size 0 means that the buffer is empty, and nothing may be dropped then. A null
            // pointer with a size above 0 is a hole, which has to be dropped like data.
            if (pa_stream_peek(s, &bytes, &size) < 0 || size == 0) return;
            // With 8-byte stereo frames, a fragment of 7680 bytes gives 960 frames.
            const size_t frames = size / self->frameBytes;
            if (frames > 0 && self->handlers.onData) {
                try {
                    if (bytes) {
                        self->handlers.onData(static_cast<const float*>(bytes), frames);
                    } else {
                        self->silence.assign(frames * self->channels, 0.0f); // a hole: silence
                        self->handlers.onData(self->silence.data(), frames);
                    }
                } catch (...) {
                }
            }
            // Comes after onData because bytes points into the stream's buffer until the drop; a
            // handler that needs the samples longer must copy them. It also runs after a handler
            // has thrown, or the loop would peek the same fragment again and again.
            pa_stream_drop(s);
        }
    }
};

class PulseCaptureStream final : public CaptureStream {
public:
    explicit PulseCaptureStream(std::unique_ptr<StreamState> state) : state_(std::move(state)) {}
    // Once the locked block ends, no callback can reach state_. Its connection reference and the
    // local one are released without the lock, as the last of them runs ~Connection, which stops
    // the loop thread.
    ~PulseCaptureStream() override {
        std::shared_ptr<Connection> connection = state_->connection; // closed, if last, after the lock
        {
            LoopLock lock(connection->loop);
            close(*state_);
        }
        state_.reset();
    }

    // Under the loop lock.
    static void close(StreamState& state) {
        // Makes a second call harmless. The function is static so that record() can also use it
        // when opening fails, before a PulseCaptureStream exists.
        if (!state.stream) return;
        pa_stream_set_state_callback(state.stream, nullptr, nullptr);
        pa_stream_set_read_callback(state.stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(state.stream))) pa_stream_disconnect(state.stream);
        pa_stream_unref(state.stream);
        state.stream = nullptr;
        // Releases whatever the handlers captured, now that no callback can call them.
        state.handlers = {};
    }

private:
    std::unique_ptr<StreamState> state_;
};

class PulseServer final : public AudioServer {
public:
    explicit PulseServer(std::shared_ptr<Connection> c) : c_(std::move(c)) {}
    // No server handler runs after this returns, but open capture streams keep the connection and
    // go on delivering data. The lock is released before the member c_ goes, so a final
    // ~Connection runs unlocked.
    ~PulseServer() override {
        LoopLock lock(c_->loop);
        c_->handlers = {};
    }

    ServerInfo serverInfo() override {
        LoopLock lock(c_->loop);
        return c_->serverInfo();
    }

    Device sink(const std::string& nameOrIndex) override {
        LoopLock lock(c_->loop);
        Listing<Device> l{c_->loop};
        // The callback fills l by pointer; finish() does not leave while the operation could still
        // write to it.
        pa_operation* op = isIndex(nameOrIndex)
                               ? pa_context_get_sink_info_by_index(c_->context, std::stoul(nameOrIndex), onSinkInfo, &l)
                               : pa_context_get_sink_info_by_name(c_->context, nameOrIndex.c_str(), onSinkInfo, &l);
        const char* call = isIndex(nameOrIndex) ? "pa_context_get_sink_info_by_index" : "pa_context_get_sink_info_by_name";
        c_->finish(op, l.done, l.error, call);
        // A listing that ends without an error and without an item is reported as if the server
        // had said that there is no such entity.
        if (l.items.empty()) c_->fail(call, PA_ERR_NOENTITY);
        return l.items.front();
    }

    Device source(const std::string& nameOrIndex) override {
        LoopLock lock(c_->loop);
        Listing<Device> l{c_->loop};
        pa_operation* op =
            isIndex(nameOrIndex)
                ? pa_context_get_source_info_by_index(c_->context, std::stoul(nameOrIndex), onSourceInfo, &l)
                : pa_context_get_source_info_by_name(c_->context, nameOrIndex.c_str(), onSourceInfo, &l);
        const char* call =
            isIndex(nameOrIndex) ? "pa_context_get_source_info_by_index" : "pa_context_get_source_info_by_name";
        c_->finish(op, l.done, l.error, call);
        if (l.items.empty()) c_->fail(call, PA_ERR_NOENTITY);
        return l.items.front();
    }

    std::vector<ClientStream> streams() override {
        LoopLock lock(c_->loop);
        // Fetched first, since a recording names its source by index alone. The three queries are
        // not one snapshot: if a stream's source is missing from this list, deviceIsMonitor is set
        // to false.
        Listing<Device> sources{c_->loop};
        c_->finish(pa_context_get_source_info_list(c_->context, onSourceInfo, &sources), sources.done, sources.error,
                   "pa_context_get_source_info_list");
        Listing<std::pair<ClientStream, uint32_t>> inputs{c_->loop};
        c_->finish(pa_context_get_sink_input_info_list(c_->context, onSinkInputInfo, &inputs), inputs.done,
                   inputs.error, "pa_context_get_sink_input_info_list");
        Listing<std::pair<ClientStream, uint32_t>> outputs{c_->loop};
        c_->finish(pa_context_get_source_output_info_list(c_->context, onSourceOutputInfo, &outputs), outputs.done,
                   outputs.error, "pa_context_get_source_output_info_list");

        std::vector<ClientStream> out;
        auto take = [&](auto& listing) {
            // Gives a steady order by index within each kind; playback streams come before
            // recordings in the result.
            std::sort(listing.items.begin(), listing.items.end(),
                      [](const auto& a, const auto& b) { return a.first.index < b.first.index; });
            for (auto& [stream, client] : listing.items) {
                if (client == PA_INVALID_INDEX) continue; // a module's own stream
                if (stream.direction == ClientStream::Direction::record) {
                    auto src = std::find_if(sources.items.begin(), sources.items.end(),
                                            [&](const Device& d) { return d.index == stream.device; });
                    stream.deviceIsMonitor = src != sources.items.end() && src->monitorOfSink != noIndex;
                }
                out.push_back(std::move(stream));
            }
        };
        take(inputs);
        take(outputs);
        return out;
    }

    // A stream that has ended is an ordinary outcome here and gives nullopt; other errors are
    // thrown. Unlike streams(), this does not filter out streams that have no client.
    std::optional<ClientStream> playbackStream(uint32_t index) override {
        LoopLock lock(c_->loop);
        Listing<std::pair<ClientStream, uint32_t>> l{c_->loop};
        pa_operation* op = pa_context_get_sink_input_info(c_->context, index, onSinkInputInfo, &l);
        try {
            c_->finish(op, l.done, l.error, "pa_context_get_sink_input_info");
        } catch (const AudioError& e) {
            if (e.status() == PA_ERR_NOENTITY) return std::nullopt;
            throw;
        }
        if (l.items.empty()) return std::nullopt;
        return l.items.front().first;
    }

    std::unique_ptr<CaptureStream> record(const CaptureRequest& request, CaptureHandlers handlers) override {
        LoopLock lock(c_->loop);
        // The cast can wrap: 258 channels would become 2 and look valid. That is why the next
        // check compares the requested number, not spec.channels, with the limit.
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, request.format.rate, static_cast<uint8_t>(request.format.channels)};
        if (request.format.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
            c_->fail("pa_sample_spec_valid", PA_ERR_INVALID);
        pa_channel_map map;
        // Unlike the plain init, this also yields a map for channel counts without a standard
        // layout, by filling up with auxiliary channels.
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

        Proplist props(pa_proplist_new());
        pa_proplist_sets(props.get(), PA_PROP_MEDIA_NAME, request.label.c_str());
        // PipeWire mixes channels down about 3 dB hot unless asked to normalise; PulseAudio ignores it.
        pa_proplist_sets(props.get(), "channelmix.normalize", "true");

        auto state = std::make_unique<StreamState>();
        state->connection = c_;
        state->channels = spec.channels;
        state->frameBytes = pa_frame_size(&spec);
        state->handlers = std::move(handlers);
        state->stream = pa_stream_new_with_proplist(c_->context, request.label.c_str(), &spec, &map, props.get());
        if (!state->stream) c_->fail("pa_stream_new_with_proplist");
        // StreamState has no destructor that frees the pa_stream, so every failure from here on
        // must call this before throwing.
        auto release = [&] { PulseCaptureStream::close(*state); };
        // Limits the recording to one playback stream. libpulse accepts this only before the
        // stream is connected.
        if (request.playbackStream != noIndex && pa_stream_set_monitor_stream(state->stream, request.playbackStream) < 0) {
            // Saved before release(), whose calls may replace the context's error.
            int status = c_->errorNumber();
            release();
            c_->fail("pa_stream_set_monitor_stream", status);
        }
        // Set before connecting, so that no state change is missed. The callbacks keep the address
        // of the StreamState, which stays the same when the unique_ptr moves into the
        // PulseCaptureStream.
        pa_stream_set_state_callback(state->stream, &StreamState::onState, state.get());
        pa_stream_set_read_callback(state->stream, &StreamState::onRead, state.get());

        pa_buffer_attr attr;
        // The value -1 leaves a field to the server. tlength, prebuf and minreq matter for
        // playback only; fragsize is what counts for recording.
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        // At 48000 Hz stereo float, 20 ms is 960 frames * 8 bytes = 7680 bytes. Larger fragments
        // mean fewer callbacks but later data.
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec)); // 20 ms
        // The first flag lets the server tune the device's latency to fragsize; the second keeps
        // it from moving the stream to another source.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        // Null lets the server pick its default source.
        const char* source = request.source.empty() ? nullptr : request.source.c_str();
        if (pa_stream_connect_record(state->stream, source, &attr, flags) < 0) {
            int status = c_->errorNumber();
            release();
            c_->fail("pa_stream_connect_record", status);
        }
        pa_stream* s = state->stream;
        // Also ends when the stream fails while the connection is still good. waitUntil then
        // returns 0, so the error is fetched from the context below.
        int status = c_->waitUntil([&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(s)) || state->ready; });
        if (!state->ready) {
            if (status == 0) status = c_->errorNumber();
            release();
            c_->fail("pa_stream_connect_record", status);
        }
        // The stream is already live: once the lock is released, onData can run before the caller
        // has stored the returned pointer.
        return std::make_unique<PulseCaptureStream>(std::move(state));
    }

private:
    std::shared_ptr<Connection> c_;
};

class PulseBackend final : public AudioBackend {
public:
    explicit PulseBackend(std::string server) : server_(std::move(server)) {}

    std::unique_ptr<AudioServer> connect(const std::string& clientName, ServerHandlers handlers) override {
        auto c = std::make_shared<Connection>();
        c->loop = pa_threaded_mainloop_new();
        if (!c->loop) throw AudioError("pa_threaded_mainloop_new", PA_ERR_INTERNAL);
        Proplist props(pa_proplist_new());
        pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, clientName.c_str());
        c->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop), clientName.c_str(), props.get());
        if (!c->context) throw AudioError("pa_context_new_with_proplist", PA_ERR_INTERNAL);
        // Installed before the loop thread starts and the context connects, so the wait below is
        // signalled for every state change.
        pa_context_set_state_callback(c->context, &Connection::onState, c.get());
        if (pa_threaded_mainloop_start(c->loop) < 0) throw AudioError("pa_threaded_mainloop_start", PA_ERR_INTERNAL);

        // Declared after c, so on a throw the lock is released before ~Connection runs, which must
        // not hold it while stopping the loop.
        LoopLock lock(c->loop);
        // With no server name, null lets libpulse choose the server by its own rules. NOAUTOSPAWN
        // makes a missing daemon an error instead of starting one.
        if (pa_context_connect(c->context, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0)
            c->fail("pa_context_connect");
        int status = c->waitUntil([&] { return pa_context_get_state(c->context) == PA_CONTEXT_READY; });
        if (status != 0) c->fail("pa_context_connect", status);

        if (handlers.onDefaultsChanged || handlers.onStreamsChanged) {
            // Read before subscribing, so that the first server event is compared with real names
            // and not with empty ones.
            c->defaults = c->serverInfo();
            pa_context_set_subscribe_callback(c->context, &Connection::onSubscription, c.get());
            bool done = false;
            int error = 0;
            // A C callback cannot be a lambda with captures, so pointers to the locals travel in
            // this struct. finish() guarantees that they are no longer used once it returns or
            // throws.
            struct Ack {
                pa_threaded_mainloop* loop;
                bool* done;
                int* error;
            } ack{c->loop, &done, &error};
            pa_operation* op = pa_context_subscribe(
                c->context,
                static_cast<pa_subscription_mask_t>(
                    PA_SUBSCRIPTION_MASK_SERVER |
                    (handlers.onStreamsChanged ? PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT : 0)),
                [](pa_context* ctx, int success, void* data) {
                    auto* a = static_cast<Ack*>(data);
                    if (!success) *a->error = pa_context_errno(ctx) ? pa_context_errno(ctx) : PA_ERR_UNKNOWN;
                    *a->done = true;
                    pa_threaded_mainloop_signal(a->loop, 0);
                },
                &ack);
            c->finish(op, done, error, "pa_context_subscribe");
        }
        // Installed last, under the lock still held, so a connect() that throws has not called any
        // handler.
        c->handlers = std::move(handlers);
        return std::make_unique<PulseServer>(std::move(c));
    }

private:
    std::string server_;
};

} // namespace

// One backend for the whole process, built on the first call. It holds no connection itself; each
// connect() opens its own.
AudioBackend& pulseAudio() {
    static PulseBackend backend{std::string()};
    return backend;
}

std::unique_ptr<AudioBackend> makePulseAudioBackend(std::string server) {
    return std::make_unique<PulseBackend>(std::move(server));
}

} // namespace platform::audio
