#pragma once
// One recognised segment of an audio window; times in seconds on the window's time line.
#include <string>

namespace murmelo {

struct WindowSegment {
    double start = 0;
    double end = 0;
    std::string text;

    friend bool operator==(const WindowSegment&, const WindowSegment&) = default;
};

} // namespace murmelo
