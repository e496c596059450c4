// The page's library and file commands end to end: the bridge over the real library facade in a
// scratch folder and the real file queue decoding with the trained test model
// (tests/fixtures/speech-model). A short WAV of one synthesised sentence is queued through
// "files:open", its fileJob events run to "done", and the record it became is listed, found by a
// word of it, renamed, exported and deleted through the page's commands.
#include "BridgeFixture.h"
#include "TrainedFileQueue.h"
#include "Murmelo/Bridge/FileCommands.h"
#include "Murmelo/Bridge/LibraryCommands.h"
#include "Murmelo/Files/MediaSampleSource.h"
#include "Murmelo/Files/TranscriptsFileLibrary.h"
#include "Platform/Defaults/FileDefaults.h"
#include "support/AudioFixtures.h"
#include "support/FakeSearchIndex.h"
#include "support/FakeTrash.h"
#include "support/ScratchFolder.h"

#include <cmath>
#include <iostream>
#include <thread>

using namespace bridgetest;
using namespace murmelo;
namespace audio = testsupport::audio;

namespace {

// The integration test later looks for "book", "found", "boy" and "old" in what the model heard,
// so a changed sentence needs a changed candidate list.
const std::string kSentence = "the boy found the old book";

// The sentence spoken by espeak-ng, starting at the file's first sample (the small model hears
// speech reliably only at a window's start), then a second of silence.
std::string speechFile(const std::string& dir) {
    const std::string raw = dir + "/raw.wav";
    // The test needs espeak-ng on the machine that runs it.
    audio::run("espeak-ng -v en-us -s 160 -w " + audio::quoted(raw) + " " + audio::quoted(kSentence));
    auto source = MediaSampleSource::open(raw, 0);
    std::vector<float> samples;
    while (auto block = source->next()) samples.insert(samples.end(), block->begin(), block->end());
    // Narrows the half-open range [first, last) to the part louder than 0.01. Samples 0, 0.005,
    // 0.2, -0.3, 0.001 give first 2 and last 4, so two are kept. A wholly quiet recording ends
    // with first equal to last, and only the added silence remains.
    size_t first = 0, last = samples.size();
    while (first < last && std::fabs(samples[first]) < 0.01f) ++first;
    while (last > first && std::fabs(samples[last - 1]) < 0.01f) --last;
    std::vector<float> kept(samples.begin() + long(first), samples.begin() + long(last));
    // 16000 zeros are one second at the 16000 samples per second the file is written with.
    kept.resize(kept.size() + 16000, 0.0f);
    const std::string file = dir + "/sentence.wav";
    audio::writeWav(file, kept, 16000, 1);
    return file;
}

// One Transcripts object sits behind both sides: the file queue writes records into it and the
// library commands read them back. Work for the main thread is posted to the fixture's loop, so it
// runs only when a test drains it, and waiting must go through pumpUntil or call instead of a
// plain sleep.
class LibraryFilesIntegration : public BridgeTest {
protected:
    void SetUp() override {
        make();
        auto log = [](std::string_view line) { std::cerr << line << "\n"; };

        library::Transcripts::System system;
        system.trash = std::make_shared<testsupport::FakeTrash>(scratch / "Trash");
        system.timeZone = TimeZone::utc();
        system.onMain = [this](std::function<void()> work) { main->post(std::move(work)); };
        system.log = log;
        auto index = std::make_shared<testsupport::FakeSearchIndex>();
        // Whatever name is asked for, the same index comes back, so text indexed through one
        // handle can be found through another.
        system.openIndex = [index](std::string_view) { return index; };
        auto spotlight = std::make_shared<library::Spotlight>(SpotlightMode::named, system.openIndex, log);
        transcripts = std::make_shared<library::Transcripts>(scratch / "Library", libraryDefaults, spotlight, system);
        transcripts->launch();

        // No icon, popover or keyboard service is set, as these tests send none of the commands
        // that need the last two and expect an empty icon map.
        LibraryCommands::Services ls;
        ls.library = std::make_shared<TranscriptsPort>(transcripts, spotlight);
        ls.main = main;
        ls.clock = main->clock;
        ls.defaults = &defaults;
        LibraryCommands::install(bridge, std::move(ls));

        files = std::make_unique<testsupport::TrainedFileQueue>(
            bridge, std::make_shared<TranscriptsFileLibrary>(transcripts),
            [this](std::function<void()> work) { main->post(std::move(work)); }, log);

        FileCommands::Services fs;
        fs.queue = std::make_shared<QueuePort>(files->queue);
        // Unlike a real panel, this one completes at once: it queues the sentence file and reports
        // 1, the number files:open then answers with.
        fs.openPanel = [this](std::function<void(int64_t)> done) {
            files->queue->add({wav}, FileQueue::Origin::openPanel);
            done(1);
        };
        FileCommands::install(*bridge, std::move(fs));
    }

    void TearDown() override {
        // The queue is joined before the store is waited for, because a job still running could
        // hand the store more work after the wait. The null checks matter when SetUp stopped
        // early, since TearDown runs then too.
        if (files) files->join();
        if (transcripts) transcripts->waitForStore();
    }

    // Pumps the main loop until `done` holds; false after 120 s.
    bool pumpUntil(const std::function<bool()>& done) {
        // 24000 rounds of 5 ms make the 120 s, with the time spent draining on top. Each round
        // drains first, so the condition sees what was just delivered.
        for (int i = 0; i < 24000; ++i) {
            main->drain();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // One command whose answer may come from the library's queue.
    Answer call(const json& message) {
        auto answers = post(message.dump());
        EXPECT_TRUE(pumpUntil([&] { return !answers->empty(); })) << message.dump();
        // One more drain after the first answer gives a second one the chance to arrive, which the
        // count below would then catch.
        main->drain();
        EXPECT_EQ(answers->size(), 1u) << message.dump();
        // After a timeout the list is empty and front() would be undefined, hence the empty
        // Answer.
        return answers->empty() ? Answer{} : answers->front();
    }

    // Declared ahead of libraryDefaults because members are built in order and the defaults path
    // is taken from this folder.
    testsupport::ScratchFolder scratch;
    platform::defaults::FileDefaults libraryDefaults{scratch / "defaults.json"};
    std::shared_ptr<library::Transcripts> transcripts;
    std::unique_ptr<testsupport::TrainedFileQueue> files;
    // Runs while the fixture is constructed, before SetUp, and so for each test, including the one
    // that does not use the recording.
    std::string wav = speechFile(audio::scratchFolder("bridge-files"));
};

} // namespace

TEST_F(LibraryFilesIntegration, AFileQueuedThroughTheBridgeBecomesARecordThePageCanUse) {
    EXPECT_EQ(call({{"cmd", "files:open"}}).value, json(1));

    std::string id;
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& event : mainView->events()) {
            // The type is tested first because event is const, and indexing a const json with a
            // missing key is undefined; other events need not have a "job".
            if (event.value("type", "") == "fileJob" && event["job"]["state"] == "done") {
                id = event["job"]["id"];
                return true;
            }
        }
        return false;
    })) << "the job never reached done";
    // Runs of the same state are folded into one entry, so a, a, b becomes a, b. Only the ends are
    // checked, which leaves the states in between free to vary.
    std::vector<std::string> states;
    for (const auto& event : mainView->events())
        if (event.value("type", "") == "fileJob" && (states.empty() || states.back() != event["job"]["state"]))
            states.push_back(event["job"]["state"]);
    EXPECT_EQ(states.front(), "queued");
    EXPECT_EQ(states.back(), "done");
    // The record is closed on the library's queue after the job.
    transcripts->waitForStore();

    auto list = call({{"cmd", "library:list"}}).value.value();
    ASSERT_EQ(list["total"], 1);
    EXPECT_EQ(list["entries"][0]["id"], id);
    EXPECT_EQ(list["entries"][0]["kind"], "file");
    EXPECT_EQ(list["entries"][0]["fileName"], "sentence.wav");
    EXPECT_EQ(list["icons"], json::object());

    // A word of the sentence that the model heard.
    auto record = call({{"cmd", "library:get"}, {"args", {{"id", id}}}}).value.value();
    std::string heard;
    for (const auto& row : record["rows"]) heard += row["text"].get<std::string>() + " ";
    std::string word;
    // The small model may mishear part of the sentence, so the first candidate it did hear is
    // used. If "book" came out as "look", the search would go on with "found".
    for (const char* candidate : {"book", "found", "boy", "old"})
        if (heard.find(candidate) != std::string::npos) {
            word = candidate;
            break;
        }
    ASSERT_FALSE(word.empty()) << "heard: " << heard;
    auto found = call({{"cmd", "library:list"}, {"args", {{"query", word}}}}).value.value();
    ASSERT_EQ(found["total"], 1) << word;
    EXPECT_NE(found["entries"][0]["match"]["snippet"].get<std::string>().find(word), std::string::npos);
    // A word outside the sentence must find nothing, which shows that the query really filters and
    // the match above was no accident.
    EXPECT_EQ(call({{"cmd", "library:list"}, {"args", {{"query", "zebra"}}}}).value.value()["total"], 0);

    auto renamed = call({{"cmd", "library:rename"}, {"args", {{"id", id}, {"title", "Bridge check"}}}}).value.value();
    EXPECT_EQ(renamed["title"], "Bridge check");

    auto md = call({{"cmd", "library:export"}, {"args", {{"id", id}, {"format", "md"}}}}).value.value().get<std::string>();
    auto txt = call({{"cmd", "library:export"}, {"args", {{"id", id}, {"format", "txt"}}}}).value.value().get<std::string>();
    EXPECT_NE(md.find("Bridge check"), std::string::npos) << md;
    EXPECT_NE(md.find(word), std::string::npos) << md;
    EXPECT_NE(txt.find(word), std::string::npos) << txt;
    EXPECT_EQ(txt.find("Bridge check"), std::string::npos) << "plain text is the transcript alone: " << txt;

    // Deleting comes last among the record's commands, since the ones above need it to exist.
    EXPECT_EQ(call({{"cmd", "library:delete"}, {"args", {{"id", id}}}}).value, json(true));
    EXPECT_EQ(call({{"cmd", "library:list"}}).value.value()["total"], 0);
    // The prefix makes the id malformed, so the command answers false without asking the queue for
    // a job.
    EXPECT_EQ(call({{"cmd", "files:again"}, {"args", {{"id", "../" + id}}}}).value, json(false));

    // The library's own events reached the page: the record's changes and its removal.
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& event : mainView->events())
            if (event.value("type", "") == "library" && event.value("change", "") == "remove" && event.value("id", "") == id)
                return true;
        return false;
    }));
    // The rename was answered before the delete was sent, so once the removal is seen its upsert
    // should be in the event list as well. Matching the new title rules out the upserts from the
    // time of recording.
    bool upserted = false;
    for (const auto& event : mainView->events())
        upserted = upserted || (event.value("type", "") == "library" && event.value("change", "") == "upsert" &&
                                event["entry"]["title"] == "Bridge check");
    EXPECT_TRUE(upserted);
}

TEST_F(LibraryFilesIntegration, AResumedFileKeepsTheRowsBeforeItsSavedSecond) {
    // A second adapter over the same transcripts, driven directly without bridge or decoder. The
    // local name hides the fixture's queue member.
    TranscriptsFileLibrary files(transcripts);
    FileRef file{"talk.wav", "WAV", 1000, 60, false, "fp"};
    const std::string id = files.beginFile(file, "talk", {"en"});
    // The rows start at 0, 10, 20 and 30 s and last 5 s each.
    for (int k = 0; k < 4; ++k) {
        Row row;
        row.id = "r" + std::to_string(k);
        row.text = "words " + std::to_string(k);
        row.start = 10.0 * k;
        row.end = 10.0 * k + 5;
        row.final = true;
        files.add(row, id);
    }
    // The saved second is 25. Rows r0 to r2 start before it and stay; r3 starts at 30 and is
    // dropped, which gives the 3 expected below. What counts is the start: r2 stays with its end
    // exactly at 25.
    files.endFilesNow({{id, 25.0}});
    EXPECT_EQ(files.continueFile(id), 3) << "the rows that start before 25 s";
    auto page = files.list(0, 10);
    ASSERT_EQ(page.total, 1);
    EXPECT_EQ(page.entries[0].id, id);
    // Continuing puts the same record back to queued instead of making another, hence the total of
    // 1 and the unchanged id.
    EXPECT_EQ(page.entries[0].status, LibraryStatus::queued);
}
