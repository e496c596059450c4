#pragma once
// What the gui test programs share: turning the default GLib main context by hand, and a home of
// their own for the web views (WebKit, Mesa and dconf write below HOME and the XDG folders).
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <unistd.h>

namespace testsupport::gui {

// Runs the default main context until `done` answers true or `seconds` pass; answers `done()`.
// Everything pending runs before each look at `done` (GDK's flush of the X requests included), so
// that what the program did is on the X server when this returns.
inline bool runUntil(const std::function<bool()>& done, double seconds = 20) {
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
    for (;;) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        if (done()) return true;
        if (g_get_monotonic_time() > end) return false;
        g_usleep(1000);
    }
}

inline void runFor(double seconds) {
    runUntil([] { return false; }, seconds);
}

// HOME and the XDG folders in a fresh temporary folder for as long as it lives; X11, no shader
// cache (web processes may outlive the folder).
class OwnHome {
public:
    explicit OwnHome(const std::string& name)
        : folder_(std::filesystem::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder_);
        setenv("HOME", folder_.c_str(), 1);
        for (auto [variable, sub] : {std::pair{"XDG_CACHE_HOME", "cache"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"}}) {
            std::filesystem::create_directories(folder_ / sub);
            setenv(variable, (folder_ / sub).c_str(), 1);
        }
        setenv("GDK_BACKEND", "x11", 0);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    }
    ~OwnHome() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    OwnHome(const OwnHome&) = delete;
    OwnHome& operator=(const OwnHome&) = delete;
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

} // namespace testsupport::gui
