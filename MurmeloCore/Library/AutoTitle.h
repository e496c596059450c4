#pragma once
// Automatic titles of records and display names of applications, in English or Russian.
#include "MurmeloCore/Library/LibraryMeta.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace murmelo {

struct AutoTitle {
    // Known call applications by identifier: the macOS bundle ids and beside them the Linux ids of
    // the same applications (AppIdentifiers).
    static const std::unordered_map<std::string, std::string>& callApps();

    // "System sound", "Zoom call", the trimmed application name, or "Transcript".
    static std::string title(std::string_view appId, std::string_view appName, bool russian);
    // The file's base name, else the application's title, else "Transcript".
    static std::string title(const LibraryMeta& meta, bool russian);
    // The table's name of a known call application, else the given name unchanged.
    static std::string displayName(std::string_view appId, std::string_view appName);
    // The name without its last extension (a leading dot starts no extension).
    static std::string baseName(std::string_view name);
};

} // namespace murmelo
