/*
 * Checks the text forms of numbers and JSON, ISO 8601 dates, Unicode helpers and the log's
 * replaceable outputs, mostly by comparing returned strings exactly. The date tests run text to
 * time point and back, so parser and printer are held to each other. The log test alone touches
 * shared state: it installs a sink and a signpost recorder for the whole program and sets each
 * back to null before it reads what was captured.
 */
#include "Platform/Foundation/Dates.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Log/Log.h"
#include "support/RecordingSignposts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace platform::foundation;

TEST(Json, ShortestFloatText) {
    struct Case { float value; const char* text; };
    for (auto c : {Case{3.0f, "3.0"}, Case{44100.0f, "44100.0"}, Case{0.1f, "0.1"}, Case{-2.5f, "-2.5"},
                   Case{1e-10f, "1e-10"}, Case{0.0f, "0.0"}}) {
        // The digits must be the shortest that fit a float: 0.1f widened to double is about
        // 0.10000000149, so printing by way of double would give the long form.
        EXPECT_EQ(shortestText(c.value), c.text);
    }
    EXPECT_EQ(shortestText(std::nan("")), "nan");
    EXPECT_EQ(shortestText(0.1), "0.1");
}

TEST(Json, FloatsPrintShortAndNonFiniteStaysValid) {
    OrderedJson j;
    j["b"] = jsonFloat(0.1f);
    // JSON has no literal for infinity, so the value has to become null for the output to stay
    // parseable.
    j["a"] = jsonFloat(std::numeric_limits<float>::infinity());
    j["c"] = jsonFloat(1.0f);
    // OrderedJson keeps the order of insertion, hence b before a.
    EXPECT_EQ(dumpJson(j), R"({"b":0.1,"a":null,"c":1.0})");
    Json sorted = {{"z", "a/b"}, {"a", 1}};
    EXPECT_EQ(dumpJson(sorted), R"({"a":1,"z":"a/b"})"); // keys sorted, slash not escaped
    // The byte 0xff never occurs in UTF-8. Only the absence of an exception is checked, not the
    // text that comes out.
    EXPECT_NO_THROW(dumpJson(Json(std::string("bad \xff bytes"))));
}

TEST(Dates, RoundTripAndAcceptedForms) {
    auto t = parseIso8601("2026-12-12T14:00:20.123Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(iso8601(*t), "2026-12-12T14:00:20.123Z");
    auto noFraction = parseIso8601("2026-12-12T14:00:20Z");
    ASSERT_TRUE(noFraction);
    EXPECT_EQ(iso8601(*noFraction), "2026-12-12T14:00:20.000Z");
    auto offset = parseIso8601("2026-12-12T16:00:20+02:00");
    ASSERT_TRUE(offset);
    // 16:00:20 at +02:00 is 14:00:20 UTC, the same instant as the form with Z.
    EXPECT_EQ(*offset, *noFraction);
    for (const char* bad : {"", "2026-12-12", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z", "2026-12-12T14:00:20",
                            "2026-12-12T14:00:20.Z", "2026-12-12T14:00:20Zjunk"}) {
        EXPECT_FALSE(parseIso8601(bad)) << bad;
    }
    EXPECT_DOUBLE_EQ(absoluteTime(*parseIso8601("2001-01-01T00:00:00Z")), 0.0);
    // Compared with a tolerance, since the clock's ticks need not hold the double exactly.
    EXPECT_NEAR(absoluteTime(systemTime(12345.5)), 12345.5, 1e-6);
}

TEST(Text, GraphemesCaseAndClasses) {
    // Family emoji (ZWJ sequence), flag, and e + combining acute stay single characters.
    auto g = graphemeClusters("a\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
                              "\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA" "e\xCC\x81");
    // Ten code points give four clusters: the a, five for the family, two for the flag, two for
    // the accented e.
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[3], "e\xCC\x81");
    EXPECT_EQ(lowercased("ПРИВЕТ World"), "привет world");
    EXPECT_TRUE(isPunctuation(U'—'));
    EXPECT_TRUE(isPunctuation(U'!'));
    EXPECT_FALSE(isPunctuation(U'a'));
    EXPECT_TRUE(isWhitespace(U'\u00A0'));
    // A newline is not whitespace here, yet trimmed strips it below, so the two use different
    // sets.
    EXPECT_FALSE(isWhitespace(U'\n'));
    EXPECT_EQ(trimmed("\n  hi there \t\n"), "hi there");
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xff escape.
    EXPECT_EQ(validUtf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8(codePoints("日本語")), "日本語");
}

TEST(Text, NextCodePointStepsOverEachSequenceOrError) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::optional<char32_t>, size_t>> steps; // value and end offset
    };
    // An error step covers the longest start that could still have become a character: E6 97 is
    // one error of two bytes, while A0 can't follow ED, so ED A0 80 is three errors of one byte.
    const std::vector<Case> cases = {
        {"a\xC3\xA9", {{U'a', 1}, {U'é', 3}}},
        {"\xF0\x9F\x98\x80!", {{U'\U0001F600', 4}, {U'!', 5}}},
        {"\xFF" "b", {{std::nullopt, 1}, {U'b', 2}}},
        {"\xE6\x97" "x", {{std::nullopt, 2}, {U'x', 3}}},   // cut three-byte sequence
        {"\xF0\x9F\x98", {{std::nullopt, 3}}},            // cut at the end of the text
        {"\xED\xA0\x80", {{std::nullopt, 1}, {std::nullopt, 2}, {std::nullopt, 3}}}, // surrogate
        {"\xC0\xAF", {{std::nullopt, 1}, {std::nullopt, 2}}}, // overlong
    };
    for (const auto& c : cases) {
        size_t offset = 0;
        for (const auto& [value, end] : c.steps) {
            // Checked before the call, so nextCodePoint is not asked to read at the end of the
            // text.
            ASSERT_LT(offset, c.text.size()) << c.text;
            EXPECT_EQ(nextCodePoint(c.text, offset), value) << c.text;
            EXPECT_EQ(offset, end) << c.text;
        }
        EXPECT_EQ(offset, c.text.size()) << c.text;
        const bool valid = std::all_of(c.steps.begin(), c.steps.end(), [](const auto& step) { return step.first.has_value(); });
        EXPECT_EQ(isValidUtf8(c.text), valid) << c.text;
    }
    EXPECT_EQ(codePoints("\xE6\x97" "x"), (std::u32string{U'\uFFFD', U'x'}));
}

TEST(Log, SinkSwapAndIntervalsEndOnEveryWayOut) {
    auto captured = std::make_shared<testsupport::CapturedLog>();
    platform::log::setSink(captured);
    platform::log::write(platform::log::Level::info, "s", "c", "hello");
    // The sink is removed before the check, so later messages don't reach this capture.
    platform::log::setSink(nullptr);
    EXPECT_EQ(captured->lines(), std::vector<std::string>{"hello"});

    auto recorder = std::make_shared<testsupport::RecordingSignposts>();
    platform::log::setSignpostRecorder(recorder);
    platform::log::Signposter signposter("sub", "Cat");
    try {
        // The interval needs a name to live until the throw; unwinding then destroys it, which
        // records the end.
        auto interval = signposter.interval("Predict");
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    platform::log::setSignpostRecorder(nullptr);
    auto e = recorder->entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].kind, "begin");
    EXPECT_EQ(e[1].kind, "end");
    EXPECT_EQ(e[0].id, e[1].id);
    EXPECT_EQ(e[1].name, "Predict");
}
