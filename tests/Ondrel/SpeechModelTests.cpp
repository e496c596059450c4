// The engine recognises speech: held-out sentences spoken by espeak-ng go through `Ondrel` with the
// small test model trained on synthetic English and Russian speech (tests/fixtures/speech-model).
#include "Ondrel/Audio/AudioProcessor.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "Platform/Foundation/Text.h"
#include "support/ScratchFolder.h"
#include "support/WordErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

using namespace ondrel;
using testsupport::ScratchFolder;
using testsupport::editDistance;
using testsupport::words;

namespace {

const std::string kModelFolder = std::string(MURMELO_SOURCE_DIR) + "/tests/fixtures/speech-model";

struct Language {
    // The code goes into the decoding options and is compared with the detected language; the
    // voice only selects the espeak-ng voice. The two differ for English.
    const char* code;
    const char* voice;
    std::vector<std::string> sentences;
    // The limits apply to errors summed over many sentences, so one badly heard sentence can be
    // offset by others.
    double maxWordErrorRate;
    double maxLateWordErrorRate; // at each place 5-20 s into a 30 s window
    double maxLongWordErrorRate; // a file of many utterances with pauses, several windows long
};

const std::vector<Language>& languages() {
    // The placement test takes the first three sentences of each language, so a list must not get
    // shorter than that. The sentences must hold no apostrophe, because speak puts them between
    // single quotes in a shell command.
    static const std::vector<Language> all = {
        {"en", "en-us",
         {"the boy found the old book", "mother made good food", "the children walk home every night",
          "the big animal came near the river", "father read the letter again", "the white car went through the city",
          "add the number 20", "they live near the school", "she will learn something new", "the small plant will grow"},
         0.25, 0.35, 0.30},
        {"ru", "ru",
         {"сегодня очень хороший день", "можно открыть окно", "надо купить молоко", "мой брат врач",
          "большой красный дом", "маленький белый цветок", "мой друг хороший учитель", "где здесь магазин",
          "там большой лес", "учитель должен ответить"},
         0.15, 0.15, 0.15},
    };
    return all;
}

// The sentence spoken by espeak-ng, as 16 kHz mono samples. Kept for the whole run: the tests place the
// same sentences again and again.
const std::vector<float>& speak(const ScratchFolder& scratch, const std::string& voice, const std::string& text) {
    // The newline in the key keeps voice and text apart. References into a std::map survive later
    // insertions, so callers may hold the returned samples while other sentences are added.
    static std::map<std::string, std::vector<float>> spoken;
    auto [it, added] = spoken.try_emplace(voice + "\n" + text);
    if (added) {
        // The new entry is already in the map, so its size numbers the files from 1 and no two
        // utterances of a run share a name.
        const auto wav = scratch / ("utterance-" + std::to_string(spoken.size()) + ".wav");
        const std::string command = "espeak-ng -v " + voice + " -s 160 -w '" + wav.string() + "' '" + text + "'";
        // A nonzero status, as when espeak-ng is not installed, is recorded with the command, and
        // loading is still attempted.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        it->second = AudioProcessor::loadAudioAsFloatArray(wav.string(), AudioInputConfig::ChannelMode::sumChannels(),
                                                           0.0, std::nullopt);
    }
    return it->second;
}

// The utterance without its quiet ends.
std::vector<float> voiced(const std::vector<float>& samples) {
    // The end index points one past the last kept sample. Both loops stop when the indices meet,
    // so a recording that stays below 0.01 throughout gives an empty vector. Quiet stretches
    // inside the utterance are kept.
    size_t first = 0, last = samples.size();
    while (first < last && std::fabs(samples[first]) < 0.01f) ++first;
    while (last > first && std::fabs(samples[last - 1]) < 0.01f) --last;
    return {samples.begin() + first, samples.begin() + last};
}

class SpeechModel : public ::testing::Test {
protected:
    // The engine is created once for the suite and shared by its tests. The scratch folder is a
    // member and thus new for each test, which is why speak caches samples and not file paths.
    static void SetUpTestSuite() {
        OndrelConfig config;
        config.modelFolder = kModelFolder;
        // Model and tokenizer are both read from the fixture folder, and downloading is switched
        // off below.
        config.tokenizerFolder = std::filesystem::path(kModelFolder);
        config.download = false;
        engine = Ondrel::create(config);
    }
    // Releases the engine while the test program is still running, not during the destruction of
    // static objects.
    static void TearDownTestSuite() { engine.reset(); }

    static inline std::shared_ptr<Ondrel> engine;
    ScratchFolder scratch;
};

} // namespace

TEST_F(SpeechModel, RecognisesHeldOutSentencesAndTheirLanguage) {
    for (const Language& language : languages()) {
        SCOPED_TRACE(language.code);
        size_t errors = 0, total = 0, rightLanguage = 0;
        for (const std::string& sentence : language.sentences) {
            const auto& samples = speak(scratch, language.voice, sentence);
            // No language is passed, so the recognised one below is the engine's own finding.
            const auto result = engine->transcribeResult(samples, DecodingOptions({.detectLanguage = true, .skipSpecialTokens = true}));
            ASSERT_NE(result, nullptr);
            const auto reference = words(sentence);
            const auto heard = words(result->text.get());
            errors += editDistance(reference, heard);
            total += reference.size();
            rightLanguage += result->language.get() == language.code;
            std::cerr << language.code << ": \"" << sentence << "\" -> \"" << result->text.get() << "\" ("
                      << result->language.get() << ")\n";
        }
        const double wordErrorRate = double(errors) / double(total);
        std::cerr << language.code << ": word error " << wordErrorRate << "\n";
        EXPECT_LE(wordErrorRate, language.maxWordErrorRate);
        // With ten sentences per language, nine right would be 0.9, so this limit in effect
        // demands all ten.
        EXPECT_GE(double(rightLanguage) / double(language.sentences.size()), 0.95);
    }
}

TEST_F(SpeechModel, SegmentsFallWhereTheUtterancesWerePlaced) {
    for (const Language& language : languages()) {
        SCOPED_TRACE(language.code);
        // Three utterances with pauses of 1.2 s, the first at the very start.
        std::vector<float> audio;
        std::vector<std::pair<double, double>> placed;
        for (size_t k = 0; k < 3; ++k) {
            // Trimming matters: quiet ends would make the noted positions differ from where the
            // speech is actually heard.
            const auto spoken = voiced(speak(scratch, language.voice, language.sentences[k]));
            if (k > 0) audio.resize(audio.size() + 19200, 0.0f);
            // Must run after the pause is added and before the speech is appended, since the
            // current length is the start of this utterance. The 19200 zeros above are 1.2 s at 16
            // kHz.
            placed.emplace_back(audio.size() / 16000.0, (audio.size() + spoken.size()) / 16000.0);
            audio.insert(audio.end(), spoken.begin(), spoken.end());
        }
        const auto result = engine->transcribeResult(
            audio, DecodingOptions({.language = std::string(language.code), .skipSpecialTokens = true}));
        ASSERT_NE(result, nullptr);
        std::vector<TranscriptionSegment> segments;
        for (const auto& s : result->segments.get()) {
            // Segments without any words would upset the one-to-one match with the placed
            // utterances.
            if (!words(s.text).empty()) segments.push_back(s);
        }
        std::ostringstream heard;
        for (const auto& s : segments) heard << "[" << s.start << "-" << s.end << "]" << s.text << " ";
        // Stops here on a mismatch, because the loop below indexes both lists with the same k.
        ASSERT_EQ(segments.size(), placed.size()) << heard.str();
        for (size_t k = 0; k < placed.size(); ++k) {
            EXPECT_NEAR(segments[k].start, placed[k].first, 0.5) << k;
            EXPECT_NEAR(segments[k].end, placed[k].second, 0.5) << k;
        }
    }
}

TEST_F(SpeechModel, ReadsSpeechLateInTheWindow) {
    constexpr size_t kWindow = 30 * 16000;
    for (const Language& language : languages()) {
        SCOPED_TRACE(language.code);
        size_t rightLanguage = 0, tried = 0;
        for (const int seconds : {5, 10, 15, 20}) {
            SCOPED_TRACE(seconds);
            size_t errors = 0, total = 0;
            // Half of the sentences at each place, a different half at the next.
            for (size_t k = seconds / 5 % 2; k < language.sentences.size(); k += 2) {
                // The first index is seconds / 5 % 2: at 5 and 15 s the sentences 1, 3, 5, 7 and 9
                // are used, at 10 and 20 s the even ones. Each sentence is thus tried at two
                // places.
                const std::string& sentence = language.sentences[k];
                const auto spoken = voiced(speak(scratch, language.voice, sentence));
                std::vector<float> audio(size_t(seconds) * 16000, 0.0f);
                audio.insert(audio.end(), spoken.begin(), spoken.end());
                // Pads to a full 30 s window; the max keeps speech that runs past the window from
                // being cut off.
                audio.resize(std::max(audio.size(), kWindow), 0.0f);
                const auto result = engine->transcribeResult(
                    audio, DecodingOptions({.detectLanguage = true, .skipSpecialTokens = true}));
                ASSERT_NE(result, nullptr);
                for (const auto& segment : result->segments.get()) EXPECT_GE(segment.end, segment.start) << segment.text;
                const auto reference = words(sentence);
                errors += editDistance(reference, words(result->text.get()));
                total += reference.size();
                rightLanguage += result->language.get() == language.code;
                ++tried;
                std::cerr << language.code << " at " << seconds << " s: \"" << sentence << "\" -> \""
                          << result->text.get() << "\" (" << result->language.get() << ")\n";
            }
            const double wordErrorRate = double(errors) / double(total);
            std::cerr << language.code << " at " << seconds << " s: word error " << wordErrorRate << "\n";
            EXPECT_LE(wordErrorRate, language.maxLateWordErrorRate);
        }
        // Counted over all four places, 20 tries per language, so one wrong guess gives exactly
        // 0.95 and still passes. The word error above is limited at each place separately.
        EXPECT_GE(double(rightLanguage) / double(tried), 0.95);
    }
}

TEST_F(SpeechModel, ReadsALongFileWholeAndTheSameEveryTime) {
    // Pauses of 0.5-3 s between utterances, as in speech; the file runs over several windows.
    const std::vector<double> pauses = {0.5, 1.75, 3.0, 1.0, 2.5, 0.75, 2.0, 1.25, 3.0, 0.5, 1.5, 2.25, 1.0, 2.75, 0.5};
    for (const Language& language : languages()) {
        SCOPED_TRACE(language.code);
        // Half a second of silence before the first utterance.
        std::vector<float> audio(8000, 0.0f);
        std::vector<std::string> reference;
        // Runs one step further than the pauses, so 15 pauses separate 16 utterances. With ten
        // sentences the modulo starts again at the eleventh.
        for (size_t k = 0; k <= pauses.size(); ++k) {
            const std::string& sentence = language.sentences[k % language.sentences.size()];
            const auto spoken = voiced(speak(scratch, language.voice, sentence));
            audio.insert(audio.end(), spoken.begin(), spoken.end());
            // The last utterance has no entry in the list, so the condition both avoids reading
            // past it and adds 1 s of closing silence.
            audio.resize(audio.size() + size_t((k < pauses.size() ? pauses[k] : 1.0) * 16000), 0.0f);
            for (auto& w : words(sentence)) reference.push_back(w);
        }
        const DecodingOptions options({.language = std::string(language.code), .skipSpecialTokens = true});
        const auto once = engine->transcribeResult(audio, options);
        // The second run uses the same engine and input, so state carried over from the first
        // would show up as different words.
        const auto again = engine->transcribeResult(audio, options);
        ASSERT_NE(once, nullptr);
        ASSERT_NE(again, nullptr);
        const auto heard = words(once->text.get());
        std::cerr << language.code << " (" << audio.size() / 16000 << " s): \"" << once->text.get() << "\"\n";
        const double wordErrorRate = double(editDistance(reference, heard)) / double(reference.size());
        std::cerr << language.code << " long file: word error " << wordErrorRate << "\n";
        EXPECT_LE(wordErrorRate, language.maxLongWordErrorRate);
        EXPECT_EQ(words(again->text.get()), heard);
    }
}
