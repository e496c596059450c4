/*
 * Turns a live stream of samples into rows by cutting it into utterances at silences and decoding
 * each one, first provisionally and then finally. append() adds mixed audio to one window and
 * step() decides whether to decode, drop or wait. decode() hands a copy to another queue, and
 * decoded() takes the result back on the session queue and steps again. Window state is touched on
 * the session queue only, and decoding_ keeps a single decode in flight. After finish() the same
 * path empties the window and reports the end once.
 */
#include "Murmelo/Live/WhisperEngine.h"

#include "Murmelo/Live/WhisperModel.h"
#include "Murmelo/Shared/AppLog.h"
#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Pipeline/Ondrel.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Foundation/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace murmelo {

namespace {

std::string newRowId() {
    return platform::foundation::UUID::random().string();
}

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string systemFailure(const char* call) {
    const int error = errno;
    return std::string(call) + " failed (" + std::to_string(error) + ": " + std::strerror(error) + ")";
}

// $XDG_RUNTIME_DIR is private to the user; the temporary folder may be shared with others.
std::filesystem::path detectionFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return runtime;
    return std::filesystem::temp_directory_path();
}

// Creates the file (never opens one that exists or a link) and writes the bytes. Whatever was
// created is removed again by the caller's guard.
void writeNewFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, bool& created) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(systemFailure("open"));
    // Set before the first write, so that the guard also removes a file whose write failed
    // halfway.
    created = true;
    size_t done = 0;
    while (done < bytes.size()) {
        // write() may take fewer bytes than asked; the loop goes on from there, and an interrupted
        // call is repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The text is made before close(), which may change errno.
            const std::string failure = systemFailure("write");
            ::close(fd);
            throw std::runtime_error(failure);
        }
        done += size_t(n);
    }
    if (::close(fd) != 0) throw std::runtime_error(systemFailure("close"));
}

} // namespace

WhisperEngine::WhisperEngine(Pipeline pipe, Queue queue, std::vector<std::string> languages)
    : WhisperEngine(std::move(pipe), std::move(queue), std::move(languages), Options{}) {}

WhisperEngine::WhisperEngine(Pipeline pipe, Queue queue, std::vector<std::string> languages, Options options)
    : pipe_(std::move(pipe)),
      queue_(std::move(queue)),
      languages_(languages.empty() ? std::vector<std::string>{"en"} : std::move(languages)),
      decodes_(options.decodes ? *options.decodes : WhisperModel::shared().decodes),
      runDecode_(std::move(options.runDecode)),
      rowId_(newRowId()) {
    if (!runDecode_) {
        // Without a given runDecode the engine decodes on a queue of its own, so a slow decode
        // does not hold up append() on the session queue.
        decoder_ = std::make_unique<platform::dispatch::SerialQueue>("mrm.whisper");
        runDecode_ = [decoder = decoder_.get()](Work work) { decoder->async(std::move(work)); };
    }
    std::string joined;
    for (const auto& language : languages_) joined += (joined.empty() ? "" : ",") + language;
    mrmLog("whisper: languages " + joined);
}

WhisperEngine::~WhisperEngine() = default;

std::shared_ptr<EngineDelegate> WhisperEngine::delegate() const {
    std::lock_guard guard(delegateLock_);
    return delegate_.lock();
}

void WhisperEngine::setDelegate(std::weak_ptr<EngineDelegate> delegate) {
    std::lock_guard guard(delegateLock_);
    delegate_ = std::move(delegate);
}

template <typename Report>
void WhisperEngine::report(Report&& report) const {
    if (auto target = delegate()) report(*target);
}

// ---- feeding

void WhisperEngine::append(std::span<const float> samples, Source source, int64_t offset) {
    if (finishing_) return;
    if (auto piece = mixer_.add(samples, source, offset)) {
        take(*piece);
        step(false);
    }
}

// Takes what the mixer still holds before closing the input. With a decode running, step() does
// nothing here and decoded() carries the rest through; with nothing left to decode,
// checkFinished() reports the end at once.
void WhisperEngine::finish() {
    if (finishing_) return;
    if (auto piece = mixer_.mix(true)) take(*piece);
    finishing_ = true;
    step(true);
    checkFinished();
}

// Compares a block with the quietest recent one, taken as the background. With a quietest RMS of
// 0.02 the block must exceed 0.06, or speechFloor if that is higher. Without recent values the
// block is compared with itself and is not speech.
bool WhisperEngine::isSpeech(float rms) const {
    const float quietest = recentRms_.empty() ? rms : *std::min_element(recentRms_.begin(), recentRms_.end());
    return rms > std::max(3.0f * quietest, speechFloor);
}

// Walks the samples in blocks of 0.1 s (the last may be shorter); with keep, each block's RMS joins
// the recent ones before it is judged.
void WhisperEngine::examine(std::span<const float> samples, bool keep) {
    for (size_t at = 0; at < samples.size(); at += energyBlock) {
        const auto block = samples.subspan(at, std::min<size_t>(energyBlock, samples.size() - at));
        double sum = 0;
        for (float x : block) sum += double(x) * double(x);
        const float rms = float(std::sqrt(sum / double(block.size())));
        if (keep) {
            recentRms_.push_back(rms);
            while (recentRms_.size() > keptRms) recentRms_.pop_front();
        }
        if (isSpeech(rms)) {
            hasSpeech_ = true;
            silentTail_ = 0;
        } else {
            silentTail_ += int64_t(block.size());
        }
    }
}

void WhisperEngine::take(const Mixer::Piece& piece) {
    if (window_.empty()) windowStart_ = piece.offset;
    window_.insert(window_.end(), piece.samples.begin(), piece.samples.end());
    for (const auto& [source, e] : piece.energy) energy_[source] += e;
    examine(piece.samples, true);
    // A long stretch without speech is cut to its newest speechlessKept samples, so the window
    // stays bounded and the onset of the next word is kept. windowStart_ moves by the same count
    // to keep row times right. This does not happen during a decode, since decoding needs
    // hasSpeech_ and reset() alone clears it.
    if (!hasSpeech_ && int64_t(window_.size()) > speechlessLimit) {
        const int64_t dropped = int64_t(window_.size()) - speechlessKept;
        windowStart_ += dropped;
        window_.erase(window_.begin(), window_.begin() + dropped);
        energy_.clear();
        decodedCount_ = 0;
    }
}

// ---- windowing

void WhisperEngine::step(bool final) {
    if (decoding_) return; // the running decode steps again when it completes
    const int64_t n = int64_t(window_.size());
    // An utterance ends at finish(), after endSilence samples of quiet behind speech, or at
    // maxUtterance even in the middle of speech. A window without speech is dropped undecoded.
    if (final || (hasSpeech_ && silentTail_ >= endSilence) || n >= maxUtterance) {
        if (hasSpeech_) {
            decode(true);
        } else {
            reset(n);
        }
        return;
    }
    if (hasSpeech_ && n - decodedCount_ >= interimStep) decode(false);
}

void WhisperEngine::decode(bool final) {
    decoding_ = true;
    // A copy, since append() goes on filling window_ during the decode; n records how much of it
    // this decode covers.
    auto samples = window_;
    const int64_t n = int64_t(samples.size());
    decodedCount_ = n;
    auto energyOf = [&](Source source) {
        auto found = energy_.find(source);
        return found == energy_.end() ? 0.0f : found->second;
    };
    const Source source = energyOf(Source::mic) > energyOf(Source::app) ? Source::mic : Source::app;
    // An interim decode reuses the window's language; the final one picks it afresh from the whole
    // utterance.
    const std::optional<std::string> known = final ? std::nullopt : windowLang_;
    // Times count from the start of the stream: at 16 kHz, windowStart_ 32000 and n 16000 give 2.0
    // to 3.0 seconds.
    const double start = double(windowStart_) / double(sampleRate);
    const double end = start + double(n) / double(sampleRate);

    runDecode_([self = shared_from_this(), samples = std::move(samples), id = rowId_, source, known, start, end, n,
                final]() mutable {
        const auto input = normalized(samples);
        Decoded result;
        {
            // The lock covers language detection and transcription, so that engines sharing
            // decodes_ take turns at the model.
            AsyncLock::Guard hold(self->decodes_);
            result = decode(*self->pipe_, input, self->languages_, known);
        }
        auto queue = self->queue_;
        queue->async([self = std::move(self), id = std::move(id), source, start, end, n, final,
                      result = std::move(result)]() mutable {
            self->decoded(id, source, start, end, n, final, std::move(result));
        });
    });
}

void WhisperEngine::decoded(const std::string& id, Source source, double start, double end, int64_t n, bool final,
                            Decoded result) {
    decoding_ = false;
    const bool current = id == rowId_;
    if (current && !windowLang_) windowLang_ = result.language;

    Row row{id, source, start, end, result.text, final, result.language};
    if (result.failure) {
        // Reported once per engine and not as fatal: later utterances are still tried.
        if (!failureReported_) {
            failureReported_ = true;
            report([&](EngineDelegate& d) { d.engine(ErrorCode::failed, result.failure, false); });
        }
        // What the row showed stays: an empty final row would wipe it from the page and the record.
        if (final && current && interimText_) {
            row.text = *interimText_;
            if (windowLang_) row.lang = windowLang_;
        }
    }
    // An empty interim text is not shown, but an empty final row goes out so that its id is
    // closed.
    if (!row.text.empty() || final) {
        if (!final && current) interimText_ = row.text;
        report([&](EngineDelegate& d) { d.engine(row); });
    }
    // Cuts only the n decoded samples; those that came in meanwhile start the next window.
    if (final) reset(n);
    if (!finishing_ || !window_.empty()) step(finishing_);
    checkFinished();
}

// Starts a new utterance with what lies behind the cut. With 48000 samples held and a cut of
// 40000, 8000 stay and windowStart_ moves on by 40000. The rest is examined again to rebuild
// hasSpeech_ and silentTail_, with keep false because its blocks have already joined the recent
// levels.
void WhisperEngine::reset(int64_t cut) {
    const int64_t k = std::min(cut, int64_t(window_.size()));
    windowStart_ += k;
    window_.erase(window_.begin(), window_.begin() + k);
    energy_.clear();
    rowId_ = newRowId();
    windowLang_.reset();
    interimText_.reset();
    decodedCount_ = 0;
    hasSpeech_ = false;
    silentTail_ = 0;
    examine(window_, false);
}

// Holds the end back while a decode runs or speech still waits; finishedSent_ makes it come once.
void WhisperEngine::checkFinished() {
    if (!finishing_ || decoding_ || finishedSent_) return;
    if (!window_.empty() && hasSpeech_) return;
    finishedSent_ = true;
    report([](EngineDelegate& d) { d.engineFinished(); });
}

// ---- decoding

WhisperEngine::Decoded WhisperEngine::decode(ondrel::Ondrel& pipe, const std::vector<float>& samples,
                                             const std::vector<std::string>& languages,
                                             const std::optional<std::string>& known) {
    Decoded out;
    out.language = pickLanguage(pipe, samples, languages, known);
    try {
        ondrel::DecodingOptions options;
        options.language = out.language;
        options.temperature = 0;
        options.usePrefillPrompt = true;
        options.detectLanguage = false;
        options.skipSpecialTokens = true;
        options.withoutTimestamps = true;
        const auto results = pipe.transcribe(samples, options);
        std::string text;
        for (const auto& result : results) {
            if (!result) continue;
            if (!text.empty()) text += " ";
            text += result->text.get();
        }
        out.text = clean(text);
    } catch (...) {
        // Kept in the result instead of thrown on, because this runs on the decoding queue;
        // decoded() reports it on the session queue.
        const std::string failure = describe(std::current_exception());
        mrmLog("whisper: transcribe failed " + failure);
        out.text.clear();
        out.failure = failure;
    }
    return out;
}

// Only two or more allowed languages cost a detection, which writes the samples to a temporary WAV
// because the pipeline is handed a path.
std::string WhisperEngine::pickLanguage(ondrel::Ondrel& pipe, std::span<const float> samples,
                                        const std::vector<std::string>& languages,
                                        const std::optional<std::string>& known) {
    if (known) return *known;
    if (languages.empty()) return "en";
    if (languages.size() == 1) return languages.front();

    std::filesystem::path file;
    bool created = false;
    try {
        file = detectionFolder() / ("mrm-detect-" + platform::foundation::UUID::random().string() + ".wav");
        // Holds references, so it sees created as writeNewFile() sets it. It removes the file on
        // return and on exception alike, but leaves alone a file that was not created here.
        struct Remove {
            const std::filesystem::path& file;
            const bool& created;
            ~Remove() {
                if (created) ::unlink(file.c_str());
            }
        } remove{file, created};
        writeNewFile(file, wav(samples), created);
        const auto detection = pipe.detectLanguage(file.string());
        // The pipeline rates the language it picked with a log-probability (at most 0). Compared as
        // it stands against the 0 that a language it did not name counts, every other allowed
        // language would win; as a probability it wins over them.
        std::map<std::string, float> probabilities;
        // A log-probability of -0.22, for example, becomes about 0.8, which beats the 0 of an
        // unnamed language.
        for (const auto& [code, logProbability] : detection.langProbs) probabilities[code] = std::exp(logProbability);
        return WhisperEngineRules::chooseLanguage(languages, probabilities);
    } catch (...) {
        mrmLog("whisper: language detection failed " + describe(std::current_exception()));
        return languages.front();
    }
}

} // namespace murmelo
