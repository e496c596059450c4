#pragma once
// "murmelo --selftest": checks an install (or build) tree's bundle, the model choice on the two
// reference machines, the site links and the translation service, and gives one line and a status.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo::shell {

struct SelfCheck {
    std::string line; // ends with a line feed
    int status = 0;   // 0 when every counted check passes, else 1
};

struct SelfCheckInputs {
    std::string version = "?";     // "CFBundleShortVersionString"
    std::string thisMachine;       // the variant this machine gets
    std::string translation;       // the translation service's self-test word
    std::vector<std::string> linkProblems;
};

// The files the program loads from its bundle (share/murmelo), in the order they are reported.
const std::vector<std::string>& selfCheckResources();

// The model variant for a hardware identifier from the engine's built-in catalogue, by the local
// model host's preference for the large turbo variant.
std::string referenceVariant(std::string_view hardwareModel);

SelfCheck selfCheckLine(const std::filesystem::path& bundleFolder, const SelfCheckInputs& inputs);

// The program's check: its own bundle, version and machine.
SelfCheck runSelfCheck();

} // namespace murmelo::shell
