/*
 * Adapts the sound server, logind, the local model and the hosted backend to the interfaces the
 * live session calls. Capture objects take over the session's callbacks when they start, so those
 * are set first; the two watches get their handler through start() and begin no call after stop()
 * returns. Trouble with watching or keeping the output, or with the system bus, is logged and the
 * session goes on, while a failed capture start throws. Backend and model are held by reference
 * and must outlive these objects.
 */
#include "Murmelo/Live/SessionSystem.h"

#include "Murmelo/Cloud/Backend.h"
#include "Murmelo/Cloud/CloudEngine.h"
#include "Murmelo/Cloud/FallbackEngine.h"
#include "Murmelo/Cloud/TranscribeClient.h"
#include "Murmelo/Live/Microphone.h"
#include "Murmelo/Live/OutputKeeper.h"
#include "Murmelo/Live/WhisperEngine.h"
#include "Murmelo/Live/WhisperModel.h"
#include "Murmelo/Shared/AppLog.h"
#include "Ondrel/Pipeline/Ondrel.h"

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace murmelo {

namespace {

// Forwards to one ProcessTap. start() copies onSamples into the tap, so a handler set later is not
// seen by that run, while onError is looked up at the moment of the error and may be empty.
class TapCapture final : public AppCapture {
public:
    explicit TapCapture(platform::audio::AudioBackend& backend) : tap_(backend) {}
    void start(const ProcessTap::Target& target) override {
        tap_.onSamples = onSamples;
        tap_.onError = [this](const CoreAudioError& error) {
            if (onError) onError(error.what());
        };
        tap_.start(target);
    }
    void stop() override { tap_.stop(); }

private:
    ProcessTap tap_;
};

class MicrophoneCapture final : public MicCapture {
public:
    explicit MicrophoneCapture(platform::audio::AudioBackend& backend) : mic_(backend) {}
    void start() override {
        mic_.onSamples = onSamples;
        mic_.onDeviceChange = onDeviceChange;
        mic_.onError = [this](const CoreAudioError& error) {
            if (onError) onError(error.what());
        };
        mic_.start();
    }
    void restart() override { mic_.restart(); }
    void stop() override { mic_.stop(); }

private:
    Microphone mic_;
};

// A connection of its own whose default-output changes call the handler.
class OutputWatch final : public Watch {
public:
    explicit OutputWatch(platform::audio::AudioBackend& backend) : backend_(backend) {}
    ~OutputWatch() override { stop(); }
    void start(std::function<void()> handler) override {
        // State shared with the server's callback, which keeps it alive: a callback that comes
        // late still finds a valid lock and an empty handler.
        auto shared = std::make_shared<Shared>();
        shared->handler = std::move(handler);
        shared_ = shared;
        platform::audio::ServerHandlers handlers;
        handlers.onDefaultsChanged = [shared](const platform::audio::ServerInfo& info) {
            // The handler runs with the lock held, so stop() waits for a running call; the handler
            // must therefore not call stop() itself.
            std::lock_guard guard(shared->lock);
            if (!shared->handler) return;
            // The first name is only remembered. From "a", a report of "a" again (something else
            // changed) calls nothing, and a report of "b" calls the handler once.
            if (!shared->sink.empty() && info.defaultSink != shared->sink) shared->handler();
            shared->sink = info.defaultSink;
        };
        try {
            server_ = backend_.connect("Murmelo output watch", std::move(handlers));
            const auto info = server_->serverInfo();
            std::lock_guard guard(shared->lock);
            // The output at the start is the baseline; without it the first change would only be
            // remembered.
            shared->sink = info.defaultSink;
        } catch (const std::exception& error) {
            // A watch that cannot connect stays silent; start() does not throw, so the session
            // still runs.
            mrmLog(std::string("session: the output cannot be watched: ") + error.what());
        }
    }
    void stop() override {
        if (shared_) {
            std::lock_guard guard(shared_->lock);
            shared_->handler = nullptr;
        }
        server_.reset();
    }

private:
    struct Shared {
        std::mutex lock;
        std::function<void()> handler;
        std::string sink;
    };
    platform::audio::AudioBackend& backend_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<platform::audio::AudioServer> server_;
};

// Runs a private main loop on its own thread, so the signal needs no loop elsewhere in the
// program. The handler runs on that thread too and must not call stop(), which would make the
// thread join itself.
class LogindWake final : public Watch {
public:
    ~LogindWake() override { stop(); }
    void start(std::function<void()> handler) override {
        handler_ = std::move(handler);
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        // Held by the thread too: a mutex locked here and unlocked there is undefined, and the
        // thread would still be inside the unlock when this frame is gone.
        auto subscribed = std::make_shared<std::promise<void>>();
        auto ready = subscribed->get_future();
        thread_ = std::thread([this, subscribed] {
            // GDBus delivers a signal to the thread-default context of the subscribing thread;
            // without this push the callbacks would go to the global default context, which this
            // loop does not run.
            g_main_context_push_thread_default(context_);
            GError* error = nullptr;
            connection_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
            if (!connection_) {
                mrmLog(std::string("session: no system bus, a wake from sleep goes unnoticed: ") + (error ? error->message : "?"));
                if (error) g_error_free(error);
            } else {
                subscription_ = g_dbus_connection_signal_subscribe(
                    connection_, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                    "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &LogindWake::signal, this, nullptr);
            }
            // Fulfilled with or without a bus, since start() waits for it; the loop runs in both
            // cases so that stop() can end the thread in one way.
            subscribed->set_value();
            g_main_loop_run(loop_);
            if (connection_) {
                g_dbus_connection_signal_unsubscribe(connection_, subscription_);
                g_object_unref(connection_);
            }
            g_main_context_pop_thread_default(context_);
        });
        ready.wait(); // subscribed before start returns
    }
    void stop() override {
        // Nothing to do before start() or after an earlier stop(), as when the destructor follows
        // an explicit stop().
        if (!thread_.joinable()) return;
        // Quit from inside the loop: a quit before the thread has begun running it would be lost.
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        // Joined before the unrefs, because the thread uses loop and context until it ends.
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

private:
    static void signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer self) {
        // Starts as TRUE so that a signal with unexpected parameters counts as going to sleep and
        // calls nothing. (true) comes before sleep and is ignored, (false) comes after the wake
        // and calls the handler.
        gboolean sleeping = TRUE;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) g_variant_get(parameters, "(b)", &sleeping);
        if (!sleeping) static_cast<LogindWake*>(self)->handler_();
    }

    std::function<void()> handler_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    guint subscription_ = 0;
    std::thread thread_;
};

// One start's place among those waiting for the model. cancel() passes its own waiter, so the
// model can tell this start from others.
class SharedLoad final : public LocalModel::Load {
public:
    SharedLoad(WhisperModel& model, std::shared_ptr<WhisperModel::Waiter> waiter) : model_(model), waiter_(std::move(waiter)) {}
    LocalModel::Pipeline get() override { return waiter_->get(); }
    void cancel() override { model_.cancelDownload(*waiter_); }

private:
    WhisperModel& model_;
    std::shared_ptr<WhisperModel::Waiter> waiter_;
};

} // namespace

SoundServerCapture::SoundServerCapture(platform::audio::AudioBackend& backend) : backend_(backend) {}

bool SoundServerCapture::available() {
    try {
        backend_.connect("Murmelo session check", {});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool SoundServerCapture::requestMicAccess() { return Microphone::requestAccess(backend_); }

std::vector<AudioAppGroup> SoundServerCapture::listApps() {
    auto env = AudioApps::Environment::system();
    env.backend = &backend_;
    return AudioApps::list(env);
}

bool SoundServerCapture::isPlaying(const std::optional<std::vector<uint32_t>>& objects) {
    auto env = AudioApps::Environment::system();
    env.backend = &backend_;
    return AudioApps::isPlaying(objects, env);
}

std::unique_ptr<AppCapture> SoundServerCapture::makeTap() { return std::make_unique<TapCapture>(backend_); }

std::unique_ptr<MicCapture> SoundServerCapture::makeMic() { return std::make_unique<MicrophoneCapture>(backend_); }

// The keeper is only a help: when it cannot start, the failure is logged and the object is still
// returned. The shared_ptr<void> remembers the real type's deleter, so dropping it destroys the
// OutputKeeper properly.
std::shared_ptr<void> SoundServerCapture::keepOutput() {
    auto keeper = std::make_shared<OutputKeeper>(backend_);
    try {
        keeper->start();
    } catch (const std::exception& error) {
        mrmLog(std::string("session: no output keeper: ") + error.what());
    }
    return keeper;
}

std::unique_ptr<Watch> SoundServerCapture::deviceChanges() { return std::make_unique<OutputWatch>(backend_); }

std::unique_ptr<Watch> SoundServerCapture::wakes() { return makeWakeWatch(); }

std::unique_ptr<Watch> makeWakeWatch() { return std::make_unique<LogindWake>(); }

SharedWhisperModel::SharedWhisperModel(WhisperModel& model) : model_(model) {}

// Files on disk are not enough: a failed state rules the model out even when it is downloaded.
bool SharedWhisperModel::usable() const {
    return model_.downloaded() && model_.state().kind != WhisperModel::State::Kind::failed;
}

bool SharedWhisperModel::downloading() const { return model_.state().kind == WhisperModel::State::Kind::downloading; }

std::shared_ptr<LocalModel::Load> SharedWhisperModel::beginLoad() {
    return std::make_shared<SharedLoad>(model_, model_.beginLoad());
}

std::shared_ptr<TranscriptionEngine> SharedWhisperModel::makeEngine(Pipeline pipe, std::shared_ptr<platform::dispatch::SerialQueue> queue,
                                                                    std::vector<std::string> languages) {
    return std::make_shared<WhisperEngine>(std::move(pipe), std::move(queue), std::move(languages));
}

FolderModel::FolderModel(std::string folder) : folder_(std::move(folder)) {}

// The model is loaded here, on the calling thread, and not in get(): a load error leaves
// beginLoad() itself, pipe_ stays empty and the next call tries again. Callers arriving meanwhile
// wait for the lock and then share the one pipeline, so get() returns at once and cancel() has
// nothing to stop.
std::shared_ptr<LocalModel::Load> FolderModel::beginLoad() {
    struct Ready final : Load {
        Pipeline pipe;
        Pipeline get() override { return pipe; }
        void cancel() override {}
    };
    std::lock_guard guard(lock_);
    if (!pipe_) {
        ondrel::OndrelConfig config;
        config.modelFolder = folder_;
        config.tokenizerFolder = std::filesystem::path(folder_);
        config.download = false;
        pipe_ = ondrel::Ondrel::create(config);
    }
    auto ready = std::make_shared<Ready>();
    ready->pipe = pipe_;
    return ready;
}

std::shared_ptr<TranscriptionEngine> FolderModel::makeEngine(Pipeline pipe, std::shared_ptr<platform::dispatch::SerialQueue> queue,
                                                             std::vector<std::string> languages) {
    return std::make_shared<WhisperEngine>(std::move(pipe), std::move(queue), std::move(languages));
}

BackendCloud::BackendCloud(Backend& backend, std::function<bool()> online, Call call)
    : backend_(backend), online_(std::move(online)), call_(std::move(call)) {
    // The lambda refers to the Backend itself and not to this object, so an engine holding a copy
    // of the call needs only the Backend to live on.
    if (!call_) call_ = [&backend](const TranscribeWire::Request& request) { return TranscribeClient::call(request, backend); };
}

bool BackendCloud::configured() const { return backend_.configured(); }

// Without a reachability check the network counts as usable.
bool BackendCloud::online() const { return !online_ || online_(); }

std::shared_ptr<TranscriptionEngine> BackendCloud::makeEngine(const std::optional<std::string>& lang, const std::string& appName,
                                                              const std::string& appId, const std::string& serverKey,
                                                              Queue queue, std::function<bool()> canFallBack,
                                                              LocalMaker makeLocal) {
    auto cloud = std::make_shared<CloudEngine>(lang, appName, appId, serverKey, queue, backend_.configured(), call_);
    return FallbackEngine::make(std::move(cloud), std::move(queue), std::move(canFallBack), std::move(makeLocal));
}

void BackendCloud::discardUnsent(TranscriptionEngine& engine) {
    // Has an effect only for a CloudEngine inside a FallbackEngine; for another engine a cast
    // gives null and nothing happens.
    auto* fallback = dynamic_cast<FallbackEngine*>(&engine);
    if (!fallback) return;
    if (auto* cloud = dynamic_cast<CloudEngine*>(fallback->cloud().get())) cloud->discardUnsent();
}

} // namespace murmelo
