#pragma once
// Small path rules shared by the shell's files: where the temporary folder is, whether a path lies
// below a folder, whether anything is at a path, and the desktop-entry quoting of a program path in an Exec key.
#include <filesystem>
#include <string>

namespace murmelo::shell {

// $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path temporaryFolder();
// Both paths with their symbolic links resolved; a path is not below itself.
bool isBelow(const std::filesystem::path& path, const std::filesystem::path& folder);
// Something is at the path, also a dangling symbolic link (which is not followed).
bool isPresent(const std::filesystem::path& path);
// The path in double quotes with ", `, $ and \ escaped, as the Exec key wants.
std::string execQuoted(const std::string& program);

} // namespace murmelo::shell
