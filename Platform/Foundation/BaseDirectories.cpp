/*
 * Resolves the per-user folders from environment variables, with fallbacks under the home folder.
 * The XDG functions share fromVariable(), which asks for the home folder only when its variable is
 * unusable. Nothing is cached, and no folder is created or checked for existence.
 */
#include "Platform/Foundation/BaseDirectories.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform::foundation {

namespace {

std::filesystem::path fromVariable(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] == '/') return value;
    return homeDirectory() / fallback;
}

} // namespace

std::filesystem::path homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return home;
    // sysconf() gives -1 when it has no limit to report, hence the fallback size.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        // pw_dir points into buffer, so the path must copy the text before returning.
        return found->pw_dir;
    }
    return "/";
}

std::filesystem::path configHome() { return fromVariable("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path stateHome() { return fromVariable("XDG_STATE_HOME", ".local/state"); }
std::filesystem::path dataHome() { return fromVariable("XDG_DATA_HOME", ".local/share"); }

} // namespace platform::foundation
