/*
 * Answers path questions from the environment and the file system, with a file system error read
 * as a plain "no", and quotes a program path for a desktop entry.
 */
#include "Murmelo/Shell/DesktopPaths.h"

#include <cstdlib>

namespace murmelo::shell {

namespace fs = std::filesystem;

fs::path temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && tmp[0] == '/') return tmp;
    return "/tmp";
}

bool isBelow(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    auto a = fs::weakly_canonical(path, error).string();
    if (error) return false;
    auto b = fs::weakly_canonical(folder, error).string();
    if (error || b.empty()) return false;
    // Without the closing slash /tmp/ab would count as below /tmp/a, since the comparison is by
    // text.
    if (b.back() != '/') b += '/';
    return a.compare(0, b.size(), b) == 0;
}

bool isPresent(const fs::path& path) {
    std::error_code error;
    // An unreadable parent folder also gives false.
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::string execQuoted(const std::string& program) {
    std::string out = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
        if (c == '%') out += '%'; // a field code otherwise
    }
    return out + "\"";
}

} // namespace murmelo::shell
