// The pair host: jobs served one at a time on its worker, the two watchdogs on the main loop's
// clock, stopping, and a host that ends when its model cannot be loaded.
#include "TranslationTestSupport.h"

using namespace murmelo;
using namespace translationtest;
using namespace std::chrono_literals;

namespace {

std::vector<TranslationRow> rows(std::initializer_list<const char*> texts) {
    std::vector<TranslationRow> out;
    for (const char* text : texts) out.push_back({std::string("id-") + text, text, "en"});
    return out;
}

struct Outcomes {
    std::vector<TranslationOutcome> got;
    PairSession::Done sink() {
        return [this](TranslationOutcome outcome) { got.push_back(std::move(outcome)); };
    }
};

bool isError(const TranslationOutcome& outcome, TranslationError::Kind kind) {
    auto* error = std::get_if<TranslationError>(&outcome);
    return error && error->kind == kind;
}

class TranslationHostTest : public ::testing::Test {
protected:
    void TearDown() override {
        engine.open();
        host.reset();
    }
    std::shared_ptr<testsupport::FakeMainExecutor> main = std::make_shared<testsupport::FakeMainExecutor>();
    GateEngine engine;
    std::shared_ptr<TranslationHost> host = TranslationHost::make(main, engine.factory());
    Outcomes outcomes;
};

} // namespace

TEST_F(TranslationHostTest, ServesBatchesInOrderOneAtATime) {
    host->run(rows({"a", "b"}), outcomes.sink());
    host->run(rows({"c"}), outcomes.sink());
    ASSERT_TRUE(engine.waitEntered(1));
    EXPECT_EQ(engine.entered(), 1); // the second waits for the first
    engine.release();
    ASSERT_TRUE(engine.waitEntered(2));
    engine.release();
    ASSERT_TRUE(pumpUntil(*main, [&] { return outcomes.got.size() == 2; }));
    EXPECT_EQ(std::get<0>(outcomes.got[0]), (std::vector<TranslationAnswer>{{"id-a", "t:a"}, {"id-b", "t:b"}}));
    EXPECT_EQ(std::get<0>(outcomes.got[1]), (std::vector<TranslationAnswer>{{"id-c", "t:c"}}));
    EXPECT_EQ(host->pending(), 0u);
}

TEST_F(TranslationHostTest, TakenJobWithoutAnswerTimesOutAndTheLateAnswerIsDropped) {
    host->run(rows({"a"}), outcomes.sink());
    host->run(rows({"b"}), outcomes.sink());
    ASSERT_TRUE(engine.waitEntered(1));
    main->advance(29s);
    EXPECT_TRUE(outcomes.got.empty());
    main->advance(1s);
    ASSERT_EQ(outcomes.got.size(), 1u);
    EXPECT_TRUE(isError(outcomes.got[0], TranslationError::Kind::timeout));
    // The second job has stood behind the first, taken or not; it is not timed out with it.
    engine.release(); // the late answer of the first
    ASSERT_TRUE(engine.waitEntered(2));
    engine.release();
    ASSERT_TRUE(pumpUntil(*main, [&] { return outcomes.got.size() == 2; }));
    EXPECT_TRUE(std::holds_alternative<std::vector<TranslationAnswer>>(outcomes.got[1]));
    main->advance(60s);
    EXPECT_EQ(outcomes.got.size(), 2u);
}

TEST_F(TranslationHostTest, JobNeverTakenUpTimesOutAtTheHeadOfTheQueue) {
    // A worker that never gets past loading its model.
    std::mutex lock;
    std::condition_variable loaded;
    bool release = false;
    auto stuck = TranslationHost::make(main, [&]() -> TranslationHost::Engine {
        std::unique_lock guard(lock);
        loaded.wait(guard, [&] { return release; });
        throw std::runtime_error("gone");
    });
    stuck->run(rows({"a"}), outcomes.sink());
    // The first look is the hand-in, the second 30 s later.
    main->advance(29s);
    EXPECT_TRUE(outcomes.got.empty());
    main->advance(1s);
    ASSERT_EQ(outcomes.got.size(), 1u);
    EXPECT_TRUE(isError(outcomes.got[0], TranslationError::Kind::timeout));
    {
        std::lock_guard guard(lock);
        release = true;
    }
    loaded.notify_all();
    // The loading failed: the host stops itself.
    ASSERT_TRUE(pumpUntil(*main, [&] { return !stuck->alive(); }));
    stuck->run(rows({"b"}), outcomes.sink());
    main->drain();
    ASSERT_EQ(outcomes.got.size(), 2u);
    EXPECT_TRUE(isError(outcomes.got[1], TranslationError::Kind::stopped));
}

TEST_F(TranslationHostTest, StopEndsWaitingAndRunningJobsOnce) {
    host->run(rows({"a"}), outcomes.sink());
    host->run(rows({"b"}), outcomes.sink());
    ASSERT_TRUE(engine.waitEntered(1));
    host->stop();
    EXPECT_FALSE(host->alive());
    EXPECT_EQ(host->pending(), 0u);
    host->stop();
    main->drain();
    ASSERT_EQ(outcomes.got.size(), 2u);
    EXPECT_TRUE(isError(outcomes.got[0], TranslationError::Kind::stopped));
    EXPECT_TRUE(isError(outcomes.got[1], TranslationError::Kind::stopped));
    // A stopped host answers at once, never through the engine.
    host->run(rows({"c"}), outcomes.sink());
    main->drain();
    ASSERT_EQ(outcomes.got.size(), 3u);
    EXPECT_TRUE(isError(outcomes.got[2], TranslationError::Kind::stopped));
    main->advance(120s);
    EXPECT_EQ(outcomes.got.size(), 3u);
    EXPECT_EQ(engine.entered(), 1);
}
