/*
 * Drives the glyph animator and its ticker on a fake main loop, so that time passes only when a
 * test calls `advance`. The animator tests record what each draw callback saw and compare frame
 * kinds, typing steps and widths. The ticker tests record the calls it makes to its hooks as
 * strings and compare their order. Both fixtures hand the loop and a recording vector to the
 * object under test, so a test clears the vector once its setup draws or calls no longer matter.
 */
#include "Murmelo/Shell/GlyphAnimator.h"

#include "support/FakeMainLoop.h"

#include <gtest/gtest.h>

using namespace murmelo::shell;
using namespace std::chrono_literals;
using Kind = GlyphFrame::Kind;

namespace {

// One draw as the callback saw it: the model's frame and the ticker are read back from the
// animator, the width comes from the image handed over.
struct Drawn {
    GlyphFrame frame;
    std::optional<std::string> ticker;
    double width;
};

// The animator is declared last and so destroyed first, while the loop, the flag and the vector
// its callbacks use still exist.
struct AnimatorFixture : ::testing::Test {
    testsupport::FakeMainExecutor loop;
    bool motion = true;
    std::vector<Drawn> drawn;
    std::unique_ptr<GlyphAnimator> animator;

    void SetUp() override {
        // The draw callback reads through `animator`, which stays null until make_unique has
        // returned. This works only as long as the constructor itself draws nothing, which the
        // first test checks.
        animator = std::make_unique<GlyphAnimator>(
            loop, [this](const MenuBarImage& image) { drawn.push_back({animator->model().frame(), animator->ticker(), image.width}); },
            [this] { return motion; });
    }
    // Gives the typing step of each draw in order. A frame drawn without typing shows up as
    // nullopt, so the end of an animation can be compared too.
    std::vector<std::optional<int64_t>> steps() const {
        std::vector<std::optional<int64_t>> out;
        for (const auto& d : drawn) out.push_back(d.frame.typeStep);
        return out;
    }
};

} // namespace

TEST_F(AnimatorFixture, FirstUpdateDrawsEvenUnchanged) {
    EXPECT_TRUE(drawn.empty());
    animator->setLive(false);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].frame.kind, Kind::idle);
    // The first update has to draw because nothing is on screen yet; from then on an update that
    // leaves the frame as it was draws nothing, so the count stays at 1.
    animator->setLive(false);
    animator->refreshMotion();
    EXPECT_EQ(drawn.size(), 1u);
}

TEST_F(AnimatorFixture, PulseFollowsLevels) {
    animator->setLive(true);
    ASSERT_EQ(drawn.back().frame.kind, Kind::moving);
    auto before = drawn.size();
    animator->level(0.5, 0);
    ASSERT_GT(drawn.size(), before);
    EXPECT_GT(drawn.back().frame.pulse, 0);
    // Silence brings the pulse back down, a frame at a time.
    for (int i = 0; i < 40; ++i) animator->level(0, 0);
    EXPECT_EQ(drawn.back().frame.pulse, 0);
    // Levels move the pulse only; typing needs a final row or a nudge.
    EXPECT_FALSE(animator->typing());
}

TEST_F(AnimatorFixture, TypingStepsEveryNinetyMilliseconds) {
    animator->setLive(true);
    // Drops the moving frame drawn by `setLive`, so that the steps below hold the typing frames
    // alone.
    drawn.clear();
    animator->finalRow();
    // Step 0 is drawn at once, inside `finalRow`, without waiting for the loop.
    EXPECT_EQ(steps(), (std::vector<std::optional<int64_t>>{0}));
    loop.advance(89ms);
    EXPECT_EQ(drawn.size(), 1u);
    loop.advance(1ms);
    EXPECT_EQ(steps(), (std::vector<std::optional<int64_t>>{0, 1}));
    // A final row while typing does not restart the animation: it still ends five steps after it began.
    animator->finalRow();
    // 90 ms have passed, so this reaches 360 ms and step 4. Typing is still on, as the last step
    // also stays for its 90 ms.
    loop.advance(90ms * 3);
    EXPECT_EQ(steps(), (std::vector<std::optional<int64_t>>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(animator->typing());
    loop.advance(90ms);
    // At 450 ms one more draw takes the step away again. A whole animation is therefore six draws:
    // steps 0 to 4 and the closing frame.
    EXPECT_EQ(steps(), (std::vector<std::optional<int64_t>>{0, 1, 2, 3, 4, std::nullopt}));
    EXPECT_FALSE(animator->typing());
    loop.advance(1s);
    EXPECT_EQ(drawn.size(), 6u);
    // The next row types again from the start.
    animator->finalRow();
    loop.advance(1s);
    // One second is well past the 450 ms an animation takes, so exactly six draws are added to the
    // first six.
    EXPECT_EQ(drawn.size(), 12u);
}

TEST_F(AnimatorFixture, NudgeTypesOnIdleOnlyWithMotion) {
    animator->setLive(false);
    drawn.clear();
    animator->nudge();
    loop.advance(1s);
    EXPECT_EQ(drawn.size(), 6u);
    EXPECT_EQ(drawn.back().frame.kind, Kind::idle);

    motion = false;
    // Refreshed before the clear, so that a redraw caused by the motion change itself is not
    // counted against the nudge.
    animator->refreshMotion();
    drawn.clear();
    animator->nudge();
    loop.advance(1s);
    EXPECT_TRUE(drawn.empty());
}

TEST_F(AnimatorFixture, ReducedMotionSwitchesAtTheNextRefresh) {
    animator->setLive(true);
    ASSERT_EQ(drawn.back().frame.kind, Kind::moving);
    motion = false;
    // Setting the flag tells the animator nothing by itself; it asks the motion callback again
    // here.
    animator->refreshMotion();
    EXPECT_EQ(drawn.back().frame.kind, Kind::still);
    motion = true;
    animator->refreshMotion();
    EXPECT_EQ(drawn.back().frame.kind, Kind::moving);
}

TEST_F(AnimatorFixture, TickerText) {
    animator->setLive(true);
    auto square = drawn.back().width;
    drawn.clear();
    animator->setTicker("hello");
    // The same text a second time changes nothing and draws nothing, hence one draw for two calls.
    animator->setTicker("hello");
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].ticker, "hello");
    EXPECT_GT(drawn[0].width, square);
    // An empty text counts as no ticker: it reads back as nullopt and the width returns to the
    // square one. That is why the nullopt that follows is no change and adds no draw.
    animator->setTicker(std::string());
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[1].ticker, std::nullopt);
    EXPECT_EQ(drawn[1].width, square);
    animator->setTicker(std::nullopt);
    EXPECT_EQ(drawn.size(), 2u);
}

TEST_F(AnimatorFixture, TimerAfterTheAnimatorIsGoneDoesNothing) {
    animator->setLive(true);
    animator->finalRow();
    animator.reset();
    loop.advance(1s);
    // The two draws are the live frame and typing step 0, both made before the reset. The next
    // step was due at 90 ms; if it still drew, the callback would reach through a null `animator`.
    EXPECT_EQ(drawn.size(), 2u);
}

namespace {

// Records the ticker's hooks as strings: "widen", "narrow" and "text:" with the text, where "-"
// stands for no text.
struct TickerFixture : ::testing::Test {
    testsupport::FakeMainExecutor loop;
    std::vector<std::string> calls;
    // The last hook replaces real text measuring and keeps the final four bytes, so "more words"
    // becomes "ords" and "and more" becomes "more".
    GlyphTicker ticker{loop, {[this] { calls.push_back("widen"); }, [this] { calls.push_back("narrow"); },
                              [this](const std::optional<std::string>& text) { calls.push_back("text:" + text.value_or("-")); },
                              [](const std::string& text) { return text.size() > 4 ? text.substr(text.size() - 4) : text; }}};
};

} // namespace

TEST_F(TickerFixture, ShownOnlyWhileEnabledAndLive) {
    // Neither text may appear: the ticker is not enabled for either of them, and for the first
    // there is no session yet. They are not kept for later either, as enabling does not bring them
    // up.
    ticker.show("words");
    ticker.setLive(true);
    ticker.show("words");
    EXPECT_TRUE(calls.empty());
    ticker.setEnabled(true);
    ticker.show("more words");
    ticker.show("and more");
    // The item is widened once, before the first text; the second text only replaces the first.
    EXPECT_EQ(calls, (std::vector<std::string>{"widen", "text:ords", "text:more"}));
    // Switching the setting off restores the square item at once.
    ticker.setEnabled(false);
    EXPECT_EQ(calls.back(), "narrow");
    EXPECT_FALSE(ticker.shown());
}

TEST_F(TickerFixture, LingersThreeSecondsAfterTheSession) {
    ticker.setEnabled(true);
    ticker.setLive(true);
    ticker.show("text");
    calls.clear();
    ticker.setLive(false);
    EXPECT_TRUE(ticker.lingering());
    // One millisecond short of the three seconds, where nothing may have changed yet.
    loop.advance(2999ms);
    EXPECT_TRUE(calls.empty());
    ticker.show("late"); // after the session new text is ignored
    loop.advance(1ms);
    // The text goes before the item narrows, and "late" has left no trace in the calls.
    EXPECT_EQ(calls, (std::vector<std::string>{"text:-", "narrow"}));
    EXPECT_FALSE(ticker.shown());
}

TEST_F(TickerFixture, NewSessionRemovesALingeringTickerAtOnce) {
    ticker.setEnabled(true);
    ticker.setLive(true);
    ticker.show("text");
    ticker.setLive(false);
    loop.advance(1s);
    calls.clear();
    // Two of the three seconds are still left, yet the old text has to go before the new session
    // shows its own.
    ticker.setLive(true);
    EXPECT_EQ(calls, (std::vector<std::string>{"text:-", "narrow"}));
    // The old countdown does not end the next ticker.
    ticker.show("next");
    // The old countdown had two seconds left. Five seconds pass that point, so a countdown still
    // alive would hide "next".
    loop.advance(5s);
    EXPECT_TRUE(ticker.shown());
}

TEST_F(TickerFixture, EmptyTextLingersAndNewTextCancelsIt) {
    ticker.setEnabled(true);
    ticker.setLive(true);
    ticker.show("text");
    ticker.show("");
    EXPECT_TRUE(ticker.lingering());
    loop.advance(2s);
    ticker.show("back");
    EXPECT_FALSE(ticker.lingering());
    // Seven seconds after the empty text, far beyond its countdown, so "back" must have cancelled
    // it and not merely delayed it.
    loop.advance(5s);
    EXPECT_TRUE(ticker.shown());
    // Lingering twice keeps the first countdown.
    ticker.show("");
    loop.advance(2s);
    ticker.show("");
    // Three seconds after the first empty text. Had the second one restarted the countdown, two
    // seconds would still be left and the ticker would be shown.
    loop.advance(1s);
    EXPECT_FALSE(ticker.shown());
}

TEST_F(TickerFixture, HiddenTickerDoesNotLinger) {
    ticker.setEnabled(true);
    // With nothing shown there is nothing to take away: neither an empty text nor the end of a
    // session starts a countdown.
    ticker.show("");
    ticker.setLive(true);
    ticker.setLive(false);
    EXPECT_FALSE(ticker.lingering());
    EXPECT_TRUE(calls.empty());
}

// Without a display GTK has no settings and the power monitor may have no service: motion is read
// all the same, and reads the same twice.
TEST(SystemMotion, ReadsWithoutADisplay) { EXPECT_EQ(systemMotionAllowed(), systemMotionAllowed()); }
