// The file commands over a queue that records what reaches it: malformed ids never do, and each
// command answers as the page expects.
#include "BridgeFixture.h"
#include "Murmelo/Bridge/FileCommands.h"

using namespace bridgetest;
using murmelo::FileCommands;

namespace {

// Both methods log the call before any answer is decided, so a test can tell a command turned away
// earlier (no entry in calls) from one the queue itself answered with false.
class RecordingQueue final : public murmelo::FilesPort {
public:
    void cancel(const std::string& id) override { calls.push_back("cancel " + id); }
    bool again(const std::string& id) override {
        calls.push_back("again " + id);
        return id == remembered;
    }
    std::vector<std::string> calls;
    // The one id again() says yes to. 20261213-054100-77be is equally well formed, so it gets as
    // far as the queue and is answered false there.
    std::string remembered = "20261213-054000-0a1f";
};

class FileCommandsTest : public BridgeTest {
protected:
    void SetUp() override { make(); }
    // With withPanel false, openPanel stays an empty function, which is how the last test gets
    // files:open answered as an unknown command.
    void install(bool withPanel = true) {
        FileCommands::Services s;
        s.queue = queue;
        // The completion is stored instead of run, so the test chooses when the panel closes and
        // with what count.
        if (withPanel) s.openPanel = [this](std::function<void(int64_t)> done) { panels.push_back(std::move(done)); };
        FileCommands::install(*bridge, std::move(s));
    }
    std::shared_ptr<RecordingQueue> queue = std::make_shared<RecordingQueue>();
    std::vector<std::function<void(int64_t)>> panels;
};

} // namespace

TEST_F(FileCommandsTest, MalformedIdsNeverReachTheQueue) {
    install();
    struct Case {
        std::string body;
        json reply;
        std::vector<std::string> calls;
    };
    // A refused cancel answers null, the same as an accepted one, so only the calls column tells
    // them apart. A refused again answers false. The hex part must be lower case: 0A1F is turned
    // away where 0a1f passes.
    const std::vector<Case> cases = {
        {R"({"cmd":"files:cancel","args":{"id":"20261213-054000-0a1f"}})", nullptr, {"cancel 20261213-054000-0a1f"}},
        {R"({"cmd":"files:cancel","args":{"id":"../x"}})", nullptr, {}},
        {R"({"cmd":"files:cancel","args":{"id":""}})", nullptr, {}},
        {R"({"cmd":"files:cancel","args":{"id":1e30}})", nullptr, {}},
        {R"({"cmd":"files:cancel"})", nullptr, {}},
        {R"({"cmd":"files:again","args":{"id":"20261213-054000-0a1f"}})", true, {"again 20261213-054000-0a1f"}},
        {R"({"cmd":"files:again","args":{"id":"20261213-054100-77be"}})", false, {"again 20261213-054100-77be"}},
        {R"({"cmd":"files:again","args":{"id":"../20261213-054000-0a1f"}})", false, {}},
        {R"({"cmd":"files:again","args":{"id":"20261213-054000-0A1F"}})", false, {}},
        {R"({"cmd":"files:again","args":{"id":["20261213-054000-0a1f"]}})", false, {}},
        {R"({"cmd":"files:again"})", false, {}},
    };
    for (const auto& c : cases) {
        auto answer = ask(c.body);
        EXPECT_FALSE(answer.error) << c.body;
        EXPECT_EQ(answer.value.value_or(json(nullptr)), c.reply) << c.body;
        // Taking the log also empties it, so each case is compared with its own calls alone.
        EXPECT_EQ(std::exchange(queue->calls, {}), c.calls) << c.body;
    }
}

TEST_F(FileCommandsTest, TheOpenPanelAnswersWhenItCloses) {
    install();
    auto answers = post(R"({"cmd":"files:open"})");
    // The loop is drained before the panel closes to show that the answer waits for the
    // completion, not just for the main thread.
    main->drain();
    EXPECT_TRUE(answers->empty());
    ASSERT_EQ(panels.size(), 1u);
    panels[0](0);
    main->drain();
    ASSERT_EQ(answers->size(), 1u);
    EXPECT_EQ(answers->front().value, json(0));
    EXPECT_EQ(bridge->state()["files"], json({{"supported", true}}));
}

TEST_F(FileCommandsTest, SatellitesAndAMissingPanelPassTheCommandOn) {
    EXPECT_FALSE(bridge->state().contains("files"));
    EXPECT_EQ(ask(R"({"cmd":"files:open"})").error.value_or(""), "unknown command files:open") << "before the feature";
    install(false);
    EXPECT_EQ(ask(R"({"cmd":"files:open"})").error.value_or(""), "unknown command files:open");
    // The id is well formed, so it is the sending view, the callout, that gets the command
    // refused.
    EXPECT_EQ(ask(R"({"cmd":"files:cancel","args":{"id":"20261213-054000-0a1f"}})", callout.get()).error.value_or(""),
              "unknown command files:cancel");
    EXPECT_EQ(ask(R"({"cmd":"files:nope"})").error.value_or(""), "unknown command files:nope");
    EXPECT_TRUE(queue->calls.empty());
}
