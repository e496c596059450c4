/*
 * Finds the running applications by joining processes with installed desktop entries. processes()
 * reads the numeric directories under the given root, and the entries come from desktopEntries()
 * or a function handed in. matchRunning() pairs the two and keeps the order of the processes.
 */
#include "Murmelo/Automation/RunningApps.h"

#include <gio/gio.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>

namespace murmelo {
namespace {

namespace fs = std::filesystem;

// The whole name must be a number: "1234" is accepted, "self" and "12a" are not.
std::optional<long> pidOf(const std::string& name) {
    long pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || name.empty()) return std::nullopt;
    return pid;
}

// The application id from the sandbox's ".flatpak-info" ("name=" under [Application]).
std::optional<std::string> flatpakId(const fs::path& info) {
    std::ifstream in(info);
    if (!in) return std::nullopt;
    std::string line;
    bool application = false;
    while (std::getline(in, line)) {
        // Each section header switches the flag, so a name= line in another section is passed
        // over. An empty value, exactly five characters long, is skipped as well.
        if (line.starts_with("[")) application = line == "[Application]";
        else if (application && line.starts_with("name=") && line.size() > 5) return line.substr(5);
    }
    return std::nullopt;
}

// The exe link names the real file, so an entry's path must have its symbolic links resolved to
// compare equal. On failure the path stays as given.
std::string realPath(const std::string& path) {
    std::error_code error;
    auto real = fs::canonical(path, error);
    return error ? path : real.string();
}

} // namespace

std::vector<AppAliases::App> matchRunning(const std::vector<RunningProcess>& processes,
                                          const std::vector<AppEntry>& entries) {
    std::vector<AppAliases::App> out;
    std::set<std::string> seen;
    for (const RunningProcess& process : processes) {
        for (const AppEntry& entry : entries) {
            // A sandboxed process matches by id alone, since its path belongs to the sandbox;
            // others match by a non-empty executable.
            const bool same = (process.flatpakId && *process.flatpakId == entry.id) ||
                              (!process.flatpakId && !entry.executable.empty() && entry.executable == process.executable);
            if (!same) continue;
            if (seen.insert(entry.id).second) out.push_back({entry.id, entry.name.empty() ? entry.id : entry.name});
            // The first matching entry wins, even when several share one executable.
            break;
        }
    }
    return out;
}

ProcRunningApps::ProcRunningApps(std::string procRoot, Entries entries)
    : root_(std::move(procRoot)), entries_(entries ? std::move(entries) : Entries(&ProcRunningApps::desktopEntries)) {}

std::vector<AppAliases::App> ProcRunningApps::running() const { return matchRunning(processes(), entries_()); }

std::vector<RunningProcess> ProcRunningApps::processes() const {
    std::vector<std::pair<long, RunningProcess>> found;
    std::error_code error;
    // With the error code, a root that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& item : fs::directory_iterator(root_, error)) {
        const auto pid = pidOf(item.path().filename().string());
        if (!pid) continue;
        std::error_code linkError;
        const fs::path exe = fs::read_symlink(item.path() / "exe", linkError);
        if (linkError) continue; // another user's process, or a kernel thread
        std::string program = exe.string();
        // A program replaced by an update while it runs still counts as itself.
        if (constexpr std::string_view deleted = " (deleted)"; program.ends_with(deleted))
            program.resize(program.size() - deleted.size());
        RunningProcess process{std::move(program), flatpakId(item.path() / "root" / ".flatpak-info")};
        found.emplace_back(*pid, std::move(process));
    }
    // Directory order is unspecified. Sorting by number makes the result stable and puts 9 before
    // 10.
    std::ranges::sort(found, {}, &std::pair<long, RunningProcess>::first);
    std::vector<RunningProcess> out;
    out.reserve(found.size());
    for (auto& [pid, process] : found) out.push_back(std::move(process));
    return out;
}

std::vector<AppEntry> ProcRunningApps::desktopEntries() {
    std::vector<AppEntry> out;
    GList* all = g_app_info_get_all();
    for (GList* item = all; item; item = item->next) {
        GAppInfo* info = G_APP_INFO(item->data);
        const char* id = g_app_info_get_id(info);
        // Entries without an id or not meant to be shown are left out.
        if (!id || !g_app_info_should_show(info)) continue;
        std::string name(id);
        if (constexpr std::string_view suffix = ".desktop"; name.ends_with(suffix)) name.resize(name.size() - suffix.size());
        AppEntry entry{name, g_app_info_get_display_name(info) ? g_app_info_get_display_name(info) : name, {}};
        // A program not found in the path leaves the executable empty; such an entry can still
        // match by its sandbox id.
        if (const char* executable = g_app_info_get_executable(info)) {
            if (gchar* found = g_find_program_in_path(executable)) {
                entry.executable = realPath(found);
                g_free(found);
            }
        }
        out.push_back(std::move(entry));
    }
    g_list_free_full(all, g_object_unref);
    return out;
}

} // namespace murmelo
