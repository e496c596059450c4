/*
 * Pins the exact wording of hints and the text made from stored transcript rows, in English and
 * Russian. Hints take their language from a bool, while transcripts take speaker labels from
 * NoteLabels. Rows are first joined into paragraphs, then printed either as bare text or with a
 * time, and with a speaker where both sources occur.
 */
#include "MurmeloCore/Automation/AutomationText.h"

#include <gtest/gtest.h>

using namespace murmelo;
using Hint = AutomationText::Hint;

TEST(AutomationText, Hints) {
    struct Case {
        // Hints that mention an app or a typed name are built by their own factory. The rest carry
        // no text and come from Hint::of with a kind.
        Hint hint;
        const char* english;
        const char* russian;
    };
    const Case cases[] = {
        {Hint::started("Zoom", "Notes"), "Transcribing Zoom · started from Notes",
         "Идёт расшифровка: Zoom · запущено из Notes"},
        {Hint::waiting("Zoom"), "Waiting for Zoom to play sound…", "Жду, когда Zoom начнёт воспроизводить звук…"},
        {Hint::gaveUp("Zoom"), "Zoom did not play any sound in 2 minutes.", "Zoom не воспроизвёл звук за 2 минуты."},
        {Hint::alreadySame("Zoom"), "Already transcribing Zoom", "Расшифровка уже идёт: Zoom"},
        {Hint::alreadyOther("Zoom"), "Already transcribing Zoom. Stop it first.",
         "Уже идёт расшифровка: Zoom. Сначала остановите её."},
        {Hint::cantFind("zoomy"), "Can’t find “zoomy”", "Не нашёл «zoomy»"},
        {Hint::of(Hint::Kind::stoppedSaved), "Stopped · saved to History", "Остановлено · сохранено в историю"},
        {Hint::of(Hint::Kind::stopped), "Stopped", "Остановлено"},
        {Hint::of(Hint::Kind::stoppedCopied), "Stopped and copied", "Остановлено и скопировано"},
        {Hint::of(Hint::Kind::copied), "Copied", "Скопировано"},
        {Hint::of(Hint::Kind::nothingToCopy), "Nothing to copy yet", "Пока нечего копировать"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AutomationText::hint(c.hint, false), c.english);
        EXPECT_EQ(AutomationText::hint(c.hint, true), c.russian);
    }
    EXPECT_EQ(AutomationText::shortcuts(false), "Shortcuts");
    EXPECT_EQ(AutomationText::shortcuts(true), "Быстрые команды");
    EXPECT_EQ(AutomationText::systemSound(false), "All system sound");
    EXPECT_EQ(AutomationText::systemSound(true), "Весь звук системы");
}

TEST(AutomationText, Transcripts) {
    // Rows 1 and 2 share a source and lie one second apart (61 to 62), so they merge. Row 3 starts
    // over an hour later and opens a new paragraph.
    const std::vector<StoredRow> micOnly = {
        {"1", "mic", 59.9, 61, "Hello there.", std::nullopt, std::nullopt},
        {"2", "mic", 62, 63, "Still me.", std::nullopt, std::nullopt},
        {"3", "mic", 3725.4, 3727, "An hour later.", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(AutomationText::transcript(micOnly, CopyFormat::plain, NoteLabels::english),
              "Hello there. Still me.\n\nAn hour later.");
    // Times are cut down, not rounded: 59.9 gives 00:59. 3725.4 s is 1 h 2 min 5 s, and the hour
    // appears only once it is needed. With a single source there is no speaker label.
    EXPECT_EQ(AutomationText::transcript(micOnly, CopyFormat::stamps, NoteLabels::english),
              "[00:59] Hello there. Still me.\n[1:02:05] An hour later.");

    // A change of source starts a new paragraph even after a gap of half a second. The start of -2
    // is shown as 00:00, and 307 as 05:07.
    const std::vector<StoredRow> both = {
        {"1", "app", -2, 1, "Welcome.", std::nullopt, std::nullopt},
        {"2", "mic", 1.5, 3, "Thanks.", std::nullopt, std::nullopt},
        {"3", "app", 307, 309, "Bye.", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(AutomationText::transcript(both, CopyFormat::stamps, NoteLabels::english),
              "[00:00] Others: Welcome.\n[00:01] Me: Thanks.\n[05:07] Others: Bye.");
    EXPECT_EQ(AutomationText::transcript(both, CopyFormat::stamps, NoteLabels::russian),
              "[00:00] Собеседники: Welcome.\n[00:01] Я: Thanks.\n[05:07] Собеседники: Bye.");
    // Plain text leaves out times and speakers even with two sources, so the labels passed have no
    // effect. Paragraphs are parted by a blank line here, by a single line break with stamps.
    EXPECT_EQ(AutomationText::transcript(both, CopyFormat::plain, NoteLabels::russian), "Welcome.\n\nThanks.\n\nBye.");
    EXPECT_EQ(AutomationText::transcript({}, CopyFormat::stamps, NoteLabels::english), "");
    EXPECT_EQ(AutomationText::transcript({}, CopyFormat::plain, NoteLabels::english), "");
}
