/*
 * Drives a Session over fake engines, capture, library and timers, and checks the events it emits,
 * the status it reports and the calls the fakes record. A test starts the session, then plays the
 * engine's part through the engine's delegate and the sound system's part through the tap,
 * microphone and device callbacks. The session works on a serial queue, so tests touch shared
 * state inside sync, and an empty sync waits for what was queued before it. Session timers fire
 * when a test advances them by hand, while the expiry of a refusal is set against the system
 * clock.
 */
#include "Murmelo/Live/Session.h"

#include "MurmeloCore/Shared/DashCleanup.h"
#include "tests/support/FakeSessionServices.h"

#include <gtest/gtest.h>

#include <thread>

using namespace murmelo;
using namespace testsupport;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { remake(); }

    // Some tests call this again for a fresh session over the same fakes. The language lambda
    // reads the member when it is called, so a test can change preferred without rebuilding the
    // session.
    void remake() {
        session = Session::make({library, refusals, cloud, model, capture, timers, [this] { return preferred; }});
        session->emit = [this](const json& event) { events.push_back(event); };
        session->setRecognition("local");
        // Waits for work that setRecognition may have queued, so a test begins from a settled
        // session.
        sync([] {});
    }

    void sync(const std::function<void()>& work) { session->queue()->sync(work); }
    void advance(std::chrono::milliseconds by) {
        sync([] {}); // what the handlers enqueued has scheduled its timers
        timers->advance(by, *session->queue());
    }

    // Swapping on the session's queue waits for events still being produced there and leaves the
    // list empty, so a call returns just what came since the previous one.
    std::vector<json> taken() {
        std::vector<json> out;
        sync([&] { out.swap(events); });
        return out;
    }
    // Keeps the order of the states and drops other event types, so a test can compare the state
    // sequence whatever errors, rows or levels lie between.
    static std::vector<std::string> states(const std::vector<json>& events) {
        std::vector<std::string> out;
        for (const auto& event : events) {
            if (event["type"] == "status") out.push_back(event["status"]["state"]);
        }
        return out;
    }
    static std::vector<json> ofType(const std::vector<json>& events, const std::string& type) {
        std::vector<json> out;
        for (const auto& event : events) {
            if (event["type"] == type) out.push_back(event);
        }
        return out;
    }

    // FakeCapture lists this id by default, under the name Player and with process objects 7 and
    // 8.
    Session::Options app(bool mic = false) { return {"org.example.Player", mic, {"en"}}; }

    // A local engine wins: once the model has made one, it is returned even if a later session
    // runs in the cloud, so cloud tests read cloud->engines themselves. At least one engine must
    // exist, since back() on an empty vector is undefined.
    std::shared_ptr<FakeEngine> engine() {
        if (!model->engines.empty()) return model->engines.back();
        return cloud->engines.back();
    }
    std::shared_ptr<EngineDelegate> delegateOf(const std::shared_ptr<FakeEngine>& engine) { return engine->delegate(); }
    // Needs a running tap, because capture->tap is null once the session has stopped. The second
    // sync waits for work that the sample callback itself queued, so the engine has its block on
    // return.
    void feedApp(std::vector<float> samples) {
        sync([&] { capture->tap->onSamples(std::move(samples)); });
        sync([] {});
    }
    void feedMic(std::vector<float> samples) {
        sync([&] { capture->mic->onSamples(std::move(samples)); });
        sync([] {});
    }
    json statusNow() { return session->currentStatus(); }

    std::shared_ptr<FakeTranscripts> library = std::make_shared<FakeTranscripts>();
    std::shared_ptr<FakeRefusals> refusals = std::make_shared<FakeRefusals>();
    std::shared_ptr<FakeCloud> cloud = std::make_shared<FakeCloud>();
    std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
    std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::vector<std::string> preferred{"en-US"};
    std::vector<json> events;
    std::shared_ptr<Session> session;
};

// Gives nullopt when the work returns normally. An exception of another type passes through and
// fails the test.
std::optional<ErrorCode> codeOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const SessionError& error) {
        return error.code;
    }
    return std::nullopt;
}

} // namespace

TEST_F(SessionTest, LocalStartGoesLiveOpensTheRecordAndStopsCleanly) {
    session->start(app(true));
    auto live = taken();
    EXPECT_EQ(states(live), (std::vector<std::string>{"starting", "live"}));
    ASSERT_EQ(library->begun.size(), 1u);
    EXPECT_EQ(library->begun[0].app.id, "org.example.Player");
    EXPECT_EQ(library->begun[0].app.name, "Player");
    EXPECT_EQ(library->begun[0].engine, "whisper");
    EXPECT_TRUE(library->begun[0].mic);
    EXPECT_EQ(model->languages, (std::vector<std::string>{"en"}));
    EXPECT_EQ(capture->keepers, 1);
    ASSERT_EQ(capture->targets.size(), 1u);
    EXPECT_EQ(capture->targets[0].ids, (std::vector<uint32_t>{7, 8}));

    auto status = statusNow();
    EXPECT_EQ(status["state"], "live");
    EXPECT_EQ(status["appName"], "Player");
    EXPECT_EQ(status["engine"], "whisper");
    EXPECT_EQ(status["id"], "rec-1");
    EXPECT_TRUE(status["startedAt"].is_number_float());
    EXPECT_EQ(status["finishing"], false);

    // A second start while live does nothing.
    session->start(app());
    EXPECT_TRUE(taken().empty());

    // Two stops in a row must give one stopping and idle pair, one finish of the engine and one
    // end of the record.
    session->stop();
    session->stop();
    sync([] {});
    EXPECT_EQ(states(taken()), (std::vector<std::string>{"stopping", "idle"}));
    EXPECT_EQ(capture->tap, nullptr);
    EXPECT_EQ(capture->mic, nullptr);
    EXPECT_EQ(engine()->finished, 1);
    // A stopped session is idle while its engine still delivers: the record keeps its id and
    // finishing stays true. The record is ended at the stop but closed only when the engine
    // reports its end or the close limit passes.
    status = statusNow();
    EXPECT_EQ(status["id"], "rec-1");
    EXPECT_EQ(status["finishing"], true);
    EXPECT_TRUE(status["startedAt"].is_null());
    EXPECT_TRUE(status["appName"].is_null());
    EXPECT_TRUE(status["engine"].is_null());
    EXPECT_EQ(status["lastAppName"], "Player");
    EXPECT_TRUE(status["lastEndedAt"].is_number());
    EXPECT_EQ(library->calls, (std::vector<std::string>{"end rec-1"}));

    bool finishedCalled = false;
    // The hook must see the session already idle and its second argument false, in step with
    // finishing turning false in the status.
    session->onEngineFinished = [&](Session::State state, bool still) {
        finishedCalled = state == Session::State::idle && !still;
    };
    sync([&] { delegateOf(engine())->engineFinished(); });
    EXPECT_EQ(library->calls, (std::vector<std::string>{"end rec-1", "close rec-1"}));
    EXPECT_TRUE(finishedCalled);
    EXPECT_EQ(statusNow()["finishing"], false);
    // The limit passing afterwards closes nothing again.
    advance(31s);
    EXPECT_EQ(library->calls.size(), 2u);
}

// The name follows the preferred language at the time of the start: ru-RU gives the Russian name,
// and de-DE gets the English one. The id "system" selects the system target instead of an
// application's streams.
TEST_F(SessionTest, SystemSoundIsNamedInTheUsersLanguage) {
    for (const auto& [language, name] : std::vector<std::pair<std::string, std::string>>{{"de-DE", "system sound"},
                                                                                         {"ru-RU", "звук системы"}}) {
        preferred = {language};
        session->start({"system", false, {}});
        EXPECT_EQ(statusNow()["appName"], name);
        EXPECT_EQ(capture->targets.back().kind, ProcessTap::Target::Kind::system);
        session->stop();
        sync([] {});
    }
}

// Checks which engine a start picks when the cloud is chosen. A held refusal moves the start to
// the local model only if that model is usable: with usable true the result is whisper plus a
// cloud-fallback event with detail "capacity", with usable false the cloud is used all the same.
// Without network and without a usable model the start throws offline. An unconfigured cloud leads
// to the local model with no error event.
TEST_F(SessionTest, StartPlanWithCloudChosen) {
    struct Case {
        bool configured, online, usable;
        std::optional<ErrorCode> refusal;
        std::optional<ErrorCode> error;
        std::string engine;
        std::optional<std::string> fallback;
    };
    const std::vector<Case> cases{
        {true, false, true, std::nullopt, std::nullopt, "whisper", "offline"},
        {true, false, false, std::nullopt, ErrorCode::offline, "", std::nullopt},
        {true, true, false, ErrorCode::capacity, std::nullopt, "cloud", std::nullopt},
        {true, true, true, std::nullopt, std::nullopt, "cloud", std::nullopt},
        {true, true, true, ErrorCode::capacity, std::nullopt, "whisper", "capacity"},
        {false, true, true, std::nullopt, std::nullopt, "whisper", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.engine) + " online=" + std::to_string(c.online) + " usable=" + std::to_string(c.usable));
        cloud->isConfigured = c.configured;
        cloud->isOnline = c.online;
        model->isUsable = c.usable;
        refusals->held.reset();
        // The expiry lies ten minutes ahead, so the refusal is still held whenever the start looks
        // at it.
        if (c.refusal) refusals->held = CloudRefusal{*c.refusal, std::chrono::system_clock::now() + 600s};
        session->setRecognition("cloud");
        // Drops the events left by the previous case's stop, so got holds this start alone.
        taken();
        EXPECT_EQ(codeOf([&] { session->start({"org.example.Player", false, {"de"}}); }), c.error);
        auto got = taken();
        if (c.error) {
            EXPECT_EQ(states(got), (std::vector<std::string>{"starting", "idle"}));
            // This start never went live, so there is nothing to stop.
            continue;
        }
        EXPECT_EQ(statusNow()["engine"], c.engine);
        auto errors = ofType(got, "error");
        if (c.fallback) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], (json{{"type", "error"}, {"code", "cloud-fallback"}, {"detail", *c.fallback}, {"fatal", false}}));
            EXPECT_EQ(got.back()["code"], "cloud-fallback"); // right after the live status
        } else {
            EXPECT_TRUE(errors.empty());
        }
        if (c.engine == "cloud") {
            // The language requested in the options reaches the cloud engine as its hint.
            EXPECT_EQ(cloud->hints.back(), std::optional<std::string>("de"));
        }
        session->stop();
        sync([] {});
    }
    // An expired refusal is not held.
    refusals->held = CloudRefusal{ErrorCode::capacity, std::chrono::system_clock::now() - 1s};
    cloud->isOnline = true;
    cloud->isConfigured = true;
    // The model is still usable from the last case, so a refusal that counted as held would have
    // given whisper here.
    session->start(app());
    EXPECT_EQ(statusNow()["engine"], "cloud");
}

// A failing start must throw a SessionError with the right code and detail, return to idle and
// leave no tap behind.
TEST_F(SessionTest, StartFailuresLeaveTheSessionIdle) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        ErrorCode code;
        std::optional<std::string> detail;
    };
    const std::vector<Case> cases{
        {"no sound server", [&] { capture->serverAnswers = false; }, ErrorCode::captureFailed, "no sound server answers"},
        {"unknown app", [&] { capture->apps.clear(); }, ErrorCode::appNotFound, std::nullopt},
        {"app without streams", [&] { capture->apps[0].processObjects.clear(); }, ErrorCode::appNotFound, std::nullopt},
        {"model fails", [&] { model->mode = FakeModel::Mode::fails; }, ErrorCode::modelFailed, "model broke"},
        {"tap fails", [&] { capture->tapFailures = {"pa_stream_connect_record failed (5)"}; }, ErrorCode::captureFailed,
         "pa_stream_connect_record failed (5)"},
        {"cloud refuses", [&] { session->setRecognition("cloud"); cloud->refuseBuild = true; }, ErrorCode::cloudUnavailable,
         "not configured"},
        {"here without network, model fails",
         [&] {
             // Being offline sends the cloud choice to the local model. When that fails too, the
             // detail is "fallback", not the "model broke" of a session that chose the local model
             // directly.
             session->setRecognition("cloud");
             cloud->isOnline = false;
             model->mode = FakeModel::Mode::fails;
         },
         ErrorCode::modelFailed, "fallback"},
    };
    // The capture and cloud fakes are overwritten in place, so the shared pointers handed to the
    // next session still lead to them. The model keeps the engines it has made and only gets its
    // mode back. The case is arranged after remake, because some cases change the recognition of
    // the new session.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *capture = FakeCapture();
        *cloud = FakeCloud();
        model->mode = FakeModel::Mode::ready;
        remake();
        c.arrange();
        try {
            session->start(app());
            ADD_FAILURE() << "started";
        } catch (const SessionError& error) {
            EXPECT_EQ(error.code, c.code);
            EXPECT_EQ(error.detail, c.detail);
        }
        EXPECT_EQ(statusNow()["state"], "idle");
        EXPECT_EQ(capture->tap, nullptr);
        auto got = taken();
        // Of the two captureFailed cases just the tap failure gets in here. Its engine was made
        // before the tap was tried, so it has to be finished again.
        if (c.code == ErrorCode::captureFailed && c.detail != "no sound server answers") {
            EXPECT_EQ(states(got), (std::vector<std::string>{"starting", "idle"}));
            EXPECT_EQ(engine()->finished, 1); // the engine that was made is finished
        }
    }
}

// The held refusal points the start to the local model, and its failure then leads back to the
// cloud despite that refusal. The user sees no error, since the session runs on the engine that
// was chosen.
TEST_F(SessionTest, LocalModelFailingWhileOnlineFallsBackToTheCloud) {
    session->setRecognition("cloud");
    refusals->held = CloudRefusal{ErrorCode::capacity, std::chrono::system_clock::now() + 600s};
    model->mode = FakeModel::Mode::fails;
    session->start(app());
    EXPECT_EQ(statusNow()["engine"], "cloud");
    EXPECT_TRUE(ofType(taken(), "error").empty());
}

TEST_F(SessionTest, StopDuringTheModelDownloadCancelsItAndTheStartEndsSilently) {
    model->mode = FakeModel::Mode::holds;
    std::optional<std::string> thrown;
    // start() blocks while the model is held, so it needs a thread of its own. Exceptions are
    // caught inside, because one that escaped a std::thread would end the whole process.
    std::thread starter([&] {
        try {
            session->start(app());
        } catch (const std::exception& error) {
            thrown = error.what();
        }
    });
    // Without this wait the stop could run before the start has reached the model, and there would
    // be no download to cancel.
    model->waitForWaiter();
    session->stop();
    starter.join();
    EXPECT_EQ(thrown, std::nullopt);
    EXPECT_EQ(model->cancels, 1);
    EXPECT_EQ(states(taken()), (std::vector<std::string>{"starting", "stopping", "idle"}));
    // The cancelled start must have opened no record and no tap.
    EXPECT_TRUE(library->begun.empty());
    EXPECT_TRUE(capture->targets.empty());

    // The next start runs normally.
    model->mode = FakeModel::Mode::ready;
    session->start(app());
    EXPECT_EQ(statusNow()["state"], "live");
}

TEST_F(SessionTest, SwitchingToLocalDuringACloudStartOrSessionEndsIt) {
    session->setRecognition("cloud");
    // With no usable model the start has to take the cloud.
    model->isUsable = false;
    session->start(app());
    taken();
    session->setRecognition("local");
    sync([] {});
    auto got = taken();
    EXPECT_EQ(states(got), (std::vector<std::string>{"stopping", "idle"}));
    // The reason comes after the idle status and is not fatal, because the session has already
    // ended by then.
    EXPECT_EQ(got.back(), (json{{"type", "error"}, {"code", "cloud-off"}, {"fatal", false}}));
    EXPECT_EQ(cloud->engines.back()->discarded.size(), 1u);

    // A cloud session that already fell back goes on.
    session->setRecognition("cloud");
    session->start(app());
    auto current = cloud->engines.back();
    // The engine itself reports a fallback in mid-session. The status then names whisper, so the
    // switch to local below finds no cloud use to end.
    sync([&] { delegateOf(current)->engine(ErrorCode::cloudFallback, std::string("capacity"), false); });
    EXPECT_EQ(statusNow()["engine"], "whisper");
    session->setRecognition("local");
    sync([] {});
    EXPECT_EQ(statusNow()["state"], "live");
}

TEST_F(SessionTest, MicrophoneRefusedOrFailingIsReportedAndTheSessionGoesOn) {
    capture->micAllowed = false;
    session->start(app(true));
    auto got = taken();
    EXPECT_EQ(ofType(got, "error"), (std::vector<json>{{{"type", "error"}, {"code", "mic-denied"}, {"fatal", false}}}));
    // The record says whether the microphone really takes part, not whether it was asked for:
    // app(true) requested it, yet both a refusal and a failure are stored as false.
    EXPECT_FALSE(library->begun.back().mic);
    session->stop();
    sync([] {});

    capture->micAllowed = true;
    capture->micFailure = "No microphone failed (-1)";
    session->start(app(true));
    got = taken();
    EXPECT_EQ(ofType(got, "error"),
              (std::vector<json>{{{"type", "error"}, {"code", "mic-failed"}, {"detail", "No microphone failed (-1)"}, {"fatal", false}}}));
    EXPECT_FALSE(library->begun.back().mic);
    EXPECT_EQ(statusNow()["state"], "live");
}

TEST_F(SessionTest, RowsAreCleanedSentAndRecordedAlsoFromAStoppedSink) {
    session->start(app());
    // Kept for the whole test, since this engine goes on delivering rows through its delegate
    // after the stop.
    auto first = engine();
    taken();
    Row row{"r1", Source::mic, 1, 2, "yes\u2014no", true, std::nullopt};
    sync([&] { delegateOf(first)->engine(row); });
    Row interim{"r2", Source::app, 2, 3, "hal", false, "en"};
    sync([&] { delegateOf(first)->engine(interim); });
    auto rows = ofType(taken(), "row");
    ASSERT_EQ(rows.size(), 2u);
    const auto cleaned = Dashes::noEmDash("yes\u2014no");
    // Proves that the cleaning changes this text. Otherwise the comparisons below would also pass
    // with uncleaned rows.
    EXPECT_NE(cleaned, row.text);
    EXPECT_EQ(rows[0]["row"]["text"], cleaned);
    EXPECT_EQ(rows[0]["session"], "rec-1");
    ASSERT_EQ(library->added.size(), 2u);
    EXPECT_EQ(library->added[0].second.text, cleaned);
    // Interim rows are recorded as well, with their final flag kept false.
    EXPECT_FALSE(library->added[1].second.final);

    // After the stop rows still reach the page and the record; after the limit too.
    session->stop();
    sync([] {});
    sync([&] { delegateOf(first)->engine(Row{"r3", Source::app, 3, 4, "late", true, std::nullopt}); });
    advance(30s);
    EXPECT_EQ(library->calls, (std::vector<std::string>{"end rec-1", "close rec-1"}));
    // The record was closed at 30 s, yet a later row is still sent under rec-1 and added, which
    // makes four with r1 to r3.
    sync([&] { delegateOf(first)->engine(Row{"r4", Source::app, 4, 5, "later", true, std::nullopt}); });
    rows = ofType(taken(), "row");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["session"], "rec-1");
    EXPECT_EQ(library->added.size(), 4u);
    // The engine's end after the limit does nothing more.
    sync([&] { delegateOf(first)->engineFinished(); });
    EXPECT_EQ(library->calls.size(), 2u);
}

// A cloud record stays open until 180 s after the stop: at 179 s it has only been ended, and one
// second more closes it. A local one gets 30 s.
TEST_F(SessionTest, CloudSessionsGetTheLongerCloseLimit) {
    session->setRecognition("cloud");
    session->start(app());
    session->stop();
    sync([] {});
    advance(179s);
    EXPECT_EQ(library->calls, (std::vector<std::string>{"end rec-1"}));
    advance(1s);
    EXPECT_EQ(library->calls, (std::vector<std::string>{"end rec-1", "close rec-1"}));
}

TEST_F(SessionTest, ErrorsAndPendingCountsOfCurrentAndStoppedSinks) {
    session->start(app());
    auto first = engine();
    taken();
    sync([&] {
        delegateOf(first)->engine(ErrorCode::network, std::nullopt, false);
        // The overload that takes a number reports how much is pending and becomes a pending
        // event.
        delegateOf(first)->engine(3);
    });
    auto got = taken();
    EXPECT_EQ(got, (std::vector<json>{{{"type", "error"}, {"code", "network"}, {"fatal", false}},
                                      {{"type", "pending"}, {"count", 3}}}));
    EXPECT_EQ(statusNow()["state"], "live");

    session->stop();
    sync([] {});
    taken();
    sync([&] {
        // From a stopped sink neither the error, though fatal, nor the count reaches the page. The
        // refusal is still noted, so that later starts can take it into account.
        delegateOf(first)->engine(ErrorCode::capacity, std::nullopt, true);
        delegateOf(first)->engine(2);
    });
    sync([] {});
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(refusals->noted.back(), (std::pair<std::optional<ErrorCode>, bool>{ErrorCode::capacity, false}));
}

TEST_F(SessionTest, AFatalErrorStopsOnlyItsOwnSession) {
    session->start(app());
    auto first = engine();
    taken();
    sync([&] { delegateOf(first)->engine(ErrorCode::encoderFailed, std::string("broken"), true); });
    // The stop after a fatal error is queued separately, so this waits for it. The error event
    // comes first, before stopping and idle.
    sync([] {});
    auto got = taken();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], (json{{"type", "error"}, {"code", "encoder-failed"}, {"fatal", true}, {"detail", "broken"}}));
    EXPECT_EQ(states(got), (std::vector<std::string>{"stopping", "idle"}));

    // The deferred stop of a fatal error, overtaken by a stop and a new start, leaves that start alone.
    session->start(app());
    auto second = engine();
    // Holds up the queue so that its order is fixed: gate, fatal error, stop, first step of the
    // new start. The error queues its own stop only when it runs, which puts that stop behind the
    // new start, where it must have no effect.
    std::mutex gateLock;
    gateLock.lock();
    session->queue()->async([&] { std::lock_guard hold(gateLock); });
    session->queue()->async([&] { delegateOf(second)->engine(ErrorCode::encoderFailed, std::nullopt, true); });
    session->stop();
    // The start waits behind the gate, so it runs on another thread while this one stays free to
    // open the gate.
    std::thread starter([&] { session->start(app()); });
    std::this_thread::sleep_for(100ms); // the new start's first step waits behind the gate
    gateLock.unlock();
    starter.join();
    sync([] {});
    EXPECT_EQ(statusNow()["state"], "live");
}

TEST_F(SessionTest, FeedCountsOffsetsPerSourceAndMetersLevels) {
    session->start(app(true));
    taken();
    feedApp(std::vector<float>(1600, 0.25f));
    feedMic(std::vector<float>(800, 0.0f));
    feedApp(std::vector<float>(3200, 0.0f));
    // Offsets count samples separately for each source: the second app block begins at 1600,
    // unmoved by the 800 microphone samples in between.
    EXPECT_EQ(engine()->appended, (std::vector<FakeEngine::Block>{{Source::app, 0, 1600}, {Source::mic, 0, 800}, {Source::app, 1600, 3200}}));
    advance(100ms);
    auto levels = ofType(taken(), "level");
    ASSERT_EQ(levels.size(), 1u);
    // This is sqrt(0.25) * 1.4 = 0.7, and the 3200 zeros fed afterwards do not lower it. The sum
    // is done in float and then widened, as an exact comparison with the reported value needs.
    EXPECT_EQ(levels[0]["app"].get<double>(), (double)std::min(std::sqrt(0.25f) * 1.4f, 1.0f));
    EXPECT_EQ(levels[0]["mic"].get<double>(), 0.0);
    advance(100ms);
    levels = ofType(taken(), "level");
    ASSERT_EQ(levels.size(), 1u);
    // No new samples came in this interval, so the level has fallen back to zero.
    EXPECT_EQ(levels[0]["app"].get<double>(), 0.0);
    advance(1000ms);
    // One level event per 100 ms makes ten in 1000 ms.
    EXPECT_EQ(ofType(taken(), "level").size(), 10u);

    // Nothing is fed or metered after the stop; a new session starts its offsets at 0.
    session->stop();
    sync([] {});
    advance(500ms);
    EXPECT_TRUE(ofType(taken(), "level").empty());
    session->start(app());
    feedApp(std::vector<float>(100, 0.5f));
    EXPECT_EQ(engine()->appended, (std::vector<FakeEngine::Block>{{Source::app, 0, 100}}));
}

// The report needs an application that plays both at the start and at the check, nothing but zeros
// from it, and a microphone that heard nothing either. Each further case breaks one of these
// conditions.
TEST_F(SessionTest, SilenceIsReportedOnceAfterTwentySecondsOfZeros) {
    struct Case {
        std::string name;
        bool playingAtStart, playingAtCheck, nonZeroFirst, micHeard;
        bool reported;
    };
    const std::vector<Case> cases{
        {"zeros only", true, true, false, false, true},
        {"not playing at the start", false, true, false, false, false},
        {"stopped playing", true, false, false, false, false},
        {"heard a sample", true, true, true, false, false},
        {"the microphone heard sound", true, true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *capture = FakeCapture();
        model->engines.clear();
        remake();
        capture->apps[0].playing = c.playingAtStart;
        capture->playing = c.playingAtCheck;
        session->start(app(true));
        taken();
        if (c.micHeard) feedMic(std::vector<float>(10, 0.5f));
        if (c.nonZeroFirst) {
            std::vector<float> block(1600, 0.0f);
            // A single sample of 0.001 is enough to count as sound: the check looks for exact
            // zeros, not for quiet audio.
            block[5] = 0.001f;
            feedApp(block);
        }
        // Twenty seconds at 16,000 samples a second are 200 blocks of 1600. Reaching that count
        // reports nothing yet; the next block goes past it.
        for (int i = 0; i < 200; ++i) feedApp(std::vector<float>(1600, 0.0f)); // exactly 320,000
        EXPECT_TRUE(ofType(taken(), "error").empty());
        feedApp(std::vector<float>(1600, 0.0f));
        // Another 40 s of zeros, time enough for two more reports if the first did not silence the
        // rest.
        for (int i = 0; i < 400; ++i) feedApp(std::vector<float>(1600, 0.0f));
        const auto errors = ofType(taken(), "error");
        if (c.reported) {
            EXPECT_EQ(errors, (std::vector<json>{{{"type", "error"}, {"code", "audio-denied"}, {"fatal", false}}}));
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
}

TEST_F(SessionTest, DeviceChangesWakesAndProcessChangesRestartTheTap) {
    session->start(app(true));
    taken();
    ASSERT_EQ(capture->targets.size(), 1u);

    // Three device changes within half a second: one restart.
    for (int i = 0; i < 3; ++i) capture->deviceHandler();
    sync([] {});
    // Device changes are gathered for 500 ms before the tap restarts, so the count goes from 1 to
    // 2. The microphone is left alone.
    advance(500ms);
    EXPECT_EQ(capture->targets.size(), 2u);
    EXPECT_EQ(capture->micRestarts, 0);

    // A wake restarts the tap and the microphone, the microphone also when the app has gone.
    capture->wakeHandler();
    sync([] {});
    // A wake acts without any timer being advanced, unlike a device change.
    EXPECT_EQ(capture->targets.size(), 3u);
    EXPECT_EQ(capture->micRestarts, 1);
    auto apps = capture->apps;
    // With the application gone there is nothing to tap, so the target count stays at 3 while the
    // microphone still restarts.
    sync([&] { capture->apps.clear(); });
    capture->wakeHandler();
    sync([] {});
    EXPECT_EQ(capture->targets.size(), 3u);
    EXPECT_EQ(capture->micRestarts, 2);
    sync([&] { capture->apps = apps; });

    // New streams of the application: the process check re-targets.
    sync([&] { capture->apps[0].processObjects = {7, 9}; });
    // The process check runs within these 3 s and finds other ids than the tap's. The next check
    // sees the same ids and leaves the tap as it is.
    advance(3s);
    ASSERT_EQ(capture->targets.size(), 4u);
    EXPECT_EQ(capture->targets.back().ids, (std::vector<uint32_t>{7, 9}));
    advance(3s);
    EXPECT_EQ(capture->targets.size(), 4u);

    // Failed restarts are reported once until one succeeds; the check retries.
    sync([&] { capture->tapFailures = {"gone (1)", "gone (2)"}; });
    capture->deviceHandler();
    advance(500ms);
    advance(3s);
    auto errors = ofType(taken(), "error");
    EXPECT_EQ(errors, (std::vector<json>{{{"type", "error"}, {"code", "capture-failed"}, {"detail", "gone (1)"}, {"fatal", false}}}));
    advance(3s);
    EXPECT_NE(capture->tap, nullptr);
    sync([&] { capture->tapFailures = {"gone (3)"}; });
    capture->deviceHandler();
    advance(500ms);
    EXPECT_EQ(ofType(taken(), "error").size(), 1u);

    // Nothing restarts once stopped.
    session->stop();
    sync([] {});
    const auto before = capture->targets.size();
    // Long enough for several process checks, had they gone on.
    advance(10s);
    EXPECT_EQ(capture->targets.size(), before);
    EXPECT_EQ(capture->deviceHandler, nullptr);
}
