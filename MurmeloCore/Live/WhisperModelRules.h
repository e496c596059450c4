#pragma once
// The plain rules of the local speech model: which variant this machine gets, its download size,
// whether there is room to download it, where its public checkpoint lives and how download
// progress may move. No system call: the host feeds in what it read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo::WhisperModelRules {

inline constexpr std::string_view repository = "quarnelinc/ondrel-coreml";
inline constexpr int defaultSizeMB = 630;
// A download needs more than this many free bytes.
inline constexpr uint64_t maxRefusedFreeBytes = 1'999'999'999;
inline constexpr double progressCeiling = 0.99;

// The first preferred variant the device supports, else the device's default.
std::string chooseVariant(const std::vector<std::string>& preferred, const std::vector<std::string>& supported,
                          const std::string& defaultVariant);

// The decimal digits right before a final "MB" of the variant name; defaultSizeMB without them.
int sizeMB(std::string_view variant);

// The detail of the disk failure that refuses a download ("1999 MB free, 2000 MB needed"), or
// nothing when the download may go ahead; unknown free space never refuses.
std::optional<std::string> spaceRefusal(std::optional<uint64_t> freeBytes);

// The hub repository of the public checkpoint a variant is converted from: the owner before the
// first "_", the name after it, without a trailing size ("_632MB") or "_turbo"
// ("openai_whisper-base" → "openai/whisper-base"). Nothing for a name without an owner.
std::optional<std::string> checkpointRepository(std::string_view variant);

// The progress to report when the download has done `fraction` (0 to 1) and `reported` was last
// shown: min(fraction, 0.99) when that is higher, else nothing (progress never goes back).
std::optional<double> raisedProgress(double reported, double fraction);

} // namespace murmelo::WhisperModelRules
