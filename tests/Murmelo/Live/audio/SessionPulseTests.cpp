// A real live session against the private PulseAudio daemon of scripts/with-pulseaudio: an
// application (paplay) plays English speech from espeak-ng, the session taps it and decodes it with
// the local engine over the trained test model (tests/fixtures/speech-model).
#include "Murmelo/Live/AudioApps.h"
#include "Murmelo/Live/Session.h"
#include "Murmelo/Live/SessionSystem.h"
#include "support/AudioFixtures.h"
#include "support/FakeSessionServices.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <thread>


using namespace murmelo;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// The path comes from the source tree by a compile-time macro, so the test finds its model from
// whatever directory it is run in.
const std::string kModelFolder = std::string(MURMELO_SOURCE_DIR) + "/tests/fixtures/speech-model";

// Reduces text to comparable words: letters are lower-cased and every other character becomes a
// space, so "Good food." gives good, food and "don't" gives don, t. The casts to unsigned char are
// needed because isalpha and tolower are undefined for negative char values.
std::vector<std::string> words(const std::string& text) {
    std::string cleaned;
    for (char c : text) cleaned += std::isalpha((unsigned char)c) ? (char)std::tolower((unsigned char)c) : ' ';
    std::istringstream in(cleaned);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

} // namespace

TEST(SessionPulse, TranscribesAnApplicationsSpeechIntoRowsAndTheRecord) {
    const auto folder = testsupport::audio::scratchFolder("session-speech");
    const auto spoken = folder + "/spoken.wav", padded = folder + "/padded.wav";
    testsupport::audio::run("espeak-ng -v en-us -s 150 -w " + testsupport::audio::quoted(spoken) +
                            " 'mother made good food'");
    // Silence before (the tap opens well before the speech) and after (the utterance ends).
    testsupport::audio::run("sox " + testsupport::audio::quoted(spoken) + " " + testsupport::audio::quoted(padded) +
                            " pad 3 4");

    // Loaded before the speech begins, so that the start does not miss its first words.
    auto model = std::make_shared<FolderModel>(kModelFolder);
    model->beginLoad()->get();

    // The player announces itself under the id that start() is given below. The listing loop and
    // the session must use this same id, or the tap finds no stream.
    testsupport::audio::ChildProcess player(testsupport::audio::playAs("org.example.Speaker", padded));
    bool listed = false;
    // Polls for up to 100 × 20 ms, about 2 s, until the sound server lists the player and reports
    // it as playing.
    for (int i = 0; i < 100 && !listed; ++i) {
        for (const auto& group : AudioApps::list()) listed = listed || (group.id == "org.example.Speaker" && group.playing);
        if (!listed) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(listed);

    auto library = std::make_shared<testsupport::FakeTranscripts>();
    Session::Services services;
    services.library = library;
    services.refusals = std::make_shared<testsupport::FakeRefusals>();
    services.model = model;
    services.capture = std::make_shared<SoundServerCapture>();
    auto session = Session::make(std::move(services));
    // One mutex covers both events and closed. The test thread only sleeps and looks, so later
    // rows and the closing notice have to come from another thread.
    std::mutex lock;
    std::vector<json> events;
    bool closed = false;
    session->emit = [&](const json& event) {
        std::lock_guard guard(lock);
        events.push_back(event);
    };
    // The run counts as closed only once the callback comes with false as its second argument; a
    // call with true leaves the wait going.
    session->onEngineFinished = [&](Session::State, bool still) {
        std::lock_guard guard(lock);
        closed = !still;
    };
    session->setRecognition("local");
    session->start({"org.example.Speaker", false, {"en"}});
    ASSERT_EQ(session->currentStatus()["state"], "live");

    // Takes the lock itself, so no caller may hold it: std::mutex is not recursive. Rows that are
    // not final are skipped, because their text may still change.
    auto finalText = [&] {
        std::lock_guard guard(lock);
        std::string text;
        for (const auto& event : events) {
            if (event["type"] == "row" && event["row"]["final"] == true) text += event["row"]["text"].get<std::string>() + " ";
        }
        return text;
    };
    // Waits up to 200 × 50 ms, 10 s, for the first final row before stopping.
    for (int i = 0; i < 200 && finalText().empty(); ++i) std::this_thread::sleep_for(50ms);
    session->stop();
    // Stopping is not the end of the work: the closing callback may take up to 600 × 50 ms, 30 s.
    // The guard has its own block so that the lock is free during the sleep and the callback can
    // get it.
    for (int i = 0; i < 600; ++i) {
        {
            std::lock_guard guard(lock);
            if (closed) break;
        }
        std::this_thread::sleep_for(50ms);
    }

    const auto heard = words(finalText());
    const std::vector<std::string> said{"mother", "made", "good", "food"};
    size_t matched = 0;
    // Counts expected words that were heard at all, so a word heard twice still adds one and the
    // highest result is 4.
    for (const auto& word : said) matched += std::count(heard.begin(), heard.end(), word) > 0;
    EXPECT_GE(matched, 3u) << finalText(); // the small test model may miss one word

    std::lock_guard guard(library->lock);
    ASSERT_EQ(library->begun.size(), 1u);
    EXPECT_EQ(library->begun[0].engine, "whisper");
    std::string stored;
    for (const auto& [id, row] : library->added) {
        if (row.final) stored += row.text + " ";
        EXPECT_EQ(id, "rec-1");
    }
    // The record must hold the same final rows as were emitted. Comparing words rather than
    // strings leaves spacing and punctuation out of it.
    EXPECT_EQ(words(stored), heard);
    // The exact list also fixes the order: the record is ended before it is closed, once each.
    EXPECT_EQ(library->calls, (std::vector<std::string>{"end rec-1", "close rec-1"}));
    bool levels = false;
    {
        std::lock_guard events_guard(lock);
        for (const auto& event : events) levels = levels || (event["type"] == "level" && event["app"].get<double>() > 0);
    }
    EXPECT_TRUE(levels);
}
