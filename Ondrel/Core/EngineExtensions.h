#pragma once
// Small utilities the engine adds to texts, segment lists and per-file outcomes.
#include "Ondrel/Core/TranscriptionResult.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ondrel {

// Lower-cased, "-" turned into a blank, punctuation removed, runs of blanks collapsed, white space
// trimmed at both ends: the form in which transcript words are compared.
std::string normalized(std::string_view text);

// The text without "<", "|" and ">" at either end; inner ones stay.
std::string trimmingSpecialTokenCharacters(std::string_view text);

// True when some segment starts exactly where `segment` starts; nothing else is compared.
bool contains(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment);

// One file's outcome of a multi-file transcription: its results, or the error that ended it.
using TranscriptionResults = std::vector<std::shared_ptr<TranscriptionResult>>;
using FileTranscriptionOutcome = std::variant<TranscriptionResults, std::exception_ptr>;

// Successes become their result lists, failures absent; order and length are kept.
std::vector<std::optional<TranscriptionResults>> toOptionalArrays(const std::vector<FileTranscriptionOutcome>& outcomes);

// "~" expanded, relative paths taken from the current directory.
std::string resolveAbsolutePath(std::string_view path);

} // namespace ondrel
