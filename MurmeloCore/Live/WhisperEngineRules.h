#pragma once
// The plain rules of the local live engine's decodes, shared with file transcription: the clean-up
// of recognised text, the choice among the user's languages from detection probabilities, the WAV
// form of samples handed to language detection, and the peak normalisation of a window.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo::WhisperEngineRules {

// Removes what the models make of silence, music and noise: special tokens ("<|...|>"), short notes
// between asterisks or square brackets (1 to 40 characters) and lower-case notes in parentheses
// (1 to 30), runs of white space; then answers the empty text for a credit line or sign-off under
// 80 characters (English and Russian) and for "you", "you.", ".", "..." and "…" alone.
std::string clean(std::string_view text);

// The first allowed language, replaced by each later one whose probability is strictly higher (a
// language missing from the map counts 0). "en" when none is allowed.
std::string chooseLanguage(const std::vector<std::string>& languages, const std::map<std::string, float>& probabilities);

// Canonical 16-bit PCM WAV (mono, 16 kHz) of the last 30 s of the samples. Values at or beyond ±1
// clamp to ±32767, NaN becomes 0.
std::vector<uint8_t> wav(std::span<const float> samples);

// With a peak below 0.5 (and above 0), every sample times min(0.5 / peak, 20); otherwise unchanged.
std::vector<float> normalized(std::span<const float> samples);

} // namespace murmelo::WhisperEngineRules
