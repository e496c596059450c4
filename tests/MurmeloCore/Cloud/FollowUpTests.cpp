/*
 * Checks when a second request for the end of a recording is needed, where it starts and how its
 * segments are joined to the first answer. Join works around a seam: segments that add nothing new
 * are dropped, others are appended with their times made absolute.
 */
#include "MurmeloCore/Cloud/FollowUp.h"

#include <gtest/gtest.h>

using namespace murmelo;

// The gap must exceed 5 seconds, and without a first value nothing is needed. The start steps back
// one second but not below zero, so 0.4 gives 0.
TEST(FollowUp, NeedAndStart) {
    EXPECT_TRUE(FollowUp::needed(100.0, 120.0));
    EXPECT_FALSE(FollowUp::needed(115.0, 120.0)); // exactly 5 s before the end
    EXPECT_FALSE(FollowUp::needed(117.0, 120.0));
    EXPECT_FALSE(FollowUp::needed(std::nullopt, 120.0));
    EXPECT_EQ(FollowUp::from(0.4), 0.0);
    EXPECT_EQ(FollowUp::from(100.0), 99.0);
}

// Punctuation stays attached to its word, and runs of white space yield no empty words.
TEST(FollowUp, WordsSplitAtAnyWhiteSpace) {
    EXPECT_EQ(FollowUp::words("  one\ttwo\n\nthree\u00A0four\u2028five  "),
              (std::vector<std::string>{"one", "two", "three", "four", "five"}));
    EXPECT_EQ(FollowUp::words(" \n\t "), std::vector<std::string>{});
    EXPECT_EQ(FollowUp::words("Привет,　мир"), (std::vector<std::string>{"Привет,", "мир"})); // ideographic space
}

// A segment starting before the seam is dropped if it ends about where the first answer did or
// mostly repeats recent words; otherwise its start is raised to the floor. Half the words known is
// not enough for a repeat, three of five is. Case and punctuation do not count in that comparison.
TEST(FollowUp, JoinAtTheSeam) {
    // First answer ends at 60.0 s, heard until 60.0 s: edge 60.0, floor 59.75.
    const std::vector<WindowSegment> first = {
        {0.0, 30.0, "the quick brown fox"},
        {30.0, 60.0, "jumps over the lazy dog near the river bank"},
    };
    const double from = 59.0; // follow-up times are relative to this
    struct Case {
        const char* name;
        double start, end;
        const char* text;
        // No value means the segment is expected to be dropped.
        std::optional<double> acceptedStart;
    };
    const std::vector<Case> cases = {
        {"covered, before the floor", 59.2, 60.3, "entirely new words here", std::nullopt},
        {"covered, inside the seam", 59.7, 60.2, "entirely new words here", std::nullopt},
        {"new words raised to the floor", 59.2, 61.0, "entirely new words here", 59.75},
        {"repeat of recent words", 59.2, 61.0, "The lazy DOG, near the river!", std::nullopt},
        {"2 of 4 known is no repeat", 59.2, 61.0, "lazy dog sings loudly", 59.75},
        {"3 of 5 known is a repeat", 59.2, 61.0, "lazy dog river sings loudly", std::nullopt},
        {"punctuation only counts as repeat", 59.2, 61.0, "... —", std::nullopt},
        {"after the seam, even a repeat", 59.8, 61.0, "near the river bank", 59.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Subtracting from mimics the relative times of a follow-up answer, so join has to add it
        // back: 59.8 goes in as about 0.8.
        const auto joined = FollowUp::join(first, {{c.start - from, c.end - from, c.text}}, from, 60.0);
        // Fatal on a mismatch, because joined[2] is read below.
        ASSERT_EQ(joined.size(), c.acceptedStart ? 3u : 2u);
        EXPECT_EQ(std::vector<WindowSegment>(joined.begin(), joined.begin() + 2), first);
        if (c.acceptedStart) {
            EXPECT_DOUBLE_EQ(joined[2].start, *c.acceptedStart);
            EXPECT_DOUBLE_EQ(joined[2].end, c.end);
            EXPECT_EQ(joined[2].text, c.text);
        }
    }
}

TEST(FollowUp, JoinEdgeFromHeardUntilAndEmptyAnswers) {
    // Edge 62.0 s from the cut point, floor 59.75 s from the last segment: 61.0 s is tested.
    const std::vector<WindowSegment> first = {{50.0, 60.0, "Мы обсудили 東京 план 🚀 сегодня"}};
    // Both start at 59 + 2 = 61.0. The first has only known words and goes; the second shares one
    // of three and stays, with its start unchanged as it lies above the floor.
    auto joined = FollowUp::join(first, {{2.0, 4.0, "мы обсудили ПЛАН"}, {2.0, 4.0, "новый 東京 вопрос"}}, 59.0, 62.0);
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_EQ(joined[1].text, "новый 東京 вопрос");
    EXPECT_DOUBLE_EQ(joined[1].start, 61.0);

    EXPECT_EQ(FollowUp::join(first, {}, 59.0, 62.0), first);

    // Nothing heard before: edge 0, floor -0.25; early segments with a letter or digit stay.
    const auto fromEmpty = FollowUp::join(
        {}, {{-0.5, 1.0, "hello"}, {-0.5, 1.0, "?!"}, {0.0, 0.5, "..."}, {-0.4, 0.8, "42"}}, 0.0, 0.0);
    // Only "?!" is dropped. "..." has no letter or digit either, but it starts at 0.0, after the
    // seam, and is not tested.
    ASSERT_EQ(fromEmpty.size(), 3u);
    EXPECT_EQ(fromEmpty[0], (WindowSegment{-0.25, 1.0, "hello"}));
    EXPECT_EQ(fromEmpty[1], (WindowSegment{0.0, 0.5, "..."}));
    EXPECT_EQ(fromEmpty[2], (WindowSegment{-0.25, 0.8, "42"}));

    // Only the last 25 words heard count as recent.
    std::string many;
    // Thirty words are heard, so w6 to w30 are the recent ones.
    for (int i = 1; i <= 30; ++i) {
        many += 'w';
        many += std::to_string(i);
        many += ' ';
    }
    const std::vector<WindowSegment> long_ = {{0.0, 10.0, many}};
    // Starts before the seam and ends after the edge at 10.0, so the words decide: w1 to w3 are
    // too old to count as a repeat, while w28 to w30 below do.
    EXPECT_EQ(FollowUp::join(long_, {{9.0, 12.0, "w1 w2 w3"}}, 0.0, 10.0).size(), 2u);
    EXPECT_EQ(FollowUp::join(long_, {{9.0, 12.0, "w28 w29 w30"}}, 0.0, 10.0).size(), 1u);
}
