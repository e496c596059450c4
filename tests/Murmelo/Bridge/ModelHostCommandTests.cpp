// The page's model commands on the real model host: a download started from the page, cancelled
// while it downloads, and the model's removal.
#include "Murmelo/Bridge/BridgeSystem.h"
#include "Murmelo/Live/WhisperModel.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "support/MemoryDefaults.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <condition_variable>

namespace {

using namespace std::chrono_literals;
using Kind = murmelo::WhisperModelState::Kind;
namespace fs = std::filesystem;

// Reports some progress, then waits for a stop request.
class HangingDownloader final : public murmelo::WhisperModel::Downloader {
public:
    fs::path download(const std::string& variant, const fs::path& models, const Progress& progress,
                      std::stop_token stop) override {
        (void)variant;
        (void)models;
        progress(0.25);
        std::mutex lock;
        std::condition_variable_any never;
        std::unique_lock guard(lock);
        never.wait(guard, stop, [] { return false; });
        throw platform::dispatch::CancellationError();
    }
};

TEST(WhisperModelHost, ThePagesDownloadCanBeCancelledAndTheModelReset) {
    testsupport::ScratchFolder scratch;
    testsupport::MemoryDefaults defaults;
    murmelo::WhisperModel::Options options;
    options.defaults = &defaults;
    options.modelsFolder = scratch.path() / "Models";
    options.variant = "openai_whisper-base";
    options.downloader = std::make_shared<HangingDownloader>();
    options.freeBytes = [](const fs::path&) { return std::optional<uint64_t>(10'000'000'000ull); };
    options.log = [](std::string_view) {};
    options.progressInterval = 0ms;
    murmelo::WhisperModel model(options);

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Kind> kinds;
    murmelo::WhisperModelHost host(model);
    host.setOnState([&](const murmelo::WhisperModelState& state) {
        std::lock_guard guard(lock);
        kinds.push_back(state.kind);
        changed.notify_all();
    });
    auto waitFor = [&](Kind kind) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 10s, [&] { return !kinds.empty() && kinds.back() == kind; });
    };

    host.cancelDownload(); // nothing runs: nothing happens
    EXPECT_EQ(model.state().kind, Kind::idle);
    host.download();
    ASSERT_TRUE(waitFor(Kind::downloading));
    host.cancelDownload();
    ASSERT_TRUE(waitFor(Kind::idle));

    // A second download after the cancel starts again; reset stops it and forgets the model.
    host.download();
    ASSERT_TRUE(waitFor(Kind::downloading));
    host.reset();
    EXPECT_EQ(model.state().kind, Kind::idle);
    EXPECT_FALSE(host.downloaded());
}

} // namespace
