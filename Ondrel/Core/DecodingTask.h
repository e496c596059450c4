#pragma once
// The two settings enumerations of a decoding run: what to do with the speech, and whether long audio
// is cut at silences first.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace ondrel {

// Every case of an enumeration, in declaration order.
template <typename E>
inline constexpr std::array<E, 0> allCases{};

enum class DecodingTask { transcribe, translate };
template <>
inline constexpr std::array<DecodingTask, 2> allCases<DecodingTask>{DecodingTask::transcribe, DecodingTask::translate};

// "transcribe" / "translate".
std::string_view description(DecodingTask task);
std::ostream& operator<<(std::ostream& out, DecodingTask task);

// Written as {"transcribe":{}}; reading needs exactly one member named after a case, holding an object.
void to_json(nlohmann::ordered_json& j, DecodingTask task);
void from_json(const nlohmann::ordered_json& j, DecodingTask& task);

enum class ChunkingStrategy { none, vad };
template <>
inline constexpr std::array<ChunkingStrategy, 2> allCases<ChunkingStrategy>{ChunkingStrategy::none, ChunkingStrategy::vad};

// "none" / "vad".
std::string_view rawValue(ChunkingStrategy strategy);
// The case whose text is exactly `rawValue`.
std::optional<ChunkingStrategy> chunkingStrategy(std::string_view rawValue);
std::ostream& operator<<(std::ostream& out, ChunkingStrategy strategy);

// Written as the bare text; reading any other text fails.
void to_json(nlohmann::ordered_json& j, ChunkingStrategy strategy);
void from_json(const nlohmann::ordered_json& j, ChunkingStrategy& strategy);

} // namespace ondrel

// A chunking strategy hashes its text.
template <>
struct std::hash<ondrel::ChunkingStrategy> {
    std::size_t operator()(ondrel::ChunkingStrategy s) const noexcept {
        return std::hash<std::string_view>{}(ondrel::rawValue(s));
    }
};
