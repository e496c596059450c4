#pragma once
// The offer to move a copy that runs from a temporary or read-only place (an AppImage, an unpacked
// folder under the temporary folder) to the install location ("MRMMoveTarget", by default
// ~/.local/bin, plus a desktop entry), and the relaunch from there. A .deb or `cmake --install` tree
// never needs it: offerIfNeeded() answers false there.
// Thread contract: main thread, first thing at launch, before any window exists.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::defaults {
class UserDefaults;
}

namespace murmelo::shell {

// The file system, processes and dialogs the mover needs; LinuxMoverHost is the real one.
class MoverHost {
public:
    struct Copy {
        std::optional<std::string> identifier;
        std::string build = "0";
    };
    struct OtherCopy {
        pid_t pid = 0;
        std::filesystem::path executable;
    };
    struct Answer {
        bool yes = false;
        bool suppress = false; // "Don't ask again" was ticked
    };

    virtual ~MoverHost() = default;

    // What a user would move: the AppImage file, or the folder the program's tree lies in.
    virtual std::filesystem::path bundle() = 0;
    // The program runs from under the temporary folder.
    virtual bool translocated() = 0;
    // The volume the program runs from is read-only; none when that could not be read.
    virtual std::optional<bool> readOnly() = 0;
    virtual std::vector<std::string> arguments() = 0;
    // "MRM_TEST_ANSWER".
    virtual std::optional<std::string> testAnswer() = 0;
    virtual platform::defaults::UserDefaults& defaults() = 0;
    // The default target folder.
    virtual std::filesystem::path defaultTarget() = 0;
    // The mounted disk image (a loop device's volume under /media or /run/media) the path lies on.
    virtual std::optional<std::filesystem::path> diskImageVolume(const std::filesystem::path& path) = 0;
    // A copy of this program at the path (its identifier and build), or none when it is no copy.
    virtual std::optional<Copy> copyAt(const std::filesystem::path& path) = 0;
    virtual Copy thisCopy() = 0;
    virtual std::vector<OtherCopy> otherCopies() = 0;
    // Asks them to quit and waits up to 30 s; true when all have ended.
    virtual bool quit(const std::vector<OtherCopy>& copies) = 0;
    virtual bool writable(const std::filesystem::path& folder) = 0;
    virtual bool moveToTrash(const std::filesystem::path& item) = 0;
    // The installed copy gets its desktop entry; false when it could not be written.
    virtual bool registerInstalled(const std::filesystem::path& destination) = 0;
    // Runs "/bin/sh -c script pid program volume"; the error text when the shell did not start.
    virtual std::optional<std::string> runRelaunch(const std::string& script, const std::vector<std::string>& args) = 0;
    virtual void reveal(const std::filesystem::path& item) = 0;
    virtual Answer ask(const std::string& title, const std::string& text, const std::string& button) = 0;
    // Returns whether "Don't ask again" was ticked.
    virtual bool notice(const std::string& title, const std::string& text) = 0;
    virtual void alert(const std::string& title, const std::string& text) = 0;
    virtual void quitThisCopy() = 0;
    virtual bool russian() = 0;
    virtual void log(const std::string& line) = 0;
};

class AppMover {
public:
    explicit AppMover(MoverHost& host) : host_(host) {}

    // True when this copy is about to quit or relaunch: the launch starts nothing else.
    bool offerIfNeeded();
    // With the real host.
    static bool offerIfNeededHere(std::vector<std::string> arguments);

    // Copies `source` into place at `destination` through a ".<name>.moving" staging item; what was
    // there goes to the Trash only once the new copy is in place, and comes back on failure.
    // Throws std::filesystem::filesystem_error.
    void install(const std::filesystem::path& source, const std::filesystem::path& destination);

    // The program inside a copy: the copy itself for a single file, else its bin/murmelo.
    static std::filesystem::path programIn(const std::filesystem::path& copy);

    // The renames of install(); tests make one fail.
    std::function<void(const std::filesystem::path&, const std::filesystem::path&)> renameItem =
        [](const std::filesystem::path& from, const std::filesystem::path& to) { std::filesystem::rename(from, to); };

private:
    std::string tr(const char* english, const char* russian) { return host_.russian() ? russian : english; }
    std::optional<bool> testAnswer(const std::string& title);
    bool ask(const std::string& title, const std::string& text, const std::string& button);
    void notice(const std::string& title, const std::string& text);
    void failed(const std::optional<std::string>& error, const std::optional<std::string>& detail);
    bool relaunch(const std::filesystem::path& copy, const std::optional<std::filesystem::path>& eject);

    MoverHost& host_;
};

} // namespace murmelo::shell
