// The local model host with a fake downloader and a fake pipeline factory: its states and their
// order, the defaults it keeps, failures and their reasons, joined and cancelled waits, reset at
// every stage, the crash counter and the tokenizer repair.
#include "Murmelo/Live/WhisperModel.h"

#include "Ondrel/Core/OndrelConfig.h"
#include "Ondrel/Core/WhisperError.h"
#include "Ondrel/Models/ModelUtilities+Catalogue.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "Platform/Defaults/FileDefaults.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Hub/HubClient.h"
#include "QuarnelCore/SystemInfo.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

using namespace murmelo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::defaults::FileDefaults;
using platform::dispatch::CancellationError;
using testsupport::ScratchFolder;
using State = WhisperModel::State;
using Failure = WhisperModel::Failure;

namespace murmelo {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the state type. With it, a failed comparison shows the state as JSON, such as {"state":"ready"},
// instead of its raw bytes.
inline void PrintTo(const WhisperModelState& state, std::ostream* out) {
    *out << state.json().dump();
}
} // namespace murmelo

namespace {

constexpr const char* kVariant = "openai_whisper-base";
// A fixed start, 1,700,000,000,000 ms after the epoch. A loading state carries the time it began,
// so only a clock the test controls lets whole state lists be compared for equality.
const auto kStart = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

// A point a fake stops at until the test opens it. With a stop token the wait also ends on a stop
// request (CancellationError); without one it ignores stops.
class Gate {
public:
    // A gate stays open: whoever arrives later passes without stopping. Tests rely on this when a
    // second download or creation runs through the same gate.
    void open() {
        std::lock_guard guard(mutex_);
        opened_ = true;
        changed_.notify_all();
    }
    void pass(std::stop_token stop = {}) {
        std::unique_lock guard(mutex_);
        // Counted before the wait, so the test can learn that the fake has stopped here. One
        // condition variable serves both the fakes and the test, hence notify_all.
        ++arrivals_;
        changed_.notify_all();
        // The default token has no stop state, so with it only open() ends this wait. With a real
        // token the wait also returns on a stop request, and the predicate is then still false.
        changed_.wait(guard, stop, [&] { return opened_; });
        // Tests the flag, not the token: if the gate was opened and a stop was requested as well,
        // the opening wins and the fake carries on.
        if (!opened_) throw CancellationError();
    }
    // Blocks the test until the fakes have arrived at least `count` times. FAIL() leaves only this
    // function, so after the ten seconds the test is marked as failed but its body goes on.
    void awaitArrivals(int count) {
        std::unique_lock guard(mutex_);
        if (!changed_.wait_for(guard, 10s, [&] { return arrivals_ >= count; })) FAIL() << "the fake never got here";
    }

private:
    std::mutex mutex_;
    // std::condition_variable has no wait that takes a stop token; the _any variant does.
    std::condition_variable_any changed_;
    bool opened_ = false;
    int arrivals_ = 0;
};

// Every state the host reported and every log line it wrote.
class Recorder {
public:
    // The host's callback lands here, possibly from a thread other than the test's, so each access
    // to the two lists takes the mutex.
    void state(const State& state) {
        std::lock_guard guard(mutex_);
        states_.push_back(state);
        changed_.notify_all();
    }
    void log(std::string_view line) {
        std::lock_guard guard(mutex_);
        logs_.emplace_back(line);
    }
    // Waits until the state was reported (after `after` earlier reports).
    bool awaitState(const State& state, size_t after = 0) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, 10s, [&] {
            // The start is clamped to the list's end. With after = 5 and three reports so far, the
            // search covers nothing and the wait goes on, where an unclamped iterator would lie
            // past the end. The iterators are taken anew at each check because a push may move the
            // vector's storage.
            return std::find(states_.begin() + std::min(after, states_.size()), states_.end(), state) != states_.end();
        });
    }
    // Returns a copy, so a test can index and iterate it while the host may still be reporting.
    std::vector<State> states() {
        std::lock_guard guard(mutex_);
        return states_;
    }
    // Matches the whole line exactly and does not wait. Ask only once the step that writes the
    // line is known to be over.
    bool logged(const std::string& line) {
        std::lock_guard guard(mutex_);
        return std::find(logs_.begin(), logs_.end(), line) != logs_.end();
    }
    // Lets one test run several hosts in a row and compare each round's states from an empty list.
    void clear() {
        std::lock_guard guard(mutex_);
        states_.clear();
        logs_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<State> states_;
    std::vector<std::string> logs_;
};

// The variant's folder as a finished download leaves it.
fs::path makeModelFolder(const fs::path& models, const std::string& variant) {
    const fs::path folder = models / "models" / "quarnelinc" / "ondrel-coreml" / variant;
    // An empty encoder folder is enough for the host to call the model downloaded; a folder that
    // holds only TextDecoder.mlmodelc does not count. Creating it again when it exists is
    // harmless.
    fs::create_directories(folder / "AudioEncoder.mlmodelc");
    return folder;
}

class FakeDownloader : public WhisperModel::Downloader {
public:
    using Script = std::function<fs::path(const std::string&, const fs::path&, const Progress&, std::stop_token)>;
    Script script;
    // Atomic because the download may run on another thread than the test that reads the count.
    std::atomic<int> calls{0};

    fs::path download(const std::string& variant, const fs::path& models, const Progress& progress,
                      std::stop_token stop) override {
        // Counted before the script runs, so a download that throws is counted too. The failure
        // table depends on that.
        ++calls;
        if (script) return script(variant, models, progress, stop);
        return makeModelFolder(models, variant);
    }
};

// Each call makes a new object. Two callers holding the same pointer therefore prove that they
// share one preparation, not just two equal results.
WhisperModel::Pipeline fakePipeline() {
    return std::make_shared<ondrel::Ondrel>(ondrel::OndrelConfig{});
}

// Members are built in the order they are declared, so scratch must come before models and
// defaults, which take their paths from it. The hosts are locals of the tests and go before these
// members, which the host's callbacks refer to.
class WhisperModelHost : public ::testing::Test {
protected:
    std::unique_ptr<WhisperModel> makeHost(platform::defaults::UserDefaults* store = nullptr,
                                           std::optional<fs::path> modelsFolder = std::nullopt) {
        WhisperModel::Options options;
        options.defaults = store ? store : &defaults;
        options.modelsFolder = modelsFolder ? *modelsFolder : models;
        options.variant = kVariant;
        options.downloader = downloader;
        // `factory` is looked up when the host calls, not when it is made, so a test can swap or
        // clear it between loads. The count goes up first and so includes creations that throw.
        options.makePipeline = [this](const ondrel::OndrelConfig& config, std::stop_token stop) {
            ++factoryCalls;
            return factory ? factory(config, stop) : fakePipeline();
        };
        // Read at each call as well: a test can change the free space of a host that already
        // exists.
        options.freeBytes = [this](const fs::path&) { return freeBytes; };
        // Each reading is 1.5 s later than the one before: the first gives kStart, the second
        // kStart + 1500 ms. Elapsed times thus depend on the number of readings and never on the
        // speed of the machine.
        options.clock = [this] { return kStart + 1500ms * clockReads++; };
        options.log = [this](std::string_view line) { recorder.log(line); };
        options.progressInterval = 1ms;
        auto host = std::make_unique<WhisperModel>(options);
        // Set before the host is handed out, so the recorder gets the first report of the first
        // load.
        host->setOnState([this](const State& state) { recorder.state(state); });
        return host;
    }

    ScratchFolder scratch;
    fs::path models = scratch / "Models";
    FileDefaults defaults{scratch / "defaults.json"};
    std::shared_ptr<FakeDownloader> downloader = std::make_shared<FakeDownloader>();
    WhisperModel::PipelineFactory factory;
    std::atomic<int> factoryCalls{0};
    std::optional<uint64_t> freeBytes = 10'000'000'000ull;
    std::atomic<int> clockReads{0};
    Recorder recorder;
};

} // namespace

TEST(WhisperModelVariant, ThisMachineGetsTheCataloguesAnswer) {
    // No catalogue row matches a Linux machine: its default stands, and no large variant is preferred.
    const auto support = ondrel::ModelUtilities::modelSupport(quarnel::ProcessInfo::hwModel());
    // The first check ties the host to the catalogue; the next one pins the name, so a changed
    // default in the catalogue shows up here too.
    EXPECT_EQ(WhisperModel::variant(), support.default_);
    EXPECT_EQ(WhisperModel::variant(), "openai_whisper-base");
    EXPECT_EQ(WhisperModel::sizeMB(), 630);
}

TEST_F(WhisperModelHost, DownloadsWithRisingProgressThenLoadsAndIsReady) {
    const fs::path expectedFolder = models / "models" / "quarnelinc" / "ondrel-coreml" / kVariant;
    // The checks inside this lambda are EXPECT and not ASSERT: a failing ASSERT returns without a
    // value, which does not compile in a function that returns a path.
    downloader->script = [&](const std::string& variant, const fs::path& base, const FakeDownloader::Progress& progress,
                             std::stop_token) {
        EXPECT_EQ(variant, kVariant);
        EXPECT_EQ(base, models);
        progress(0.25);
        // Holds the download until 0.25 has been reported. Without the wait, a later value could
        // arrive before this one was shown, and the exact list below would depend on timing.
        EXPECT_TRUE(recorder.awaitState(State::downloading(0.25)));
        progress(0.1); // never shown: progress does not go back
        progress(1.0);
        // A finished transfer is shown as 0.99, not 1.0: the figure stops short of complete, and
        // the change to loading marks the end.
        EXPECT_TRUE(recorder.awaitState(State::downloading(0.99)));
        return makeModelFolder(base, variant);
    };
    factory = [&](const ondrel::OndrelConfig& config, std::stop_token) {
        // Two levels of folder are handed over: the model folder is the variant's own, while the
        // tokenizer folder and the download base are the root of all models.
        EXPECT_EQ(config.modelFolder, expectedFolder.string());
        EXPECT_EQ(config.tokenizerFolder, models);
        EXPECT_EQ(config.downloadBase, models);
        EXPECT_FALSE(config.model.has_value());
        EXPECT_EQ(config.prewarm, true);
        EXPECT_EQ(config.load, true);
        // The host has fetched the model by now, so the pipeline gets a folder that is there and
        // is told not to download.
        EXPECT_FALSE(config.download);
        EXPECT_FALSE(config.verbose);
        // The flag has to be in the store before the creation starts. A process that dies in the
        // creation leaves it at true, and the next launch counts the crash from it.
        EXPECT_EQ(defaults.boolean("whisperModelLoading"), true); // set while the pipeline is made
        return fakePipeline();
    };
    auto host = makeHost();
    EXPECT_FALSE(host->downloaded());
    EXPECT_EQ(host->state(), State::idle());

    const auto pipeline = host->load();
    ASSERT_NE(pipeline, nullptr);
    // The loading state holds milliseconds since the epoch as a double. It is the host's first
    // clock reading, 1,700,000,000,000.
    const double since = std::chrono::duration<double, std::milli>(kStart.time_since_epoch()).count();
    // The full list is compared, so an extra, missing or swapped report fails. The second argument
    // of loading is true because this variant has not been prepared before.
    EXPECT_EQ(recorder.states(), (std::vector<State>{State::downloading(0), State::downloading(0.25),
                                                     State::downloading(0.99), State::loading(since, true),
                                                     State::ready()}));
    EXPECT_EQ(host->json().dump(), R"({"state":"ready"})");
    EXPECT_TRUE(host->downloaded());
    EXPECT_EQ(defaults.string("whisperModelFolder"), expectedFolder.string());
    // The store keeps the name of the prepared variant rather than a yes or no, so a change of
    // variant counts as a first preparation again.
    EXPECT_EQ(defaults.string("whisperModelPrepared"), kVariant);
    EXPECT_EQ(defaults.boolean("whisperModelLoading"), false);
    EXPECT_EQ(defaults.integer("whisperModelLoadCrashes"), 0);
    EXPECT_TRUE(recorder.logged("whisper: downloading openai_whisper-base"));
    EXPECT_TRUE(recorder.logged("whisper: downloaded to " + expectedFolder.string()));
    // Two clock readings lie 1.5 s apart, and the line shows whole seconds cut off, not rounded:
    // 1.5 becomes 1.
    EXPECT_TRUE(recorder.logged("whisper: openai_whisper-base ready in 1 s"));

    // Held: a later caller gets the same pipeline without another preparation.
    EXPECT_EQ(host->load(), pipeline);
    EXPECT_EQ(downloader->calls, 1);
    EXPECT_EQ(factoryCalls, 1);
    // Still the five reports from above: handing out a held pipeline reports no state.
    EXPECT_EQ(recorder.states().size(), 5u);
}

TEST_F(WhisperModelHost, ASavedModelLoadsWithoutDownloading) {
    const fs::path folder = makeModelFolder(models, kVariant);
    // Both rounds find the model on disk. They differ only in whether the stored prepared name is
    // this variant's, which decides the flag of the loading state.
    for (const bool preparedBefore : {false, true}) {
        SCOPED_TRACE(preparedBefore);
        defaults.set("whisperModelFolder", folder.string());
        if (preparedBefore) defaults.set("whisperModelPrepared", kVariant);
        else defaults.set("whisperModelPrepared", "openai_whisper-tiny");
        recorder.clear();
        // Rewinds the clock so that the second round's loading state starts at kStart again and
        // the same expected value fits both rounds.
        clockReads = 0;
        auto host = makeHost();
        EXPECT_TRUE(host->downloaded());
        EXPECT_NE(host->load(), nullptr);
        const double since = std::chrono::duration<double, std::milli>(kStart.time_since_epoch()).count();
        // No downloading state comes first: a saved, complete folder goes straight to loading.
        EXPECT_EQ(recorder.states(), (std::vector<State>{State::loading(since, !preparedBefore), State::ready()}));
    }
    EXPECT_EQ(downloader->calls, 0);
}

TEST_F(WhisperModelHost, ASavedFolderOfAnotherVariantOrIncompleteIsDownloadedAnew) {
    const fs::path other = makeModelFolder(models, "openai_whisper-tiny");
    const fs::path incomplete = models / "models" / "quarnelinc" / "ondrel-coreml" / kVariant;
    // The right variant's folder, but with the decoder only. It exists, so a check for the folder
    // alone would wrongly accept it.
    fs::create_directories(incomplete / "TextDecoder.mlmodelc");
    int expectedCalls = 0;
    // The first round saves a complete folder of the wrong variant, the second the right variant's
    // folder without its encoder. In both the download fills the same folder, so the path stored
    // afterwards is the same.
    for (const fs::path& saved : {other, incomplete}) {
        SCOPED_TRACE(saved.string());
        defaults.set("whisperModelFolder", saved.string());
        auto host = makeHost();
        EXPECT_FALSE(host->downloaded());
        EXPECT_NE(host->load(), nullptr);
        // The downloader is shared by both rounds, so its count runs on: 1 after the first, 2
        // after the second.
        EXPECT_EQ(downloader->calls, ++expectedCalls);
        EXPECT_EQ(defaults.string("whisperModelFolder"), incomplete.string());
        fs::remove_all(incomplete / "AudioEncoder.mlmodelc"); // incomplete again for the next round
    }
}

TEST_F(WhisperModelHost, FailuresCarryTheirReasonAndDetail) {
    // The text of a filesystem_error differs between standard libraries, so the expected detail is
    // taken from this object's what() and not written out.
    const auto diskFull = fs::filesystem_error("write", "/m/x", std::make_error_code(std::errc::no_space_on_device));
    using Hub = platform::hub::HubError;
    // One row of the failure table. `downloads` tells whether the downloader is reached at all: a
    // failed space check comes before it, and a pipeline failure comes after a download that
    // worked.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Failure failure;
        std::string detail;
        bool downloads;
    };
    // The fakes state their return type because a lambda that only throws returns void, which does
    // not fit the function type it is stored in. The rows show the mapping: a cut transfer and an
    // HTTP status are network failures, a hub file error and a full disk are disk failures,
    // whichever stage they come from.
    const std::vector<Case> cases = {
        {"cut transfer", [&] { downloader->script = [](auto&&...) -> fs::path { throw Hub(Hub::Kind::network, "Request to x failed: cut"); }; },
         Failure::network, "Request to x failed: cut", true},
        {"hub status", [&] { downloader->script = [](auto&&...) -> fs::path { throw Hub(Hub::Kind::httpStatus, "HTTP status 404", 404); }; },
         Failure::network, "HTTP status 404", true},
        {"download disk full", [&] { downloader->script = [](auto&&...) -> fs::path { throw Hub(Hub::Kind::file, "Writing the download of x failed: No space left on device"); }; },
         Failure::disk, "Writing the download of x failed: No space left on device", true},
        {"conversion disk full", [&] { downloader->script = [&](auto&&...) -> fs::path { throw diskFull; }; },
         Failure::disk, diskFull.what(), true},
        {"too little space", [&] { freeBytes = 1'999'999'999; }, Failure::disk, "1999 MB free, 2000 MB needed", false},
        {"stage model missing", [&] { factory = [](auto&&...) -> WhisperModel::Pipeline { throw ondrel::WhisperError::modelsUnavailable("Model file not found at /m/x"); }; },
         Failure::load, "Model file not found at /m/x", true},
        {"tokenizer download", [&] { factory = [](auto&&...) -> WhisperModel::Pipeline { throw Hub(Hub::Kind::network, "Request to y failed"); }; },
         Failure::network, "Request to y failed", true},
        {"loading disk full", [&] { factory = [&](auto&&...) -> WhisperModel::Pipeline { throw diskFull; }; },
         Failure::disk, diskFull.what(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each arrangement changes one fake or the free space, so all of them go back to working
        // defaults before the next row sets its own.
        downloader->script = {};
        downloader->calls = 0;
        factory = {};
        freeBytes = 10'000'000'000ull;
        c.arrange();
        // Every case gets its own store and models folder. Rows whose download works leave a saved
        // model behind, and a later row would find it and skip the download it expects.
        FileDefaults store(scratch / (std::string(c.name) + ".json"));
        auto host = makeHost(&store, scratch / c.name);
        try {
            host->load();
            // Not fatal, so the checks on state, log and store below still run when no exception
            // came.
            ADD_FAILURE() << "the load must fail";
        } catch (const WhisperModel::ModelError& error) {
            EXPECT_EQ(error.failure, c.failure);
            EXPECT_EQ(error.what(), c.detail);
        }
        EXPECT_EQ(host->state(), State::failed(c.failure, c.detail));
        EXPECT_TRUE(recorder.logged("whisper: failed (" + std::string(rawValue(c.failure)) + ") " + c.detail));
        EXPECT_EQ(downloader->calls, c.downloads ? 1 : 0);
        // Passes for false and for no value at all: a load that fails before the pipeline stage
        // may never have written the flag.
        EXPECT_NE(store.boolean("whisperModelLoading"), true);
        EXPECT_FALSE(store.string("whisperModelPrepared").has_value());
    }

    // A failure does not stick: the next load prepares again.
    factory = {};
    FileDefaults store(scratch / "again.json");
    auto host = makeHost(&store);
    // One byte short of the limit: 1,999,999,999 bytes are 1999 whole megabytes of 1,000,000, and
    // 2000 are needed.
    freeBytes = 1'999'999'999;
    EXPECT_THROW(host->load(), WhisperModel::ModelError);
    freeBytes = std::nullopt; // unknown: the download goes ahead
    EXPECT_NE(host->load(), nullptr);
    EXPECT_EQ(host->state(), State::ready());
}

TEST_F(WhisperModelHost, AModelsFolderThatCannotBeMadeIsADiskFailure) {
    // A plain file where a parent folder should be makes creating the folder fail for every user.
    // Missing permissions would not stop a test that runs as root.
    ScratchFolder::write(scratch / "file", "not a folder");
    auto host = makeHost(nullptr, scratch / "file" / "Models");
    try {
        host->load();
        FAIL() << "the load must fail";
    } catch (const WhisperModel::ModelError& error) {
        EXPECT_EQ(error.failure, Failure::disk);
        // The detail is the system's own text, so it is compared with the error's and not with a
        // fixed string.
        EXPECT_EQ(host->state(), State::failed(Failure::disk, error.what()));
    }
    EXPECT_EQ(downloader->calls, 0);
}

TEST_F(WhisperModelHost, TwoCallersJoinOneLoad) {
    Gate creation;
    factory = [&](const ondrel::OndrelConfig&, std::stop_token) {
        creation.pass();
        return fakePipeline();
    };
    auto host = makeHost();
    // Both loads begin while the creation is held at the gate or has not yet got there, so neither
    // can find a finished pipeline; the second has to join the first.
    auto first = host->beginLoad();
    auto second = host->beginLoad();
    // get() blocks until the preparation ends, so each waiter needs its own thread while this one
    // opens the gate.
    auto a = std::async(std::launch::async, [&] { return first->get(); });
    auto b = std::async(std::launch::async, [&] { return second->get(); });
    creation.awaitArrivals(1);
    creation.open();
    const auto pipeline = a.get();
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(b.get(), pipeline);
    EXPECT_EQ(factoryCalls, 1);
    EXPECT_EQ(downloader->calls, 1);

    // A third caller gets it at once, without looking at the disk.
    fs::remove_all(models);
    EXPECT_EQ(host->load(), pipeline);
    EXPECT_EQ(factoryCalls, 1);
}

TEST_F(WhisperModelHost, ResetDuringTheDownloadCancelsItAndStaysIdle) {
    Gate download;
    downloader->script = [&](const std::string& variant, const fs::path& base, const FakeDownloader::Progress&,
                             std::stop_token stop) {
        // The gate is never opened in this test. The stop request from the reset is the only way
        // out, so a reset that failed to pass it on would leave the download hanging.
        download.pass(stop);
        return makeModelFolder(base, variant);
    };
    auto host = makeHost();
    auto waiter = host->beginLoad();
    auto got = std::async(std::launch::async, [&] { return waiter->get(); });
    download.awaitArrivals(1);
    // Waiting for the arrival first makes sure the reset really falls into the download stage.
    EXPECT_EQ(host->state(), State::downloading(0));

    host->reset();
    EXPECT_EQ(host->state(), State::idle()); // at once
    EXPECT_THROW(got.get(), CancellationError);
    // Checked again after the waiter's exception, because the cancelled preparation must not put
    // its own end over the idle state.
    EXPECT_EQ(host->state(), State::idle()); // and after the preparation ended
    EXPECT_EQ(recorder.states().back(), State::idle());
    EXPECT_FALSE(fs::exists(models));
    EXPECT_TRUE(recorder.logged("whisper: model deleted"));
    EXPECT_TRUE(recorder.logged("whisper: download cancelled"));
    EXPECT_FALSE(defaults.string("whisperModelFolder").has_value());
    EXPECT_EQ(factoryCalls, 0);
}

TEST_F(WhisperModelHost, ResetDuringPipelineCreationNeverEndsReadyOrFailed) {
    for (const bool creationFails : {false, true}) {
        SCOPED_TRACE(creationFails ? "creation fails" : "creation succeeds");
        Gate creation;
        // A creation that does not notice the stop request: it ends as if nothing happened.
        factory = [&](const ondrel::OndrelConfig&, std::stop_token) -> WhisperModel::Pipeline {
            // Called without the token, so the stop request goes unnoticed and the creation ends
            // with its own result after the reset.
            creation.pass();
            if (creationFails) throw ondrel::WhisperError::modelsUnavailable("Model file not found at /m");
            return fakePipeline();
        };
        recorder.clear();
        auto host = makeHost();
        auto waiter = host->beginLoad();
        auto got = std::async(std::launch::async, [&] { return waiter->get(); });
        creation.awaitArrivals(1);
        ASSERT_EQ(host->state().kind, State::Kind::loading);

        // The reset has to return while the creation is still held: this same thread opens the
        // gate only on the next line, so a reset that waited for the creation would never come
        // back.
        host->reset();
        creation.open();
        EXPECT_THROW(got.get(), CancellationError);
        EXPECT_EQ(host->state(), State::idle());
        const auto states = recorder.states();
        EXPECT_EQ(states.back(), State::idle());
        // Looks through all reports and not just the last, so a ready or failed that showed
        // briefly before idle is caught too.
        EXPECT_EQ(std::count_if(states.begin(), states.end(),
                                [](const State& s) { return s.kind == State::Kind::ready || s.kind == State::Kind::failed; }),
                  0);
        // The creation that succeeded late must not save its result: the model's files are gone,
        // and a stored name or folder would point to nothing.
        EXPECT_FALSE(defaults.string("whisperModelPrepared").has_value());
        EXPECT_FALSE(defaults.string("whisperModelFolder").has_value());
        // Cleared by the reset path too; otherwise the next launch would take this cancelled load
        // for a crash.
        EXPECT_EQ(defaults.boolean("whisperModelLoading"), false);
        EXPECT_FALSE(host->downloaded());
        EXPECT_FALSE(fs::exists(models));
    }
}

TEST_F(WhisperModelHost, CancelDownloadWithOneWaiterCancelsTheDownload) {
    Gate download;
    std::atomic<int> stopsSeen{0};
    downloader->script = [&](const std::string& variant, const fs::path& base, const FakeDownloader::Progress&,
                             std::stop_token stop) {
        download.pass(); // slow to notice: the waiter must not wait for it
        // Read only after the gate opens, which is after the cancellation, so the first download
        // sees the stop and the second one, with a token of its own, does not.
        if (stop.stop_requested()) {
            ++stopsSeen;
            throw CancellationError();
        }
        return makeModelFolder(base, variant);
    };
    auto host = makeHost();
    auto waiter = host->beginLoad();
    auto got = std::async(std::launch::async, [&] { return waiter->get(); });
    download.awaitArrivals(1);
    // A file the download did not make. Cancelling has to leave it in place, while a reset removes
    // the whole folder.
    ScratchFolder::write(models / "kept.txt", "not the download's");

    // The waiter says who is leaving. It is the only one here, so the download itself is asked to
    // stop.
    host->cancelDownload(*waiter);
    EXPECT_THROW(got.get(), CancellationError); // while the download still runs

    // A caller that comes now starts a new preparation instead of joining the cancelled one.
    auto later = host->beginLoad();
    // Frees the old download and lets the new one through as well. The old one ends with the stop,
    // which gives two calls and one stop seen.
    download.open();
    EXPECT_NE(later->get(), nullptr);
    EXPECT_EQ(stopsSeen, 1);
    EXPECT_EQ(downloader->calls, 2);
    EXPECT_TRUE(recorder.logged("whisper: download cancelled"));
    EXPECT_TRUE(fs::exists(models / "kept.txt")); // the host deletes nothing itself
    const auto states = recorder.states();
    // Fatal because the lines below index the list. Five entries also show that the old download,
    // ending late, reported nothing over the new one.
    ASSERT_EQ(states.size(), 5u);
    EXPECT_EQ(states[0], State::downloading(0));
    EXPECT_EQ(states[1], State::idle());
    EXPECT_EQ(states[2], State::downloading(0));
    EXPECT_EQ(states[3].kind, State::Kind::loading);
    EXPECT_EQ(states[4], State::ready());
}

TEST_F(WhisperModelHost, CancelDownloadWithTwoWaitersLeavesTheOtherOneLoading) {
    Gate download;
    std::atomic<bool> stopSeen{false};
    downloader->script = [&](const std::string& variant, const fs::path& base, const FakeDownloader::Progress&,
                             std::stop_token stop) {
        download.pass();
        // The gate opens after one waiter has left, so this records whether that departure stopped
        // the shared download.
        stopSeen = stop.stop_requested();
        return makeModelFolder(base, variant);
    };
    auto host = makeHost();
    auto live = host->beginLoad();
    auto file = host->beginLoad();
    auto liveGot = std::async(std::launch::async, [&] { return live->get(); });
    auto fileGot = std::async(std::launch::async, [&] { return file->get(); });
    download.awaitArrivals(1);

    host->cancelDownload(*live);
    // The leaving waiter gets its exception while the gate is still closed, so it does not depend
    // on the download's end.
    EXPECT_THROW(liveGot.get(), CancellationError);
    download.open();
    EXPECT_NE(fileGot.get(), nullptr);
    EXPECT_FALSE(stopSeen);
    EXPECT_EQ(host->state(), State::ready());
}

TEST_F(WhisperModelHost, TheLastWaiterLeavingAfterTheDownloadLetsTheLoadFinish) {
    Gate creation;
    factory = [&](const ondrel::OndrelConfig&, std::stop_token stop) {
        creation.pass();
        // Checked once the waiter has gone: after the download stage a departure frees only the
        // waiter and sends no stop to the creation.
        EXPECT_FALSE(stop.stop_requested());
        return fakePipeline();
    };
    auto host = makeHost();
    auto waiter = host->beginLoad();
    auto got = std::async(std::launch::async, [&] { return waiter->get(); });
    creation.awaitArrivals(1);
    host->cancelDownload(*waiter);
    EXPECT_THROW(got.get(), CancellationError);
    creation.open();
    // Nobody is left waiting on the load, so its end can only be seen through the reported state.
    EXPECT_TRUE(recorder.awaitState(State::ready()));
    // The result was kept although no one waited for it; the count below shows that this call made
    // no new pipeline.
    EXPECT_NE(host->load(), nullptr);
    EXPECT_EQ(factoryCalls, 1);
}

TEST_F(WhisperModelHost, CrashCounterCountsLaunchesThatDiedWhileLoading) {
    // A launch that dies while its pipeline is made: `after` is its defaults file as the crash left it.
    auto crashWhileLoading = [&](const fs::path& before, const fs::path& after) {
        FileDefaults store(before);
        Gate creation;
        factory = [&](const ondrel::OndrelConfig&, std::stop_token stop) {
            // Passes the token on, so a stop request would also free this creation.
            creation.pass(stop);
            return fakePipeline();
        };
        auto host = makeHost(&store);
        auto waiter = host->beginLoad();
        // Once the creation has been reached, the loading flag has been set. The copy below
        // depends on that, and on the store having written its file by then.
        creation.awaitArrivals(1);
        fs::copy_file(before, after, fs::copy_options::overwrite_existing);
        // The copy is taken, so the simulated launch may now end normally. Its success changes
        // only the `before` file; the copy still looks like a crash.
        creation.open();
        waiter->get();
        // The factory refers to the gate and the store's round inside this function; clearing it
        // keeps a later host from calling into locals that are gone.
        factory = {};
    };

    {
        auto host = makeHost();
        EXPECT_FALSE(host->noteLaunch()); // nothing downloaded, no crash
    }
    crashWhileLoading(scratch / "defaults.json", scratch / "second.json");
    {
        FileDefaults second(scratch / "second.json");
        auto host = makeHost(&second);
        // The simulated launch reported its states to the same recorder. They are dropped so that
        // the check for no reports concerns noteLaunch alone.
        recorder.clear();
        EXPECT_FALSE(host->noteLaunch());
        EXPECT_EQ(host->state(), State::idle()); // the first crash only skips the preload
        EXPECT_TRUE(recorder.states().empty());
        // The copied file had the flag at true and no crash counted. noteLaunch turns that into a
        // count of 1 and a flag of false, so the same crash is not counted twice.
        EXPECT_EQ(second.integer("whisperModelLoadCrashes"), 1);
        EXPECT_EQ(second.boolean("whisperModelLoading"), false);
        EXPECT_TRUE(recorder.logged("whisper: the last launch ended while loading the model (1 time(s))"));
    }
    // Starts from the file that holds one crash. Beginning a load leaves the counter alone, so the
    // third file has the count 1 with the flag set, and the next launch makes it 2.
    crashWhileLoading(scratch / "second.json", scratch / "third.json");
    {
        FileDefaults third(scratch / "third.json");
        auto host = makeHost(&third);
        EXPECT_FALSE(host->noteLaunch());
        // From the second crash in a row the host shows a failure instead of just skipping the
        // preload.
        EXPECT_EQ(host->state(), State::failed(Failure::load, "The app stopped while preparing the model."));
        EXPECT_EQ(third.integer("whisperModelLoadCrashes"), 2);
        EXPECT_TRUE(recorder.logged("whisper: the last launch ended while loading the model (2 time(s))"));
        // The counter never blocks a load; a load that completes clears it.
        EXPECT_NE(host->load(), nullptr);
        EXPECT_EQ(third.integer("whisperModelLoadCrashes"), 0);
    }
    {
        // A new store on the same file stands for the next launch: it sees the cleared counter and
        // flag only because the block above wrote them to disk.
        FileDefaults third(scratch / "third.json");
        auto host = makeHost(&third);
        EXPECT_TRUE(host->noteLaunch()); // downloaded, no crash: preload
        EXPECT_EQ(host->state(), State::idle());
    }
}

TEST_F(WhisperModelHost, IncompleteTokenizersAreRemovedBeforeLoading) {
    // A saved model skips the download, so the load goes to the tokenizer check and the factory at
    // once.
    defaults.set("whisperModelFolder", makeModelFolder(models, kVariant).string());
    const fs::path openai = models / "models" / "openai";
    auto tokenizer = [&](const std::string& name, bool withConfig) {
        fs::create_directories(openai / name);
        ScratchFolder::write(openai / name / "tokenizer.json", "{}");
        if (withConfig) ScratchFolder::write(openai / name / "tokenizer_config.json", "{}");
    };
    // Four cases: whisper-base has tokenizer.json without its config and goes; whisper-tiny has
    // both and stays; `other` lacks the config but has no whisper- name and stays; whisper-small
    // is an empty folder without a tokenizer.json and stays.
    tokenizer("whisper-base", false);
    tokenizer("whisper-tiny", true);
    tokenizer("other", false);
    fs::create_directories(openai / "whisper-small");
    factory = [&](const ondrel::OndrelConfig&, std::stop_token) {
        // Checked inside the factory because the order matters: a removal after the creation would
        // pass a check made at the end.
        EXPECT_FALSE(fs::exists(openai / "whisper-base")); // before the engine looks for it
        return fakePipeline();
    };
    auto host = makeHost();
    EXPECT_NE(host->load(), nullptr);
    EXPECT_TRUE(fs::exists(openai / "whisper-tiny" / "tokenizer.json"));
    EXPECT_TRUE(fs::exists(openai / "other" / "tokenizer.json"));
    EXPECT_TRUE(fs::exists(openai / "whisper-small"));
    EXPECT_TRUE(recorder.logged("whisper: removed an incomplete tokenizer (whisper-base)"));
    EXPECT_FALSE(recorder.logged("whisper: removed an incomplete tokenizer (other)"));
}
