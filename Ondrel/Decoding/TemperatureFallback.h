#pragma once
// Decoding one window with temperature fallback: a window whose decoding looks wrong (first token
// too unlikely, repetitive text, improbable tokens) is decoded again at the next higher sampling
// temperature, up to a fixed number of retries.
#include "Ondrel/Core/DecodingOptions.h"
#include "Ondrel/Decoding/TextDecoding.h"
#include "Platform/ML/Float16.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ondrel {

struct TranscriptionTimings;
class WhisperTokenizer;

// What decoding with fallback reads and updates of its transcription run.
struct TemperatureFallbackState {
    // The run's decoder inputs. A language detection with prefill may hand back other inputs,
    // which the run keeps for its later windows. Must be set.
    DecodingInputsType* decoderInputs = nullptr;
    // The cache size the inputs are reset to after a fallback.
    int64_t prefilledCacheSize = 0;
    // Set from the language detection (absent when it fails) or else from the decoder's result.
    std::optional<std::string> detectedLanguage{};
    // Index (from 0) of the latest attempt that asked for a fallback.
    int64_t fallbackCount = 0;
};

// The attempts' temperatures: temperature + i × increment for i = 0 ... temperatureFallbackCount,
// computed in half precision (0, 0.19995117, 0.39990234, 0.59960938, 0.79980469, 1 by default).
// A negative count gives the single first temperature.
std::vector<platform::ml::Float16> fallbackTemperatures(const DecodingOptions& options);

// Decodes the window, again at the next temperature while the result asks for a fallback, and
// returns the last attempt's result. Language detection runs before each attempt when the model is
// multilingual, no language is given and `detectLanguage` is set; its failure is ignored. The
// decoder's timings are added to `timings`, and every fallback adds its time and counts one in
// `totalDecodingFallbacks`. A fallback resets the inputs to the options' context length.
// Throws the prefill's or decoder's error, CancellationError once `stop` is requested, and
// WhisperError::decodingFailed "Decoding failed" when no attempt ran.
DecodingResult decodeWithFallback(TextDecoding& textDecoder, const WhisperTokenizer& tokenizer,
                                  const AudioEncoderOutputType& encoderSegment, const DecodingOptions& decodingOptions,
                                  const TextDecodingCallback& callback, TemperatureFallbackState& state,
                                  TranscriptionTimings& timings, std::stop_token stop = {});

} // namespace ondrel
