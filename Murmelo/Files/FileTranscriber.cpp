/*
 * Runs one file from a start sample to an outcome: blocks read from the source go into a
 * WindowCutter, and each window it yields is skipped as silent or decoded, turned into rows and
 * reported through onWindow. run() opens the source and guards its closing, while runOpen() holds
 * the loop. Two positions are carried through it: position, the end of the last reported window,
 * and runStart, which stays at the first window of a streak of failures. A requested stop or a
 * reader failure resumes at position; the other early endings resume from the start of that
 * streak.
 */
#include "Murmelo/Files/FileTranscriber.h"

#include "Murmelo/Shared/AppLog.h"
#include "MurmeloCore/Files/FileRows.h"
#include "MurmeloCore/Files/WindowCutter.h"
#include "MurmeloCore/Live/WhisperEngineRules.h"
#include "MurmeloCore/Shared/DashCleanup.h"

#include <cmath>
#include <utility>

namespace murmelo {

namespace {

constexpr double silenceSliceSec = 30;

// Whole seconds for the log, with the fraction dropped: 40000 samples give "2".
std::string whole(int64_t samples) { return std::to_string(samples / 16000); }

} // namespace

void FileTranscriber::Control::pause() {
    std::lock_guard guard(lock_);
    // A cancel outranks a pause in whichever order the two arrive, because cancel() overwrites
    // without looking.
    if (value_ != Stop::cancel) value_ = Stop::pause;
}

void FileTranscriber::Control::cancel() {
    std::lock_guard guard(lock_);
    value_ = Stop::cancel;
}

std::optional<FileTranscriber::Stop> FileTranscriber::Control::requested() const {
    std::lock_guard guard(lock_);
    return value_;
}

FileTranscriber::WindowSec FileTranscriber::localWindows() { return {WindowCutter::maxSec, WindowCutter::cutFromSec}; }
FileTranscriber::WindowSec FileTranscriber::cloudWindows() {
    return {WindowCutter::cloudMaxSec, WindowCutter::cloudCutFromSec};
}

FileTranscriber::FileTranscriber(int64_t fromSample, std::vector<std::string> languages, Opener open,
                                 std::shared_ptr<FileDecoder> decoder, WindowSec windowSec, bool cleanWhisperText, Log log)
    : fromSample_(std::max<int64_t>(fromSample, 0)),
      languages_(languages.empty() ? std::vector<std::string>{"en"} : std::move(languages)),
      open_(std::move(open)),
      decoder_(std::move(decoder)),
      windowSec_(windowSec),
      cleanWhisperText_(cleanWhisperText),
      log_(log ? std::move(log) : Log([](std::string_view line) { mrmLog(line); })) {}

namespace {

FileTranscriber::Outcome stopAt(FileTranscriber::Stop stop, int64_t at) {
    if (stop == FileTranscriber::Stop::cancel) return FileTranscriber::Cancelled{at};
    return FileTranscriber::Paused{at};
}

// Stops the source on every way out.
struct SourceStopper {
    FileSampleSource& source;
    // Destructors are noexcept by default, so an exception leaving stop() here would end the
    // program.
    ~SourceStopper() {
        try {
            source.stop();
        } catch (...) {
        }
    }
};

} // namespace

FileTranscriber::Outcome FileTranscriber::run() {
    // A request made before the run starts ends it without opening the file, and onOpened is not
    // called.
    if (auto stop = control_->requested()) return stopAt(*stop, fromSample_);
    std::unique_ptr<FileSampleSource> source;
    try {
        source = open_(fromSample_);
        if (!source) return ReaderFailed{fromSample_, "no sample source"};
    } catch (const std::exception& error) {
        return ReaderFailed{fromSample_, error.what()};
    } catch (...) {
        return ReaderFailed{fromSample_, "unknown error"};
    }
    SourceStopper stopper{*source};
    // Both live here and go to runOpen() by reference, so that runStart is still readable in the
    // handlers below after an exception has unwound the loop.
    int64_t position = fromSample_;
    int64_t runStart = fromSample_;
    try {
        return runOpen(*source, position, runStart);
    } catch (const std::exception& error) {
        // Not a decode or read failure (those are handled inside): resume where nothing is lost.
        return Failed{runStart, error.what()};
    } catch (...) {
        return Failed{runStart, "unknown error"};
    }
}

FileTranscriber::Outcome FileTranscriber::runOpen(FileSampleSource& source, int64_t& position, int64_t& runStart) {
    if (onOpened) onOpened();
    WindowCutter cutter(fromSample_, windowSec_.max, windowSec_.cutFrom);
    int failures = 0;
    std::optional<int64_t> failureStart; // offset of the first window of the failures in a row
    int rows = 0;
    // onWindow runs before the positions move, so if it throws, runStart still covers this window.
    // After a failed window from 0 to 30 s, position is 480000 but runStart stays 0.
    auto report = [&](const std::vector<Row>& windowRows, const AudioWindow& window, bool decoded) {
        if (onWindow) onWindow(windowRows, window.end(), decoded);
        position = window.end();
        runStart = failureStart.value_or(position);
    };

    while (true) {
        if (auto stop = control_->requested()) return stopAt(*stop, position);
        std::optional<std::vector<float>> block;
        try {
            block = source.next();
        } catch (const std::exception& error) {
            // Samples read but still waiting in the cutter are lost with it, so the resume point
            // is the last reported window's end, not how far the reader got.
            return ReaderFailed{position, error.what()};
        } catch (...) {
            return ReaderFailed{position, "unknown error"};
        }
        std::vector<AudioWindow> windows;
        // An empty block is still a block; only a missing one means the end of the audio, when the
        // cutter gives up its remainder.
        if (block) {
            windows = cutter.append(*block);
        } else if (auto last = cutter.flush()) {
            windows.push_back(std::move(*last));
        }

        for (AudioWindow& window : windows) {
            // Asked again here because one block can complete several windows.
            if (auto stop = control_->requested()) return stopAt(*stop, position);
            runStart = failureStart.value_or(window.offset);
            // The failure streak is left alone: failures at 0, 60 and 90 s with silence at 30 s
            // still end the run, at 0.
            if (FileAudio::isSilent(window.samples, silenceSliceSec)) {
                report({}, window, false);
                continue;
            }
            // The gain is applied to a copy, so the window passed to FileRows::rows below keeps
            // its original samples.
            std::vector<float> samples = window.samples;
            if (const auto gain = FileAudio::gain(samples)) {
                for (float& x : samples) x *= *gain;
            }
            FileDecoder::Result result;
            std::optional<std::string> failure;
            // FileStop and RecognitionChanged need their own handlers ahead of the general ones,
            // or they would count as decode failures and the window would be skipped.
            try {
                result = decoder_->decode(samples, languages_);
            } catch (const FileStop& stop) {
                log_("file: the cloud stopped the file at " + whole(window.offset) + " s (" + stop.error().rawValue() + ")");
                return Stopped{runStart, stop.error()};
            } catch (const RecognitionChanged&) {
                // Ends as a pause although nobody asked for one, and goes back over failed windows
                // just before this one.
                return Paused{runStart};
            } catch (const std::exception& error) {
                failure = error.what();
            } catch (...) {
                failure = "unknown error";
            }
            if (failure) {
                ++failures;
                if (!failureStart) failureStart = window.offset;
                log_("file: window at " + whole(window.offset) + " s could not be decoded (" + std::to_string(failures) +
                     " in a row): " + *failure);
                // Returns before reporting, so the third window never reaches onWindow. Failures
                // at 60, 90 and 120 s give a resume point of 960000.
                if (failures >= 3) return Failed{*failureStart, *failure};
                report({}, window, false);
                continue;
            }
            // Failed windows before this one now stay skipped, since runStart moves past them.
            failures = 0;
            failureStart.reset();
            for (WindowSegment& segment : result.segments) {
                if (cleanWhisperText_) segment.text = WhisperEngineRules::clean(segment.text);
                segment.text = Dashes::noEmDash(segment.text, result.language);
            }
            // Sixteen samples make a millisecond, so a window at sample 480000 starts at 30000 ms.
            const auto windowRows = FileRows::rows(result.segments, window, window.offset / 16);
            rows += static_cast<int>(windowRows.size());
            report(windowRows, window, true);
        }
        // Checked after the window loop so that the flushed remainder is handled first.
        if (!block) return Finished{rows};
    }
}

} // namespace murmelo
