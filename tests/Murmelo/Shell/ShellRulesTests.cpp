/*
 * Checks shell decisions that take plain values and return plain values, so no window, tray or
 * display has to exist. Tables of cases cover the start switches and the quit key, while single
 * expectations cover the launch panel, the alert texts and the geometry of the hint and the pinned
 * panel. Rectangles are x, y, width, height with y growing upwards, so hanging below something
 * means a smaller y. The termination test is the one with state: steps are added first, then run,
 * and a second run must change nothing.
 */
#include "Murmelo/Shell/ShellRules.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace murmelo;
using namespace murmelo::shell;

// Precedence belongs to the switch, not to its position: "--selftest" wins even after a complete
// "--glyph-sheet /tmp/x". A "--glyph-sheet" with nothing after it gives usage, and the folder
// stays empty for every kind but glyphSheet. These lists hold no program name, unlike those of the
// launch test below.
TEST(EntryMode, FirstSwitchThatAppliesWinsWhereverItStands) {
    using Kind = EntryMode::Kind;
    struct Case {
        std::vector<std::string> args;
        Kind kind;
        std::string folder;
    } cases[] = {
        {{}, Kind::normal, ""},
        {{"--mrm-moved"}, Kind::normal, ""},
        {{"--selftest"}, Kind::selftest, ""},
        {{"--glyph-sheet", "/tmp/x", "--selftest"}, Kind::selftest, ""},
        {{"--glyph-sheet", "/tmp/x"}, Kind::glyphSheet, "/tmp/x"},
        {{"file.wav", "--glyph-sheet", "out"}, Kind::glyphSheet, "out"},
        {{"--glyph-sheet"}, Kind::usage, ""},
        {{"a", "--glyph-sheet"}, Kind::usage, ""},
    };
    for (const auto& c : cases) {
        auto mode = entryMode(c.args);
        EXPECT_EQ(mode.kind, c.kind) << testing::PrintToString(c.args);
        EXPECT_EQ(mode.folder, c.folder) << testing::PrintToString(c.args);
    }
}

// The flag says whether a launch has happened before. Once it is true only the exact argument
// "--mrm-moved" opens the panel, so "--mrm-moved=1" does not count.
TEST(FirstLaunch, OpensOnTheFirstLaunchOrAfterAMove) {
    EXPECT_TRUE(opensPanelAtLaunch(false, {"murmelo"}));
    EXPECT_FALSE(opensPanelAtLaunch(true, {"murmelo"}));
    EXPECT_TRUE(opensPanelAtLaunch(true, {"murmelo", "--mrm-moved"}));
    EXPECT_FALSE(opensPanelAtLaunch(true, {"murmelo", "--mrm-moved=1"}));
}

// The character decides when it is Latin, so q quits from keycode 38 and a does not quit from 24.
// Keycode 24 counts only for a character of another script; with no character at all nothing
// quits.
TEST(QuitKey, ControlQOnLatinLayoutsThePhysicalKeyOnOthers) {
    struct Case {
        bool control;
        char32_t character;
        unsigned keycode;
        bool quits;
    } cases[] = {
        {true, U'q', 24, true},
        {true, U'q', 38, true},     // a layout that puts q elsewhere (AZERTY's a/q swap)
        {false, U'q', 24, false},   // other modifiers too, or none
        {true, U'w', 25, false},
        {true, U'a', 24, false},    // AZERTY: the physical Q key gives "a"
        {true, U'й', 24, true},     // Russian: the key at Q
        {true, U'й', 25, false},
        {true, U'ц', 24, true},
        {true, 0, 24, false},       // no characters
    };
    // The character is cast to a number because C++20 deletes the stream operator for char32_t on
    // narrow streams.
    for (const auto& c : cases)
        EXPECT_EQ(quitsOnKey(c.control, c.character, c.keycode), c.quits)
            << c.control << " " << static_cast<uint32_t>(c.character) << " " << c.keycode;
}

TEST(QuitAlert, TextsInBothLanguagesAndTheLibrarysOwnText) {
    auto en = liveQuitAlert(false, std::nullopt);
    EXPECT_EQ(en.message, "Stop the transcription and quit?");
    EXPECT_EQ(en.informative, "The transcript is not kept after quitting. Copy or save it first if you need it.");
    // The order matters as well as the words: the dialog's answer is an index into this list, 0 to
    // quit and 1 to cancel.
    EXPECT_EQ(en.buttons, (std::vector<std::string>{"Quit", "Cancel"}));
    auto ru = liveQuitAlert(true, std::nullopt);
    EXPECT_EQ(ru.message, "Остановить расшифровку и выйти?");
    EXPECT_EQ(ru.buttons, (std::vector<std::string>{"Выйти", "Отмена"}));
    EXPECT_EQ(liveQuitAlert(true, "Saved in the library.").informative, "Saved in the library.");

    // Live and file work are both on here, and the live wording wins; the next line has file work
    // alone, in Russian.
    EXPECT_EQ(statusLabel(true, true, false), "Murmelo, transcribing");
    EXPECT_EQ(statusLabel(false, true, true), "Murmelo, идёт расшифровка файла");
    EXPECT_EQ(statusLabel(false, false, true), "Murmelo");
}

TEST(StatusHint, SizeWrapsAtTheInnerWidthAndRoundsUp) {
    // An allowance of 24 across and 14 down fits both cases: 124.2 rounds up to 125 and 29.5 to
    // 30, while 900 is cut to 320 and 31 + 14 gives 45.
    EXPECT_EQ(StatusHintRules::contentSize({100.2, 15.5}), (ScreenSize{125, 30}));
    EXPECT_EQ(StatusHintRules::contentSize({900, 31}), (ScreenSize{320, 45}));
}

// Worked through for the first case: the item's centre is 600 + 12 = 612, less half the width
// gives 552, and 776 - 4 - 30 gives 742. At the right edge 1222 is held to 1280 - 4 - 120 = 1156.
TEST(StatusHint, HangsCentredBelowTheItemAndStaysInsideTheVisibleFrame) {
    const ScreenRect visible{0, 0, 1280, 776};
    const ScreenSize size{120, 30};
    // Centred, 4 below.
    EXPECT_EQ(StatusHintRules::origin(size, {600, 776, 24, 24}, visible), (ScreenPoint{552, 742}));
    // Near the right edge: 4 points in.
    EXPECT_EQ(StatusHintRules::origin(size, {1270, 776, 24, 24}, visible), (ScreenPoint{1156, 742}));
    // Near the left edge.
    EXPECT_EQ(StatusHintRules::origin(size, {0, 776, 10, 24}, visible), (ScreenPoint{4, 742}));
    // Wider than the screen: the right limit wins.
    EXPECT_EQ(StatusHintRules::origin({400, 30}, {100, 776, 24, 24}, ScreenRect{0, 0, 300, 776}), (ScreenPoint{-104, 742}));
    // Never below the bottom.
    EXPECT_EQ(StatusHintRules::origin(size, {600, 20, 24, 24}, visible), (ScreenPoint{552, 4}));
    // No screen: rounded only, halves away from zero.
    EXPECT_EQ(StatusHintRules::origin({101, 30}, {0.0, 10, 0, 0}, std::nullopt), (ScreenPoint{-51, -24}));
}

TEST(PinnedPanel, DefaultFrameAndTheStoredFrame) {
    // With no screen known the result equals that of a 1440 by 900 area. Both cases keep 16 points
    // from the top right: 1280 - 16 - 380 = 884 and 776 - 16 - 520 = 240.
    EXPECT_EQ(PinnedPanelRules::topRight(std::nullopt), (ScreenRect{1044, 364, 380, 520}));
    EXPECT_EQ(PinnedPanelRules::topRight(ScreenRect{0, 0, 1280, 776}), (ScreenRect{884, 240, 380, 520}));
    auto frame = PinnedPanelRules::parseFrame(PinnedPanelRules::frameText({12, -30, 380, 520}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, (ScreenRect{12, -30, 380, 520}));
    // Stored text is refused whole unless it is exactly four usable numbers: a wrong count, words,
    // too small a size, nan and a huge value all give nothing. A negative origin, as above, is
    // valid.
    for (const char* bad : {"", "1 2 3", "1 2 380 520 5", "a b c d", "0 0 299 520", "0 0 380 259", "0 0 nan 520", "0 0 1e300 520"})
        EXPECT_FALSE(PinnedPanelRules::parseFrame(bad)) << bad;
}

TEST(Termination, RunsInOrderOnceAndGoesOnPastAFailingStep) {
    Termination termination;
    std::vector<std::string> ran, logged;
    termination.add("delegate", [&] { ran.push_back("delegate"); });
    termination.add("library", [&] {
        ran.push_back("library");
        throw std::runtime_error("disk gone");
    });
    termination.add("files", [&] { ran.push_back("files"); });
    // The throwing step costs one log line and "files" still runs. The second run adds nothing to
    // the list, which shows that the steps are spent.
    termination.run([&](const std::string& line) { logged.push_back(line); });
    termination.run();
    EXPECT_EQ(ran, (std::vector<std::string>{"delegate", "library", "files"}));
    EXPECT_EQ(logged, (std::vector<std::string>{"quit: library failed: disk gone"}));
    EXPECT_TRUE(termination.ran());
}
