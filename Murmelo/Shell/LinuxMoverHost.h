#pragma once
// The mover's host on Linux: /proc for the program and its other copies, statvfs and mountinfo for
// the place it runs from, the bundle's Info.json or our desktop entry for a copy's build, GTK
// dialogs, the freedesktop Trash and file manager, and "/bin/sh" for the relaunch.
#include "Murmelo/Shell/AppMover.h"

#include <functional>

namespace murmelo::shell {

class LinuxMoverHost final : public MoverHost {
public:
    // `executable` none: this process's. `quit` schedules this copy's end; none: the caller ends the
    // process when offerIfNeeded() answers true.
    LinuxMoverHost(std::vector<std::string> arguments, std::optional<std::filesystem::path> executable = std::nullopt,
                   std::function<void()> quit = {});

    // The desktop entry that names the installed copy: $XDG_DATA_HOME/applications/app.murmelo.Murmelo.desktop
    static std::filesystem::path desktopEntry();
    // The volume of a mounted loop device under /media or /run/media that `path` lies on, from a
    // mountinfo text.
    static std::optional<std::filesystem::path> loopVolume(const std::string& mountinfo, const std::filesystem::path& path);

    std::filesystem::path bundle() override;
    bool translocated() override;
    std::optional<bool> readOnly() override;
    std::vector<std::string> arguments() override { return arguments_; }
    std::optional<std::string> testAnswer() override;
    platform::defaults::UserDefaults& defaults() override;
    std::filesystem::path defaultTarget() override;
    std::optional<std::filesystem::path> diskImageVolume(const std::filesystem::path& path) override;
    std::optional<Copy> copyAt(const std::filesystem::path& path) override;
    Copy thisCopy() override;
    std::vector<OtherCopy> otherCopies() override;
    bool quit(const std::vector<OtherCopy>& copies) override;
    bool writable(const std::filesystem::path& folder) override;
    bool moveToTrash(const std::filesystem::path& item) override;
    bool registerInstalled(const std::filesystem::path& destination) override;
    std::optional<std::string> runRelaunch(const std::string& script, const std::vector<std::string>& args) override;
    void reveal(const std::filesystem::path& item) override;
    Answer ask(const std::string& title, const std::string& text, const std::string& button) override;
    bool notice(const std::string& title, const std::string& text) override;
    void alert(const std::string& title, const std::string& text) override;
    void quitThisCopy() override;
    bool russian() override;
    void log(const std::string& line) override;

private:
    bool buildTree();

    std::vector<std::string> arguments_;
    std::filesystem::path executable_;
    std::function<void()> quit_;
};

} // namespace murmelo::shell
