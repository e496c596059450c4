// The call-notes commands against the backend played on loopback: the refusals before any request,
// notes made for the last live session and kept in its record, one request at a time (a newer one or
// a cancellation answers the waiting page "cancelled", and the late result is dropped unsaved),
// the clipboard and the stored notes.
#include "BridgeFixture.h"
#include "Murmelo/Bridge/NotesCommands.h"
#include "MurmeloCore/Library/LibraryCoding.h"
#include "Murmelo/Cloud/Backend.h"
#include "Platform/Keychain/SecretStore.h"
#include "support/LoopbackBackend.h"
#include "support/FakeLibraryPort.h"

#include <atomic>
#include <thread>

using namespace bridgetest;
using murmelo::NotesCommands;
using murmelo::NotesWire;
using testsupport::HttpResponse;
using testsupport::LoopbackBackend;

namespace {

// The same id stands in the fake session's reading and, written out as a literal, in the
// "notes:get" command further down, so a change here must be made there too.
constexpr const char* kId = "20261213-054000-0a1f";
const char* kSummary = R"({"gist":"The call","decisions":[{"text":"ship it","t":61}],"actions":[],
    "followup":{"subject":"Re","body":"Hi"}})";

// A whole answer in one "done" event. The summary is parsed and dumped again because kSummary
// holds a line break, and a data line of an event stream ends at the first one.
HttpResponse notesStream() {
    return LoopbackBackend::events({"event: done", "data: {\"summary\": " + json::parse(kSummary).dump() + ", \"lang\": \"en\"}"});
}

// The backend on loopback, signed in on first use (as the cloud tests' fixture, whose defaults
// double clashes with the bridge tests' one).
struct LoopbackCloud {
    LoopbackCloud() {
        server.answer("POST", LoopbackBackend::signupTarget,
                      [](const auto&) { return LoopbackBackend::authAnswer("access-1", "refresh-1", 3600); });
        backend = std::make_unique<murmelo::Backend>(json{{"MRMSupabaseURL", server.url()}, {"MRMSupabaseKey", "anon-key"}},
                                                     defaults, keychain);
    }
    LoopbackBackend server;
    testsupport::MemoryDefaults defaults;
    platform::keychain::MemorySecretStore keychain;
    // Declared last, so it is destroyed first, while the server and the two stores it was built
    // with still exist.
    std::unique_ptr<murmelo::Backend> backend;
};

// Stands in for the live session. A test replaces `reading` to choose what the next request finds,
// and `reads` shows whether a command got as far as asking the session at all.
class FakeNotesSession final : public murmelo::NotesSessionPort {
public:
    Reading read() override {
        ++reads;
        return reading;
    }
    // Session key, record id and a flag that is false while the session is still live. An empty
    // key means no session has started since launch; a key without a record id means the start
    // failed before its record.
    Reading reading{"key-1", std::string(kId), true};
    int reads = 0;
};

class NotesCommandsTest : public BridgeTest {
protected:
    void SetUp() override { makeWith(true); }
    // The request threads end (joined with the commands) before the backend and its server go.
    void TearDown() override {
        commands.reset();
        bridge.reset();
    }
    // Builds a new bridge with fresh commands on it. The old commands go first, while their bridge
    // still exists, and the setting is stored before make() because the bridge loads its settings
    // at set-up.
    void makeWith(bool notesOn) {
        commands.reset();
        defaults.set("settings", json{{"notes", notesOn}});
        make();
        NotesCommands::Services s;
        s.main = main;
        s.library = library;
        s.session = session;
        s.run = NotesCommands::clientRun(*fixture.backend);
        // Reads the member at the time of the call, so a test can still change `configured` after
        // the commands are installed, as the refusal cases do.
        s.configured = [this] { return configured; };
        s.russian = [] { return false; };
        s.copy = [this](const std::string& text, const std::optional<std::string>& html) { copies.push_back({text, html}); };
        commands = NotesCommands::install(*bridge, std::move(s));
    }
    // Pumps the main loop until the answers hold `count` replies (the request's thread posts).
    bool waitFor(const std::shared_ptr<std::vector<Answer>>& answers, size_t count) {
        // Up to 4000 rounds with 5 ms of sleep, so it gives up after 20 seconds or a little more.
        // The drain comes before the check because an answer posted by the request's thread is
        // delivered only here, on the test's thread.
        for (int i = 0; i < 4000; ++i) {
            main->drain();
            if (answers->size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    size_t sent() { return fixture.server.requestsTo(LoopbackBackend::summarizeTarget).size(); }
    // Picks the library calls that begin with "setNotes", so reads of the library made along the
    // way do not count as saves.
    std::vector<std::string> saves() {
        std::vector<std::string> out;
        for (const auto& call : library->calls)
            if (call.rfind("setNotes", 0) == 0) out.push_back(call);
        return out;
    }
    // A notes request the server holds open until `release`.
    void holdRequests() {
        HttpResponse slow(200);
        // A line that starts with a colon is a comment in an event stream. The client gets one
        // about every 10 ms but no event it could finish on, so the request stays open until it is
        // stopped.
        slow.stream = [](std::string& piece) {
            piece = ": waiting\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return true;
        };
        fixture.server.answer("POST", LoopbackBackend::summarizeTarget, [slow](const auto&) { return slow; });
    }

    LoopbackCloud fixture;
    std::shared_ptr<testsupport::FakeLibraryPort> library = std::make_shared<testsupport::FakeLibraryPort>();
    std::shared_ptr<FakeNotesSession> session = std::make_shared<FakeNotesSession>();
    std::shared_ptr<NotesCommands> commands;
    bool configured = true;
    std::vector<std::pair<std::string, std::optional<std::string>>> copies;
    // In this raw string \n is a JSON escape, so the command decodes to a transcript of two timed
    // lines.
    const std::string make_ = R"({"cmd":"makeNotes","args":{"transcript":"[0:01] hello\n[0:05] we ship it","title":"Sync"}})";
};

} // namespace

TEST_F(NotesCommandsTest, RefusalsComeAtOnceAndSendNothing) {
    struct Case {
        const char* what;
        bool notesOn;
        bool configured;
        std::string body;
        murmelo::NotesSessionPort::Reading reading;
        const char* code;
    };
    const std::string noTranscript = R"({"cmd":"makeNotes","args":{"title":"Sync"}})";
    // The first case has two reasons to refuse, the setting off and no backend, and expects
    // "consent": the setting is looked at before the backend. The other cases each break one
    // condition, so the code they get can only come from that one.
    const std::vector<Case> cases = {
        {"setting off, no backend", false, false, make_, {"key-1", kId, true}, "consent"},
        {"no backend", true, false, make_, {"key-1", kId, true}, "unavailable"},
        {"no transcript", true, true, noTranscript, {"key-1", kId, true}, "failed"},
        {"session live", true, true, make_, {"key-1", kId, false}, "failed"},
        {"no live start since launch", true, true, make_, {"", std::nullopt, true}, "failed"},
    };
    for (const auto& c : cases) {
        makeWith(c.notesOn);
        configured = c.configured;
        session->reading = c.reading;
        // The value is there without waitFor, which shows the refusal does not depend on a request
        // thread. waiting() must then be false, or the next command would find a request to cancel
        // that never started.
        EXPECT_EQ(ask(c.body).value, json({{"ok", false}, {"code", c.code}})) << c.what;
        EXPECT_FALSE(commands->waiting()) << c.what;
    }
    EXPECT_EQ(sent(), 0u);
    EXPECT_TRUE(library->calls.empty());
}

// Follows one request from end to end: the page's command, the body sent to the backend, the
// reply, the save, and the stored notes read back through "notes:get".
TEST_F(NotesCommandsTest, NotesOfTheLastSessionAreKeptInItsRecord) {
    fixture.server.on("POST", LoopbackBackend::summarizeTarget, notesStream());
    library->liveRecord = kId;
    library->liveAppId = "us.zoom.xos";
    auto answers = post(make_);
    ASSERT_TRUE(waitFor(answers, 1));
    ASSERT_EQ(answers->size(), 1u);
    const json reply = answers->front().value.value();
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["notes"]["gist"], "The call");
    EXPECT_FALSE(reply.contains("cut"));

    auto requests = fixture.server.requestsTo(LoopbackBackend::summarizeTarget);
    ASSERT_EQ(requests.size(), 1u);
    // The expected key is made from the live app's id and the session's key. The next test has no
    // app id and expects the key built with nullopt in its place.
    EXPECT_EQ(json::parse(requests[0].body)["videoKey"], NotesWire::videoKey(std::string("us.zoom.xos"), "key-1"));
    EXPECT_EQ(saves(), (std::vector<std::string>{std::string("setNotes ") + kId}));

    // Read back as the page reads stored notes.
    auto stored = ask(R"({"cmd":"notes:get","args":{"id":"20261213-054000-0a1f"}})").value.value();
    EXPECT_EQ(stored["notes"], reply["notes"]);
    EXPECT_EQ(stored["lang"], "en");
    // A well-formed id with no record answers null and not an error.
    EXPECT_EQ(ask(R"({"cmd":"notes:get","args":{"id":"20261213-054100-77be"}})").value, json(nullptr));
    // Cleared so that the empty list below proves a malformed id such as "../x" is turned down
    // before the library is asked.
    library->calls.clear();
    EXPECT_EQ(ask(R"({"cmd":"notes:get","args":{"id":"../x"}})").value, json(nullptr));
    EXPECT_TRUE(library->calls.empty());
}

TEST_F(NotesCommandsTest, AStartThatFailedBeforeItsRecordStillGetsNotesButSavesNone) {
    fixture.server.on("POST", LoopbackBackend::summarizeTarget, notesStream());
    // There is a session key but no record id. Unlike the refusal case with an empty key, the
    // request is sent and answered; only the save is left out, as there is no record to keep the
    // notes in.
    session->reading = {"key-2", std::nullopt, true};
    auto answers = post(make_);
    ASSERT_TRUE(waitFor(answers, 1));
    EXPECT_EQ(answers->front().value.value()["ok"], true);
    auto requests = fixture.server.requestsTo(LoopbackBackend::summarizeTarget);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(json::parse(requests[0].body)["videoKey"], NotesWire::videoKey(std::nullopt, "key-2"));
    EXPECT_TRUE(saves().empty());
}

// Three requests replace one another while the server holds each open: the second cancels the
// first, the third cancels the second, and "cancelNotes" ends the third. Each must be answered
// exactly once.
TEST_F(NotesCommandsTest, OneRequestAtATimeAndLateResultsAreDropped) {
    holdRequests();
    auto first = post(make_);
    main->drain();
    EXPECT_TRUE(first->empty());

    auto second = post(make_);
    main->drain();
    ASSERT_EQ(first->size(), 1u) << "answered as soon as the second arrives";
    EXPECT_EQ(first->front().value, json({{"ok", false}, {"code", "cancelled"}}));
    EXPECT_TRUE(second->empty());

    // "cancelNotes" answers the waiting request before itself.
    std::vector<std::string> order;
    // Uses receive with its own callback because the order of the two answers matters here, and
    // post would collect them in separate lists.
    bridge->receive(make_, nullptr, [&](auto, auto) { order.push_back("third"); });
    main->drain();
    EXPECT_EQ(second->front().value, json({{"ok", false}, {"code", "cancelled"}}));
    // The cancel command itself answers with neither value nor error; the "cancelled" code goes to
    // the request it stopped.
    bridge->receive(R"({"cmd":"cancelNotes"})", nullptr, [&](std::optional<json> value, std::optional<std::string> error) {
        EXPECT_FALSE(value);
        EXPECT_FALSE(error);
        order.push_back("cancel");
    });
    main->drain();
    EXPECT_EQ(order, (std::vector<std::string>{"third", "cancel"}));

    // The stopped requests end and are dropped: no second answer, nothing saved.
    commands.reset();
    bridge.reset(); // joins the request threads
    // By now the threads have ended, so this drain would deliver anything they still posted. The
    // counts after it therefore rule out a late second answer, which a check before the join could
    // miss.
    main->drain();
    EXPECT_EQ(first->size(), 1u);
    EXPECT_EQ(second->size(), 1u);
    EXPECT_EQ(order.size(), 2u);
    EXPECT_TRUE(saves().empty());

    // Nothing running: null and nothing else.
    makeWith(true);
    EXPECT_EQ(ask(R"({"cmd":"cancelNotes"})").value, std::nullopt);
}

// A settings change that leaves notes on must not disturb the waiting request. Only the second
// change, to default settings with notes off, answers it "cancelled".
TEST_F(NotesCommandsTest, TurningTheSettingOffCancelsTheWaitingRequest) {
    holdRequests();
    auto answers = post(make_);
    main->drain();
    murmelo::Settings on;
    on.notes = true;
    commands->settingsChanged(on);
    main->drain();
    EXPECT_TRUE(answers->empty());
    commands->settingsChanged(murmelo::Settings{});
    main->drain();
    ASSERT_EQ(answers->size(), 1u);
    EXPECT_EQ(answers->front().value, json({{"ok", false}, {"code", "cancelled"}}));
}

// The HTML is given a charset tag in front, so that its reader takes the bytes as UTF-8. Empty
// HTML becomes no HTML at all, and a missing text becomes an empty string, so each command still
// makes one copy.
TEST_F(NotesCommandsTest, CopyRichAndSatellites) {
    ask(R"({"cmd":"copyRich","args":{"text":"plain","html":"<b>rich</b>"}})");
    ask(R"({"cmd":"copyRich","args":{"text":"plain","html":""}})");
    ask(R"({"cmd":"copyRich","args":{"html":"<i>x</i>"}})");
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0], (std::pair<std::string, std::optional<std::string>>{"plain", "<meta charset=\"utf-8\"><b>rich</b>"}));
    EXPECT_EQ(copies[1], (std::pair<std::string, std::optional<std::string>>{"plain", std::nullopt}));
    EXPECT_EQ(copies[2], (std::pair<std::string, std::optional<std::string>>{"", "<meta charset=\"utf-8\"><i>x</i>"}));

    // The arguments would suit any of the four commands, so the refusal comes from the asking
    // view, captions, and not from bad input. The counters after the loop show that no command had
    // an effect before it was refused.
    for (const char* cmd : {"makeNotes", "cancelNotes", "copyRich", "notes:get"}) {
        auto answer = ask(json{{"cmd", cmd}, {"args", {{"id", kId}, {"transcript", "[0:01] hi"}}}}.dump(), captions.get());
        EXPECT_EQ(answer.error.value_or(""), std::string("unknown command ") + cmd);
    }
    EXPECT_EQ(copies.size(), 3u);
    EXPECT_EQ(session->reads, 0);
    EXPECT_EQ(sent(), 0u);
    EXPECT_TRUE(library->calls.empty());
}
