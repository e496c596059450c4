/*
 * Checks three small parts of the channel between page and program without opening a window: the
 * reply that answers a page's message, the script text that carries an event into the page, and
 * the stored setting that makes a view inspectable. The reply tests use a callback that appends to
 * a local list, so the list's length shows how many answers went out.
 */
#include "Platform/Web/PageScripts.h"
#include "Platform/Web/Reply.h"
#include "Platform/Web/WebView.h"
#include "Platform/Defaults/FileDefaults.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

using platform::web::Reply;
using Json = nlohmann::json;

namespace {

struct Sent {
    std::vector<std::pair<std::optional<Json>, std::optional<std::string>>> answers;
    // The callback keeps a pointer to this object, so a Sent must outlive its replies and their
    // copies: destroying the last one can still send.
    Reply reply() {
        return Reply([this](std::optional<Json> v, std::optional<std::string> e) { answers.emplace_back(v, e); });
    }
};

} // namespace

TEST(Reply, AnswersExactlyOnceAcrossCopies) {
    Sent sent;
    {
        Reply reply = sent.reply();
        Reply copy = reply;
        // Answering through the copy makes the original refuse: the answered state is shared, not
        // held per object.
        EXPECT_TRUE(copy.value(Json{{"a", 1}}));
        EXPECT_FALSE(reply.error("late"));
        EXPECT_FALSE(reply.value(2));
        EXPECT_TRUE(reply.answered());
    }
    ASSERT_EQ(sent.answers.size(), 1u);
    EXPECT_EQ(sent.answers[0].first, (Json{{"a", 1}}));
    EXPECT_EQ(sent.answers[0].second, std::nullopt);
}

TEST(Reply, DroppedUnansweredSendsAnErrorOnceTheLastCopyGoes) {
    Sent sent;
    std::function<void()> held;
    {
        Reply reply = sent.reply();
        held = [reply] {};
    }
    EXPECT_TRUE(sent.answers.empty()); // a copy still lives in the callback
    held = nullptr;
    ASSERT_EQ(sent.answers.size(), 1u);
    EXPECT_EQ(sent.answers[0].first, std::nullopt);
    EXPECT_EQ(sent.answers[0].second, std::string(Reply::noReplyError));
}

TEST(Reply, AnErrorWinsOverAValue) {
    Sent sent;
    // With both set, the value 5 is discarded. The temporary reply dies at the end of this
    // statement, so the count below covers its destruction too.
    sent.reply().answer(Json(5), std::string("boom"));
    ASSERT_EQ(sent.answers.size(), 1u);
    EXPECT_EQ(sent.answers[0].first, std::nullopt);
    EXPECT_EQ(sent.answers[0].second, "boom");
}

TEST(PageScripts, EmitScriptCarriesTheEventAsJson) {
    EXPECT_EQ(platform::web::emitScript(Json{{"type", "row"}, {"n", 1}}),
              R"(window.__mrmEmit && window.__mrmEmit({"n":1,"type":"row"}))");
    // Invalid UTF-8 does not throw; the page gets a replacement character.
    EXPECT_NE(platform::web::emitScript(Json{{"text", std::string("a\xff")}}).find("\"a\xEF\xBF\xBD\""),
              std::string::npos);
}

TEST(WebView, InspectableOnlyWhenTheDefaultsSaySo) {
    testsupport::ScratchFolder scratch;
    platform::defaults::FileDefaults defaults(scratch / "defaults.json", [](const std::string&) {});
    EXPECT_FALSE(platform::web::WebView::inspectableFrom(defaults));
    defaults.set("MRMInspectable", "yes");
    // Text does not count as true, only the boolean does.
    EXPECT_FALSE(platform::web::WebView::inspectableFrom(defaults));
    defaults.set("MRMInspectable", false);
    EXPECT_FALSE(platform::web::WebView::inspectableFrom(defaults));
    defaults.set("MRMInspectable", true);
    EXPECT_TRUE(platform::web::WebView::inspectableFrom(defaults));
}
