#pragma once
// The desktop around the library facade, scripted by the test: installed applications with their
// icons, the folder panel's answer, and what the file manager was asked to show.
#include "Murmelo/Library/AppIcons.h"
#include "Murmelo/Library/LibraryFolder.h"

#include <map>
#include <string>
#include <vector>

namespace testsupport {

class FakeIconSource : public murmelo::library::AppIconSource {
public:
    // id → the application's desktop file; desktop file → icon.
    std::map<std::string, std::string> apps;
    std::map<std::string, murmelo::library::IconImage> icons;
    std::vector<std::string> lookups; // the ids asked for, in order

    std::optional<std::string> application(const std::string& id) override {
        lookups.push_back(id);
        auto it = apps.find(id);
        if (it == apps.end()) return std::nullopt;
        return it->second;
    }
    std::optional<murmelo::library::IconImage> icon(const std::string& application) override {
        auto it = icons.find(application);
        if (it == icons.end()) return std::nullopt;
        return it->second;
    }

    // A square icon of one colour (premultiplied ARGB).
    static murmelo::library::IconImage solid(int side, std::uint32_t argb) {
        return {side, side, std::vector<std::uint32_t>(static_cast<std::size_t>(side) * side, argb)};
    }
};

class FakeFolderPanel : public murmelo::library::FolderPanel {
public:
    std::optional<std::filesystem::path> answer;
    std::vector<std::string> prompts;

    std::optional<std::filesystem::path> chooseFolder(const std::string& prompt) override {
        prompts.push_back(prompt);
        return answer;
    }
};

class FakeFileReveal : public murmelo::library::FileReveal {
public:
    std::vector<std::filesystem::path> shown;  // showItem
    std::vector<std::filesystem::path> opened; // openFolder

    void showItem(const std::filesystem::path& file) override { shown.push_back(file); }
    void openFolder(const std::filesystem::path& folder) override { opened.push_back(folder); }
};

} // namespace testsupport
