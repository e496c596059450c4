// The cloud file decoder against the loopback backend, through the real transcription call and real
// Ogg/Opus chunks: follow-ups of cut answers, the wait schedule, refusals and the refusal memory,
// the switch to local decoding (kept for the job), the recognition change, and whole runs through
// the FileTranscriber built by the queue's decoder choice.
#include "Murmelo/Cloud/CloudFileDecoder.h"
#include "Murmelo/Cloud/TranscribeClient.h"
#include "Murmelo/Files/FileQueue.h"
#include "Murmelo/Files/FileTranscriber.h"
#include "MurmeloCore/Cloud/CloudRefusal.h"
#include "support/CloudFixture.h"
#include "support/FakeFileTranscription.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace murmelo;
using testsupport::HttpRequest;
using testsupport::HttpResponse;
using testsupport::LoopbackBackend;
using json = nlohmann::json;
using Lines = std::vector<std::string>;

namespace {

// Ties the seconds in the tests to the sample counts they expect: 20.125 s is 322000 samples and
// 90.125 s is 1442000.
constexpr int64_t rate = 16000;

// A steady level: every window of it is loud, and every stretch equally so, which puts each cut
// at the first place it may be (a local window lasts 20.125 s).
std::vector<float> tone(double seconds) { return std::vector<float>(size_t(seconds * rate), 0.1f); }

// The optional fields are left out when not given, rather than sent as null, so a test can also
// play an answer that names no language. Segment times and truncatedAt count from the start of the
// audio in that request, not from the start of the window: a cut at 5 s in a follow-up sent from
// 99 s lies at 104 s of the window.
HttpResponse doneEvent(json segments, std::optional<std::string> lang = std::nullopt, std::optional<double> truncatedAt = std::nullopt) {
    json data = {{"segments", std::move(segments)}};
    if (lang) data["lang"] = *lang;
    if (truncatedAt) data["truncatedAt"] = *truncatedAt;
    return LoopbackBackend::events({": ok", "event: done", "data: " + data.dump()});
}

// This refusal arrives inside the event stream, whereas the cases built with LoopbackBackend::json
// refuse with an HTTP status. The prefix is inserted in front of the dumped object to form the
// data line.
HttpResponse errorEvent(const std::string& code) {
    return LoopbackBackend::events({"event: error", json{{"code", code}, {"retryable", false}}.dump().insert(0, "data: ")});
}

// The window decoder on this machine: one segment per call, with a note the Whisper clean-up removes.
class HereDecoder final : public FileDecoder {
public:
    // The number in the text counts the calls over the decoder's whole life, so "here 3" proves
    // which call made a segment. It reports the last language of the list, while the cloud hint is
    // the first, so with {"en", "de"} a "de" can only have come from here. The list must not be
    // empty. Times are relative to the samples passed in, and the caller has to shift them.
    Result decode(std::span<const float> samples, const std::vector<std::string>& languages) override {
        std::lock_guard guard(mutex);
        sizes.push_back(samples.size());
        const size_t n = sizes.size();
        return {languages.back(), {{0.5, 2.0, "[music] here " + std::to_string(n)}}};
    }
    // Hands out a copy made under the lock, so a test can go through it without holding the mutex.
    std::vector<size_t> calls() {
        std::lock_guard guard(mutex);
        return sizes;
    }

private:
    std::mutex mutex;
    std::vector<size_t> sizes;
};

// Decoders made in one test share the refusal memory, the stay flag and the local decoder. A
// second make() therefore stands for the same job taken up again after a pause, with a new
// CloudFileDecoder but the old flag.
class CloudFileDecoderTest : public ::testing::Test {
protected:
    // The real call over the signed-in loopback backend, its own pauses skipped.
    TranscribeWire::Outcome call(const TranscribeWire::Request& request) {
        // Two kinds of waiting are kept apart: the pauses inside one call go to this empty
        // function and leave no trace, while the decoder's own waits go to Options::sleep and end
        // up in slept. That is why the expected lists hold nothing but the decoder's schedule.
        TranscribeClient::Parts parts{
            .token = [this](bool force) { return fixture.backend->token(force); },
            .send = [this](const TranscribeWire::Request& r, const std::string& token) {
                return TranscribeClient::send(r, token, *fixture.backend);
            },
            .pause = [](std::chrono::milliseconds) {},
        };
        return TranscribeClient::call(request, parts);
    }

    // The callbacks hold this and a pointer to refusals, so the decoder must not outlive the
    // fixture. encode is not set here, so the chunks go through the decoder's own encoder.
    std::shared_ptr<CloudFileDecoder> make() {
        CloudFileDecoder::Options options;
        options.stillCloud = [this] { return stillCloud.load(); };
        options.send = [this](const TranscribeWire::Request& request) { return call(request); };
        options.modelHere = [this] { return modelHere.load(); };
        options.online = [this] { return online.load(); };
        // Records the wait and returns at once, so the schedule of 5, 15 and 30 s takes no time to
        // test.
        options.sleep = [this](double seconds) {
            std::lock_guard guard(mutex);
            slept.push_back(seconds);
        };
        options.decodeHere = here;
        options.refusals = &refusals;
        options.stay = stay;
        options.log = [this](std::string_view line) {
            std::lock_guard guard(mutex);
            logged.emplace_back(line);
        };
        return std::make_shared<CloudFileDecoder>(std::move(options));
    }

    // The transcription answers in order, the last repeating; in place of the previous script
    // (the loopback's clearScript would drop the sign-in's answers too).
    void script(std::vector<HttpResponse> answers) {
        // The counter sits behind a shared_ptr, so copies of the handler go on counting together.
        // With two answers, requests 1, 2 and 3 get entries 0, 1 and 1. The list must not be
        // empty, as the index would then wrap below zero.
        fixture.server.answer("POST", LoopbackBackend::transcribeTarget,
                              [answers, n = std::make_shared<std::atomic<size_t>>(0)](const HttpRequest&) {
                                  return answers[std::min(++*n, answers.size()) - 1];
                              });
    }

    // The bodies add up over the decoders of a test, so an unchanged size after a further decode
    // shows that nothing more was sent.
    std::vector<json> sentBodies() const {
        std::vector<json> out;
        for (const auto& request : fixture.server.requestsTo(LoopbackBackend::transcribeTarget)) out.push_back(json::parse(request.body));
        return out;
    }
    Lines log(const std::string& prefix) {
        std::lock_guard guard(mutex);
        Lines out;
        for (const auto& line : logged) {
            // rfind with position 0 matches at the very start only, which makes it a prefix test.
            // Tests can so check one kind of message without fixing the rest of the log.
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }

    testsupport::CloudFixture fixture;
    // Atomic because they can change while a decode is under way: a request handler in a later
    // test turns stillCloud off before it answers.
    std::atomic<bool> stillCloud{true}, modelHere{false}, online{true};
    std::shared_ptr<HereDecoder> here = std::make_shared<HereDecoder>();
    // Stands still until a test moves it, so a held refusal runs out exactly when the test says
    // so. The refusal memory reads it anew through its lambda.
    CloudRefusal::Date clock = CloudRefusal::Date{} + std::chrono::hours(1000);
    CloudRefusals refusals{[this] { return clock; }, [](std::string_view) {}};
    std::shared_ptr<FileStaysHere> stay = std::make_shared<FileStaysHere>();
    // Guards slept and logged against the callbacks. The tests read slept directly, but after
    // decode has returned.
    std::mutex mutex;
    std::vector<double> slept;
    Lines logged;
};

} // namespace

TEST_F(CloudFileDecoderTest, ACutAnswerIsFollowedUpTwiceAtMostAndTheContextCarriesOn) {
    // Window 1: cut at 100 s, the follow-up (from 99 s) cut at 5 s of its own, the second (from 103 s)
    // cut again, which is not followed. Window 2: cut at 116 s, too near the end to follow.
    script({doneEvent({{{"start", 0}, {"end", 50}, {"text", "alpha beta"}}, {{"start", 50}, {"end", 100}, {"text", "gamma delta"}}},
                      "de-DE", 100.0),
            doneEvent({{{"start", 1.5}, {"end", 5}, {"text", "epsilon"}}}, "fr", 5.0),
            doneEvent({{{"start", 1}, {"end", 0.5}, {"text", "zeta"}}}, std::nullopt, 2.0),
            doneEvent({{{"start", 3}, {"end", 4}, {"text", "eta"}}}, std::nullopt, 116.0)});
    auto decoder = make();
    const auto window = tone(120);

    const auto first = decoder->decode(window, {"de"});
    EXPECT_EQ(first.language, "de") << "the first answer's language, shortened";
    // Times of a follow-up are shifted by where it was sent from: 1.5 s after 99 s gives 100.5 s,
    // and 5 s gives 104 s. The last one starts at 103 + 1 = 104 s, but its end of 0.5 s would fall
    // at 103.5 s, before its start, so it is raised to 104 s and the segment has no length.
    EXPECT_EQ(first.segments, (std::vector<WindowSegment>{
                                  {0, 50, "alpha beta"}, {50, 100, "gamma delta"}, {100.5, 104, "epsilon"}, {104, 104, "zeta"}}));
    // Two lines, although the third answer is cut as well: the limit of two follow-ups holds even
    // when the rest of the window is still unheard.
    EXPECT_EQ(log("file: a cut"), (Lines{"file: a cut answer at 100 s of a 120 s window, follow-up 1",
                                         "file: a cut answer at 104 s of a 120 s window, follow-up 2"}));

    const auto second = decoder->decode(window, {"de"});
    EXPECT_EQ(second.language, "de") << "no language in the answer: the hint";
    EXPECT_EQ(second.segments, (std::vector<WindowSegment>{{3, 4, "eta"}}));

    const auto bodies = sentBodies();
    ASSERT_EQ(bodies.size(), 4u);
    // Each follow-up starts one second before the cut, so a word at the cut is heard whole: 120 -
    // 99 = 21 s, then 120 - 103 = 17 s.
    const std::vector<double> durations{120, 21, 17, 120}; // the follow-ups send from 99 s and 103 s on
    for (size_t i = 0; i < bodies.size(); ++i) {
        // Follow-ups take chunk numbers of their own, and the count runs on into the next window,
        // so no number is used twice within the job.
        EXPECT_EQ(bodies[i]["chunk"], int64_t(i));
        EXPECT_EQ(bodies[i]["job"], decoder->job());
        EXPECT_EQ(bodies[i]["videoKey"], decoder->videoKey());
        EXPECT_EQ(bodies[i]["langHint"], "de");
        EXPECT_EQ(bodies[i]["topic"], "Audio or video file");
        EXPECT_NEAR(bodies[i]["durationSec"].get<double>(), durations[i], 1e-9) << i;
        EXPECT_EQ(bodies[i]["audio"]["data"].get<std::string>().rfind("T2dnUw", 0), 0u) << "an Ogg stream";
    }
    EXPECT_EQ(decoder->videoKey().rfind("file.mac-app|", 0), 0u);
    EXPECT_FALSE(bodies[0].contains("context")) << "nothing heard before the first window";
    // A follow-up already carries the text of the answer it continues, and the second window
    // carries what the first one's follow-ups heard.
    EXPECT_EQ(bodies[1]["context"], "alpha beta gamma delta");
    EXPECT_EQ(bodies[2]["context"], "alpha beta gamma delta epsilon");
    EXPECT_EQ(bodies[3]["context"], "alpha beta gamma delta epsilon zeta");
    EXPECT_EQ(decoder->tail(), "alpha beta gamma delta epsilon zeta eta");
    // A cut answer is not a miss, so asking for its rest costs no wait.
    EXPECT_TRUE(slept.empty());
}

TEST_F(CloudFileDecoderTest, WithoutTheLocalModelEachMissEndsAsThePartSays) {
    struct Case {
        const char* what;
        std::vector<HttpResponse> answers; // in order, the last repeating
        bool goesOffline;                  // the network is lost once the answers are spent
        // Empty means that decode returns normally instead of throwing FileStop.
        std::optional<FileError::Case> stop;
        // Counts HTTP exchanges, not the decoder's sends. A 400 is exchanged once per send, so
        // four sends make 4, whereas a 503 is tried three times within each call, so four sends
        // make 12.
        size_t requests;
        std::vector<double> sleeps;
        // The refusal memory is asked separately for files and for live sessions, and a refusal
        // may hold for one without the other.
        std::optional<ErrorCode> heldForFiles, heldForLive;
    };
    const auto none = std::nullopt;
    const std::vector<Case> cases = {
        {"capacity: refused at once, remembered", {errorEvent("capacity")}, false, FileError::Case::cloudUnavailable, 1, {},
         ErrorCode::capacity, ErrorCode::capacity},
        {"a host the service will not serve: remembered for files only", {LoopbackBackend::json(403, R"({"code":"blocked-host"})")},
         false, FileError::Case::cloudUnavailable, 1, {}, ErrorCode::cloudUnavailable, none},
        {"a failed answer is asked again along the schedule", {LoopbackBackend::json(400, R"({"code":"bad"})")}, false,
         FileError::Case::cloudUnavailable, 4, {5, 15, 30}, none, none},
        // Each of the decoder's four requests is a call of three exchanges.
        {"unanswered, network up", {LoopbackBackend::json(503, R"({"code":"busy"})")}, false, FileError::Case::cloudUnavailable, 12,
         {5, 15, 30}, none, none},
        {"unanswered, and then the network went", {LoopbackBackend::json(503, "")}, true, FileError::Case::offline, 12, {5, 15, 30},
         none, none},
        {"blocked: the window stays without text", {errorEvent("blocked")}, false, none, 1, {}, none, none},
    };
    for (const auto& c : cases) {
        // The fixture lives on through the whole table, so the requests, the waits and the network
        // state of the last case have to be reset before the next.
        fixture.server.clearRequests();
        slept.clear();
        online = true;
        // In place of the last case's answers (clearScript would drop the sign-in's too).
        fixture.server.answer("POST", LoopbackBackend::transcribeTarget,
                              [this, &c, n = std::make_shared<size_t>(0)](const HttpRequest&) {
                                  ++*n;
                                  // The network goes with the last expected answer. The decoder
                                  // sees it up for every send, and a look after the final miss
                                  // makes the difference between offline and cloudUnavailable.
                                  if (c.goesOffline && *n == c.requests) online = false;
                                  return c.answers[std::min(*n, c.answers.size()) - 1];
                              });
        // A fresh memory for each case: the refusal noted by the capacity row would otherwise
        // still be there when the later rows check what is held.
        CloudRefusals memory([this] { return clock; }, [](std::string_view) {});
        // No local model, local decoder or stay flag is given, so a miss has nowhere to go but to
        // FileStop.
        auto options = [&] {
            CloudFileDecoder::Options o;
            o.stillCloud = [] { return true; };
            o.send = [this](const TranscribeWire::Request& r) { return call(r); };
            o.online = [this] { return online.load(); };
            o.sleep = [this](double s) { slept.push_back(s); };
            o.refusals = &memory;
            o.log = [](std::string_view) {};
            return o;
        }();
        CloudFileDecoder decoder(options);
        if (c.stop) {
            try {
                decoder.decode(tone(10), {"en", "de"});
                ADD_FAILURE() << c.what << ": no FileStop";
            } catch (const FileStop& stop) {
                EXPECT_EQ(stop.error().errorCase(), *c.stop) << c.what;
            }
        } else {
            // The language of a blocked window is the first hint, as no answer named one.
            EXPECT_EQ(decoder.decode(tone(10), {"en", "de"}), (FileDecoder::Result{"en", {}})) << c.what;
        }
        EXPECT_EQ(fixture.server.requestsTo(LoopbackBackend::transcribeTarget).size(), c.requests) << c.what;
        EXPECT_EQ(slept, c.sleeps) << c.what;
        EXPECT_EQ(memory.activeForFiles(), c.heldForFiles) << c.what;
        EXPECT_EQ(memory.activeForLive(), c.heldForLive) << c.what;
    }
}

TEST_F(CloudFileDecoderTest, NoNetworkThroughTheScheduleStopsTheFileOfflineAndABlockedChunkLetsTheNextWindowGo) {
    online = false;
    auto decoder = make();
    try {
        decoder->decode(tone(5), {"en"});
        ADD_FAILURE() << "no FileStop";
    } catch (const FileStop& stop) {
        EXPECT_EQ(stop.error().errorCase(), FileError::Case::offline);
    }
    // Three waits mean four looks at the network. After the fourth the decoder gives up without
    // waiting again, and no request was made at any of them.
    EXPECT_EQ(slept, (std::vector<double>{5, 15, 30}));
    EXPECT_EQ(log("file: no network"), (Lines{"file: no network path, looking again in 5 s", "file: no network path, looking again in 15 s",
                                              "file: no network path, looking again in 30 s"}));
    EXPECT_TRUE(sentBodies().empty());

    // The network is back after one wait; the chunk is blocked, and the next window is sent again.
    script({errorEvent("blocked"), doneEvent({{{"start", 0}, {"end", 1}, {"text", "next"}}})});
    slept.clear();
    std::atomic<int> looks{0};
    CloudFileDecoder::Options options;
    options.stillCloud = [] { return true; };
    options.send = [this](const TranscribeWire::Request& r) { return call(r); };
    // The first look finds no network and the later ones do, so one wait of 5 s is enough and the
    // decoder goes on to send.
    options.online = [&looks] { return ++looks > 1; };
    options.sleep = [this](double s) { slept.push_back(s); };
    options.refusals = &refusals;
    options.log = [](std::string_view) {};
    CloudFileDecoder again(options);
    EXPECT_EQ(again.decode(tone(5), {"de"}), (FileDecoder::Result{"de", {}}));
    // The same decoder sends its next window to the cloud: a blocked chunk concerns that chunk
    // alone and neither stops the file nor keeps it here.
    EXPECT_EQ(again.decode(tone(5), {"de"}).segments, (std::vector<WindowSegment>{{0, 1, "next"}}));
    EXPECT_EQ(slept, (std::vector<double>{5}));
    EXPECT_EQ(again.tail(), "next") << "an empty window leaves the context alone";
}

TEST_F(CloudFileDecoderTest, AMissWithTheModelHereDecodesThisWindowAndTheRestOfTheFileLocally) {
    modelHere = true;
    script({errorEvent("capacity")});
    auto decoder = make();

    // 70 s: local windows from 0, 20.125 and 40.25 s, their segments shifted and cleaned.
    const auto result = decoder->decode(tone(70), {"en", "de"});
    // The cloud hint would have been "en", so this also shows that the language comes from the
    // local result.
    EXPECT_EQ(result.language, "de") << "the first local window's";
    // The "[music]" note is gone from the texts, so the clean-up for local windows is applied here
    // too. Each segment of 0.5 to 2 s is moved by the start of its own local window, for example
    // 20.125 + 0.5 = 20.625 s.
    EXPECT_EQ(result.segments,
              (std::vector<WindowSegment>{{0.5, 2, "here 1"}, {20.625, 22.125, "here 2"}, {40.75, 42.25, "here 3"}}));
    // 70 s are 1120000 samples. Two windows of 322000 leave 476000, which is 29.75 s and stays in
    // one piece.
    EXPECT_EQ(here->calls(), (std::vector<size_t>{322000, 322000, 476000}));
    // The miss leaves two marks: the flag, which binds this job, and the refusal memory, which
    // other files consult as well.
    EXPECT_TRUE(stay->value());
    EXPECT_EQ(refusals.activeForFiles(), ErrorCode::capacity);
    EXPECT_EQ(log("file: the cloud could"),
              Lines{"file: the cloud could not do this window (refused capacity capacity), Whisper on this Mac decodes it and the rest of "
                    "the file"});

    // The next window, and a decoder built for the same job after a pause, stay here.
    decoder->decode(tone(10), {"en"});
    make()->decode(tone(10), {"en"});
    // Three calls for the first window and one for each of the two short ones. The single request
    // below is the one that was refused.
    EXPECT_EQ(here->calls().size(), 5u);
    EXPECT_EQ(sentBodies().size(), 1u);
}

TEST_F(CloudFileDecoderTest, AFailedFollowUpHandsTheWholeWindowOverAndABlockedOneKeepsWhatWasHeard) {
    // The cut at 10 s leaves 20 s of the 30 s window unheard, enough for a follow-up whose own
    // answer decides each half of the test.
    const auto cut = doneEvent({{{"start", 0}, {"end", 10}, {"text", "heard"}}}, "en", 10.0);

    // Without the model: a blocked rest keeps the first answer.
    script({cut, errorEvent("blocked")});
    EXPECT_EQ(make()->decode(tone(30), {"en"}).segments, (std::vector<WindowSegment>{{0, 10, "heard"}}));
    EXPECT_EQ(log("file: the rest"), Lines{"file: the rest of a cut window is blocked, the window keeps what it has"});

    // With the model: a refused rest sends the whole window here.
    script({cut, errorEvent("capacity")});
    modelHere = true;
    const auto result = make()->decode(tone(30), {"en"});
    // "heard" is no longer there: the local result replaces the first cloud answer instead of
    // being joined to it, so no stretch appears twice. The 30 s are cut at 20.125 s, hence the
    // second segment at 20.625 s.
    EXPECT_EQ(result.segments, (std::vector<WindowSegment>{{0.5, 2, "here 1"}, {20.625, 22.125, "here 2"}}));
    EXPECT_EQ(log("file: the follow-up"), Lines{"file: the follow-up of a cut window failed (refused capacity capacity)"});
    EXPECT_TRUE(stay->value());
}

TEST_F(CloudFileDecoderTest, ARefusalStillHeldSendsTheFileHereBeforeAnythingIsSent) {
    refusals.note(ErrorCode::cloudUnavailable, true);
    script({doneEvent({{{"start", 0}, {"end", 1}, {"text", "cloud"}}})});

    // Without a model the refusal changes nothing: the cloud is asked.
    EXPECT_EQ(make()->decode(tone(5), {"en"}).segments, (std::vector<WindowSegment>{{0, 1, "cloud"}}));
    // The flag is set on handing over to the local decoder, not on finding a refusal, so a job
    // without a model is not bound to one it lacks.
    EXPECT_FALSE(stay->value());

    modelHere = true;
    EXPECT_EQ(make()->decode(tone(5), {"en"}).segments, (std::vector<WindowSegment>{{0.5, 2, "here 1"}}));
    EXPECT_TRUE(stay->value());
    EXPECT_EQ(log("file: the cloud refused"),
              Lines{"file: the cloud refused lately (cloud-unavailable), Whisper on this Mac decodes the rest of the file"});
    // The one request is that of the decoder without a model; the second decoder went local
    // without asking.
    EXPECT_EQ(sentBodies().size(), 1u);

    // Once the refusal is over, the flag still keeps this job here.
    clock += CloudRefusal::shortSec;
    // The memory no longer speaks against the cloud, so without the flag this decode would make a
    // second request.
    make()->decode(tone(5), {"en"});
    EXPECT_EQ(sentBodies().size(), 1u);
}

TEST_F(CloudFileDecoderTest, RecognitionSwitchedAwayThrowsBeforeAnythingIsSent) {
    stillCloud = false;
    modelHere = true;
    // With the flag set and a model present the window could be decoded here. The throw shows that
    // the change of recognition is looked at before either, so the caller can pause the file
    // rather than receive text.
    stay->set();
    EXPECT_THROW(make()->decode(tone(5), {"en"}), RecognitionChanged);
    EXPECT_TRUE(sentBodies().empty());
    EXPECT_TRUE(here->calls().empty());
}

// A job holds 1000 chunks, numbered 0 to 999. The next request gets a new job and starts again at
// 0, while videoKey stays, since it is still the same file. A send and an encode of the test's own
// keep the 1001 rounds free of network and codec.
TEST(CloudFileDecoder, The1001stRequestStartsANewJob) {
    std::vector<TranscribeWire::Request> sent;
    CloudRefusals refusals;
    CloudFileDecoder::Options options;
    options.stillCloud = [] { return true; };
    options.send = [&](const TranscribeWire::Request& r) {
        sent.push_back(r);
        return TranscribeWire::Outcome(TranscribeWire::Ok{});
    };
    options.online = [] { return true; };
    options.refusals = &refusals;
    // Returns the encoded bytes together with the length in seconds, here 1600 / 16000 = 0.1.
    options.encode = [](const std::vector<float>& s) { return std::pair{std::vector<uint8_t>{1}, double(s.size()) / rate}; };
    CloudFileDecoder decoder(options);
    const std::vector<float> window(1600, 0.1f);
    for (int i = 0; i < 1001; ++i) decoder.decode(window, {"en"});
    ASSERT_EQ(sent.size(), 1001u);
    EXPECT_EQ(sent[999].chunk, 999);
    EXPECT_EQ(sent[1000].chunk, 0);
    EXPECT_NE(sent[1000].job, sent[999].job);
    EXPECT_EQ(sent[1000].videoKey, sent[0].videoKey);
    EXPECT_EQ(sent[0].job.find_first_of("ABCDEF"), std::string::npos) << "lower case";
}

// The codec's exception must not leave decode as it is. It becomes the same stop as a refusing
// cloud without a local model, and nothing is sent.
TEST(CloudFileDecoder, AnEncodingFailureIsAMissOfTheWindow) {
    CloudRefusals refusals;
    int sends = 0;
    CloudFileDecoder::Options options;
    options.stillCloud = [] { return true; };
    options.send = [&](const TranscribeWire::Request&) {
        ++sends;
        return TranscribeWire::Outcome(TranscribeWire::Ok{});
    };
    options.online = [] { return true; };
    options.refusals = &refusals;
    options.log = [](std::string_view) {};
    // The return type has to be written out: a lambda that does nothing but throw is deduced as
    // void and would not fit a callback returning a pair.
    options.encode = [](const std::vector<float>&) -> std::pair<std::vector<uint8_t>, double> { throw std::runtime_error("no codec"); };
    CloudFileDecoder decoder(options);
    try {
        decoder.decode(std::vector<float>(1600, 0.1f), {"en"});
        ADD_FAILURE() << "no FileStop";
    } catch (const FileStop& stop) {
        EXPECT_EQ(stop.error().errorCase(), FileError::Case::cloudUnavailable);
    }
    EXPECT_EQ(sends, 0);
}

// ---- whole runs through the transcriber that the queue's decoder choice builds

namespace {

// Answers each window with one segment naming its length, up to a second before its end.
HttpResponse perWindow(const HttpRequest& request) {
    // The text is built from the length the request states, so a row shows which stretch was
    // really sent: 69.75 s becomes "window of 70 s".
    const auto body = json::parse(request.body);
    const double duration = body["durationSec"].get<double>();
    const std::string text = "window of " + std::to_string(std::lround(duration)) + " s";
    return doneEvent({{{"start", 0}, {"end", duration - 1}, {"text", text}}}, "en-GB");
}

// rows and done keep growing over several runs, so a test that pauses and resumes sees both parts
// in one list.
struct FileRun {
    testsupport::ScriptedAudio audio;
    std::vector<Row> rows;
    std::vector<int64_t> done;

    // The choice is taken by value, so filling in open and log leaves the caller's copy ready for
    // another run. Each run gets a new stay flag, though the cloud decoders of these tests use the
    // fixture's own.
    FileTranscriber::Outcome go(FileQueue::DecoderChoice choice, int64_t from = 0) {
        choice.open = [this](const std::string&, int64_t at) { return audio.opener()(at); };
        choice.log = [](std::string_view) {};
        auto transcriber = FileQueue::chooseDecoder(std::move(choice))("file:///tmp/talk.ogg", from, {"en"},
                                                                       std::make_shared<FileStaysHere>());
        // Has to be set before run(), which reports each window through it. The number is the
        // sample position up to which the file is done.
        transcriber->onWindow = [this](const std::vector<Row>& r, int64_t d, bool) {
            rows.insert(rows.end(), r.begin(), r.end());
            done.push_back(d);
        };
        return transcriber->run();
    }
};

} // namespace

TEST_F(CloudFileDecoderTest, AFileRunsThroughTheTranscriberWithTheBackendAnsweringPerWindow) {
    fixture.server.answer("POST", LoopbackBackend::transcribeTarget, perWindow);
    FileRun run;
    // 250 s: 90 s of sound, 100 s of silence, 60 s of sound. Windows of up to 120 s cut from 90 s
    // on: [0, 90.125), a silent one up to 180.25 s that is not sent, and the rest.
    run.audio.samples = tone(90);
    run.audio.samples.resize(size_t(190 * rate), 0.0f);
    const auto rest = tone(60);
    run.audio.samples.insert(run.audio.samples.end(), rest.begin(), rest.end());
    FileQueue::DecoderChoice choice;
    choice.cloud = [] { return true; };
    choice.cloudDecoder = [this](std::shared_ptr<FileStaysHere>) { return make(); };
    choice.localDecoder = [this]() -> std::shared_ptr<FileDecoder> { return here; };

    // Not the number of windows: done below has three entries, and the silent one adds nothing to
    // this 2.
    EXPECT_EQ(run.go(choice), FileTranscriber::Outcome(FileTranscriber::Finished{2}));

    ASSERT_EQ(run.rows.size(), 2u);
    EXPECT_EQ(run.rows[0].id, "f0-0");
    EXPECT_EQ(run.rows[0].text, "window of 90 s");
    EXPECT_NEAR(run.rows[0].end, 89.125, 1e-9);
    // The id holds the start in milliseconds: 180.25 s is 180250.
    EXPECT_EQ(run.rows[1].id, "f180250-0");
    EXPECT_EQ(run.rows[1].text, "window of 70 s");
    EXPECT_NEAR(run.rows[1].start, 180.25, 1e-9);
    // The last window is 250 - 180.25 = 69.75 s long, and its segment ends a second earlier:
    // 180.25 + 68.75 = 249 s.
    EXPECT_NEAR(run.rows[1].end, 249, 1e-9);
    // In seconds 90.125, 180.25 and 250. The silent window is reported like the others, so a run
    // resumed later would not go through it again.
    EXPECT_EQ(run.done, (std::vector<int64_t>{1442000, 2884000, 4000000}));
    const auto bodies = sentBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["chunk"], 0);
    // The silent window uses up no chunk number, and the context reaches across it.
    EXPECT_EQ(bodies[1]["chunk"], 1);
    EXPECT_EQ(bodies[1]["context"], "window of 90 s");
    EXPECT_TRUE(here->calls().empty());
}

TEST_F(CloudFileDecoderTest, TheRunPausesWhenRecognitionTurnsLocalAndTheNextRunDecodesHere) {
    fixture.server.answer("POST", LoopbackBackend::transcribeTarget, [this](const HttpRequest& request) {
        // The answer to this request is still used: its window is reported as done, and the change
        // takes effect when the next one begins.
        stillCloud = false; // chosen while the first window is in the cloud
        return perWindow(request);
    });
    FileRun run;
    run.audio.samples = tone(200);
    FileQueue::DecoderChoice choice;
    choice.cloud = [this] { return stillCloud.load(); };
    choice.cloudDecoder = [this](std::shared_ptr<FileStaysHere>) { return make(); };
    choice.localDecoder = [this]() -> std::shared_ptr<FileDecoder> { return here; };

    // The second window finds the recognition changed: paused where it begins.
    EXPECT_EQ(run.go(choice), FileTranscriber::Outcome(FileTranscriber::Paused{1442000}));
    EXPECT_EQ(run.done, std::vector<int64_t>{1442000});
    EXPECT_EQ(sentBodies().size(), 1u);

    // The queue builds the next run from there: local, 30 s windows, the Whisper clean-up.
    EXPECT_EQ(run.go(choice, 1442000), FileTranscriber::Outcome(FileTranscriber::Finished{5}));
    EXPECT_EQ(sentBodies().size(), 1u);
    const auto calls = here->calls();
    ASSERT_EQ(calls.size(), 5u);
    // Leaves out the last call, which is longer because it takes the whole rest.
    for (size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i], size_t(20.125 * rate)) << i;
    EXPECT_EQ(run.rows.back().text, "here 5");
}
