#pragma once
// The ordinary applications running now, for the automation's waits and application lists: our
// user's processes under /proc matched to the installed desktop entries, by the executable's real
// path or by the Flatpak application id.
#include "MurmeloCore/Automation/AppAliases.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace murmelo {

class RunningAppsSource {
public:
    virtual ~RunningAppsSource() = default;
    virtual std::vector<AppAliases::App> running() const = 0;
};

struct AppEntry {
    std::string id;         // without ".desktop"
    std::string name;       // display name
    std::string executable; // real path of the program it runs; empty when unknown
};

struct RunningProcess {
    std::string executable;               // real path of the process's program
    std::optional<std::string> flatpakId; // inside a Flatpak sandbox
};

// The entries with a running process, each once, in the order of the processes.
std::vector<AppAliases::App> matchRunning(const std::vector<RunningProcess>& processes,
                                          const std::vector<AppEntry>& entries);

class ProcRunningApps final : public RunningAppsSource {
public:
    using Entries = std::function<std::vector<AppEntry>()>;
    // Entries: the shown desktop entries through GIO unless given.
    explicit ProcRunningApps(std::string procRoot = "/proc", Entries entries = {});
    std::vector<AppAliases::App> running() const override;

    // The processes under the root whose program can be read (ours), in process-id order.
    std::vector<RunningProcess> processes() const;
    static std::vector<AppEntry> desktopEntries();

private:
    std::string root_;
    Entries entries_;
};

} // namespace murmelo
