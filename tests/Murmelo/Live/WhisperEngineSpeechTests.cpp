// The live engine with the trained test model (tests/fixtures/speech-model): English and Russian
// sentences spoken by espeak-ng, with pauses between them, arrive in 0.1 s blocks; each becomes a
// final row with the right words and, with both languages allowed, the right language.
#include "LiveEngineHarness.h"

#include "Ondrel/Audio/AudioProcessor.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "Platform/Foundation/Text.h"
#include "support/ScratchFolder.h"
#include "support/WordErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <sstream>

using namespace murmelo;
using testsupport::EngineDriver;
using testsupport::Event;
using testsupport::ScratchFolder;
using testsupport::editDistance;
using testsupport::words;

namespace {

const std::string kModelFolder = std::string(MURMELO_SOURCE_DIR) + "/tests/fixtures/speech-model";

struct Sentence {
    const char* language;
    const char* voice;
    const char* text;
};

// Held out from the model's training (those of the engine's own speech test), alternating languages.
const std::vector<Sentence> kSentences = {
    {"en", "en-us", "the boy found the old book"},
    {"ru", "ru", "сегодня очень хороший день"},
    {"en", "en-us", "mother made good food"},
    {"ru", "ru", "можно открыть окно"},
    {"en", "en-us", "the children walk home every night"},
    {"ru", "ru", "надо купить молоко"},
    {"en", "en-us", "the big animal came near the river"},
    {"ru", "ru", "мой брат врач"},
    {"en", "en-us", "father read the letter again"},
    {"ru", "ru", "большой красный дом"},
    {"en", "en-us", "the white car went through the city"},
    {"ru", "ru", "маленький белый цветок"},
    {"en", "en-us", "add the number 20"},
    {"ru", "ru", "мой друг хороший учитель"},
    {"en", "en-us", "they live near the school"},
    {"ru", "ru", "где здесь магазин"},
    {"en", "en-us", "she will learn something new"},
    {"ru", "ru", "там большой лес"},
    {"en", "en-us", "the small plant will grow"},
    {"ru", "ru", "учитель должен ответить"},
};

// The sentence spoken by espeak-ng, 16 kHz mono, without the silence around it.
std::vector<float> speak(const ScratchFolder& scratch, const Sentence& sentence) {
    static int counter = 0;
    const auto wav = scratch / ("utterance-" + std::to_string(counter++) + ".wav");
    const std::string command = "espeak-ng -v " + std::string(sentence.voice) + " -s 160 -w '" + wav.string() + "' '" +
                                sentence.text + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    auto samples = ondrel::AudioProcessor::loadAudioAsFloatArray(
        wav.string(), ondrel::AudioInputConfig::ChannelMode::sumChannels(), 0.0, std::nullopt);
    size_t first = 0, last = samples.size();
    while (first < last && std::fabs(samples[first]) < 0.01f) ++first;
    while (last > first && std::fabs(samples[last - 1]) < 0.01f) --last;
    return {samples.begin() + first, samples.begin() + last};
}

std::vector<float> roomNoise(double seconds) {
    static uint32_t state = 7;
    std::vector<float> out(size_t(seconds * 16000));
    for (float& x : out) {
        state = state * 1664525u + 1013904223u;
        x = 0.001f * (float(state >> 8) / float(1u << 24) * 2.0f - 1.0f);
    }
    return out;
}

struct Placed {
    const Sentence* sentence;
    double start;
    double end;
};

// Room noise, then every sentence followed by a pause of 0.9 s. The small test model recognises
// best what begins near the start of its window, and a window begins with what is left of the pause
// after the 0.7 s that ended the utterance before; so the pauses are short.
std::vector<float> feedOf(const ScratchFolder& scratch, std::vector<Placed>& placed) {
    auto audio = roomNoise(0.2);
    for (const auto& sentence : kSentences) {
        const auto spoken = speak(scratch, sentence);
        placed.push_back({&sentence, audio.size() / 16000.0, (audio.size() + spoken.size()) / 16000.0});
        audio.insert(audio.end(), spoken.begin(), spoken.end());
        const auto pause = roomNoise(0.9);
        audio.insert(audio.end(), pause.begin(), pause.end());
    }
    return audio;
}

class LiveSpeech : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ondrel::OndrelConfig config;
        config.modelFolder = kModelFolder;
        config.tokenizerFolder = std::filesystem::path(kModelFolder);
        config.download = false;
        pipeline = ondrel::Ondrel::create(config);
    }
    static void TearDownTestSuite() { pipeline.reset(); }

    static inline std::shared_ptr<ondrel::Ondrel> pipeline;
    ScratchFolder scratch;
};

} // namespace

TEST_F(LiveSpeech, EachUtteranceBecomesAFinalRowWithItsWordsAndLanguage) {
    std::vector<Placed> placed;
    const auto audio = feedOf(scratch, placed);
    // After the synthesis: espeak-ng leaves its own files there.
    ScratchFolder runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);

    EngineDriver driver(pipeline);
    driver.make({"en", "ru"});
    driver.feed(audio);
    driver.finish();

    std::vector<Row> finals;
    for (const auto& row : driver.rows()) {
        if (row.final && !words(row.text).empty()) finals.push_back(row);
    }
    std::map<std::string, std::pair<size_t, size_t>> errors; // language → (errors, words)
    size_t rightLanguage = 0;
    for (const auto& p : placed) {
        // The final rows whose time overlaps the sentence.
        std::string heard;
        std::vector<std::string> languages;
        for (const auto& row : finals) {
            if (row.end > p.start && row.start < p.end) {
                heard += row.text + " ";
                languages.push_back(row.lang.value_or(""));
            }
        }
        const auto reference = words(p.sentence->text);
        errors[p.sentence->language].first += editDistance(reference, words(heard));
        errors[p.sentence->language].second += reference.size();
        rightLanguage += languages.size() == 1 && languages[0] == p.sentence->language;
        std::cerr << p.sentence->language << ": \"" << p.sentence->text << "\" -> \"" << heard << "\" ("
                  << (languages.empty() ? "" : languages[0]) << ")\n";
    }
    EXPECT_EQ(finals.size(), placed.size());
    EXPECT_LE(double(errors["en"].first) / double(errors["en"].second), 0.25);
    EXPECT_LE(double(errors["ru"].first) / double(errors["ru"].second), 0.15);
    EXPECT_EQ(rightLanguage, placed.size());
    EXPECT_EQ(driver.events().back().kind, Event::finishedReport);
    EXPECT_EQ(driver.count(Event::errorReport), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(runtime.path()));
    ::unsetenv("XDG_RUNTIME_DIR");
}

// The engine's own decode thread: blocks arrive far faster than decoding, and finish() still
// delivers every word before the end is reported.
TEST_F(LiveSpeech, OwnDecodeThreadDeliversEverythingBeforeTheEnd) {
    const auto spoken = speak(scratch, kSentences[0]);
    auto audio = roomNoise(0.2);
    audio.insert(audio.end(), spoken.begin(), spoken.end());
    const auto tail = roomNoise(0.3);
    audio.insert(audio.end(), tail.begin(), tail.end());

    struct Waiting : testsupport::Recorder {
        void engineFinished() override {
            Recorder::engineFinished();
            std::lock_guard guard(mutex);
            done = true;
            cv.notify_all();
        }
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto queue = std::make_shared<platform::dispatch::SerialQueue>("test.session");
    auto sink = std::make_shared<Waiting>();
    AsyncLock decodes;
    std::shared_ptr<WhisperEngine> engine;
    queue->sync([&] {
        engine = std::make_shared<WhisperEngine>(pipeline, queue, std::vector<std::string>{"en"},
                                                 WhisperEngine::Options{.decodes = &decodes, .runDecode = {}});
        engine->setDelegate(sink);
    });
    for (size_t at = 0; at < audio.size(); at += EngineDriver::block) {
        std::vector<float> piece(audio.begin() + at, audio.begin() + std::min(audio.size(), at + EngineDriver::block));
        queue->async([engine, piece = std::move(piece), at] { engine->append(piece, Source::app, int64_t(at)); });
    }
    queue->async([engine] { engine->finish(); });
    engine.reset();
    {
        std::unique_lock lock(sink->mutex);
        ASSERT_TRUE(sink->cv.wait_for(lock, std::chrono::minutes(5), [&] { return sink->done; }));
    }
    const auto events = queue->syncResult([&] { return sink->events; });
    ASSERT_GE(events.size(), 2u);
    const Event& last = events[events.size() - 2];
    ASSERT_EQ(last.kind, Event::rowReport);
    EXPECT_TRUE(last.row.final);
    EXPECT_LE(editDistance(words(kSentences[0].text), words(last.row.text)), 1u) << last.row.text;
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.kind == Event::finishedReport; }), 1);
}
