/*
 * Runs the migration in a fixed order: ask the former program to quit, move its folder, copy its
 * settings once, then point the stored model path at the moved folder. The last step depends on
 * the others, since it looks for the model at its new place and reads a setting the copy may just
 * have written. In the move and the copy, what already exists under the new name wins. Only the
 * copy is guarded by a stored flag, so the move is considered again on every start.
 */
#include "Murmelo/Shell/LegacyMigration.h"

#include "Murmelo/Shared/AppLog.h"
#include "Murmelo/Shared/Defaults.h"
#include "Murmelo/Shell/DesktopPaths.h"
#include "Murmelo/Shell/Processes.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/BaseDirectories.h"
#include "Platform/Foundation/Json.h"

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace murmelo::shell {

namespace {

// The one key that copyDefaults renames; all others keep their name.
constexpr std::string_view formerFrameKey = "NSWindow Frame ParlivoPinnedPanel";
constexpr std::string_view frameKey = "NSWindow Frame MurmeloPinnedPanel";
constexpr std::string_view modelFolderKey = "whisperModelFolder";
constexpr uintmax_t formerDefaultsLimit = 16u << 20;

// The former defaults file's top-level object; empty when it is missing, unreadable or no object.
platform::foundation::Json readFormerDefaults(const std::filesystem::path& file) {
    std::error_code error;
    // A failed size query also ends here, through the error code. A file of exactly 16 MiB
    // (16777216 bytes) is still read, one byte more counts as no settings.
    if (!std::filesystem::is_regular_file(file, error) || std::filesystem::file_size(file, error) > formerDefaultsLimit ||
        error)
        return platform::foundation::Json::object();
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, broken text yields a discarded value instead of a throw.
    auto value = platform::foundation::Json::parse(text.str(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return platform::foundation::Json::object();
    return value;
}

void moveFolder(const LegacyMigration::Environment& env, bool formerStillRuns) {
    const auto old = *env.dataHome / "Parlivo";
    const auto now = *env.dataHome / "Murmelo";
    // Two existing folders are never merged.
    if (!isPresent(old) || isPresent(now)) return;
    if (formerStillRuns) {
        // What it writes while quitting would be stranded in a folder that moved away.
        env.log("migration: Parlivo is still running; its folder moves at a later start");
        return;
    }
    std::error_code error;
    // Both names share one parent folder, so this is a plain rename, not a copy.
    std::filesystem::rename(old, now, error);
    if (error)
        env.log("migration: could not move " + old.string() + ": " + error.message());
    else
        env.log("migration: moved " + old.string() + " to Murmelo");
}

void copyDefaults(const LegacyMigration::Environment& env) {
    auto old = readFormerDefaults(env.formerDefaults);
    if (old.empty()) return;
    for (const auto& [key, value] : old.items()) {
        std::string_view target = key == formerFrameKey ? frameKey : std::string_view(key);
        // A value already stored under the target key is kept.
        if (!env.defaults.object(target)) env.defaults.set(target, value);
    }
    env.log("migration: " + std::to_string(old.size()) + " settings carried over from " +
            std::string(LegacyMigration::formerIdentifier));
}

// Runs on every start, not only with the one-time copy: a folder move that succeeds on a later
// start must take the model path with it.
void followModelFolder(const LegacyMigration::Environment& env) {
    auto folder = env.defaults.string(modelFolderKey);
    if (!folder) return;
    // The closing slash keeps a folder whose name merely begins like the former one from matching.
    const std::string prefix = (*env.dataHome / "Parlivo").string() + "/";
    if (folder->compare(0, prefix.size(), prefix) != 0) return;
    auto moved = (*env.dataHome / "Murmelo").string() + "/" + folder->substr(prefix.size());
    // While the folder has not moved, the setting keeps its old, still valid path.
    if (isPresent(moved)) env.defaults.set(modelFolderKey, moved);
}

} // namespace

void LegacyMigration::run(const Environment& env) {
    auto former = env.processes.find(formerProgram);
    for (const auto& program : former) env.processes.terminate(program.pid);
    // With nothing found there is no wait, and the move may go ahead.
    bool stillRuns = !former.empty() && !waitForExit(env.processes, former, env.quitWait, env.pause);

    if (env.dataHome) moveFolder(env, stillRuns);
    if (env.defaults.boolean(migratedKey) != true) {
        // Set first: a copy cut short is never repeated over values the user has changed since.
        env.defaults.set(migratedKey, true);
        copyDefaults(env);
    }
    if (env.dataHome) followModelFolder(env);
}

void LegacyMigration::run() {
    ProcProcesses processes;
    auto data = platform::foundation::dataHome();
    // quitWait is left out and keeps its default of 5000 ms.
    Environment env{
        data.empty() ? std::nullopt : std::optional(data),
        platform::foundation::configHome() / "Parlivo" / "defaults.json",
        Defaults::standard(),
        processes,
        [](std::string_view line) { mrmLog(line); },
        [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
    };
    run(env);
}

} // namespace murmelo::shell
