// The live session with BackendCloud as its cloud, capture and the local model faked, the service
// played by the loopback backend: what the page sees when the cloud refuses mid-session.
#include "Murmelo/Live/Session.h"
#include "Murmelo/Live/SessionSystem.h"
#include "support/CloudFixture.h"
#include "support/FakeSessionServices.h"

#include <gtest/gtest.h>

#include <thread>

using namespace murmelo;
using namespace testsupport;
using json = nlohmann::json;

TEST(CloudSession, ACapacityRefusalSwitchesThePageToTheLocalEngineAndKeepsTheAudio) {
    CloudFixture fixture;
    fixture.server.answer("POST", LoopbackBackend::transcribeTarget, [](const HttpRequest&) {
        return LoopbackBackend::events({"event: error", R"(data: {"code":"capacity","retryable":false})"});
    });
    auto library = std::make_shared<FakeTranscripts>();
    auto refusals = std::make_shared<FakeRefusals>();
    auto model = std::make_shared<FakeModel>();
    auto capture = std::make_shared<FakeCapture>();
    auto cloud = std::make_shared<BackendCloud>(*fixture.backend, [] { return true; });
    auto session = Session::make({library, refusals, cloud, model, capture, std::make_shared<ManualTimers>(), [] {
                                      return std::vector<std::string>{"en-US"};
                                  }});
    std::mutex lock;
    std::vector<json> events;
    session->emit = [&](const json& event) {
        std::lock_guard guard(lock);
        events.push_back(event);
    };
    session->setRecognition("cloud");
    session->start({"org.example.Player", false, {"en"}});
    ASSERT_EQ(session->currentStatus()["engine"], "cloud");

    // The model is held while loading, so that what comes meanwhile has to wait for it.
    {
        std::lock_guard guard(model->lock);
        model->mode = FakeModel::Mode::holds;
    }
    auto feed = [&](size_t count) {
        session->queue()->sync([&] { capture->tap->onSamples(std::vector<float>(count, 0.2f)); });
        session->queue()->sync([] {}); // the tap's samples reach the engine in a step of their own
    };
    for (int i = 0; i < 21; ++i) feed(16000); // one chunk goes out and is refused
    auto seen = [&](const std::string& code) {
        std::lock_guard guard(lock);
        for (const auto& event : events) {
            if (event["type"] == "error" && event["code"] == code) return true;
        }
        return false;
    };
    for (int i = 0; i < 400 && !seen("cloud-fallback"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(seen("cloud-fallback"));
    model->waitForWaiter();
    feed(8000); // said while the model loads
    {
        std::lock_guard guard(model->lock);
        model->released = true;
        model->changed.notify_all();
    }
    // The engine is made on the session's queue and handed what was held in a later step: wait for
    // that hand-over, or the next samples could join the held ones after this test has looked.
    for (int i = 0; i < 400 && session->queue()->syncResult([&] {
                        return model->engines.empty() || model->engines[0]->appended.empty();
                    });
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    feed(1600);

    ASSERT_EQ(model->engines.size(), 1u);
    // Everything from the switch on reaches the local engine, in order and without a gap: what was
    // said while the model loaded and what came after. Where the switch falls depends on when the
    // refusal arrives, so the local engine may also get the last seconds fed before it.
    const auto& blocks = model->engines[0]->appended;
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks[blocks.size() - 2], (FakeEngine::Block{Source::app, 21 * 16000, 8000}));
    EXPECT_EQ(blocks.back(), (FakeEngine::Block{Source::app, 21 * 16000 + 8000, 1600}));
    for (size_t i = 1; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].source, Source::app);
        EXPECT_EQ(blocks[i].offset, blocks[i - 1].offset + blocks[i - 1].count) << "a gap before block " << i;
    }
    {
        std::lock_guard guard(lock);
        json fallback;
        for (const auto& event : events) {
            if (event["type"] == "error") fallback = event;
        }
        EXPECT_EQ(fallback, (json{{"type", "error"}, {"code", "cloud-fallback"}, {"detail", "capacity"}, {"fatal", false}}));
    }
    EXPECT_EQ(session->currentStatus()["engine"], "whisper");
    EXPECT_EQ(session->currentStatus()["state"], "live");
    ASSERT_FALSE(refusals->noted.empty());
    EXPECT_EQ(refusals->noted.back().first, ErrorCode::capacity);
    session->stop();
    // The stop runs on the session's queue and reports through `emit`, which points at this test's
    // locals: let it finish and unhook it before they go.
    for (int i = 0; i < 500 && session->currentStatus()["state"] != "idle"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    session->queue()->sync([&] { session->emit = nullptr; });
}
