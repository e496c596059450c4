/*
 * Translates a file job's errors and phases to and from their text and library forms, and builds
 * the JSON snapshot for the page. The raw value tables in the header supply the strings, so errors
 * and phases are spelled the same wherever they leave this code. libraryStatus() and
 * filePhaseClosed() are not exact inverses, because several waiting phases share one status and
 * open records have no closed phase.
 */
#include "MurmeloCore/Files/FileJob.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace murmelo {

// Uses the same prefix and raw value as errorCode(), so what() and the page's code agree.
FileError::FileError(Case c) : std::runtime_error("file-" + std::string(murmelo::rawValue(c))), case_(c) {}

std::string FileError::rawValue() const { return std::string(murmelo::rawValue(case_)); }

std::string FileError::errorCode() const { return "file-" + rawValue(); }

std::optional<FileError> FileError::fromRawValue(std::string_view raw) {
    if (auto c = murmelo::fromRawValue<Case>(raw)) return FileError(*c);
    return std::nullopt;
}

bool isFinished(FilePhase phase) {
    switch (phase) {
    case FilePhase::done:
    case FilePhase::partial:
    case FilePhase::noSpeech:
    case FilePhase::failed:
        return true;
    // A phase added later counts as unfinished until it is listed above.
    default:
        return false;
    }
}

LibraryStatus libraryStatus(FilePhase phase) {
    switch (phase) {
    case FilePhase::reading:
    case FilePhase::queued:
    case FilePhase::waitingLive:
    case FilePhase::waitingModel:
        return LibraryStatus::queued;
    case FilePhase::transcribing:
        return LibraryStatus::transcribing;
    case FilePhase::done:
        return LibraryStatus::done;
    case FilePhase::partial:
        return LibraryStatus::partial;
    case FilePhase::noSpeech:
        return LibraryStatus::noSpeech;
    case FilePhase::failed:
        break;
    }
    return LibraryStatus::failed;
}

std::optional<FilePhase> filePhaseClosed(LibraryStatus status) {
    switch (status) {
    case LibraryStatus::done:
        return FilePhase::done;
    // An interrupted record shows as partial, so mapping it back with libraryStatus() gives
    // partial, not interrupted.
    case LibraryStatus::interrupted:
    case LibraryStatus::partial:
        return FilePhase::partial;
    case LibraryStatus::failed:
        return FilePhase::failed;
    case LibraryStatus::noSpeech:
        return FilePhase::noSpeech;
    case LibraryStatus::live:
    case LibraryStatus::queued:
    case LibraryStatus::transcribing:
        break;
    }
    return std::nullopt;
}

double FileJobState::progress() const {
    // Tested first, so a finished job shows 1 even when its duration is unknown.
    if (phase == FilePhase::done) return 1;
    // The negated comparison also catches NaN, besides zero and negative durations, and so guards
    // the division below.
    if (!(durationSec > 0)) return 0;
    if (!std::isfinite(doneSec)) return 0;
    return std::clamp(doneSec / durationSec, 0.0, 1.0);
}

nlohmann::json FileJobState::json() const {
    double shownDone = durationSec;
    // A finished job reports its full duration even if doneSec stopped short of it; otherwise NaN
    // and negative positions show as 0 and later ones are cut to the duration.
    if (phase != FilePhase::done) {
        shownDone = (std::isnan(doneSec) || doneSec < 0) ? 0 : doneSec;
        if (shownDone > durationSec) shownDone = durationSec;
    }
    nlohmann::json out = {
        {"id", id},
        {"name", name},
        {"state", std::string(rawValue(phase))},
        {"progress", progress()},
        {"doneSec", shownDone},
        {"durationSec", durationSec},
        {"etaSec", etaSec ? nlohmann::json(*etaSec) : nlohmann::json(nullptr)},
        {"queued", queued},
    };
    // The keys "error" and "sameAs" are left out when unset, whereas "etaSec" is then present as
    // null.
    if (error) out["error"] = std::string(rawValue(*error));
    if (sameAs) {
        using namespace std::chrono;
        // Exact microseconds first, so that halves of a millisecond round away from zero.
        double ms = static_cast<double>(duration_cast<microseconds>(sameAs->startedAt.time_since_epoch()).count()) / 1000.0;
        // std::round takes 1.5 ms to 2 and -1.5 ms to -2.
        out["sameAs"] = {{"id", sameAs->id}, {"startedAt", static_cast<std::int64_t>(std::round(ms))}};
    }
    return out;
}

} // namespace murmelo
