#pragma once
// Writers that save a transcription result into a folder as JSON, SubRip or WebVTT. Files are
// written atomically: a temporary file in the same folder, flushed to disk, then renamed. `render`
// gives the same text without writing it.
#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ondrel {

class TranscriptionResult;

// Why a write failed.
struct ResultWriterError {
    std::string message;
};
// The written file's absolute URL ("file:///..."), or the failure.
using ResultWriterOutcome = std::variant<std::string, ResultWriterError>;

class ResultWriting {
public:
    virtual ~ResultWriting() = default;

    virtual const std::string& outputDir() const = 0;
    // `file` is the base name without extension; it must name a file inside `outputDir` (no
    // separators, not "." or ".."). `options` is not used by the writers here. Never throws.
    virtual ResultWriterOutcome write(const TranscriptionResult& result, const std::string& file,
                                      const std::optional<std::map<std::string, std::any>>& options = std::nullopt) = 0;

    // "HH:MM:SS<marker>mmm", hours only when asked or above 0; every part truncated toward zero in
    // 32-bit arithmetic. Non-finite and out-of-range times are written as 0.
    virtual std::string formatTime(float seconds, bool alwaysIncludeHours, std::string_view decimalMarker) const;

    // One SubRip cue: number, times with hours and a comma, text, blank line.
    std::string formatSegment(int64_t index, float start, float end, std::string_view text) const;
    // One WebVTT cue: times with a full stop, text, blank line.
    std::string formatTiming(float start, float end, std::string_view text) const;
};

class WriteJSON final : public ResultWriting {
public:
    explicit WriteJSON(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    const std::string& outputDir() const override { return outputDir_; }
    // "<file>.json": the result's JSON form, pretty-printed.
    ResultWriterOutcome write(const TranscriptionResult& result, const std::string& file,
                              const std::optional<std::map<std::string, std::any>>& options = std::nullopt) override;
    // The file's text; throws when the result has no JSON form.
    std::string render(const TranscriptionResult& result) const;

private:
    std::string outputDir_;
};

class WriteSRT final : public ResultWriting {
public:
    explicit WriteSRT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    const std::string& outputDir() const override { return outputDir_; }
    // "<file>.srt": one numbered cue per word where a segment has words, else one per segment.
    ResultWriterOutcome write(const TranscriptionResult& result, const std::string& file,
                              const std::optional<std::map<std::string, std::any>>& options = std::nullopt) override;
    // The file's text.
    std::string render(const TranscriptionResult& result) const;

private:
    std::string outputDir_;
};

class WriteVTT final : public ResultWriting {
public:
    explicit WriteVTT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    const std::string& outputDir() const override { return outputDir_; }
    // "<file>.vtt": the "WEBVTT" header, then cues as for SubRip without numbers.
    ResultWriterOutcome write(const TranscriptionResult& result, const std::string& file,
                              const std::optional<std::map<std::string, std::any>>& options = std::nullopt) override;
    // The file's text.
    std::string render(const TranscriptionResult& result) const;

private:
    std::string outputDir_;
};

} // namespace ondrel
