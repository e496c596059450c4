// The support library's model manager with a scripted loader: its state transitions and their
// reports, the refusals, and one shared download-and-load for concurrent callers.
#include "QuarnelCore/Logging.h"
#include "QuarnelCore/ModelManager.h"
#include "QuarnelCore/QuarnelCoreError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

using namespace quarnel;
using S = ModelState;

namespace {

// A loader that touches neither disk nor network. Tests set its flags before calling the manager
// and read the counters afterwards. The download and unload counts are atomic because they can
// change on other threads, while the list of loads is guarded by the mutex.
struct ScriptedLoader : ModelLoader {
    std::optional<std::string> folder;
    std::atomic<int> downloads{0};
    std::vector<bool> loads; // prewarm flags, in call order
    std::atomic<int> unloads{0};
    bool failLoad = false;
    bool failDownload = false;
    // While set, a download waits until it is released.
    std::mutex mutex;
    std::condition_variable released;
    bool holdDownload = false;

    std::optional<std::string> modelFolder() const override { return folder; }
    std::string downloadModels(ModelDownloader&, const ProgressCallback&) override {
        // Counted before the wait, so a test can spin on this number to learn that a download has
        // begun while it is still held.
        ++downloads;
        std::unique_lock lock(mutex);
        // The predicate covers spurious wakeups and a release that came before the wait. A failure
        // is thrown only after the release, so callers can gather on one download that is going to
        // fail.
        released.wait(lock, [&] { return !holdDownload; });
        if (failDownload) throw std::runtime_error("hub unreachable");
        return "/models/downloaded";
    }
    void loadModels(const std::string&, bool prewarmMode) override {
        std::lock_guard lock(mutex);
        // Recorded before the failure is thrown, so a failing load is listed too.
        loads.push_back(prewarmMode);
        if (failLoad) throw std::runtime_error("bad weights");
    }
    void unloadModels() noexcept override { ++unloads; }
    void release() {
        // The flag changes under the mutex. Otherwise a waiter could check it, miss the
        // notification and then sleep for good.
        std::lock_guard lock(mutex);
        holdDownload = false;
        released.notify_all();
    }
};

struct Manager : ::testing::Test {
    std::shared_ptr<ScriptedLoader> loader = std::make_shared<ScriptedLoader>();
    // The loader must be declared before the manager, which is built from it. The scripted loader
    // ignores the downloader it is handed, so the address only fills the argument.
    ModelManager manager{loader, std::make_shared<ModelDownloader>("http://127.0.0.1:1", "o/r", std::nullopt, "main", false)};
    std::vector<std::pair<S, S>> changes;

    void watch() {
        manager.setModelStateCallback([this](S a, S b) { changes.emplace_back(a, b); });
    }
};

// Returns an empty string if nothing was thrown, so comparing with an expected message also fails
// when the exception is missing.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST_F(Manager, LoadingDownloadsFirstAndReportsEveryStep) {
    EXPECT_EQ(manager.modelState(), S::unloaded);
    EXPECT_FALSE(manager.isLoaded());
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.modelPath(), std::nullopt);
    watch();
    manager.loadModels();
    // Each pair is the old and the new state, so every pair starts where the one before it ended.
    EXPECT_EQ(changes, (std::vector<std::pair<S, S>>{{S::unloaded, S::downloading}, {S::downloading, S::downloaded},
                                                     {S::downloaded, S::loading}, {S::loading, S::loaded}}));
    EXPECT_EQ(manager.modelPath(), std::filesystem::path("/models/downloaded"));
    EXPECT_TRUE(manager.isLoaded());

    // Loaded: load again is a no-op, prewarm is refused, download does nothing.
    changes.clear();
    manager.loadModels();
    EXPECT_EQ(errorOf([&] { manager.prewarmModels(); }), "Cannot prewarm in state: Loaded");
    manager.downloadModels();
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(loader->downloads, 1);
    // One entry with false means a single ordinary load: neither the repeated load nor the refused
    // prewarm reached the loader.
    EXPECT_EQ(loader->loads, std::vector<bool>{false});

    manager.unloadModels();
    EXPECT_EQ(changes, (std::vector<std::pair<S, S>>{{S::loaded, S::unloading}, {S::unloading, S::unloaded}}));
    EXPECT_EQ(loader->unloads, 1);
    // Unloading keeps the path, although the state is back to unloaded.
    EXPECT_TRUE(manager.modelPath());
}

TEST_F(Manager, ALoaderFolderSkipsTheDownloadAndPrewarmComesBeforeLoad) {
    loader->folder = "/models/local";
    watch();
    manager.prewarmModels();
    manager.loadModels();
    // With a folder from the loader the state goes straight from unloaded to downloaded, without
    // passing through downloading.
    EXPECT_EQ(changes, (std::vector<std::pair<S, S>>{{S::unloaded, S::downloaded}, {S::downloaded, S::prewarming},
                                                     {S::prewarming, S::prewarmed}, {S::prewarmed, S::loading},
                                                     {S::loading, S::loaded}}));
    EXPECT_EQ(loader->downloads, 0);
    // Prewarming does not replace the load. The loader runs twice, first with the prewarm flag and
    // then without it.
    EXPECT_EQ(loader->loads, (std::vector<bool>{true, false}));
    EXPECT_EQ(manager.modelPath(), std::filesystem::path("/models/local"));
    EXPECT_EQ(manager.modelFolder(), std::filesystem::path("/models/local"));
}

TEST_F(Manager, FailuresGoBackToUnloadedAndTheNextLoadDownloadsAgain) {
    loader->failDownload = true;
    EXPECT_EQ(errorOf([&] { manager.loadModels(); }), "hub unreachable");
    EXPECT_EQ(manager.modelState(), S::unloaded);

    loader->failDownload = false;
    loader->failLoad = true;
    EXPECT_EQ(errorOf([&] { manager.loadModels(); }), "bad weights");
    EXPECT_EQ(manager.modelState(), S::unloaded);
    loader->failLoad = false;
    manager.loadModels();
    // The three downloads are the one that failed, the one before the failed load, and the one
    // before the load that succeeded. A failed load therefore costs a new download.
    EXPECT_EQ(loader->downloads, 3);
    EXPECT_TRUE(manager.isLoaded());

    // Unload in a state other than loaded or prewarmed does nothing.
    ModelManager other(loader, nullptr);
    other.unloadModels();
    EXPECT_EQ(other.modelState(), S::unloaded);
    EXPECT_EQ(loader->unloads, 0);
}

TEST_F(Manager, AvailabilityByState) {
    // Reached through the loader: downloaded, loaded, prewarmed, unloaded.
    loader->folder = "/models/local";
    manager.downloadModels();
    EXPECT_TRUE(manager.isAvailable());
    manager.prewarmModels();
    // Prewarmed does not count as available, although the states before and after it, downloaded
    // and loaded, do.
    EXPECT_FALSE(manager.isAvailable());
    manager.loadModels();
    EXPECT_TRUE(manager.isAvailable());
    manager.unloadModels();
    EXPECT_FALSE(manager.isAvailable());
}

TEST_F(Manager, ConcurrentCallersShareOneDownloadAndLoad) {
    loader->holdDownload = true;
    constexpr int callers = 8;
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    for (int i = 0; i < callers; ++i) threads.emplace_back([&] {
        manager.ensureModelsLoaded();
        ++done;
    });
    // Let every caller arrive while the download is held, then release it.
    while (loader->downloads == 0) std::this_thread::yield();
    // Gives the remaining threads time to join the pending call. A thread that came even later
    // would find the models loaded, so the counts below would still hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Nobody may return while the download is held, neither the caller that started it nor those
    // that joined it.
    EXPECT_EQ(done, 0);
    loader->release();
    for (auto& t : threads) t.join();
    EXPECT_EQ(done, callers);
    EXPECT_EQ(loader->downloads, 1);
    EXPECT_EQ(loader->loads, std::vector<bool>{false});
    EXPECT_TRUE(manager.isLoaded());
    // Loaded: returns at once.
    manager.ensureModelsLoaded();
    EXPECT_EQ(loader->downloads, 1);
}

TEST_F(Manager, ConcurrentCallersAllSeeTheSharedFailureAndALaterCallStartsAfresh) {
    loader->holdDownload = true;
    loader->failDownload = true;
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] {
        if (errorOf([&] { manager.ensureModelsLoaded(); }) == "hub unreachable") ++failed;
    });
    while (loader->downloads == 0) std::this_thread::yield();
    // The pause matters more here than in the success case: a caller arriving after the shared
    // failure would start a download of its own and raise the count to 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loader->release();
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed, 4);
    EXPECT_EQ(loader->downloads, 1);

    loader->failDownload = false;
    manager.ensureModelsLoaded();
    // The failure is not remembered: the later call runs a second download and succeeds.
    EXPECT_EQ(loader->downloads, 2);
    EXPECT_TRUE(manager.isLoaded());
}

// Operations and readers from many threads at once: every reported change is a real transition
// and the state always ends where the last operation left it.
TEST_F(Manager, OverlappingOperationsAndReadersStayConsistent) {
    loader->folder = "/models/local";
    std::mutex m;
    std::vector<std::pair<S, S>> seen;
    // The callback can run on any worker thread, so the list needs its own lock.
    manager.setModelStateCallback([&](S a, S b) {
        std::lock_guard lock(m);
        seen.emplace_back(a, b);
    });
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            (void)manager.isAvailable();
            (void)manager.modelPath();
            (void)manager.modelStateCallback();
        }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) workers.emplace_back([&, w] {
        for (int i = 0; i < 50; ++i) {
            // Adding w shifts the pattern so that threads at the same step do different things: at
            // i = 0 workers 0 and 3 unload, worker 1 ensures and worker 2 loads.
            if ((i + w) % 3 == 0) manager.unloadModels();
            else if ((i + w) % 3 == 1) manager.ensureModelsLoaded();
            else manager.loadModels();
        }
    });
    for (auto& t : workers) t.join();
    stop = true;
    reader.join();
    // Which worker finishes last is up to the scheduler, so this call fixes the end state. If the
    // models are already unloaded it reports nothing, and the last change seen still ends in
    // unloaded.
    manager.unloadModels();
    std::lock_guard lock(m);
    ASSERT_FALSE(seen.empty());
    // Every change must start in the state where the previous one ended. A lost, doubled or
    // reordered report would break the chain.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i - 1].second, seen[i].first);
    EXPECT_EQ(seen.back().second, S::unloaded);
}

TEST(ModelManagerName, LogLinesCarryTheActualClassName) {
    struct QuietLoader : ModelLoader {
        std::optional<std::string> modelFolder() const override { return std::nullopt; }
        std::string downloadModels(ModelDownloader&, const ProgressCallback&) override { return "/m"; }
        void loadModels(const std::string&, bool) override {}
        void unloadModels() noexcept override {}
    };
    // Adds nothing but a name: the log prefix must come from the object's actual type, here
    // "[SpeechModels]", and not from the base class that writes the line.
    struct SpeechModels : ModelManager {
        using ModelManager::ModelManager;
    };
    std::vector<std::string> lines;
    Logging::shared().setLogLevel(Logging::LogLevel::debug);
    Logging::shared().setLoggingCallback([&](const std::string& line) { lines.push_back(line); });
    SpeechModels manager(std::make_shared<QuietLoader>(), nullptr);
    manager.loadModels();
    ModelManager plain(std::make_shared<QuietLoader>(), nullptr);
    plain.prewarmModels();
    // A second prewarm is skipped with a log line, whereas prewarming loaded models throws.
    plain.prewarmModels();
    // The callback refers to the local vector, so it has to go before the test ends.
    Logging::shared().setLoggingCallback(nullptr);
    Logging::shared().setLogLevel(Logging::LogLevel::none);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[SpeechModels] Models loaded successfully"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[ModelManager] Models already prewarmed, skipping"), lines.end());
}
