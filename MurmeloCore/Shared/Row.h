#pragma once
// One transcript row of a live or file session. An engine sends the same id again with updated text
// until the row is final.
#include "MurmeloCore/Shared/Source.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace murmelo {

struct Row {
    std::string id;
    Source source = Source::app;
    double start = 0; // seconds from the beginning of the session or file
    double end = 0;
    std::string text;
    bool final = false;
    std::optional<std::string> lang;

    // Page form: "id", "source", "start", "end", "text", "final", and "lang" only when known.
    nlohmann::json json() const;
};

} // namespace murmelo
