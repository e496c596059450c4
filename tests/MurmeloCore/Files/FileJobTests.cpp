/*
 * Checks the rules that take a file through the queue: how its phase, error and progress are
 * written as JSON, which stored record it belongs to, and how its name is split for display. A
 * FileJobState made by job is judged by its json(), which does the clamping, so the state itself
 * may hold values out of range. FileMatch::find looks up a fingerprint among records made by
 * record and answers new, active, finished or resume. FileQueuePolicy works from plain flags and a
 * queue position.
 */
#include "MurmeloCore/Files/FileJob.h"
#include "MurmeloCore/Files/FileMatch.h"
#include "MurmeloCore/Files/FileNames.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace murmelo {
namespace {

using namespace std::chrono;

// The seconds go in as given, NaN and infinity included, because json() has to cope with them. The
// members not set here keep their defaults, so a test adds only what it is about.
FileJobState job(FilePhase phase, double done, double duration) {
    FileJobState s;
    s.id = "20240501-093007-0a3f";
    s.name = "talk.mp4";
    s.phase = phase;
    s.doneSec = done;
    s.durationSec = duration;
    return s;
}

TEST(FileJob, ErrorCodesAndRawValues) {
    // errorCode() is the raw value with "file-" in front. Only the bare raw value reads back, and
    // its case matters, so a code must not be passed to fromRawValue.
    EXPECT_EQ(FileError(FileError::Case::offline).errorCode(), "file-offline");
    EXPECT_EQ(FileError(FileError::Case::isProtected).rawValue(), "protected");
    EXPECT_EQ(FileError::fromRawValue("offline"), FileError(FileError::Case::offline));
    EXPECT_FALSE(FileError::fromRawValue("file-offline"));
    EXPECT_FALSE(FileError::fromRawValue("Offline"));
    // Count and position are both pinned: a case added or moved in FileErrorCase has to be
    // reflected here.
    EXPECT_EQ(allCases<FileErrorCase>().size(), 8u);
    EXPECT_EQ(allCases<FileErrorCase>()[4], FileErrorCase::tooShort);
}

TEST(FileJob, PhasesMapToRecordStatuses) {
    // This leans on the order of the enumerators: the finished phases stand from done onwards. A
    // new phase that is still open has to be declared before done.
    for (auto phase : allCases<FilePhase>())
        EXPECT_EQ(isFinished(phase), phase >= FilePhase::done) << rawValue(phase);
    // Several phases share one status: waiting for the model and reading are both stored as
    // queued, so the exact phase can't be recovered from a record.
    EXPECT_EQ(libraryStatus(FilePhase::waitingModel), LibraryStatus::queued);
    EXPECT_EQ(libraryStatus(FilePhase::reading), LibraryStatus::queued);
    EXPECT_EQ(libraryStatus(FilePhase::transcribing), LibraryStatus::transcribing);
    EXPECT_EQ(libraryStatus(FilePhase::partial), LibraryStatus::partial);
    EXPECT_EQ(libraryStatus(FilePhase::noSpeech), LibraryStatus::noSpeech);
    EXPECT_EQ(libraryStatus(FilePhase::failed), LibraryStatus::failed);
    // The way back exists only for records whose work has ended. An interrupted one counts as
    // partial, while queued, live and transcribing give no phase.
    EXPECT_EQ(filePhaseClosed(LibraryStatus::interrupted), FilePhase::partial);
    EXPECT_EQ(filePhaseClosed(LibraryStatus::queued), std::nullopt);
    EXPECT_EQ(filePhaseClosed(LibraryStatus::live), std::nullopt);
    EXPECT_EQ(filePhaseClosed(LibraryStatus::transcribing), std::nullopt);
    EXPECT_EQ(filePhaseClosed(LibraryStatus::noSpeech), FilePhase::noSpeech);
    EXPECT_EQ(filePhaseClosed(LibraryStatus::done), FilePhase::done);
}

TEST(FileJob, DoneSecAndProgressAreClamped) {
    struct Case {
        FilePhase phase;
        double done, duration, shownDone, progress;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A finished job shows its full duration and progress 1, whatever was counted: 12.3 of 60
    // becomes 60. Otherwise the seconds are held between 0 and the duration and divided by it, so
    // 15 of 60 gives 0.25 and 75 gives 60 and 1. A duration of 0 gives progress 0 without a
    // division, and NaN counts as 0. Infinity shows 60 seconds but progress 0, so progress does
    // not simply follow from the seconds shown.
    for (auto c : {Case{FilePhase::done, 12.3, 60, 60, 1}, Case{FilePhase::transcribing, 75, 60, 60, 1},
                   Case{FilePhase::transcribing, -3, 60, 0, 0}, Case{FilePhase::transcribing, 15, 60, 15, 0.25},
                   Case{FilePhase::queued, 5, 0, 0, 0}, Case{FilePhase::failed, nan, 60, 0, 0},
                   Case{FilePhase::partial, inf, 60, 60, 0}, Case{FilePhase::done, 0, 0, 0, 1}}) {
        auto j = job(c.phase, c.done, c.duration).json();
        EXPECT_EQ(j["doneSec"].get<double>(), c.shownDone) << c.done;
        EXPECT_EQ(j["progress"].get<double>(), c.progress) << c.done;
    }
}

TEST(FileJob, PageFormKeys) {
    auto plain = job(FilePhase::queued, 1.5, 10);
    plain.queued = 2;
    auto j = plain.json();
    // A missing etaSec is written as null, while a missing error or sameAs leaves its key out.
    // Progress is 1.5 / 10 = 0.15. The JSON library compares 10 and 10.0 as equal, so this line
    // does not check how numbers are typed.
    EXPECT_EQ(j, nlohmann::json::parse(R"({"id":"20240501-093007-0a3f","name":"talk.mp4","state":"queued",
        "progress":0.15,"doneSec":1.5,"durationSec":10,"etaSec":null,"queued":2})"));

    auto full = plain;
    full.etaSec = 7.25;
    full.error = FileErrorCase::offline;
    full.sameAs = FileJobState::SameAs{"20240101-000000-0000", system_clock::time_point(milliseconds(250))};
    j = full.json();
    EXPECT_EQ(j["etaSec"], 7.25);
    EXPECT_EQ(j["error"], "offline");
    EXPECT_EQ(j["sameAs"], nlohmann::json::parse(R"({"id":"20240101-000000-0000","startedAt":250})"));
    // The comparison above would also accept 250.0, so the integer type is checked on its own.
    EXPECT_TRUE(j["sameAs"]["startedAt"].is_number_integer());

    // Halves of a millisecond round away from zero, also before 1970.
    full.sameAs->startedAt = system_clock::time_point(microseconds(62'500));
    // 62.5 ms becomes 63, where a floor would give 62.
    EXPECT_EQ(full.json()["sameAs"]["startedAt"], 63);
    full.sameAs->startedAt = system_clock::time_point(microseconds(-62'500));
    EXPECT_EQ(full.json()["sameAs"]["startedAt"], -63);
}

TEST(FileJob, EqualityCoversEveryField) {
    auto a = job(FilePhase::transcribing, 3, 10);
    auto b = a;
    // After this, b is set back to a before each change, so each inequality rests on one member
    // alone.
    EXPECT_EQ(a, b);
    b.etaSec = 1;
    EXPECT_NE(a, b);
    b = a;
    b.sameAs = FileJobState::SameAs{"x", {}};
    EXPECT_NE(a, b);
    b = a;
    b.queued = 1;
    EXPECT_NE(a, b);
}

// Without a fingerprint the record gets no file reference at all, even if its kind is file.
LibraryMeta record(std::string id, LibraryMeta::Kind kind, std::optional<std::string> fingerprint, LibraryStatus status,
                   std::optional<double> progress = std::nullopt) {
    LibraryMeta m;
    m.id = std::move(id);
    m.kind = kind;
    if (fingerprint) {
        FileRef ref;
        ref.name = "a.wav";
        ref.fingerprint = *fingerprint;
        m.file = ref;
    }
    m.status = status;
    m.progressSec = progress;
    // The same start for each record: the matching tests can therefore tell records apart only by
    // their place in the list, not by date.
    m.startedAt = system_clock::time_point(seconds(1'700'000'000));
    return m;
}

TEST(FileMatch, TheNewestRecordOfTheFileDecides) {
    using K = LibraryMeta::Kind;
    using S = LibraryStatus;
    const std::string fp = "0123456789abcdef0123456789abcdef";
    const auto startedAt = system_clock::time_point(seconds(1'700'000'000));
    struct Case {
        std::vector<LibraryMeta> records;
        std::set<std::string> active;
        FileMatch expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The list is ordered newest first, and the first file record with this exact fingerprint
    // decides: a partial one resumes at 120 even though an older one is done. An id in the active
    // set wins over the stored status. Done and noSpeech count as finished; other statuses resume
    // at the saved progress, or at 0 if that is missing, negative or NaN. The capital F in one
    // fingerprint makes it a different file, and active ids of skipped records have no effect.
    std::vector<Case> cases{
        {{record("new", K::file, fp, S::partial, 120), record("old", K::file, fp, S::done)}, {}, {FileMatch::Resume{"new", 120}}},
        {{record("a", K::file, fp, S::done)}, {"a"}, {FileMatch::Active{"a"}}},
        {{record("a", K::file, fp, S::done)}, {"b"}, {FileMatch::Finished{"a", startedAt, FilePhase::done}}},
        {{record("a", K::file, fp, S::noSpeech)}, {}, {FileMatch::Finished{"a", startedAt, FilePhase::noSpeech}}},
        {{record("a", K::file, fp, S::failed, 42.5)}, {}, {FileMatch::Resume{"a", 42.5}}},
        {{record("a", K::file, fp, S::interrupted)}, {}, {FileMatch::Resume{"a", 0}}},
        {{record("a", K::file, fp, S::queued, -1)}, {}, {FileMatch::Resume{"a", 0}}},
        {{record("a", K::file, fp, S::transcribing, nan)}, {}, {FileMatch::Resume{"a", 0}}},
        // A live record or one without a file reference never matches; the next one decides.
        {{record("l", K::live, fp, S::done), record("n", K::file, std::nullopt, S::done),
          record("o", K::file, "0123456789abcdef0123456789abcdeF", S::done), record("f", K::file, fp, S::live, 3)},
         {"l", "n"},
         {FileMatch::Resume{"f", 3}}},
        {{}, {"a"}, {FileMatch::New{}}},
        {{record("o", K::file, "other", S::done)}, {}, {FileMatch::New{}}},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(FileMatch::find(fp, cases[i].records, cases[i].active), cases[i].expected) << "case " << i;
}

TEST(FileQueuePolicy, Rules) {
    // Only "idle" with the flag unset counts as free; each other state tried is busy even without
    // the flag.
    EXPECT_FALSE(FileQueuePolicy::liveBusy("idle", false));
    EXPECT_TRUE(FileQueuePolicy::liveBusy("idle", true));
    EXPECT_TRUE(FileQueuePolicy::liveBusy("stopping", false));
    EXPECT_TRUE(FileQueuePolicy::liveBusy("starting", false));
    EXPECT_TRUE(FileQueuePolicy::liveBusy("live", false));

    // The position is looked at first: behind another file it is simply queued, whatever the flags
    // say. At position 0 a live session is named before a missing model, and with neither in the
    // way the phase is transcribing.
    EXPECT_EQ(FileQueuePolicy::waitingPhase(2, true, false), FilePhase::queued);
    EXPECT_EQ(FileQueuePolicy::waitingPhase(1, false, true), FilePhase::queued);
    EXPECT_EQ(FileQueuePolicy::waitingPhase(0, true, true), FilePhase::waitingLive);
    EXPECT_EQ(FileQueuePolicy::waitingPhase(0, false, false), FilePhase::waitingModel);
    EXPECT_EQ(FileQueuePolicy::waitingPhase(0, false, true), FilePhase::transcribing);

    for (bool busy : {false, true})
        for (bool ready : {false, true}) EXPECT_EQ(FileQueuePolicy::mayRun(busy, ready), !busy && ready);
    EXPECT_EQ(FileQueuePolicy::endPhase(true), FilePhase::done);
    EXPECT_EQ(FileQueuePolicy::endPhase(false), FilePhase::noSpeech);
}

TEST(FileNames, BaseNameAndTypeLabel) {
    struct Case {
        const char *name, *base, *label;
    };
    // White space around the name goes first, including U+00A0 and U+2003. The last dot splits it,
    // but a leading dot does not, so ".hidden" stays whole. The label is in capitals, beyond ASCII
    // too, and holds at most four characters: "mpeg4" gives "MPEG". A trailing dot is dropped from
    // the base and leaves an empty label.
    for (auto c : {Case{"talk.mp4", "talk", "MP4"}, Case{"take 2.final.m4a", "take 2.final", "M4A"},
                   Case{" song.flac \n", "song", "FLAC"}, Case{"clip.jpeg", "clip", "JPEG"},
                   Case{"movie.mpeg4", "movie", "MPEG"}, Case{"no dot here", "no dot here", ""},
                   Case{".hidden", ".hidden", ""}, Case{"trailing.", "trailing", ""},
                   Case{"\u00a0запись.опус\u2003", "запись", "ОПУС"}, Case{"", "", ""}}) {
        EXPECT_EQ(FileNames::baseName(c.name), c.base) << c.name;
        EXPECT_EQ(FileNames::typeLabel(c.name), c.label) << c.name;
    }
}

TEST(FileFormats, PromisedAndNeverRefusedByName) {
    EXPECT_EQ(FileFormats::promised(), (std::vector<std::string>{"MP3", "M4A", "WAV", "AIFF", "FLAC", "MP4", "MOV"}));
    // Even an empty name or ".exe" passes: the promised list above is not used to turn files away
    // by name.
    for (auto name : {"a.mp3", "noext", "", ".x", "a.exe"}) EXPECT_FALSE(FileFormats::refusedByName(name));
}

} // namespace
} // namespace murmelo
