#pragma once
// Carries a user's data over from the product's former name, Parlivo: its data folder
// ($XDG_DATA_HOME/Parlivo) moves to $XDG_DATA_HOME/Murmelo, and its user defaults are copied once.
// The program entry runs it before anything has read the data folder or the user defaults.
// Thread contract: main thread, once per process start; it may wait a few seconds for a running
// former program to quit.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace platform::defaults {
class UserDefaults;
}

namespace murmelo::shell {

class Processes;

struct LegacyMigration {
    static constexpr std::string_view formerIdentifier = "app.parlivo.Parlivo";
    static constexpr std::string_view formerProgram = "parlivo";
    static constexpr std::string_view migratedKey = "migratedFromParlivo";

    struct Environment {
        // The folder that holds both data folders; none skips the move and the model path.
        std::optional<std::filesystem::path> dataHome;
        // The former defaults file ($XDG_CONFIG_HOME/Parlivo/defaults.json).
        std::filesystem::path formerDefaults;
        platform::defaults::UserDefaults& defaults;
        Processes& processes;
        std::function<void(std::string_view)> log;
        std::function<void(std::chrono::milliseconds)> pause;
        // How long a former program that was asked to quit may take before the move waits for the
        // next start.
        std::chrono::milliseconds quitWait{5000};
    };

    // With the user's folders, defaults, /proc and the application log.
    static void run();
    static void run(const Environment& environment);
};

} // namespace murmelo::shell
