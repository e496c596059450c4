/*
 * Sends the page's system commands through the bridge and checks what reaches the clipboard, save
 * panel, settings program, file revealer, login item, model host and shell hooks, each of them a
 * fake. Arguments of the wrong type do not fail these commands: they fall back to a default, which
 * differs from command to command. The exception is a translation, which is refused with an error
 * when a part of it is bad. Commands are accepted from the main view only. Files are really
 * written, in a scratch folder, so that the way a save replaces an old file can be seen.
 */
#include "MurmeloCore/Translation/TranslationRelay.h"
#include "BridgeFixture.h"

#include "Murmelo/Bridge/SystemCommands.h"
#include "support/ScratchFolder.h"

#include <unistd.h>

namespace bridgetest {
namespace {

using murmelo::SystemCommands;
using murmelo::TranslationRelay;
using Pane = murmelo::SystemSettingsPort::Pane;

class SystemTest : public BridgeTest {
protected:
    std::shared_ptr<testsupport::FakeClipboard> clipboard = std::make_shared<testsupport::FakeClipboard>();
    std::shared_ptr<testsupport::FakeSavePanel> panel = std::make_shared<testsupport::FakeSavePanel>();
    std::shared_ptr<testsupport::FakeSystemSettings> settingsApp = std::make_shared<testsupport::FakeSystemSettings>();
    std::shared_ptr<testsupport::FakeRevealer> revealer = std::make_shared<testsupport::FakeRevealer>();
    // Left null by default, which stands for a system without a login item. A test that needs one
    // sets it and calls makeSystem again, since the services are read when the bridge is built.
    std::shared_ptr<testsupport::FakeLoginItem> loginItem;
    std::shared_ptr<SystemCommands> system;

    // Builds the bridge itself instead of calling make(), so that the login item can be put into
    // the services first. Calling it again gives a new bridge, and hooks set on the old one are
    // gone.
    void makeSystem() {
        auto s = services();
        s.loginItem = loginItem;
        bridge = Bridge::make(s);
        bridge->attach(mainView, Bridge::ViewRole::main);
        bridge->attach(callout, Bridge::ViewRole::callout);
        bridge->attach(captions, Bridge::ViewRole::captions);
        system = SystemCommands::install(bridge, {clipboard, panel, settingsApp, revealer, "/state/Murmelo.log"});
    }
    // Fails the test on an error and otherwise returns the value, with null when the command
    // answered without one. A test that must tell null from no value has to use ask.
    json value(std::string_view body) {
        auto answer = ask(body);
        // The message is put together only when the expectation fails, so the error is not read
        // while it is empty.
        EXPECT_FALSE(answer.error) << *answer.error;
        return answer.value.value_or(json());
    }
};

TEST(SystemCommands, RectsTakeOnlyArraysOfNumberArraysAndSkipOtherLengths) {
    using R = SystemCommands::Rect;
    struct Case {
        json value;
        std::vector<R> rects;
    };
    // Two kinds of bad input are treated differently. An array of numbers with the wrong length is
    // skipped and its neighbours stay; an entry that is not an array, or holds something other
    // than a number, empties the whole list, so [[0,0,10,20],5] gives no rectangles.
    for (const auto& c : std::vector<Case>{
             {json::parse("[[0,0,10,20],[1.5,2,3,4]]"), {{0, 0, 10, 20}, {1.5, 2, 3, 4}}},
             {json::parse("[[0,0,10],[1,2,3,4],[1,2,3,4,5]]"), {{1, 2, 3, 4}}},
             {json::parse("[]"), {}},
             {json::parse("[[0,0,10,\"20\"]]"), {}},
             {json::parse("[[0,0,10,20],5]"), {}},
             {json::parse("{\"x\":1}"), {}},
             {json(nullptr), {}},
         })
        EXPECT_EQ(SystemCommands::rects(c.value), c.rects) << c.value;
}

TEST_F(SystemTest, DragPointsAreInADragRegionAndInNoNoDragRegion) {
    makeSystem();
    EXPECT_FALSE(system->isDragPoint(5, 5)); // no regions at launch
    // Dragging is allowed for x from 0 up to 100 and y from 0 up to 40, less the part from x 80
    // on, where controls can sit. So 79.9 drags and 80 does not.
    value(R"({"cmd":"dragRegions","args":{"drag":[[0,0,100,40]],"noDrag":[[80,0,20,40]]}})");
    struct Case {
        double x, y;
        bool drag;
    };
    for (auto c : {Case{0, 0, true},      // minimum edges are inside
                   Case{50, 20, true},    //
                   Case{100, 20, false},  // the maximum x edge is outside
                   Case{50, 40, false},   // the maximum y edge is outside
                   Case{79.9, 10, true},  //
                   Case{80, 10, false},   // inside a no-drag region
                   Case{-1, 10, false}}) {
        EXPECT_EQ(system->isDragPoint(c.x, c.y), c.drag) << c.x << "," << c.y;
    }
    // A command replaces both lists even when its arguments are unusable. The old regions must not
    // stay, or the page would be dragged by areas it no longer has.
    value(R"({"cmd":"dragRegions","args":{"drag":"all"}})");
    EXPECT_TRUE(system->dragRegions().empty());
    EXPECT_TRUE(system->noDragRegions().empty());
    EXPECT_FALSE(system->isDragPoint(50, 20));
}

// The save goes to a temporary file that then takes the target's name, so a failure halfway leaves
// the old file whole. The popover is hidden before the panel runs and shown again after it,
// whatever the outcome.
TEST_F(SystemTest, SaveWritesTheConfirmedFileAtomicallyAndShowsThePopoverAgain) {
    testsupport::ScratchFolder folder;
    auto target = folder / "Meeting.md";
    testsupport::ScratchFolder::write(target, "old");
    // A second name of the old file: an in-place write would change it too.
    ASSERT_EQ(::link(target.c_str(), (folder / "other-name").c_str()), 0);
    makeSystem();
    std::vector<std::string> popover;
    bridge->onSetPopoverShown = [&](bool shown) { popover.push_back(shown ? "shown" : "hidden"); };
    panel->duringRun = [&] { popover.push_back("panel"); };
    panel->answer = target;

    EXPECT_EQ(value(R"({"cmd":"save","args":{"name":"Meeting.md","text":"Привет\n","format":"md"}})"), true);
    EXPECT_EQ(testsupport::ScratchFolder::read(target), "Привет\n");
    // The second link still holds the old text, which proves the target's name was given to a new
    // file and the old one was not written over.
    EXPECT_EQ(testsupport::ScratchFolder::read(folder / "other-name"), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2); // no temporary left
    EXPECT_EQ(popover, (std::vector<std::string>{"hidden", "panel", "shown"}));
    ASSERT_EQ(panel->requests.size(), 1u);
    EXPECT_EQ(panel->requests[0].name, "Meeting.md");

    // Cancelled, or a write that fails: false, the old file stays, the popover comes back.
    panel->answer.reset();
    // No name and no format were given, so the panel is offered the default name and plain text.
    EXPECT_EQ(value(R"({"cmd":"save","args":{"text":"x"}})"), false);
    EXPECT_EQ(panel->requests.back().name, "Transcript.txt");
    EXPECT_EQ(panel->requests.back().contentType, "text/plain");
    panel->answer = folder / "missing-folder" / "a.txt";
    EXPECT_EQ(value(R"({"cmd":"save","args":{"text":"x"}})"), false);
    // A folder under the chosen name makes the last step fail, after the text may already have
    // been written elsewhere. The counts below check that this leaves no temporary file, neither
    // beside the folder nor inside it.
    std::filesystem::create_directory(folder / "a-folder");
    panel->answer = folder / "a-folder";
    EXPECT_EQ(value(R"({"cmd":"save","args":{"text":"x"}})"), false);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 3);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "a-folder"), {}), 0);
    // Four saves, each adding "hidden", "panel" and "shown". The three that returned false brought
    // the popover back too.
    EXPECT_EQ(popover.size(), 12u);
}

TEST_F(SystemTest, ThePagesNameCannotChooseTheFolder) {
    struct Case {
        std::string name;
        std::string proposed;
    };
    // Only the part after the last slash is proposed. If that is empty or "..", the default name
    // takes its place. The NUL case is built with an explicit length of 7, as the literal would
    // otherwise end after "a"; the NUL is dropped and the rest kept.
    for (const auto& c : std::vector<Case>{{"../../.bashrc", ".bashrc"},
                                           {"/etc/passwd", "passwd"},
                                           {"notes/", "Transcript.txt"},
                                           {"..", "Transcript.txt"},
                                           {std::string("a\0b.txt", 7), "ab.txt"},
                                           {"Call 12.03.srt", "Call 12.03.srt"}})
        EXPECT_EQ(SystemCommands::proposedName(c.name), c.proposed) << c.name;

    testsupport::ScratchFolder folder;
    makeSystem();
    panel->answer = folder / ".bashrc"; // what the user confirmed in the folder they chose
    EXPECT_EQ(value(R"({"cmd":"save","args":{"name":"../../.bashrc","text":"x"}})"), true);
    EXPECT_EQ(panel->requests.back().name, ".bashrc");
    EXPECT_EQ(testsupport::ScratchFolder::read(folder / ".bashrc"), "x");
    // The panel's answer is checked as well as the page's name: a path that is not absolute is
    // refused, and the command answers false.
    panel->answer = "relative.txt"; // never relative to the program's working folder
    EXPECT_EQ(value(R"({"cmd":"save","args":{"text":"x"}})"), false);
    // A temporary name made by adding to the target's own name would pass the limit of 255 here,
    // and the save would fail.
    std::string longest(255, 'n'); // as long as a name can be: the temporary name must still fit
    panel->answer = folder / longest;
    EXPECT_EQ(value(R"({"cmd":"save","args":{"text":"y"}})"), true);
    EXPECT_EQ(testsupport::ScratchFolder::read(folder / longest), "y");
}

TEST(SystemCommands, ContentTypesArePlainTextOrATextTypeTheSystemKnows) {
    EXPECT_EQ(SystemCommands::contentType(murmelo::SaveFormat::txt), "text/plain");
    // The exact types for these formats depend on the system's own type list, so only the family
    // is checked. Plain text is fixed.
    for (auto format : {murmelo::SaveFormat::md, murmelo::SaveFormat::srt, murmelo::SaveFormat::vtt}) {
        auto type = SystemCommands::contentType(format);
        EXPECT_TRUE(type.starts_with("text/") || type.starts_with("application/")) << type;
    }
}

TEST_F(SystemTest, CopyTakesMegabytesOfText) {
    makeSystem();
    // 6 << 20 is 6,291,456 bytes, sent through the command's JSON in one piece. The line break
    // checks that the escaping is undone on the way.
    std::string text(6 << 20, 'a');
    text[100] = '\n';
    value(json{{"cmd", "copy"}, {"args", {{"text", text}}}}.dump());
    // A text that is not a string still copies, as an empty string, so the clipboard is written
    // twice in this test.
    value(R"({"cmd":"copy","args":{"text":5}})");
    ASSERT_EQ(clipboard->texts.size(), 2u);
    EXPECT_EQ(clipboard->texts[0], text);
    EXPECT_EQ(clipboard->texts[1], "");
}

TEST_F(SystemTest, OpenPrivacyMapsThePaneAndLogsWhenNoSettingsProgramIsKnown) {
    makeSystem();
    // The three known panes map to their own page of the settings. An unknown name and a missing
    // one both open the general privacy page, so the user always lands somewhere useful.
    for (auto body : {R"({"pane":"microphone"})", R"({"pane":"speech"})", R"({"pane":"audio"})", R"({"pane":"camera"})",
                      R"({})"})
        value(std::string(R"({"cmd":"openPrivacy","args":)") + body + "}");
    EXPECT_EQ(settingsApp->panes,
              (std::vector<Pane>{Pane::microphone, Pane::speech, Pane::audio, Pane::privacy, Pane::privacy}));
    EXPECT_TRUE(logged.empty());
    // With no settings program there is nothing to open. The command still answers without an
    // error, and one log line records it.
    settingsApp->known = false;
    value(R"({"cmd":"openPrivacy","args":{"pane":"microphone"}})");
    EXPECT_EQ(logged.size(), 1u);
}

TEST_F(SystemTest, ModelCommandsReachTheModelHost) {
    makeSystem();
    value(R"({"cmd":"downloadModel","args":{}})");
    value(R"({"cmd":"cancelModel","args":{}})");
    value(R"({"cmd":"resetModel","args":{}})");
    EXPECT_EQ(model->downloads, 1);
    EXPECT_EQ(model->cancels, 1);
    EXPECT_EQ(model->resets, 1);
}

TEST_F(SystemTest, ShellHooksFlagsAndLaunchAtLogin) {
    makeSystem();
    std::vector<std::string> calls;
    bridge->onPin = [&](bool pinned) { calls.push_back(pinned ? "pin" : "unpin"); };
    bridge->onCheckForUpdates = [&] { calls.push_back("updates"); };
    bridge->onAbout = [&] { calls.push_back("about"); };
    bridge->glyphHooks.onTicker = [&](const std::string& text) { calls.push_back("ticker " + text); };
    // Bad values fall to the side each command treats as normal: "pin" without a flag, or with
    // "no" as a string, pins, and only a real false unpins. A ticker text that is missing or not a
    // string becomes empty.
    for (auto body : {R"({"cmd":"pin","args":{}})", R"({"cmd":"pin","args":{"pinned":false}})",
                      R"({"cmd":"pin","args":{"pinned":"no"}})", R"({"cmd":"checkForUpdates"})", R"({"cmd":"about"})",
                      R"({"cmd":"ticker","args":{"text":"hello"}})", R"({"cmd":"ticker","args":{"text":7}})",
                      R"({"cmd":"ticker"})", R"({"cmd":"revealLog"})", R"({"cmd":"welcomeDone"})"})
        EXPECT_EQ(value(body), json()) << body;
    EXPECT_EQ(calls, (std::vector<std::string>{"pin", "unpin", "pin", "updates", "about", "ticker hello", "ticker ",
                                               "ticker "}));
    // The path comes from the services given at install; the page cannot name a file to reveal.
    EXPECT_EQ(revealer->revealed, (std::vector<std::filesystem::path>{"/state/Murmelo.log"}));
    EXPECT_EQ(bridge->state()["firstRun"], false);

    // Without a login item here, and with one.
    EXPECT_EQ(value(R"({"cmd":"setLaunchAtLogin","args":{"on":true}})"), (json{{"enabled", false}, {"unavailable", true}}));
    loginItem = std::make_shared<testsupport::FakeLoginItem>();
    makeSystem();
    EXPECT_EQ(value(R"({"cmd":"setLaunchAtLogin","args":{"on":true}})"), (json{{"enabled", true}, {"approval", false}}));
    // Here a value that is not a boolean counts as off, the opposite of "pin", so a malformed
    // command cannot make the program start at login.
    value(R"({"cmd":"setLaunchAtLogin","args":{"on":"yes"}})");
    EXPECT_EQ(loginItem->changes, (std::vector<bool>{true, false}));
}

// Quitting first could end the loop with the reply still in it. Both steps run from the main loop,
// the reply ahead of the hook, and neither inside receive.
TEST_F(SystemTest, QuitRepliesBeforeTheTerminationRequest) {
    makeSystem();
    std::vector<std::string> order;
    bridge->onQuit = [&] { order.push_back("quit"); };
    bridge->receive(R"({"cmd":"quit"})", nullptr,
                    [&](std::optional<json>, std::optional<std::string>) { order.push_back("reply"); });
    EXPECT_TRUE(order.empty());
    main->drain();
    EXPECT_EQ(order, (std::vector<std::string>{"reply", "quit"}));
}

TEST_F(SystemTest, RelayTranslationGoesToTheCaptionsViewAndIsKeptForARecentRow) {
    makeSystem();
    // Sending the row makes "r1" a recent one, which the relay needs to know before it keeps a
    // translation. The scripts are then cleared so that only the translations are counted.
    bridge->send({{"type", "row"}, {"session", "s1"}, {"row", {{"id", "r1"}, {"text", "hi"}, {"final", true}}}});
    for (auto view : {mainView, callout, captions}) view->scripts.clear();

    value(R"({"cmd":"relayTranslation","args":{"rowId":"r1","text":"hallo","lang":"de"}})");
    value(R"({"cmd":"relayTranslation","args":{"rowId":"r9","text":"hallo","lang":"de"}})");
    json stored = {{"type", "translation"}, {"rowId", "r1"}, {"text", "hallo"}, {"lang", "de"}};
    // Both translations went to the captions view, but only the one for "r1" is kept; "r9" was
    // never sent as a row, so there is nothing to keep it with.
    EXPECT_EQ(bridge->recentTranslations(), (std::map<std::string, json>{{"r1", stored}}));
    EXPECT_EQ(captions->types(), (std::vector<std::string>{"translation", "translation"}));
    EXPECT_TRUE(mainView->scripts.empty());
    EXPECT_TRUE(callout->scripts.empty());

    for (auto args : {R"({"rowId":"","text":"a","lang":"de"})", R"({"rowId":"r1","text":"","lang":"de"})",
                      R"({"rowId":"r1","text":"a","lang":"not a tag"})", R"({"rowId":1,"text":"a","lang":"de"})",
                      R"({"text":"a","lang":"de"})"}) {
        auto answer = ask(std::string(R"({"cmd":"relayTranslation","args":)") + args + "}");
        EXPECT_EQ(answer.error, "bad translation") << args;
    }
    // The limits are inclusive: an id of 128 characters and a text of 4000 pass, while 129 and
    // 4001 are refused. substr(1) cuts the id from 129 to 128.
    std::string longId(129, 'x');
    EXPECT_FALSE(TranslationRelay::event({{"rowId", longId}, {"text", "a"}, {"lang", "de"}}));
    EXPECT_TRUE(TranslationRelay::event({{"rowId", longId.substr(1)}, {"text", std::string(4000, 'a')}, {"lang", "de"}}));
    EXPECT_FALSE(TranslationRelay::event({{"rowId", "r"}, {"text", std::string(4001, 'a')}, {"lang", "de"}}));
    // Still the two from the start: none of the refused translations reached the view.
    EXPECT_EQ(captions->scripts.size(), 2u);
}

TEST_F(SystemTest, SatellitesCannotReachTheseCommands) {
    makeSystem();
    // The captions view gets the same error as for a command that does not exist, and the
    // clipboard stays untouched.
    auto answer = ask(R"({"cmd":"copy","args":{"text":"x"}})", captions.get());
    EXPECT_EQ(answer.error, "unknown command copy");
    EXPECT_TRUE(clipboard->texts.empty());
}

} // namespace
} // namespace bridgetest
