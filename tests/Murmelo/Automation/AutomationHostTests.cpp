/*
 * Drives the host through its three entrances: links given to a LinkInbox, command-line requests
 * given to run(), and page commands sent through the bridge. Most tests follow one path: make the
 * host, send something in, look at the card it raises, answer that card, and check the recorded
 * starts, stops or answers. Links reach the host only after deliverWaitingLinks() has been called
 * with their inbox. Replies from the fake library and anything that waits for time need the main
 * loop pumped, while cards and refusals are checked straight after the call.
 */
#include "AutomationHostFixture.h"

#include "MurmeloCore/Automation/TrustStore.h"

namespace automationtest {
namespace {

// Tests leave this out of apps to make a start wait, and put it in to let the start go ahead.
const Controller::ListenApp zoomPlaying{"us.zoom.Zoom", "Zoom", true};

TEST_F(AutomationHostTest, ALinkToStartAsksAndTheAnsweredWaitStartsTheSession) {
    makeHost();
    murmelo::LinkInbox inbox;
    // The inbox is still empty here; the call connects it, so the link received next is handled
    // inside receive() and needs no pumping.
    host->deliverWaitingLinks(inbox);
    inbox.receive("murmelo://start?app=zoom", std::nullopt);

    EXPECT_EQ(count("automation: start zoom from unknown (ask)"), 1u);
    const json card = lastCard();
    ASSERT_TRUE(card.is_object());
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(requestOpen, std::vector<bool>{true}); // a card on the shown popover holds radar offers back

    // Zoom plays no sound yet: the user lets the start wait for it.
    const auto reply = answerCard("once", true);
    // A null value is the plain success reply; the command has nothing to return to the page.
    EXPECT_EQ(reply.value, json(nullptr));
    EXPECT_TRUE(lastCard().is_null());
    ASSERT_FALSE(events("waiting").empty());
    EXPECT_EQ(events("waiting").back()["appName"], "Zoom");
    EXPECT_TRUE(starts.empty());

    apps = {zoomPlaying};
    // Changing apps notifies nobody, so the clock has to move before the host sees that Zoom is
    // there.
    main->advance(std::chrono::seconds(2));
    EXPECT_EQ(starts, (std::vector<Start>{{"us.zoom.Zoom", false, "url"}}));
    // Off with the card, on while the start waits, off once it started.
    EXPECT_EQ(requestOpen, (std::vector<bool>{true, false, true, false}));
}

TEST_F(AutomationHostTest, ALinkToStopStopsWithoutAsking) {
    makeHost();
    murmelo::LinkInbox inbox;
    host->deliverWaitingLinks(inbox);
    // The fake session never becomes live by itself, so the running session is set up by hand.
    sessionInfo.state = "live";
    inbox.receive("murmelo://stop", std::nullopt);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(count("automation: stop from unknown (run)"), 1u);
    EXPECT_TRUE(events("ask").empty());
}

TEST_F(AutomationHostTest, ALinkGivenBeforeInstallationIsHandledOnceAfterIt) {
    murmelo::LinkInbox inbox;
    inbox.receive("murmelo://start?app=zoom", std::nullopt);
    makeHost();
    // Making the host does not touch the inbox, so the early link must still be waiting at this
    // point.
    EXPECT_TRUE(events("ask").empty());
    host->deliverWaitingLinks(inbox);
    EXPECT_EQ(count("automation: start zoom from unknown (ask)"), 1u);
    EXPECT_EQ(events("ask").size(), 1u);
    EXPECT_EQ(inbox.waiting(), 0u);
}

// --- The command line ---------------------------------------------------------------------------

struct Outcome {
    // Answers are collected in a list so that a callback called twice shows up as a size of 2
    // instead of overwriting the first answer.
    std::vector<AutomationAnswer> answers;
    // The callback keeps a pointer to this object, so an Outcome must stay in place and outlive
    // its request.
    std::function<void(AutomationAnswer)> done() {
        return [this](AutomationAnswer answer) { answers.push_back(std::move(answer)); };
    }
};

AutomationRequest latest(AutomationRequest::Format format) {
    AutomationRequest request;
    request.op = AutomationRequest::Op::latest;
    request.format = format;
    return request;
}

TEST_F(AutomationHostTest, LatestAsksFirstThenAnswersTheNewestNoteAndARefusalReturnsNoText) {
    for (const std::string answer : {"once", "dismiss"}) {
        SCOPED_TRACE(answer);
        // The framework has already run SetUp() for the first round; running it again gives the
        // second round its own bridge. The log is cleared as well, because count() looks at all
        // lines and would find 2 asks in the second round.
        SetUp();
        logged.clear();
        makeHost();
        newest = Controller::Record{"rec-2", {{"r1", "app", 0, 2, "Hello there", std::nullopt, std::nullopt}}};
        // The note differs from the record's row on purpose: getting the heading back shows that
        // the text came from the markdown port and was looked up by the newest record's id.
        notes["rec-2"] = "# Standup\n\nHello there\n";

        Outcome outcome;
        host->run(latest(AutomationRequest::Format::markdown), outcome.done());
        // Pumping before the answer shows that no library reply left in the loop can complete the
        // request ahead of the user.
        main->drain();
        EXPECT_EQ(count("automation: latest from unknown (ask)"), 1u);
        ASSERT_TRUE(lastCard().is_object());
        EXPECT_EQ(lastCard()["kind"], "copy");
        EXPECT_TRUE(outcome.answers.empty()); // nothing before the user says so

        EXPECT_EQ(answerCard(answer).value, json(nullptr));
        // Two replies follow one another here: newest is posted first, and the markdown request
        // made from it is posted after that. The refused round needs neither.
        main->drain();
        ASSERT_EQ(outcome.answers.size(), 1u);
        const AutomationAnswer& got = outcome.answers.front();
        if (answer == "once") {
            EXPECT_TRUE(got.ok);
            EXPECT_EQ(got.text, "# Standup\n\nHello there\n");
            EXPECT_EQ(got.exitStatus(), 0);
        } else {
            EXPECT_FALSE(got.ok);
            EXPECT_TRUE(got.text.empty());
            EXPECT_NE(got.exitStatus(), 0);
        }
        EXPECT_TRUE(lastCard().is_null());
        // The text goes to the asking process only, never to the clipboard.
        EXPECT_TRUE(clipboard->texts.empty());
    }
}

TEST_F(AutomationHostTest, AStartFromTheCommandLineAsksAndStartsOnlyOnceAllowed) {
    makeHost();
    // With Zoom already listed, an allowed start can run at once and needs no wait flag in the
    // answer.
    apps = {zoomPlaying};
    AutomationRequest request;
    // The operation is left at its default, which the log line below shows to be start.
    request.app = "zoom";
    request.mic = true;

    Outcome refused;
    host->run(request, refused.done());
    EXPECT_EQ(count("automation: start zoom from unknown (ask)"), 1u);
    answerCard("dismiss");
    ASSERT_EQ(refused.answers.size(), 1u);
    EXPECT_FALSE(refused.answers.front().ok);
    EXPECT_TRUE(starts.empty());

    main->advance(std::chrono::seconds(4)); // past the card's hold
    Outcome allowed;
    host->run(request, allowed.done());
    answerCard("once");
    ASSERT_EQ(allowed.answers.size(), 1u);
    EXPECT_TRUE(allowed.answers.front().ok);
    // The microphone choice comes from the request, and the origin is "url" just as it is for a
    // link.
    EXPECT_EQ(starts, (std::vector<Start>{{"us.zoom.Zoom", true, "url"}}));
}

// Covers three ways a request ends without a yes: another question is already open, a session
// takes the card off, or the host goes away. Each must give exactly one failed answer, since the
// asking process is waiting for it.
TEST_F(AutomationHostTest, AWithdrawnOrBusyQuestionFailsTheRequest) {
    makeHost();
    newest = Controller::Record{"rec-1", {{"r1", "app", 0, 2, "Hi", std::nullopt, std::nullopt}}};
    Outcome first, second;
    host->run(latest(AutomationRequest::Format::plain), first.done());
    host->run(latest(AutomationRequest::Format::plain), second.done());
    // The second request fails at once instead of queueing, and the first one's card stays open.
    ASSERT_EQ(second.answers.size(), 1u);
    EXPECT_FALSE(second.answers.front().ok);
    EXPECT_TRUE(first.answers.empty());

    // The id is saved now because lastCard() no longer has one after the card is taken off.
    const std::string cardId = lastCard()["id"];
    // A session that starts takes every card off: the user never said yes.
    host->sessionChanged("idle", "starting");
    ASSERT_EQ(first.answers.size(), 1u);
    EXPECT_FALSE(first.answers.front().ok);
    EXPECT_TRUE(first.answers.front().text.empty());

    // An answer to the card that was taken off does nothing more.
    EXPECT_EQ(ask(json{{"cmd", "ask:answer"}, {"args", {{"id", cardId}, {"answer", "once"}}}}.dump()).value, json(nullptr));
    EXPECT_EQ(first.answers.size(), 1u);

    // A program that quits while the question is open still answers.
    Outcome last;
    host->run(latest(AutomationRequest::Format::plain), last.done());
    EXPECT_TRUE(last.answers.empty());
    // Nothing pumps the loop after this, so the answer has to be given while the host is being
    // released.
    host.reset();
    ASSERT_EQ(last.answers.size(), 1u);
    EXPECT_FALSE(last.answers.front().ok);
}

TEST_F(AutomationHostTest, StopAndGetAsksThenStopsAndAnswersTheTranscript) {
    makeHost();
    sessionInfo.state = "live";
    AutomationRequest request;
    request.op = AutomationRequest::Op::stopAndGet;
    Outcome outcome;
    host->run(request, outcome.done());
    // Unlike a stop link, this request hands out text, so the session keeps running until the user
    // agrees.
    EXPECT_EQ(stops, 0);
    answerCard("once");
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(outcome.answers.empty()); // waits for the last words
    // The fake stop leaves the state at "stopping" and reports no end, so only elapsed time can
    // finish the wait. The drain then delivers the library's posted reply, which is empty because
    // newest was never set.
    main->advance(std::chrono::seconds(11));
    main->drain();
    ASSERT_EQ(outcome.answers.size(), 1u);
    // No live buffer and no record: a failure with its reason.
    EXPECT_FALSE(outcome.answers.front().ok);
    EXPECT_FALSE(outcome.answers.front().error.empty());
}

// --- The page's commands --------------------------------------------------------------------------

TEST_F(AutomationHostTest, TheTrustedListForgetAndAnswerRoundTripThroughTheBridge) {
    murmelo::TrustStore trusted;
    ASSERT_TRUE(trusted.allow(murmelo::CommandSender("com.example.tool", std::string("Tool"), false, std::string("TEAM1"))));
    // The list is stored before the host exists, as it would be after an earlier run of the
    // program.
    defaults.set(murmelo::TrustStore::defaultsKey, trusted.defaultsValue());
    makeHost();

    auto state = ask(R"({"cmd": "getState"})");
    ASSERT_TRUE(state.value);
    // The page gets display names, not bundle ids. The inner braces build an array, so the
    // expected value is {"trusted": ["Tool"]}.
    EXPECT_EQ((*state.value)["automation"], json({{"trusted", {"Tool"}}}));
    EXPECT_TRUE((*state.value)["features"].dump().find("automation") != std::string::npos);

    // Satellites cannot answer or forget.
    for (const char* cmd : {"ask:answer", "automation:forget"}) {
        // The callout view is passed as the sender; the same commands sent without it are taken as
        // coming from the main view and succeed below.
        auto refused = ask(json{{"cmd", cmd}, {"args", json::object()}}.dump(), callout.get());
        EXPECT_TRUE(refused.error) << cmd;
    }
    EXPECT_EQ(ask(R"({"cmd": "automation:forget"})").value, json(nullptr));
    EXPECT_EQ(count("automation: allowed apps forgotten"), 1u);
    // A new store is read from the defaults, which shows that the stored list was emptied and not
    // just the host's copy.
    EXPECT_EQ(murmelo::TrustStore(defaults.object(murmelo::TrustStore::defaultsKey)).names(), std::vector<std::string>{});
    EXPECT_EQ((*ask(R"({"cmd": "getState"})").value)["automation"], json({{"trusted", json::array()}}));

    // An open card comes back after a fresh snapshot, and the answer takes it off.
    murmelo::LinkInbox inbox;
    host->deliverWaitingLinks(inbox);
    apps = {zoomPlaying};
    inbox.receive("murmelo://start?app=zoom", std::nullopt);
    const json card = lastCard();
    ask(R"({"cmd": "getState"})");
    // The card is sent again on a later turn after the snapshot, so the clock is moved before
    // looking.
    main->advance(std::chrono::milliseconds(300));
    EXPECT_EQ(lastCard(), card);
    EXPECT_EQ(answerCard("dismiss").value, json(nullptr));
    EXPECT_TRUE(lastCard().is_null());
    EXPECT_EQ(count("automation: start card from unknown (run: dismiss)"), 1u);
}

TEST_F(AutomationHostTest, ThePageStartingEndsAWaitAndTheCommandGoesOn) {
    makeHost();
    murmelo::LinkInbox inbox;
    host->deliverWaitingLinks(inbox);
    inbox.receive("murmelo://start?app=zoom", std::nullopt);
    answerCard("once", true);
    // Apps is empty, so the allowed start is now waiting for Zoom.
    ASSERT_TRUE(host->controller().pending());
    const auto reply = ask(R"({"cmd": "start", "args": {}})");
    EXPECT_FALSE(host->controller().pending());
    // A waiting event without an app name is what tells the page that the wait is over.
    EXPECT_TRUE(events("waiting").back()["appName"].is_null());
    // Not taken here: the bridge's own command table answers it.
    EXPECT_TRUE(reply.error);
}

} // namespace
} // namespace automationtest
