#include "Platform/Web/FileDrag.h"
#include "Platform/Web/HoverThrottle.h"

#include <gtest/gtest.h>

using platform::web::FileDrag;
using platform::web::HoverThrottle;
using Point = HoverThrottle::Point;
namespace fs = std::filesystem;

TEST(HoverThrottle, ReportsWholeMovesOfOnePixelOrMore) {
    HoverThrottle hover;
    EXPECT_EQ(hover.moved(10.9, 5.2, false), (Point{10, 5})); // the first move always reports, cut toward zero
    EXPECT_EQ(hover.moved(11.2, 5.2, false), std::nullopt);   // 0.3: nothing although the whole number changes
    EXPECT_EQ(hover.moved(11.8, 6.1, false), std::nullopt);   // 0.9 along each axis
    EXPECT_EQ(hover.moved(11.9, 6.2, false), (Point{11, 6})); // 1.0 along x
    EXPECT_EQ(hover.moved(11.9, 5.2, false), (Point{11, 5})); // 1.0 back along y
}

TEST(HoverThrottle, FocusedWindowsReportNothingAndLeavingResets) {
    HoverThrottle hover;
    EXPECT_EQ(hover.moved(10.0, 10.0, false), (Point{10, 10}));
    EXPECT_EQ(hover.moved(50.0, 50.0, true), std::nullopt);  // focused: nothing, the last report stays
    EXPECT_EQ(hover.moved(10.5, 10.5, false), std::nullopt); // measured from the last report
    EXPECT_EQ(hover.moved(11.0, 10.0, false), (Point{11, 10}));
    EXPECT_FALSE(hover.left(true)); // leaving a focused window: no report, but the position is forgotten
    EXPECT_EQ(hover.moved(11.2, 10.0, false), (Point{11, 10}));
    EXPECT_TRUE(hover.left(false));
    EXPECT_EQ(hover.moved(11.2, 10.0, false), (Point{11, 10})); // the next entry reports on its first move
    EXPECT_EQ(hover.moved(-3.7, 1e30, false), (Point{-3, 1000000000}));
    EXPECT_EQ(HoverThrottle::script(Point{11, -3}), "window.__mrmHover && window.__mrmHover(11, -3)");
    EXPECT_EQ(HoverThrottle::script(std::nullopt), "window.__mrmHover && window.__mrmHover(null)");
}

TEST(FileDrag, UriListKeepsLocalFilesInOrder) {
    EXPECT_EQ(FileDrag::files("# comment\r\nfile:///tmp/a%20b.wav\r\nhttps://example.org/x\r\n"
                              "file://localhost/tmp/c.mp3\r\nfile://otherhost/tmp/d.wav\r\n\r\nfile:///tmp/e.m4a"),
              (std::vector<fs::path>{"/tmp/a b.wav", "/tmp/c.mp3", "/tmp/e.m4a"}));
    EXPECT_TRUE(FileDrag::files("https://example.org/\n").empty());
    EXPECT_TRUE(FileDrag::files("").empty());
}

TEST(FileDrag, FilesAreTheViewsOwnAndEverythingElseThePages) {
    using M = FileDrag::Motion;
    using D = FileDrag::Drop;
    const std::string files = "file:///tmp/a.wav\r\nfile:///tmp/b.wav\r\n";
    {
        // Files: probed once, shown as copy, kept through GTK's leave-before-drop, dropped in order.
        FileDrag drag;
        EXPECT_EQ(drag.motion(1, true, true), M::probe);
        EXPECT_EQ(drag.motion(1, true, true), M::wait);
        EXPECT_TRUE(drag.expectsData(1));
        EXPECT_EQ(drag.probed(1, files), M::copy);
        EXPECT_EQ(drag.motion(1, true, true), M::copy);
        drag.left(1);
        EXPECT_EQ(drag.drop(1), D::fetch);
        EXPECT_TRUE(drag.expectsData(1));
        EXPECT_EQ(drag.dropped(1, files), (std::vector<fs::path>{"/tmp/a.wav", "/tmp/b.wav"}));
        EXPECT_FALSE(drag.expectsData(1));
        // The next drag may come at the same address: it starts afresh.
        EXPECT_EQ(drag.motion(1, false, true), M::page);
    }
    {
        // A link drag offers a URI list without files: the page's, also at the drop.
        FileDrag drag;
        EXPECT_EQ(drag.motion(2, true, true), M::probe);
        EXPECT_EQ(drag.probed(2, "https://example.org/\r\n"), M::page);
        EXPECT_EQ(drag.motion(2, true, true), M::page);
        EXPECT_EQ(drag.drop(2), D::page);
        EXPECT_FALSE(drag.expectsData(2));
    }
    {
        // Text, and any drag while no callback is set, never get probed.
        FileDrag drag;
        EXPECT_EQ(drag.motion(3, false, true), M::page);
        EXPECT_EQ(drag.motion(4, true, false), M::page);
        EXPECT_EQ(drag.drop(4), D::page);
    }
    {
        // Leaving and coming back: a fresh probe. Leaving for good ends the drag.
        FileDrag drag;
        drag.motion(5, true, true);
        drag.probed(5, files);
        drag.left(5);
        EXPECT_EQ(drag.motion(5, true, true), M::probe);
        drag.left(5);
        EXPECT_EQ(drag.probed(5, files), M::page); // late data of a drag that left
        EXPECT_EQ(drag.drop(5), D::page);
        EXPECT_TRUE(drag.dropped(5, files).empty()); // data with no drop of ours
    }
    {
        // A drop whose data holds no file any more fails.
        FileDrag drag;
        drag.motion(6, true, true);
        drag.probed(6, files);
        EXPECT_EQ(drag.drop(6), D::fetch);
        EXPECT_TRUE(drag.dropped(6, "").empty());
        EXPECT_EQ(drag.drop(6), D::page);
    }
}
