#pragma once
// The live engine that runs on this machine. It mixes the application's sound and the microphone
// into one stream (`Mixer`), cuts that stream into utterances by energy, and decodes each utterance
// with the one speech pipeline while it grows (interim rows, about once a second of new audio) and
// once more when it ends (the final row, same id). An utterance ends after 0.7 s of silence that
// follows speech, or at 15 s; a window without speech is trimmed to its last 0.5 s whenever it
// passes 2 s and is dropped without a row at its end.
//
// Thread contract: construct, append() and finish() on the session's queue, which holds every field;
// reports reach the delegate on that queue. Each decode runs on a thread of the engine's own (one at
// a time per engine) on a snapshot of the window, holds the decode lock from the language pick to
// the end of the transcribe call, and hops back to the queue; it keeps the engine alive until then,
// so hold the engine by std::shared_ptr.
//
// Failures: a failed transcribe call is logged ("whisper: transcribe failed ..."); the first one of
// the engine's life is also reported to the delegate as a non-fatal "failed" error. A failed final
// decode keeps the row's last interim text as its final text, so what was shown is not wiped.
#include "Murmelo/Live/AsyncLock.h"
#include "Murmelo/Live/TranscriptionEngine.h"
#include "MurmeloCore/Live/Mixer.h"
#include "MurmeloCore/Live/WhisperEngineRules.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {
class Ondrel;
}

namespace platform::dispatch {
class SerialQueue;
}

namespace murmelo {

class WhisperEngine final : public TranscriptionEngine, public std::enable_shared_from_this<WhisperEngine> {
public:
    using Pipeline = std::shared_ptr<ondrel::Ondrel>;
    using Queue = std::shared_ptr<platform::dispatch::SerialQueue>;
    using Work = std::function<void()>;

    struct Options {
        // The decode lock; absent: WhisperModel::shared().decodes.
        AsyncLock* decodes = nullptr;
        // Starts one decode; absent: on the engine's own decode thread.
        std::function<void(Work)> runDecode;
    };

    static constexpr int64_t sampleRate = 16000;
    static constexpr int64_t energyBlock = 1600;        // 0.1 s
    static constexpr size_t keptRms = 30;
    static constexpr float speechFloor = 0.004f;        // RMS; speech also needs 3 × the quietest kept
    static constexpr int64_t speechlessLimit = 32000;   // 2 s
    static constexpr int64_t speechlessKept = 8000;     // 0.5 s
    static constexpr int64_t endSilence = 11200;        // 0.7 s
    static constexpr int64_t maxUtterance = 240000;     // 15 s
    static constexpr int64_t interimStep = 16000;       // 1 s

    // Languages empty means ["en"]. Logs "whisper: languages " and the languages joined with ",".
    WhisperEngine(Pipeline pipe, Queue queue, std::vector<std::string> languages);
    WhisperEngine(Pipeline pipe, Queue queue, std::vector<std::string> languages, Options options);
    ~WhisperEngine() override;
    WhisperEngine(const WhisperEngine&) = delete;
    WhisperEngine& operator=(const WhisperEngine&) = delete;

    std::shared_ptr<EngineDelegate> delegate() const override;
    void setDelegate(std::weak_ptr<EngineDelegate> delegate) override;
    // On the queue. Ignored after finish().
    void append(std::span<const float> samples, Source source, int64_t offset) override;
    // On the queue. A second call does nothing.
    void finish() override;

    // The plain rules, also used by file transcription (see WhisperEngineRules).
    static std::vector<float> normalized(std::span<const float> samples) { return WhisperEngineRules::normalized(samples); }
    static std::string clean(std::string_view text) { return WhisperEngineRules::clean(text); }
    static std::vector<uint8_t> wav(std::span<const float> samples) { return WhisperEngineRules::wav(samples); }

    // The language to decode 16 kHz mono samples in: the known one when given; "en" without allowed
    // languages; the only one; with several, the allowed language the pipeline's detection rates
    // highest (the earlier on ties; the detection's log-probabilities are compared as
    // probabilities, a language it does not name counting 0). Detection reads the samples from "mrm-detect-<UUID>.wav",
    // created only for this call (exclusively, mode 0600) in $XDG_RUNTIME_DIR or else the temporary
    // folder, and removed before returning. Never fails: a failure is logged ("whisper: language
    // detection failed ...") and gives the first allowed language. Blocking; the caller holds the
    // decode lock.
    static std::string pickLanguage(ondrel::Ondrel& pipe, std::span<const float> samples,
                                    const std::vector<std::string>& languages, const std::optional<std::string>& known);

private:
    struct Decoded {
        std::string text;
        std::string language;
        std::optional<std::string> failure; // the transcribe call's error
    };

    void take(const Mixer::Piece& piece);
    void step(bool final);
    void decode(bool final);
    void decoded(const std::string& id, Source source, double start, double end, int64_t n, bool final, Decoded result);
    void reset(int64_t cut);
    void checkFinished();
    bool isSpeech(float rms) const;
    void examine(std::span<const float> samples, bool keep);
    template <typename Report>
    void report(Report&& report) const;
    // Language pick, transcribe and clean-up; never throws.
    static Decoded decode(ondrel::Ondrel& pipe, const std::vector<float>& samples,
                          const std::vector<std::string>& languages, const std::optional<std::string>& known);

    const Pipeline pipe_;
    const Queue queue_;
    const std::vector<std::string> languages_;
    AsyncLock& decodes_;
    std::unique_ptr<platform::dispatch::SerialQueue> decoder_; // when no runDecode is given
    std::function<void(Work)> runDecode_;

    mutable std::mutex delegateLock_;
    std::weak_ptr<EngineDelegate> delegate_;

    // On the queue.
    std::optional<std::string> windowLang_;
    std::deque<float> recentRms_;
    Mixer mixer_;
    std::vector<float> window_;
    int64_t windowStart_ = 0;
    std::map<Source, float> energy_;
    std::string rowId_;
    bool hasSpeech_ = false;
    int64_t silentTail_ = 0;
    bool decoding_ = false;
    int64_t decodedCount_ = 0;
    bool finishing_ = false;
    bool finishedSent_ = false;
    std::optional<std::string> interimText_; // the current row's last interim text
    bool failureReported_ = false;
};

} // namespace murmelo
