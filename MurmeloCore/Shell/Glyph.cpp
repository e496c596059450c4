/*
 * Produces the mark in three stages: GlyphModel keeps the current frame, litLine turns a frame
 * into shapes in design units, and layout scales those to points and snaps them to pixels. In the
 * model, set chooses the kind of frame, and the other operations act only in the kinds that allow
 * them. Audio levels drive the pulse, while typeStep runs a short typing animation that finalRow
 * or nudge starts and typeTick advances to its end.
 */
#include "MurmeloCore/Shell/Glyph.h"

#include <algorithm>
#include <cmath>

namespace murmelo::shell {

namespace GlyphGeometry {

namespace {

// std::round rounds halves away from zero, as the worked values need.
double snap(double value, double c) { return std::round(value * c) / c; }

GlyphBox place(const GlyphBox& box, double c) {
    // Edges are snapped, not sizes, so equal design edges land on the same pixel. At 2 pixels per
    // point line1 runs from 2.33 to 15.67 and becomes 2.5 to 15.5.
    double x0 = snap(box.x * scale + offsetX, c);
    double y0 = snap(box.y * scale + offsetY, c);
    double x1 = snap(box.maxX() * scale + offsetX, c);
    double y1 = snap(box.maxY() * scale + offsetY, c);
    // A side that rounds to nothing still gets one pixel.
    x1 = std::max(x1, x0 + 1 / c);
    y1 = std::max(y1, y0 + 1 / c);
    GlyphBox placed{x0, y0, x1 - x0, y1 - y0, 0};
    // A pill stays a pill: its radius is taken anew from the snapped size. The small tolerance
    // absorbs floating-point error in the comparison.
    if (box.r >= std::min(box.w, box.h) / 2 - 0.000000001)
        placed.r = std::min(placed.w, placed.h) / 2;
    else
        placed.r = std::min({placed.h / 2, placed.w / 2, box.r * scale});
    return placed;
}

} // namespace

GlyphShapes litLine(const GlyphFrame& frame) {
    double top = line1.w, barWidth = bar.w, bottom = line3.w;
    std::optional<GlyphBox> caret;
    std::optional<GlyphDot> dot;
    if (frame.kind == GlyphFrame::Kind::still) {
        top = liveLine1.w;
        dot = liveDot;
    } else {
        if (frame.kind == GlyphFrame::Kind::moving) {
            // NaN is caught first because clamp would let it through into the widths.
            double p = std::isnan(frame.pulse) ? 0 : std::clamp(frame.pulse, 0.0, 1.0);
            // Pulse 0 gives a bar of 56 and a third line of 24; pulse 1 gives 96 and 52, the idle
            // widths.
            barWidth = p * barRange + barQuiet;
            bottom = p * line3Range + line3Quiet;
        }
        // Comes after the pulse so that typing overrides the third line's width in a moving frame
        // too.
        if (frame.typeStep) {
            auto i = std::clamp<int64_t>(*frame.typeStep, 0, static_cast<int64_t>(typeWidths.size()) - 1);
            bottom = typeWidths[static_cast<size_t>(i)];
            caret = GlyphBox{24 + bottom + caretGap, 90, caretWidth, 12, 2.5};
        }
    }
    return {GlyphBox{24, 26, top, 12, 6}, GlyphBox{16, 50, barWidth, 28, 14}, GlyphBox{24, 57, 24, 14, 7},
            GlyphBox{24, 90, bottom, 12, 6}, caret, dot};
}

GlyphShapes layout(const GlyphShapes& shapes, double pixelsPerPoint) {
    const double c = std::isnan(pixelsPerPoint) ? 1 : std::max(pixelsPerPoint, 1.0);
    GlyphShapes out{place(shapes.line1, c), place(shapes.bar, c), place(shapes.nub, c), place(shapes.line3, c),
                    std::nullopt, std::nullopt};
    if (shapes.caret) {
        auto placed = place(*shapes.caret, c);
        // Width and gap are rounded on their own and measured from the snapped end of line3, so
        // they stay constant while the line grows. At 2 pixels per point they are 2 pixels and 1
        // pixel.
        double width = std::max(std::round(caretWidth * scale * c), 1.0) / c;
        double gap = std::max(std::round(caretGap * scale * c), 1.0) / c;
        placed.x = out.line3.maxX() + gap;
        placed.w = width;
        placed.r = std::min(placed.w, placed.h) / 2;
        out.caret = placed;
    }
    if (shapes.dot) {
        const auto& dot = *shapes.dot;
        double j = std::round(out.line1.h * c);
        // The diameter differs from line1's pixel height by an even number, so a disc centred on
        // the line has its top and bottom on pixel edges. At 2 pixels per point the line is 4
        // pixels high and the disc's 4.67 becomes 4.
        double d = std::max(j + 2 * std::round((c * 2 * dot.r * scale - j) / 2), 1.0);
        GlyphDot placed;
        // Rounds the left edge, then adds the radius back: here the edge goes from 26.67 to pixel
        // 27 and the centre to 29, or 14.5 points.
        placed.cx = (d / 2 + std::round(c * (dot.cx * scale + offsetX) - d / 2)) / c;
        placed.cy = out.line1.y + out.line1.h / 2;
        placed.r = d / 2 / c;
        placed.ring = dot.ring * scale;
        out.dot = placed;
    }
    return out;
}

} // namespace GlyphGeometry

bool GlyphModel::set(bool live, bool motion) {
    motion_ = motion;
    const auto old = frame_;
    if (live && motion) {
        // A repeated call while already moving must not reset the pulse or cut off the typing.
        if (frame_.kind != GlyphFrame::Kind::moving) {
            frame_ = {GlyphFrame::Kind::moving, 0, std::nullopt};
            smoothed_ = 0;
        }
    } else if (live) {
        frame_ = {GlyphFrame::Kind::still, 0, std::nullopt};
        smoothed_ = 0;
    } else {
        smoothed_ = 0;
        // Typing survives only from idle to idle with motion on; a run begun while moving ends
        // here.
        auto step = motion && frame_.kind == GlyphFrame::Kind::idle ? frame_.typeStep : std::nullopt;
        frame_ = {GlyphFrame::Kind::idle, 0, step};
    }
    return !(frame_ == old);
}

bool GlyphModel::level(double app, double mic) {
    if (frame_.kind != GlyphFrame::Kind::moving) return false;
    if (!std::isfinite(app)) app = 0;
    if (!std::isfinite(mic)) mic = 0;
    double target = std::clamp(std::max(app, mic), 0.0, 1.0);
    if (target < speech) target = 0;
    // Rises faster than it falls: from 0 towards 1 it goes 0.6, 0.84; from 0.6 towards 0 it drops
    // to 0.45.
    smoothed_ += (smoothed_ < target ? attack : release) * (target - smoothed_);
    // Quantised to sixteenths to limit redraws, so 0.6 gives 0.625. The factor is 1 / steps and
    // must change with it. The unrounded value is kept even when the pulse stays the same, so
    // small changes add up.
    double pulse = std::round(smoothed_ * steps) * 0.0625;
    if (pulse == frame_.pulse) return false;
    frame_.pulse = pulse;
    return true;
}

bool GlyphModel::finalRow() {
    if (frame_.kind != GlyphFrame::Kind::moving || frame_.typeStep) return false;
    frame_.typeStep = 0;
    return true;
}

bool GlyphModel::typeTick() {
    if (!frame_.typeStep) return false;
    // Steps 0 to 4 are shown, one for each entry of typeWidths; the next tick clears the step.
    auto next = *frame_.typeStep + 1;
    frame_.typeStep = next >= typeSteps ? std::nullopt : std::optional<int64_t>(next);
    return true;
}

bool GlyphModel::nudge() {
    if (frame_.kind != GlyphFrame::Kind::idle || !motion_ || frame_.typeStep) return false;
    frame_.typeStep = 0;
    return true;
}

} // namespace murmelo::shell
