// A window's segments as rows on the file's time line.
#include "MurmeloCore/Files/FileRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace murmelo;

namespace {

// A window of 10 s starting at 20 s.
AudioWindow window() { return {std::vector<float>(160000, 0.1f), 320000}; }

// Times here are on the file's time line, with the window's 20 s already added.
struct Expected {
    std::string id;
    double start, end;
    std::string text;
};

} // namespace

TEST(FileRows, ClampsTrimsAndNumbersRows) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string name;
        std::vector<WindowSegment> segments;
        std::vector<Expected> rows;
    };
    // Segment times count from the window's start, so {1, 2} becomes 21 to 22. A row starts no
    // earlier than the end of the row before it and ends no earlier than it starts. In the NaN
    // case the start falls back to 20, is lifted to the previous end 21, and the end 20.5 is
    // lifted with it, which leaves a row of no length at 21.
    const std::vector<Case> cases = {
        {"no segments", {}, {}},
        {"plain", {{1, 2, "one"}, {2.5, 4, "two"}}, {{"f20000-0", 21, 22, "one"}, {"f20000-1", 22.5, 24, "two"}}},
        {"blank texts make no row and leave no gap",
         {{0, 1, "  "}, {1, 2, " one\n"}, {2, 3, "\n"}, {3, 4, "two"}},
         {{"f20000-0", 21, 22, "one"}, {"f20000-1", 23, 24, "two"}}},
        {"a start before the previous end starts at that end",
         {{1, 5, "one"}, {3, 6, "two"}}, {{"f20000-0", 21, 25, "one"}, {"f20000-1", 25, 26, "two"}}},
        {"negative and non-finite starts begin at the window start",
         {{-3, 1, "one"}, {nan, 0.5, "two"}}, {{"f20000-0", 20, 21, "one"}, {"f20000-1", 21, 21, "two"}}},
        {"ends beyond the window end at the window end",
         {{8, 12, "one"}, {inf, inf, "two"}}, {{"f20000-0", 28, 30, "one"}, {"f20000-1", 30, 30, "two"}}},
        {"an end before the start is the start", {{4, 2, "one"}}, {{"f20000-0", 24, 24, "one"}}},
        {"a blank segment does not move the cursor", {{0, 9, " "}, {1, 2, "one"}}, {{"f20000-0", 21, 22, "one"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 16 samples make a millisecond at 16 kHz: 320000 / 16 = 20000, the number in the ids.
        const auto rows = FileRows::rows(c.segments, window(), window().offset / 16);
        // Stops here on a wrong count, since the loop below indexes both lists.
        ASSERT_EQ(rows.size(), c.rows.size());
        for (size_t k = 0; k < rows.size(); ++k) {
            EXPECT_EQ(rows[k].id, c.rows[k].id);
            EXPECT_DOUBLE_EQ(rows[k].start, c.rows[k].start);
            EXPECT_DOUBLE_EQ(rows[k].end, c.rows[k].end);
            EXPECT_EQ(rows[k].text, c.rows[k].text);
            // A file's rows are final from the start, count as app audio and have no language yet.
            EXPECT_EQ(rows[k].source, Source::app);
            EXPECT_TRUE(rows[k].final);
            EXPECT_FALSE(rows[k].lang);
        }
    }
}

TEST(FileRows, IdsNameTheWindowStartInMilliseconds) {
    // 322000 / 16 = 20125, so the id keeps the fraction of a second. The 1000 samples last 0.0625
    // s, long enough for both segments.
    const AudioWindow w{std::vector<float>(1000), 322000}; // 20.125 s
    const auto rows = FileRows::rows({{0, 0.01, "a"}, {0.01, 0.02, "b"}}, w, w.offset / 16);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "f20125-0");
    EXPECT_EQ(rows[1].id, "f20125-1");
}
