/*
 * Maps the two enumerations to text and JSON and back. Reading goes through allCases and compares
 * against the same text functions that writing uses, so a new case needs an entry in both its
 * switch and allCases to survive a round trip. Both JSON readers assign their target last, so a
 * failed read leaves it as it was.
 */
#include "Ondrel/Core/DecodingTask.h"

#include "Platform/Foundation/Json.h"

#include <ostream>
#include <string>

namespace ondrel {

using platform::foundation::OrderedJson;

std::string_view description(DecodingTask task) {
    switch (task) {
    case DecodingTask::transcribe: return "transcribe";
    case DecodingTask::translate: return "translate";
    }
    // Reached just by a value that is not a declared case, such as a cast integer.
    return "transcribe";
}

std::ostream& operator<<(std::ostream& out, DecodingTask task) { return out << description(task); }

void to_json(OrderedJson& j, DecodingTask task) {
    j = OrderedJson::object();
    j[std::string(description(task))] = OrderedJson::object();
}

void from_json(const OrderedJson& j, DecodingTask& task) {
    if (!j.is_object()) {
        throw OrderedJson::type_error::create(302, "type must be object, but is " + std::string(j.type_name()), &j);
    }
    std::optional<DecodingTask> found;
    int count = 0;
    // Looks up the known names and ignores other members: {"transcribe":{},"x":1} still counts one
    // and reads as transcribe.
    for (DecodingTask candidate : allCases<DecodingTask>) {
        auto it = j.find(std::string(description(candidate)));
        if (it == j.end()) continue;
        ++count;
        found = candidate;
        // Runs before the count is judged, so {"transcribe":1,"translate":{}} fails on the
        // member's type, not on the number of keys.
        if (!it->is_object()) {
            throw OrderedJson::type_error::create(302, "type must be object, but is " + std::string(it->type_name()), &*it);
        }
    }
    // An empty object arrives with count 0, one naming both cases with 2.
    if (count != 1 || !found) {
        throw OrderedJson::type_error::create(302, "Invalid number of keys found, expected one.", &j);
    }
    task = *found;
}

std::string_view rawValue(ChunkingStrategy strategy) {
    switch (strategy) {
    case ChunkingStrategy::none: return "none";
    case ChunkingStrategy::vad: return "vad";
    }
    return "none";
}

std::optional<ChunkingStrategy> chunkingStrategy(std::string_view text) {
    // The comparison is exact and case-sensitive, so "VAD" finds nothing.
    for (ChunkingStrategy candidate : allCases<ChunkingStrategy>) {
        if (rawValue(candidate) == text) return candidate;
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, ChunkingStrategy strategy) { return out << rawValue(strategy); }

void to_json(OrderedJson& j, ChunkingStrategy strategy) { j = std::string(rawValue(strategy)); }

void from_json(const OrderedJson& j, ChunkingStrategy& strategy) {
    // A value that is not a string already throws the library's type error here; the error below
    // is for strings that name no case.
    auto text = j.get<std::string>();
    auto found = chunkingStrategy(text);
    if (!found) {
        throw OrderedJson::other_error::create(501, "Cannot initialize ChunkingStrategy from invalid String value " + text, &j);
    }
    strategy = *found;
}

} // namespace ondrel
