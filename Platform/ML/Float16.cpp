/*
 * Converts arrays element by element with Float16's own conversions: widening is exact, narrowing
 * rounds and may overflow to infinity.
 */
#include "Platform/ML/Float16.h"

namespace platform::ml {

void widen(const Float16* source, float* destination, size_t count) {
    for (size_t i = 0; i < count; ++i) destination[i] = float(source[i]);
}

void narrow(const float* source, Float16* destination, size_t count) {
    for (size_t i = 0; i < count; ++i) destination[i] = Float16(source[i]);
}

} // namespace platform::ml
