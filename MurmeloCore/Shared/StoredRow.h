#pragma once
// One transcript line as the library stores it (one line of a record's rows file).
#include <optional>
#include <string>

namespace murmelo {

struct StoredRow {
    std::string id;
    std::string source; // "mic" for the microphone, "app" for everything else
    double start = 0;   // seconds from the beginning of the recording or file
    double end = 0;
    std::string text;   // as recognised, not trimmed
    std::optional<std::string> lang;
    std::optional<std::string> speaker;

    bool operator==(const StoredRow&) const = default;
};

} // namespace murmelo
