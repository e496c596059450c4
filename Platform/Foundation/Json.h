#pragma once
// JSON on nlohmann: `Json` keeps object keys sorted (documents), `OrderedJson` keeps insertion order
// (the engine's own forms, which follow field order).
#include <nlohmann/json.hpp>

#include <string>

namespace platform::foundation {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Shortest text that reads back as the same value: "3.0", "44100.0", "0.1", "1e-10".
// Non-finite values give "nan", "inf", "-inf".
std::string shortestText(float value);
std::string shortestText(double value);

// The double whose shortest text equals the float's shortest text, so that a 32-bit float
// stored in JSON prints as 0.1 rather than 0.10000000149011612. Non-finite values stay non-finite
// (nlohmann writes them as null, which keeps the document valid).
double jsonFloat(float value);

// Serialises with the given indent (-1: compact) and without escaping slashes; invalid UTF-8 is
// replaced rather than throwing.
std::string dumpJson(const Json& value, int indent = -1);
std::string dumpJson(const OrderedJson& value, int indent = -1);

} // namespace platform::foundation
