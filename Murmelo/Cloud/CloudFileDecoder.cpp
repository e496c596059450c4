/*
 * Decodes a file window by window through the hosted service and changes to the local model when
 * that fails and the model is present. decode() picks the side, ask() encodes and sends one
 * stretch of audio with its waits, missed() turns a failure into local decoding, a stop or an
 * empty window, and local() cuts the window into smaller pieces for the local decoder. The stay
 * flag carries the change to local decoding over to later windows, and tail_ carries the text
 * heard so far. The members have no lock, so windows must come one after another, in file order.
 */
#include "Murmelo/Cloud/CloudFileDecoder.h"

#include "Murmelo/Cloud/Backend.h"
#include "Murmelo/Cloud/Connectivity.h"
#include "Murmelo/Cloud/TranscribeClient.h"
#include "Murmelo/Shared/AppLog.h"
#include "Murmelo/Shared/Defaults.h"
#include "MurmeloCore/Cloud/CloudRefusal.h"
#include "MurmeloCore/Cloud/ContextTail.h"
#include "MurmeloCore/Cloud/FollowUp.h"
#include "MurmeloCore/Cloud/LanguageCode.h"
#include "MurmeloCore/Cloud/OggOpus.h"
#include "MurmeloCore/Files/WindowCutter.h"
#include "MurmeloCore/Live/WhisperEngineRules.h"
#include "MurmeloCore/Shared/Settings.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Media/OpusEncoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace murmelo {

namespace {

constexpr double rate = 16000;

std::string newId() { return platform::foundation::lowercased(platform::foundation::UUID::random().string()); }

std::string whole(double seconds) {
    // Converting infinity or NaN to an integer is undefined, so those print as "0"; 12.9 prints as
    // "12".
    if (!std::isfinite(seconds)) return "0";
    return std::to_string(static_cast<long long>(std::trunc(seconds)));
}

std::string joined(const std::vector<WindowSegment>& segments) {
    std::string text;
    for (const auto& segment : segments) {
        if (!text.empty()) text += ' ';
        text += segment.text;
    }
    return text;
}

// Used when the service names no language and for a window left without text: the hint first, then
// the first allowed language, then "en".
std::string fallbackLanguage(const std::optional<std::string>& hint, const std::vector<std::string>& languages) {
    if (hint) return *hint;
    if (!languages.empty()) return languages.front();
    return "en";
}

} // namespace

std::string CloudFileDecoder::describe(const Miss& miss) {
    return std::visit(
        [](const auto& m) -> std::string {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Refused>) {
                return "refused " + std::string(rawValue(m.code)) + (m.detail.empty() ? "" : " " + m.detail);
            } else if constexpr (std::is_same_v<T, Unreachable>) {
                return "unreachable " + m.reason;
            } else if constexpr (std::is_same_v<T, Offline>) {
                return "offline";
            } else {
                // This branch takes whatever is not named above, so a new kind of Miss would be
                // logged as "blocked" until it gets a branch of its own.
                return "blocked";
            }
        },
        miss);
}

bool CloudFileDecoder::cloudFiles() {
    return Backend::shared().configured() && Settings::load(Defaults::standard()).recognition == "cloud";
}

CloudFileDecoder::CloudFileDecoder() : CloudFileDecoder(Options{}) {}

// The initialisers read options_, not the moved-from parameter, which works because options_ is
// declared first. The body fills in the callbacks so that later code can call them unchecked; log
// and decodeHere may stay empty and are tested where they are used. videoKey_ stays the same for
// the decoder's whole life, even when job_ is renewed.
CloudFileDecoder::CloudFileDecoder(Options options)
    : options_(std::move(options)),
      refusals_(options_.refusals ? *options_.refusals : CloudRefusals::shared()),
      job_(newId()),
      videoKey_("file.mac-app|" + newId()) {
    if (!options_.stillCloud) options_.stillCloud = [] { return cloudFiles(); };
    if (!options_.send) {
        options_.send = [](const TranscribeWire::Request& request) { return TranscribeClient::call(request, Backend::shared()); };
    }
    if (!options_.modelHere) options_.modelHere = [] { return false; };
    if (!options_.online) options_.online = [] { return Connectivity::shared().satisfied(); };
    if (!options_.sleep) {
        options_.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    }
    if (!options_.stay) options_.stay = std::make_shared<FileStaysHere>();
    if (!options_.encode) {
        options_.encode = [](const std::vector<float>& samples) {
            auto encoded = OggOpus::encode(samples, platform::media::OpusEncoder::packets);
            return std::pair{std::move(encoded.data), encoded.duration};
        };
    }
}

void CloudFileDecoder::log(const std::string& line) const {
    if (options_.log) {
        options_.log(line);
    } else {
        mrmLog(line);
    }
}

FileDecoder::Result CloudFileDecoder::decode(std::span<const float> samples, const std::vector<std::string>& languages) {
    // Checked before the local choice as well, so a changed setting also ends a file that is
    // already being decoded locally.
    if (!options_.stillCloud()) throw RecognitionChanged();
    // Asked once per window: a model that arrives mid-window is used from the next one on.
    const bool here = options_.modelHere();
    FileStaysHere& stay = *options_.stay;
    // The refusal memory matters only with a local model to turn to; without one the window is
    // sent in spite of an earlier refusal.
    if (here && !stay.value()) {
        if (auto code = refusals_.activeForFiles()) {
            log("file: the cloud refused lately (" + std::string(rawValue(*code)) +
                "), Whisper on this Mac decodes the rest of the file");
            stay.set();
        }
    }
    // Both are needed: if the flag is set but the model is not available for this window, the
    // service is asked again.
    if (here && stay.value()) return local(samples, languages);

    // A hint goes out for exactly one allowed language; with none or several the choice is left to
    // the service.
    const std::optional<std::string> hint = languages.size() == 1 ? std::optional(languages.front()) : std::nullopt;
    Asked first = ask(samples, hint, tail_);
    if (auto* miss = std::get_if<Miss>(&first)) return missed(*miss, samples, languages, hint, here);
    const Answer& answer = std::get<Answer>(first);

    std::vector<WindowSegment> segments = answer.segments;
    std::optional<double> cut = answer.truncatedAt;
    const double windowSec = static_cast<double>(samples.size()) / rate;
    // needed() has to be false when there is no cut, as *cut is read next. The test for empty
    // samples protects size() - 1 below from wrapping round. A cut still open after the last
    // permitted call is left as it is.
    for (int k = 1; k <= FollowUp::maxCalls && !samples.empty() && FollowUp::needed(cut, windowSec); ++k) {
        const double t = *cut;
        const double from = FollowUp::from(t);
        // Seconds to a sample index, kept inside the window: from 90 s gives 1440000, and in a 120
        // s window the highest index is 1919999.
        const auto start = std::min(samples.size() - 1, static_cast<size_t>(std::trunc(from * rate)));
        log("file: a cut answer at " + whole(t) + " s of a " + whole(windowSec) + " s window, follow-up " + std::to_string(k));
        // The follow-up gets this window's own text as context, because tail_ does not hold it
        // yet.
        const std::string context = ContextTail::trim(joined(segments), ContextTail::maxUTF16);
        Asked more = ask(samples.subspan(start), hint, context);
        if (auto* miss = std::get_if<Miss>(&more)) {
            // Without the local model a blocked remainder costs just the remainder. Any other miss
            // goes to missed(), which decodes the whole window again locally, dropping the
            // segments gathered here, or stops the file.
            if (std::holds_alternative<Blocked>(*miss) && !here) {
                log("file: the rest of a cut window is blocked, the window keeps what it has");
                break;
            }
            log("file: the follow-up of a cut window failed (" + describe(*miss) + ")");
            return missed(*miss, samples, languages, hint, here);
        }
        const Answer& rest = std::get<Answer>(more);
        segments = FollowUp::join(segments, rest.segments, from, t);
        // The new cut counts from the start of the follow-up audio and is brought back to window
        // time: from 90 s and a cut at 20 s give 110 s.
        cut = rest.truncatedAt ? std::optional(from + *rest.truncatedAt) : std::nullopt;
    }

    const std::string text = joined(segments);
    // A window without text keeps the earlier context. Windows decoded locally do not add to
    // tail_.
    if (!platform::foundation::trimmed(text).empty()) tail_ = ContextTail::trim(tail_ + " " + text, ContextTail::maxUTF16);
    // The language comes from the first answer, even if follow-ups named another.
    std::string language = CloudLang::shortCode(answer.lang).value_or(fallbackLanguage(hint, languages));
    return {std::move(language), std::move(segments)};
}

CloudFileDecoder::Asked CloudFileDecoder::ask(std::span<const float> samples, const std::optional<std::string>& hint,
                                              const std::string& context) {
    // Encoded once ahead of the loop, so each attempt sends the same bytes. A failure here returns
    // at once, since waiting would not change it.
    std::pair<std::vector<uint8_t>, double> encoded;
    try {
        encoded = options_.encode(std::vector<float>(samples.begin(), samples.end()));
    } catch (const std::exception& e) {
        log("file: a window could not be encoded: " + std::string(e.what()));
        return Miss{Unreachable{"encode"}};
    }
    const std::string sentContext = context.empty() ? std::string() : ContextTail::trim(context, ContextTail::maxUTF16);
    // Three waits allow four attempts, with 50 s of waiting in all. Missing network and missing
    // answers share the counter: 5 s spent offline followed by a timeout leads to a wait of 15 s,
    // not 5.
    for (size_t waited = 0;; ++waited) {
        std::string reason;
        if (!options_.online()) {
            if (waited == std::size(waits)) return Miss{Offline{}};
            log("file: no network path, looking again in " + whole(waits[waited]) + " s");
            options_.sleep(waits[waited]);
            continue;
        }
        // Each request takes a new chunk number, repeats included, while an offline look takes
        // none. After 1,000 numbers a new job starts again at 0.
        if (chunk_ >= chunksPerJob) {
            job_ = newId();
            chunk_ = 0;
        }
        TranscribeWire::Request request;
        request.job = job_;
        request.chunk = chunk_;
        request.videoKey = videoKey_;
        request.durationSec = encoded.second;
        request.langHint = hint;
        if (!sentContext.empty()) request.context = sentContext;
        request.topic = topic;
        // Copied rather than moved, because a later attempt needs the bytes again.
        request.ogg = encoded.first;
        ++chunk_;

        const TranscribeWire::Outcome outcome = options_.send(request);
        if (const auto* ok = std::get_if<TranscribeWire::Ok>(&outcome)) {
            Answer answer{{}, ok->lang, ok->truncatedAt};
            answer.segments.reserve(ok->segments.size());
            // A segment that ends before it starts is given zero length.
            for (const auto& s : ok->segments) answer.segments.push_back({s.start, std::max(s.start, s.end), s.text});
            return answer;
        }
        if (std::holds_alternative<TranscribeWire::Skip>(outcome)) return Miss{Blocked{}};
        if (const auto* stop = std::get_if<TranscribeWire::Stop>(&outcome)) {
            // Most stop codes are final and return without waiting; these two are treated like a
            // missing answer and asked again.
            if (stop->code != ErrorCode::failed && stop->code != ErrorCode::encoderFailed) {
                return Miss{Refused{stop->code, stop->detail}};
            }
            reason = std::string(rawValue(stop->code)) + " " + stop->detail;
        } else if (std::holds_alternative<TranscribeWire::Auth>(outcome)) {
            reason = "auth";
        } else {
            // Retry is the one kind left at this point; a new kind of outcome needs its own branch
            // above, or std::get throws.
            reason = std::get<TranscribeWire::Retry>(outcome).reason;
        }
        // The schedule is used up, and the reason of the last attempt is the one reported.
        if (waited == std::size(waits)) return Miss{Unreachable{reason}};
        log("file: the cloud did not answer (" + reason + "), asking again in " + whole(waits[waited]) + " s");
        options_.sleep(waits[waited]);
    }
}

FileDecoder::Result CloudFileDecoder::missed(const Miss& miss, std::span<const float> samples,
                                             const std::vector<std::string>& languages,
                                             const std::optional<std::string>& hint, bool here) {
    // Noted before the choice below, so that the refusal is remembered whether this window is
    // decoded locally or the file stops.
    if (const auto* refused = std::get_if<Refused>(&miss)) refusals_.note(refused->code, refused->detail == "blocked-host");
    if (here) {
        log("file: the cloud could not do this window (" + describe(miss) +
            "), Whisper on this Mac decodes it and the rest of the file");
        // Set before decoding, so the rest of the file stays local even if this window's local
        // decoding throws.
        options_.stay->set();
        return local(samples, languages);
    }
    if (std::holds_alternative<Refused>(miss)) throw FileStop(FileError(FileError::Case::cloudUnavailable));
    if (std::holds_alternative<Unreachable>(miss)) {
        // The network is looked at again because it may have gone during the last request; the
        // file then stops as offline instead of blaming the service.
        throw FileStop(FileError(options_.online() ? FileError::Case::cloudUnavailable : FileError::Case::offline));
    }
    if (std::holds_alternative<Offline>(miss)) throw FileStop(FileError(FileError::Case::offline));
    // Blocked is what remains: the file goes on with no segments for this window.
    return {fallbackLanguage(hint, languages), {}};
}

FileDecoder::Result CloudFileDecoder::local(std::span<const float> samples, const std::vector<std::string>& languages) {
    // The cutter starts at 0, so the pieces' start times count from the start of this window.
    // flush() hands over the remainder that append() did not cut off.
    WindowCutter cutter(0, WindowCutter::maxSec, WindowCutter::cutFromSec);
    std::vector<AudioWindow> windows = cutter.append(samples);
    if (auto last = cutter.flush()) windows.push_back(std::move(*last));
    Result out{languages.empty() ? "en" : languages.front(), {}};
    // An empty window returns before a local decoder is required.
    if (windows.empty()) return out;
    if (!options_.decodeHere) throw std::runtime_error("no local decoder");
    for (size_t i = 0; i < windows.size(); ++i) {
        Result part = options_.decodeHere->decode(windows[i].samples, languages);
        // The first piece sets the language of the whole window.
        if (i == 0) out.language = part.language;
        const double shift = windows[i].startSec();
        for (auto& segment : part.segments) {
            // Piece times become window times: in a piece starting at 25 s, a segment from 3 to 5
            // s becomes 28 to 30 s.
            out.segments.push_back({segment.start + shift, segment.end + shift, WhisperEngineRules::clean(segment.text)});
        }
    }
    return out;
}

} // namespace murmelo
