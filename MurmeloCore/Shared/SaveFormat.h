#pragma once
// The formats in which the page saves a transcript.
#include "MurmeloCore/Shared/RawValue.h"

#include <nlohmann/json_fwd.hpp>

namespace murmelo {

enum class SaveFormat { txt, md, srt, vtt };

template <>
struct RawValues<SaveFormat> {
    static constexpr std::array<std::pair<SaveFormat, std::string_view>, 4> table{{
        {SaveFormat::txt, "txt"},
        {SaveFormat::md, "md"},
        {SaveFormat::srt, "srt"},
        {SaveFormat::vtt, "vtt"},
    }};
};

// The page's "format" argument (null when the argument is missing): a known wire string gives its
// format, anything else plain text.
SaveFormat saveFormatFromWire(const nlohmann::json* wire);

} // namespace murmelo
