// The program's adapters behind the bridge's ports: the backend client's palette fetch and the model
// host's warm-up, both on threads of their own that the adapter stops and joins.
#include "Murmelo/Bridge/BridgeSystem.h"
#include "Murmelo/Cloud/Backend.h"
#include "Murmelo/Live/WhisperModel.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Keychain/SecretStore.h"
#include "support/LoopbackBackend.h"
#include "support/MemoryDefaults.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(BackendClient, FetchesThePaletteOffTheCallersThread) {
    testsupport::LoopbackBackend server;
    // The canned reply to the configuration request. Its ui_theme value is the id that
    // fetchPalette has to hand on.
    server.on("POST", testsupport::LoopbackBackend::configTarget,
              testsupport::LoopbackBackend::json(200, R"({"ui_theme":"dusk"})"));
    testsupport::MemoryDefaults defaults;
    platform::keychain::MemorySecretStore keychain;
    murmelo::Backend backend(json{{"MRMSupabaseURL", server.url()}, {"MRMSupabaseKey", "anon"}}, defaults, keychain);
    // Made from an empty object, so it has neither an address nor a key; the client over it must
    // then report that it is not configured.
    murmelo::Backend unconfigured(json::object(), defaults, keychain);

    murmelo::BackendClient client(backend);
    EXPECT_TRUE(client.configured());
    // The second pass shows that a client can fetch again after an earlier fetch has ended. The
    // future is taken after the call, which is fine even if the callback has already run, because
    // a promise keeps its value until it is asked for.
    for (int i = 0; i < 2; ++i) {
        std::promise<std::pair<std::optional<std::string>, std::thread::id>> got;
        client.fetchPalette([&](std::optional<std::string> id) { got.set_value({id, std::this_thread::get_id()}); });
        auto future = got.get_future();
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        auto [id, thread] = future.get();
        EXPECT_EQ(id, "dusk");
        // The id was recorded inside the callback, so a fetch that ran on the calling thread would
        // fail here.
        EXPECT_NE(thread, std::this_thread::get_id());
    }
    murmelo::BackendClient none(unconfigured);
    EXPECT_FALSE(none.configured());
    std::promise<std::optional<std::string>> nothing;
    // Without a configuration the callback must still be called, with no id. The get() below has
    // no time limit, so a callback that never came would hang the test.
    none.fetchPalette([&](std::optional<std::string> id) { nothing.set_value(id); });
    EXPECT_EQ(nothing.get_future().get(), std::nullopt);
}

// Makes a folder on the disk and returns at once, so the model's preparation gets to makePipeline
// without any network.
class StopDownloader final : public murmelo::WhisperModel::Downloader {
public:
    fs::path download(const std::string& variant, const fs::path& models, const Progress&, std::stop_token) override {
        auto folder = models / "models" / "quarnelinc" / "ondrel-coreml" / variant;
        // An empty directory is enough here, since the makePipeline of this test never opens the
        // folder it is given.
        fs::create_directories(folder / "AudioEncoder.mlmodelc");
        return folder;
    }
};

TEST(WhisperModelHost, WarmUpIsWithdrawnAndJoinedWhenTheHostGoes) {
    testsupport::ScratchFolder scratch;
    testsupport::MemoryDefaults defaults;
    std::mutex lock;
    // The _any variant is needed because the plain condition variable has no wait that takes a
    // stop token.
    std::condition_variable_any changed;
    bool building = false;
    murmelo::WhisperModel::Options options;
    options.defaults = &defaults;
    options.modelsFolder = scratch.path() / "Models";
    options.variant = "openai_whisper-base";
    options.downloader = std::make_shared<StopDownloader>();
    // A fixed amount of free space keeps the result independent of the disk of the machine that
    // runs the test.
    options.freeBytes = [](const fs::path&) { return std::optional<uint64_t>(10'000'000'000ull); };
    options.log = [](std::string_view) {};
    // The pipeline is being made until the model host itself is stopped.
    options.makePipeline = [&](const ondrel::OndrelConfig&, std::stop_token stop) -> murmelo::WhisperModel::Pipeline {
        std::unique_lock guard(lock);
        building = true;
        changed.notify_all();
        // The predicate is false forever, so a wake-up alone does not end this wait; a stop
        // request does. The flag is set under the same lock before waiting, so the test cannot
        // miss it.
        changed.wait(guard, stop, [] { return false; });
        throw platform::dispatch::CancellationError();
    };
    // Declared after the lock, the condition and the flag that makePipeline captures by reference,
    // so it is destroyed before them.
    murmelo::WhisperModel model(options);
    {
        murmelo::WhisperModelHost host(model);
        EXPECT_EQ(host.sizeMB(), murmelo::WhisperModel::sizeMB());
        host.preload();
        std::unique_lock guard(lock);
        // Waits until makePipeline is really running. Without this the host could be destroyed
        // before the preparation had begun, and the test would prove nothing.
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return building; }));
        guard.unlock();
        EXPECT_EQ(host.stateJson()["state"], "loading");
    } // returns while the pipeline is still being made: the wait is withdrawn, not the preparation
    // Still loading after the host is gone: had the host's destructor stopped the model too,
    // makePipeline would have thrown and the state would have moved on.
    EXPECT_EQ(model.state().kind, murmelo::WhisperModelState::Kind::loading);
}

} // namespace
