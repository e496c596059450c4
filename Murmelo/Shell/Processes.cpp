/*
 * Finds other processes through /proc, asks them to end and watches until they have. The parts are
 * meant to follow one another: find a program by name, terminate each result, then pass the same
 * list to the wait loop, which looks at the pids alone.
 */
#include "Murmelo/Shell/Processes.h"

#include <csignal>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

namespace murmelo::shell {

namespace {

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

} // namespace

std::vector<RunningProgram> ProcProcesses::find(std::string_view name) {
    std::vector<RunningProgram> found;
    std::error_code error;
    const pid_t self = getpid();
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        auto entry = it->path().filename().string();
        if (!allDigits(entry)) continue;
        // Only numbered folders are processes; the digit test also keeps stol from throwing on
        // names such as "self".
        pid_t pid = static_cast<pid_t>(std::stol(entry));
        if (pid == self) continue;
        // Another user's process does not let us read its executable link: it is left out.
        std::error_code linkError;
        auto exe = std::filesystem::read_symlink(it->path() / "exe", linkError);
        if (linkError) continue;
        auto text = exe.string();
        // Linux adds this to the link once the file is removed or replaced, so a program updated
        // while it runs is still found by name.
        constexpr std::string_view deleted = " (deleted)";
        if (text.size() > deleted.size() && text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0)
            text.resize(text.size() - deleted.size());
        exe = text;
        if (exe.filename() == name && running(pid)) found.push_back({pid, exe});
    }
    return found;
}

void ProcProcesses::terminate(pid_t pid) {
    // Zero or a negative pid would signal whole process groups.
    if (pid > 0) ::kill(pid, SIGTERM);
}

bool ProcProcesses::running(pid_t pid) {
    if (pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // "pid (comm) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
    auto close = line.rfind(')');
    // In "42 (a) b) S 1" the last ')' is followed by a space, then the state.
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    char state = line[close + 2];
    return state != 'Z' && state != 'X';
}

bool waitForExit(Processes& processes, const std::vector<RunningProgram>& programs, std::chrono::milliseconds limit,
                 const std::function<void(std::chrono::milliseconds)>& pause) {
    // Time is counted in requested pauses, not by a clock. A limit of 250 ms gives looks at 0,
    // 100, 200 and 300; a limit of 0 gives a single look.
    constexpr std::chrono::milliseconds step{100};
    std::chrono::milliseconds waited{0};
    for (;;) {
        bool any = false;
        for (const auto& program : programs) any = any || processes.running(program.pid);
        if (!any) return true;
        if (waited >= limit) return false;
        pause(step);
        waited += step;
    }
}

} // namespace murmelo::shell
