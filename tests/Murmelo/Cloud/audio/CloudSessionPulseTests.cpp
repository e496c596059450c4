// A live session with the cloud chosen, against the private PulseAudio daemon of
// scripts/with-pulseaudio and the loopback backend: an application (paplay) plays speech from
// espeak-ng, the session taps it, and the cloud engine sends it as an Ogg/Opus chunk whose answer
// becomes the record's rows.
#include "Murmelo/Live/AudioApps.h"
#include "Murmelo/Live/Session.h"
#include "Murmelo/Live/SessionSystem.h"
#include "support/AudioFixtures.h"
#include "support/CloudFixture.h"
#include "support/FakeSessionServices.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>


using namespace murmelo;
using namespace std::chrono_literals;
using json = nlohmann::json;
using testsupport::LoopbackBackend;

namespace {

// Built from the source directory set at build time, so the test finds the folder from whatever
// directory it is started in.
const std::string kModelFolder = std::string(MURMELO_SOURCE_DIR) + "/tests/fixtures/speech-model";

} // namespace

// The order of the steps matters: the server gets its answer before anything can be sent, and the
// player has to show up as playing before the session is started on its id.
TEST(CloudSessionPulse, AnApplicationsSpeechGoesToTheCloudAndItsAnswerIntoTheRecord) {
    const auto folder = testsupport::audio::scratchFolder("cloud-session-speech");
    const auto spoken = folder + "/spoken.wav", padded = folder + "/padded.wav";
    // The spoken file gets 1.5 s of silence in front and 1 s behind. The scripted answer below
    // starts its segment at 1.5 s to match.
    testsupport::audio::run("espeak-ng -v en-us -s 150 -w " + testsupport::audio::quoted(spoken) +
                            " 'the boy found the old book'");
    testsupport::audio::run("sox " + testsupport::audio::quoted(spoken) + " " + testsupport::audio::quoted(padded) +
                            " pad 1.5 1");

    testsupport::CloudFixture fixture;
    // The answer is fixed, so the test does not depend on how well speech is recognised. Its text
    // has a space at each end, while the row is expected without them, which checks the trimming
    // too.
    fixture.server.answer("POST", LoopbackBackend::transcribeTarget, [](const testsupport::HttpRequest&) {
        return LoopbackBackend::done(R"([{"start":1.5,"end":3.5,"text":" the boy found the old book "}])", "en");
    });

    testsupport::audio::ChildProcess player(testsupport::audio::playAs("org.example.Speaker", padded));
    bool listed = false;
    // The player needs a moment to reach the sound server. The loop looks up to 100 times, 20 ms
    // apart, so it gives up after about 2 s, and the assertion then ends the test before a session
    // exists.
    for (int i = 0; i < 100 && !listed; ++i) {
        for (const auto& group : AudioApps::list()) listed = listed || (group.id == "org.example.Speaker" && group.playing);
        if (!listed) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(listed);

    auto library = std::make_shared<testsupport::FakeTranscripts>();
    Session::Services services;
    services.library = library;
    services.refusals = std::make_shared<testsupport::FakeRefusals>();
    services.cloud = std::make_shared<BackendCloud>(*fixture.backend, [] { return true; });
    services.model = std::make_shared<FolderModel>(kModelFolder);
    services.capture = std::make_shared<SoundServerCapture>();
    auto session = Session::make(std::move(services));
    // Guards events and closed, which the session's callbacks write while the test thread polls.
    std::mutex lock;
    std::vector<json> events;
    bool closed = false;
    session->emit = [&](const json& event) {
        std::lock_guard guard(lock);
        events.push_back(event);
    };
    session->onEngineFinished = [&](Session::State, bool still) {
        std::lock_guard guard(lock);
        closed = !still;
    };
    session->setRecognition("cloud");
    session->start({"org.example.Speaker", false, {"en"}});
    ASSERT_EQ(session->currentStatus()["state"], "live");

    // The speech and its padding play for about 5 s; the chunk goes out at the stop.
    std::this_thread::sleep_for(5500ms);
    session->stop();
    // Waits at most 600 times 50 ms, about 30 s, for the engine to finish after the stop. A
    // timeout only ends the loop; the checks below then report what is absent.
    for (int i = 0; i < 600; ++i) {
        {
            // The inner block releases the lock before the sleep. Held across it, the lock would
            // keep the callback from setting closed.
            std::lock_guard guard(lock);
            if (closed) break;
        }
        std::this_thread::sleep_for(50ms);
    }

    const auto sent = fixture.server.requestsTo(LoopbackBackend::transcribeTarget);
    ASSERT_EQ(sent.size(), 1u);
    const auto body = json::parse(sent[0].body);
    EXPECT_EQ(body["langHint"], "en");
    // rfind with position 0 can match only at the start, so this compares a prefix of the encoded
    // audio.
    EXPECT_EQ(body["audio"]["data"].get<std::string>().rfind("T2dnUw", 0), 0u);
    EXPECT_GT(body["durationSec"].get<double>(), 1.5); // the speech, at least

    std::lock_guard guard(library->lock);
    ASSERT_EQ(library->begun.size(), 1u);
    EXPECT_EQ(library->begun[0].engine, "cloud");
    ASSERT_EQ(library->added.size(), 1u);
    EXPECT_EQ(library->added[0].first, "rec-1");
    EXPECT_EQ(library->added[0].second.text, "the boy found the old book");
    EXPECT_EQ(library->added[0].second.id, "c0-0");
    // Comparing the whole list fixes the order, end before close, and that neither call is
    // repeated.
    EXPECT_EQ(library->calls, (std::vector<std::string>{"end rec-1", "close rec-1"}));
    std::lock_guard events_guard(lock);
    bool row = false, errors = false;
    for (const auto& event : events) {
        row = row || (event["type"] == "row" && event["row"]["text"] == "the boy found the old book");
        errors = errors || event["type"] == "error";
    }
    EXPECT_TRUE(row);
    EXPECT_FALSE(errors);
}
