#pragma once
// Readable transcription outcomes in test failures.
#include "MurmeloCore/Cloud/TranscribeWire.h"

#include <ostream>

namespace murmelo {
inline void PrintTo(const TranscribeWire::Outcome& outcome, std::ostream* out) { *out << TranscribeWire::describe(outcome); }
} // namespace murmelo
