#pragma once
// Running programs of this user, found by their executable's file name through /proc, and the
// polite request to quit (SIGTERM). Nothing here ever kills.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace murmelo::shell {

struct RunningProgram {
    pid_t pid = 0;
    std::filesystem::path executable;
};

class Processes {
public:
    virtual ~Processes() = default;
    // This user's programs whose executable is named `name`, this process left out.
    virtual std::vector<RunningProgram> find(std::string_view name) = 0;
    virtual void terminate(pid_t pid) = 0;
    // False once the process has ended (a zombie counts as ended).
    virtual bool running(pid_t pid) = 0;
};

class ProcProcesses final : public Processes {
public:
    std::vector<RunningProgram> find(std::string_view name) override;
    void terminate(pid_t pid) override;
    bool running(pid_t pid) override;
};

// Waits until none of `programs` runs or `limit` has passed; `pause` is called between looks (a
// sleep, or a turn of the main loop). True when all have ended.
bool waitForExit(Processes& processes, const std::vector<RunningProgram>& programs, std::chrono::milliseconds limit,
                 const std::function<void(std::chrono::milliseconds)>& pause);

} // namespace murmelo::shell
