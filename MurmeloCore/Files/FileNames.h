#pragma once
// File names as the user sees them (`FileNames`) and the formats the product names (`FileFormats`).
#include <string>
#include <string_view>
#include <vector>

namespace murmelo {

namespace FileNames {

// The name without its last extension; a leading dot is not an extension.
std::string baseName(std::string_view name);
// The extension's first four characters, upper case; "" without one.
std::string typeLabel(std::string_view name);

} // namespace FileNames

namespace FileFormats {

inline constexpr bool readsFLAC = true;
std::vector<std::string> promised();
// Acceptance goes by content type; no name is refused.
bool refusedByName(std::string_view name);

} // namespace FileFormats

} // namespace murmelo
