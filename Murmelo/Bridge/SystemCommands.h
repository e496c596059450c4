#pragma once
// The bridge's window, model and system commands: the pinned panel's pin switch and drag regions,
// the clipboard, saving a transcript through the save panel, the desktop's privacy settings, the local
// model's download, cancellation and removal, the first-run flag, launch at login, updates, the about
// panel, the log file, quitting, the relay of a translation to the captions view, and the glyph's
// ticker text.
//
// Thread contract: main thread, like the bridge.
#include "Murmelo/Bridge/Bridge.h"
#include "Murmelo/Bridge/DesktopPorts.h"
#include "MurmeloCore/Shared/SaveFormat.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmelo {

class SystemCommands {
public:
    using Json = nlohmann::json;

    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
        // The minimum edges are inside, the maximum edges outside.
        bool contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
        bool operator==(const Rect&) const = default;
    };

    struct Services {
        std::shared_ptr<ClipboardPort> clipboard;
        std::shared_ptr<SavePanelPort> savePanel;
        std::shared_ptr<SystemSettingsPort> systemSettings;
        std::shared_ptr<FileRevealerPort> revealer;
        std::filesystem::path logFile; // empty: "revealLog" does nothing
    };

    static std::shared_ptr<SystemCommands> install(const std::shared_ptr<Bridge>& bridge, Services services);

    // Whether a click at this point of the pinned panel's page (from its top-left corner) moves the window.
    bool isDragPoint(double x, double y) const;
    // [[x, y, width, height], ...]; anything but an array of number arrays is none; other lengths are skipped.
    static std::vector<Rect> rects(const Json& value);
    static std::string contentType(SaveFormat format);
    // The page's file name reduced to a bare name the panel may propose.
    static std::string proposedName(const std::string& name);
    // Writes through a temporary file beside the target, renamed over it; false when anything failed.
    static bool writeAtomically(const std::filesystem::path& file, const std::string& text);
    static SystemSettingsPort::Pane pane(const std::optional<std::string>& name);

    const std::vector<Rect>& dragRegions() const { return drag_; }
    const std::vector<Rect>& noDragRegions() const { return noDrag_; }

    struct Token {};
    SystemCommands(Token, std::weak_ptr<Bridge> bridge, Services services);

private:
    bool save(const std::string& name, const std::string& text, SaveFormat format);

    std::weak_ptr<Bridge> bridge_;
    Services services_;
    std::vector<Rect> drag_;
    std::vector<Rect> noDrag_;
};

} // namespace murmelo
