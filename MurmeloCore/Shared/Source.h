#pragma once
// Which sound a row or a block of samples comes from. Hashable (std::hash of an enumeration), so it
// keys the per-source tables.
#include "MurmeloCore/Shared/RawValue.h"

namespace murmelo {

enum class Source {
    app, // another application's or the whole system's sound
    mic,
};

template <>
struct RawValues<Source> {
    static constexpr std::array<std::pair<Source, std::string_view>, 2> table{{
        {Source::app, "app"},
        {Source::mic, "mic"},
    }};
};

} // namespace murmelo
