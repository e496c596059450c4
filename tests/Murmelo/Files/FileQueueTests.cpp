// The file queue on a deterministic loop with a clock moved by hand: intake and refusals, placing
// (new, resumed, done before), the live-busy pause and resume, waiting for the model, the offline
// hold, the reader retry, quitting and resuming on the next launch, cancel and transcribe-again, and
// a burst of 200 files. Transcribers are real, over scripted audio and a scripted decoder.
#include "Murmelo/Files/FileQueue.h"

#include "support/FakeFileQueue.h"
#include "support/FakeFileTranscription.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace murmelo;
using testsupport::CountingInhibitor;
using testsupport::FakeFileLibrary;
using testsupport::FakeLoop;
using testsupport::ScriptedAudio;
using testsupport::ScriptedDecoder;

namespace {

// Samples per second, used to turn a length in seconds into a number of samples: 20 s are 320,000.
constexpr int64_t rate = 16000;

// Holds the queue and every fake it works with. A test registers files, sets flags, adds to the
// queue and runs the loop, then reads the recorded events, rows and log. The callbacks capture
// this, so a harness must not be copied or moved.
struct Harness {
    FakeLoop loop;
    std::shared_ptr<FakeFileLibrary> library = std::make_shared<FakeFileLibrary>();
    std::shared_ptr<CountingInhibitor> inhibitor = std::make_shared<CountingInhibitor>();
    std::shared_ptr<ScriptedDecoder> decoder = std::make_shared<ScriptedDecoder>();
    // Keyed by url. The opener is taken when a transcriber is made, so a test changes an entry
    // after file() and before the loop runs.
    std::map<std::string, ScriptedAudio> audio;
    std::map<std::string, FileIntake::Info> files;
    std::map<std::string, int> inspected;
    std::vector<nlohmann::json> events, rows;
    std::vector<std::string> log;
    std::vector<FileQueue::Reveal> reveals;
    std::vector<std::string> hints;
    int shows = 0, loads = 0, runningChanges = 0;
    bool modelReady = true, cloud = false, online = true, visible = true;
    // Called at each decode with the file's window index, once everything else has caught up.
    std::function<void(const std::string& url, size_t window)> onDecode;
    std::shared_ptr<FileQueue> queue;

    Harness() {
        // Window n of a file decodes to "w<n>"; its level tells n (at or above 0.5: no gain).
        decoder->script = [this](size_t, std::span<const float> samples) -> FileDecoder::Result {
            // A first sample of 0.52 gives 0.02 / 0.01, so window 2. Rounding is needed because
            // the float division may land just below the whole number.
            const auto n = size_t(std::lround((samples[0] - 0.5f) / 0.01f));
            // The rest of the program goes on while a window decodes.
            loop.run();
            // Runs before the result is returned, so a test can pause, cancel or quit in the
            // middle of a window, or throw in place of a result.
            if (onDecode) onDecode(decoding, n);
            // The times count from the start of the window. The queue's rows carry the window's
            // place in the file in their id, such as f20000-0 for the second window.
            return {"en", {{0, 1, "w" + std::to_string(n)}}};
        };
        make();
    }

    // Separate from the constructor so that a test can swap the library and build a new queue over
    // it. The library is handed over here, so changing the member alone would not reach a queue
    // already made.
    void make() {
        FileQueue::Hooks hooks;
        hooks.send = [this](const nlohmann::json& e) { events.push_back(e); };
        hooks.sendRow = [this](const nlohmann::json& e) { rows.push_back(e); };
        hooks.languages = [] { return std::vector<std::string>{"en"}; };
        hooks.runningChanged = [this] { ++runningChanges; };
        hooks.show = [this] { ++shows; };
        hooks.reveal = [this](const FileQueue::Reveal& r, bool) { reveals.push_back(r); };
        hooks.visible = [this] { return visible; };
        hooks.hint = [this](const std::string& text, double, std::function<void()>) { hints.push_back(text); };
        FileQueue::Runtime runtime;
        runtime.library = library;
        runtime.supported = [] { return true; };
        // Reads the member at each call, as the cloud, online and visible callbacks do, so a test
        // can flip the flag between two runs of the loop.
        runtime.modelReady = [this] { return modelReady; };
        // Counts the request and leaves the model not ready, so only the test decides when it
        // becomes so.
        runtime.loadModel = [this] {
            ++loads;
            return false;
        };
        runtime.needsDownload = [](const std::string&) { return false; };
        runtime.transcriber = [this](const std::string& url, int64_t from, const std::vector<std::string>& languages,
                                     std::shared_ptr<FileStaysHere>) {
            auto opener = audio.at(url).opener();
            return std::make_unique<FileTranscriber>(
                from, languages,
                [this, url, opener](int64_t at) {
                    // The decoder is shared and sees only samples. Noting the url at each opening
                    // lets its script tell onDecode which file the window belongs to.
                    decoding = url;
                    return opener(at);
                },
                decoder, FileTranscriber::WindowSec{20, 20}, true, [this](std::string_view l) { log.emplace_back(l); });
        };
        runtime.cloud = [this] { return cloud; };
        runtime.online = [this] { return online; };
        runtime.uptime = [this] { return loop.uptime; };
        runtime.isSupported = [](const std::string& url) { return url.ends_with(".wav"); };
        runtime.inspect = [this](const std::string& url) {
            // Counted before the lookup, so a failed inspection counts too. A url that was never
            // registered behaves like a file that cannot be read.
            ++inspected[url];
            auto found = files.find(url);
            if (found == files.end()) throw FileError(FileError::Case::unreadable);
            return found->second;
        };
        // Posted and spawned work both go to the hand-driven loop, so the order is the same in
        // every run and the harness needs no locks.
        runtime.post = [this](std::function<void()> w) { loop.post(std::move(w)); };
        runtime.spawn = [this](std::function<void()> w) { loop.spawn(std::move(w)); };
        runtime.every = [this](double s, std::function<void()> t) { return loop.every(s, std::move(t)); };
        runtime.inhibitor = inhibitor;
        runtime.log = [this](std::string_view l) { log.emplace_back(l); };
        queue = FileQueue::make(std::move(hooks), std::move(runtime));
    }

    // A file of `windows` windows of 20 s (the last `lastSec` long), each at its own level.
    std::string file(const std::string& name, int windows, double lastSec = 20) {
        const std::string url = "/media/" + name;
        ScriptedAudio a;
        for (int n = 0; n < windows; ++n) {
            const double sec = n + 1 == windows ? lastSec : 20;
            // The level rises by 0.01 per window. For two windows with the last 5 s long, that is
            // 320,000 samples at 0.50 and 80,000 at 0.51, and the duration comes out as 400,000 /
            // 16,000 = 25 s.
            a.samples.insert(a.samples.end(), size_t(sec * rate), 0.5f + 0.01f * float(n));
        }
        audio[url] = std::move(a);
        const double duration = double(audio[url].samples.size()) / rate;
        // The fingerprint depends on the name alone, so a second harness that registers the same
        // name presents the same file, and an earlier record can be found by it.
        files[url] = FileIntake::Info{url, name, "WAV", 1000, {}, duration, false, "fp-" + name};
        return url;
    }

    // The job snapshots sent for one file, oldest first. Empty when none was sent, or when a test
    // has cleared the events since.
    std::vector<nlohmann::json> jobs(const std::string& name) const {
        std::vector<nlohmann::json> out;
        for (const auto& e : events) {
            if (e["type"] == "fileJob" && e["job"]["name"] == name) out.push_back(e["job"]);
        }
        return out;
    }
    std::string lastState(const std::string& name) const {
        auto j = jobs(name);
        // An empty string means that no snapshot was sent, which cannot be mistaken for a state.
        return j.empty() ? "" : j.back()["state"].get<std::string>();
    }
    // Takes the id from the first snapshot still recorded and throws if there is none, so the loop
    // must have taken the file in before.
    std::string idOf(const std::string& name) const { return jobs(name).at(0)["id"]; }
    bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
    // Reads the stored rows, not the ones sent to the page, and throws for an id the library does
    // not know.
    std::vector<std::string> texts(const std::string& id) const {
        std::vector<std::string> out;
        for (const auto& r : library->rows.at(id)) out.push_back(r.id + " " + r.text);
        return out;
    }

    std::string decoding;
};

} // namespace

TEST(FileQueue, TakesFilesInRefusesWhatItCannotReadAndTranscribesTheRest) {
    Harness h;
    h.visible = false;
    const auto url = h.file("talk.wav", 2, 5);
    h.queue->add({"https://example.com/a.wav", "/media/notes.txt", url}, FileQueue::Origin::menuBarDrop);
    // Three items were given and two are counted: the web address is left out of the number.
    EXPECT_EQ(h.log.at(0), "file: 2 file(s) from menuBarDrop");
    // Checked before the loop runs, so the window must be asked for by add itself and not by later
    // work.
    EXPECT_EQ(h.shows, 1);
    h.loop.run();

    ASSERT_FALSE(h.events.empty());
    EXPECT_EQ(h.events[0], (nlohmann::json{{"type", "error"}, {"code", "file-unsupported"}, {"fatal", false}, {"detail", "notes.txt"}}));
    ASSERT_GE(h.reveals.size(), 2u);
    // The live view is revealed first and the file's own record second, once the record has an id.
    EXPECT_EQ(h.reveals[0], FileQueue::Reveal::live());
    const std::string id = h.idOf("talk.wav");
    EXPECT_EQ(h.reveals[1], FileQueue::Reveal::of(id));
    EXPECT_EQ(h.lastState("talk.wav"), "done");
    // The number in the id is the window's start in milliseconds and the last digit the row within
    // it, so the second window's row is f20000-0.
    EXPECT_EQ(h.texts(id), (std::vector<std::string>{"f0-0 w0", "f20000-0 w1"}));
    ASSERT_EQ(h.rows.size(), 2u);
    EXPECT_EQ(h.rows[0]["session"], id);
    EXPECT_EQ(h.rows[0]["row"]["text"], "w0");
    EXPECT_EQ(h.library->calls.back(), "end " + id + " done");
    // The saved progress ends at the file's real length, 25 s, and not at the 40 s that two full
    // windows would make.
    EXPECT_EQ(h.library->progress.at(id).back(), 25);
    EXPECT_TRUE(h.logged("file: start WAV of 25 s from 0 s"));
    EXPECT_TRUE(h.logged("file: done at 25 s"));
    EXPECT_EQ(h.hints, std::vector<std::string>{"“talk.wav” is transcribed"});
    // One reason in the list means sleep was held off once for the whole file; the held count back
    // at 0 shows that it was released.
    EXPECT_EQ(h.inhibitor->reasons, std::vector<std::string>{"Transcribing a file"});
    EXPECT_EQ(h.inhibitor->held, 0);
    EXPECT_FALSE(h.queue->isRunning());
    // Each distinct snapshot once: no two equal unfinished snapshots in a row.
    const auto snapshots = h.jobs("talk.wav");
    for (size_t k = 1; k < snapshots.size(); ++k) EXPECT_NE(snapshots[k], snapshots[k - 1]);
}

TEST(FileQueue, ALiveSessionPausesTheFileWhichResumesFromItsSecond) {
    Harness h;
    const auto url = h.file("call.wav", 3);
    h.onDecode = [&](const std::string&, size_t n) {
        // The live session begins while window 1, from 20 s to 40 s, is being decoded. That window
        // is still finished and kept, which is why the pause is logged at 40 s.
        if (n == 1 && h.audio[url].opened == 1) {
            h.queue->setLiveBusy(true);
            h.queue->setLiveBusy(true); // no change the second time
        }
    };
    h.queue->add({url}, FileQueue::Origin::popoverDrop);
    h.loop.run();
    const std::string id = h.idOf("call.wav");
    EXPECT_TRUE(h.logged("file: paused at 40 s"));
    EXPECT_EQ(h.lastState("call.wav"), "waiting-live");
    EXPECT_EQ(h.jobs("call.wav").back()["doneSec"], 40);
    EXPECT_EQ(h.library->progress.at(id).back(), 40);
    EXPECT_FALSE(h.queue->isRunning());
    EXPECT_EQ(h.inhibitor->held, 0);

    h.queue->setLiveBusy(false);
    h.loop.run();
    EXPECT_TRUE(h.logged("file: start WAV of 60 s from 40 s"));
    // The second opening starts at sample 640,000, which is 40 s times 16,000, so nothing already
    // decoded is read again.
    EXPECT_EQ(h.audio[url].openedAt, (std::vector<int64_t>{0, 640000}));
    EXPECT_EQ(h.lastState("call.wav"), "done");
    // Three rows with three different ids: the pause neither lost a window nor stored one twice.
    EXPECT_EQ(h.texts(id), (std::vector<std::string>{"f0-0 w0", "f20000-0 w1", "f40000-0 w2"}));
}

TEST(FileQueue, WaitsForTheModelAskingForItOnce) {
    Harness h;
    h.modelReady = false;
    const auto first = h.file("one.wav", 1), second = h.file("two.wav", 1);
    h.queue->add({first, second}, FileQueue::Origin::openPanel);
    h.loop.run();
    // Only the file at the head shows that it waits for the model; the one behind it stays queued.
    EXPECT_EQ(h.lastState("one.wav"), "waiting-model");
    EXPECT_EQ(h.lastState("two.wav"), "queued");
    EXPECT_EQ(h.loads, 1);
    h.loop.advance(5); // two ticks of the 2 s timer
    EXPECT_EQ(h.loads, 1);
    EXPECT_EQ(h.audio[first].opened, 0);
    h.modelReady = true;
    // The clock goes from 5 s to 7 s and so passes the tick at 6 s, which finds the model ready
    // and runs both files.
    h.loop.advance(2);
    EXPECT_EQ(h.lastState("one.wav"), "done");
    EXPECT_EQ(h.lastState("two.wav"), "done");
    // No timer may outlive the wait, or an idle queue would go on waking up.
    EXPECT_EQ(h.loop.liveTimers(), 0u);
}

TEST(FileQueue, AnOfflineStopHoldsTheRestUntilTheNetworkIsBack) {
    Harness h;
    h.cloud = true;
    const auto a = h.file("a.wav", 2), b = h.file("b.wav", 1), c = h.file("c.wav", 1);
    h.onDecode = [&](const std::string& url, size_t n) {
        if (url == a && n == 1) {
            h.online = false;
            // Thrown while window 1 is decoded, so window 0 is already saved and the progress
            // stays at 20 s.
            throw FileStop(FileError(FileError::Case::offline));
        }
    };
    h.queue->add({a, b, c}, FileQueue::Origin::popoverDrop);
    h.loop.run();
    const auto closed = h.jobs("a.wav").back();
    EXPECT_EQ(closed["state"], "failed");
    EXPECT_EQ(closed["error"], "offline");
    EXPECT_EQ(h.library->progress.at(h.idOf("a.wav")).back(), 20);
    EXPECT_TRUE(h.logged("file: 2 file(s) wait (offline)"));
    EXPECT_EQ(h.lastState("b.wav"), "queued");
    EXPECT_EQ(h.lastState("c.wav"), "queued");
    // Time passes with the network still away. The held files must not be opened, or each would
    // fail in turn like the first.
    h.loop.advance(31);
    EXPECT_EQ(h.audio[b].opened, 0);
    h.online = true;
    // Nobody tells the queue that the network is back; it has to notice on its own timer as the
    // clock moves on.
    h.loop.advance(30);
    EXPECT_TRUE(h.logged("file: the queue goes on (offline is over)"));
    EXPECT_EQ(h.lastState("b.wav"), "done");
    EXPECT_EQ(h.lastState("c.wav"), "done");
}

TEST(FileQueue, AReaderFailureIsRetriedOnceThenTheFileFails) {
    Harness h;
    const auto url = h.file("broken.wav", 3);
    // One block is 320,000 samples, one 20 s window. With the failure at block 1, counted from 0,
    // each opening yields a single window and then fails.
    h.audio[url].blockSize = 320000;
    h.audio[url].failAtBlock = 1; // after the first window of every opening
    h.queue->add({url}, FileQueue::Origin::openWith);
    h.loop.run();
    EXPECT_TRUE(h.logged("file: reading stopped at 20 s: read failed"));
    EXPECT_TRUE(h.logged("file: reading stopped at 40 s: read failed"));
    // Two openings and no third: the retry starts at 20 s, where the first reading stopped, and
    // gets as far as 40 s. The window gained in between does not earn another retry.
    EXPECT_EQ(h.audio[url].openedAt, (std::vector<int64_t>{0, 320000}));
    const auto last = h.jobs("broken.wav").back();
    EXPECT_EQ(last["state"], "failed");
    EXPECT_EQ(last["error"], "unreadable");
}

TEST(FileQueue, QuittingSavesTheRunningFileWhichTheNextLaunchContinues) {
    Harness first;
    const auto url = first.file("long.wav", 3);
    const auto waiting = first.file("next.wav", 1);
    first.onDecode = [&](const std::string&, size_t n) {
        // Quitting arrives inside the decode of window 1, when only window 0 has been saved.
        if (n == 1) first.queue->appWillTerminate();
    };
    first.queue->add({url, waiting}, FileQueue::Origin::openWith);
    first.loop.run();
    const std::string id = first.idOf("long.wav");
    const auto* record = first.library->find(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, LibraryStatus::partial);
    EXPECT_EQ(record->progressSec, 20);
    // The file that never started has a record as well, so it is not forgotten by quitting.
    EXPECT_EQ(first.library->find(first.idOf("next.wav"))->status, LibraryStatus::partial);
    // The window decoded while quitting reached neither the library nor the page.
    EXPECT_EQ(first.texts(id), std::vector<std::string>{"f0-0 w0"});
    EXPECT_EQ(first.inhibitor->held, 0);

    // The next launch: the same library, a new queue; the file is given again.
    Harness second;
    second.library = first.library;
    // The constructor already built a queue over an empty library. This call replaces it with one
    // over the library of the first launch.
    second.make();
    second.file("long.wav", 3);
    second.queue->add({url}, FileQueue::Origin::openWith);
    second.loop.run();
    EXPECT_EQ(second.idOf("long.wav"), id);
    EXPECT_TRUE(second.logged("file: start WAV of 60 s from 20 s"));
    EXPECT_EQ(second.lastState("long.wav"), "done");
    // Window 1 is decoded a second time because its first result was dropped, and the rows end up
    // the same as in a run without a break.
    EXPECT_EQ(second.texts(id), (std::vector<std::string>{"f0-0 w0", "f20000-0 w1", "f40000-0 w2"}));
}

TEST(FileQueue, AResumedFileWithoutKeptRowsThatHearsNothingHasNoSpeech) {
    Harness h;
    const auto url = h.file("quiet.wav", 2);
    // Silence in place of the window levels, so this run adds no rows of its own.
    std::fill(h.audio[url].samples.begin(), h.audio[url].samples.end(), 0.0f);
    // An earlier record of the file with a row past its saved second (appended, never saved).
    LibraryMeta meta;
    meta.id = "20261212-101010-abcd";
    meta.kind = LibraryMeta::Kind::file;
    // The fingerprint equals the one file() gives to quiet.wav, which lets the queue take up this
    // record and not begin a new one.
    meta.file = FileRef{"quiet.wav", "WAV", 1000, 40, false, "fp-quiet.wav"};
    meta.status = LibraryStatus::partial;
    meta.progressSec = 20;
    meta.rowCount = 1;
    h.library->records.push_back(meta);
    // The row starts at 21 s, past the 20 s saved as done, so resuming drops it. With no row kept
    // and none heard, the outcome is no speech and not done.
    h.library->rows[meta.id] = {Row{"f20000-0", Source::app, 21, 22, "lost", true, std::nullopt}};
    h.queue->add({url}, FileQueue::Origin::openWith);
    h.loop.run();
    EXPECT_EQ(h.idOf("quiet.wav"), meta.id);
    EXPECT_EQ(h.lastState("quiet.wav"), "no-speech");
    EXPECT_EQ(h.library->calls.back(), "end " + meta.id + " no-speech");
}

TEST(FileQueue, CancelAndTranscribeAgain) {
    Harness h;
    const auto a = h.file("a.wav", 3), b = h.file("b.wav", 1);
    h.onDecode = [&](const std::string& url, size_t n) {
        if (url == a && n == 0) {
            // The ids exist by now because both files were taken in before the first decode.
            h.queue->cancel(h.idOf("b.wav")); // waiting: closed at once
            h.queue->cancel(h.idOf("a.wav")); // running: stops after this window
            h.queue->cancel("20200101-000000-0000"); // unknown: nothing
        }
    };
    h.queue->add({a, b}, FileQueue::Origin::popoverDrop);
    h.loop.run();
    EXPECT_EQ(h.lastState("a.wav"), "partial");
    // Window 0 was in progress at the cancel and is still kept, so 20 s count as done.
    EXPECT_EQ(h.jobs("a.wav").back()["doneSec"], 20);
    EXPECT_EQ(h.lastState("b.wav"), "partial");
    EXPECT_EQ(h.audio[b].opened, 0);

    // A file done before: a snapshot naming the earlier record, and no job until asked again.
    const auto c = h.file("c.wav", 1);
    h.queue->add({c}, FileQueue::Origin::popoverDrop);
    h.loop.run();
    const std::string firstId = h.idOf("c.wav");
    // Clears the first round, so the snapshots looked up next can only come from giving the file a
    // second time.
    h.events.clear();
    h.queue->add({c}, FileQueue::Origin::popoverDrop);
    h.loop.run();
    auto snapshot = h.jobs("c.wav").back();
    EXPECT_EQ(snapshot["state"], "done");
    EXPECT_EQ(snapshot["id"], firstId);
    EXPECT_EQ(snapshot["sameAs"]["id"], firstId);
    EXPECT_EQ(snapshot["doneSec"], snapshot["durationSec"]);
    // Still the one opening of the first round: a file done before is answered from its record
    // without being read.
    EXPECT_EQ(h.audio[c].opened, 1);
    const int shows = h.shows;
    // The first call starts a new transcription. The second comes before the loop has run and is
    // refused, so asking twice in a row gives one job.
    EXPECT_TRUE(h.queue->again(firstId));
    EXPECT_FALSE(h.queue->again(firstId));
    h.loop.run();
    EXPECT_EQ(h.shows, shows); // again does not bring the window forward
    EXPECT_EQ(h.audio[c].opened, 2);
    // Transcribing again makes a record with an id of its own, so the earlier one is not
    // overwritten.
    EXPECT_NE(h.jobs("c.wav").back()["id"], firstId);
    EXPECT_EQ(h.lastState("c.wav"), "done");
}

TEST(FileQueue, ABurstOfTwoHundredFilesIsTakenOnceEach) {
    Harness h;
    std::vector<std::string> urls;
    for (int k = 0; k < 200; ++k) urls.push_back(h.file("f" + std::to_string(k) + ".wav", 1, 2));
    h.queue->add(urls, FileQueue::Origin::openWith);
    // Comes before the loop has run, so file 7 is given twice while its first intake is still
    // pending.
    h.queue->add({urls[7]}, FileQueue::Origin::openWith); // given again while the batch is taken in
    h.loop.run();
    std::map<std::string, std::vector<nlohmann::json>> byName;
    for (const auto& e : h.events) {
        if (e["type"] == "fileJob") byName[e["job"]["name"]].push_back(e["job"]);
    }
    std::set<std::string> ids;
    for (int k = 0; k < 200; ++k) {
        const std::string name = "f" + std::to_string(k) + ".wav";
        SCOPED_TRACE(name);
        const auto& jobs = byName[name];
        ASSERT_FALSE(jobs.empty());
        EXPECT_EQ(jobs.back()["state"], "done");
        EXPECT_EQ(h.audio[urls[size_t(k)]].opened, 1);
        const std::string id = jobs.front()["id"];
        // insert reports false for an id already in the set, so two files sharing a record would
        // fail here.
        EXPECT_TRUE(ids.insert(id).second);
        EXPECT_EQ(h.library->rows.at(id).size(), 1u);
        for (const auto& job : jobs) EXPECT_EQ(job["id"], id); // the file given again got no record of its own
    }
    EXPECT_EQ(h.inspected[urls[0]], 1);
    EXPECT_EQ(h.inspected[urls[7]], 2); // inspected again, then found in the queue or done
    // 201 urls were given for 200 files, and the repeated one leaves no extra record behind.
    EXPECT_EQ(h.library->records.size(), 200u);
    EXPECT_TRUE(h.queue->jobs().empty());
}
