/*
 * Feeds links to URLCommand::parse and compares the variant it returns, which holds either a
 * URLCommand or a URLCommandError. The command() overloads lift a single alternative into that
 * variant, so one table column can list commands and errors side by side, and describe() turns a
 * result into text for failure messages. Further tests pin the length limit, the strings a parsed
 * command yields, the error labels and the raw values of CopyFormat. Tests share no state, so they
 * can run in any order.
 */
#include "MurmeloCore/Automation/URLCommand.h"

#include <gtest/gtest.h>

#include <string>

using namespace murmelo;

namespace {

using Start = URLCommand::Start;
using Stop = URLCommand::Stop;
using Copy = URLCommand::Copy;
using Show = URLCommand::Show;
using Toggle = URLCommand::Toggle;
using Error = URLCommandError;

// Overload resolution on the argument type picks the alternative. Start is moved because it
// carries the app name as a string.
URLCommand::Result command(URLCommand::Start s) { return URLCommand{std::move(s)}; }
URLCommand::Result command(URLCommand::Stop s) { return URLCommand{s}; }
URLCommand::Result command(URLCommand::Copy c) { return URLCommand{c}; }
URLCommand::Result command(URLCommand::Show s) { return URLCommand{s}; }
URLCommand::Result command(URLCommand::Toggle t) { return URLCommand{t}; }

// get_if gives null when the variant holds the error, so the std::get below it reads the
// alternative that is present. A plain stop link prints as "command stop|".
std::string describe(const URLCommand::Result& r) {
    if (const auto* c = std::get_if<URLCommand>(&r)) return "command " + c->key();
    return "error " + std::get<URLCommandError>(r).logLabel();
}

} // namespace

// The command name may stand as host or as first path segment, in either case, and an empty link
// means show. Later path segments, the fragment and unknown query keys are ignored, even when an
// unknown key repeats. Known keys are checked even where the command has no use for them:
// show?mic=maybe is still a bad value. A user name or port in the host part is malformed, while an
// @ further down the path is not.
TEST(URLCommand, LinkForms) {
    struct Case {
        std::string link;
        URLCommand::Result expected;
    };
    // App names are percent-decoded and trimmed, a blank one counts as none, and the limit is 128
    // characters: 129 fail. An empty mic is an error instead. Giving a known key twice fails, and
    // timestamps counts as the same key as stamps. Unknown names are reported undecoded, stripped
    // and cut to 32 characters, so %E2%9C%93 becomes e29c93, and a control byte inside "stop"
    // yields the unknown command "stop" rather than running it.
    const Case cases[] = {
        {"murmelo:", command(Show{})},
        {"murmelo://", command(Show{})},
        {"MURMELO://SHOW", command(Show{})},
        {"murmelo://toggle", command(Toggle{})},
        {"murmelo://start?app=zoom&mic=1", command(Start{"zoom", true})},
        {"murmelo:///start", command(Start{})},
        {"murmelo:start", command(Start{})},
        {"murmelo:/start/anything", command(Start{})},
        {"murmelo://Start/extra?x=1", command(Start{})},
        {"murmelo://start#app=zoom", command(Start{})},
        {"murmelo://start?mic=OFF", command(Start{std::nullopt, false})},
        {"murmelo://stop", command(Stop{})},
        {"murmelo://stop?copy=yes&timestamps=on", command(Stop{CopyFormat::stamps})},
        {"murmelo://stop?copy=true", command(Stop{CopyFormat::plain})},
        {"murmelo://stop?stamps=1", command(Stop{})},
        {"murmelo://stop?copy=off", command(Stop{})},
        {"murmelo://copy", command(Copy{CopyFormat::plain})},
        {"murmelo://copy?Stamps=YES", command(Copy{CopyFormat::stamps})},
        {"murmelo://copy?%73tamps=1", command(Copy{CopyFormat::stamps})},
        {"murmelo://start?x=1&x=2&&app=a", command(Start{"a", std::nullopt})},
        {"murmelo://start?app=Google%20Chrome", command(Start{"Google Chrome", std::nullopt})},
        {"murmelo://start?app=%20%20", command(Start{})},
        {"murmelo://start?app=%20Zoom%20", command(Start{"Zoom", std::nullopt})},
        {"murmelo://start?app=", command(Start{})},
        {"murmelo://start?app=a=b", Error::badValue("app")},
        {"murmelo://start?app=" + std::string(128, 'a'), command(Start{std::string(128, 'a'), std::nullopt})},
        {"murmelo://start?app=" + std::string(129, 'a'), Error::badValue("app")},
        {"murmelo://start?app=%C3%A9", Error::badValue("app")},
        {"murmelo://start?app=a+b", Error::badValue("app")},
        {"murmelo://start?app=%zz", Error::badValue("app")},
        {"murmelo://start?app=%4", Error::badValue("app")},
        {"murmelo://start?app=%FF", Error::badValue("app")},
        {"murmelo://start?app=a%0Ab", Error::badValue("app")},
        {"murmelo://start?app=a&app=b", Error::badValue("app")},
        {"murmelo://copy?stamps=1&timestamps=1", Error::badValue("stamps")},
        {"murmelo://show?mic=maybe", Error::badValue("mic")},
        {"murmelo://start?mic=", Error::badValue("mic")},
        {"murmelo://start?mic", Error::badValue("mic")},
        {"murmelo://stop?copy=%zz", Error::badValue("copy")},
        {"murmelo://user@start", Error::malformed()},
        {"murmelo://start:80", Error::malformed()},
        {"murmelo://start/x@y", command(Start{})},
        {"https://example.com/start", Error::notOurScheme()},
        {"murmelo", Error::notOurScheme()},
        {"", Error::notOurScheme()},
        {"murmelo2://start", Error::notOurScheme()},
        {"murmelo://launch", Error::unknownCommand("launch")},
        {"murmelo://!!!", Error::unknownCommand("")},
        {"murmelo://%E2%9C%93", Error::unknownCommand("e29c93")},
        {"murmelo://" + std::string(40, 'x'), Error::unknownCommand(std::string(32, 'x'))},
        {"murmelo://ЗАПУСК-Go", Error::unknownCommand("-go")},
        {"murmelo://st\x01op", Error::unknownCommand("stop")},
        {"murmelo://\xff\xfe", Error::unknownCommand("")},
    };
    for (const Case& c : cases) {
        // The streamed text is built only when the comparison fails, so the second parse does not
        // run for a passing row.
        EXPECT_EQ(URLCommand::parse(c.link), c.expected) << c.link << " gave " << describe(URLCommand::parse(c.link));
    }
}

// The limit is inclusive: 2048 bytes parse, 2049 do not.
TEST(URLCommand, LengthCountsUtf8BytesBeforeAnythingElse) {
    std::string exact = "murmelo://start?x=";
    // The prefix is 18 bytes long, so 2030 letters are added. They go into the unknown key x,
    // which is ignored, so the link still parses as a plain start.
    exact += std::string(URLCommand::maxLength - exact.size(), 'a');
    ASSERT_EQ(exact.size(), 2048u);
    EXPECT_EQ(URLCommand::parse(exact), command(Start{}));
    EXPECT_EQ(URLCommand::parse(exact + "a"), URLCommand::Result(Error::tooLong()));

    // One byte over the limit with a foreign scheme: the answer must be tooLong, not notOurScheme,
    // which shows that length is checked first.
    std::string other = "https://x/";
    other += std::string(2049 - other.size(), 'a');
    EXPECT_EQ(URLCommand::parse(other), URLCommand::Result(Error::tooLong()));

    // Two-byte letters: 1019 of them after the 10-byte prefix make 2048 bytes, one more is too long.
    std::string wide = "murmelo://";
    for (int i = 0; i < 1019; ++i) wide += "я";
    ASSERT_EQ(wide.size(), 2048u);
    EXPECT_EQ(std::get<Error>(URLCommand::parse(wide)).kind, Error::Kind::unknownCommand);
    // Counted in letters this link is only 1030 long, so the check would fail if the limit counted
    // characters instead of bytes.
    EXPECT_EQ(URLCommand::parse(wide + "я"), URLCommand::Result(Error::tooLong()));
}

// key() separates commands that differ in effect: the app is lower-cased, mic becomes 1, 0 or
// empty, and the copy format is spelled out. logLabel() keeps the case of the app but leaves out
// mic and the format, so both copying forms of stop read "stop+copy".
TEST(URLCommand, KeysAndLabels) {
    struct Case {
        std::string link;
        std::string key;
        std::string label;
        std::string name;
    };
    const Case cases[] = {
        {"murmelo://start?app=Zoom&mic=1", "start|zoom|1", "start Zoom", "start"},
        {"murmelo://start?mic=no", "start||0", "start", "start"},
        {"murmelo:///start", "start||", "start", "start"},
        {"murmelo:start", "start||", "start", "start"},
        {"murmelo://stop", "stop|", "stop", "stop"},
        {"murmelo://stop?copy=1", "stop|plain", "stop+copy", "stop"},
        {"murmelo://stop?copy=1&stamps=1", "stop|stamps", "stop+copy", "stop"},
        {"murmelo://copy", "copy|plain", "copy", "copy"},
        {"murmelo://copy?timestamps=yes", "copy|stamps", "copy", "copy"},
        {"murmelo://show", "show", "show", "show"},
        {"murmelo://toggle", "toggle", "toggle", "toggle"},
    };
    for (const Case& c : cases) {
        const auto result = URLCommand::parse(c.link);
        // Must be fatal for the test: std::get below throws if the link was refused.
        ASSERT_TRUE(std::holds_alternative<URLCommand>(result)) << c.link;
        const auto& cmd = std::get<URLCommand>(result);
        EXPECT_EQ(cmd.key(), c.key) << c.link;
        EXPECT_EQ(cmd.logLabel(), c.label) << c.link;
        EXPECT_EQ(cmd.name(), c.name) << c.link;
    }
}

// An empty name is shown as "?", so the label never ends in a blank.
TEST(URLCommand, ErrorLabelsAndLoggableForm) {
    EXPECT_EQ(Error::unknownCommand("launch").logLabel(), "unknown command launch");
    EXPECT_EQ(Error::unknownCommand("").logLabel(), "unknown command ?");
    EXPECT_EQ(Error::badValue("app").logLabel(), "bad app");
    EXPECT_EQ(Error::notOurScheme().logLabel(), "not a murmelo link");
    EXPECT_EQ(Error::tooLong().logLabel(), "too long");
    EXPECT_EQ(Error::malformed().logLabel(), "malformed");

    // Letters are lower-cased, and digits, dots, underscores and hyphens stay. The space is
    // dropped, not replaced, and Ä vanishes instead of turning into a plain a. The result is cut
    // to 32 characters.
    EXPECT_EQ(Error::loggable("Hello World_v1.2-x"), "helloworld_v1.2-x");
    EXPECT_EQ(Error::loggable(""), "");
    EXPECT_EQ(Error::loggable("ÄBC"), "bc");
    EXPECT_EQ(Error::loggable(std::string(100, 'Q')), std::string(32, 'q'));
}

// Raw values match exactly, so "Plain" gives nothing, unlike option values in a link, where YES
// and OFF are accepted.
TEST(URLCommand, CopyFormatRawValues) {
    EXPECT_EQ(fromRawValue<CopyFormat>("stamps"), CopyFormat::stamps);
    EXPECT_EQ(fromRawValue<CopyFormat>("plain"), CopyFormat::plain);
    EXPECT_FALSE(fromRawValue<CopyFormat>("Plain"));
}
