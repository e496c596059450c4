#pragma once
// The shell's plain rules, apart from GTK so that they run in plain tests: what the command line
// asks for, when the panel opens by itself, the quit key, the quit alert's texts, the status item's
// label, where the hint bubble and the pinned panel go, and the ordered work at termination.
// Coordinates are screen points with the origin at the bottom left (MurmeloCore/Shared/ScreenRect.h);
// the window code flips GDK's coordinates once (Murmelo/Shared/ScreenFlip.h).
#include "MurmeloCore/Shared/ScreenRect.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace murmelo::shell {

// The command line: the first switch that applies wins, wherever it stands.
struct EntryMode {
    enum class Kind { selftest, glyphSheet, usage, normal };
    Kind kind = Kind::normal;
    std::string folder; // glyphSheet
};
EntryMode entryMode(const std::vector<std::string>& args);

// The relaunch of a moved copy opens its panel like a first launch.
constexpr const char* movedArgument = "--mrm-moved";
constexpr int firstLaunchDelayMs = 600;
bool opensPanelAtLaunch(bool launchedBefore, const std::vector<std::string>& args);

// The quit key: exactly Control held, and "q" (ignoring modifiers, lower-cased); on a layout whose
// key gives a character above U+007F, the physical Q key (X11 key code 24).
constexpr unsigned physicalQKeycode = 24;
bool quitsOnKey(bool exactlyControl, char32_t lowerCharacter, unsigned hardwareKeycode);

struct Alert {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons; // the first one goes ahead
};
// Quitting while a live session runs; `libraryText` replaces the informative text when given.
Alert liveQuitAlert(bool russian, const std::optional<std::string>& libraryText);
// The status item's accessible label.
std::string statusLabel(bool live, bool fileRunning, bool russian);
// The tray menu's item that opens the panel, and its quit item.
std::string openItemTitle(bool russian);
std::string quitItemTitle(bool russian);

// The hint bubble under the status item.
namespace StatusHintRules {
constexpr double maxWidth = 320;
constexpr double gap = 4;
constexpr double padV = 7;
constexpr double padH = 12;
constexpr double innerWidth = maxWidth - 2 * padH;
// The bubble's size around the label's fitting size (measured within innerWidth).
ScreenSize contentSize(ScreenSize fitting);
// Centred `gap` below the anchor, kept `gap` inside the visible frame when there is one; rounded.
ScreenPoint origin(ScreenSize size, const ScreenRect& anchor, const std::optional<ScreenRect>& visible);
} // namespace StatusHintRules

// The pinned panel's first frame: 380 × 520, 16 points in from the top-right corner of the visible
// frame, or of (0, 0, 1440, 900) without a screen.
namespace PinnedPanelRules {
constexpr double defaultWidth = 380;
constexpr double defaultHeight = 520;
constexpr double minWidth = 300;
constexpr double minHeight = 260;
constexpr const char* frameKey = "NSWindow Frame MurmeloPinnedPanel";
ScreenRect topRight(const std::optional<ScreenRect>& visible);
// The stored frame "x y width height" (GDK's top-left coordinates), or none when it does not parse
// or is smaller than the minimum.
std::optional<ScreenRect> parseFrame(const std::string& text);
std::string frameText(const ScreenRect& frame);
} // namespace PinnedPanelRules

// The work at termination, in the order it was added; run() runs it once, whatever asks again.
class Termination {
public:
    void add(std::string name, std::function<void()> step);
    // Each step's exception is logged and the next step still runs.
    void run(const std::function<void(const std::string&)>& log = {});
    bool ran() const { return ran_; }

private:
    std::vector<std::pair<std::string, std::function<void()>>> steps_;
    bool ran_ = false;
};

} // namespace murmelo::shell
