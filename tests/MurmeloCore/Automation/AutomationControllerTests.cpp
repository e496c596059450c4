/*
 * Drives the automation controller from links, card answers, session changes and Shortcuts
 * actions, and checks what it does through its hooks. The fixture supplies both sides: plain
 * fields that the hooks read as the application's state, and vectors and counters that record
 * starts, stops, events, hints, copies and log lines. Time is a manual clock, so waits, holds and
 * deadlines run only inside advance(). A typical test sets state, calls handle() or an intent
 * method, advances the clock and compares the recordings. The hooks do not feed back into the
 * state: a recorded start or stop leaves `session` as it was until the test changes it.
 */
#include "MurmeloCore/Automation/AutomationController.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace murmelo;
using Json = platform::foundation::Json;
using Controller = AutomationController;
using IntentError = Controller::IntentError;

namespace {

// Keeps settings in a public map, so a test can seed a value before the controller is built and
// read back what was saved.
class MemoryDefaults : public platform::defaults::UserDefaults {
public:
    std::optional<Json> object(std::string_view key) const override {
        auto it = values.find(std::string(key));
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    void set(std::string_view key, Json value) override { values[std::string(key)] = std::move(value); }
    void remove(std::string_view key) override { values.erase(std::string(key)); }
    std::map<std::string, Json> values;
};

// The id is made from the start time, so two rows with the same start would share an id. Each row
// lasts one second, which matters where the gap between rows shapes the text.
StoredRow row(std::string source, double start, std::string text) {
    return {"r" + std::to_string(start), std::move(source), start, start + 1, std::move(text), std::nullopt, std::nullopt};
}

const CommandSender notes("com.example.notes", "Notes", false, "TEAMN");
const CommandSender other("com.example.other", "Other", false, "TEAMO");
// The third argument sets this sender apart: its cards come without "always", and answering
// "always" anyway adds no trust.
const CommandSender browser("com.google.chrome", "Chrome", true, "TEAMG");

// A null name announces that the wait is over. The key stays in the event, so comparisons need it
// even then.
Json waitingEvent(const char* name) { return {{"type", "waiting"}, {"appName", name ? Json(name) : Json(nullptr)}}; }
const Json askNull = {{"type", "ask"}, {"ask", nullptr}};
const Json navigateLive = {{"type", "navigate"}, {"view", "live"}};

// The hooks capture the fixture and read its fields at call time, so a test can change `apps`,
// `session` or `choices` between two calls without rebuilding the controller.
class AutomationControllerTest : public ::testing::Test {
protected:
    struct Start {
        std::string appId;
        bool mic;
        std::string origin;
        // Lets whole vectors of starts be compared, which also catches an extra start or a wrong
        // order.
        bool operator==(const Start&) const = default;
    };

    // Manual clock: `after` files the action; advance() runs what falls due, in time then filing order.
    double clock = 1000;
    // A multimap keeps entries with equal keys in insertion order, which gives timers due at the
    // same moment their filing order.
    std::multimap<double, std::function<void()>> timers;

    std::vector<Controller::ListenApp> apps;
    std::vector<AppAliases::App> running;
    Controller::SessionInfo session;
    Controller::Choices choices;
    bool popover = false, needsModel = false, saving = false;
    std::optional<Controller::Record> current, newest;
    std::map<std::string, std::string> notes_;
    bool holdLibrary = false; // keep `newest` and `markdown` replies until releaseLibrary()
    std::vector<std::function<void()>> libraryReplies;

    std::vector<Start> starts;
    int stops = 0, shows = 0, toggles = 0;
    std::vector<Json> events;
    std::vector<std::string> hints, copies, logs;
    MemoryDefaults defaults;
    std::unique_ptr<Controller> controller;

    void SetUp() override { make(); }

    // Builds a fresh controller over the same fields and defaults. Open cards and waits of the
    // former one are gone, but its filed timers stay in `timers` and still run.
    void make() {
        Controller::Hooks h;
        h.apps = [this] { return apps; };
        h.running = [this] { return running; };
        h.session = [this] { return session; };
        h.choices = [this] { return choices; };
        h.start = [this](const std::string& id, bool mic, std::string_view origin) {
            starts.push_back({id, mic, std::string(origin)});
        };
        h.stop = [this] { ++stops; };
        h.send = [this](const Json& e) { events.push_back(e); };
        h.hint = [this](const std::string& t) { hints.push_back(t); };
        h.show = [this] { ++shows; };
        h.toggle = [this] { ++toggles; };
        h.popoverShown = [this] { return popover; };
        h.copy = [this](const std::string& t) { copies.push_back(t); };
        h.current = [this] { return current; };
        h.newest = [this](std::function<void(std::optional<Controller::Record>)> done) {
            // `newest` is read when the reply runs, not when it is requested, so a held reply sees
            // later changes. `done` is copied because the reply may outlive this call.
            reply([this, done] { done(newest); });
        };
        h.markdown = [this](const std::string& id, std::function<void(std::string)> done) {
            // An id without a note gives an empty string, the same as a note that is empty.
            reply([this, id, done] { done(notes_[id]); });
        };
        h.needsModel = [this] { return needsModel; };
        h.saving = [this] { return saving; };
        h.now = [this] { return clock; };
        h.after = [this](double s, std::function<void()> a) { timers.emplace(clock + s, std::move(a)); };
        h.log = [this](const std::string& l) { logs.push_back(l); };
        controller = std::make_unique<Controller>(std::move(h), defaults);
    }

    void reply(std::function<void()> answer) {
        if (holdLibrary) libraryReplies.push_back(std::move(answer));
        else answer();
    }
    // The list is moved out before the loop, so a reply that asks the library again adds to the
    // fresh list instead of changing the one being walked.
    void releaseLibrary() {
        auto replies = std::move(libraryReplies);
        libraryReplies.clear();
        for (auto& r : replies) r();
    }

    // Moves the clock to each timer's own due time before running it, so whatever the action files
    // is counted from there. With a look that files the next one 2 s later, advance(4) runs both.
    // Timers due exactly at the end are included.
    void advance(double seconds) {
        const double until = clock + seconds;
        while (!timers.empty() && timers.begin()->first <= until) {
            auto it = timers.begin();
            clock = it->first;
            // The entry is taken out before it runs, because the action may file new timers and
            // the loop then starts again from the earliest.
            auto action = std::move(it->second);
            timers.erase(it);
            action();
        }
        clock = until;
    }

    // Trust is written to the defaults in its saved form and a new controller is built on them.
    // This replaces any trust stored before and drops open cards and waits, so call it before
    // setting those up.
    void trust(const CommandSender& sender) {
        TrustStore store;
        ASSERT_TRUE(store.allow(sender));
        defaults.values[std::string(TrustStore::defaultsKey)] = store.defaultsValue();
        make();
    }

    // Skips the null events that close a card, so it also returns the id of a card that is already
    // closed. The result is empty if no card was sent.
    std::string lastCardId() const {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if ((*it)["type"] == "ask" && !(*it)["ask"].is_null()) return (*it)["ask"]["id"];
        }
        return {};
    }

    // Only the recordings are emptied. Clock, timers, held library replies, defaults and session
    // state carry on, so a wait from before the call is still running.
    void clearOutputs() {
        starts.clear();
        events.clear();
        hints.clear();
        copies.clear();
        logs.clear();
        stops = shows = toggles = 0;
    }
};

// --- Links, starts and waits ------------------------------------------------------------------

TEST_F(AutomationControllerTest, BadLinksAndTheRateLimit) {
    // A refused link leaves a log line and nothing else. Text that is too long is refused without
    // being quoted in the log.
    controller->handle("murmelo://launch", notes);
    controller->handle(std::string(3000, 'x'), std::nullopt);
    EXPECT_EQ(logs, (std::vector<std::string>{"automation: link from com.example.notes (refused: unknown command launch)",
                                              "automation: link from unknown (refused: too long)"}));
    EXPECT_TRUE(events.empty());

    // The refused links took no place in the limiter: five links run, the sixth is limited.
    logs.clear();
    // The second show comes 1.5 s after the first and counts as the same command despite its
    // parameter. Being limited, it takes no place among the five: show, toggle, stop, copy and
    // stop's copy.
    for (const char* link : {"murmelo://show", "murmelo://toggle", "murmelo://stop", "murmelo://show?x=1"}) {
        controller->handle(link, other);
        advance(0.5);
    }
    EXPECT_EQ(logs.back(), "automation: show from com.example.other (limited)"); // same key within 2 s
    controller->handle("murmelo://copy", std::nullopt);
    controller->handle("murmelo://stop?copy=1", std::nullopt);
    EXPECT_EQ(logs.back(), "automation: stop's copy from unknown (ask)");
    controller->handle("murmelo://copy?stamps=1", std::nullopt); // the sixth within 10 s
    EXPECT_EQ(logs.back(), "automation: copy from unknown (limited)");
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(toggles, 1);
    EXPECT_TRUE(starts.empty());
    // The stop links were accepted, but with an idle session there is nothing to stop.
    EXPECT_EQ(stops, 0);
}

TEST_F(AutomationControllerTest, TrustedStartOfAPlayingApplication) {
    trust(notes);
    apps = {{"system", "System", true}, {"us.zoom.xos", "zoom.us", true}};
    controller->handle("murmelo://start?app=zoom&mic=1", notes);
    EXPECT_EQ(starts, (std::vector<Start>{{"us.zoom.xos", true, "url"}}));
    // The hint uses the alias's name "Zoom", not the "zoom.us" that the application reports, while
    // the log keeps the query.
    EXPECT_EQ(hints, (std::vector<std::string>{"Transcribing Zoom · started from Notes"}));
    EXPECT_EQ(logs, (std::vector<std::string>{"automation: start zoom from com.example.notes (run)"}));

    // With the popover open the page shows the state: no hint. The microphone falls back to the last choice.
    clearOutputs();
    popover = true;
    choices.mic = true;
    // Three seconds clear the 2 s limit on repeating a command. The same step separates links in
    // many tests below.
    advance(3);
    controller->handle("murmelo://start?app=ZOOM", notes);
    EXPECT_EQ(starts, (std::vector<Start>{{"us.zoom.xos", true, "url"}}));
    EXPECT_TRUE(hints.empty());

    // A model still to fetch: the start goes ahead and the live view comes up instead of the hint.
    clearOutputs();
    popover = false;
    needsModel = true;
    advance(3);
    controller->handle("murmelo://start?app=system", notes);
    EXPECT_EQ(starts, (std::vector<Start>{{"system", true, "url"}}));
    EXPECT_EQ(events, (std::vector<Json>{navigateLive}));
    EXPECT_EQ(shows, 1);
    EXPECT_TRUE(hints.empty());
}

TEST_F(AutomationControllerTest, ChoosingWithoutAQuery) {
    trust(notes);
    // The last choice, playing or not.
    apps = {{"system", "System", true}, {"com.spotify.client", "Spotify", false}, {"us.zoom.xos", "zoom.us", true}};
    choices.appId = "com.spotify.client";
    // Spotify is listed as not playing, yet it starts at once rather than being awaited, because
    // it is the remembered choice.
    controller->handle("murmelo://start", notes);
    EXPECT_EQ(starts.back().appId, "com.spotify.client");
    EXPECT_EQ(hints.back(), "Transcribing Spotify · started from Notes");

    // No usable last choice: the first playing application that is not the whole system.
    choices.appId = "com.gone.app";
    advance(3);
    controller->handle("murmelo://start", notes);
    // The system entry is first in the list and playing, but it is passed over when no application
    // was asked for.
    EXPECT_EQ(starts.back().appId, "us.zoom.xos");

    // Nothing plays and nothing was chosen: the live view, no start.
    clearOutputs();
    choices.appId.reset();
    apps = {{"system", "System", true}, {"us.zoom.xos", "zoom.us", false}};
    advance(3);
    controller->handle("murmelo://start", notes);
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(events, (std::vector<Json>{navigateLive}));
    EXPECT_EQ(shows, 1);
}

TEST_F(AutomationControllerTest, WaitingForASilentApplication) {
    trust(notes);
    running = {{"com.example.player", "Player"}};
    // The player is running but not among the listen applications, so the controller waits for it
    // instead of reporting that it can't be found.
    controller->handle("murmelo://start?app=player", notes);
    EXPECT_EQ(events, (std::vector<Json>{waitingEvent("Player")}));
    EXPECT_EQ(hints, (std::vector<std::string>{"Waiting for Player to play sound…"}));
    ASSERT_TRUE(controller->pending());

    advance(2);
    advance(2);
    EXPECT_TRUE(starts.empty());
    // The id now differs in case from the awaited one. It must still match, and the start must use
    // the listed spelling.
    apps = {{"COM.EXAMPLE.PLAYER", "Player", true}};
    advance(2);
    EXPECT_EQ(starts, (std::vector<Start>{{"COM.EXAMPLE.PLAYER", false, "url"}}));
    EXPECT_EQ(events.back(), waitingEvent(nullptr));
    EXPECT_EQ(hints.back(), "Transcribing Player · started from Notes");
    EXPECT_FALSE(controller->pending());
    // Once the application is found, no further look may be left on the clock.
    EXPECT_TRUE(timers.empty());
}

TEST_F(AutomationControllerTest, GivingUpAfterTwoMinutes) {
    trust(notes);
    controller->handle("murmelo://start?app=zoom", notes); // an alias is awaited before it runs
    ASSERT_TRUE(controller->pending());
    // The wait still stands at 118 s and ends at 120 s, the two minutes named in the hint.
    advance(118);
    EXPECT_TRUE(controller->pending());
    advance(2);
    EXPECT_FALSE(controller->pending());
    // The event that ends the wait also carries the name, which tells giving up apart from a wait
    // that was replaced or stopped.
    EXPECT_EQ(events.back(), (Json{{"type", "waiting"}, {"appName", nullptr}, {"gaveUp", "Zoom"}}));
    EXPECT_EQ(logs.back(), "automation: Zoom played no sound in 2 minutes");
    EXPECT_EQ(hints.back(), "Zoom did not play any sound in 2 minutes.");
    EXPECT_TRUE(timers.empty());
    EXPECT_TRUE(starts.empty());
}

TEST_F(AutomationControllerTest, WaitsEndedByNewStartsAndSessionStarts) {
    trust(notes);
    running = {{"com.example.player", "Player"}, {"com.example.radio", "Radio"}};
    controller->handle("murmelo://start?app=player", notes);
    advance(3);
    events.clear();
    controller->handle("murmelo://start?app=radio", notes);
    // The old wait is closed before the new one is announced. In the other order the null event
    // would wipe the new wait from the page.
    EXPECT_EQ(events, (std::vector<Json>{waitingEvent(nullptr), waitingEvent("Radio")}));
    // The first wait's looks are dead: the player playing now starts nothing.
    apps = {{"com.example.player", "Player", true}};
    advance(10);
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(controller->pending()->target.name, "Radio");

    // A start that only opens a card leaves the wait in place.
    controller->handle("murmelo://start?app=player", other);
    EXPECT_EQ(controller->pending()->target.name, "Radio");

    // Any session start ends it.
    events.clear();
    // Both the wait for Radio and the card opened by the other sender end here, the wait first.
    controller->sessionChanged("idle", "starting");
    EXPECT_FALSE(controller->pending());
    EXPECT_EQ(events, (std::vector<Json>{waitingEvent(nullptr), askNull}));
    // With neither a wait nor a card left, the call must send nothing, so the count stays at two.
    controller->pageStartedOrStopped();
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(AutomationControllerTest, FoundWhileTheSessionIsBusy) {
    trust(notes);
    running = {{"com.example.player", "Player"}};
    controller->handle("murmelo://start?app=player", notes);
    apps = {{"com.example.player", "Player", true}};
    // The application plays, but a session has begun meanwhile. The next look drops the wait
    // without starting anything over the running session.
    session.state = "live";
    advance(2);
    EXPECT_FALSE(controller->pending());
    EXPECT_TRUE(starts.empty());
}

TEST_F(AutomationControllerTest, AStartWhileLiveNeverStops) {
    trust(notes);
    apps = {{"us.zoom.xos", "zoom.us", true}, {"com.google.Chrome", "Google Chrome", true}};
    // The session carries the name "zoom.us", and the hints below turn it into "Zoom".
    session = {"live", "zoom.us"};
    controller->handle("murmelo://start", notes);
    advance(3);
    controller->handle("murmelo://start?app=zoom", notes);
    advance(3);
    controller->handle("murmelo://start?app=chrome", notes);
    advance(3);
    controller->handle("murmelo://start?app=nothing", notes);
    // No query and the application already being heard give the plain hint. Another application,
    // or one that can't be found, adds the advice to stop first.
    EXPECT_EQ(hints, (std::vector<std::string>{"Already transcribing Zoom", "Already transcribing Zoom",
                                               "Already transcribing Zoom. Stop it first.",
                                               "Already transcribing Zoom. Stop it first."}));
    EXPECT_TRUE(starts.empty());
    EXPECT_EQ(stops, 0);
}

TEST_F(AutomationControllerTest, NothingToFind) {
    trust(notes);
    apps = {{"us.zoom.xos", "zoom.us", true}};
    controller->handle("murmelo://start?app=nothing", notes);
    EXPECT_EQ(hints, (std::vector<std::string>{"Can’t find “nothing”"}));
    EXPECT_EQ(events, (std::vector<Json>{navigateLive}));
    EXPECT_TRUE(starts.empty());
    // The same miss reaches a Shortcuts action as a returned error, since the caller waits for a
    // result.
    EXPECT_EQ(controller->startFromIntent("nothing", std::nullopt), IntentError::noSound);
}

// --- Cards --------------------------------------------------------------------------------------

TEST_F(AutomationControllerTest, StartCardsAndTheirAnswers) {
    apps = {{"us.zoom.xos", "zoom.us", true}};
    controller->handle("murmelo://start?app=zoom&mic=0", notes);
    EXPECT_EQ(logs.back(), "automation: start zoom from com.example.notes (ask)");
    ASSERT_EQ(events.size(), 1u);
    // The card reports the resolved application and the link's explicit mic=0, which must arrive
    // as false and not as a missing key.
    const Json card = events[0]["ask"];
    EXPECT_EQ(card["kind"], "start");
    EXPECT_EQ(card["appId"], "us.zoom.xos");
    EXPECT_EQ(card["appName"], "Zoom");
    EXPECT_EQ(card["mic"], false);
    EXPECT_EQ(card["allowAlways"], true);
    // No sender is trusted yet, so there is no name this one could be confused with.
    // WaitingCardsAndLookalikes shows the case where the id is added.
    EXPECT_FALSE(card.contains("senderId"));
    EXPECT_EQ(shows, 1);
    EXPECT_TRUE(starts.empty());

    // Unknown answers and wrong ids change nothing.
    controller->answer(card["id"], "sure", false, std::nullopt);
    controller->answer("other-id", "once", false, std::nullopt);
    EXPECT_TRUE(controller->asks().current);

    controller->answer(card["id"], "always", false, std::nullopt);
    EXPECT_EQ(events.back(), askNull);
    EXPECT_EQ(logs.back(), "automation: start card from com.example.notes (run: always)");
    EXPECT_TRUE(starts.empty()); // the page starts the session itself
    EXPECT_TRUE(controller->trust().contains("com.example.notes"));
    // Reading the store back from the defaults shows that the answer was saved, not just kept in
    // memory.
    EXPECT_EQ(TrustStore(defaults.object(TrustStore::defaultsKey)), controller->trust());

    // From now on that sender runs; "always" for a sender that cannot be trusted adds nothing.
    advance(3);
    controller->handle("murmelo://start?app=zoom", notes);
    EXPECT_EQ(starts.size(), 1u);
    advance(3);
    controller->handle("murmelo://start?app=zoom", browser);
    const std::string browserCard = lastCardId();
    EXPECT_EQ(events.back()["ask"]["allowAlways"], false);
    controller->answer(browserCard, "always", false, std::nullopt);
    EXPECT_FALSE(controller->trust().contains("com.google.chrome"));

    controller->forgetAll();
    EXPECT_TRUE(controller->trust().isEmpty());
    // Forgetting leaves an empty object under the key rather than removing it.
    EXPECT_EQ(defaults.values.at("automationTrusted"), Json::object());
    EXPECT_EQ(logs.back(), "automation: allowed apps forgotten");
}

TEST_F(AutomationControllerTest, WaitingCardsAndLookalikes) {
    trust(notes);
    running = {{"com.example.player", "Player"}};
    // The name differs from the trusted "Notes" only in case, and there is no team id. The card
    // then shows the sender's id and does not offer "always".
    const CommandSender fake("com.fake.notes", "notes", false, std::nullopt);
    controller->handle("murmelo://start?app=player&mic=1", fake);
    const Json card = events.back()["ask"];
    EXPECT_EQ(card["waits"], true);
    EXPECT_EQ(card["appName"], "Player");
    EXPECT_FALSE(card.contains("appId")); // not among the listen applications
    EXPECT_EQ(card["senderId"], "com.fake.notes");
    EXPECT_EQ(card["allowAlways"], false);

    // The arguments after the answer are the wait flag and the microphone choice. With the flag
    // set, the controller keeps the wait itself, unlike the plain start card, where the page
    // starts the session.
    controller->answer(card["id"], "once", true, false);
    EXPECT_EQ(logs.back(), "automation: start card from com.fake.notes (run: once, wait)");
    ASSERT_TRUE(controller->pending());
    EXPECT_FALSE(controller->pending()->mic); // the answer's choice wins over the card's
    apps = {{"com.example.player", "Player", true}};
    advance(2);
    EXPECT_EQ(starts, (std::vector<Start>{{"com.example.player", false, "url"}}));

    // Dismiss: the null event and the log line, nothing more.
    clearOutputs();
    // The player must be silent again, otherwise the next link would open an ordinary card instead
    // of a waiting one.
    apps.clear();
    advance(5);
    controller->handle("murmelo://start?app=player", fake);
    controller->answer(lastCardId(), "dismiss", true, std::nullopt);
    EXPECT_EQ(logs.back(), "automation: start card from com.fake.notes (run: dismiss, wait)");
    EXPECT_EQ(events.back(), askNull);
    EXPECT_TRUE(starts.empty());
    EXPECT_FALSE(controller->pending());
}

TEST_F(AutomationControllerTest, CardHoldExpiryAndSessionChanges) {
    controller->handle("murmelo://start", notes);
    const std::string first = lastCardId();
    // The first card is 2.9 s old, just inside its 3 s hold. The 0.1 s below completes the hold
    // and lets the other sender replace it.
    advance(2.9);
    controller->handle("murmelo://start", other);
    EXPECT_EQ(logs.back(), "automation: start from com.example.other (refused: another app's card is open)");
    EXPECT_EQ(lastCardId(), first);
    advance(0.1);
    controller->handle("murmelo://start?app=x", other);
    const std::string second = lastCardId();
    EXPECT_NE(second, first);

    // Expiry after 600 s through the scheduled check; a late answer then does nothing.
    events.clear();
    // The second card's 600 s count from its own opening. The first card's 600 s also run out
    // during this stretch, and that must not close the second one.
    advance(599.9);
    EXPECT_TRUE(events.empty());
    advance(0.1);
    EXPECT_EQ(events, (std::vector<Json>{askNull}));
    controller->answer(second, "once", false, std::nullopt);
    EXPECT_EQ(events.size(), 1u);

    // The page asks for its state: the open card and the pending wait come again 0.3 s later.
    trust(notes);
    running = {{"com.example.player", "Player"}};
    // The trusted sender creates a wait and the other one a card, so both are open when the page
    // asks.
    controller->handle("murmelo://start?app=player", notes);
    controller->handle("murmelo://start?app=other", other);
    events.clear();
    controller->pageAskedForState();
    advance(0.2);
    EXPECT_TRUE(events.empty());
    advance(0.1);
    // The card is sent before the wait.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["type"], "ask");
    EXPECT_EQ(events[1], waitingEvent("Player"));

    // A session returning to idle clears the card.
    events.clear();
    controller->sessionChanged("live", "stopping");
    // Leaving the live state is not enough to close the card; only the step to idle does so here.
    EXPECT_TRUE(events.empty());
    controller->sessionChanged("stopping", "idle");
    EXPECT_EQ(events, (std::vector<Json>{askNull}));
    EXPECT_FALSE(controller->asks().current);
}

TEST_F(AutomationControllerTest, CopyCards) {
    controller->handle("murmelo://copy", other);
    // With no text at all the sender is not even asked about: a hint appears and no card opens.
    EXPECT_EQ(hints, (std::vector<std::string>{"Nothing to copy yet"}));
    EXPECT_TRUE(events.empty());

    current = Controller::Record{"20261213-040000-abcd", {row("mic", 0, "Hello."), row("app", 2, "Hi.")}};
    advance(3);
    controller->handle("murmelo://copy?stamps=1", other);
    const Json card = events.back()["ask"];
    EXPECT_EQ(card, (Json{{"id", card["id"]}, {"kind", "copy"}, {"sender", "Other"}, {"allowAlways", true}, {"stamps", true}}));
    EXPECT_TRUE(copies.empty());
    // The row arrives after the card was opened. The text is built when the answer comes, so it
    // must include this row.
    current->rows.push_back(row("mic", 3, "More."));
    controller->answer(card["id"], "once", false, std::nullopt);
    EXPECT_EQ(copies, (std::vector<std::string>{"[00:00] Me: Hello.\n[00:02] Others: Hi.\n[00:03] Me: More."}));
    EXPECT_EQ(hints.back(), "Copied");
}

// --- Stop and copy ------------------------------------------------------------------------------

TEST_F(AutomationControllerTest, StopHints) {
    controller->handle("murmelo://stop", std::nullopt);
    EXPECT_TRUE(hints.empty());

    running = {{"com.example.player", "Player"}};
    // A wait begun by an action rather than a link, to show that a link's stop ends it as well.
    controller->start("player", std::nullopt, "", CommandSource::intent());
    advance(3);
    hints.clear();
    // Only the wait is ended. The stop hook is not called, which is why the count below is still 1
    // after the first real stop.
    controller->handle("murmelo://stop", std::nullopt);
    EXPECT_FALSE(controller->pending());
    EXPECT_EQ(hints, (std::vector<std::string>{"Stopped"}));

    session.state = "live";
    saving = true;
    advance(3);
    controller->handle("murmelo://stop", browser);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(hints.back(), "Stopped · saved to History");
    // A session that is still starting can be stopped too. Without saving, the hint leaves out
    // History.
    session.state = "starting";
    saving = false;
    controller->sessionChanged("live", "starting");
    advance(3);
    controller->handle("murmelo://stop", browser);
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(hints.back(), "Stopped");
}

TEST_F(AutomationControllerTest, TrustedStopAndCopyWaitsForTheLastWords) {
    trust(notes);
    session.state = "live";
    current = Controller::Record{"id", {row("mic", 0, "First words.")}};
    controller->handle("murmelo://stop?copy=1", notes);
    // The session stops at once, but the copy is held back until lastWordsIn() or the 10 s
    // deadline, so the words still being worked on are not lost.
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(logs.back(), "automation: stop's copy from com.example.notes (run)");
    EXPECT_TRUE(copies.empty());
    current->rows.push_back(row("mic", 1.5, "Last words."));
    controller->lastWordsIn();
    EXPECT_EQ(copies, (std::vector<std::string>{"First words. Last words."}));
    EXPECT_EQ(hints, (std::vector<std::string>{"Stopped and copied"}));
    advance(10); // the deadline of a released wait does nothing
    EXPECT_EQ(copies.size(), 1u);

    // Without the engines' word the 10 s deadline copies; an empty live buffer falls back to the
    // newest record with rows, answered later by the library.
    clearOutputs();
    current.reset();
    newest = Controller::Record{"old", {row("app", 0, "From the library.")}};
    holdLibrary = true;
    // The stop hook only counts, so the session still reads as live and this link goes through the
    // same wait again.
    controller->handle("murmelo://stop?copy=1&stamps=1", notes);
    advance(9.9);
    EXPECT_TRUE(libraryReplies.empty());
    advance(0.1);
    // The library is asked only at the deadline, not when the link arrives.
    ASSERT_EQ(libraryReplies.size(), 1u);
    releaseLibrary();
    EXPECT_EQ(copies, (std::vector<std::string>{"[00:00] From the library."}));
}

TEST_F(AutomationControllerTest, UntrustedStopAndCopyAsksOnceIdle) {
    session.state = "live";
    current = Controller::Record{"id", {row("mic", 0, "Words.")}};
    controller->handle("murmelo://stop?copy=1", other);
    // Stopping needs no trust; only the copy does. Its card waits for idle, since a session
    // returning to idle would clear a card opened earlier.
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(logs.back(), "automation: stop's copy from com.example.other (ask)");
    EXPECT_TRUE(events.empty());
    controller->sessionChanged("live", "stopping");
    EXPECT_TRUE(events.empty());
    // The state hook and the change notice are separate, so the test sets both, the state first.
    session.state = "idle";
    controller->sessionChanged("stopping", "idle");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["ask"]["kind"], "copy");
    EXPECT_EQ(events[0]["ask"]["allowAlways"], true);
    controller->answer(events[0]["ask"]["id"], "once", false, std::nullopt);
    EXPECT_EQ(copies, (std::vector<std::string>{"Words."}));

    // Nothing stopped: the card is asked at once; a copy while live copies the rows so far.
    clearOutputs();
    advance(3);
    controller->handle("murmelo://stop?copy=1", std::nullopt);
    EXPECT_EQ(stops, 0);
    // An unknown sender has no identity to remember, so "always" is not offered.
    EXPECT_EQ(events.back()["ask"]["allowAlways"], false);
    clearOutputs();
    // The new controller also drops the copy card left open above.
    trust(notes);
    session.state = "live";
    controller->handle("murmelo://copy", notes);
    EXPECT_EQ(copies, (std::vector<std::string>{"Words."}));
    EXPECT_EQ(hints, (std::vector<std::string>{"Copied"}));
    EXPECT_EQ(stops, 0);
}

// --- Intents ------------------------------------------------------------------------------------

TEST_F(AutomationControllerTest, StartFromIntent) {
    apps = {{"us.zoom.xos", "zoom.us", true}};
    needsModel = true;
    EXPECT_EQ(controller->startFromIntent("zoom", std::nullopt), IntentError::noModel);
    // The missing model is reported before anything is logged or started, unlike a link, which
    // goes ahead and brings up the live view.
    EXPECT_TRUE(logs.empty());
    EXPECT_TRUE(starts.empty());

    needsModel = false;
    // An empty result means success for an action.
    EXPECT_EQ(controller->startFromIntent("zoom", true), std::nullopt);
    EXPECT_EQ(starts, (std::vector<Start>{{"us.zoom.xos", true, "intent"}}));
    EXPECT_EQ(logs.back(), "automation: start zoom from Shortcuts action (run)");
    EXPECT_EQ(hints.back(), "Transcribing Zoom · started from Shortcuts");

    session = {"live", "zoom.us"};
    needsModel = true;
    // The session already hears Zoom, so the request counts as met: no second start, and the
    // missing model no longer matters.
    EXPECT_EQ(controller->startFromIntent("zoom", std::nullopt), std::nullopt);
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_EQ(stops, 0);

    // A running but silent application: returns at once and starts when it plays.
    session = {};
    needsModel = false;
    apps = {{"us.zoom.xos", "zoom.us", false}};
    // Success here means only that the wait was accepted. The start is recorded later, when a look
    // finds the application playing.
    EXPECT_EQ(controller->startFromIntent("zoom", std::nullopt), std::nullopt);
    apps[0].playing = true;
    advance(2);
    EXPECT_EQ(starts.back(), (Start{"us.zoom.xos", false, "intent"}));

    apps.clear();
    // Without a query and with nothing listed there is no application to wait for, so the action
    // fails at once.
    EXPECT_EQ(controller->startFromIntent(std::nullopt, std::nullopt), IntentError::noSound);
    EXPECT_EQ(logs.back(), "automation: start from Shortcuts action (run)");
}

TEST_F(AutomationControllerTest, StopAndGetText) {
    // Results are collected rather than awaited, so their count shows whether an answer came
    // during the call or only after the clock moved.
    std::vector<Controller::IntentText> results;
    auto collect = [&results](Controller::IntentText r) { results.push_back(std::move(r)); };

    newest = Controller::Record{"old", {row("mic", 0, "Old record.")}};
    controller->stopAndGetText(false, collect);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], Controller::IntentText(IntentError::noTranscript)); // never an older record
    EXPECT_EQ(logs.back(), "automation: stop+get from Shortcuts action (run)");

    current = Controller::Record{"id", {row("mic", 0, "Hello."), row("app", 65, "Later.")}};
    controller->stopAndGetText(false, collect);
    // The first row ends at 1 s and the next begins at 65 s, a pause long enough for a new
    // paragraph. A gap of 0.5 s in the earlier stop test joins the rows with a space.
    EXPECT_EQ(results.back(), Controller::IntentText("Hello.\n\nLater."));
    EXPECT_EQ(stops, 0);

    session.state = "live";
    controller->stopAndGetText(true, collect);
    EXPECT_EQ(stops, 1);
    // Still two results: while live, the answer waits for the last words, and here the 10 s
    // deadline releases it.
    EXPECT_EQ(results.size(), 2u);
    advance(10);
    // 65 s is written as 01:05. Speaker labels appear because the rows come from both sources.
    EXPECT_EQ(results.back(), Controller::IntentText("[00:00] Me: Hello.\n[01:05] Others: Later."));

    session.state = "starting";
    controller->stopAndGetText(false, collect);
    EXPECT_EQ(stops, 2);
    // The count goes from three to four without moving the clock: a session that is only starting
    // is stopped and answered at once.
    EXPECT_EQ(results.size(), 4u);
}

TEST_F(AutomationControllerTest, LatestText) {
    std::vector<Controller::IntentText> results;
    auto collect = [&results](Controller::IntentText r) { results.push_back(std::move(r)); };
    controller->latestText(Controller::LatestFormat::plain, collect);
    EXPECT_EQ(results.back(), Controller::IntentText(IntentError::noTranscript));
    EXPECT_EQ(logs.back(), "automation: latest from Shortcuts action (run)");

    session.state = "live";
    current = Controller::Record{"live", {row("mic", 0, "Live words.")}};
    controller->latestText(Controller::LatestFormat::plain, collect);
    // The live rows are used while the library has no record to offer.
    EXPECT_EQ(results.back(), Controller::IntentText("Live words."));

    newest = Controller::Record{"rec", {row("mic", 0, "Saved."), row("mic", 10, "Words.")}};
    notes_["rec"] = "# Note\n";
    controller->latestText(Controller::LatestFormat::timestamps, collect);
    // The session is still live, yet the saved record now wins over the live rows. With a single
    // source the lines carry no speaker label.
    EXPECT_EQ(results.back(), Controller::IntentText("[00:00] Saved.\n[00:10] Words."));
    controller->latestText(Controller::LatestFormat::markdown, collect);
    EXPECT_EQ(results.back(), Controller::IntentText("# Note\n"));
    notes_["rec"] = "";
    controller->latestText(Controller::LatestFormat::markdown, collect);
    // An empty note counts as no transcript, so the caller gets an error instead of an empty text.
    EXPECT_EQ(results.back(), Controller::IntentText(IntentError::noTranscript));

    EXPECT_EQ(Controller::intentErrorText(IntentError::notReady, false), "Open Murmelo first.");
    // The second argument selects the Russian wording.
    EXPECT_EQ(Controller::intentErrorText(IntentError::noTranscript, true), "Расшифровки пока нет.");
}

TEST_F(AutomationControllerTest, LateCallbacksAfterTheControllerIsGone) {
    trust(notes);
    running = {{"com.example.player", "Player"}};
    controller->handle("murmelo://start?app=player", notes);
    holdLibrary = true;
    bool answered = false;
    controller->latestText(Controller::LatestFormat::plain, [&answered](Controller::IntentText) { answered = true; });
    // Timers and held replies now outlive the controller, so each of them must notice that it is
    // gone before touching it.
    controller.reset();
    apps = {{"com.example.player", "Player", true}};
    // 700 s runs past the two-minute wait and lets the leftover timers fire, with the player now
    // playing so that a live wait would have started it.
    advance(700);
    releaseLibrary();
    EXPECT_TRUE(starts.empty());
    // The action's callback is dropped with the controller and receives no error either.
    EXPECT_FALSE(answered);
}

} // namespace
