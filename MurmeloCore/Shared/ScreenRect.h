#pragma once
// Points and rectangles in screen points with the origin at the bottom left and y growing upwards,
// the frame the placement rules are written in. The window layer converts GDK's top-left
// coordinates into this frame in one place before calling them.
namespace murmelo {

struct ScreenPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct ScreenSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

struct ScreenRect {
    double x = 0; // left edge
    double y = 0; // lower edge
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double maxX() const { return x + width; }
    double midX() const { return x + width * 0.5; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    double midY() const { return y + height * 0.5; }
    ScreenSize size() const { return {width, height}; }
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

} // namespace murmelo
