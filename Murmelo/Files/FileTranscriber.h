#pragma once
// One run over one file: opens a sample source at a position, cuts the stream into windows at quiet
// points, skips silent windows, raises quiet ones, hands each window to a FileDecoder, turns its
// segments into rows and reports every handled window. It stops at window boundaries when asked
// (pause or cancel) and always ends with an outcome that says where to resume.
//
// A decode failure skips that window (no rows, reported as not decoded); the third failure in a row
// ends the run, positioned at the first of them so that resuming decodes them again. Silent windows
// between failures neither count nor reset the count.
//
// Thread contract: run() blocks its caller (a worker thread) and is called once; onOpened and
// onWindow are called on that thread, one at a time, in window order. The Control may be used from
// any thread; a request takes effect before the next read or window, never in the middle of a decode.
#include "Murmelo/Files/FileDecoder.h"
#include "Murmelo/Files/FileSampleSource.h"
#include "MurmeloCore/Shared/Row.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace murmelo {

class FileTranscriber {
public:
    enum class Stop { pause, cancel };

    // The stop request, shared between the transcriber and its owner. Never withdrawn.
    class Control {
    public:
        // Unless a cancel is already set.
        void pause();
        void cancel();
        std::optional<Stop> requested() const;

    private:
        mutable std::mutex lock_;
        std::optional<Stop> value_;
    };

    struct Finished {
        int rows = 0; // rows reported by this run
        friend bool operator==(const Finished&, const Finished&) = default;
    };
    struct Paused {
        int64_t at = 0;
        friend bool operator==(const Paused&, const Paused&) = default;
    };
    struct Cancelled {
        int64_t at = 0;
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };
    struct Failed {
        int64_t at = 0;
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Stopped {
        int64_t at = 0;
        FileError error;
        friend bool operator==(const Stopped&, const Stopped&) = default;
    };
    struct ReaderFailed {
        int64_t at = 0;
        std::string message;
        friend bool operator==(const ReaderFailed&, const ReaderFailed&) = default;
    };
    using Outcome = std::variant<Finished, Paused, Cancelled, Failed, Stopped, ReaderFailed>;

    struct WindowSec {
        double max = 30;
        double cutFrom = 20;
    };
    // Local decoding: 30 s windows cut from 20 s on; cloud decoding: 120 s from 90 s.
    static WindowSec localWindows();
    static WindowSec cloudWindows();

    using Opener = std::function<std::unique_ptr<FileSampleSource>(int64_t fromSample)>;
    using Log = std::function<void(std::string_view)>;

    // A negative fromSample becomes 0, no languages become ["en"]; log absent: mrmLog.
    FileTranscriber(int64_t fromSample, std::vector<std::string> languages, Opener open,
                    std::shared_ptr<FileDecoder> decoder, WindowSec windowSec, bool cleanWhisperText, Log log = {});

    // Called once when the source is open.
    std::function<void()> onOpened;
    // Per handled window: its rows (possibly none), its end, and whether the decoder returned for it
    // (false for a silent or failed window).
    std::function<void(const std::vector<Row>& rows, int64_t done, bool decoded)> onWindow;

    Outcome run();

    const std::shared_ptr<Control>& control() const { return control_; }
    int64_t fromSample() const { return fromSample_; }
    const std::vector<std::string>& languages() const { return languages_; }

private:
    Outcome runOpen(FileSampleSource& source, int64_t& position, int64_t& runStart);

    const int64_t fromSample_;
    const std::vector<std::string> languages_;
    const Opener open_;
    const std::shared_ptr<FileDecoder> decoder_;
    const WindowSec windowSec_;
    const bool cleanWhisperText_;
    const Log log_;
    const std::shared_ptr<Control> control_ = std::make_shared<Control>();
};

} // namespace murmelo
