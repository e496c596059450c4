#pragma once
// What the page knows of the local speech model: its state with the state's page form, the reasons a
// preparation fails, and the error a preparation throws. Plain values, safe to copy between threads.
#include "MurmeloCore/Shared/RawValue.h"

#include <nlohmann/json_fwd.hpp>

#include <stdexcept>
#include <string>

namespace murmelo {

enum class WhisperModelFailure { network, disk, load };

template <>
struct RawValues<WhisperModelFailure> {
    static constexpr std::array<std::pair<WhisperModelFailure, std::string_view>, 3> table{{
        {WhisperModelFailure::network, "network"},
        {WhisperModelFailure::disk, "disk"},
        {WhisperModelFailure::load, "load"},
    }};
};

struct WhisperModelState {
    enum class Kind { downloading, loading, failed, idle, ready };

    Kind kind = Kind::idle;
    double progress = 0;                                        // downloading: 0 to 0.99
    double since = 0;                                           // loading: start, milliseconds since 1970
    bool first = false;                                         // loading: never loaded to completion before
    WhisperModelFailure failure = WhisperModelFailure::network; // failed
    std::string detail;                                         // failed

    static WhisperModelState downloading(double progress) {
        WhisperModelState state;
        state.kind = Kind::downloading;
        state.progress = progress;
        return state;
    }
    static WhisperModelState loading(double since, bool first) {
        WhisperModelState state;
        state.kind = Kind::loading;
        state.since = since;
        state.first = first;
        return state;
    }
    static WhisperModelState failed(WhisperModelFailure failure, std::string detail) {
        WhisperModelState state;
        state.kind = Kind::failed;
        state.failure = failure;
        state.detail = std::move(detail);
        return state;
    }
    static WhisperModelState idle() { return {}; }
    static WhisperModelState ready() {
        WhisperModelState state;
        state.kind = Kind::ready;
        return state;
    }

    // Page form: "state" and the case's own keys ("progress"; "since", "first"; "reason", "detail").
    nlohmann::json json() const;

    // Equal cases with equal payloads; a case's unused fields do not count.
    friend bool operator==(const WhisperModelState& a, const WhisperModelState& b);
};

// What a preparation throws; its text is the detail alone.
class WhisperModelError : public std::runtime_error {
public:
    WhisperModelError(WhisperModelFailure failure, const std::string& detail)
        : std::runtime_error(detail), failure(failure) {}
    WhisperModelFailure failure;
    std::string detail() const { return what(); }
};

} // namespace murmelo
