/*
 * Turns a model state into the JSON the page reads and compares two states. Both functions switch
 * on kind and touch just the fields that belong to it, so a new kind or payload field has to be
 * added to both.
 */
#include "MurmeloCore/Live/WhisperModelState.h"

#include <nlohmann/json.hpp>

namespace murmelo {

nlohmann::json WhisperModelState::json() const {
    switch (kind) {
    case Kind::downloading: return {{"state", "downloading"}, {"progress", progress}};
    case Kind::loading: return {{"state", "loading"}, {"since", since}, {"first", first}};
    case Kind::failed:
        return {{"state", "failed"}, {"reason", std::string(rawValue(failure))}, {"detail", detail}};
    case Kind::idle: return {{"state", "idle"}};
    case Kind::ready: return {{"state", "ready"}};
    }
    // Reached only if kind holds a value outside the enumerators; it then reads as idle.
    return {{"state", "idle"}};
}

bool operator==(const WhisperModelState& a, const WhisperModelState& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    // Compared exactly, so even the smallest step in progress makes two states differ.
    case WhisperModelState::Kind::downloading: return a.progress == b.progress;
    case WhisperModelState::Kind::loading: return a.since == b.since && a.first == b.first;
    case WhisperModelState::Kind::failed: return a.failure == b.failure && a.detail == b.detail;
    case WhisperModelState::Kind::idle:
    case WhisperModelState::Kind::ready: return true;
    }
    return false;
}

} // namespace murmelo
