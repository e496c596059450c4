// The library through the bridge over a library in memory: which arguments reach the library and in
// what form, the list reply's icons, the gate, the snapshot entry, and the navigation repeat under
// the hand-moved clock.
#include "BridgeFixture.h"
#include "Murmelo/Bridge/LibraryCommands.h"
#include "support/FakeLibraryDesktop.h"
#include "support/FakeLibraryPort.h"

using namespace bridgetest;
using murmelo::LibraryCommands;
using murmelo::LibraryMeta;

namespace {

constexpr const char* kId = "20261213-054000-0a1f";
// Well formed but absent from the library that SetUp builds, which makes it the id for "valid, yet
// no such record".
constexpr const char* kOther = "20261213-054100-77be";

// Builds a finished live record. The title takes the id from position 16, so 20261213-054000-0a1f
// becomes "Call 0a1f"; an id shorter than 16 characters would make substr throw. Without an appId
// the record has no application at all.
LibraryMeta meta(const std::string& id, std::optional<std::string> appId = std::nullopt) {
    LibraryMeta m;
    m.id = id;
    m.kind = LibraryMeta::Kind::live;
    m.title = "Call " + id.substr(16);
    if (appId) m.app = murmelo::AppRef{*appId, *appId + " app"};
    m.startedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1765604400));
    m.status = murmelo::LibraryStatus::done;
    return m;
}

// Each outward service is replaced by a log: icon lookups, popover changes and keyboard changes
// land in vectors here, and library calls in the fake's own list. SetUp stores one record but
// installs nothing, so a test can look at the bridge before install() and fill the fake
// afterwards.
class LibraryCommandsTest : public BridgeTest {
protected:
    void SetUp() override {
        make();
        records.push_back(meta(kId, "us.zoom.xos"));
        library->records[kId] = {records[0], {}};
    }
    void install() {
        LibraryCommands::Services s;
        s.library = library;
        s.main = main;
        // The commands read the same clock that main->advance moves, so the age of a navigation
        // and the delay of its repeat stay in step.
        s.clock = main->clock;
        s.defaults = &defaults;
        s.icon = [this](const std::string& appId, int side) -> std::optional<std::string> {
            // Logged before the outcome is known, so failed lookups are counted too. The entry
            // carries the requested side, as in "us.zoom.xos@32".
            iconLookups.push_back(appId + "@" + std::to_string(side));
            if (appId == "broken") return std::nullopt;
            // The application id is put after the prefix as it is, not encoded, so an expected
            // reply can be written by hand.
            return "data:image/png;base64," + appId;
        };
        s.setPopoverShown = [this](bool shown) { popover.push_back(shown); };
        s.keyboard = [this](bool on) { keyboard.push_back(on); };
        // The returned object is kept because navigate() is called on it directly, not through a
        // page command.
        commands = LibraryCommands::install(bridge, std::move(s));
    }
    // Returns the calls since the last take and leaves the log empty, so table cases do not see
    // each other's calls.
    std::vector<std::string> takeCalls() { return std::exchange(library->calls, {}); }
    std::vector<json> navigations() {
        std::vector<json> out;
        // Events of other types are skipped and the order is kept. An event without a type reads
        // as "" instead of throwing.
        for (const auto& event : mainView->events())
            if (event.value("type", "") == "navigate") out.push_back(event);
        return out;
    }

    std::shared_ptr<testsupport::FakeLibraryPort> library = std::make_shared<testsupport::FakeLibraryPort>();
    std::shared_ptr<LibraryCommands> commands;
    std::vector<LibraryMeta> records;
    std::vector<std::string> iconLookups;
    std::vector<bool> popover;
    std::vector<bool> keyboard;
};

} // namespace

TEST_F(LibraryCommandsTest, ArgumentsAreBoundedOrNeverReachTheLibrary) {
    install();
    // One space and 249 letters make 250 characters, and the case adds "tail" for 254. What must
    // arrive is the first 200: the space and 199 letters. The leading space survives, although a
    // query of blanks alone counts as no query.
    const std::string longQuery = " " + std::string(249, 'q');
    struct Case {
        std::string body;
        json reply;
        std::vector<std::string> calls;
    };
    const json emptyList = {{"entries", json::array()}, {"total", 0}, {"icons", json::object()}};
    // A numeric limit is truncated and held to 1 to 100: 2.9 gives 2, 500 gives 100, -7 gives 1. A
    // string or a number as huge as 1e30 falls back to 50, and such an offset to 0. checkFolder
    // comes first just for the opening page without a query, so offset 5.7 (taken as 5) and the
    // long query skip it. Purge counts accept 30 and 90 days. Any export format but the exact "md"
    // becomes txt. A bad id for reveal is dropped and the call still goes through, while the other
    // commands stop at it.
    const std::vector<Case> cases = {
        {R"({"cmd":"library:list"})", emptyList, {"checkFolder", "list q=<none> 0 50"}},
        {R"({"cmd":"library:list","args":{"limit":0}})", emptyList, {"checkFolder", "list q=<none> 0 1"}},
        {R"({"cmd":"library:list","args":{"limit":500}})", emptyList, {"checkFolder", "list q=<none> 0 100"}},
        {R"({"cmd":"library:list","args":{"limit":2.9}})", emptyList, {"checkFolder", "list q=<none> 0 2"}},
        {R"({"cmd":"library:list","args":{"limit":-7}})", emptyList, {"checkFolder", "list q=<none> 0 1"}},
        {R"({"cmd":"library:list","args":{"limit":"20"}})", emptyList, {"checkFolder", "list q=<none> 0 50"}},
        {R"({"cmd":"library:list","args":{"limit":1e30,"offset":1e30}})", emptyList, {"checkFolder", "list q=<none> 0 50"}},
        {R"({"cmd":"library:list","args":{"limit":-1e30,"offset":-1e300}})", emptyList, {"checkFolder", "list q=<none> 0 50"}},
        {R"({"cmd":"library:list","args":{"offset":"5"}})", emptyList, {"checkFolder", "list q=<none> 0 50"}},
        {R"({"cmd":"library:list","args":{"offset":-3}})", emptyList, {"checkFolder", "list q=<none> 0 50"}},
        {R"({"cmd":"library:list","args":{"offset":5.7}})", emptyList, {"list q=<none> 5 50"}},
        {R"({"cmd":"library:list","args":{"query":" \n\t "}})", emptyList, {"checkFolder", "list q=<none> 0 50"}},
        {R"({"cmd":"library:list","args":{"query":42}})", emptyList, {"checkFolder", "list q=<none> 0 50"}},
        {json{{"cmd", "library:list"}, {"args", {{"query", longQuery + "tail"}}}}.dump(), emptyList,
         {"list q=" + longQuery.substr(0, 200) + " 0 50"}},
        {R"({"cmd":"library:purgeCount","args":{"days":30}})", 4, {"purgeCount 30"}},
        {R"({"cmd":"library:purgeCount","args":{"days":90}})", 1, {"purgeCount 90"}},
        {R"({"cmd":"library:purgeCount","args":{"days":7}})", 0, {}},
        {R"({"cmd":"library:purgeCount","args":{"days":31}})", 0, {}},
        {R"({"cmd":"library:purgeCount","args":{"days":"30"}})", 0, {}},
        {R"({"cmd":"library:purgeCount","args":{"days":1e30}})", 0, {}},
        {R"({"cmd":"library:purgeCount"})", 0, {}},
        {R"({"cmd":"library:get","args":{"id":"../x"}})", nullptr, {}},
        {R"({"cmd":"library:get","args":{"id":""}})", nullptr, {}},
        {R"({"cmd":"library:get","args":{"id":"20261213-054000-0A1F"}})", nullptr, {}},
        {R"({"cmd":"library:get","args":{"id":"20261213-054000-0a1f/../.."}})", nullptr, {}},
        {R"({"cmd":"library:get","args":{"id":20261213}})", nullptr, {}},
        {R"({"cmd":"library:get"})", nullptr, {}},
        {R"({"cmd":"library:rename","args":{"id":"../x","title":"New"}})", nullptr, {}},
        {R"({"cmd":"library:rename","args":{"id":"20261213-054000-0a1f"}})", nullptr, {}},
        {R"({"cmd":"library:rename","args":{"id":"20261213-054000-0a1f","title":7}})", nullptr, {}},
        {R"({"cmd":"library:delete","args":{"id":"/etc/passwd"}})", false, {}},
        {R"({"cmd":"library:delete","args":{"id":null}})", false, {}},
        {R"({"cmd":"library:export","args":{"id":"..","format":"md"}})", nullptr, {}},
        {R"({"cmd":"library:export","args":{"id":"20261213-054000-0a1f","format":"md"}})", "# markdown", {"export 20261213-054000-0a1f md"}},
        {R"({"cmd":"library:export","args":{"id":"20261213-054000-0a1f","format":"MD"}})", "plain", {"export 20261213-054000-0a1f txt"}},
        {R"({"cmd":"library:export","args":{"id":"20261213-054000-0a1f","format":"srt"}})", "plain", {"export 20261213-054000-0a1f txt"}},
        {R"({"cmd":"library:export","args":{"id":"20261213-054000-0a1f"}})", "plain", {"export 20261213-054000-0a1f txt"}},
        {R"({"cmd":"library:export","args":{"id":"20261213-054100-77be"}})", nullptr, {"export 20261213-054100-77be txt"}},
        {R"({"cmd":"library:reveal","args":{"id":"../../home"}})", nullptr, {"reveal <none>"}},
        {R"({"cmd":"library:reveal","args":{"id":"20261213-054000-0a1f"}})", nullptr, {"reveal 20261213-054000-0a1f"}},
    };
    for (const auto& c : cases) {
        auto answer = ask(c.body);
        // A bad argument is not an error to the page: it gets the command's empty answer, which is
        // null, false, 0 or a list, depending on the command.
        EXPECT_FALSE(answer.error) << c.body;
        // An answer without a value and an answer of null compare alike here.
        EXPECT_EQ(answer.value.value_or(json(nullptr)), c.reply) << c.body;
        EXPECT_EQ(takeCalls(), c.calls) << c.body;
    }
}

TEST_F(LibraryCommandsTest, RecordsAreReadRenamedAndDeletedByValidId) {
    install();
    murmelo::StoredRow spoken{"r1", "app", 1.0, 2.5, "hello there", std::string("en"), std::string("Speaker 1")};
    // This row has neither optional value, so the reply must leave "lang" out instead of sending
    // null. For the row above, "lang" is sent but "Speaker 1" has no place in the expected reply.
    murmelo::StoredRow plain{"r2", "mic", 3.0, 4.0, "yes", std::nullopt, std::nullopt};
    library->records[kId].rows = {spoken, plain};

    auto got = ask(R"({"cmd":"library:get","args":{"id":"20261213-054000-0a1f"}})").value.value();
    EXPECT_EQ(got["entry"]["id"], kId);
    EXPECT_EQ(got["rows"], json::parse(R"([
        {"id":"r1","source":"app","start":1.0,"end":2.5,"text":"hello there","final":true,"lang":"en"},
        {"id":"r2","source":"mic","start":3.0,"end":4.0,"text":"yes","final":true}])"));
    // A well-formed id with no record answers null, the same as a malformed one, so the page has a
    // single case to handle.
    EXPECT_EQ(ask(R"({"cmd":"library:get","args":{"id":"20261213-054100-77be"}})").value, json(nullptr));

    auto renamed = ask(R"({"cmd":"library:rename","args":{"id":"20261213-054000-0a1f","title":" Plan\t"}})").value.value();
    EXPECT_EQ(renamed["title"], " Plan\t") << "the library cleans the title itself";
    EXPECT_EQ(ask(R"({"cmd":"library:rename","args":{"id":"20261213-054100-77be","title":"x"}})").value, json(nullptr));

    EXPECT_EQ(ask(R"({"cmd":"library:delete","args":{"id":"20261213-054000-0a1f"}})").value, json(true));
    // The record went with the first delete, so the same command now answers false.
    EXPECT_EQ(ask(R"({"cmd":"library:delete","args":{"id":"20261213-054000-0a1f"}})").value, json(false));
    // The first record is already deleted, which leaves this one as the whole library and makes
    // deleteAll answer 1.
    library->records[kOther] = {meta(kOther), {}};
    EXPECT_EQ(ask(R"({"cmd":"library:deleteAll"})").value, json(1));
}

TEST_F(LibraryCommandsTest, TheListReplySharesOneIconPerApplication) {
    install();
    // Two records share an application, one has none, and two belong to an application whose icon
    // cannot be had. Together they cover each path through the icon lookup.
    library->page.entries = {meta(kId, "us.zoom.xos"), meta(kOther, "us.zoom.xos"), meta("20261213-054200-0001"),
                             meta("20261213-054300-0002", "broken"), meta("20261213-054400-0003", "broken")};
    // The total is the library's own number and not the size of the page: 12 here against 5
    // entries.
    library->page.total = 12;
    // Hits are keyed by record id. Just the second entry has one, so the first must come without a
    // "match" key.
    library->page.hits[kOther] = murmelo::SearchHit{kOther, "…the plan…", {{4, 8}}, 61.5};

    auto reply = ask(R"({"cmd":"library:list","args":{"query":"plan"}})").value.value();
    // Exactly entries, total and icons; a new key in the reply has to be added here.
    EXPECT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply["total"], 12);
    // "broken" is absent from the map, not present with null.
    EXPECT_EQ(reply["icons"], json({{"us.zoom.xos", "data:image/png;base64,us.zoom.xos"}}));
    ASSERT_EQ(reply["entries"].size(), 5u);
    EXPECT_FALSE(reply["entries"][0].contains("match"));
    EXPECT_EQ(reply["entries"][1]["match"], json::parse(R"({"snippet":"…the plan…","ranges":[[4,8]],"start":61.5})"));
    // Indexing a mutable json yields null for an absent key as well, so this holds whether appId
    // is sent as null or left out.
    EXPECT_EQ(reply["entries"][2]["appId"], nullptr);
    // One lookup for the shared application; the one that failed is tried again for its next record.
    EXPECT_EQ(iconLookups, (std::vector<std::string>{"us.zoom.xos@32", "broken@32", "broken@32"}));
}

TEST_F(LibraryCommandsTest, SatellitesUnknownNamesAndOtherCommands) {
    install();
    // Both satellite views are tried with a library: command and with keyboard, which has no
    // prefix but is refused there in the same way.
    for (auto* view : {callout.get(), captions.get()}) {
        for (const char* body : {R"({"cmd":"library:list"})", R"({"cmd":"keyboard","args":{"on":true}})"}) {
            auto answer = ask(body, view);
            EXPECT_FALSE(answer.value) << body;
            EXPECT_EQ(answer.error.value_or(""), "unknown command " + json::parse(body)["cmd"].get<std::string>()) << body;
        }
    }
    EXPECT_EQ(ask(R"({"cmd":"library:nope"})").error.value_or(""), "unknown command library:nope");
    // Not a library command: on to the bridge's own table.
    EXPECT_EQ(ask(R"({"cmd":"libraryList"})").error.value_or(""), "unknown command libraryList");
    // takeCalls covers the whole test, so none of the commands above, refused views and unknown
    // names alike, touched the library.
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(LibraryCommandsTest, TheSnapshotEntryAndTheEventRelay) {
    EXPECT_FALSE(bridge->state().contains("library")) << "before the library is installed";
    install();
    library->folder = {"~/Notes", true, false};
    // Makes the search index unavailable. The snapshot must still say "spotlight":true beside
    // "spotlightAvailable":false, because the setting and its availability are separate entries.
    library->spotlight = false;
    auto state = bridge->state();
    // The count of 1 is the record from SetUp, and the folder entry mirrors the three values set
    // above.
    EXPECT_EQ(state["library"], json::parse(R"({"autosave":true,"spotlight":true,"spotlightAvailable":false,"keepDays":0,
        "folder":{"label":"~/Notes","custom":true,"available":false},"count":1,"noticePending":true})"));
    EXPECT_NE(std::find(state["features"].begin(), state["features"].end(), "library"), state["features"].end());

    // The command answers without a value; its effect shows in the next snapshot, where
    // noticePending has turned false.
    EXPECT_EQ(ask(R"({"cmd":"library:noticeDone"})").value, std::nullopt);
    EXPECT_EQ(bridge->state()["library"]["noticePending"], false);

    // Events from the library's queue reach the page on the main thread, in order.
    library->onEvent({{"type", "library"}, {"change", "remove"}, {"id", kId}});
    library->onEvent({{"type", "library"}, {"change", "reset"}});
    // Nothing may arrive before the drain. An event at this point would mean that it was sent
    // straight from the caller's thread.
    EXPECT_TRUE(mainView->events().empty());
    main->drain();
    ASSERT_EQ(mainView->events().size(), 2u);
    EXPECT_EQ(mainView->events()[0]["change"], "remove");
    EXPECT_EQ(mainView->events()[1]["change"], "reset");
}

TEST_F(LibraryCommandsTest, FolderAndKeyboard) {
    install();
    library->chosen = murmelo::LibraryPort::Folder{"Notes", true, true};
    EXPECT_EQ(ask(R"({"cmd":"library:chooseFolder"})").value, json::parse(R"({"label":"Notes","custom":true,"available":true})"));
    // Checked before the next chooseFolder because this log is not cleared between commands, and
    // each further panel could add to it.
    EXPECT_EQ(popover, (std::vector<bool>{false, true})) << "hidden while the panel is up";
    // With nothing chosen the command answers null, so the page can tell this from a folder.
    library->chosen.reset();
    EXPECT_EQ(ask(R"({"cmd":"library:chooseFolder"})").value, json(nullptr));
    EXPECT_EQ(ask(R"({"cmd":"library:resetFolder"})").value, json::parse(R"({"label":"","custom":false,"available":true})"));

    bool pinned = false;
    // The lambda reads the local by reference at each call, so setting pinned later takes effect
    // without installing anything again.
    bridge->isPinned = [&] { return pinned; };
    ask(R"({"cmd":"keyboard","args":{"on":true}})");
    EXPECT_TRUE(keyboard.empty()) << "an unpinned panel is not given the keyboard";
    // "yes" is not a boolean and counts as off. Off is passed on even while unpinned, which is
    // where the false in the final log comes from; the earlier true left no entry.
    ask(R"({"cmd":"keyboard","args":{"on":"yes"}})");
    pinned = true;
    ask(R"({"cmd":"keyboard","args":{"on":true}})");
    EXPECT_EQ(keyboard, (std::vector<bool>{false, true}));
}

TEST_F(LibraryCommandsTest, ANavigationIsRepeatedOnceByASnapshotWithinFifteenSeconds) {
    install();
    using std::chrono::milliseconds;
    using std::chrono::seconds;

    // The event is out at once, with no drain needed. The rest of the test is about the second
    // sending that a snapshot may cause.
    commands->navigate(std::nullopt);
    ASSERT_EQ(navigations().size(), 1u);
    EXPECT_EQ(navigations()[0], json::parse(R"({"type":"navigate","view":"history"})"));

    main->advance(seconds(5));
    // Taking a snapshot is what arms the repeat. It falls due 300 ms later: nothing yet at 299 ms,
    // then the second event with the last millisecond.
    bridge->state();
    main->advance(milliseconds(299));
    EXPECT_EQ(navigations().size(), 1u);
    main->advance(milliseconds(1));
    EXPECT_EQ(navigations().size(), 2u);
    bridge->state();
    main->advance(seconds(1));
    EXPECT_EQ(navigations().size(), 2u) << "repeated once only";

    // Too late: dropped.
    commands->navigate(std::string(kId));
    EXPECT_EQ(navigations().back()["id"], kId);
    // 20 s is past the 15 s limit, so the snapshot that follows arms nothing and the count stays
    // at 3, the last one being the direct sending above.
    main->advance(seconds(20));
    bridge->state();
    main->advance(seconds(1));
    EXPECT_EQ(navigations().size(), 3u);

    // The page asked for the list (even with an invalid id for get): nothing to repeat.
    for (const char* body : {R"({"cmd":"library:list"})", R"({"cmd":"library:get","args":{"id":"../x"}})"}) {
        // Each round adds its direct sending and no repeat, so two rounds take the count from 3 to
        // 5. The get with a bad id stops before the library, yet it still clears the pending
        // navigation.
        commands->navigate(std::nullopt);
        ask(body);
        bridge->state();
        main->advance(seconds(1));
    }
    EXPECT_EQ(navigations().size(), 5u);

    // Two in a row: the second alone is kept.
    commands->navigate(std::string(kId));
    // Both are sent directly, making 7, and the snapshot repeats just the later one, making 8. The
    // repeat is therefore at index 7 and carries kOther.
    commands->navigate(std::string(kOther));
    bridge->state();
    main->advance(seconds(1));
    ASSERT_EQ(navigations().size(), 8u);
    EXPECT_EQ(navigations()[7]["id"], kOther);
}

TEST_F(LibraryCommandsTest, IconsAreThirtyTwoPixelPngDataUrls) {
    auto source = std::make_shared<testsupport::FakeIconSource>();
    source->apps["us.zoom.xos"] = "/usr/share/applications/zoom.desktop";
    // The source icon is 128 pixels wide, so the 32 in the expected header shows that it was
    // scaled down.
    source->icons["/usr/share/applications/zoom.desktop"] = testsupport::FakeIconSource::solid(128, 0xff2080c0);
    auto icon = LibraryCommands::iconsFrom(std::make_shared<murmelo::library::AppIcons>(source));

    // Neither this id nor "system" is registered with the source, and both must give no icon
    // instead of a placeholder.
    EXPECT_EQ(icon("com.example.none", 32), std::nullopt);
    EXPECT_EQ(icon("system", 32), std::nullopt);
    auto url = icon("us.zoom.xos", 32);
    ASSERT_TRUE(url);
    const std::string prefix = "data:image/png;base64,";
    // Searching backwards from position 0 can match nowhere but at the start, so this is a
    // starts-with test. The 32 characters compared below it stand for 24 bytes, since base64 turns
    // 3 bytes into 4 characters.
    ASSERT_EQ(url->rfind(prefix, 0), 0u);
    // The PNG signature and a 32 x 32 header, as base64 of the first 24 bytes.
    EXPECT_EQ(url->substr(prefix.size(), 32), "iVBORw0KGgoAAAANSUhEUgAAACAAAAAg");
}
