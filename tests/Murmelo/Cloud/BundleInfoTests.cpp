/*
 * Checks that BundleInfo::read gives the dictionary of a file holding a JSON object, and an empty
 * object for the unusable inputs tried here, without throwing; it also checks where the bundle
 * folder lies.
 */
#include "Murmelo/Shared/BundleInfo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using murmelo::BundleInfo;
using platform::foundation::Json;
namespace fs = std::filesystem;

namespace {

TEST(BundleInfo, ReadsTheInformationDictionaryOrNothing) {
    // The process id keeps test runs at the same time out of each other's folder.
    fs::path folder = fs::path(::testing::TempDir()) / ("bundle-info-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    auto write = [&](const std::string& name, const std::string& text) {
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before it is read.
        std::ofstream(folder / name, std::ios::binary) << text;
        return folder / name;
    };
    EXPECT_EQ(BundleInfo::read(write("good.json", "{\"MRMSupabaseURL\":\"https://x.example\",\"MRMStats\":\"1\"}")),
              (Json{{"MRMSupabaseURL", "https://x.example"}, {"MRMStats", "1"}}));
    // huge.json is well formed but holds 2 << 20 = 2,097,152 characters in one value, so its size
    // is what gets it refused.
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"array.json", "[1]"}, {"broken.json", "{\"a\":"}, {"empty.json", ""},
             {"huge.json", "{\"a\":\"" + std::string(2u << 20, 'x') + "\"}"}}) {
        EXPECT_EQ(BundleInfo::read(write(name, text)), Json::object()) << name;
    }
    EXPECT_EQ(BundleInfo::read(folder / "absent.json"), Json::object());
    EXPECT_EQ(BundleInfo::read(folder), Json::object()); // a folder
    fs::remove_all(folder);

    // The bundle sits beside the program's bin folder.
    EXPECT_EQ(BundleInfo::folder().filename(), "murmelo");
    EXPECT_EQ(BundleInfo::folder().parent_path().filename(), "share");
}

} // namespace
