/*
 * Locates the program's shared data folder from the running executable and loads its Info.json,
 * giving an empty object when the file can't be used.
 */
#include "Murmelo/Shared/BundleInfo.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;
using platform::foundation::Json;

namespace murmelo {

fs::path BundleInfo::folder() {
    std::error_code error;
    // For /opt/m/bin/app, the two parent steps leave /opt/m, giving /opt/m/share/murmelo.
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return program.parent_path().parent_path() / "share" / "murmelo";
}

const Json& BundleInfo::dictionary() {
    static const Json info = read(folder() / "Info.json");
    return info;
}

Json BundleInfo::read(const fs::path& file) {
    constexpr uintmax_t maxBytes = 1u << 20;
    std::error_code error;
    if (!fs::is_regular_file(file, error) || fs::file_size(file, error) > maxBytes || error) return Json::object();
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With exceptions off, bad JSON comes back as a discarded value, which the next check catches.
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return Json::object();
    return value;
}

} // namespace murmelo
