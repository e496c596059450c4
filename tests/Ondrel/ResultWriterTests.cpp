/*
 * Runs the subtitle and JSON writers against scratch folders and checks both the bytes they leave
 * on disk and the outcome they return. A write yields a variant that holds either a file URL or an
 * error, and pathOf turns the first kind into a plain path for reading back. The sample result
 * supplies the golden, round-trip and failure tests, so changing its figures means changing the
 * golden files too.
 */
#include "Ondrel/Pipeline/ResultWriter.h"

#include "Ondrel/Core/TranscriptionResult.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

using namespace ondrel;
using testsupport::ScratchFolder;
namespace fs = std::filesystem;

namespace {

const fs::path goldens = fs::path(MURMELO_SOURCE_DIR) / "tests" / "fixtures" / "ResultWriter";

// Derives the two outer tokens from the times in steps of 0.02 s, wrapped so that the index stays
// below 1500. An end of 3725.5 gives 186275, then 275 after the modulo, so token 50639.
TranscriptionSegment segment(int64_t id, float start, float end, std::string text,
                             std::optional<std::vector<WordTiming>> words = std::nullopt) {
    TranscriptionSegment s;
    s.id = id;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    s.tokens = {50364 + int64_t(start * 50) % 1500, 100 + id, 50364 + int64_t(end * 50) % 1500};
    // Must follow the tokens, whose ids become the keys. The values are binary fractions, so they
    // are exact as floats.
    s.tokenLogProbs = {{{s.tokens[0], -0.5f}}, {{s.tokens[1], -0.25f}}, {{s.tokens[2], -0.125f}}};
    s.avgLogprob = -0.25f;
    s.compressionRatio = 1.5f;
    s.noSpeechProb = 0.0625f;
    s.words = std::move(words);
    return s;
}

// A segment without words, one with words (an hour long), one with an empty word list.
TranscriptionResult sampleResult() {
    TranscriptionTimings timings;
    timings.pipelineStart = 100.5;
    timings.firstTokenTime = 101.25;
    timings.inputAudioSeconds = 3726;
    timings.fullPipeline = 12.5;
    timings.totalDecodingWindows = 125;
    return TranscriptionResult(
        " Hello there. Long one \u00c9 ok",
        {segment(0, 0.0f, 2.3f, " Hello there."),
         segment(1, 2.3f, 3725.5f, " Long one",
                 std::vector<WordTiming>{{" Long", {101}, 2.3f, 8.2f, 0.91f}, {" one", {102}, 8.2f, 3725.5f, 0.5f}}),
         segment(2, 3725.5f, 3726.0f, " \u00c9 ok", std::vector<WordTiming>{})},
        "en", timings, 3726.0f);
}

std::string pathOf(const ResultWriterOutcome& outcome) {
    if (const auto* error = std::get_if<ResultWriterError>(&outcome)) {
        ADD_FAILURE() << error->message;
        // ADD_FAILURE does not stop the test, so returning here keeps std::get below from throwing
        // on an error outcome.
        return {};
    }
    const std::string& url = std::get<std::string>(outcome);
    EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;
    return url.substr(7);
}

} // namespace

TEST(ResultWriter, FormatTimeTable) {
    struct Case {
        float seconds;
        bool hours;
        const char* marker;
        const char* text;
    };
    // The fraction decides the milliseconds. 2.3f is about 2.29999995, so its fraction times 1000
    // is 299.99995 and truncates to 299. 0.29f is about 0.28999999, but its product rounds up to
    // 290 in a 32-bit float, where double arithmetic would truncate to 289. NaN and infinity have
    // no integer value and are expected as zero.
    const Case cases[] = {
        {3725.5f, true, ",", "01:02:05,500"},
        {3725.5f, false, ".", "01:02:05.500"}, // hours shown because they are above 0
        {65.25f, false, ".", "01:05.250"},
        {2.3f, true, ",", "00:00:02,299"}, // truncated in 32-bit arithmetic
        {8.2f, false, ".", "00:08.199"},
        {0.29f, false, ".", "00:00.290"},
        {0.0f, false, ".", "00:00.000"},
        {59.5f, false, ".", "00:59.500"},
        {36000.0f, false, ".", "10:00:00.000"},
        {std::numeric_limits<float>::quiet_NaN(), true, ",", "00:00:00,000"},
        {std::numeric_limits<float>::infinity(), false, ".", "00:00.000"},
    };
    WriteSRT writer("/tmp");
    for (const auto& c : cases) {
        EXPECT_EQ(writer.formatTime(c.seconds, c.hours, c.marker), c.text) << c.seconds;
    }
    // A numbered cue shows the hours even at zero and uses a comma; the plain timing drops zero
    // hours and uses a dot.
    EXPECT_EQ(writer.formatSegment(3, 1.5f, 2.0f, " Hi"), "3\n00:00:01,500 --> 00:00:02,000\n Hi\n\n");
    EXPECT_EQ(writer.formatTiming(1.5f, 2.0f, " Hi"), "00:01.500 --> 00:02.000\n Hi\n\n");
}

TEST(ResultWriter, WritesGoldenFiles) {
    ScratchFolder folder;
    const TranscriptionResult result = sampleResult();
    struct Case {
        std::unique_ptr<ResultWriting> writer;
        const char* golden;
    };
    Case cases[] = {
        {std::make_unique<WriteSRT>(folder.path().string()), "golden.srt"},
        {std::make_unique<WriteVTT>(folder.path().string()), "golden.vtt"},
        {std::make_unique<WriteJSON>(folder.path().string()), "golden.json"},
    };
    for (auto& c : cases) {
        std::string path = pathOf(c.writer->write(result, "meeting"));
        EXPECT_EQ(fs::path(path).parent_path(), fs::absolute(folder.path()));
        EXPECT_EQ(fs::path(path).filename().string(), "meeting" + fs::path(c.golden).extension().string());
        EXPECT_EQ(ScratchFolder::read(path), ScratchFolder::read(goldens / c.golden)) << c.golden;
    }
    // Nothing but the three documents is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 3);
}

TEST(ResultWriter, JsonReadsBackAsTheResult) {
    ScratchFolder folder;
    const TranscriptionResult result = sampleResult();
    std::string path = pathOf(WriteJSON(folder.path().string()).write(result, "meeting"));
    TranscriptionResult back;
    // Only segments, text and seek time are compared below; a language or timing lost in the JSON
    // would go unnoticed here.
    from_json(platform::foundation::OrderedJson::parse(ScratchFolder::read(path)), back);
    EXPECT_EQ(back.segments.get(), result.segments.get());
    EXPECT_EQ(back.text.get(), result.text.get());
    EXPECT_EQ(back.seekTime.get(), result.seekTime.get());
}

TEST(ResultWriter, EmptyResultAndReplacedFile) {
    ScratchFolder folder;
    TranscriptionResult empty;
    // The old content makes the empty read below meaningful: it shows that the file was replaced,
    // not appended to or left alone.
    ScratchFolder::write(folder / "empty.srt", "old cues");
    EXPECT_EQ(ScratchFolder::read(pathOf(WriteSRT(folder.path().string()).write(empty, "empty"))), "");
    EXPECT_EQ(ScratchFolder::read(pathOf(WriteVTT(folder.path().string()).write(empty, "empty"))), "WEBVTT\n\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

TEST(ResultWriter, UrlIsPercentEncoded) {
    ScratchFolder folder;
    const std::string url =
        std::get<std::string>(WriteVTT(folder.path().string()).write(TranscriptionResult(), "my talk #1 \u00e9"));
    EXPECT_TRUE(fs::exists(folder / "my talk #1 \u00e9.vtt"));
    EXPECT_EQ(url.substr(url.rfind('/') + 1), "my%20talk%20%231%20%C3%A9.vtt");
}

TEST(ResultWriter, FailuresAreReturnedNotThrown) {
    ScratchFolder folder;
    fs::create_directories(folder / "inside");
    // The writer gets a subfolder so that "../escape" would land in the scratch folder, where the
    // check after the loop can look for it.
    WriteSRT writer((folder / "inside").string());
    // A base name never leaves the output folder.
    for (const char* name : {"../escape", "a/b", "", "/etc/passwd"}) {
        auto outcome = writer.write(sampleResult(), name);
        ASSERT_TRUE(std::holds_alternative<ResultWriterError>(outcome)) << name;
        EXPECT_NE(std::get<ResultWriterError>(outcome).message.find("Invalid file name"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(folder / "escape.srt"));

    auto missing = WriteVTT((folder / "missing").string()).write(sampleResult(), "talk");
    ASSERT_TRUE(std::holds_alternative<ResultWriterError>(missing));
    EXPECT_NE(std::get<ResultWriterError>(missing).message.find("open failed ("), std::string::npos);
}
