#include "MurmeloCore/Library/AutoTitle.h"
#include "MurmeloCore/Library/NoteNames.h"

#include "TestDates.h"

#include "Platform/Foundation/Text.h"

#include <gtest/gtest.h>

#include <set>

namespace murmelo {
namespace {

using test::at;
using test::zone;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::size_t utf16Length(const std::string& s) {
    std::size_t n = 0;
    for (char32_t c : platform::foundation::codePoints(s)) n += c > 0xFFFF ? 2 : 1;
    return n;
}

TEST(NoteNames, NoteFileNameAndStamp) {
    const Date start = at("2024-03-05T09:07:59Z");
    EXPECT_EQ(NoteNames::noteFileName("Weekly sync", start, TimeZone::utc()), "2024-03-05 09-07 Weekly sync.md");
    EXPECT_EQ(NoteNames::noteFileName("Weekly sync", start, zone("Europe/Moscow")), "2024-03-05 12-07 Weekly sync.md");
    EXPECT_EQ(NoteNames::stamp(start, zone("America/New_York")), "2024-03-05 04-07");
    EXPECT_EQ(NoteNames::noteFileName("", start, TimeZone::utc()), "2024-03-05 09-07 transcript.md");
    // 60 emoji take 240 bytes: the name keeps as many as 255 bytes hold.
    EXPECT_EQ(NoteNames::noteFileName(repeat("😀", 61), start, TimeZone::utc()),
              "2024-03-05 09-07 " + repeat("😀", 58) + ".md");
}

TEST(NoteNames, SafeTitleTable) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", "transcript"},
        {"\\/:*?\"<>|#^[]", "transcript"},
        {"a/b", "a b"},
        {"#team [weekly] sync", "team weekly sync"},
        {"one\ntwo\r\n\tthree", "one two three"},
        {"  padded\u00a0\u2003 ", "padded"},
        {std::string("nul\0byte", 8), "nul byte"},
        {"..", ".."},
        {"../../etc/passwd", ".. .. etc passwd"},
        {"del\x7f", "del\x7f"},
        {"Встреча по бюджету", "Встреча по бюджету"},
        {"Cafe\u0301 ✓", "Cafe\u0301 ✓"},
        {repeat("a", 130), repeat("a", 120)},
        {repeat("😀", 61), repeat("😀", 60)},
        // 119 letters, then a character of two units: the limit falls inside it.
        {repeat("a", 119) + "😀b", repeat("a", 119)},
        // A letter with its combining mark is one character: never split from its mark.
        {repeat("e\u0301", 61), repeat("e\u0301", 60)},
        {repeat("x", 119) + " y", repeat("x", 119)},
        {repeat("Ж", 300), repeat("Ж", 120)},
        {repeat("😀", 300), repeat("😀", 60)},
        {repeat("a\u0301\u0302", 300), repeat("a\u0301\u0302", 40)},
    };
    for (const Case& c : cases) EXPECT_EQ(NoteNames::safeTitle(c.in), c.out) << c.in;
}

TEST(NoteNames, NamesFromOutsideStayOneSafeFileName) {
    const Date start = at("2024-03-05T09:07:00Z");
    const std::string titles[] = {"", ".", "..", "/", "a/../../b", std::string("x\0y", 3), repeat("ж", 300),
                                  repeat("😀", 300), repeat("字", 300), repeat("e\u0301\u0301", 200), repeat(" ", 50),
                                  repeat("\u3000", 10) + "x", "\xff\xfe broken"};
    for (const std::string& title : titles) {
        const std::string name = NoteNames::noteFileName(title, start, TimeZone::utc());
        SCOPED_TRACE(name);
        EXPECT_LE(name.size(), NoteNames::maxNameBytes);
        EXPECT_TRUE(platform::foundation::isValidUtf8(name));
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_EQ(name.find('\0'), std::string::npos);
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        EXPECT_LE(utf16Length(NoteNames::safeTitle(title)), 120u);
        // Numbered variants stay within the limit too.
        int calls = 0; // the name and the next 98 numbers are taken
        const std::string numbered = NoteNames::unique(name, [&](const std::string&) { return ++calls < 100; });
        EXPECT_LE(numbered.size(), NoteNames::maxNameBytes);
        EXPECT_TRUE(platform::foundation::isValidUtf8(numbered));
    }
}

TEST(NoteNames, UniqueAndVariants) {
    std::set<std::string> taken;
    auto isTaken = [&](const std::string& n) { return taken.count(n) > 0; };
    EXPECT_EQ(NoteNames::unique("x.md", isTaken), "x.md");
    taken = {"x.md"};
    EXPECT_EQ(NoteNames::unique("x.md", isTaken), "x 2.md");
    taken = {"a.md", "a 2.md"};
    EXPECT_EQ(NoteNames::unique("a.md", isTaken), "a 3.md");
    taken = {"notes"};
    EXPECT_EQ(NoteNames::unique("notes", isTaken), "notes 2");
    taken = {".md"};
    EXPECT_EQ(NoteNames::unique(".md", isTaken), ".md 2");
    taken = {"a.b.md"};
    EXPECT_EQ(NoteNames::unique("a.b.md", isTaken), "a.b 2.md");

    struct Case {
        const char* name;
        const char* base;
        bool variant;
    };
    const Case cases[] = {
        {"a.md", "a.md", true},       {"a 2.md", "a.md", true},   {"a 17.md", "a.md", true},
        {"x 10.md", "x.md", true},    {"a 02.md", "a.md", false}, {"a .md", "a.md", false},
        {"a 2b.md", "a.md", false},   {"b 2.md", "a.md", false},  {"x 0.md", "x.md", false},
        {"x.md.md", "x.md", false},   {"a 2", "a", true},         {"a 2.md", "a", false},
        {"a ٣.md", "a.md", true},     {"a.md", "a 2.md", false},  {"", "a.md", false},
        {"😀 2.md", "😀.md", true},   {"Встреча 3.md", "Встреча.md", true},
        {"e\u0301 2.md", "e\u0301.md", true},
    };
    for (const Case& c : cases) EXPECT_EQ(NoteNames::isVariant(c.name, c.base), c.variant) << c.name << " / " << c.base;

    // What unique makes is a variant of its base.
    taken = {"2024-03-05 09-07 Ж.md", "2024-03-05 09-07 Ж 2.md"};
    const std::string made = NoteNames::unique("2024-03-05 09-07 Ж.md", isTaken);
    EXPECT_EQ(made, "2024-03-05 09-07 Ж 3.md");
    EXPECT_TRUE(NoteNames::isVariant(made, "2024-03-05 09-07 Ж.md"));
}

TEST(NoteNames, FriendlyPath) {
    const std::filesystem::path home = "/home/ann";
    struct Case {
        std::filesystem::path folder;
        std::optional<std::string> volume;
        std::string label;
    };
    const Case cases[] = {
        {"/home/ann", std::nullopt, "ann"},
        {"/home/ann/", std::nullopt, "ann"},
        {"/home/ann/Documents/Notes", std::nullopt, "Documents › Notes"},
        {"/home/ann/a/b/c/d", std::nullopt, "… › b › c › d"},
        {"/home/ann/a/./b/../c", std::nullopt, "a › c"},
        {"/home/ann/Library/Mobile Documents/com~apple~CloudDocs/Notes", std::nullopt, "iCloud Drive › Notes"},
        {"/home/ann/Library/Mobile Documents/iCloud~com~example~journal/Documents/2024", std::nullopt,
         "iCloud Drive › Journal › 2024"},
        {"/Volumes/USB/Notes", std::nullopt, "USB › Notes"},
        {"/media/ann/USB/Notes", std::nullopt, "USB › Notes"},
        {"/run/media/ann/Stick/a/b/c/d", std::nullopt, "Stick › … › b › c › d"},
        {"/opt/notes", std::nullopt, "Macintosh HD › opt › notes"},
        {"/opt/notes", "Data", "Data › opt › notes"},
        {"/home/annie/x", std::nullopt, "Macintosh HD › home › annie › x"},
    };
    for (const Case& c : cases) EXPECT_EQ(NoteNames::friendlyPath(c.folder, home, c.volume), c.label) << c.folder;
    EXPECT_EQ(NoteNames::friendlyPath("/", "/", std::nullopt), "~");
}

TEST(NoteNames, Trash) {
    EXPECT_TRUE(NoteNames::isInTrash("/home/ann/.Trash/x"));
    EXPECT_TRUE(NoteNames::isInTrash("/Volumes/USB/.Trashes/501/x"));
    EXPECT_TRUE(NoteNames::isInTrash("/home/ann/.local/share/Trash/files/notes"));
    EXPECT_TRUE(NoteNames::isInTrash("/media/ann/USB/.Trash-1000/files/x"));
    EXPECT_FALSE(NoteNames::isInTrash("/home/ann/Trash/x"));
    EXPECT_FALSE(NoteNames::isInTrash("/home/ann/.Trashy/x"));
}

TEST(AutoTitle, LiveRecords) {
    EXPECT_EQ(AutoTitle::title("system", "All system sound", false), "System sound");
    EXPECT_EQ(AutoTitle::title("system", "", true), "Звук системы");
    EXPECT_EQ(AutoTitle::title("us.zoom.xos", "zoom.us", false), "Zoom call");
    EXPECT_EQ(AutoTitle::title("us.zoom.xos", "zoom.us", true), "Звонок в Zoom");
    // The Linux ids of the same applications.
    EXPECT_EQ(AutoTitle::title("zoom", "ZoomLauncher", false), "Zoom call");
    EXPECT_EQ(AutoTitle::title("us.zoom.Zoom", "", false), "Zoom call");
    EXPECT_EQ(AutoTitle::title("teams-for-linux", "", false), "Microsoft Teams call");
    EXPECT_EQ(AutoTitle::title("telegram-desktop", "", true), "Звонок в Telegram");
    EXPECT_EQ(AutoTitle::title("com.slack.Slack", "", false), "Slack call");
    EXPECT_EQ(AutoTitle::title("discord", "", false), "Discord call");
    EXPECT_EQ(AutoTitle::title("webex", "", false), "Webex call");
    EXPECT_EQ(AutoTitle::title("firefox", "Firefox", false), "Firefox"); // a browser is no call application
    EXPECT_EQ(AutoTitle::title("org.gnome.Rhythmbox3", " \n Rhythmbox \t", false), "Rhythmbox");
    EXPECT_EQ(AutoTitle::title("x", " \n ", false), "Transcript");
    EXPECT_EQ(AutoTitle::title("x", "", true), "Расшифровка");
    for (const auto& [id, name] : AutoTitle::callApps()) EXPECT_FALSE(name.empty()) << id;
    EXPECT_EQ(AutoTitle::callApps().at("com.webex.meetingmanager"), "Webex");
}

TEST(AutoTitle, ExistingRecordsAndNames) {
    LibraryMeta meta;
    EXPECT_EQ(AutoTitle::title(meta, false), "Transcript");
    EXPECT_EQ(AutoTitle::title(meta, true), "Расшифровка");
    meta.app = AppRef{"com.hnc.Discord", "discord"};
    EXPECT_EQ(AutoTitle::title(meta, false), "Discord call");
    for (auto [name, base] : {std::pair{"Interview.final.mp4", "Interview.final"}, {".mp4", ".mp4"}, {"README", "README"},
                              {"a.", "a"}, {"Запись.m4a", "Запись"}}) {
        meta.file = FileRef{name, "", 0, 0, false, "f"};
        EXPECT_EQ(AutoTitle::title(meta, true), base);
        EXPECT_EQ(AutoTitle::baseName(name), base);
    }
    EXPECT_EQ(AutoTitle::displayName("system", "All system sound"), "All system sound");
    EXPECT_EQ(AutoTitle::displayName("com.hnc.Discord", "discord"), "Discord");
    EXPECT_EQ(AutoTitle::displayName("discord", "discord"), "Discord");
    EXPECT_EQ(AutoTitle::displayName("x", " Name "), " Name ");
}

} // namespace
} // namespace murmelo
