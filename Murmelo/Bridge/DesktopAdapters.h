#pragma once
// The desktop ports on GTK and GIO: the clipboard, the save panel (GtkFileChooserNative), the default
// handler of an address, the file manager (org.freedesktop.FileManager1, else the folder), the
// desktop's sound or privacy settings (GNOME's or KDE's settings program, started without a shell),
// the applications that play sound with their icons, and the live Session's start and stop.
//
// Thread contract: main thread (GTK); LiveSessionControl as its port says.
#include "Murmelo/Bridge/DesktopPorts.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct _GdkPixbuf;

namespace murmelo {

class Session;

// "data:image/png;base64,..." of the image stretched over a square of twice `points` pixels
// (truncated), or none when it cannot be drawn or encoded.
std::optional<std::string> pngDataURL(_GdkPixbuf* image, double points);

class GtkClipboardPort final : public ClipboardPort {
public:
    void setText(const std::string& text) override;
};

class GtkSavePanel final : public SavePanelPort {
public:
    std::optional<std::filesystem::path> run(const Request& request) override;
};

class GioLinkOpener final : public LinkOpenerPort {
public:
    bool open(const std::string& address) override;
};

class FileManagerRevealer final : public FileRevealerPort {
public:
    void reveal(const std::filesystem::path& file) override;
};

class DesktopSettings final : public SystemSettingsPort {
public:
    // A program and its arguments, e.g. {"gnome-control-center", "sound"}.
    using Command = std::vector<std::string>;
    // The candidates for the pane in the order tried, the current desktop's (XDG_CURRENT_DESKTOP) first.
    static std::vector<Command> candidates(Pane pane, const std::string& currentDesktop);
    bool open(Pane pane) override;
};

// AudioApps::list() and icons from the icon theme or an image file.
class DesktopAppList final : public AppListPort {
public:
    std::vector<AudioAppGroup> list() override;
    std::optional<std::string> iconDataURL(const std::string& icon, int points) override;
};

// Session::start blocks until live, so each start waits on a thread of its own; the destructor
// joins them (a start ends when the session goes live, fails or is stopped).
class LiveSessionControl final : public LiveControlPort {
public:
    explicit LiveSessionControl(std::shared_ptr<Session> session);
    ~LiveSessionControl() override;
    void setEmit(std::function<void(const nlohmann::json&)> emit) override;
    void setRecognition(const std::string& recognition) override;
    nlohmann::json currentStatus() override;
    void start(const Options& options, std::function<void(std::exception_ptr)> done) override;
    void stop() override;
    void setOnStateChange(std::function<void(const std::string&, const std::string&)> onChange) override;

private:
    std::shared_ptr<Session> session_;
    struct Start {
        std::shared_ptr<std::atomic<bool>> finished;
        std::thread thread;
    };
    std::mutex lock_;
    std::vector<Start> starts_;
};

} // namespace murmelo
