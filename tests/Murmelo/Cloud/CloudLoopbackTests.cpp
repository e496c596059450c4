// The cloud engines end to end: BackendCloud's fallback engine over the cloud engine, real Ogg/Opus
// chunks, the real call against the loopback backend, and for the switch the local engine over
// the trained test model (tests/fixtures/speech-model).
#include "Murmelo/Cloud/FallbackEngine.h"
#include "Murmelo/Live/SessionSystem.h"
#include "Ondrel/Audio/AudioProcessor.h"
#include "support/CloudFixture.h"
#include "support/EngineRecorder.h"
#include "support/ScratchFolder.h"
#include "support/WordErrors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

using namespace murmelo;
using testsupport::HttpResponse;
using testsupport::LoopbackBackend;
using json = nlohmann::json;

namespace {

const std::string kModelFolder = std::string(MURMELO_SOURCE_DIR) + "/tests/fixtures/speech-model";

// Speech-like sound: a tone whose level comes and goes, never below what the cloud engine sends.
std::vector<float> murmur(double seconds, float frequency) {
    // The level swings between 0.05 and 0.25 about every three seconds, and 6.2831853 is two pi,
    // which turns the frequency into radians per second.
    std::vector<float> out(size_t(seconds * 16000));
    for (size_t i = 0; i < out.size(); ++i) {
        const float t = float(i) / 16000.0f;
        out[i] = (0.15f + 0.1f * std::sin(t * 2.1f)) * std::sin(t * frequency * 6.2831853f);
    }
    return out;
}

std::vector<float> roomNoise(double seconds) {
    // A fixed start value gives the same noise in every run. The multiplication is meant to
    // overflow, which for unsigned numbers simply wraps. The shift drops the low bits, which
    // repeat soonest, and the remaining 24 are mapped to -0.001 up to just under 0.001.
    uint32_t state = 7;
    std::vector<float> out(size_t(seconds * 16000));
    for (float& x : out) {
        state = state * 1664525u + 1013904223u;
        x = 0.001f * (float(state >> 8) / float(1u << 24) * 2.0f - 1.0f);
    }
    return out;
}

// Needs espeak-ng on the machine. The text stands between single quotes in a shell command, so it
// may hold no apostrophe.
std::vector<float> speak(const testsupport::ScratchFolder& scratch, const std::string& text) {
    const auto wav = scratch / "spoken.wav";
    const std::string command = "espeak-ng -v en-us -s 160 -w '" + wav.string() + "' '" + text + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    auto samples = ondrel::AudioProcessor::loadAudioAsFloatArray(
        wav.string(), ondrel::AudioInputConfig::ChannelMode::sumChannels(), 0.0, std::nullopt);
    // Cuts the quiet off both ends, so the test itself decides how much comes before the words. In
    // a recording that is quiet throughout, both loops meet and the result is empty.
    size_t first = 0, last = samples.size();
    while (first < last && std::fabs(samples[first]) < 0.01f) ++first;
    while (last > first && std::fabs(samples[last - 1]) < 0.01f) --last;
    return {samples.begin() + first, samples.begin() + last};
}

// A segment over the whole chunk, named after its chunk number: {"start": 0, "end": duration}.
HttpResponse wholeChunk(const testsupport::HttpRequest& request) {
    // The segment spans exactly what was sent, so the rows show where the engine cut. The progress
    // message before the done event must be passed over by the reader.
    const auto body = json::parse(request.body);
    const auto chunk = body["chunk"].get<int64_t>();
    json segments = json::array({{{"start", 0}, {"end", body["durationSec"]}, {"text", "chunk " + std::to_string(chunk)}}});
    return LoopbackBackend::events({": queued", "event: message", R"(data: {"progress": 1})", "event: done",
                                    "data: " + json{{"segments", segments}, {"lang", "en"}}.dump()});
}

// The engine lives on the serial queue, so the tests reach it through sync once it is running, as
// a session would.
class CloudLoopback : public ::testing::Test {
protected:
    std::shared_ptr<TranscriptionEngine> make(FallbackEngine::LocalMaker makeLocal, bool canFallBack = true) {
        // The names given here come back in the requests: "Speaker" in the topic, the other two in
        // the videoKey.
        auto engine = cloud.makeEngine(std::nullopt, "Speaker", "org.example.Speaker", "server-key", queue,
                                       [canFallBack] { return canFallBack; }, std::move(makeLocal));
        engine->setDelegate(recorder);
        return engine;
    }
    // In blocks of 0.1 s on the queue, as the session feeds; offsets run on per source.
    void feed(TranscriptionEngine& engine, const std::vector<float>& samples, Source source) {
        for (size_t at = 0; at < samples.size(); at += 1600) {
            const size_t n = std::min<size_t>(1600, samples.size() - at);
            // sync returns after the block is taken, so the span into samples is valid for the
            // whole call. The offset counts samples per source and goes on over several feeds,
            // which is what lets a test alternate between sources.
            queue->sync([&] { engine.append(std::span(samples).subspan(at, n), source, offsets[source]); });
            offsets[source] += int64_t(n);
        }
    }

    testsupport::CloudFixture fixture;
    BackendCloud cloud{*fixture.backend, [] { return true; }};
    std::shared_ptr<platform::dispatch::SerialQueue> queue = std::make_shared<platform::dispatch::SerialQueue>("test.session");
    std::shared_ptr<testsupport::EngineRecorder> recorder = std::make_shared<testsupport::EngineRecorder>();
    std::map<Source, int64_t> offsets;
};

} // namespace

TEST_F(CloudLoopback, ATwoSourceRecordingBecomesRowsOnEachSourcesTimeLine) {
    fixture.server.answer("POST", LoopbackBackend::transcribeTarget, wholeChunk);
    // A local engine is not expected here; if the session asked for one, the throw would keep it
    // from getting one.
    auto engine = make([]() -> std::shared_ptr<TranscriptionEngine> { throw std::runtime_error("not wanted"); });
    const auto app = murmur(25, 220), mic = murmur(25, 330);
    // Alternates second by second, so both sources grow side by side as in a real recording
    // instead of one after the other.
    for (size_t at = 0; at < app.size(); at += 16000) {
        const size_t n = std::min<size_t>(16000, app.size() - at);
        feed(*engine, {app.begin() + at, app.begin() + at + n}, Source::app);
        feed(*engine, {mic.begin() + at, mic.begin() + at + n}, Source::mic);
    }
    queue->sync([&] { engine->finish(); });
    ASSERT_TRUE(recorder->waitFor("finished"));
    // An empty sync waits for whatever was queued before it, so the checks do not run ahead of
    // late deliveries.
    queue->sync([] {});

    EXPECT_TRUE(recorder->lines("error").empty());
    EXPECT_EQ(recorder->lines("finished").size(), 1u);
    const auto pending = recorder->lines("pending");
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending.back(), "pending 0");
    std::set<std::string> ids;
    for (auto source : {Source::app, Source::mic}) {
        std::vector<Row> rows;
        for (const auto& row : recorder->finalRows()) {
            if (row.source == source) rows.push_back(row);
            // Collects the ids of both sources, in each pass again. The set drops repeats, so four
            // ids in the end mean that no two rows share one, even across sources.
            ids.insert(row.id);
        }
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.start < b.start; });
        // 25 s: one cut between 10 and 20 s, the rest sent at finish; together they cover it all.
        ASSERT_EQ(rows.size(), 2u) << rawValue(source);
        EXPECT_EQ(rows[0].start, 0);
        EXPECT_GT(rows[0].end, 10);
        EXPECT_LT(rows[0].end, 20);
        // The second row starts where the first ends: a gap would lose sound and an overlap would
        // send it twice.
        EXPECT_NEAR(rows[1].start, rows[0].end, 1e-9);
        EXPECT_NEAR(rows[1].end, 25, 1e-9);
        EXPECT_EQ(rows[0].lang, "en");
    }
    EXPECT_EQ(ids.size(), 4u);

    const auto sent = fixture.server.requestsTo(LoopbackBackend::transcribeTarget);
    ASSERT_EQ(sent.size(), 4u);
    std::set<int64_t> chunks;
    for (const auto& request : sent) {
        const auto body = json::parse(request.body);
        EXPECT_EQ(body["audio"]["data"].get<std::string>().rfind("T2dnUw", 0), 0u) << "an Ogg stream";
        EXPECT_EQ(body["videoKey"], "mac-app|org.example.Speaker|server-key");
        EXPECT_EQ(body["topic"], "Live audio: Speaker");
        EXPECT_EQ(request.headers.at("authorization"), "Bearer access-1");
        chunks.insert(body["chunk"].get<int64_t>());
    }
    // Both sources draw from one run of numbers. Comparing a set leaves the order of arrival open.
    EXPECT_EQ(chunks, (std::set<int64_t>{0, 1, 2, 3}));
}

TEST_F(CloudLoopback, ACapacityAnswerHandsTheSessionToTheLocalEngineWithoutLosingWhatWasSaid) {
    testsupport::ScratchFolder scratch;
    const auto words = speak(scratch, "the boy found the old book");
    fixture.server.answer("POST", LoopbackBackend::transcribeTarget, [](const testsupport::HttpRequest&) {
        return LoopbackBackend::events({"event: error", R"(data: {"code":"capacity","retryable":false})"});
    });

    // The local engine is ready only once the words have been said.
    std::promise<void> said;
    // A shared future can be copied into the lambda, which a plain one cannot.
    auto saidFuture = said.get_future().share();
    auto model = std::make_shared<FolderModel>(kModelFolder);
    auto engine = make([model, saidFuture, queue = queue]() -> std::shared_ptr<TranscriptionEngine> {
        // This wait must be off the queue, because feed needs the queue to bring in the words that
        // come before the release.
        saidFuture.wait();
        auto pipe = model->beginLoad()->get();
        // The engine itself is made on the queue, where it will be used.
        return queue->syncResult([&] { return model->makeEngine(pipe, queue, {"en"}); });
    });
    auto& fallback = static_cast<FallbackEngine&>(*engine);

    // 21 s is enough for a first chunk, as the cut falls between 10 and 20 s. Waiting for the
    // error before the words are fed puts them in the loading phase, when neither engine can take
    // them and they have to be kept.
    feed(*engine, murmur(21, 220), Source::app); // one chunk goes out and is refused
    ASSERT_TRUE(recorder->waitFor("error cloud-fallback"));
    ASSERT_EQ(queue->syncResult([&] { return fallback.phase(); }), FallbackEngine::Phase::loading);
    // The small model reads best what begins near its window's start: little before the words.
    feed(*engine, roomNoise(0.2), Source::mic);
    feed(*engine, words, Source::mic);
    feed(*engine, roomNoise(1.5), Source::mic);
    said.set_value();
    // Looks every 50 ms for at most a minute. The loop also ends if loading fails, so the phase is
    // checked again below.
    for (int i = 0; i < 1200 && queue->syncResult([&] { return fallback.phase(); }) == FallbackEngine::Phase::loading; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(queue->syncResult([&] { return fallback.phase(); }), FallbackEngine::Phase::local);
    queue->sync([&] { engine->finish(); });
    ASSERT_TRUE(recorder->waitFor("finished"));
    queue->sync([] {});

    // One message for the whole switch, even though more sound came in after it.
    EXPECT_EQ(recorder->lines("error"), std::vector<std::string>{"error cloud-fallback capacity soft"});
    std::string heard;
    for (const auto& row : recorder->finalRows()) {
        // The app source carried nothing but a tone, so its rows say nothing about the words.
        if (row.source == Source::mic) heard += row.text + " ";
    }
    // The words reached the local engine: most of them come back in order. The small model's
    // sampling fallback varies run to run, and it may hear a word of noise around them.
    const std::vector<std::string> expected{"the", "boy", "found", "the", "old", "book"};
    const auto got = testsupport::words(heard);
    // Longest common subsequence: each cell holds how many expected words come back in order up to
    // that point, and row and column 0 stand for no words. Extra words cost nothing. "the boy
    // found a cold book" would score 4 (the, boy, found, book) and just pass.
    std::vector<std::vector<size_t>> common(got.size() + 1, std::vector<size_t>(expected.size() + 1, 0));
    for (size_t i = 1; i <= got.size(); ++i)
        for (size_t j = 1; j <= expected.size(); ++j)
            common[i][j] = got[i - 1] == expected[j - 1] ? common[i - 1][j - 1] + 1
                                                         : std::max(common[i - 1][j], common[i][j - 1]);
    EXPECT_GE(common[got.size()][expected.size()], 4u) << ::testing::PrintToString(recorder->lines());
    EXPECT_EQ(recorder->lines("finished").size(), 1u);
}
