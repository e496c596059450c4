// The local live engine over a scripted pipeline: utterances cut by energy, interim and final rows,
// the 15 s cut, the source chosen by energy, the end reported once, the failure path, and the
// language pick with its temporary file. Decodes run when the test says, on the test's thread.
#include "Murmelo/Live/WhisperEngine.h"

#include "Murmelo/Shared/AppLog.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "LiveEngineHarness.h"
#include "support/LogFolder.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>

using namespace murmelo;
using platform::dispatch::SerialQueue;
using testsupport::EngineDriver;
using testsupport::Event;
using testsupport::ScratchFolder;
namespace fs = std::filesystem;

namespace {

[[maybe_unused]] auto* const logFolder =
    ::testing::AddGlobalTestEnvironment(new testsupport::LogFolder("murmelo-live-state"));

using testsupport::logText;

// Stands in for the speech pipeline: answers each transcribe call from a script and each language
// detection from a table, and records what it was given.
class ScriptedPipeline : public ondrel::Ondrel {
public:
    struct Call {
        size_t samples;
        std::optional<std::string> language;
        bool detectLanguage;
        float peak;
    };
    struct Detection {
        fs::path file;
        bool existed;
        uintmax_t size;
        unsigned mode;
    };

    ScriptedPipeline() : Ondrel(ondrel::OndrelConfig{}) {}
    using Ondrel::detectLanguage;
    using Ondrel::transcribe;

    Results transcribe(const std::vector<float>& audio, const std::optional<ondrel::DecodingOptions>& options,
                       TranscriptionCallback, SegmentDiscoveryCallback, std::stop_token) override {
        float peak = 0;
        for (float x : audio) peak = std::max(peak, std::fabs(x));
        std::function<std::string(size_t)> reply;
        size_t index;
        {
            std::lock_guard guard(mutex);
            calls.push_back({audio.size(), options->language, options->detectLanguage, peak});
            index = calls.size() - 1;
            reply = script;
        }
        const std::string text = reply ? reply(index) : "words " + std::to_string(index);
        return {std::make_shared<ondrel::TranscriptionResult>(text, std::vector<ondrel::TranscriptionSegment>{},
                                                              options->language.value_or(""), ondrel::TranscriptionTimings{})};
    }

    LanguageDetection detectLanguage(const std::string& audioPath, std::stop_token) override {
        std::error_code error;
        struct stat info {};
        const bool existed = ::lstat(audioPath.c_str(), &info) == 0;
        std::lock_guard guard(mutex);
        detections.push_back({audioPath, existed, fs::file_size(audioPath, error), unsigned(info.st_mode & 0777)});
        if (detectionError) throw std::runtime_error(*detectionError);
        return {"xx", probabilities};
    }

    std::mutex mutex;
    std::vector<Call> calls;
    std::vector<Detection> detections;
    std::function<std::string(size_t)> script; // by call index; may throw
    std::map<std::string, float> probabilities{{"en", -0.1f}}; // log-probabilities
    std::optional<std::string> detectionError;
};

std::vector<float> noise(double seconds, float amplitude = 0.001f) {
    static uint32_t state = 1;
    std::vector<float> out(size_t(seconds * 16000 + 0.5));
    for (float& x : out) {
        state = state * 1664525u + 1013904223u;
        x = amplitude * (float(state >> 8) / float(1u << 24) * 2.0f - 1.0f);
    }
    return out;
}

// Syllables: a block of near silence in the middle of every second of tone, so the quietest recent
// block stays low; it ends on tone.
std::vector<float> speech(double seconds, float amplitude = 0.3f) {
    std::vector<float> out(size_t(seconds * 16000 + 0.5));
    for (size_t i = 0; i < out.size(); ++i) {
        const bool pause = (i / EngineDriver::block) % 10 == 5;
        out[i] = pause ? 0.0005f : amplitude * float(std::sin(2 * M_PI * 220.0 * double(i) / 16000.0));
    }
    return out;
}

std::vector<float> tone(double seconds, float amplitude) {
    std::vector<float> out(size_t(seconds * 16000 + 0.5));
    for (size_t i = 0; i < out.size(); ++i) out[i] = amplitude * float(std::sin(2 * M_PI * 220.0 * double(i) / 16000.0));
    return out;
}

class LiveEngine : public ::testing::Test, protected EngineDriver {
protected:
    LiveEngine() : EngineDriver(std::make_shared<ScriptedPipeline>()) {}
    void SetUp() override { make({"en"}); }

    ScriptedPipeline* pipeline() { return static_cast<ScriptedPipeline*>(pipe.get()); }
    size_t calls() {
        std::lock_guard guard(pipeline()->mutex);
        return pipeline()->calls.size();
    }
};

} // namespace

TEST_F(LiveEngine, FirstBlockAndSteadySoundAreNeverSpeech) {
    feed(tone(0.1, 0.5f));  // loud, but the quietest block seen so far
    feed(tone(5.0, 0.05f)); // a steady hum: each block is as quiet as the quietest
    feed(noise(3.0));
    EXPECT_EQ(calls(), 0u);
    finish();
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].kind, Event::finishedReport);
    EXPECT_EQ(calls(), 0u);
}

TEST_F(LiveEngine, SpeechlessWindowKeepsOnlyItsRecentPast) {
    feed(noise(10.0));
    EXPECT_EQ(calls(), 0u);
    feed(speech(0.5));
    feed(noise(0.7));
    const auto all = rows();
    ASSERT_FALSE(all.empty());
    const Row& final = all.back();
    ASSERT_TRUE(final.final);
    // The window was trimmed to its last 0.5 s each time it passed 2 s; at the first speech block
    // it held the last 2.0 s of noise.
    EXPECT_DOUBLE_EQ(final.start, 8.0);
    EXPECT_DOUBLE_EQ(final.end, 11.2);
}

TEST_F(LiveEngine, UtteranceEndsAfterSevenTenthsOfSilence) {
    pipeline()->script = [](size_t index) { return "words " + std::to_string(index); };
    feed(noise(1.0));
    feed(speech(3.0));
    feed(noise(0.6));
    EXPECT_EQ(count(Event::rowReport), calls());
    for (const auto& row : rows()) EXPECT_FALSE(row.final);
    feed(noise(0.1));
    const auto first = rows();
    ASSERT_GE(first.size(), 3u); // interim rows, then the final one
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].id, first[0].id) << i;
        EXPECT_EQ(first[i].final, i + 1 == first.size()) << i;
        EXPECT_EQ(first[i].text, "words " + std::to_string(i));
        EXPECT_EQ(first[i].source, Source::app);
        EXPECT_EQ(first[i].lang, "en");
        EXPECT_DOUBLE_EQ(first[i].start, 0.0);
    }
    EXPECT_DOUBLE_EQ(first.back().end, 4.7); // noise, speech and the 0.7 s of silence
    {
        std::lock_guard guard(pipeline()->mutex);
        EXPECT_EQ(pipeline()->calls.back().samples, 75200u); // the final decode saw the whole window
        for (const auto& call : pipeline()->calls) {
            EXPECT_EQ(call.language, "en");
            EXPECT_FALSE(call.detectLanguage);
            EXPECT_FLOAT_EQ(call.peak, 0.5f); // normalised up from 0.3
        }
        EXPECT_TRUE(pipeline()->detections.empty()); // one language: nothing to detect
    }

    // The next utterance is a new row that starts where the last one was cut.
    feed(speech(1.5));
    feed(noise(1.0));
    const auto all = rows();
    ASSERT_GT(all.size(), first.size());
    EXPECT_NE(all.back().id, first[0].id);
    EXPECT_TRUE(all.back().final);
    EXPECT_DOUBLE_EQ(all.back().start, 4.7);
    // Only rows: no errors and no pending counts from the local engine.
    EXPECT_EQ(count(Event::errorReport) + count(Event::pendingReport), 0u);
}

TEST_F(LiveEngine, EmptyInterimTextReportsNothingButAnEmptyFinalIsSent) {
    pipeline()->script = [](size_t) { return "[MUSIC]  "; };
    feed(noise(1.0));
    feed(speech(2.0));
    EXPECT_GE(calls(), 1u);
    EXPECT_EQ(count(Event::rowReport), 0u);
    feed(noise(0.7));
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].final);
    EXPECT_EQ(all[0].text, "");
}

TEST_F(LiveEngine, LongSpeechIsCutAtFifteenSecondsAndGoesOnUnderANewId) {
    feed(noise(0.5));
    feed(speech(20.0));
    auto finals = std::vector<Row>{};
    for (const auto& row : rows()) {
        if (row.final) finals.push_back(row);
    }
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_DOUBLE_EQ(finals[0].start, 0.0);
    EXPECT_DOUBLE_EQ(finals[0].end, 15.0);
    feed(noise(0.7));
    const auto all = rows();
    ASSERT_TRUE(all.back().final);
    EXPECT_NE(all.back().id, finals[0].id);
    EXPECT_DOUBLE_EQ(all.back().start, 15.0);
    EXPECT_DOUBLE_EQ(all.back().end, 21.2);
    for (const auto& row : all) {
        EXPECT_EQ(row.id == finals[0].id, row.start == 0.0);
    }
}

TEST_F(LiveEngine, CutWaitsForARunningDecode) {
    autoRun = false;
    feed(noise(0.5));
    feed(speech(1.0)); // the first interim decode starts here and keeps running
    feed(speech(15.5));
    EXPECT_EQ(count(Event::rowReport), 0u);
    runOne(); // its interim row; the window, now past 15 s, is decoded whole as final
    runOne();
    const auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_FALSE(all[0].final);
    EXPECT_TRUE(all[1].final);
    EXPECT_EQ(all[0].id, all[1].id);
    EXPECT_DOUBLE_EQ(all[1].end - all[1].start, 17.0);
}

TEST_F(LiveEngine, RowSourceIsTheLouderSourceAndTiesGoToTheApplication) {
    const struct {
        float app;
        float mic;
        Source source;
    } cases[] = {{0.1f, 0.3f, Source::mic}, {0.3f, 0.1f, Source::app}, {0.2f, 0.2f, Source::app}, {0.2f, 0.0f, Source::app}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.app << " " << c.mic);
        make({"en"});
        feedBoth(noise(1.0), noise(1.0));
        feedBoth(speech(1.5, c.app), c.mic > 0 ? speech(1.5, c.mic) : noise(1.5));
        feedBoth(noise(1.0), noise(1.0));
        const auto all = rows();
        ASSERT_FALSE(all.empty());
        EXPECT_TRUE(all.back().final);
        EXPECT_EQ(all.back().source, c.source); // over the whole window
    }
}

TEST_F(LiveEngine, FinishWaitsForTheRunningDecodeReportsOnceAndIgnoresLaterBlocks) {
    autoRun = false;
    feed(noise(1.0));
    feed(speech(1.0)); // one interim decode running
    ASSERT_EQ(heldCount(), 1u);
    finish();
    EXPECT_EQ(count(Event::finishedReport), 0u);
    feed(speech(2.0)); // after finish(): ignored
    finish();
    runOne(); // the interim row, then the final decode of what came before finish()
    EXPECT_EQ(count(Event::finishedReport), 0u);
    runOne();
    const auto all = events();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].kind, Event::rowReport);
    EXPECT_FALSE(all[0].row.final);
    EXPECT_EQ(all[1].kind, Event::rowReport);
    EXPECT_TRUE(all[1].row.final);
    EXPECT_DOUBLE_EQ(all[1].row.end, 2.0);
    EXPECT_EQ(all[2].kind, Event::finishedReport);
    {
        std::lock_guard guard(pipeline()->mutex);
        EXPECT_EQ(pipeline()->calls.back().samples, 32000u);
    }
    EXPECT_EQ(heldCount(), 0u);
    finish();
    EXPECT_EQ(count(Event::finishedReport), 1u);
}

TEST_F(LiveEngine, FinishDecodesPendingSpeechAndDropsASpeechlessWindow) {
    feed(noise(1.0));
    feed(speech(0.5));
    finish();
    auto all = events();
    ASSERT_EQ(all.size(), 3u); // an interim row, the final row, the end
    EXPECT_TRUE(all[1].row.final);
    EXPECT_DOUBLE_EQ(all[1].row.end, 1.5);
    EXPECT_EQ(all[2].kind, Event::finishedReport);

    // Speech already cut, silence after it: nothing more to decode.
    make({"en"});
    feed(noise(1.0));
    feed(speech(0.5));
    feed(noise(1.5));
    const size_t before = calls();
    finish();
    EXPECT_EQ(calls(), before);
    EXPECT_EQ(events().back().kind, Event::finishedReport);
    EXPECT_EQ(count(Event::finishedReport), 1u);
}

TEST_F(LiveEngine, FailedFinalDecodeKeepsTheInterimTextAndReportsOneError) {
    const std::string before = logText();
    pipeline()->script = [](size_t index) -> std::string {
        if (index == 0) return "hello there";
        throw std::runtime_error("decoder broke " + std::to_string(index));
    };
    feed(noise(1.0));
    feed(speech(0.5)); // one interim decode, then only failures
    feed(noise(0.7));
    auto all = events();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].kind, Event::rowReport);
    EXPECT_EQ(all[0].row.text, "hello there");
    EXPECT_EQ(all[1].kind, Event::errorReport);
    EXPECT_EQ(all[1].code, ErrorCode::failed);
    EXPECT_EQ(all[1].detail, "decoder broke 1");
    EXPECT_FALSE(all[1].fatal);
    EXPECT_EQ(all[2].kind, Event::rowReport);
    EXPECT_TRUE(all[2].row.final);
    EXPECT_EQ(all[2].row.id, all[0].row.id);
    EXPECT_EQ(all[2].row.text, "hello there");
    EXPECT_EQ(all[2].row.lang, "en");

    // Later failures: no further error; a final without interim text stays empty.
    feed(speech(1.5));
    feed(noise(0.7));
    all = events();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3].kind, Event::rowReport);
    EXPECT_TRUE(all[3].row.final);
    EXPECT_EQ(all[3].row.text, "");
    EXPECT_NE(all[3].row.id, all[0].row.id);

    const std::string log = logText().substr(before.size());
    EXPECT_NE(log.find("whisper: transcribe failed decoder broke 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("whisper: transcribe failed decoder broke 2\n"), std::string::npos) << log;
}

TEST_F(LiveEngine, FirstInterimDecodeFixesTheLanguageAndTheFinalPicksAgain) {
    ScratchFolder runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    make({"en", "ru"});
    pipeline()->probabilities = {{"ru", -0.3f}};
    feed(noise(1.0));
    feed(speech(2.5)); // interim decodes
    {
        std::lock_guard guard(pipeline()->mutex);
        ASSERT_GE(pipeline()->calls.size(), 2u);
        EXPECT_EQ(pipeline()->detections.size(), 1u); // only the first interim decode detects
        pipeline()->probabilities = {{"en", -0.1f}};
    }
    feed(noise(0.7));
    const auto all = rows();
    ASSERT_TRUE(all.back().final);
    EXPECT_EQ(all.back().lang, "en"); // the final decode picked again over the whole window
    for (size_t i = 0; i + 1 < all.size(); ++i) EXPECT_EQ(all[i].lang, "ru");
    std::lock_guard guard(pipeline()->mutex);
    EXPECT_EQ(pipeline()->detections.size(), 2u);
    EXPECT_EQ(pipeline()->calls.back().language, "en");
    EXPECT_TRUE(fs::is_empty(runtime.path()));
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(LiveEngine, ReportsToADelegateThatIsGoneAreDropped) {
    feed(noise(1.0));
    feed(speech(1.0));
    sink.reset();
    feed(noise(0.7));
    finish();
    EXPECT_EQ(queue->syncResult([&] { return engine->delegate(); }), nullptr);
    EXPECT_GE(calls(), 2u);
}

TEST(WhisperEngineLanguagePick, ChoosesAmongTheAllowedLanguagesAndRemovesItsFile) {
    const struct {
        std::vector<std::string> languages;
        std::optional<std::string> known;
        std::map<std::string, float> probabilities;
        std::optional<std::string> error;
        std::string chosen;
        bool detects;
    } cases[] = {
        // The pipeline names the language it picked with its log-probability.
        {{"ru", "en"}, std::nullopt, {{"en", -0.01f}}, std::nullopt, "en", true},
        {{"ru", "en"}, std::nullopt, {{"ru", -2.5f}}, std::nullopt, "ru", true},
        {{"ru", "en"}, std::nullopt, {{"en", -0.7f}, {"ru", -0.2f}, {"de", -0.05f}}, std::nullopt, "ru", true},
        {{"ru", "en"}, std::nullopt, {{"en", 0.7f}, {"ru", 0.2f}, {"de", 0.05f}}, std::nullopt, "en", true},
        {{"ru", "en"}, std::nullopt, {{"de", 0.9f}}, std::nullopt, "ru", true},
        {{"ru", "en"}, std::nullopt, {{"en", 0.9f}}, "detector broke", "ru", true},
        {{"ru", "en"}, "de", {{"en", 0.9f}}, std::nullopt, "de", false},
        {{}, std::nullopt, {{"de", 0.9f}}, std::nullopt, "en", false},
        {{"de"}, std::nullopt, {{"en", 0.9f}}, std::nullopt, "de", false},
    };
    ScratchFolder runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const std::vector<float> samples(16000 * 40, 0.1f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen + (c.error ? " with an error" : ""));
        ScriptedPipeline pipe;
        pipe.probabilities = c.probabilities;
        pipe.detectionError = c.error;
        const std::string before = logText();
        EXPECT_EQ(WhisperEngine::pickLanguage(pipe, samples, c.languages, c.known), c.chosen);
        ASSERT_EQ(pipe.detections.size(), c.detects ? 1u : 0u);
        if (c.detects) {
            const auto& d = pipe.detections[0];
            EXPECT_TRUE(d.existed);
            EXPECT_EQ(d.file.parent_path(), runtime.path());
            EXPECT_TRUE(d.file.filename().string().starts_with("mrm-detect-"));
            EXPECT_EQ(d.file.extension(), ".wav");
            EXPECT_EQ(d.size, 44u + 960000u); // the last 30 s
            EXPECT_EQ(d.mode, 0600u);
        }
        EXPECT_TRUE(fs::is_empty(runtime.path()));
        const std::string log = logText().substr(before.size());
        EXPECT_EQ(log.find("whisper: language detection failed detector broke") != std::string::npos, c.error.has_value()) << log;
    }

    // A file that cannot be written: the first allowed language, nothing left behind.
    ::setenv("XDG_RUNTIME_DIR", (runtime.path() / "missing").c_str(), 1);
    ScriptedPipeline pipe;
    const std::string before = logText();
    EXPECT_EQ(WhisperEngine::pickLanguage(pipe, samples, {"ru", "en"}, std::nullopt), "ru");
    EXPECT_TRUE(pipe.detections.empty());
    EXPECT_NE(logText().substr(before.size()).find("whisper: language detection failed open failed ("), std::string::npos);

    // Without a runtime folder: the temporary folder.
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(WhisperEngine::pickLanguage(pipe, samples, {"ru", "en"}, std::nullopt), "en");
    ASSERT_EQ(pipe.detections.size(), 1u);
    EXPECT_EQ(pipe.detections[0].file.parent_path(), fs::temp_directory_path());
    EXPECT_FALSE(fs::exists(pipe.detections[0].file));
}
