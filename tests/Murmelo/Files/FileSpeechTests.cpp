// A file of synthesised speech becomes rows with the trained test model (tests/fixtures/speech-model):
// about three minutes of English sentences spoken by espeak-ng with pauses between them, read from a
// WAV file by the media source, cut into windows, decoded by the local decoder. The rows carry the
// sentences' words at their times; a run paused midway and started again from its saved second
// gives the same windows as one run, each row once.
//
// The small model hears speech reliably only near the start of a 30 s window: a sentence that begins
// about 1 s into a window, or a third sentence of a window, is already heard much worse. The file is laid
// out for that: two sentences every 20.5 s, and every window cut in the pause before the next pair
// (the quietest quarter second after 20 s), so each window begins right before a sentence. The
// bounds below are this model's, measured on this layout (word error rate about 0.25, most rows
// timed within 0.5 s): not a measure of the windowing, which the bounds on rows and times check.
#include "Murmelo/Files/FileTranscriber.h"
#include "Murmelo/Files/LocalFileDecoder.h"
#include "Murmelo/Files/MediaSampleSource.h"

#include "Murmelo/Live/AsyncLock.h"
#include "MurmeloCore/Files/WindowCutter.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "support/AudioFixtures.h"
#include "support/ScratchFolder.h"
#include "support/WordErrors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <set>

using namespace murmelo;
using testsupport::editDistance;
using testsupport::ScratchFolder;
using testsupport::words;
namespace audio = testsupport::audio;

namespace {

const std::string kModelFolder = std::string(MURMELO_SOURCE_DIR) + "/tests/fixtures/speech-model";

// Held out from the model's training; no homophones.
const std::vector<std::string> kSentences = {
    "the boy found the old book", "mother made good food", "the children walk home every night",
    "the big animal came near the river", "father read the letter again", "the white car went through the city",
    "add the number 20", "they live near the school", "she will learn something new", "the small plant will grow",
};

struct Placed {
    std::string text;
    double start, end;
};

std::vector<float> speak(const std::string& dir, const std::string& text) {
    static int counter = 0;
    const std::string wav = dir + "/utterance-" + std::to_string(counter++) + ".wav";
    audio::run("espeak-ng -v en-us -s 160 -w " + audio::quoted(wav) + " " + audio::quoted(text));
    auto source = MediaSampleSource::open(wav, 0);
    std::vector<float> samples;
    while (auto block = source->next()) samples.insert(samples.end(), block->begin(), block->end());
    size_t first = 0, last = samples.size();
    while (first < last && std::fabs(samples[first]) < 0.01f) ++first;
    while (last > first && std::fabs(samples[last - 1]) < 0.01f) --last;
    return {samples.begin() + long(first), samples.begin() + long(last)};
}

std::vector<float> roomNoise(double seconds) {
    static uint32_t state = 11;
    std::vector<float> out(size_t(seconds * 16000));
    for (float& x : out) {
        state = state * 1664525u + 1013904223u;
        x = 0.001f * (float(state >> 8) / float(1u << 24) * 2.0f - 1.0f);
    }
    return out;
}

class FileSpeech : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ondrel::OndrelConfig config;
        config.modelFolder = kModelFolder;
        config.tokenizerFolder = std::filesystem::path(kModelFolder);
        config.download = false;
        pipeline = ondrel::Ondrel::create(config);

        // Groups of 20.5 s: two sentences with a pause of 1.0 s and one of 1.2 s after them, room noise,
        // and the last 0.5 s digitally silent. The quietest stretch after 20 s of a window is then
        // that silence, so every window begins less than 0.5 s before a group's first sentence.
        dir = audio::scratchFolder("speech");
        std::vector<float> samples;
        for (size_t k = 0; samples.size() < 180 * 16000; ++k) {
            const size_t groupStart = samples.size();
            for (size_t s = 0; s < 2; ++s) {
                const auto& text = kSentences[(2 * k + s) % kSentences.size()];
                const auto spoken = speak(dir, text);
                placed.push_back({text, samples.size() / 16000.0, (samples.size() + spoken.size()) / 16000.0});
                samples.insert(samples.end(), spoken.begin(), spoken.end());
                const auto pause = roomNoise(1.0 + 0.2 * double(s));
                samples.insert(samples.end(), pause.begin(), pause.end());
            }
            const auto rest = roomNoise(double(groupStart + 320000 - samples.size()) / 16000);
            samples.insert(samples.end(), rest.begin(), rest.end());
            samples.resize(groupStart + 328000, 0.0f);
        }
        file = dir + "/talk.wav";
        audio::writeWav(file, samples, 16000, 1);
    }
    static void TearDownTestSuite() { pipeline.reset(); }

    struct Result {
        FileTranscriber::Outcome outcome;
        std::vector<Row> rows;
        std::vector<int64_t> done;
    };

    // One run from `from`; pauses itself after `pauseAfter` windows.
    Result transcribe(int64_t from, std::optional<size_t> pauseAfter = std::nullopt) {
        auto decoder = std::make_shared<LocalFileDecoder>(LocalFileDecoder::Options{.load = [] { return pipeline; }, .decodes = &decodes});
        FileTranscriber t(from, {"en"}, [](int64_t at) { return MediaSampleSource::open(file, at); }, decoder,
                          FileTranscriber::localWindows(), true, [](std::string_view line) { std::cerr << line << "\n"; });
        Result result;
        t.onWindow = [&](const std::vector<Row>& rows, int64_t done, bool) {
            result.rows.insert(result.rows.end(), rows.begin(), rows.end());
            result.done.push_back(done);
            if (pauseAfter && result.done.size() == *pauseAfter) t.control()->pause();
        };
        result.outcome = t.run();
        return result;
    }

    // Every sentence's words against the rows that overlap it.
    static double errorRate(const std::vector<Row>& rows) {
        size_t errors = 0, total = 0;
        for (const auto& p : placed) {
            std::string heard;
            for (const auto& row : rows) {
                if (row.end > p.start && row.start < p.end) heard += row.text + " ";
            }
            errors += editDistance(words(p.text), words(heard));
            total += words(p.text).size();
        }
        return double(errors) / double(total);
    }

    static inline std::shared_ptr<ondrel::Ondrel> pipeline;
    static inline std::string dir;
    static inline std::string file;
    static inline std::vector<Placed> placed;
    static inline AsyncLock decodes;
    ScratchFolder runtime;
};

std::string describe(const Row& row) {
    char times[64];
    std::snprintf(times, sizeof times, "%.2f-%.2f", row.start, row.end);
    return row.id + " [" + times + "] " + row.text;
}

} // namespace

TEST_F(FileSpeech, AFileBecomesRowsWithItsWordsAtTheirTimesAndResumesWithoutLoss) {
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const auto whole = transcribe(0);
    ASSERT_TRUE(std::holds_alternative<FileTranscriber::Finished>(whole.outcome));
    for (const auto& row : whole.rows) std::cerr << describe(row) << "\n";

    // Times: each row begins and ends within 0.5 s of a sentence's start and end.
    size_t timed = 0, rowsTimed = 0;
    for (const auto& row : whole.rows) {
        if (words(row.text).empty()) continue;
        ++rowsTimed;
        bool starts = false, ends = false;
        for (const auto& p : placed) {
            starts = starts || std::fabs(row.start - p.start) <= 0.5;
            ends = ends || std::fabs(row.end - p.end) <= 0.5;
        }
        timed += starts && ends;
    }
    const double wordErrorRate = errorRate(whole.rows);
    std::cerr << placed.size() << " sentences, word error rate " << wordErrorRate << ", " << timed << " of " << rowsTimed
              << " rows timed within 0.5 s\n";
    EXPECT_LE(wordErrorRate, 0.30);
    EXPECT_GE(double(timed), 0.85 * double(rowsTimed));
    EXPECT_GE(rowsTimed, placed.size() * 9 / 10);

    // Paused after three windows, then started again from the second it saved: the same windows,
    // each row once. (The texts may differ a little from the first run: the decoder's fallback
    // samples at a raised temperature.)
    const auto first = transcribe(0, 3);
    ASSERT_TRUE(std::holds_alternative<FileTranscriber::Paused>(first.outcome));
    const int64_t pausedAt = std::get<FileTranscriber::Paused>(first.outcome).at;
    EXPECT_EQ(pausedAt, whole.done.at(2));
    const auto rest = transcribe(FileAudio::samplePosition(double(pausedAt) / 16000));
    ASSERT_TRUE(std::holds_alternative<FileTranscriber::Finished>(rest.outcome));
    std::vector<int64_t> windows = first.done;
    windows.insert(windows.end(), rest.done.begin(), rest.done.end());
    EXPECT_EQ(windows, whole.done);
    std::set<std::string> ids;
    for (const auto& row : first.rows) {
        EXPECT_LE(row.end, double(pausedAt) / 16000);
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    }
    for (const auto& row : rest.rows) {
        EXPECT_GE(row.start, double(pausedAt) / 16000);
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    }
    std::set<std::string> wholeIds;
    for (const auto& row : whole.rows) wholeIds.insert(row.id.substr(0, row.id.find('-')));
    std::set<std::string> resumedWindows;
    for (const auto& id : ids) resumedWindows.insert(id.substr(0, id.find('-')));
    EXPECT_EQ(resumedWindows, wholeIds);
    std::vector<Row> resumed = first.rows;
    resumed.insert(resumed.end(), rest.rows.begin(), rest.rows.end());
    EXPECT_LE(errorRate(resumed), 0.30);
}
