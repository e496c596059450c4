#pragma once
// The status item's mark: its design geometry on a 108-unit grid, the rule that turns an animation
// frame into shapes, their snapping to the pixel grid, and the small state machine that turns
// audio levels, final rows and nudges into frames. No drawing here.
#include <array>
#include <cstdint>
#include <optional>

namespace murmelo::shell {

// A rounded rectangle, top-left origin, y down.
struct GlyphBox {
    double x = 0, y = 0, w = 0, h = 0, r = 0;
    GlyphBox() = default;
    // Without a radius: a pill, half the smaller side.
    GlyphBox(double x, double y, double w, double h) : x(x), y(y), w(w), h(h), r((w < h ? w : h) / 2) {}
    GlyphBox(double x, double y, double w, double h, double r) : x(x), y(y), w(w), h(h), r(r) {}
    double maxX() const { return x + w; }
    double maxY() const { return y + h; }
    bool operator==(const GlyphBox&) const = default;
};

// A disc with a clear ring cut around it.
struct GlyphDot {
    double cx = 0, cy = 0, r = 0, ring = 0;
    bool operator==(const GlyphDot&) const = default;
};

struct GlyphShapes {
    GlyphBox line1, bar, nub, line3;
    std::optional<GlyphBox> caret;
    std::optional<GlyphDot> dot;
    bool operator==(const GlyphShapes&) const = default;
};

struct GlyphFrame {
    enum class Kind { idle, still, moving };
    Kind kind = Kind::idle;
    double pulse = 0;
    std::optional<int64_t> typeStep;
    bool operator==(const GlyphFrame&) const = default;
    static GlyphFrame idleFrame() { return {}; }
};

namespace GlyphGeometry {
inline const GlyphBox line1{24, 26, 80, 12, 6};
inline const GlyphBox liveLine1{24, 26, 56, 12, 6};
inline const GlyphDot liveDot{96, 32, 7, 3};
inline const GlyphBox bar{16, 50, 96, 28, 14};
inline const GlyphBox nub{24, 57, 24, 14, 7};
inline const GlyphBox line3{24, 90, 52, 12, 6};
constexpr double line3Alpha = 0.55;
inline const GlyphBox bounds{16, 26, 96, 76, 0};
constexpr double barQuiet = 56, barRange = 40;
constexpr double line3Quiet = 24, line3Range = 28;
constexpr std::array<double, 5> typeWidths{12, 20, 30, 42, 52};
constexpr double caretGap = 4, caretWidth = 5, caretAlpha = 1;
constexpr double canvas = 18;
constexpr double scale = 1.0 / 6.0;
// From the formulas, in double: the two differ in their last bits.
inline const double offsetX = (canvas - bounds.w * scale) / 2 - bounds.x * scale;
inline const double offsetY = (canvas - bounds.h * scale) / 2 - bounds.y * scale;

// The mark for a frame, in design units.
GlyphShapes litLine(const GlyphFrame& frame);
// The same mark in points, snapped to the pixel grid of `pixelsPerPoint` (at least 1).
GlyphShapes layout(const GlyphShapes& shapes, double pixelsPerPoint);
} // namespace GlyphGeometry

// Every operation returns whether `frame()` changed, so the caller redraws only then.
class GlyphModel {
public:
    static constexpr double speech = 0.04;
    static constexpr double attack = 0.6;
    static constexpr double release = 0.25;
    static constexpr int steps = 16;
    static constexpr int64_t typeSteps = 5;
    static constexpr double typeStepSeconds = 0.09;

    const GlyphFrame& frame() const { return frame_; }
    double smoothed() const { return smoothed_; }

    bool set(bool live, bool motion);
    bool level(double app, double mic);
    bool finalRow();
    bool typeTick();
    bool nudge();

private:
    GlyphFrame frame_;
    double smoothed_ = 0;
    bool motion_ = true;
};

} // namespace murmelo::shell
