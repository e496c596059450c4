// The reference page's call offers, captions, ask cards and translation in real web views behind the
// real bridge, driven through the real command families over fakes: the radar's commands and host with
// the callout panel, the captions bar with its commands, the automation host with its link inbox, and
// translation with the trained test translator fetched from a hub on loopback. The live session is
// the fake one behind the real start operation.
// With MURMELO_PAGE_SHOTS=<folder>, PageFeatures.Screenshots writes PNGs of these states there.
#include "PageFixture.h"

#include "Murmelo/Automation/AutomationHost.h"
#include "Murmelo/Automation/LinkInbox.h"
#include "Murmelo/Bridge/LiveCommands.h"
#include "Murmelo/Captions/CaptionsBar.h"
#include "Murmelo/Captions/CaptionsCommands.h"
#include "Murmelo/Captions/GtkCaptionsDesktop.h"
#include "Murmelo/Radar/CallRadar.h"
#include "Murmelo/Radar/CalloutPanel.h"
#include "Murmelo/Radar/GtkCalloutDesktop.h"
#include "Murmelo/Radar/RadarCommands.h"
#include "Murmelo/Radar/RadarFakes.h"
#include "Murmelo/Radar/RadarHost.h"
#include "Murmelo/Translation/TranslationFeature.h"
#include "support/FakeHub.h"
#include "support/ScratchFolder.h"

#include <fstream>

using nlohmann::json;
namespace fs = std::filesystem;
using namespace murmelo;
using pagetest::iconURL;
using pagetest::liveRow;

namespace {

using Role = Bridge::ViewRole;

// Adds what several of the feature tests need on top of the page fixture: the real start
// operation, a way to move the fake session between states, and a wait on conditions in the
// program beside the fixture's waits on page scripts.
class PageFeatures : public pagetest::PageFixture {
protected:
    // Null until installLive() has run, which the tests do inside the callback they give to
    // open(). The download prompt test and the screenshots leave it null.
    std::shared_ptr<LiveCommands> live;

    // The real start operation over the fake session.
    void installLive() { live = LiveCommands::install(bridge, {session, nullptr}); }

    // The session as the program reports it: a status event, and what currentStatus() answers.
    void sessionIs(const std::string& state, const std::string& appName = "") {
        // The stored status changes before the event goes out, so a hook that reads
        // session->status while the event is handled sees the new state.
        session->status["state"] = state;
        session->status["appName"] = appName.empty() ? json(nullptr) : json(appName);
        // Any state but idle carries the same fixed start time, "starting" included.
        session->status["startedAt"] = state == "idle" ? json(nullptr) : json(1797136000000.0);
        session->emit({{"type", "status"}, {"status", session->status}});
    }

    // Runs the main loop in slices of 10 ms until the condition holds or the time is up; 0.5
    // seconds becomes 500 ms. The condition is asked once more at the end, so a change in the last
    // slice still counts. On success it is therefore evaluated at least twice and must have no
    // side effects.
    bool runUntil(const std::function<bool()>& done, double seconds = 20) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (!done() && std::chrono::steady_clock::now() < end) pump(std::chrono::milliseconds(10));
        return done();
    }

    // The selector is pasted into a script string in double quotes, so it may contain single
    // quotes but no double ones. Texts come back in document order. A result that is no array
    // gives an empty list, so the caller's comparison fails instead of the conversion throwing.
    std::vector<std::string> texts(const std::string& selector, murmelo::WebViewBridge* target = nullptr) {
        auto value = eval("[...document.querySelectorAll(\"" + selector + "\")].map(n => n.textContent)", target);
        return value.is_array() ? value.get<std::vector<std::string>>() : std::vector<std::string>{};
    }
};

// --- Radar -----------------------------------------------------------------------------------------

// The callout's view: the page at "#callout" in the panel's own window.
class CalloutWebPage final : public radar::CalloutPage {
public:
    // `made` has been moved from by the time the body runs, so the body has to go through `view`.
    // The window is kept by reference and must outlive the page.
    CalloutWebPage(radar::CalloutWindow& window, std::shared_ptr<WebViewBridge> made) : window_(window), view(std::move(made)) {
        window_.setContent(view->view().widget());
    }
    // The body runs before the members are released, so the window lets go of the widget while
    // this page still holds the web view.
    ~CalloutWebPage() override { window_.setContent(nullptr); }

private:
    radar::CalloutWindow& window_;

public:
    std::shared_ptr<WebViewBridge> view;
};

// What the radar test shares with its callbacks. Many of them capture the rig by reference and
// look up its members when called, so it has to be declared before open() and stay alive while
// they can run.
struct RadarRig {
    std::shared_ptr<radar::RadarCommands> commands;
    std::shared_ptr<radar::CalloutPanel> panel;
    std::shared_ptr<radar::RadarHost> host;
    std::shared_ptr<WebViewBridge> calloutView; // the callout's current page
    std::vector<std::string> copied;
    bool popover = false;
};

// Takes one call from offer to ended card, then a second offer with the window open, then the
// intro. The detector's actions are handed to the host directly, so no sound has to be simulated
// to reach each step.
TEST_F(PageFeatures, ACallOfferInTheCalloutStartsTheSessionAndItsEndedCardCopiesTheTranscript) {
    RadarRig rig;
    auto audio = std::make_shared<radartest::FakeRadarAudio>();
    // A fatal failure inside open() only leaves open() itself; the macro also ends the test, so
    // nothing below runs against a half-built page.
    ASSERT_NO_FATAL_FAILURE(open({{"radar", true}, {"mic", false}}, 460, 640, [&] {
        installLive();
        auto main = services.main;
        radar::RadarCommands::Hooks ch;
        ch.main = main;
        ch.featureOn = [this] { return bridge->features().contains(Bridge::Feature::radar); };
        ch.settings = [this] { return bridge->settings(); };
        // `live` is read through the fixture when the hook is called, so the change takes the same
        // path as the test's own updateSettings calls.
        ch.updateSettings = [this](const json& changes) { live->updateSettings(changes); };
        ch.sendToCallout = [this](const json& event) { bridge->send(event, Role::callout); };
        // Copied text is collected in the rig, so that the test can compare it word for word.
        ch.copyText = [&rig](const std::string& text) { rig.copied.push_back(text); };
        ch.now = [] { return std::chrono::steady_clock::now(); };
        ch.defaults = &defaults;
        rig.commands = radar::RadarCommands::make(ch);
        // The handler and the state source below each hold their own reference to the commands, so
        // the bridge can call them whatever becomes of the rig's pointer.
        bridge->setHandler(Bridge::Feature::radar, [commands = rig.commands](const std::string& cmd, const json& args,
                                                                            Role role, const BridgeReply& reply) {
            return commands->handle(cmd, args, role, reply);
        });
        bridge->setStateSource(Bridge::StatePart::radar, [commands = rig.commands] { return commands->state(); });

        radar::CalloutPanel::Hooks ph;
        ph.makePage = [this, &rig](radar::CalloutWindow& window) {
            // Replaces the rig's previous view: a plain pointer taken from calloutView earlier may
            // no longer be valid after the panel has made a new page.
            rig.calloutView = WebViewBridge::make(bridge, pageOptions("callout"));
            // Attached under the callout role, so that events addressed to Role::callout have a
            // view to arrive in; the detach hook below undoes this.
            bridge->attach(rig.calloutView, Role::callout);
            return std::make_unique<CalloutWebPage>(window, rig.calloutView);
        };
        ph.detach = [this] { bridge->detach(Role::callout); };
        // Goes through the rig by reference, so the panel's hooks do not add to the owners of the
        // commands.
        ph.deliver = [&rig](const json& event) { rig.commands->deliverToCallout(event); };
        ph.calloutMade = [&rig] { rig.commands->calloutMade(); };
        rig.panel = radar::CalloutPanel::make(std::make_shared<radar::GtkCalloutDesktop>(), ph);

        radar::RadarHost::Hooks hh;
        hh.main = main;
        hh.addFeature = [this] { bridge->addFeature(Bridge::Feature::radar); };
        hh.settings = [this] { return bridge->settings(); };
        hh.updateSettings = [this](const json& changes) { live->updateSettings(changes); };
        // The last argument is not used; the radar origin is what marks this start as coming from
        // an offer.
        hh.startSession = [this](const std::string& appId, bool mic, const std::string&) {
            live->startSession(appId, mic, LiveCommands::StartOrigin::radar);
        };
        hh.sessionStatus = [this] { return session->status; };
        hh.stopSession = [this] { session->stop(); };
        hh.sendToMain = [this](const json& event) { bridge->send(event, Role::main); };
        hh.send = [this](const json& event) { bridge->send(event); };
        hh.heardWords = [this] { return radar::RadarCommands::heardWords(bridge->recentRows()); };
        hh.modelReady = [] { return true; };
        // A status without a state reads as an empty string and so counts as not live.
        hh.live = [this] { return session->status.value("state", "") == "live"; };
        // Decides where an offer appears: while false it opens the callout, and once the test sets
        // it the same action puts a card on the page.
        hh.popoverShown = [&rig] { return rig.popover; };
        hh.pinned = [] { return false; };
        hh.savingCurrent = [] { return true; };
        // Each id is answered with the same application, so the name in the card texts below and
        // the single icon in the callout come from here, not from the id.
        hh.findApp = [](const std::string&) {
            return std::optional<radar::RadarHost::App>(radar::RadarHost::App{"Zoom", true, iconURL(0x2d8cffff), "us.zoom.xos"});
        };
        hh.now = [] { return std::chrono::system_clock::now(); };
        rig.host = radar::RadarHost::install(
            hh, defaults,
            [main, audio](RadarMode mode) {
                // The clock wants seconds and GLib counts microseconds: 2500000 becomes 2.5. The
                // factory copies `main` and `audio`, since it may be called again after this setup
                // has returned.
                return radar::CallRadar::make(mode, {main, main, [] { return g_get_monotonic_time() / 1e6; }, audio, {}});
            },
            rig.panel, rig.commands);
        // The handler already in place is passed in and the returned one takes its slot; assigning
        // a new handler without passing the old one would lose it.
        bridge->onSettingsChanged = rig.host->chainSettings(bridge->onSettingsChanged);
    }));
    ASSERT_TRUE(rig.host->installed());

    // The radar offers a call while the program's window is closed: the callout shows the card and
    // sizes its window to it.
    rig.host->action(RadarDetector::Action::offer("us.zoom.xos"));
    // Nothing runs the main loop between the action and this check, so the panel has to make its
    // page during the call itself.
    ASSERT_TRUE(rig.calloutView) << "the callout made no page";
    auto* callout = rig.calloutView.get();
    ASSERT_TRUE(waitFor("document.querySelector('#callout [data-card=offer]')", callout));
    EXPECT_EQ(texts("#callout [data-card=offer] strong", callout), std::vector<std::string>{"Zoom call started"});
    EXPECT_EQ(eval("document.querySelectorAll('#callout img.app-icon').length", callout), 1);
    // Both conditions matter: until the page has reported its height, the window's frame does not
    // yet describe the card.
    ASSERT_TRUE(runUntil([&] { return rig.panel->window()->isVisible() && !rig.panel->waitingForSize(); }))
        << "the callout page never reported its height";
    const double height = rig.panel->window()->frame().height;
    // The exact height varies with the fonts of the machine, so only a plausible range is checked.
    EXPECT_GT(height, 60);
    EXPECT_LT(height, 300);

    // Accepted: the one start operation starts the session for that application.
    click("#callout [data-action=accept]", callout);
    // The click travels from the web view through the bridge, so the start arrives only after the
    // main loop has run.
    ASSERT_TRUE(runUntil([&] { return !session->starts.empty(); })) << "accepting started nothing";
    EXPECT_EQ(session->starts[0].appId, "us.zoom.xos");
    EXPECT_FALSE(session->starts[0].mic);
    EXPECT_FALSE(rig.host->offerId().has_value());
    ASSERT_TRUE(session->finishStart());

    // The call runs and ends: the radar stops the session, and at idle the callout reports the end.
    sessionIs("starting", "Zoom");
    // The host does not learn of the state from sessionIs(), so it is told separately each time.
    // The status comes first because the host's hooks read it.
    rig.host->sessionChanged("starting");
    sessionIs("live", "Zoom");
    rig.host->sessionChanged("live");
    session->emit(liveRow("r1", "Hello everyone.", true));
    session->emit(liveRow("r2", "Let's begin.", true));
    // The page must have both rows before the call ends, since the copy below takes its text from
    // them.
    ASSERT_TRUE(waitFor("document.querySelectorAll('#rows p.final').length === 2"));
    rig.host->action(RadarDetector::Action::callEnded("us.zoom.xos"));
    // Checked without running the loop: the host calls the stop hook while it handles the action.
    EXPECT_EQ(session->stops, 1);
    sessionIs("idle");
    rig.host->sessionChanged("idle");
    ASSERT_TRUE(waitFor("document.querySelector('#callout [data-card=ended]')", rig.calloutView.get()));
    // Fetched again because the panel may have made a new page since the offer, which would leave
    // the old pointer dangling.
    callout = rig.calloutView.get();
    EXPECT_EQ(texts("#callout [data-card=ended] strong", callout), std::vector<std::string>{"Call with Zoom ended"});

    // "Copy" goes from the callout through the program to the page, which alone has the rows.
    click("#callout [data-action=copy]", callout);
    ASSERT_TRUE(waitFor("!document.querySelector('#callout .copied').hidden", callout));
    // The two final rows are joined by a blank line, in spoken order and without a heading or
    // speaker names.
    EXPECT_EQ(rig.copied, std::vector<std::string>{"Hello everyone.\n\nLet's begin."});

    // With the window open the offer is a card of the page; "Not now" declines it.
    rig.popover = true;
    rig.host->action(RadarDetector::Action::offer("us.zoom.xos"));
    ASSERT_TRUE(waitFor("document.querySelector('#cards [data-card=offer]')"));
    click("#cards [data-card=offer] [data-action=dismiss]");
    // Declining also clears the offer in the host, and the one start counted below is still that
    // of the first offer.
    ASSERT_TRUE(runUntil([&] { return !rig.host->offerId().has_value(); }));
    EXPECT_TRUE(waitFor("!document.querySelector('#cards [data-card=offer]')"));
    EXPECT_EQ(session->starts.size(), 1u);

    // The intro card turns the radar on through its answer.
    live->updateSettings({{"radar", false}});
    // The radar has just been switched off: with the setting still on from the start of the test,
    // the wait below would pass without the answer having done anything.
    bridge->send({{"type", "radarIntro"}});
    ASSERT_TRUE(waitFor("document.querySelector('#cards [data-card=intro]')"));
    click("#cards [data-card=intro] [data-action=on]");
    EXPECT_TRUE(runUntil([&] { return bridge->settings().radar; }));
    // The answer also stores that the introduction is done, in the same defaults the commands were
    // given.
    EXPECT_EQ(defaults.boolean("radarIntroDone"), true);
    // Hidden while the rig and the bridge still exist, because the panel's hooks refer to both.
    rig.panel->hide(false);
}

// --- Captions --------------------------------------------------------------------------------------

class CaptionsWebPage final : public captions::CaptionsPage {
public:
    // Same ownership as in CalloutWebPage: the widget is placed through `view`, because `made` is
    // empty by then, and the window must outlive the page.
    CaptionsWebPage(captions::CaptionsWindow& window, std::shared_ptr<WebViewBridge> made)
        : window_(window), view(std::move(made)) {
        window_.setContent(view->view().widget());
    }
    // Takes the widget out of the window before the member `view` is released.
    ~CaptionsWebPage() override { window_.setContent(nullptr); }

private:
    captions::CaptionsWindow& window_;

public:
    std::shared_ptr<WebViewBridge> view;
};

TEST_F(PageFeatures, TheCaptionsBarShowsTheSessionsRowsAsSubtitlesWithTheirTranslations) {
    // The handler below captures this pointer by reference and uses it when a state is asked for,
    // so the bar has to be in place before a captions page can ask.
    std::unique_ptr<captions::CaptionsBar> bar;
    std::shared_ptr<WebViewBridge> captionsView;
    ASSERT_NO_FATAL_FAILURE(open({{"translateView", "both"}}, 460, 640, [&] {
        installLive();
        bridge->addFeature(Bridge::Feature::captions);
        bar = std::make_unique<captions::CaptionsBar>(
            std::make_shared<captions::GtkCaptionsDesktop>(), defaults,
            captions::CaptionsBar::Hooks{
                [this](const json& event) { bridge->send(event, Role::captions); },
                [this, &captionsView](captions::CaptionsWindow& window) {
                    captionsView = WebViewBridge::make(bridge, pageOptions("captions"));
                    bridge->attach(captionsView, Role::captions);
                    return std::make_unique<CaptionsWebPage>(window, captionsView);
                },
                [this] { bridge->detach(Role::captions); }, [](std::string_view) {}});
        bridge->setHandler(Bridge::Feature::captions, [this, &bar](const std::string& cmd, const json&, Role role,
                                                                  const BridgeReply& reply) {
            // The state is passed as a function, so rows, translations and layout are read when
            // the command needs them and not when the handler is set. The third argument tells
            // whether the captions view itself is asking.
            return captions::CaptionsCommands::handle(
                cmd, true, role == Role::captions,
                [&] {
                    return captions::CaptionsCommands::state(bridge->recentRows(), bridge->recentTranslations(),
                                                             bridge->palette(), bar->layout());
                },
                [reply](const json& value) { reply.value(value); });
        });
    }));
    // Another application's window under the bar.
    GtkWidget* below = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Handed to the fixture's list of windows; the test itself does not destroy it.
    windows.push_back(below);
    gtk_window_set_default_size(GTK_WINDOW(below), 1280, 800);
    gtk_container_add(GTK_CONTAINER(below), gtk_label_new("An application under the subtitles"));
    gtk_widget_show_all(below);

    // A row spoken before the bar came up is there when its page asks for the captions' state.
    sessionIs("live", "Example Call");
    session->emit(liveRow("c1", "One.", true));
    bar->show(false);
    // The page is made during show(), so the view is already set here although the loop has not
    // run since.
    ASSERT_TRUE(captionsView);
    auto* view2 = captionsView.get();
    ASSERT_TRUE(waitFor("document.body.dataset.rows === '1'", view2));
    EXPECT_EQ(texts("#captions-rows p", view2), std::vector<std::string>{"One."});
    // Compared with the bar's own layout instead of a fixed number, so the check holds for
    // whatever size the bar chooses; a size of 28 must arrive in the page as "28px".
    const int fontSize = bar->layout()["fontSize"].get<int>();
    EXPECT_TRUE(waitFor("document.documentElement.style.getPropertyValue('--captions-size') === '" +
                            std::to_string(fontSize) + "px'",
                        view2));

    // Rows as subtitles: the latest two, the one being spoken last.
    session->emit(liveRow("c2", "Two.", true));
    session->emit(liveRow("c3", "Three", false));
    // Three rows have been sent, and "One." has to give way: only "Two." and the unfinished
    // "Three" remain.
    ASSERT_TRUE(waitFor("[...document.querySelectorAll('#captions-rows p')].map(p => p.textContent).join('|') === 'Two.|Three'",
                        view2));
    // c3 was sent as not final, which the page marks with this class.
    EXPECT_EQ(eval("document.querySelector('#captions-rows [data-row=c3]').className", view2), "interim");
    // A missing element comes back as null: the captions page has no tab bar.
    EXPECT_EQ(eval("document.querySelector('nav')", view2), nullptr);

    // Translated rows follow "translateView": both lines, then the translation alone.
    live->updateSettings({{"translateTo", "ru"}});
    bridge->send({{"type", "translation"}, {"rowId", "c2"}, {"text", "Два."}, {"lang", "ru"}});
    ASSERT_TRUE(waitFor("document.querySelector('#captions-rows [data-row=c2] .translation')", view2));
    // "both" from the opening settings gives two spans, the original first. With "translation" set
    // below, the row's whole text is the Russian one.
    EXPECT_EQ(texts("#captions-rows [data-row=c2] span", view2), (std::vector<std::string>{"Two.", "Два."}));
    live->updateSettings({{"translateView", "translation"}});
    EXPECT_TRUE(waitFor("document.querySelector('#captions-rows [data-row=c2]').textContent === 'Два.'", view2));

    // A new session starts empty.
    sessionIs("starting");
    EXPECT_TRUE(waitFor("document.querySelectorAll('#captions-rows p').length === 0", view2));
    bar->hide(false);
}

// --- Automation ------------------------------------------------------------------------------------

TEST_F(PageFeatures, AStartLinkShowsAnAskCardWhoseAnswerStartsTheSession) {
    std::shared_ptr<AutomationHost> host;
    // The third value says whether the application is playing sound. The listenApps port reads
    // this list by reference, so changing it later in the test changes what the host sees.
    std::vector<AutomationController::ListenApp> apps = {{"us.zoom.xos", "Zoom", true}};
    LinkInbox inbox;
    // Stored before the host is made, so that the trusted sender is already there when the
    // settings page lists it.
    defaults.set("automationTrusted", json{{"org.example.notes", {{"name", "Notes"}, {"signer", "ABCDE12345"}}}});
    ASSERT_NO_FATAL_FAILURE(open({{"appId", "system"}, {"mic", false}}, 460, 640, [&] {
        installLive();
        AutomationHost::Ports p;
        p.listenApps = [&apps] { return apps; };
        p.session = [this] {
            return AutomationController::SessionInfo{session->status.value("state", "idle"), std::nullopt};
        };
        // The user's current choices. The first link below names no microphone, and its session
        // starts with the false set here.
        p.choices = [this] {
            return AutomationController::Choices{bridge->settings().appId, bridge->settings().mic};
        };
        p.start = [this](const std::string& appId, bool mic, std::string_view) {
            live->startSession(appId, mic, LiveCommands::StartOrigin::url);
        };
        p.stop = [this] { session->stop(); };
        // The window counts as open, so the questions can be answered on the page.
        p.popoverShown = [] { return true; };
        host = AutomationHost::make({services.main, services.clock, &defaults, bridge, std::move(p)});
        // Called once, yet the links received later in the test reach the host too, so this
        // connects the inbox as well as emptying it.
        host->deliverWaitingLinks(inbox);
    }));

    // The trusted senders are listed in the settings, and forgotten.
    click("nav [data-tab=settings]");
    ASSERT_TRUE(waitFor("document.querySelector('#trusted li')"));
    EXPECT_EQ(texts("#trusted li"), std::vector<std::string>{"Notes"});
    click("#trusted button");
    // An empty list still has one item, reading "None", so the wait has to compare the text; the
    // item's presence alone proves nothing.
    ASSERT_TRUE(waitFor("document.querySelector('#trusted li').textContent === 'None'"));
    // The names must be gone from the host's trust too, not just from the page.
    EXPECT_TRUE(host->controller().trust().names().empty());

    // A link from an unknown sender asks first; the card shows on the live view.
    inbox.receive("murmelo://start?app=zoom", std::nullopt);
    ASSERT_TRUE(waitFor("document.querySelector('#cards [data-card=ask]')"));
    // The test left the page on the settings tab, so the question has to bring the live tab
    // forward by itself.
    EXPECT_EQ(eval("document.body.dataset.tab"), "live");
    EXPECT_EQ(texts("#cards [data-card=ask] strong"), std::vector<std::string>{"An application asks to transcribe Zoom"});
    // The link came without a sender, so there is nobody to remember, and the card must not offer
    // "always".
    EXPECT_EQ(eval("document.querySelectorAll('#cards [data-card=ask] [data-answer=always]').length"), 0);
    EXPECT_TRUE(session->starts.empty());

    // Allowed once: the page starts the session for the card's application.
    click("#cards [data-card=ask] [data-answer=once]");
    // "zoom" in the link was matched to the listed application, so the start carries its full id.
    ASSERT_TRUE(runUntil([&] { return !session->starts.empty(); })) << "the allowed card started nothing";
    EXPECT_EQ(session->starts[0].appId, "us.zoom.xos");
    EXPECT_FALSE(session->starts[0].mic);
    EXPECT_TRUE(waitFor("!document.querySelector('#cards [data-card=ask]')"));
    ASSERT_TRUE(session->finishStart());

    // Zoom plays nothing: the card offers to wait, the page shows the wait, and Cancel ends it.
    apps = {{"us.zoom.xos", "Zoom", false}};
    inbox.receive("murmelo://start?app=zoom&mic=1", std::nullopt);
    ASSERT_TRUE(waitFor("document.querySelector('#cards [data-card=ask] [data-choice=wait]')"));
    // mic=1 in the link ticks the box, although the user's own setting is off.
    EXPECT_EQ(eval("document.querySelector('#cards [data-card=ask] [data-choice=mic]').checked"), true);
    click("#cards [data-card=ask] [data-answer=once]");
    ASSERT_TRUE(waitFor("document.querySelector('#cards [data-card=waiting]')"));
    EXPECT_EQ(texts("#cards [data-card=waiting] .grow"), std::vector<std::string>{"Waiting for Zoom to play sound…"});
    // Allowing a silent application must not start it yet: the one start counted is the earlier
    // one.
    EXPECT_EQ(session->starts.size(), 1u);
    click("#cards [data-card=waiting] button");
    ASSERT_TRUE(waitFor("!document.querySelector('#cards [data-card=waiting]')"));
    // Cancel has to end the wait in the controller as well, or the session could still start once
    // Zoom plays sound.
    EXPECT_FALSE(host->controller().pending().has_value());

    // Denied: nothing starts.
    inbox.receive("murmelo://start?app=zoom&mic=0", std::nullopt);
    ASSERT_TRUE(waitFor("document.querySelector('#cards [data-card=ask]')"));
    click("#cards [data-card=ask] [data-answer=dismiss]");
    ASSERT_TRUE(waitFor("!document.querySelector('#cards [data-card=ask]')"));
    // A start that must not happen cannot be waited for, so the loop runs for a while to let a
    // wrong one show itself.
    pump(std::chrono::milliseconds(200));
    EXPECT_EQ(session->starts.size(), 1u);
    EXPECT_FALSE(host->controller().asks().current.has_value());
}

// --- Translation -----------------------------------------------------------------------------------

TEST_F(PageFeatures, EnglishRowsGetTheirRussianTranslationOnceThePairIsDownloaded) {
    const fs::path fixtures = fs::path(MURMELO_SOURCE_DIR) / "tests" / "fixtures" / "translation-model";
    // Declared before the hub and the feature, so it is destroyed after them and the files they
    // use outlast them.
    testsupport::ScratchFolder scratch;
    fs::create_directories(scratch / "hub" / "Helsinki-NLP");
    // The hub serves folders laid out as owner and model, so the small test model is copied under
    // the name of the real English to Russian one.
    fs::copy(fixtures / "en-ru", scratch / "hub" / "Helsinki-NLP" / "opus-mt-en-ru", fs::copy_options::recursive);
    testsupport::FakeHub hub(scratch / "hub");
    std::shared_ptr<TranslationFeature> feature;
    ASSERT_NO_FATAL_FAILURE(open({{"translateTo", "ru"}, {"translateView", "both"}, {"languages", json::array({"en"})}},
                                 460, 640, [&] {
        installLive();
        TranslationFeature::Options options;
        // The models go to a folder in the scratch space that holds nothing yet, which is why the
        // pair starts as not downloaded. Path and endpoint are captured by value, as the factory
        // outlives this block.
        options.services = [models = scratch / "Models", endpoint = hub.endpoint()](std::shared_ptr<MainExecutor> main) {
            return TranslationFeature::programServices(main, models, endpoint);
        };
        feature = TranslationFeature::install(bridge, services.main, options);
    }));
    // Opened before any row is spoken, so that it receives the rows and later their translations
    // as events.
    auto captionsView = satellite("captions", Role::captions, 800, 160);
    ASSERT_TRUE(waitFor("document.getElementById('captions-rows')", captionsView.get()));

    // The sentences the test translator learnt.
    std::ifstream in(fixtures / "heldout.tsv");
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    // Keeps the English column: "Hello.\tПривет." gives "Hello.". In a line without a tab, find
    // returns npos and substr keeps the whole line.
    first = first.substr(0, first.find('\t'));
    second = second.substr(0, second.find('\t'));

    sessionIs("live", "Example Call");
    session->emit({{"type", "row"}, {"row", {{"id", "r1"}, {"source", "app"}, {"text", first}, {"final", true}, {"lang", "en"}}}});
    // The second row comes from the microphone: both sources have to be translated.
    session->emit({{"type", "row"}, {"row", {{"id", "r2"}, {"source", "mic"}, {"text", second}, {"final", true}, {"lang", "en"}}}});

    // The pair is not on this computer: the page offers the download once for both rows.
    ASSERT_TRUE(waitFor("document.querySelector('#cards [data-card=needs]')"));
    // Comparing with a list of one also proves that two waiting rows produce a single card.
    EXPECT_EQ(texts("#cards [data-card=needs] .grow"),
              std::vector<std::string>{"Translating from English into Russian needs a download."});
    EXPECT_EQ(eval("document.querySelectorAll('#rows .translation').length"), 0);
    click("#cards [data-card=needs] button.primary");

    // Downloaded and converted, the same rows come back in Russian beside the English ones, and the
    // captions view gets them too.
    const std::string translated = "[...document.querySelectorAll('#rows .translation')]"
                                   ".filter(s => /[а-яё]/i.test(s.textContent) && s.lang === 'ru').length === 2";
    // Asks for Cyrillic letters and the language mark instead of exact sentences, so the check
    // does not depend on the model's wording. The ё is listed apart because it lies outside the
    // range а-я. On failure the rows' markup is printed.
    ASSERT_TRUE(waitFor(translated)) << eval("document.querySelector('#rows').innerHTML").dump();
    EXPECT_EQ(eval("document.querySelector('#rows [data-row=r1] .text').textContent"), first);
    EXPECT_EQ(eval("document.querySelectorAll('#cards [data-card=download], #cards [data-card=needs]').length"), 0);
    EXPECT_TRUE(waitFor("document.querySelectorAll('#captions-rows .translation').length === 2", captionsView.get()));
    // Page and captions must show the same translation of a row, not two separate results.
    EXPECT_EQ(eval("document.querySelector('#rows [data-row=r2] .translation').textContent"),
              eval("document.querySelector('#captions-rows [data-row=r2] .translation').textContent", captionsView.get()));

    // The settings show the installed pair; "original" hides the translations.
    click("nav [data-tab=settings]");
    ASSERT_TRUE(waitFor("document.querySelector('#pair-status[data-status=installed]')"));
    EXPECT_EQ(eval("document.querySelector('[data-setting=translateTo]').value"), "ru");
    // Setting a select's value from a script fires no event, so the change event is dispatched by
    // hand for the page to notice.
    eval("(() => { const s = document.querySelector('[data-setting=translateView]'); s.value = 'original';"
         " s.dispatchEvent(new Event('change')); })()");
    ASSERT_TRUE(waitFor("document.documentElement.dataset.translateView === 'original'"));
    EXPECT_EQ(bridge->settings().translateView, "original");
    click("nav [data-tab=live]");
    // The translations stay in the page and are only hidden by style, so their text is still there
    // when the view is switched back.
    EXPECT_EQ(eval("getComputedStyle(document.querySelector('#rows [data-row=r1] .translation')).display"), "none");
    // Stopped while the hub and the scratch folder still exist.
    feature->stopAll();
}

// Has no translation feature behind it: the commands get canned answers and the test sends the
// download events itself, so open and closed come exactly when it wants them.
TEST_F(PageFeatures, TheDownloadPromptShowsItsProgressUntilClosedAndItsCancelGoesBack) {
    ASSERT_NO_FATAL_FAILURE(open({{"translateTo", "de"}, {"languages", json::array({"en"})}}, 460, 640, [&] {
        // Tells the page that translation is available here, in place of the state the real
        // feature would report.
        bridge->setStateSource(Bridge::StatePart::translate, [] { return json{{"translation", true}}; });
        answer("translationLanguages", json::array({{{"code", "de"}, {"status", "supported"}}}));
        answer("translationStatus", "supported");
    }));
    answer("cancelTranslationDownload", nullptr);
    bridge->send({{"type", "translationDownload"}, {"state", "open"}, {"title", "Translation language"},
                  {"text", "Murmelo will download Deutsch (about 300 MB)."}, {"cancel", "Cancel"}});
    ASSERT_TRUE(waitFor("document.querySelector('#cards [data-card=download] progress')"));
    EXPECT_EQ(texts("#cards [data-card=download] p"), std::vector<std::string>{"Murmelo will download Deutsch (about 300 MB)."});
    // The settings show the download in place of the pair's state.
    click("nav [data-tab=settings]");
    ASSERT_TRUE(waitFor("document.querySelector('#pair-status[data-status=downloading] progress')"));
    EXPECT_EQ(eval("document.body.dataset.tab"), "settings");
    click("#pair-status button");
    // Holds at once, but asking the page takes a round trip, which lets the click's command arrive
    // before it is counted.
    ASSERT_TRUE(waitFor("true"));
    EXPECT_EQ(asked["cancelTranslationDownload"].size(), 1u);

    bridge->send({{"type", "translationDownload"}, {"state", "closed"}});
    // Closing the prompt brings back the pair's state, which is still "supported" because the
    // canned answer has not changed.
    ASSERT_TRUE(waitFor("document.querySelector('#pair-status[data-status=supported]')"));
    EXPECT_EQ(eval("document.querySelectorAll('#cards [data-card=download]').length"), 0);
    // The page asked for the pair again: the source comes from the "languages" setting and the
    // target from "translateTo".
    EXPECT_EQ(asked["translationStatus"].back(), json({{"source", "en"}, {"target", "de"}}));
}

// --- Screenshots -----------------------------------------------------------------------------------

// Not a check: writes screenshots of these states for a person to look at.
TEST_F(PageFeatures, Screenshots) {
    const char* folder = std::getenv("MURMELO_PAGE_SHOTS");
    // Unset and empty are treated alike; the skip returns from the test before anything is opened.
    if (!folder || !*folder) GTEST_SKIP() << "set MURMELO_PAGE_SHOTS to a folder to write screenshots";
    fs::create_directories(folder);
    // Looked up by the exact English text, so the keys must match the rows sent below. A changed
    // sentence would get no translation, and the wait for three would run out.
    const std::map<std::string, std::string> russian = {
        {"Good morning, everyone. Let's start with the budget.", "Всем доброе утро. Начнём с бюджета."},
        {"I can share the numbers from last week.", "Я могу показать цифры за прошлую неделю."},
        {"Thanks. The first thing we need to look at is the travel plan.", "Спасибо. Сначала посмотрим план поездок."}};
    ASSERT_NO_FATAL_FAILURE(open({{"translateTo", "ru"}, {"translateView", "both"}, {"languages", json::array({"en"})},
                                  {"radar", true}, {"captions", true}},
                                 480, 680, [&] {
        bridge->addFeature(Bridge::Feature::radar);
        bridge->addFeature(Bridge::Feature::captions);
        bridge->addFeature(Bridge::Feature::automation);
        bridge->setStateSource(Bridge::StatePart::translate, [] { return json{{"translation", true}}; });
        bridge->setStateSource(Bridge::StatePart::captions, [] { return json{{"captionsHotkey", "Alt+Shift+C"}}; });
        bridge->setStateSource(Bridge::StatePart::automation,
                               [] { return json{{"automation", {{"trusted", json::array({"Notes", "Shortcuts"})}}}}; });
        answer("translationLanguages", json::array({{{"code", "ru"}, {"status", "installed"}},
                                                    {{"code", "de"}, {"status", "supported"}},
                                                    {{"code", "fr"}, {"status", "supported"}}}));
        answer("translationStatus", "installed");
        // Stands in for the translator: rows whose text is not in the table are left out of the
        // reply, which is how the page is told nothing about them.
        bridge->setCommand("translateRows", [russian](const json& args, const BridgeReply& reply) {
            json rows = json::array();
            for (const auto& row : args["rows"]) {
                auto found = russian.find(row.value("text", ""));
                if (found != russian.end()) rows.push_back({{"id", row["id"]}, {"text", found->second}});
            }
            reply.value({{"rows", rows}});
        });
        answer("relayTranslation", nullptr);
        answer("listApps", json::array());
    }));
    // The real start operation is not installed in this test, so the page's setting changes need
    // an answer of their own.
    answer("setSettings", nullptr);
    const auto shoot = [&](WebViewBridge& target, const std::string& name) {
        snapshot(target, fs::path(folder) / (name + ".png"));
    };

    // The page: rows with their translation, an ask card, the download prompt.
    bridge->send({{"type", "status"}, {"status", {{"state", "live"}, {"appName", "Example Call"}, {"id", "20261213-0700-a1"}}}});
    bridge->send(liveRow("r1", "Good morning, everyone. Let's start with the budget.", true));
    bridge->send(liveRow("r2", "I can share the numbers from last week.", true, "mic"));
    bridge->send(liveRow("r3", "Thanks. The first thing we need to look at is the travel plan.", true));
    bridge->send(liveRow("r4", "and then the", false));
    // Three and not four: r4 is unfinished and its text is not in the table.
    ASSERT_TRUE(waitFor("document.querySelectorAll('#rows .translation').length === 3"));
    shoot(*view, "7-translation");

    bridge->send({{"type", "ask"},
                  {"ask", {{"id", "a1b2"}, {"kind", "start"}, {"sender", "Calendar"}, {"allowAlways", true},
                           {"appId", "us.zoom.xos"}, {"appName", "Zoom"}, {"mic", true}, {"waits", true}}}});
    bridge->send({{"type", "waiting"}, {"appName", "Zoom"}});
    ASSERT_TRUE(waitFor("document.querySelector('#cards [data-card=ask]')"));
    shoot(*view, "8-automation-ask");

    // Null takes down the question and the wait, so that the next picture shows only the download
    // card.
    bridge->send({{"type", "ask"}, {"ask", nullptr}});
    bridge->send({{"type", "waiting"}, {"appName", nullptr}});
    bridge->send({{"type", "translationDownload"}, {"state", "open"}, {"title", "Translation language"},
                  {"text", "Murmelo will download Русский (about 300 MB). The translation then works on this computer "
                           "without the internet."},
                  {"cancel", "Cancel"}});
    // Changes the bridge's settings and then sends them to the pages by hand; the first step alone
    // would leave the event unsent.
    const auto theme = [&](const char* name) {
        bridge->applySettings({{"theme", name}});
        bridge->send({{"type", "settings"}, {"settings", bridge->settings().json()}});
    };
    theme("dark");
    ASSERT_TRUE(waitFor("document.querySelector('#cards [data-card=download]') && "
                        "document.documentElement.dataset.theme === 'dark'"));
    shoot(*view, "9-translation-download-dark");
    click("nav [data-tab=settings]");
    ASSERT_TRUE(waitFor("document.querySelector('#pair-status[data-status=downloading]')"));
    // Scrolled to the end so that the lower part of the settings is in the picture.
    eval("window.scrollTo(0, document.body.scrollHeight)");
    shoot(*view, "10-settings-features-dark");

    // The callout's two cards, light and dark.
    auto callout = satellite("callout", Role::callout, 300, 170);
    ASSERT_TRUE(waitFor("document.getElementById('callout')", callout.get()));
    bridge->send({{"type", "radar"}, {"phase", "offer"},
                  {"offer", {{"appId", "us.zoom.xos"}, {"name", "Zoom"}, {"kind", "call"}, {"playing", true},
                             {"nubX", 236}, {"icon", iconURL(0x2d8cffff)}}}},
                 Role::callout);
    ASSERT_TRUE(waitFor("document.querySelector('#callout [data-card=offer]')", callout.get()));
    shoot(*callout, "11-callout-offer-dark");
    theme("light");
    // A call of 1874 seconds lasted 31 minutes and 14 seconds, so the card has both parts to show.
    bridge->send({{"type", "radar"}, {"phase", "ended"}, {"ended", {{"appName", "Zoom"}, {"durationSec", 1874}, {"saved", true}}}},
                 Role::callout);
    // Waits for the card and the theme together, since either alone could give a picture halfway
    // through the change.
    ASSERT_TRUE(waitFor("document.querySelector('#callout [data-card=ended]') && "
                        "document.documentElement.dataset.theme === 'light'",
                        callout.get()));
    shoot(*callout, "12-callout-ended");

    // The captions bar with a translated row, its layout and the move hint.
    auto bar = satellite("captions", Role::captions, 960, 142);
    ASSERT_TRUE(waitFor("document.getElementById('captions-rows')", bar.get()));
    // There is no CaptionsBar here to send a layout, so the size and the hint are sent as an
    // event.
    bridge->send({{"type", "captionsLayout"}, {"fontSize", 28}, {"hint", true}, {"moving", false}}, Role::captions);
    bridge->send(liveRow("r5", "So the review moves to Thursday.", true));
    bridge->send({{"type", "translation"}, {"rowId", "r5"}, {"text", "Значит, обзор переносится на четверг."}, {"lang", "ru"}});
    bridge->send(liveRow("r6", "Then we need the numbers by Wednesday", false));
    // Two rows are expected: r5 with its translation and r6, which is still being spoken.
    ASSERT_TRUE(waitFor("document.body.dataset.rows === '2'", bar.get()));
    shoot(*bar, "13-captions");
}

} // namespace
