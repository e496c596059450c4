#include "Murmelo/Cloud/CloudEngine.h"
#include "MurmeloCore/Shared/SessionError.h"
#include "Platform/Foundation/Text.h"
#include "support/EngineRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using namespace murmelo;
using W = TranscribeWire;
using Lines = std::vector<std::string>;

namespace {

std::vector<float> tone(int64_t count, float amplitude = 0.3f) {
    std::vector<float> samples(count);
    for (int64_t i = 0; i < count; ++i) samples[i] = amplitude * std::sin(float(i) * 0.07f);
    return samples;
}

// The service: answers by chunk number and by how often that chunk was sent before.
struct FakeService {
    std::function<W::Outcome(int64_t chunk, int attempt)> answer = [](int64_t, int) { return W::Ok{}; };
    std::mutex lock;
    std::vector<W::Request> requests;
    std::map<int64_t, int> attempts;

    W::Outcome operator()(const W::Request& request) {
        int attempt;
        {
            std::lock_guard guard(lock);
            requests.push_back(request);
            attempt = attempts[request.chunk]++;
        }
        return answer(request.chunk, attempt);
    }
    std::vector<W::Request> sent() {
        std::lock_guard guard(lock);
        return requests;
    }
};

class CloudEngineTest : public ::testing::Test {
protected:
    std::shared_ptr<CloudEngine> make(std::optional<std::string> lang = "de") {
        auto engine = std::make_shared<CloudEngine>(
            lang, "Ex", "org.ex", "key", queue, true, [this](const W::Request& r) { return service(r); },
            [](const std::vector<float>& samples) {
                return std::pair{std::vector<uint8_t>(samples.size() % 7 + 1, 'o'), double(samples.size()) / 16000};
            });
        engine->setDelegate(recorder);
        return engine;
    }
    // Appends in blocks of 1,600 on the queue.
    void feed(CloudEngine& engine, const std::vector<float>& samples, Source source, int64_t offset) {
        queue->sync([&] {
            for (size_t at = 0; at < samples.size(); at += 1600) {
                size_t n = std::min<size_t>(1600, samples.size() - at);
                engine.append(std::span(samples).subspan(at, n), source, offset + int64_t(at));
            }
        });
    }
    void finish(CloudEngine& engine) {
        queue->sync([&] { engine.finish(); });
        ASSERT_TRUE(recorder->waitFor("finished"));
    }

    std::shared_ptr<platform::dispatch::SerialQueue> queue = std::make_shared<platform::dispatch::SerialQueue>("test.session");
    std::shared_ptr<testsupport::EngineRecorder> recorder = std::make_shared<testsupport::EngineRecorder>();
    FakeService service;
};

} // namespace

TEST_F(CloudEngineTest, CutsAtTheQuietestWindowAndReportsRowsOnTheSourcesTimeLine) {
    auto engine = make();
    auto samples = tone(330000);
    std::fill(samples.begin() + 240000, samples.begin() + 244000, 0.0f);
    service.answer = [](int64_t chunk, int) -> W::Outcome {
        if (chunk == 0) return W::Ok{{{0.5, 1.0, " hi "}, {1, 2, "  "}, {2, 1.5, "there\n"}}, "en-US", std::nullopt};
        return W::Ok{{{0, 1, "later"}}, std::nullopt, std::nullopt};
    };
    feed(*engine, samples, Source::app, 16000);
    ASSERT_TRUE(recorder->waitFor("pending 0"));
    finish(*engine);

    EXPECT_EQ(recorder->lines(), (Lines{"pending 1", "pending 0", "row c0-0 app 1.5-2 hi [en]", "row c0-2 app 3-3 there [en]",
                                        "pending 1", "pending 0", "row c1-0 app 16.125-17.125 later [de]", "finished"}))
        << "the remainder goes out at finish";
    auto sent = service.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].durationSec, 242000 / 16000.0); // cut at the centre of the silent window
    EXPECT_EQ(sent[0].chunk, 0);
    EXPECT_EQ(sent[0].job.size(), 36u);
    EXPECT_EQ(sent[0].job, platform::foundation::lowercased(sent[0].job));
    EXPECT_EQ(sent[0].videoKey, "mac-app|org.ex|key");
    EXPECT_EQ(sent[0].topic, "Live audio: Ex");
    EXPECT_EQ(sent[0].langHint, "de");
    EXPECT_EQ(sent[0].context, "");
    EXPECT_EQ(sent[1].chunk, 1);
    EXPECT_EQ(sent[1].context, "hi there");
    EXPECT_EQ(sent[1].durationSec, 88000 / 16000.0);
}

TEST_F(CloudEngineTest, FinishSendsRemaindersOfAtLeastASecondAndIgnoresLaterSamples) {
    auto engine = make(std::nullopt);
    feed(*engine, tone(8000), Source::app, 0);
    feed(*engine, tone(48000), Source::mic, 320);
    finish(*engine);
    queue->sync([&] { engine->append(tone(400000), Source::app, 8000); });
    auto sent = service.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].durationSec, 3.0);
    EXPECT_FALSE(sent[0].langHint);
    EXPECT_EQ(recorder->lines(), (Lines{"pending 1", "pending 0", "finished"}));

    // Nothing held and nothing pending: the end comes at once; quiet audio is never sent.
    auto quiet = make();
    feed(*quiet, tone(48000, 0.002f), Source::mic, 0);
    queue->sync([&] { quiet->finish(); });
    EXPECT_EQ(service.sent().size(), 1u);
    EXPECT_EQ(recorder->lines("finished").size(), 2u);
}

TEST_F(CloudEngineTest, FailedChunksAreKeptAndSentAgainUnderTheirOwnIds) {
    auto engine = make();
    // Chunk 0 fails twice, chunk 1 once, chunk 3 always; the rest are answered.
    service.answer = [](int64_t chunk, int attempt) -> W::Outcome {
        if ((chunk == 0 && attempt < 2) || (chunk == 1 && attempt < 1) || chunk == 3) return W::Retry{"network"};
        return W::Ok{{{0, 1, "chunk" + std::to_string(chunk)}}, std::nullopt, std::nullopt};
    };
    // A constant level: every window is as quiet as the next, so each cut is at 162,000 (10.125 s),
    // the first feed makes one chunk and each later one another.
    const std::vector<float> first(320000, 0.3f), more(162000, 0.3f);
    int64_t offset = 0;
    size_t requests = 0;
    auto step = [&](const std::vector<float>& samples, size_t sent) {
        feed(*engine, samples, Source::app, offset);
        offset += int64_t(samples.size());
        requests += sent;
        // Every request shows twice in the pending counts: when it goes out and when it is answered.
        ASSERT_TRUE(recorder->waitFor("pending", 2 * requests));
        queue->sync([] {}); // the answer's handling has ended
    };
    step(first, 1); // chunk 0 fails: one soft network error
    step(more, 2);  // chunk 0 again (fails) and chunk 1 (fails): no new error
    step(more, 3);  // both again and chunk 2: answered; the error is re-armed
    step(more, 1);  // chunk 3 fails: a new error
    const auto errors = recorder->lines("error");
    queue->sync([&] { engine->finish(); });
    ASSERT_TRUE(recorder->waitFor("finished"));

    EXPECT_EQ(errors, (Lines{"error network - soft", "error network - soft"}));
    auto rows = recorder->lines("row");
    std::sort(rows.begin(), rows.end());
    // Each chunk keeps its id and its time: chunk n starts at n × 10.125 s; chunk 3 is dropped
    // after one more try at finish, the remainder (chunk 4) is answered.
    EXPECT_EQ(rows, (Lines{"row c0-0 app 0-1 chunk0 [de]", "row c1-0 app 10.125-11.125 chunk1 [de]",
                           "row c2-0 app 20.25-21.25 chunk2 [de]", "row c4-0 app 40.5-41.5 chunk4 [de]"}));
    std::map<int64_t, int> tries;
    for (const auto& request : service.sent()) ++tries[request.chunk];
    EXPECT_EQ(tries, (std::map<int64_t, int>{{0, 3}, {1, 2}, {2, 1}, {3, 2}, {4, 1}}));
}

TEST_F(CloudEngineTest, RefusalsAndStops) {
    struct Case {
        W::Outcome outcome;
        Lines errors;
    };
    const std::vector<Case> cases = {
        {W::Auth{}, {"error failed auth soft"}},
        {W::Stop{ErrorCode::capacity, "rate-limited"}, {"error capacity rate-limited fatal"}},
        {W::Skip{}, {}},
    };
    for (const auto& c : cases) {
        recorder = std::make_shared<testsupport::EngineRecorder>();
        service.answer = [&](int64_t, int) { return c.outcome; };
        auto engine = make();
        feed(*engine, tone(48000), Source::mic, 0);
        finish(*engine);
        EXPECT_EQ(recorder->lines("error"), c.errors) << TranscribeWire::describe(c.outcome);
        EXPECT_TRUE(recorder->lines("row").empty());
    }
}

TEST_F(CloudEngineTest, DiscardingUnsentAudioLeavesNothingForFinish) {
    auto engine = make();
    service.answer = [](int64_t, int) { return W::Retry{"timeout"}; };
    feed(*engine, tone(330000), Source::app, 0);
    ASSERT_TRUE(recorder->waitFor("pending 0"));
    queue->sync([&] {
        engine->discardUnsent();
        engine->finish();
    });
    ASSERT_TRUE(recorder->waitFor("finished"));
    EXPECT_EQ(service.sent().size(), 1u);
}

TEST(CloudEngine, RefusesToExistUnconfigured) {
    auto queue = std::make_shared<platform::dispatch::SerialQueue>("test.session");
    try {
        CloudEngine engine(std::nullopt, "a", "b", "c", queue, false, [](const W::Request&) { return W::Outcome(W::Ok{}); });
        FAIL();
    } catch (const SessionError& error) {
        EXPECT_EQ(error.code, ErrorCode::cloudUnavailable);
        EXPECT_EQ(error.detail, "not configured");
    }
}
