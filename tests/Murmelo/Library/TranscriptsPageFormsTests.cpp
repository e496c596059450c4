// The facade's page forms, printed as JSON, for a fixture library: a list page with a search match,
// one record with its rows, the folder object, and the events of a change.
#include "FacadeFixture.h"

using namespace testsupport;
using murmelo::AppRef;
using murmelo::FileRef;

namespace {

// Seeds three records, one finished call, one half-done file and one call without rows, so that
// the tests can compare whole JSON documents. Ids, times and texts here are repeated in the
// expected JSON; change them together.
class TranscriptsPageForms : public FacadeFixture {
protected:
    void SetUp() override {
        LibraryMeta call;
        call.id = "20240501-073000-00a1";
        call.title = "Weekly sync";
        call.titleSource = murmelo::TitleSource::user;
        call.app = AppRef{"us.zoom.xos", "zoom.us"};
        call.engine = "whisper";
        call.languages = {"en"};
        call.mic = true;
        // The 0.4 ms on top of the base time must not show: the list page expects 1714548600000.0,
        // a whole number of milliseconds.
        call.startedAt = at(0.0004);
        call.endedAt = at(95);
        call.durationSec = 95;
        call.status = LibraryStatus::done;
        call.both = true;
        putRecord(call, {{"a1", "app", 0, 3.5, "The budget is final.", "en", std::nullopt},
                         {"m1", "mic", 4, 6, "Good, thanks.", std::nullopt, "Anna"}});

        LibraryMeta file;
        file.id = "20240502-101500-00b2";
        file.kind = LibraryMeta::Kind::file;
        file.title = "interview";
        file.file = FileRef{"interview.mp4", "MP4", 52'000'000, 120, true, "fp"};
        file.engine = "whisper";
        file.startedAt = at(86400 + 9900);
        file.durationSec = 120;
        file.status = LibraryStatus::partial;
        // 30 of 120 seconds is where the expected "progress" of 0.25 comes from.
        file.progressSec = 30;
        putRecord(file, {{"f0-0", "app", 0, 2, "Tell me about the budget.", std::nullopt, std::nullopt}});

        LibraryMeta system;
        system.id = "20240503-120000-00c3";
        system.title = "System sound";
        // An app with an empty name prints "appName" as "", while the file record, which has no
        // app, prints null for both app keys.
        system.app = AppRef{"system", ""};
        system.startedAt = at(2 * 86400 + 16200);
        system.status = LibraryStatus::noSpeech;
        putRecord(system, {});
        make();
        // Launch may raise events of its own, so they are settled and drained here; a test then
        // sees just the events it causes.
        t->launch();
        settle();
        takeEvents();
    }
};

} // namespace

TEST_F(TranscriptsPageForms, ListPage) {
    const Json plain = Transcripts::pageJSON(page());
    // Newest first, the reverse of the order of seeding. The stored app name "zoom.us" comes out
    // as "Zoom", and the file keys appear on the file entry alone.
    const Json expected = Json::parse(R"({
      "entries": [
        {"id": "20240503-120000-00c3", "kind": "live", "title": "System sound", "appId": "system", "appName": "",
         "startedAt": 1714737600000.0, "durationSec": 0.0, "status": "no-speech", "both": false},
        {"id": "20240502-101500-00b2", "kind": "file", "title": "interview", "appId": null, "appName": null,
         "startedAt": 1714644900000.0, "durationSec": 120.0, "status": "partial", "both": false,
         "fileName": "interview.mp4", "fileType": "MP4", "progress": 0.25},
        {"id": "20240501-073000-00a1", "kind": "live", "title": "Weekly sync", "appId": "us.zoom.xos", "appName": "Zoom",
         "startedAt": 1714548600000.0, "durationSec": 95.0, "status": "done", "both": true}
      ],
      "total": 3
    })");
    EXPECT_EQ(plain, expected) << plain.dump(2);

    // The word occurs in one row of the call and one row of the file; the third record has no
    // rows, hence 2.
    const Json searched = Transcripts::pageJSON(page("budget"));
    ASSERT_EQ(searched["total"], 2) << searched.dump(2);
    for (const auto& e : searched["entries"]) {
        ASSERT_TRUE(e.contains("match")) << e.dump();
        // Pins the key set: snippet, ranges and start, nothing more.
        EXPECT_EQ(e["match"].size(), 3u);
        EXPECT_TRUE(e["match"]["snippet"].get<std::string>().find("budget") != std::string::npos);
        EXPECT_TRUE(e["match"]["ranges"].is_array());
        EXPECT_TRUE(e["match"]["start"].is_number());
    }
}

TEST_F(TranscriptsPageForms, RecordFolderAndEvents) {
    // The local variable hides the fixture's method of the same name from its own initializer on,
    // so the call needs this->.
    const auto found = this->found("20240501-073000-00a1");
    ASSERT_TRUE(found);
    const Json record = found->json();
    // A row without a language leaves "lang" out instead of printing null, and the "Anna" given
    // with the second row has no key here.
    EXPECT_EQ(record["rows"], Json::parse(R"([
        {"id": "a1", "source": "app", "start": 0.0, "end": 3.5, "text": "The budget is final.", "final": true, "lang": "en"},
        {"id": "m1", "source": "mic", "start": 4.0, "end": 6.0, "text": "Good, thanks.", "final": true}
    ])")) << record.dump(2);
    EXPECT_EQ(record["entry"]["id"], "20240501-073000-00a1");
    EXPECT_FALSE(this->found("20240501-073000-ffff"));

    EXPECT_EQ(t->folder().json(), Json::parse(R"({"label": "", "custom": false, "available": true})"));

    // The three changes give three event shapes, in call order: an upsert carries the whole entry,
    // a remove just the id, a reset neither.
    EXPECT_TRUE(answer<std::optional<LibraryMeta>>([&](auto done) { t->rename("20240503-120000-00c3", "Renamed", done); }));
    EXPECT_TRUE(answer<bool>([&](auto done) { t->remove("20240502-101500-00b2", done); }));
    t->resetFolder();
    settle();
    const Json events = takeEvents();
    EXPECT_EQ(events, Json::parse(R"([
        {"type": "library", "change": "upsert", "entry": {"id": "20240503-120000-00c3", "kind": "live", "title": "Renamed",
         "appId": "system", "appName": "", "startedAt": 1714737600000.0, "durationSec": 0.0, "status": "no-speech",
         "both": false}},
        {"type": "library", "change": "remove", "id": "20240502-101500-00b2"},
        {"type": "library", "change": "reset"}
    ])")) << events.dump(2);
}
