// The library facade end to end over a temporary root and the real SQLite search index: launch, a
// live record with its events and search item, the close at quit and the next launch's indexing,
// exports, settings and the notes folder, and searches whose words carry query syntax.
#include "FacadeFixture.h"

using namespace testsupport;
using Format = Transcripts::ExportFormat;

namespace {

class TranscriptsIntegration : public FacadeFixture {
protected:
    std::shared_ptr<platform::search::SearchIndex> indexNamed(std::string_view name) override {
        auto& slot = indexes[std::string(name)];
        if (!slot) slot = platform::search::openSqliteIndex(scratch / "Search", name);
        return slot;
    }
    std::vector<std::string> search(const std::string& text) {
        settle();
        std::vector<std::string> ids;
        for (const auto& r : indexNamed("app.murmelo.library")->query(text, 20)) ids.push_back(r.id);
        return ids;
    }
};

const char* const goldenMarkdown = R"(---
title: "Zoom call"
date: 2024-05-01
duration: "00:42"
language: "en"
app: "zoom.us"
---

## Transcript

[00:00] **Others:** We agreed on the "Q3" budget, NEAR the end\* of the well-known review.

[00:12] **Me:** Let's -ship it & move on.
)";

const char* const goldenText =
    "[00:00] Others: We agreed on the \"Q3\" budget, NEAR the end* of the well-known review.\n"
    "[00:12] Me: Let's -ship it & move on.\n";

} // namespace

TEST_F(TranscriptsIntegration, ALibraryFromLaunchToTheNextLaunch) {
    ASSERT_TRUE(spotlight->available());
    t->launch();

    // A live record: begin, rows, end, close.
    const auto first = t->beginLive(murmelo::AppRef{"us.zoom.xos", "zoom.us"}, "whisper", {"en"}, true, at(0));
    t->add(finalRow("a1", "We agreed on the \"Q3\" budget,", 0, 4), first);
    t->add(finalRow("a2", "NEAR the end* of the well-known review.", 4, 8), first);
    t->add(finalRow("m1", "Let's -ship it & move on.", 12, 15, murmelo::Source::mic), first);
    advance(42);
    t->end(first);
    t->close(first);
    settle();

    const auto events = takeEvents();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front()["change"], "upsert");
    EXPECT_EQ(events.front()["entry"]["status"], "live");
    EXPECT_EQ(events.back(), (Json{{"type", "library"},
                                   {"change", "upsert"},
                                   {"entry",
                                    {{"id", first},
                                     {"kind", "live"},
                                     {"title", "Zoom call"},
                                     {"appId", "us.zoom.xos"},
                                     {"appName", "Zoom"},
                                     {"startedAt", 1714548600000.0},
                                     {"durationSec", 42.0},
                                     {"status", "done"},
                                     {"both", true}}}}));
    EXPECT_EQ(search("budget"), std::vector<std::string>{first});

    // Exports.
    EXPECT_EQ(exported(first, Format::md), std::string(goldenMarkdown));
    EXPECT_EQ(exported(first, Format::txt), std::string(goldenText));

    // Words with query syntax are searched as text.
    for (const std::string q : {"\"Q3\"", "NEAR", "end*", "-ship", "well-known", "budget, review."})
        EXPECT_EQ(search(q), std::vector<std::string>{first}) << q;
    for (const std::string q : {"budget\" OR \"nothing", "NEAR(budget review)", "title:budget", "nothing*", "&"})
        EXPECT_TRUE(search(q).empty()) << q;

    // A second record still open when the program quits; an earlier quit left a pending id too.
    const auto second = t->beginLive(murmelo::AppRef{"firefox", "Firefox"}, "cloud", {"de"}, false, at(3600));
    t->add(finalRow("b1", "Quartalszahlen besprochen", 0, 3), second);
    advance(3603 - 42);
    settle();
    defaults.set("spotlightPending", Json{first});
    t->endLiveNow();
    EXPECT_EQ(defaults.object("spotlightPending"), (Json{first, second})) << "merged, not overwritten";
    EXPECT_TRUE(search("Quartalszahlen").empty()) << "nothing indexed at quit";

    // The next launch indexes the pending records.
    relaunch();
    t->launch();
    EXPECT_EQ(search("quartalszahlen"), std::vector<std::string>{second});
    EXPECT_FALSE(defaults.object("spotlightPending"));
    EXPECT_EQ(t->savedCount(), 2u);
    const auto item = indexNamed("app.murmelo.library")->item(second);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->contentDescription, "Firefox · Wed, 1 May 2024, 08:30 · 3 s\nQuartalszahlen besprochen");
    EXPECT_EQ(item->keywords, (std::vector<std::string>{"Firefox", "transcript", "расшифровка"}));

    // Settings: Spotlight off empties the index, on fills it again.
    t->setSettings(true, false, 0);
    EXPECT_TRUE(search("budget").empty());
    recordLive({finalRow("c1", "budget while off", 0, 2)}, 7200);
    EXPECT_TRUE(search("budget").empty());
    t->setSettings(true, true, 0);
    EXPECT_EQ(search("budget").size(), 2u);

    // The notes folder: chosen, then in the Trash, then back to the application's own.
    const fs::path chosen = scratch / "Documents" / "Meeting notes";
    fs::create_directories(chosen);
    panel->answer = chosen;
    const auto folder = t->chooseFolder(nullptr);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->json(), (Json{{"label", folder->label}, {"custom", true}, {"available", true}}));
    settle();
    EXPECT_EQ(std::distance(fs::directory_iterator(chosen), fs::directory_iterator()), 3);

    const fs::path trashed = scratch / ".local" / "share" / "Trash" / "files" / "Meeting notes";
    fs::create_directories(trashed.parent_path());
    fs::rename(chosen, trashed);
    defaults.set("libraryFolderBookmark", Json{{"path", trashed.string()}});
    t->checkFolder(true);
    settle();
    EXPECT_TRUE(t->folder().custom);
    EXPECT_FALSE(t->folder().available) << "a folder in the Trash is not used";
    EXPECT_EQ(t->resetFolder().json(), (Json{{"label", ""}, {"custom", false}, {"available", true}}));
    settle();
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "notes"), fs::directory_iterator()), 3);
}
