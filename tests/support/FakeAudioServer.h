#pragma once
// A scripted sound server for the capture classes: the test sets devices, defaults and client
// streams, makes chosen calls fail, and plays the server's part on the record streams the code
// under test opened (delivers blocks, ends a stream, drops the connection, changes defaults).
//
// Like the real backend, handlers run one at a time under one lock that destroying a stream or
// a server also takes, so no handler runs once a destructor has returned. Calls on a connection
// that was dropped fail with status 11 (connection terminated).
#include "Platform/Audio/AudioServer.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport::audio {

class FakeAudioBackend final : public platform::audio::AudioBackend {
public:
    using AudioError = platform::audio::AudioError;
    using CaptureRequest = platform::audio::CaptureRequest;
    using CaptureHandlers = platform::audio::CaptureHandlers;
    using ClientStream = platform::audio::ClientStream;
    using Device = platform::audio::Device;
    using ServerInfo = platform::audio::ServerInfo;

    struct Stream {
        CaptureRequest request;
        CaptureHandlers handlers;
        size_t connection = 0;
        bool open = true;
    };

    FakeAudioBackend() {
        // Two outputs with their monitors, and one microphone.
        sinks = {sink(0, "speakers", 48000, 2, 0), sink(1, "headphones", 44100, 2, 1)};
        sources = {monitor(0, "speakers.monitor", 48000, 2, 0), monitor(1, "headphones.monitor", 44100, 2, 1),
                   source(2, "mic", 48000, 1)};
    }

    static Device sink(uint32_t index, std::string name, uint32_t rate, uint32_t channels, uint32_t monitorSource) {
        Device d;
        d.index = index;
        d.name = d.description = std::move(name);
        d.format = {rate, channels};
        d.monitorSource = monitorSource;
        return d;
    }
    static Device source(uint32_t index, std::string name, uint32_t rate, uint32_t channels) {
        Device d;
        d.index = index;
        d.name = d.description = std::move(name);
        d.format = {rate, channels};
        return d;
    }
    static Device monitor(uint32_t index, std::string name, uint32_t rate, uint32_t channels, uint32_t sink) {
        Device d = source(index, std::move(name), rate, channels);
        d.monitorOfSink = sink;
        return d;
    }
    static ClientStream playback(uint32_t index, uint32_t sink, std::map<std::string, std::string> properties,
                                 bool corked = false) {
        ClientStream s;
        s.index = index;
        s.device = sink;
        s.corked = corked;
        s.properties = std::move(properties);
        return s;
    }
    static ClientStream record(uint32_t index, uint32_t source, bool onMonitor,
                               std::map<std::string, std::string> properties) {
        ClientStream s = playback(index, source, std::move(properties));
        s.direction = ClientStream::Direction::record;
        s.deviceIsMonitor = onMonitor;
        return s;
    }

    // The scripted server. Set before the code under test runs; change later only in update().
    ServerInfo info{"fake", "speakers", "mic"};
    std::vector<Device> sinks;
    std::vector<Device> sources;
    std::vector<ClientStream> clients;

    template <typename F>
    void update(F&& change) {
        std::lock_guard lock(mutex_);
        change();
    }

    // The next call of this name ("connect", "serverInfo", "sink", "source", "streams",
    // "playbackStream", "record"), after `skip` successful ones, throws the error.
    void failNext(const std::string& call, AudioError error, int skip = 0) {
        std::lock_guard lock(mutex_);
        failures_.push_back({call, skip, std::move(error)});
    }

    int calls(const std::string& call) const {
        std::lock_guard lock(mutex_);
        auto it = calls_.find(call);
        return it == calls_.end() ? 0 : it->second;
    }
    int totalCalls() const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& [name, count] : calls_) n += count;
        return n;
    }
    // Connections whose server object exists and that were not dropped.
    int liveConnections() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                              [](const Connection& c) { return c.exists && !c.dropped; }));
    }
    size_t streamCount() const {
        std::lock_guard lock(mutex_);
        return streams_.size();
    }
    Stream stream(size_t n) const {
        std::lock_guard lock(mutex_);
        return streams_.at(n);
    }
    std::vector<size_t> openStreams() const {
        std::lock_guard lock(mutex_);
        std::vector<size_t> out;
        for (size_t i = 0; i < streams_.size(); ++i)
            if (streams_[i].open) out.push_back(i);
        return out;
    }
    // The open stream that taps this playback stream, if any.
    std::optional<size_t> tapOf(uint32_t playbackStream) const {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < streams_.size(); ++i)
            if (streams_[i].open && streams_[i].request.playbackStream == playbackStream) return i;
        return std::nullopt;
    }

    // Server side: one block of interleaved samples on an open stream.
    void deliver(size_t n, const std::vector<float>& samples) {
        std::lock_guard lock(mutex_);
        Stream& s = streams_.at(n);
        if (!s.open || !s.handlers.onData) return;
        s.handlers.onData(samples.data(), samples.size() / std::max<uint32_t>(1, s.request.format.channels));
    }
    // Server side: ends a stream (its device or playback stream went, or it moved).
    void end(size_t n, const AudioError& error) {
        std::lock_guard lock(mutex_);
        Stream& s = streams_.at(n);
        if (!s.open) return;
        s.open = false;
        if (s.handlers.onFailed) s.handlers.onFailed(error);
    }
    // Server side: every connection ends (the daemon was killed); streams end with them, silently.
    void dropConnections(const AudioError& error) {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < connections_.size(); ++i) {
            Connection& c = connections_[i];
            if (c.dropped) continue;
            c.dropped = true;
            for (Stream& s : streams_)
                if (s.connection == i) s.open = false;
            if (c.exists && c.handlers.onLost) c.handlers.onLost(error);
        }
    }
    // Server side: new defaults, told to every connection that asked.
    void changeDefaults(const std::string& sinkName, const std::string& sourceName) {
        std::lock_guard lock(mutex_);
        info.defaultSink = sinkName;
        info.defaultSource = sourceName;
        for (Connection& c : connections_)
            if (c.exists && !c.dropped && c.handlers.onDefaultsChanged) c.handlers.onDefaultsChanged(info);
    }

    std::unique_ptr<platform::audio::AudioServer> connect(const std::string&,
                                                          platform::audio::ServerHandlers handlers) override {
        std::lock_guard lock(mutex_);
        enter("connect", 0);
        connections_.push_back({std::move(handlers), true, false});
        return std::make_unique<Server>(*this, connections_.size() - 1);
    }

private:
    struct Connection {
        platform::audio::ServerHandlers handlers;
        bool exists = true;
        bool dropped = false;
    };
    struct Failure {
        std::string call;
        int skip;
        AudioError error;
    };

    // Under the lock: counts the call and throws a scripted failure.
    void enter(const std::string& call, size_t connection, bool onConnection = false) {
        ++calls_[call];
        if (onConnection && connections_.at(connection).dropped) throw AudioError(call, 11);
        for (auto it = failures_.begin(); it != failures_.end(); ++it) {
            if (it->call != call) continue;
            if (it->skip-- > 0) return;
            AudioError e = it->error;
            failures_.erase(it);
            throw e;
        }
    }

    class CaptureStream final : public platform::audio::CaptureStream {
    public:
        CaptureStream(FakeAudioBackend& f, size_t n) : f_(f), n_(n) {}
        ~CaptureStream() override {
            std::lock_guard lock(f_.mutex_);
            f_.streams_.at(n_).open = false;
            f_.streams_.at(n_).handlers = {};
        }

    private:
        FakeAudioBackend& f_;
        size_t n_;
    };

    class Server final : public platform::audio::AudioServer {
    public:
        Server(FakeAudioBackend& f, size_t n) : f_(f), n_(n) {}
        ~Server() override {
            std::lock_guard lock(f_.mutex_);
            f_.connections_.at(n_).exists = false;
            f_.connections_.at(n_).handlers = {};
        }
        ServerInfo serverInfo() override {
            std::lock_guard lock(f_.mutex_);
            f_.enter("serverInfo", n_, true);
            return f_.info;
        }
        Device sink(const std::string& nameOrIndex) override {
            std::lock_guard lock(f_.mutex_);
            f_.enter("sink", n_, true);
            return find(f_.sinks, nameOrIndex, "pa_context_get_sink_info_by_name");
        }
        Device source(const std::string& nameOrIndex) override {
            std::lock_guard lock(f_.mutex_);
            f_.enter("source", n_, true);
            return find(f_.sources, nameOrIndex, "pa_context_get_source_info_by_name");
        }
        std::vector<ClientStream> streams() override {
            std::lock_guard lock(f_.mutex_);
            f_.enter("streams", n_, true);
            return f_.clients;
        }
        std::optional<ClientStream> playbackStream(uint32_t index) override {
            std::lock_guard lock(f_.mutex_);
            f_.enter("playbackStream", n_, true);
            for (const auto& c : f_.clients)
                if (c.direction == ClientStream::Direction::playback && c.index == index) return c;
            return std::nullopt;
        }
        std::unique_ptr<platform::audio::CaptureStream> record(const CaptureRequest& request,
                                                               CaptureHandlers handlers) override {
            std::lock_guard lock(f_.mutex_);
            f_.enter("record", n_, true);
            find(f_.sources, request.source, "pa_stream_connect_record");
            f_.streams_.push_back({request, std::move(handlers), n_, true});
            return std::make_unique<CaptureStream>(f_, f_.streams_.size() - 1);
        }

    private:
        static Device find(const std::vector<Device>& devices, const std::string& key, const char* call) {
            for (const auto& d : devices)
                if (d.name == key || std::to_string(d.index) == key) return d;
            throw AudioError(call, 5);
        }
        FakeAudioBackend& f_;
        size_t n_;
    };

    mutable std::mutex mutex_;
    std::vector<Connection> connections_;
    std::vector<Stream> streams_;
    std::vector<Failure> failures_;
    std::map<std::string, int> calls_;
};

} // namespace testsupport::audio
