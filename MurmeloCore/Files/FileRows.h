#pragma once
// A decoded window's segments as transcript rows of the file: trimmed, empty texts dropped, times
// moved onto the file's time line and kept inside the window, never overlapping or going back.
// Ids are "f<index>-<n>"; the transcriber passes the window's start in milliseconds as the index,
// so a window transcribed again from the same offset gives the same ids.
#include "MurmeloCore/Files/WindowCutter.h"
#include "MurmeloCore/Files/WindowSegment.h"
#include "MurmeloCore/Shared/Row.h"

#include <cstdint>
#include <vector>

namespace murmelo {

namespace FileRows {

std::vector<Row> rows(const std::vector<WindowSegment>& segments, const AudioWindow& window, int64_t index);

} // namespace FileRows

} // namespace murmelo
