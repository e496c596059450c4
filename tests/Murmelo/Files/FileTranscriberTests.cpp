// One run over a file with a scripted source and decoder: silent and quiet windows, failures in a
// row, the errors that stop or pause a file, pause and cancel at window boundaries, reader failures,
// the rows and their ids, and the source stopped on every way out.
#include "Murmelo/Files/FileTranscriber.h"

#include "support/FakeFileTranscription.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace murmelo;
using testsupport::ScriptedAudio;
using testsupport::ScriptedDecoder;

namespace {

// Positions such as `done` and `from` count samples of the whole file at this rate, so 20 s is
// 320000 and the local cut at 20.125 s is 322000.
constexpr int64_t rate = 16000;

// Where the level is the same everywhere, every local window is cut at cutFrom + 0.125 s (20.125 s).
std::vector<float> loud(double seconds, float level = 0.1f) { return std::vector<float>(size_t(seconds * rate), level); }
// Windows of exactly 20 s, wherever the quiet is.
constexpr FileTranscriber::WindowSec fixed20{20, 20};

// What one `onWindow` call handed over, copied because the rows arrive by reference. `done` is the
// file position just past the window. `decoded` is false both for a silent window and for one
// whose decode failed, and in both cases the window is still reported, so the saved position moves
// on.
struct Reported {
    std::vector<Row> rows;
    int64_t done;
    bool decoded;
};

// Script and recorder for a run. The audio and decoder settings may be changed after `make`, as
// long as it is before `run`, because the transcriber works with the harness's own decoder through
// the shared pointer.
struct Harness {
    ScriptedAudio audio;
    std::shared_ptr<ScriptedDecoder> decoder = std::make_shared<ScriptedDecoder>();
    std::vector<Reported> windows;
    std::vector<std::string> log;
    int opened = 0;

    // The log and the two callbacks capture the harness by address, so it has to stay in place and
    // outlive the transcriber it makes.
    std::unique_ptr<FileTranscriber> make(int64_t from = 0, std::vector<std::string> languages = {"en"},
                                          bool clean = true, FileTranscriber::WindowSec windowSec = FileTranscriber::localWindows()) {
        auto t = std::make_unique<FileTranscriber>(from, std::move(languages), audio.opener(), decoder, windowSec, clean,
                                                   [this](std::string_view line) { log.emplace_back(line); });
        t->onOpened = [this] { ++opened; };
        t->onWindow = [this](const std::vector<Row>& rows, int64_t done, bool decoded) {
            windows.push_back({rows, done, decoded});
        };
        return t;
    }
};

// The return type only matches the scripts around it: the call never returns. The message comes
// back in the log line and in the `Failed` outcome, where the tests look for it.
FileDecoder::Result fail(const char* message) { throw std::runtime_error(message); }

} // namespace

// Starting exactly at the end (sample 160000 of 160000) is a finished file, not an error. The
// source is still opened once, so it also has to be stopped once.
TEST(FileTranscriber, EmptyFileFinishesWithoutWindows) {
    Harness run;
    run.audio.samples = loud(10);
    auto t = run.make(10 * rate); // nothing from here on
    EXPECT_EQ(t->run(), FileTranscriber::Outcome(FileTranscriber::Finished{0}));
    EXPECT_TRUE(run.windows.empty());
    EXPECT_EQ(run.opened, 1);
    EXPECT_EQ(run.audio.stops, 1);
}

// A negative start is moved to 0, and an empty language list becomes English, so a run has a valid
// position and at least one language.
TEST(FileTranscriber, DefaultsForPositionAndLanguages) {
    Harness run;
    auto t = run.make(-5, {});
    EXPECT_EQ(t->fromSample(), 0);
    EXPECT_EQ(t->languages(), std::vector<std::string>{"en"});
}

TEST(FileTranscriber, SilentWindowsAreSkippedAndQuietOnesRaised) {
    Harness run;
    // 20 s of speech at peak 0.01, 20 s of zeros, then 10 s at peak 0.6.
    run.audio.samples = loud(20, 0.01f);
    // Exact zeros make this window silent: it must not reach the decoder, which is why three
    // windows give only two decoder calls below.
    const auto zeros = loud(20, 0.0f);
    run.audio.samples.insert(run.audio.samples.end(), zeros.begin(), zeros.end());
    const auto strong = loud(10, 0.6f);
    run.audio.samples.insert(run.audio.samples.end(), strong.begin(), strong.end());
    // 320000 is not a multiple of 7000, so the window boundaries fall inside a block and the
    // samples left over must carry into the next window.
    run.audio.blockSize = 7000;

    auto t = run.make(0, {"en"}, true, fixed20);
    // The number in `Finished` counts rows, not windows: the two decoded windows bring one row
    // each, and the silent one brings none.
    EXPECT_EQ(t->run(), FileTranscriber::Outcome(FileTranscriber::Finished{2}));
    const auto calls = run.decoder->calls();
    ASSERT_EQ(calls.size(), 2u);
    // Quiet audio is raised by a limited factor: 0.01 times 20 gives 0.2, while a factor of 50
    // would have given 0.5.
    EXPECT_FLOAT_EQ(calls[0].peak, 0.2f); // gain 20, not 50
    EXPECT_FLOAT_EQ(calls[1].peak, 0.6f); // no gain
    ASSERT_EQ(run.windows.size(), 3u);
    EXPECT_TRUE(run.windows[0].decoded);
    EXPECT_EQ(run.windows[0].done, 320000);
    EXPECT_FALSE(run.windows[1].decoded);
    EXPECT_TRUE(run.windows[1].rows.empty());
    EXPECT_EQ(run.windows[1].done, 640000);
    EXPECT_TRUE(run.windows[2].decoded);
    // The last window is whatever remains when the source ends, here 10 s, and its end is the end
    // of the file: 50 s, or 800000 samples.
    EXPECT_EQ(run.windows[2].done, int64_t(run.audio.samples.size()));
    // Rows refer to the file: the second decoded window starts at 40 s.
    ASSERT_EQ(run.windows[2].rows.size(), 1u);
    // The id is the window's start in the file in milliseconds, then the row's number within the
    // window: 640000 samples are 40 s, so `f40000`, and the first row is `-0`.
    EXPECT_EQ(run.windows[2].rows[0].id, "f40000-0");
    EXPECT_DOUBLE_EQ(run.windows[2].rows[0].start, 40);
}

// The third failure in a row ends the file. A decoded window starts the count again, while a
// silent one neither adds to it nor clears it. The failure position is the first failed window of
// the row, so that starting again there covers the whole stretch.
TEST(FileTranscriber, CountsFailuresInARowAndResumesAtTheFirst) {
    // Windows of 20 s; S marks a silent window, F a failed decode, D a decoded one.
    struct Case {
        std::string plan;
        std::string outcome; // "finished" or "failed@<window>"
        std::vector<bool> decoded; // of the windows reported
    };
    // In `DFSFSSF` the failures are windows 1, 3 and 6. The silent windows between them do not
    // break the row, so the file fails at window 1. Six windows are reported, because the one
    // whose failure ends the run is not.
    const std::vector<Case> cases = {
        {"FFDFFD", "finished", {false, false, true, false, false, true}},
        {"FFSF", "failed@0", {false, false, false}},
        {"DFSFSSF", "failed@1", {true, false, false, false, false, false}},
        {"FFF", "failed@0", {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        Harness run;
        // One entry for each decoder call, not for each window: silent windows never get that far.
        // `DFSFSSF` has seven windows but only four entries, and `index` in the script below
        // counts the same way.
        std::vector<bool> fails;
        for (char w : c.plan) {
            const auto part = loud(20, w == 'S' ? 0.0f : 0.1f);
            run.audio.samples.insert(run.audio.samples.end(), part.begin(), part.end());
            if (w != 'S') fails.push_back(w == 'F');
        }
        run.decoder->script = [&](size_t index, std::span<const float>) -> FileDecoder::Result {
            if (fails.at(index)) fail("pipeline broke");
            return {"en", {{0, 1, "ok"}}};
        };
        const auto outcome = run.make(0, {"en"}, true, fixed20)->run();
        if (c.outcome == "finished") {
            EXPECT_TRUE(std::holds_alternative<FileTranscriber::Finished>(outcome));
        } else {
            // The prefix `failed@` is seven characters long, so what follows is the window number.
            // Window 1 starts at 1 × 320000 samples.
            const int64_t at = std::stoi(c.outcome.substr(7)) * 320000;
            EXPECT_EQ(outcome, FileTranscriber::Outcome(FileTranscriber::Failed{at, "pipeline broke"}));
        }
        std::vector<bool> decoded;
        for (const auto& w : run.windows) decoded.push_back(w.decoded);
        EXPECT_EQ(decoded, c.decoded);
        // Holds for both outcomes: a failed file must release its source just as a finished one
        // does.
        EXPECT_EQ(run.audio.stops, 1);
    }
}

// A single failure does not end the file, but it leaves one line with the window's start, the
// count in a row and the error's message. The windows decoded after it add nothing to the log.
TEST(FileTranscriber, LogsEachFailedWindow) {
    Harness run;
    run.audio.samples = loud(60);
    run.decoder->script = [](size_t index, std::span<const float>) -> FileDecoder::Result {
        if (index == 0) fail("no model");
        return {"en", {}};
    };
    run.make()->run();
    ASSERT_EQ(run.log.size(), 1u);
    EXPECT_EQ(run.log[0], "file: window at 0 s could not be decoded (1 in a row): no model");
}

// These two errors end the run at once, without waiting for three failures. The position goes back
// to the first window of the current row of failures, 322000, and not to the window that threw,
// 644000. Otherwise a later run would skip window 1, which was never decoded.
TEST(FileTranscriber, StopAndRecognitionChangeEndTheRunAtItsStart) {
    struct Case {
        std::string name;
        std::function<void()> third; // what the third decode throws
        FileTranscriber::Outcome outcome;
    };
    // Windows 0 decoded, 1 failed, 2 throws: the run start is window 1.
    const std::vector<Case> cases = {
        {"stop", [] { throw FileStop(FileError(FileError::Case::offline)); },
         FileTranscriber::Stopped{322000, FileError(FileError::Case::offline)}},
        {"recognition", [] { throw RecognitionChanged(); }, FileTranscriber::Paused{322000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness run;
        run.audio.samples = loud(100);
        run.decoder->script = [&](size_t index, std::span<const float>) -> FileDecoder::Result {
            if (index == 1) fail("glitch");
            if (index == 2) c.third();
            return {"en", {}};
        };
        EXPECT_EQ(run.make()->run(), c.outcome);
        // The third decode was tried, but its window is not reported: only windows 0 and 1 reach
        // `onWindow`.
        EXPECT_EQ(run.decoder->calls().size(), 3u);
        EXPECT_EQ(run.windows.size(), 2u);
        EXPECT_EQ(run.audio.stops, 1);
        if (c.name == "stop") {
            // The log names the window that was being decoded, which starts at 40.25 s and is
            // printed as 40, while the outcome carries the earlier restart position.
            EXPECT_EQ(run.log.back(), "file: the cloud stopped the file at 40 s (offline)");
        }
    }
}

// The request arrives in the middle of decoding window 1. That work is kept: the run ends only
// after the window is reported, at 2 × 322000 = 644000 samples, so nothing has to be decoded
// twice.
TEST(FileTranscriber, PauseAndCancelTakeEffectAfterTheWindowBeingDecoded) {
    for (auto stop : {FileTranscriber::Stop::pause, FileTranscriber::Stop::cancel}) {
        Harness run;
        run.audio.samples = loud(100);
        auto t = run.make();
        // Set after `make` because the script needs `t` to reach the control.
        run.decoder->script = [&](size_t index, std::span<const float>) -> FileDecoder::Result {
            if (index == 1) stop == FileTranscriber::Stop::pause ? t->control()->pause() : t->control()->cancel();
            return {"en", {{0, 1, "window " + std::to_string(index)}}};
        };
        const auto outcome = t->run();
        if (stop == FileTranscriber::Stop::pause) {
            EXPECT_EQ(outcome, FileTranscriber::Outcome(FileTranscriber::Paused{644000}));
        } else {
            EXPECT_EQ(outcome, FileTranscriber::Outcome(FileTranscriber::Cancelled{644000}));
        }
        ASSERT_EQ(run.windows.size(), 2u); // the window being decoded was completed and reported
        EXPECT_EQ(run.windows[1].rows.at(0).text, "window 1");
        EXPECT_EQ(run.audio.stops, 1);
    }
}

// A request made before `run` is honoured before the source is opened, and the outcome gives back
// the start position unchanged. A pause that follows a cancel does not replace it.
TEST(FileTranscriber, AStopRequestedBeforeRunOpensNothing) {
    Harness run;
    run.audio.samples = loud(40);
    auto t = run.make(16000);
    t->control()->cancel();
    t->control()->pause(); // a cancel is final
    EXPECT_EQ(t->control()->requested(), FileTranscriber::Stop::cancel);
    EXPECT_EQ(t->run(), FileTranscriber::Outcome(FileTranscriber::Cancelled{16000}));
    EXPECT_EQ(run.audio.opened, 0);
    EXPECT_EQ(run.opened, 0);

    Harness paused;
    auto p = paused.make(16000);
    p->control()->pause();
    EXPECT_EQ(p->run(), FileTranscriber::Outcome(FileTranscriber::Paused{16000}));
    EXPECT_EQ(paused.audio.opened, 0);
}

// A reader error is reported at the end of the last reported window, or at the start position if
// there is none. Samples read beyond that point are dropped, because a later run reads them again.
TEST(FileTranscriber, ReaderFailures) {
    Harness cannotOpen;
    cannotOpen.audio.failOpen = true;
    EXPECT_EQ(cannotOpen.make(32000)->run(), FileTranscriber::Outcome(FileTranscriber::ReaderFailed{32000, "cannot open"}));
    EXPECT_EQ(cannotOpen.opened, 0);
    // A source that failed to open must not be stopped, unlike one that breaks while being read,
    // as below.
    EXPECT_EQ(cannotOpen.audio.stops, 0); // nothing was open

    Harness midFile;
    midFile.audio.samples = loud(60);
    midFile.audio.failAtBlock = 35; // after the first window (20.125 s) was handed out
    EXPECT_EQ(midFile.make()->run(), FileTranscriber::Outcome(FileTranscriber::ReaderFailed{322000, "read failed"}));
    EXPECT_EQ(midFile.windows.size(), 1u);
    EXPECT_EQ(midFile.audio.stops, 1);
}

TEST(FileTranscriber, RowsAreCleanedAndNamedAfterTheirWindow) {
    Harness run;
    run.audio.samples = loud(45);
    run.decoder->script = [](size_t index, std::span<const float>) -> FileDecoder::Result {
        // Each segment tries one rule: a timestamp token is removed from the text, a sound tag on
        // its own drops the whole segment, an em dash becomes an en dash, and times beyond the
        // audio are pulled back to its end.
        if (index == 0) return {"en", {{0, 2, "<|0.00|> hello there"}, {2, 3, "[music]"}, {3, 4, "a — b"}, {25, 40, "past the end"}}};
        return {"en", {}};
    };
    auto t = run.make(320000); // resumed at 20 s
    EXPECT_EQ(t->run(), FileTranscriber::Outcome(FileTranscriber::Finished{3}));
    ASSERT_EQ(run.windows.size(), 1u); // 25 s left: one window from the flush
    const auto& rows = run.windows[0].rows;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "f20000-0");
    EXPECT_EQ(rows[0].text, "hello there");
    EXPECT_DOUBLE_EQ(rows[0].start, 20);
    // Numbers are given to the rows that remain, so the dropped `[music]` leaves no gap between
    // `-0` and `-1`.
    EXPECT_EQ(rows[1].id, "f20000-1");
    EXPECT_EQ(rows[1].text, "a – b");
    EXPECT_EQ(rows[2].id, "f20000-2");
    // The segment's 25 to 40 s in the window would be 45 to 60 s in the file, which is 45 s long.
    // Both ends become 45 and the row stays, with no duration.
    EXPECT_DOUBLE_EQ(rows[2].start, 45);
    EXPECT_DOUBLE_EQ(rows[2].end, 45);

    // Without the Whisper clean-up (cloud decoding) the texts stay.
    Harness cloud;
    cloud.audio.samples = loud(5);
    cloud.decoder->script = [](size_t, std::span<const float>) -> FileDecoder::Result { return {"en", {{0, 1, "[music]"}}}; };
    cloud.make(0, {"en"}, false)->run();
    EXPECT_EQ(cloud.windows.at(0).rows.at(0).text, "[music]");
}

// Splits one file between two transcribers at the paused position and compares their rows with
// those of an unbroken run. This works only if cuts and ids depend on the position in the file and
// not on where the run began.
TEST(FileTranscriber, ResumingAtAReportedPositionRepeatsAndLosesNothing) {
    Harness whole;
    // Level changes so that cuts differ from window to window.
    for (int k = 0; k < 8; ++k) {
        const auto part = loud(7.3 + k, 0.05f + 0.01f * float(k));
        whole.audio.samples.insert(whole.audio.samples.end(), part.begin(), part.end());
    }
    // The text must depend on the samples alone: the decoder index starts from 0 again in the
    // resumed run. The first sample's level goes into the text, so 0.5 gives `level 500`, and a
    // window that began at another level would show up.
    auto script = [](size_t, std::span<const float> samples) -> FileDecoder::Result {
        return {"en", {{0, 1, "level " + std::to_string(int(std::lround(samples[0] * 1000)))}, {5, 6, "more"}}};
    };
    whole.decoder->script = script;
    whole.make()->run();

    Harness first;
    first.audio.samples = whole.audio.samples;
    first.decoder->script = script;
    auto t = first.make();
    first.make(); // a second transcriber does not share the control
    // Wraps the same script, so the pause during the second window changes nothing in the rows
    // themselves.
    first.decoder->script = [&](size_t index, std::span<const float> samples) {
        if (index == 1) t->control()->pause();
        return script(index, samples);
    };
    const auto paused = t->run();
    ASSERT_TRUE(std::holds_alternative<FileTranscriber::Paused>(paused));
    Harness second;
    second.audio.samples = whole.audio.samples;
    second.decoder->script = script;
    second.make(std::get<FileTranscriber::Paused>(paused).at)->run();

    std::vector<std::string> resumed, once;
    for (const Harness* r : {&first, &second})
        for (const auto& w : r->windows)
            for (const auto& row : w.rows) resumed.push_back(row.id + " " + row.text + " " + std::to_string(row.start));
    for (const auto& w : whole.windows)
        for (const auto& row : w.rows) once.push_back(row.id + " " + row.text + " " + std::to_string(row.start));
    // The ids and starts are file positions, so rows from separate runs can be compared directly.
    // A repeated, missing or reordered row makes the lists differ.
    EXPECT_EQ(resumed, once);
    // Two empty lists would be equal too. At two rows a window, more than four rows also means
    // that the file goes on after the two windows decoded before the pause.
    EXPECT_GT(once.size(), 4u);
}
