#pragma once
// The window decoder of a file transcribed by the hosted service: each window (up to 120 s) goes up
// as one Ogg/Opus chunk; an answer cut short is followed up for the rest of the window (twice at
// most); the text heard so far travels to the next window as context. Network loss and unanswered
// requests are waited out 5, 15 and 30 s. When the service cannot or will not do a window and the
// local model is here, that window and the rest of the file (also after a pause, through the job's
// FileStaysHere) are decoded locally; without the model the file stops (FileStop "offline" or
// "cloud-unavailable"), or a blocked window simply stays without text. A refusal the memory still
// holds sends the file local before anything is sent. When files no longer go to the cloud, the
// next window throws RecognitionChanged before anything is sent.
//
// Thread contract: one decoder per transcriber run; decode() runs on that run's worker, one window
// at a time, and blocks it through requests, waits and local decoding. The stay flag and the
// refusal memory are shared objects with locks of their own.
#include "Murmelo/Files/FileDecoder.h"
#include "MurmeloCore/Cloud/TranscribeWire.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace murmelo {

class CloudRefusals;

class CloudFileDecoder final : public FileDecoder {
public:
    static constexpr double waits[3] = {5, 15, 30};
    static constexpr int64_t chunksPerJob = 1000;
    static constexpr const char* topic = "Audio or video file";

    // Why a request brought no answer.
    struct Refused {
        ErrorCode code;
        std::string detail;
        bool operator==(const Refused&) const = default;
    };
    // No answer through the schedule, or the chunk could not be encoded ("encode").
    struct Unreachable {
        std::string reason;
        bool operator==(const Unreachable&) const = default;
    };
    struct Offline {
        bool operator==(const Offline&) const = default;
    };
    struct Blocked {
        bool operator==(const Blocked&) const = default;
    };
    using Miss = std::variant<Refused, Unreachable, Offline, Blocked>;
    // "refused capacity rate-limited", "unreachable timeout", "offline", "blocked": for the log.
    static std::string describe(const Miss& miss);

    struct Answer {
        std::vector<WindowSegment> segments; // from the start of the audio sent
        std::optional<std::string> lang;
        std::optional<double> truncatedAt;
    };

    using Send = std::function<TranscribeWire::Outcome(const TranscribeWire::Request&)>;
    // 16 kHz samples → the Ogg/Opus bytes and their duration in seconds; throws when it cannot.
    using Encoder = std::function<std::pair<std::vector<uint8_t>, double>(const std::vector<float>&)>;

    struct Options {
        // Files still go to the cloud; absent: cloudFiles().
        std::function<bool()> stillCloud;
        // Absent: TranscribeClient::call over Backend::shared().
        Send send;
        // The local model can be used; absent: never (no local decoding).
        std::function<bool()> modelHere;
        // Absent: Connectivity::shared().satisfied().
        std::function<bool()> online;
        // Absent: the calling thread sleeps.
        std::function<void(double seconds)> sleep;
        // The local window decoder.
        std::shared_ptr<FileDecoder> decodeHere;
        // Absent: CloudRefusals::shared().
        CloudRefusals* refusals = nullptr;
        // The job's flag; absent: one of this decoder's own.
        std::shared_ptr<FileStaysHere> stay;
        // Absent: Ogg/Opus over libopus.
        Encoder encode;
        // Absent: mrmLog.
        std::function<void(std::string_view)> log;
    };

    CloudFileDecoder();
    explicit CloudFileDecoder(Options options);

    Result decode(std::span<const float> samples, const std::vector<std::string>& languages) override;

    // Files go to the hosted service now: the backend is configured and the saved settings'
    // recognition is "cloud". Read afresh at every call.
    static bool cloudFiles();

    const std::string& job() const { return job_; }
    const std::string& videoKey() const { return videoKey_; }
    const std::string& tail() const { return tail_; }

private:
    using Asked = std::variant<Answer, Miss>;

    Asked ask(std::span<const float> samples, const std::optional<std::string>& hint, const std::string& context);
    Result missed(const Miss& miss, std::span<const float> samples, const std::vector<std::string>& languages,
                  const std::optional<std::string>& hint, bool here);
    Result local(std::span<const float> samples, const std::vector<std::string>& languages);
    void log(const std::string& line) const;

    Options options_;
    CloudRefusals& refusals_;
    std::string job_;
    std::string videoKey_;
    int64_t chunk_ = 0;
    std::string tail_;
};

} // namespace murmelo
