/*
 * Holds the shell's decisions as functions of plain values, covering start mode, quit key, wording
 * and window positions, with no calls to the window system. Rectangles count y upwards, so maxY is
 * the top edge and a smaller y lies lower. The one part with state is the list of quit steps,
 * which is filled first and then run at most once.
 */
#include "Murmelo/Shell/ShellRules.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <sstream>

namespace murmelo::shell {

EntryMode entryMode(const std::vector<std::string>& args) {
    // The self-test wins wherever it stands among the arguments, even beside a glyph sheet
    // request.
    if (std::find(args.begin(), args.end(), "--selftest") != args.end()) return {EntryMode::Kind::selftest, {}};
    auto sheet = std::find(args.begin(), args.end(), "--glyph-sheet");
    if (sheet != args.end()) {
        if (std::next(sheet) == args.end()) return {EntryMode::Kind::usage, {}};
        return {EntryMode::Kind::glyphSheet, *std::next(sheet)};
    }
    return {};
}

bool opensPanelAtLaunch(bool launchedBefore, const std::vector<std::string>& args) {
    return !launchedBefore || std::find(args.begin(), args.end(), movedArgument) != args.end();
}

bool quitsOnKey(bool exactlyControl, char32_t lowerCharacter, unsigned hardwareKeycode) {
    if (!exactlyControl || lowerCharacter == 0) return false;
    // On a Cyrillic layout the Q key gives a letter above 0x7F, such as й, so the key's position
    // decides. For an ASCII character the letter itself decides, which follows Q to its place on
    // an AZERTY layout.
    if (lowerCharacter > 0x7F) return hardwareKeycode == physicalQKeycode;
    return lowerCharacter == U'q';
}

Alert liveQuitAlert(bool russian, const std::optional<std::string>& libraryText) {
    Alert alert;
    alert.message = russian ? "Остановить расшифровку и выйти?" : "Stop the transcription and quit?";
    alert.informative = libraryText ? *libraryText
                        : russian   ? "После выхода текст не сохранится. Если он нужен, сначала скопируйте или сохраните его."
                                    : "The transcript is not kept after quitting. Copy or save it first if you need it.";
    alert.buttons = russian ? std::vector<std::string>{"Выйти", "Отмена"} : std::vector<std::string>{"Quit", "Cancel"};
    return alert;
}

std::string statusLabel(bool live, bool fileRunning, bool russian) {
    // Live transcription outranks a running file when both are true.
    if (live) return russian ? "Murmelo, идёт расшифровка" : "Murmelo, transcribing";
    if (fileRunning) return russian ? "Murmelo, идёт расшифровка файла" : "Murmelo, transcribing a file";
    return "Murmelo";
}

std::string openItemTitle(bool russian) { return russian ? "Открыть Murmelo" : "Open Murmelo"; }
std::string quitItemTitle(bool russian) { return russian ? "Выйти из Murmelo" : "Quit Murmelo"; }

namespace StatusHintRules {

ScreenSize contentSize(ScreenSize fitting) {
    // Rounding up keeps a fractional text size from being cut: a width of 99.2 takes 100 plus the
    // padding. Only the width is capped.
    return {padH + std::ceil(std::min(fitting.width, innerWidth)) + padH, padV + std::ceil(fitting.height) + padV};
}

ScreenPoint origin(ScreenSize size, const ScreenRect& anchor, const std::optional<ScreenRect>& visible) {
    double x = anchor.midX() - size.width / 2;
    double y = anchor.minY() - gap - size.height;
    if (visible) {
        x = std::max(x, visible->minX() + gap);
        x = std::min(x, visible->maxX() - gap - size.width); // wins over the left limit
        // Only the lower edge is limited, because the hint hangs below its anchor.
        y = std::max(y, visible->minY() + gap);
    }
    return {std::round(x), std::round(y)};
}

} // namespace StatusHintRules

namespace PinnedPanelRules {

ScreenRect topRight(const std::optional<ScreenRect>& visible) {
    // Without a known screen, 1440 by 900 is assumed, which puts the panel's right edge at 1424
    // and its top at 884.
    ScreenRect screen = visible.value_or(ScreenRect{0, 0, 1440, 900});
    return {screen.maxX() - defaultWidth - 16, screen.maxY() - defaultHeight - 16, defaultWidth, defaultHeight};
}

std::optional<ScreenRect> parseFrame(const std::string& text) {
    std::istringstream in(text);
    ScreenRect frame;
    if (!(in >> frame.x >> frame.y >> frame.width >> frame.height)) return std::nullopt;
    std::string rest;
    // Anything but white space after the fourth number refuses the whole text.
    if (in >> rest) return std::nullopt;
    for (double v : {frame.x, frame.y, frame.width, frame.height})
        if (!std::isfinite(v) || std::fabs(v) > 1e6) return std::nullopt;
    // A frame that is too small is refused, not enlarged.
    if (frame.width < minWidth || frame.height < minHeight) return std::nullopt;
    return frame;
}

std::string frameText(const ScreenRect& frame) {
    std::ostringstream out;
    // Writes the four numbers in the order parseFrame reads them; fractions are lost, so 10.6
    // becomes 11.
    out << std::lround(frame.x) << ' ' << std::lround(frame.y) << ' ' << std::lround(frame.width) << ' '
        << std::lround(frame.height);
    return out.str();
}

} // namespace PinnedPanelRules

void Termination::add(std::string name, std::function<void()> step) { steps_.emplace_back(std::move(name), std::move(step)); }

void Termination::run(const std::function<void(const std::string&)>& log) {
    if (ran_) return;
    // Set before the steps run, so a step that calls run() again returns at once instead of
    // starting the list over.
    ran_ = true;
    for (auto& [name, step] : steps_) {
        // Each step has its own try, so one that throws is logged by name and the later ones still
        // run, in the order they were added.
        try {
            step();
        } catch (const std::exception& error) {
            if (log) log("quit: " + name + " failed: " + error.what());
        } catch (...) {
            if (log) log("quit: " + name + " failed");
        }
    }
}

} // namespace murmelo::shell
