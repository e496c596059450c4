/*
 * Runs the switch from a cloud engine to a local one, with both engines faked and the model load
 * held open by a promise. A test reports a cloud error through the cloud fake's delegate, may
 * append audio or finish while the load is pending, then settles the promise and compares what
 * each engine received with what the recorder heard. Appends, finishes and delegate calls go
 * through one serial queue. The load blocks outside that queue, so a test has to wait for the
 * phase to leave loading before it looks.
 */
#include "Murmelo/Cloud/FallbackEngine.h"
#include "support/EngineRecorder.h"
#include "support/FakeSessionServices.h"

#include <gtest/gtest.h>

#include <future>

using namespace murmelo;
using testsupport::FakeEngine;
using Lines = std::vector<std::string>;
using Block = FakeEngine::Block;

namespace {

class FallbackEngineTest : public ::testing::Test {
protected:
    void SetUp() override { make(); }
    // Builds new fakes, a new promise and a new engine that reports to the current recorder. A
    // test that wants an empty record replaces `recorder` before calling this. `loads` is not
    // reset and keeps counting across calls.
    void make(bool canFallBack = true) {
        cloud = std::make_shared<FakeEngine>("cloud");
        local = std::make_shared<FakeEngine>("whisper");
        loadResult = std::promise<bool>();
        // The loader holds its own shared future, so replacing `loadResult` in a later make leaves
        // this engine tied to the promise it was made with.
        auto result = std::make_shared<std::shared_future<bool>>(loadResult.get_future().share());
        engine = FallbackEngine::make(
            cloud, queue, [canFallBack] { return canFallBack; },
            [this, result]() -> std::shared_ptr<TranscriptionEngine> {
                // The get below blocks the loading thread until the test settles the promise,
                // which is what lets audio or a finish arrive in the middle of a load. False
                // becomes an exception, the loader's way to say that there is no model.
                ++loads;
                if (!result->get()) throw std::runtime_error("no model");
                return local;
            });
        engine->setDelegate(recorder);
    }
    // On the queue, as the session and the inner engines do.
    void on(const std::function<void()>& work) { queue->sync(work); }
    void append(int64_t count, Source source, int64_t offset) {
        std::vector<float> samples(count, 0.1f);
        on([&] { engine->append(samples, source, offset); });
    }
    // Settles the load, then polls every 5 ms, at most 2000 times or about ten seconds, until the
    // engine leaves loading. A promise takes one value, so this may be called once per make; a
    // second call would throw.
    void load(bool succeeds) {
        loadResult.set_value(succeeds);
        for (int i = 0; i < 2000 && phase() == FallbackEngine::Phase::loading; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Read on the queue, so that the answer comes after the work already queued there.
    FallbackEngine::Phase phase() { return queue->syncResult([&] { return engine->phase(); }); }
    // Source and times keep their defaults, which the recorder prints as "app 0-0".
    Row row(std::string id) {
        Row r;
        r.id = std::move(id);
        r.text = "x";
        r.final = true;
        return r;
    }

    std::shared_ptr<platform::dispatch::SerialQueue> queue = std::make_shared<platform::dispatch::SerialQueue>("test.session");
    std::shared_ptr<testsupport::EngineRecorder> recorder = std::make_shared<testsupport::EngineRecorder>();
    std::shared_ptr<FakeEngine> cloud, local;
    std::promise<bool> loadResult;
    // Atomic because the loader counts on the loading thread while the test reads from its own.
    std::atomic<int> loads{0};
    std::shared_ptr<FallbackEngine> engine;
};

} // namespace

TEST_F(FallbackEngineTest, SwitchesOnceAndHandsTheLocalEngineWhatWasSaidWhileItLoaded) {
    append(100, Source::app, 0);
    on([&] {
        // Before the switch a count is passed on, as "pending 2". The network error then comes out
        // as a soft cloud-fallback with the original code as its detail, followed by "pending 0",
        // which clears the count.
        cloud->delegate()->engine(2);
        cloud->delegate()->engine(ErrorCode::network, std::nullopt, false);
    });
    EXPECT_EQ(cloud->finished, 1);
    EXPECT_EQ(phase(), FallbackEngine::Phase::loading);
    append(200, Source::app, 100); // while the model loads
    append(50, Source::mic, 0);
    on([&] {
        cloud->delegate()->engine(row("c0-0")); // answers to chunks already sent still count
        cloud->delegate()->engine(1);           // the cloud's counts no longer do
        cloud->delegate()->engine(ErrorCode::capacity, std::string("x"), true); // at most one switch
    });
    load(true);
    ASSERT_EQ(phase(), FallbackEngine::Phase::local);
    append(300, Source::app, 300);
    on([&] {
        local->delegate()->engine(row("w1"));
        local->delegate()->engine(4);
        local->delegate()->engine(ErrorCode::modelFailed, std::string("d"), true);
    });

    EXPECT_EQ(cloud->appended, (std::vector<Block>{{Source::app, 0, 100}}));
    // The first 100 samples went to the cloud, so the local engine starts at offset 100 with the
    // 200 held samples. The 50 from the microphone keep their own offset 0, and the 300 at offset
    // 300 came after the load.
    EXPECT_EQ(local->appended, (std::vector<Block>{{Source::app, 100, 200}, {Source::mic, 0, 50}, {Source::app, 300, 300}}));
    EXPECT_EQ(recorder->lines(), (Lines{"pending 2", "error cloud-fallback network soft", "pending 0", "row c0-0 app 0-0 x",
                                        "row w1 app 0-0 x", "pending 4", "error model-failed d fatal"}));

    // The cloud was finished at the switch, so this finish goes to the local engine. The end is
    // passed on once both engines have ended, and the second finish below must not report it
    // again.
    on([&] { engine->finish(); });
    EXPECT_EQ(local->finished, 1);
    on([&] { local->delegate()->engineFinished(); });
    EXPECT_TRUE(recorder->lines("finished").empty()) << "the cloud's last answers are still owed";
    on([&] { cloud->delegate()->engineFinished(); });
    on([&] { engine->finish(); });
    EXPECT_EQ(recorder->lines("finished").size(), 1u);
}

TEST_F(FallbackEngineTest, ErrorsThatCannotSwitchPassUnchanged) {
    struct Case {
        const char* what;
        bool canFallBack;
        bool finishFirst;
        ErrorCode code;
        bool fatal;
        std::string expected;
    };
    // Three reasons for an error to stay as it is: no model to fall back to, a code that does not
    // switch, and a session already stopping. Code, detail and severity must come through
    // untouched, so capacity with detail d and fatal true reads "error capacity d fatal".
    const std::vector<Case> cases = {
        {"no usable model", false, false, ErrorCode::network, false, "error network d soft"},
        {"code outside the set", true, false, ErrorCode::modelFailed, true, "error model-failed d fatal"},
        {"after finish", true, true, ErrorCode::capacity, true, "error capacity d fatal"},
    };
    for (const auto& c : cases) {
        recorder = std::make_shared<testsupport::EngineRecorder>();
        make(c.canFallBack);
        if (c.finishFirst) on([&] { engine->finish(); });
        on([&] { cloud->delegate()->engine(c.code, std::string("d"), c.fatal); });
        EXPECT_EQ(recorder->lines("error"), Lines{c.expected}) << c.what;
        EXPECT_EQ(phase(), FallbackEngine::Phase::cloud) << c.what;
        EXPECT_EQ(loads, 0) << c.what;
        // Settled although no load is expected: had one started, its thread would not stay blocked
        // in get.
        loadResult.set_value(true);
    }
}

TEST_F(FallbackEngineTest, StopDuringTheLoad) {
    // Audio came while loading: the local engine still gets it, then finishes.
    on([&] { cloud->delegate()->engine(ErrorCode::failed, std::string("auth"), false); });
    append(100, Source::mic, 7);
    // This finish comes while there is no local engine yet, so it is kept and passed on once the
    // load succeeds, along with the held block.
    on([&] { engine->finish(); });
    EXPECT_EQ(cloud->finished, 1) << "finished once, at the switch";
    on([&] { cloud->delegate()->engineFinished(); });
    EXPECT_TRUE(recorder->lines("finished").empty());
    load(true);
    EXPECT_EQ(local->appended, (std::vector<Block>{{Source::mic, 7, 100}}));
    EXPECT_EQ(local->finished, 1);
    EXPECT_TRUE(recorder->lines("finished").empty());
    on([&] { local->delegate()->engineFinished(); });
    EXPECT_EQ(recorder->lines("finished").size(), 1u);

    // No audio came: the loaded engine is not used.
    recorder = std::make_shared<testsupport::EngineRecorder>();
    make();
    on([&] { cloud->delegate()->engine(ErrorCode::cloudUnavailable, std::nullopt, true); });
    on([&] { engine->finish(); });
    load(true);
    EXPECT_TRUE(local->appended.empty());
    EXPECT_EQ(local->finished, 0);
    EXPECT_TRUE(recorder->lines("finished").empty());
    // With the local engine left unused, the cloud's end alone completes the stop.
    on([&] { cloud->delegate()->engineFinished(); });
    EXPECT_EQ(recorder->lines("finished").size(), 1u);

    // The load fails: not fatal while stopping; the end follows the cloud's.
    recorder = std::make_shared<testsupport::EngineRecorder>();
    make();
    on([&] { cloud->delegate()->engine(ErrorCode::encoderFailed, std::string("opus"), true); });
    append(100, Source::app, 0);
    on([&] { engine->finish(); });
    on([&] { cloud->delegate()->engineFinished(); });
    load(false);
    EXPECT_EQ(phase(), FallbackEngine::Phase::failed);
    // The cloud's fatal error turns soft because the switch takes over from it. The cloud had
    // ended before the load was settled, yet "finished" comes last: the end waits until the load
    // is decided.
    EXPECT_EQ(recorder->lines(), (Lines{"error cloud-fallback encoder-failed soft", "pending 0", "error model-failed fallback soft", "finished"}));
}

TEST_F(FallbackEngineTest, AFailedLoadWhileLiveIsFatalAndLaterSamplesGoNowhere) {
    on([&] { cloud->delegate()->engine(ErrorCode::network, std::nullopt, false); });
    load(false);
    // Fatal here, unlike during a stop: the session is still live and now has no engine left.
    EXPECT_EQ(recorder->lines("error model-failed"), Lines{"error model-failed fallback fatal"});
    append(100, Source::app, 0);
    EXPECT_TRUE(local->appended.empty());
    EXPECT_EQ(cloud->appended.size(), 0u);
}

TEST_F(FallbackEngineTest, WithoutASwitchTheEndIsTheClouds) {
    on([&] {
        engine->finish();
        engine->finish();
    });
    // The second finish must not reach the cloud again, and finishing alone does not report the
    // end; the cloud has to confirm it.
    EXPECT_EQ(cloud->finished, 1);
    EXPECT_TRUE(recorder->lines("finished").empty());
    on([&] { cloud->delegate()->engineFinished(); });
    EXPECT_EQ(recorder->lines(), Lines{"finished"});
    loadResult.set_value(true);
}
