/*
 * Pairs each failure code with the hyphenated string that rawValue and fromRawValue find by
 * scanning the table from the top.
 */
#pragma once
// What went wrong, as the short wire string the page receives.
#include "MurmeloCore/Shared/RawValue.h"

namespace murmelo {

enum class ErrorCode {
    micDenied,
    audioDenied,
    appNotFound,
    modelFailed,
    unsupportedMac,
    micFailed,
    cloudOff,
    offline,
    cloudFallback,
    captureFailed,
    encoderFailed,
    capacity,
    cloudUnavailable,
    network,
    failed,
    speakersFailed,
};

template <>
struct RawValues<ErrorCode> {
    // The size has to match the number of rows. A size larger than the rows fills the rest with
    // value-initialised pairs, so allCases would list micDenied again, and a smaller one does not
    // compile. An enumerator left out of the table makes rawValue return an empty view.
    static constexpr std::array<std::pair<ErrorCode, std::string_view>, 16> table{{
        {ErrorCode::micDenied, "mic-denied"},
        {ErrorCode::audioDenied, "audio-denied"},
        {ErrorCode::appNotFound, "app-not-found"},
        {ErrorCode::modelFailed, "model-failed"},
        {ErrorCode::unsupportedMac, "unsupported-mac"},
        {ErrorCode::micFailed, "mic-failed"},
        {ErrorCode::cloudOff, "cloud-off"},
        {ErrorCode::offline, "offline"},
        {ErrorCode::cloudFallback, "cloud-fallback"},
        {ErrorCode::captureFailed, "capture-failed"},
        {ErrorCode::encoderFailed, "encoder-failed"},
        {ErrorCode::capacity, "capacity"},
        {ErrorCode::cloudUnavailable, "cloud-unavailable"},
        {ErrorCode::network, "network"},
        {ErrorCode::failed, "failed"},
        {ErrorCode::speakersFailed, "speakers-failed"},
    }};
};

} // namespace murmelo
