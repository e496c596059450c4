#pragma once
// Folder contents as the tests compare them.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The regular files below `folder` as sorted relative paths with "/"; none when it does not exist.
inline std::vector<std::string> filesUnder(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) names.push_back(entry.path().lexically_relative(folder).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace testsupport
