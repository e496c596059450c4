// The reference page of resources/web behind the real bridge in a real WebKitGTK view
// (scripts/with-xvfb). Commands the page asks for that other features own are answered by fakes here;
// the page's DOM is read back through a test-only "probe" command.
// With MURMELO_PAGE_SHOTS=<folder>, PageScreenshots writes a PNG of each main state there.
#include "PageFixture.h"

using nlohmann::json;
namespace fs = std::filesystem;
using pagetest::iconURL;
using pagetest::liveRow;

namespace {

// Adds nothing to the fixture: TEST_F takes the suite name from this class, so the tests run as
// "Page.<name>". googletest builds a fresh object for each test, so the bridge, the view, the
// defaults and the `asked` lists start empty every time, while `home` is shared by the whole
// suite.
class Page : public pagetest::PageFixture {};

// A library record as the program would list it: by default a finished live session without an
// app. `extra` is laid over it, so a test names just what differs.
json entry(const std::string& id, const std::string& title, json extra = json::object()) {
    json e = {{"id", id},   {"kind", "live"},           {"title", title},     {"appId", nullptr},
              {"appName", nullptr}, {"startedAt", 1797136000000.0}, {"durationSec", 754}, {"status", "done"},
              {"both", false}};
    // update() overwrites equal keys and adds new ones, one level deep: {"appId":
    // "org.example.Call"} replaces the null above, and "match" of a search hit is added. A nested
    // object in `extra` would replace the earlier one whole.
    e.update(extra);
    return e;
}

// A "fileJob" event. `progress` is a fraction from 0 to 1, and doneSec follows from it so that the
// two agree: 0.25 of the 600 s gives 150. An estimate of the time left is present in the
// "transcribing" state and null in the others.
json job(const std::string& id, const std::string& name, const std::string& state, double progress) {
    return {{"type", "fileJob"},
            {"job", {{"id", id}, {"name", name}, {"state", state}, {"progress", progress}, {"doneSec", 600 * progress},
                     {"durationSec", 600}, {"etaSec", state == "transcribing" ? json(95) : json(nullptr)},
                     {"queued", 0}}}};
}

// The same ids serve sessions, file jobs and library records. Where a test needs one thing that is
// followed and one that must be left alone, firstId is the followed one and secondId the other.
const std::string firstId = "20261213-051500-a1b2";
const std::string secondId = "20261212-170000-c3d4";

TEST_F(Page, TheSnapshotRendersAndCommandsNobodyTakesStayQuiet) {
    // The ASSERTs inside open() return from open() alone. The macro ends the test as well;
    // otherwise the body would go on with a page that was never built.
    ASSERT_NO_FATAL_FAILURE(
        open({{"theme", "dark"}, {"mic", true}, {"keepDays", 30}, {"languages", json::array({"en", "ru"})}}));
    EXPECT_EQ(eval("document.documentElement.dataset.theme"), "dark");
    EXPECT_EQ(eval("document.querySelector('#mic').checked"), true);
    // Texts compared here are the English ones; SetUpTestSuite sets LANGUAGE to "en" for the whole
    // suite.
    EXPECT_EQ(eval("document.querySelector('#model-text').textContent"), "Not downloaded (630 MB)");
    EXPECT_EQ(eval("document.querySelector('#start').hidden"), false);
    EXPECT_EQ(eval("document.querySelector('#stop').hidden"), true);
    // A DOM control's value is a string, so the number 30 from the settings is compared as "30".
    EXPECT_EQ(eval("document.querySelector('[data-setting=keepDays]').value"), "30");
    // Sorted on the page, so the check does not depend on the order in which the languages are
    // laid out.
    EXPECT_EQ(eval("[...document.querySelectorAll('#languages input:checked')].map(i => i.value).sort()"),
              json::array({"en", "ru"}));
    EXPECT_EQ(eval("document.querySelector('#version').textContent"), "Version 1.2.3 (45)");
    // "listApps" has no command in this bridge: the page says so quietly and still offers the whole system.
    EXPECT_TRUE(waitFor("document.querySelector('#notice').textContent.includes('listApps')"));
    EXPECT_EQ(eval("[...document.querySelectorAll('#apps [data-app]')].map(b => b.dataset.app)"), json::array({"system"}));

    // The model's download shows its progress and can be cancelled.
    answer("cancelModel", nullptr);
    model->report(murmelo::WhisperModelState::downloading(0.424));
    // 0.424 is 42.4 %, shown without its fraction.
    ASSERT_TRUE(waitFor("document.querySelector('#model-text').textContent === 'Downloading… 42 %'"));
    EXPECT_EQ(eval("[document.querySelector('#model-download').hidden, document.querySelector('#model-cancel').hidden]"),
              json::array({true, false}));
    click("#model-cancel");
    // One more round trip through the page. Whatever the click's handler posted before this probe
    // gets to the bridge ahead of it, so `asked` can be read right after. The same line follows
    // other clicks whose effect is a command and not a change in the DOM.
    ASSERT_TRUE(waitFor("true"));
    EXPECT_EQ(asked["cancelModel"].size(), 1u);

    // A "settings" event from the program and a theme choice on the page both change the theme.
    bridge->send({{"type", "settings"}, {"settings", {{"theme", "light"}, {"mic", false}}}});
    EXPECT_TRUE(waitFor("document.documentElement.dataset.theme === 'light' && !document.querySelector('#mic').checked"));
    answer("setSettings", nullptr);
    // Setting a value from script fires no event, so "change" is dispatched by hand. The
    // statements sit in a function called at once because eval() places its text inside "await
    // (...)", which takes an expression; the undefined result comes back as null.
    eval("(() => { const s = document.querySelector('[data-setting=theme]'); s.value = 'dark';"
         " s.dispatchEvent(new Event('change')); })()");
    // This wait means something because the theme was light just before: had the page still shown
    // the dark theme it opened with, the condition would be true without the choice being applied.
    EXPECT_TRUE(waitFor("document.documentElement.dataset.theme === 'dark'"));
    ASSERT_EQ(asked["setSettings"].size(), 1u);
    // The page sends the changed key alone, not its whole settings.
    EXPECT_EQ(asked["setSettings"][0], json({{"theme", "dark"}}));
}

TEST_F(Page, TheTabBarIsThePinnedPanelsDragRegionAndItsTabsAreNot) {
    // The page sends its regions while it loads, so the command must have its answer before that:
    // hence the `before` hook. An answer registered after open() would miss that first call. Width
    // and height repeat the defaults just to reach the fourth parameter.
    ASSERT_NO_FATAL_FAILURE(open({}, 460, 640, [&] { answer("dragRegions", nullptr); }));
    ASSERT_TRUE(waitFor("document.body.dataset.ready === 'true'"));
    ASSERT_FALSE(asked["dragRegions"].empty());
    // The regions may be sent more than once while the page settles; the last set is the one that
    // holds.
    json regions = asked["dragRegions"].back();
    ASSERT_EQ(regions["drag"].size(), 1u);
    ASSERT_EQ(regions["noDrag"].size(), 4u); // the four tabs
    // A region is [x, y, width, height], so [1] + [3] is its bottom edge. The bar must start at
    // the very top of the page.
    const json bar = regions["drag"][0];
    EXPECT_EQ(bar[1], 0);
    EXPECT_GT(bar[3].get<double>(), 20);
    for (const auto& tab : regions["noDrag"]) {
        EXPECT_GE(tab[0].get<double>(), bar[0].get<double>());
        // Half a pixel of slack, since laid-out positions and heights can be fractions.
        EXPECT_LE(tab[1].get<double>() + tab[3].get<double>(), bar[1].get<double>() + bar[3].get<double>() + 0.5);
    }
    // Pinning sends them again, for the panel that now hangs on them.
    const size_t before = asked["dragRegions"].size();
    bridge->send({{"type", "window"}, {"pinned", true}});
    // The outcome is a command and not something in the DOM, so the wait is on the recorded calls.
    // It asks for more than before, not for exactly one more, as the page may send several.
    EXPECT_TRUE(testsupport::gui::runUntil([&] { return asked["dragRegions"].size() > before; }));
}

TEST_F(Page, LiveRowsAreParagraphsAndFollowTheSession) {
    json apps = json::array({{{"id", "org.example.Call"}, {"name", "Example Call"}, {"playing", true},
                              {"icon", iconURL(0x3a6ff2ff)}},
                             {{"id", "org.example.Player"}, {"name", "Player"}, {"playing", false}}});
    ASSERT_NO_FATAL_FAILURE(open({{"appId", "org.example.Call"}, {"mic", false}}));
    // Registered after the page has loaded, so its first request for the apps went unanswered and
    // the list holds the whole system alone. The click below makes the page ask again; then there
    // are three buttons: the system and the two apps.
    answer("listApps", apps);
    answer("start", nullptr);
    eval("document.querySelector('.source .line button').click()");
    ASSERT_TRUE(waitFor("document.querySelectorAll('#apps [data-app]').length === 3"));
    // The choice comes from the saved appId, although that app was not yet in the list when the
    // page loaded. The id contains dots, so the selector has to quote it; click() could not take
    // this selector, because it puts its argument between double quotes itself.
    EXPECT_EQ(eval("document.querySelector('[data-app=\"org.example.Call\"]').getAttribute('aria-pressed')"), "true");
    // Two apps but one picture: Player was sent without an icon.
    EXPECT_EQ(eval("document.querySelectorAll('#apps img').length"), 1);
    click("#start");
    ASSERT_TRUE(waitFor("true"));
    ASSERT_EQ(asked["start"].size(), 1u);
    EXPECT_EQ(asked["start"][0], json({{"appId", "org.example.Call"}, {"mic", false}}));

    bridge->send({{"type", "status"}, {"status", {{"state", "live"}, {"appName", "Example Call"}, {"id", firstId}}}});
    // Rows are matched by id: the final "r1" takes the place of the interim one, so three row
    // events give two paragraphs below.
    bridge->send(liveRow("r1", "Hello ever", false));
    bridge->send(liveRow("r1", "Hello everyone.", true));
    bridge->send(liveRow("r2", "Can you hear me", false, "mic"));
    // Levels are fractions of the bar's width. 0.5 gives 50 %, and 2.0 lies above the range and
    // must be held at 100 %.
    bridge->send({{"type", "level"}, {"app", 0.5}, {"mic", 2.0}});
    // Not fatal: the message appears while the session stays live, so the stop button is still
    // offered below.
    bridge->send({{"type", "error"}, {"code", "mic-failed"}, {"detail", "device gone"}, {"fatal", false}});
    // A row of a file job never lands in the live transcript.
    bridge->send(job(secondId, "talk.wav", "transcribing", 0.2));
    // The "session" key beside the row marks it as a file job's; the rows made by liveRow() carry
    // none.
    bridge->send({{"type", "row"}, {"row", {{"id", "f1"}, {"text", "from a file"}, {"final", true}}}, {"session", secondId}});
    ASSERT_TRUE(waitFor("document.querySelector('#errors .error')"));
    // The class tells an interim row from a final one and adds "mic" for the microphone; a row
    // from the app gets no class for its source.
    EXPECT_EQ(eval("[...document.querySelectorAll('#rows p')].map(p => [p.dataset.row, p.className, p.textContent])"),
              json::array({json::array({"r1", "final", "Hello everyone."}),
                           json::array({"r2", "interim mic", "Can you hear me"})}));
    EXPECT_EQ(eval("document.querySelector('#stop').hidden"), false);
    EXPECT_EQ(eval("document.querySelector('#session-text').textContent"), "Live · Example Call");
    EXPECT_EQ(eval("[document.querySelector('#level-app').style.width, document.querySelector('#level-mic').style.width]"),
              json::array({"50%", "100%"}));
    EXPECT_EQ(eval("document.querySelector('#errors .error').dataset.code"), "mic-failed");

    // The next session starts with an empty transcript.
    bridge->send({{"type", "status"}, {"status", {{"state", "starting"}, {"id", nullptr}}}});
    EXPECT_TRUE(waitFor("document.querySelectorAll('#rows p[data-row]').length === 0"));
}

TEST_F(Page, TheCaptionsViewShowsTheLatestRowsOnly) {
    ASSERT_NO_FATAL_FAILURE(open());
    platform::web::WebViewOptions options;
    options.pageFolder = fs::path(MURMELO_SOURCE_DIR) / "resources/web";
    options.route = "captions";
    auto captions = murmelo::WebViewBridge::make(bridge, options);
    bridge->attach(captions, murmelo::Bridge::ViewRole::captions);
    GtkWidget* bar = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(bar), 600, 120);
    gtk_container_add(GTK_CONTAINER(bar), captions->view().widget());
    gtk_widget_show_all(bar);
    // The placeholder shows that the captions page has built itself, so the rows are sent after
    // it. waitFor() turns the expression into a boolean with "!!", which is why a bare
    // querySelector is enough as a condition.
    ASSERT_TRUE(waitFor("document.querySelector('#captions .placeholder')", captions.get()));
    bridge->send(liveRow("c1", "One.", true));
    bridge->send(liveRow("c2", "Two.", true));
    bridge->send(liveRow("c3", "Three", false));
    // Of the three rows the captions keep the last two, the interim one included. The main view
    // gets the same events and keeps all three, as checked below.
    EXPECT_TRUE(waitFor("[...document.querySelectorAll('#captions p')].map(p => p.textContent).join('|') === 'Two.|Three'",
                        captions.get()));
    EXPECT_EQ(eval("document.querySelector('nav')", captions.get()), nullptr);
    EXPECT_EQ(eval("document.querySelectorAll('#rows p[data-row]').length"), 3);
    // This window is not in the fixture's `windows`, which TearDown destroys, so the test closes
    // it itself. Adding it there as well would destroy it twice.
    gtk_widget_destroy(bar);
}

TEST_F(Page, TheLibraryListsSearchesExportsAndDeletes) {
    ASSERT_NO_FATAL_FAILURE(open());
    bridge->addFeature(murmelo::Bridge::Feature::library);
    const std::string icon = iconURL(0x35b46aff);
    // Icons come once per reply, keyed by appId, not inside each entry. The file record has a null
    // appId and so no icon, which leaves one image for two entries. `total` equals the number of
    // entries, so there is nothing more to load.
    json all = {{"entries", json::array({entry(firstId, "Weekly call", {{"appId", "org.example.Call"},
                                                                            {"appName", "Example Call"}}),
                                         entry(secondId, "talk.wav", {{"kind", "file"}, {"fileName", "talk.wav"},
                                                                      {"fileType", "wav"}})})},
                {"total", 2},
                {"icons", {{"org.example.Call", icon}}}};
    answer("library:list", all);
    // click() wraps the selector in double quotes, so the attribute value inside it stays
    // unquoted.
    click("nav [data-tab=library]");
    ASSERT_TRUE(waitFor("document.querySelectorAll('#entries .entry').length === 2"));
    EXPECT_EQ(eval("[...document.querySelectorAll('#entries .entry .title')].map(t => t.textContent)"),
              json::array({"Weekly call", "talk.wav"}));
    EXPECT_EQ(eval("document.querySelectorAll('#entries img.icon').length"), 1);

    // A search asks with the query and marks the hit inside the snippet.
    json found = {{"entries", json::array({entry(firstId, "Weekly call",
                                                 {{"match", {{"snippet", "… and the budget was …"},
                                                             {"ranges", json::array({json::array({10, 16})})},
                                                             {"start", 12.5}}}})})},
                  {"total", 1},
                  {"icons", json::object()}};
    // `answer` holds a fixed reply, so a new one has to be registered before the action that makes
    // the page ask. The calls already recorded in `asked` stay, which is why the newest is read
    // with back().
    answer("library:list", found);
    eval("(() => { const s = document.querySelector('#search'); s.value = 'budget';"
         " s.dispatchEvent(new Event('input')); })()");
    ASSERT_TRUE(waitFor("document.querySelectorAll('#entries .entry').length === 1"));
    EXPECT_EQ(asked["library:list"].back().value("query", ""), "budget");
    // The range [10, 16] counts characters with the end left out: "…" is one, though three bytes
    // in UTF-8, "budget" starts at 10 and its last letter is at 15. Counting bytes would mark the
    // wrong part.
    EXPECT_EQ(eval("document.querySelector('#entries mark').textContent"), "budget");

    // Rename edits the title in place and shows the title the program answers with.
    answer("library:rename", entry(firstId, "Budget review"));
    click("#entries .entry .actions button");
    ASSERT_TRUE(waitFor("document.querySelector('#entries input.rename')"));
    eval("(() => { const i = document.querySelector('#entries input.rename'); i.value = '  Budget review ';"
         " i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'})); })()");
    ASSERT_TRUE(waitFor("document.querySelector('#entries .entry .title').textContent === 'Budget review'"));
    ASSERT_EQ(asked["library:rename"].size(), 1u);
    // The page sends the title as typed, spaces included. Cleaning it up is left to the program,
    // whose answer "Budget review" is what the list then shows.
    EXPECT_EQ(asked["library:rename"][0], json({{"id", firstId}, {"title", "  Budget review "}}));
    EXPECT_EQ(eval("document.querySelectorAll('#entries input.rename').length"), 0);

    // SubRip is made on the page from the record's rows and handed to "save".
    answer("library:get", {{"entry", entry(firstId, "Weekly call")},
                           {"rows", json::array({{{"id", "a"}, {"source", "app"}, {"start", 1.5}, {"end", 3.25},
                                                  {"text", "Hello."}, {"final", true}},
                                                 {{"id", "b"}, {"source", "mic"}, {"start", 61}, {"end", 62},
                                                  {"text", "Hi "}, {"final", true}}})}});
    answer("save", true);
    eval("(() => { const s = document.querySelector('#entries .entry select'); s.value = 'srt';"
         " s.dispatchEvent(new Event('change')); })()");
    // The notice follows the reply to "save", so the call has been recorded by the time it
    // appears.
    ASSERT_TRUE(waitFor("document.querySelector('#notice').textContent === 'Saved.'"));
    ASSERT_EQ(asked["save"].size(), 1u);
    // The file name comes from the title in the list, since the record in the "library:get" reply
    // still says "Weekly call". Cues count from 1, and seconds become hours, minutes, seconds and
    // milliseconds: 3.25 is 00:00:03,250 and 61 is 00:01:01,000. The text is trimmed ("Hi "
    // becomes "Hi"), and a blank line parts the cues but does not follow the last.
    EXPECT_EQ(asked["save"][0], json({{"name", "Budget review.srt"},
                                      {"format", "srt"},
                                      {"text", "1\n00:00:01,500 --> 00:00:03,250\nHello.\n\n"
                                               "2\n00:01:01,000 --> 00:01:02,000\nHi\n"}}));

    // Delete asks twice on the page, then once of the program; a "remove" event lists again.
    answer("library:delete", true);
    // The fake deletes nothing and this list still holds both records. Going from the one search
    // hit to two entries therefore proves that the page listed again and did not just drop the row
    // itself.
    answer("library:list", all);
    click("#entries .entry .actions button:last-child");
    // click() returns after a round trip through the page, so a command sent by the first press
    // would normally be recorded by now.
    EXPECT_TRUE(asked["library:delete"].empty());
    click("#entries .entry .actions button:last-child");
    ASSERT_TRUE(waitFor("document.querySelectorAll('#entries .entry').length === 2"));
    ASSERT_EQ(asked["library:delete"].size(), 1u);
    EXPECT_EQ(asked["library:delete"][0], json({{"id", firstId}}));

    // A longer library comes page by page: "more" asks from the next offset and adds to the list.
    EXPECT_EQ(eval("document.querySelectorAll('#entries .more').length"), 0);
    // One entry out of a total of two is what makes the "more" button appear.
    answer("library:list", {{"entries", json::array({entry(firstId, "Weekly call")})}, {"total", 2}, {"icons", json::object()}});
    bridge->send({{"type", "library"}, {"change", "reset"}});
    ASSERT_TRUE(waitFor("document.querySelector('#entries .more button')"));
    answer("library:list", {{"entries", json::array({entry(secondId, "talk.wav")})}, {"total", 2}, {"icons", json::object()}});
    click("#entries .more button");
    // The second reply holds just the other record, so two entries mean that it was added to the
    // list and not put in its place. With both of the two shown, the button goes away.
    ASSERT_TRUE(waitFor("document.querySelectorAll('#entries .entry').length === 2 && !document.querySelector('#entries .more')"));
    // The offset is the number of entries already shown: 1.
    EXPECT_EQ(asked["library:list"].back().value("offset", -1), 1);

    // "navigate" opens the record with its rows as paragraphs.
    bridge->send({{"type", "navigate"}, {"view", "history"}, {"id", firstId}});
    ASSERT_TRUE(waitFor("!document.querySelector('#record').hidden"));
    // The record shows the text as stored, so the trailing space that SubRip dropped is still
    // here.
    EXPECT_EQ(eval("[...document.querySelectorAll('#record .record-rows p')].map(p => p.textContent)"),
              json::array({"Hello.", "Hi "}));

    // The open record follows its own changes (a file gaining rows), not other records'.
    answer("library:get", {{"entry", entry(firstId, "Weekly call")},
                           {"rows", json::array({{{"id", "a"}, {"source", "app"}, {"start", 1.5}, {"end", 3.25},
                                                  {"text", "Hello."}, {"final", true}},
                                                 {{"id", "c"}, {"source", "app"}, {"start", 70}, {"end", 71},
                                                  {"text", "More."}, {"final", true}}})}});
    const size_t gets = asked["library:get"].size();
    bridge->send({{"type", "library"}, {"change", "upsert"}, {"entry", entry(secondId, "talk.wav")}});
    // That nothing happens cannot be waited for, so the loop runs for a fixed time. It has to be
    // longer than any delay the page takes before reading a record again, or the check would pass
    // too early.
    pump(std::chrono::milliseconds(600));
    EXPECT_EQ(asked["library:get"].size(), gets);
    bridge->send({{"type", "library"}, {"change", "upsert"}, {"entry", entry(firstId, "Weekly call")}});
    // The new reply has "More." where "Hi " was, so this text shows that the rows were read again
    // and replaced, not appended.
    ASSERT_TRUE(waitFor("[...document.querySelectorAll('#record .record-rows p')].map(p => p.textContent).join('|') === 'Hello.|More.'"));
}

TEST_F(Page, FileJobsShowProgressAndTheirActions) {
    ASSERT_NO_FATAL_FAILURE(open());
    // Both commands get their answers before a button is pressed, so that the calls are recorded.
    answer("files:cancel", nullptr);
    answer("files:again", true);
    click("nav [data-tab=files]");
    bridge->send(job(firstId, "interview.mp3", "transcribing", 0.25));
    ASSERT_TRUE(waitFor("document.querySelector('#jobs [data-state=transcribing] progress')"));
    // The progress element takes the job's fraction as it is, without turning it into percent.
    EXPECT_EQ(eval("document.querySelector('#jobs progress').value"), 0.25);
    click("#jobs [data-state=transcribing] .actions button");
    ASSERT_TRUE(waitFor("true"));
    ASSERT_EQ(asked["files:cancel"].size(), 1u);
    EXPECT_EQ(asked["files:cancel"][0], json({{"id", firstId}}));

    bridge->send(job(firstId, "interview.mp3", "failed", 0.25));
    // Jobs are matched by id: the new state must change the existing row, so the count has to stay
    // at one.
    ASSERT_TRUE(waitFor("document.querySelectorAll('#jobs .job').length === 1 && "
                        "document.querySelector('#jobs [data-state=failed]')"));
    click("#jobs [data-state=failed] .actions button");
    ASSERT_TRUE(waitFor("true"));
    ASSERT_EQ(asked["files:again"].size(), 1u);
    EXPECT_EQ(asked["files:again"][0], json({{"id", firstId}}));

    bridge->send(job(firstId, "interview.mp3", "done", 1));
    ASSERT_TRUE(waitFor("document.querySelector('#jobs [data-state=done]')"));
    // Order matters here: click() takes the first match, so ".actions button" means "Again" on a
    // finished job.
    EXPECT_EQ(eval("[...document.querySelectorAll('#jobs [data-state=done] .actions button')].map(b => b.textContent)"),
              json::array({"Again", "Open"}));
}

// Not a check: writes screenshots of the page's main states for a person to look at.
TEST_F(Page, Screenshots) {
    const char* folder = std::getenv("MURMELO_PAGE_SHOTS");
    // An empty variable counts as unset. The skip returns before a window or a bridge is made, so
    // a normal run costs next to nothing.
    if (!folder || !*folder) GTEST_SKIP() << "set MURMELO_PAGE_SHOTS to a folder to write screenshots";
    fs::create_directories(folder);
    const json apps = json::array({{{"id", "org.example.Call"}, {"name", "Example Call"}, {"playing", true},
                                    {"icon", iconURL(0x3a6ff2ff)}},
                                   {{"id", "org.example.Browser"}, {"name", "Web Browser"}, {"playing", true},
                                    {"icon", iconURL(0xf29a3aff)}},
                                   {{"id", "org.example.Player"}, {"name", "Player"}, {"playing", false}}});
    // The apps are answered before the page loads, so its first request fills the list and no
    // second one is needed: three apps and the whole system make four buttons.
    ASSERT_NO_FATAL_FAILURE(
        open({{"appId", "org.example.Call"}, {"mic", true}}, 480, 680, [&] { answer("listApps", apps); }));
    answer("start", nullptr);
    answer("setSettings", nullptr);
    // snapshot() waits for a round trip and 400 ms before it takes the picture, so a state that
    // needs no check of its own can be shot right after its events. Its ASSERTs end that one call:
    // a picture that fails marks the test as failed, but the later ones are still tried.
    const auto shoot = [&](const std::string& name) { snapshot(*view, fs::path(folder) / (name + ".png")); };
    ASSERT_TRUE(waitFor("document.querySelectorAll('#apps [data-app]').length === 4"));
    shoot("1-idle");

    bridge->send({{"type", "status"}, {"status", {{"state", "live"}, {"appName", "Example Call"}, {"id", firstId}}}});
    bridge->send(liveRow("r1", "Good morning, everyone. Let's start with the budget for the next quarter.", true));
    bridge->send(liveRow("r2", "I can share the numbers from last week.", true, "mic"));
    bridge->send(liveRow("r3", "Thanks. The first thing we need to look at is", false));
    bridge->send({{"type", "level"}, {"app", 0.62}, {"mic", 0.18}});
    shoot("2-live");

    bridge->addFeature(murmelo::Bridge::Feature::library);
    answer("library:list",
           {{"entries", json::array({entry(firstId, "Budget call", {{"appId", "org.example.Call"},
                                                                   {"appName", "Example Call"}}),
                                     entry(secondId, "Interview with the author",
                                           {{"kind", "file"}, {"fileName", "interview.mp3"}, {"fileType", "mp3"},
                                            {"startedAt", 1797094800000.0}, {"durationSec", 3120}}),
                                     entry("20261211-093000-beef", "Stand-up",
                                           {{"appId", "org.example.Browser"}, {"appName", "Web Browser"},
                                            {"startedAt", 1796981400000.0}, {"durationSec", 610},
                                            {"status", "interrupted"}})})},
            {"total", 3},
            {"icons", {{"org.example.Call", iconURL(0x3a6ff2ff)}, {"org.example.Browser", iconURL(0xf29a3aff)}}}});
    click("nav [data-tab=library]");
    ASSERT_TRUE(waitFor("document.querySelectorAll('#entries .entry').length === 3"));
    shoot("3-library");

    click("nav [data-tab=files]");
    // One job in each of three states, with ids of their own so that they become separate rows.
    bridge->send(job("20261213-052000-0f0f", "lecture.mp4", "done", 1));
    bridge->send(job("20261213-052100-1a1a", "interview.mp3", "transcribing", 0.43));
    bridge->send(job("20261213-052200-2b2b", "voice-memo.m4a", "queued", 0));
    ASSERT_TRUE(waitFor("document.querySelectorAll('#jobs .job').length === 3"));
    shoot("4-files");

    bridge->send({{"type", "settings"}, {"settings", {{"theme", "dark"}, {"mic", true}, {"appId", "org.example.Call"},
                                                      {"languages", json::array({"en", "ru"})}, {"recognition", "local"},
                                                      {"keepDays", 90}, {"sounds", true}, {"autosave", true}}}});
    click("nav [data-tab=settings]");
    shoot("5-settings-dark");
    // No status was sent since the session went live, so this tab still holds the earlier rows,
    // now in the dark theme.
    click("nav [data-tab=live]");
    shoot("6-live-dark");
}

} // namespace
