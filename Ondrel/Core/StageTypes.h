#pragma once
// What one engine stage hands the next: the audio window, the mel features and the encoder output.
// Each is held type-erased, as replaceable components may produce their own kinds; the built-in
// stages take a multi-array and refuse anything else with their "must be MLMultiArray" error.
#include <any>

namespace ondrel {

using AudioProcessorOutputType = std::any;
using FeatureExtractorOutputType = std::any;
using AudioEncoderOutputType = std::any;

} // namespace ondrel
