/*
 * Fills a FileQueue with two sets of callbacks: hooks that pass its events on, and a runtime whose
 * answers about the surroundings (supported, model ready, online) are fixed so that the decoding
 * is what gets exercised. The constructor creates one speech pipeline, and the transcribers made
 * later share it, along with one AsyncLock. Threads the queue asks for are collected under a mutex
 * and joined by join(), which the destructor also calls. Some callbacks capture `this`, so the
 * object has to stay in place and outlive the queue and its threads.
 */
#pragma once
// The real file queue decoding with the trained test model (tests/fixtures/speech-model), for the
// tests that run files end to end through the bridge: its events go to the bridge, its records to
// the library, its decoding to worker threads that `join` waits for.
#include "Murmelo/Bridge/Bridge.h"
#include "Murmelo/Files/FileQueue.h"
#include "Murmelo/Files/FileTranscriber.h"
#include "Murmelo/Files/LocalFileDecoder.h"
#include "Murmelo/Files/MediaSampleSource.h"
#include "Murmelo/Live/AsyncLock.h"
#include "Ondrel/Pipeline/Ondrel.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

class TrainedFileQueue {
public:
    static inline const std::string modelFolder = std::string(MURMELO_SOURCE_DIR) + "/tests/fixtures/speech-model";

    // post: work for the main loop; the model is ready, the cloud off, nothing waits on a timer.
    TrainedFileQueue(const std::shared_ptr<murmelo::Bridge>& bridge, std::shared_ptr<murmelo::FileQueueLibrary> library,
                     std::function<void(std::function<void()>)> post, std::function<void(std::string_view)> log) {
        using namespace murmelo;
        ondrel::OndrelConfig config;
        config.modelFolder = modelFolder;
        config.tokenizerFolder = std::filesystem::path(modelFolder);
        // With the download off, the fixture folder itself has to supply both the model and the
        // tokenizer.
        config.download = false;
        std::shared_ptr<ondrel::Ondrel> pipeline = ondrel::Ondrel::create(config);

        // Held weakly so that the queue does not keep the bridge alive; an event sent after the
        // bridge is gone is dropped.
        std::weak_ptr<Bridge> weak = bridge;
        FileQueue::Hooks hooks;
        hooks.send = [weak](const nlohmann::json& event) {
            if (auto b = weak.lock()) b->send(event);
        };
        // Copies the function as it is now, so it has to follow the assignment of `send`.
        hooks.sendRow = hooks.send;
        hooks.languages = [] { return std::vector<std::string>{"en"}; };
        FileQueue::Runtime runtime;
        runtime.library = std::move(library);
        runtime.supported = [] { return true; };
        runtime.modelReady = [] { return true; };
        runtime.loadModel = [] { return true; };
        runtime.needsDownload = [](const std::string&) { return false; };
        // `log` is copied into this closure, which is why it can still be moved into the runtime
        // further down.
        runtime.transcriber = [this, pipeline, log](const std::string& url, int64_t from, const std::vector<std::string>& languages,
                                                    std::shared_ptr<FileStaysHere>) {
            auto decoder = std::make_shared<LocalFileDecoder>(
                LocalFileDecoder::Options{.load = [pipeline] { return pipeline; }, .decodes = &decodes_});
            return std::make_unique<FileTranscriber>(
                from, languages, [url](int64_t at) { return MediaSampleSource::open(url, at); }, decoder,
                FileTranscriber::localWindows(), true, log);
        };
        runtime.cloud = [] { return false; };
        runtime.online = [] { return true; };
        runtime.now = [] { return std::chrono::system_clock::now(); };
        runtime.uptime = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
        runtime.post = std::move(post);
        runtime.spawn = [this](std::function<void()> work) {
            std::lock_guard guard(workersLock_);
            workers_.emplace_back(std::move(work));
        };
        // The callback is dropped and an empty timer returned, so periodic work does not run in
        // these tests.
        runtime.every = [](double, std::function<void()>) -> std::unique_ptr<FileQueue::Timer> {
            return std::make_unique<FileQueue::Timer>();
        };
        runtime.log = std::move(log);
        queue = FileQueue::make(std::move(hooks), std::move(runtime));
    }

    ~TrainedFileQueue() { join(); }
    TrainedFileQueue(const TrainedFileQueue&) = delete;
    TrainedFileQueue& operator=(const TrainedFileQueue&) = delete;

    // Drops the queue and waits for its workers.
    void join() {
        // Gives up this object's reference before the joins; `queue` is null from here on.
        queue.reset();
        std::lock_guard guard(workersLock_);
        for (auto& worker : workers_)
            if (worker.joinable()) worker.join();
        // An empty list makes a second call harmless, as when a test calls join() and the
        // destructor follows.
        workers_.clear();
    }

    std::shared_ptr<murmelo::FileQueue> queue;

private:
    // Decoders hold a plain pointer to this lock, so it must live until the workers are joined.
    murmelo::AsyncLock decodes_;
    std::mutex workersLock_;
    std::vector<std::thread> workers_;
};

} // namespace testsupport
