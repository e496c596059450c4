#pragma once
#include <string>

namespace murmelo {
// The version shown and sent ("CFBundleShortVersionString").
std::string version();
} // namespace murmelo
