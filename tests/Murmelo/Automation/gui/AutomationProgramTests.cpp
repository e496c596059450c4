// The program itself (build/bin/murmelo in an installed-style tree) under Xvfb with a private session
// bus (scripts/with-xvfb) and a fake tray watcher: links and requests of later starts reach the
// running program. Its page is the contract page with a script that answers cards as a person would:
// a start card "once" (the page's own start after it, which would load the speech model, is left to
// the delegate tests), the first copy card refused, later ones "once".
#include "support/FakeTrayWatcher.h"
#include "support/GuiTest.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <string>

using testsupport::occurrences;
using testsupport::ProgramRun;
using testsupport::gui::runFor;
using testsupport::gui::runUntil;

namespace {

const char* pageScript = R"(const post = (cmd, args) => window.webkit.messageHandlers.mrm.postMessage({ cmd, args });
let copies = 0;
async function onEvent(event) {
  if (event.type !== "ask" || !event.ask) return;
  const card = event.ask;
  if (card.kind === "copy") {
    await post("ask:answer", { id: card.id, answer: copies++ === 0 ? "dismiss" : "once" });
    return;
  }
  await post("ask:answer", { id: card.id, answer: "once" });
}
async function main() {
  try { await post("getState", { route: "main" }); } catch (e) {}
  window.__mrmEmit = onEvent;
}
main();
)";

} // namespace

TEST(AutomationProgram, LinksAndRequestsOfLaterStartsReachTheRunningProgram) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under scripts/with-xvfb";
    const testsupport::InstalledProgram program("automation");
    std::ofstream(program.web() / "app.js", std::ios::trunc) << pageScript;

    testsupport::FakeTrayWatcher watcher;
    ASSERT_TRUE(watcher.connected()) << "no session bus";
    ASSERT_TRUE(runUntil([&] { return watcher.owned; }, 30));

    // A link given at launch waits for the installers and is handled once; the page answers its card.
    ProgramRun first(program, "first", {"murmelo://start?app=meet"});
    ASSERT_TRUE(first.waitFor("shell: launched")) << first.log();
    ASSERT_TRUE(first.waitFor("automation: start card from unknown (run: once)")) << first.log();
    {
        const auto log = first.log();
        EXPECT_EQ(occurrences(log, "automation: start meet from unknown (ask)"), 1u) << log;
        EXPECT_LT(log.find("automation: start meet from unknown (ask)"), log.find("shell: launched")) << log;
    }
    runFor(2.5); // past the repeat limit of links

    // A link from a second start: the second start ends at once, the running one asks on the page.
    {
        ProgramRun second(program, "second", {"murmelo://start?app=zoom"});
        ASSERT_TRUE(second.finish()) << second.log();
        EXPECT_EQ(second.status, 0) << second.log();
        EXPECT_TRUE(first.waitFor("automation: start zoom from unknown (ask)")) << first.log();
        EXPECT_TRUE(first.waitFor("automation: start card from unknown (run: once)", 2)) << first.log();
    }
    // Stop runs without asking.
    {
        ProgramRun stop(program, "stop", {"murmelo://stop"});
        ASSERT_TRUE(stop.finish()) << stop.log();
        EXPECT_EQ(stop.status, 0);
        EXPECT_TRUE(first.waitFor("automation: stop from unknown (run)")) << first.log();
        runFor(0.5);
        EXPECT_EQ(occurrences(first.log(), "card from unknown"), 2u) << "no card for stop\n" << first.log();
    }

    // A request asks first; the page refuses: nothing on the output, a failure.
    {
        ProgramRun latest(program, "latest", {"--latest", "--format", "markdown"});
        ASSERT_TRUE(latest.finish(std::chrono::seconds(30))) << latest.log();
        EXPECT_EQ(latest.status, 1) << latest.log();
        EXPECT_EQ(latest.output(), "");
        EXPECT_NE(latest.errors().find("refused"), std::string::npos) << latest.errors();
        EXPECT_TRUE(first.waitFor("automation: latest from unknown (ask)")) << first.log();
        EXPECT_TRUE(first.waitFor("automation: copy card from unknown (run: dismiss)")) << first.log();
    }
    // Answered, with nothing in the library: still no text, and the reason on the error output.
    {
        ProgramRun latest(program, "latest-again", {"--latest"});
        ASSERT_TRUE(latest.finish(std::chrono::seconds(30))) << latest.log();
        EXPECT_TRUE(first.waitFor("automation: copy card from unknown (run: once)")) << first.log();
        EXPECT_EQ(latest.status, 1) << latest.log();
        EXPECT_EQ(latest.output(), "");
        EXPECT_NE(latest.errors(), "");
    }
    // A malformed request never reaches the running program.
    {
        ProgramRun bad(program, "bad", {"--latest", "--format", "html"});
        ASSERT_TRUE(bad.finish()) << bad.log();
        EXPECT_EQ(bad.status, 2);
        EXPECT_NE(bad.errors().find("unknown format: html"), std::string::npos) << bad.errors();
        EXPECT_EQ(bad.output(), "");
    }

    first.terminate();
    ASSERT_TRUE(first.finish());
    EXPECT_EQ(first.status, 0);
    EXPECT_NE(first.log().find("shell: terminated"), std::string::npos);
}
