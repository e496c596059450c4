/*
 * Turns the version macro given at compile time into a string.
 */
#include "Murmelo/Shared/Version.h"

namespace murmelo {
std::string version() { return MURMELO_VERSION; }
} // namespace murmelo
