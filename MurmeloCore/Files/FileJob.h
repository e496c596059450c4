#pragma once
// A file job as it leaves the file queue: why a file was refused or stopped (`FileError`), the
// stage a job is in (`FilePhase`) and the snapshot the page receives (`FileJobState`).
#include "MurmeloCore/Library/LibraryMeta.h"
#include "MurmeloCore/Shared/RawValue.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace murmelo {

enum class FileErrorCase { unsupported, noAudio, isProtected, unreadable, tooShort, appleSilicon, offline, cloudUnavailable };

template <>
struct RawValues<FileErrorCase> {
    static constexpr std::array<std::pair<FileErrorCase, std::string_view>, 8> table{{
        {FileErrorCase::unsupported, "unsupported"},
        {FileErrorCase::noAudio, "no-audio"},
        {FileErrorCase::isProtected, "protected"},
        {FileErrorCase::unreadable, "unreadable"},
        {FileErrorCase::tooShort, "too-short"},
        {FileErrorCase::appleSilicon, "apple-silicon"},
        {FileErrorCase::offline, "offline"},
        {FileErrorCase::cloudUnavailable, "cloud-unavailable"},
    }};
};

// Thrown and caught as an error; compares by case. `protected` is a C++ keyword, hence `isProtected`.
class FileError : public std::runtime_error {
public:
    using Case = FileErrorCase;
    explicit FileError(Case c);

    Case errorCase() const { return case_; }
    std::string rawValue() const;
    // "file-" and the raw value: the code of the page's error events.
    std::string errorCode() const;
    static std::optional<FileError> fromRawValue(std::string_view raw);

    friend bool operator==(const FileError& a, const FileError& b) { return a.case_ == b.case_; }

private:
    Case case_;
};

enum class FilePhase { reading, queued, waitingLive, waitingModel, transcribing, done, partial, noSpeech, failed };

template <>
struct RawValues<FilePhase> {
    static constexpr std::array<std::pair<FilePhase, std::string_view>, 9> table{{
        {FilePhase::reading, "reading"},
        {FilePhase::queued, "queued"},
        {FilePhase::waitingLive, "waiting-live"},
        {FilePhase::waitingModel, "waiting-model"},
        {FilePhase::transcribing, "transcribing"},
        {FilePhase::done, "done"},
        {FilePhase::partial, "partial"},
        {FilePhase::noSpeech, "no-speech"},
        {FilePhase::failed, "failed"},
    }};
};

bool isFinished(FilePhase phase);
LibraryStatus libraryStatus(FilePhase phase);
// The phase a closed record of a file shows; none for statuses of records still at work.
std::optional<FilePhase> filePhaseClosed(LibraryStatus status);

struct FileJobState {
    struct SameAs {
        std::string id;
        std::chrono::system_clock::time_point startedAt{};

        friend bool operator==(const SameAs&, const SameAs&) = default;
    };

    std::string id;
    std::string name;
    FilePhase phase = FilePhase::queued;
    double doneSec = 0;
    double durationSec = 0;
    std::optional<double> etaSec;
    int queued = 0;
    std::optional<FileErrorCase> error;
    std::optional<SameAs> sameAs;

    double progress() const;
    // The page form of the snapshot.
    nlohmann::json json() const;

    friend bool operator==(const FileJobState&, const FileJobState&) = default;
};

} // namespace murmelo
