#pragma once
// A language tag (as the transcription service reports it) reduced to a short lower-case
// language code, or to nothing when it names no particular language.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace murmelo {

struct CloudLang {
    // Undetermined, multiple, no linguistic content, uncoded.
    static constexpr std::array<std::string_view, 4> noLanguage{"und", "mul", "zxx", "mis"};

    static std::optional<std::string> shortCode(const std::optional<std::string>& tag);
};

} // namespace murmelo
