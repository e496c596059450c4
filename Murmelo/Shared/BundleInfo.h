#pragma once
// What the macOS bundle held: the folder share/murmelo next to the program's bin folder, and in it
// "Info.json", the information dictionary ("MRMSupabaseURL", "MRMSupabaseKey", "MRMStats",
// "CFBundleShortVersionString", ...).
#include "Platform/Foundation/Json.h"

#include <filesystem>

namespace murmelo {

struct BundleInfo {
    // <folder of the program>/../share/murmelo
    static std::filesystem::path folder();
    // Info.json of the bundle, read once; an empty object when it is missing or unreadable.
    static const platform::foundation::Json& dictionary();
    // The file's top-level object, or an empty object for a missing, unreadable, oversized (over
    // 1 MB) or non-object file.
    static platform::foundation::Json read(const std::filesystem::path& file);
};

} // namespace murmelo
