/*
 * Exercises the notes exchange with plain values and lambdas in place of a connection. Page
 * arguments become a request and then a JSON body; an HTTP status or a stream of event lines
 * becomes one outcome; a run loop turns token answers and outcomes into notes or a failure. The
 * outcome kind steers that loop: Auth asks for another token, Retry pauses and tries again, Stop
 * ends with its failure. Finished notes are then shaped into replies and into a stored record that
 * has to survive being read back.
 */
#include "MurmeloCore/Cloud/NotesWire.h"

#include <gtest/gtest.h>

using namespace murmelo;
using json = nlohmann::json;
using N = NotesWire;
using F = NotesWire::Failure;

TEST(NotesWire, RequestFromThePagesArguments) {
    // A transcript that is missing, not a string or blank gives no request at all. The line
    // separator U+2028 counts as blank here.
    EXPECT_FALSE(N::request(json::object(), "en"));
    EXPECT_FALSE(N::request(json{{"transcript", 5}}, "en"));
    EXPECT_FALSE(N::request(json{{"transcript", " \n\r\n\t\u2028 "}}, "en"));

    // CRLF and a lone CR both become one LF before the ends are trimmed, so the transcript keeps
    // its lines. The title is a single line, so each run of white space in it shrinks to one
    // space.
    auto request = N::request(json{{"transcript", "\n a\r\nb\rc \n"},
                                   {"title", " \tWeekly \n sync\r\ncall  "},
                                   {"durationSec", 12.5},
                                   {"lang", " pt_BR "}},
                              "ru");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->transcript, "a\nb\nc");
    EXPECT_FALSE(request->cutAtSec);
    EXPECT_EQ(request->title, "Weekly sync call");
    EXPECT_EQ(request->durationSec, 12.5);
    EXPECT_EQ(request->lang, "pt-BR");

    // Anything but a positive number becomes 0, and the string "90" is not parsed. A bad duration
    // never costs the user the request.
    for (const json& duration : {json(true), json("90"), json(-5), json(0)}) {
        EXPECT_EQ(N::request(json{{"transcript", "x"}, {"durationSec", duration}}, "en")->durationSec, 0) << duration;
    }
    EXPECT_EQ(N::request(json{{"transcript", "x"}, {"durationSec", 90}}, "en")->durationSec, 90);
    EXPECT_EQ(N::request(json{{"transcript", "x"}, {"title", std::string(301, 'T')}}, "en")->title, std::string(300, 'T'));
    // The language falls back in steps: the page's tag if it is valid, then the second argument,
    // then "en".
    EXPECT_EQ(N::request(json{{"transcript", "x"}, {"lang", "english"}}, "ru")->lang, "ru");
    EXPECT_EQ(N::request(json{{"transcript", "x"}, {"lang", ""}}, "not a tag")->lang, "en");
}

TEST(NotesWire, TranscriptCap) {
    const std::string exact(380000, 'a');
    // The limit is inclusive: a transcript of exactly 380000 units passes uncut.
    EXPECT_EQ(N::request(json{{"transcript", exact}}, "en")->transcript.size(), 380000u);
    // The two marked lines and the break between them take 10 + 1 + 10 = 21 units, so a limit of
    // 25 falls inside the third line. The cut moves back to the last whole line, and the marker of
    // that line, 0:10, gives the cut time of 10 seconds.
    auto capped = N::capTranscript("[0:05] one\n[0:10] two\n" + std::string(50, 'x'), 25);
    EXPECT_EQ(capped.text, "[0:05] one\n[0:10] two");
    EXPECT_EQ(capped.cutAtSec, 10);
    capped = N::capTranscript("one\ntwo\n" + std::string(50, 'x'), 10);
    EXPECT_EQ(capped.text, "one\ntwo");
    // The text was cut, but with no marker in the kept lines there is no time to report, so an
    // absent cut time does not mean an uncut transcript.
    EXPECT_FALSE(capped.cutAtSec);
    // One line longer than the limit: whole code points; one of two UTF-16 units is left out whole.
    capped = N::capTranscript("[1:00]ab\xF0\x9F\x98\x80z", 9);
    // "[1:00]ab" takes 8 units and the emoji needs two more, which would make 10 against a limit
    // of 9.
    EXPECT_EQ(capped.text, "[1:00]ab");
    EXPECT_EQ(capped.cutAtSec, 60);
    // Nine units plus two make exactly 11, so the emoji stays and only the z goes. The limit
    // counts UTF-16 units: the kept text is 13 bytes long in UTF-8.
    EXPECT_EQ(N::capTranscript("[1:00]abc\xF0\x9F\x98\x80z", 11).text, "[1:00]abc\xF0\x9F\x98\x80");
}

TEST(NotesWire, Markers) {
    // Minutes may pass 59, with or without hours: [125:30] is 125 × 60 + 30 = 7530 and [1:75:00]
    // is 3600 + 4500 = 8100. Seconds must have two digits and stay below 60. A fraction is
    // accepted but dropped, so 1:02:03.5 gives 3723. Only white space may stand before the opening
    // bracket.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"[12:34] hi", 754},   {"  [1:02:03.5] x", 3723}, {"[125:30]", 7530}, {"[1:75:00]", 8100},
        {"[5:7]", std::nullopt}, {"[12:60]", std::nullopt}, {"[123:45:00]", std::nullopt},
        {"[12:34.1234]", std::nullopt}, {"[12:34.]", std::nullopt}, {"[:30]", std::nullopt},
        {"([12:34])", std::nullopt}, {"12:34", std::nullopt}, {"", std::nullopt}, {"[12:34", std::nullopt},
    };
    for (const auto& [line, seconds] : cases) EXPECT_EQ(N::markerSeconds(line), seconds) << line;
}

TEST(NotesWire, VideoKeyAndBody) {
    EXPECT_EQ(N::videoKey(std::nullopt, "k"), "mac-app|unknown|k");
    EXPECT_EQ(N::videoKey(" \n", "k"), "mac-app|unknown|k");
    // The value is trimmed first, then its pipe becomes a hyphen, because the pipe separates the
    // three parts of the key.
    EXPECT_EQ(N::videoKey("  org|ex  ", "k"), "mac-app|org-ex|k");
    // The request carries a cut time of 30, yet the expected body has no field for it: the cut is
    // only reported back to the page.
    N::Request request{"text", 30.0, "", 0, "en"};
    EXPECT_EQ(N::body(request, "vk", "dev"), json::parse(R"({"transcript":"text","title":"","durationSec":0,"lang":"en",
        "length":"short","mode":"notes","videoKey":"vk","deviceId":"dev"})"));
}

TEST(NotesWire, StatusesAndEvents) {
    struct Case {
        long status;
        std::string code;
        std::optional<std::string> scope;
        N::Outcome expected;
    };
    // The rows fix the precedence. 401 asks for a new token whatever the code says, and
    // "upstream-busy" means busy even with status 200. A 429 counts as busy only with the global
    // scope; without it the run just fails.
    const std::vector<Case> cases = {
        {401, "upstream-busy", std::nullopt, N::Auth{}},     {429, "", "global", N::Stop{F::busy}},
        {429, "", std::nullopt, N::Stop{F::failed}},         {200, "upstream-busy", std::nullopt, N::Stop{F::busy}},
        {403, "blocked-host", std::nullopt, N::Stop{F::unavailable}}, {404, "", std::nullopt, N::Stop{F::unavailable}},
        {400, "", std::nullopt, N::Stop{F::unavailable}},   {408, "", std::nullopt, N::Retry{F::failed}},
        {503, "", std::nullopt, N::Retry{F::failed}},        {302, "", std::nullopt, N::Stop{F::failed}},
    };
    for (const auto& c : cases) EXPECT_EQ(N::outcome(c.status, c.code, c.scope), c.expected) << c.status;

    // Feeds a new reader line by line and stops at the first outcome; nothing comes back when the
    // lines run out undecided.
    auto read = [](const std::vector<std::string>& lines) -> std::optional<N::Outcome> {
        N::SSEReader reader;
        for (const auto& line : lines) {
            if (auto outcome = reader.feed(line)) return outcome;
        }
        return std::nullopt;
    };
    auto ok = read({": hi", "event: done", R"(data: {"summary":{"gist":"g"},"lang":"en"})"});
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::get<N::Ok>(*ok).notes.gist, "g");
    // The first data line is not complete JSON, so the reader keeps it and decides once the joined
    // text parses.
    EXPECT_TRUE(read({"event: done", R"(data: {"summary":)", R"(data: {"gist":"g"}})"}));
    EXPECT_FALSE(read({"event: done", R"(data: {"summary":)", "event: done", R"(data: {"gist":"g"}})"}))
        << "an event line throws away what was collected";
    // Data without an event name before it decides nothing, even when it holds valid notes.
    EXPECT_FALSE(read({R"(data: {"summary":{"gist":"g"}})"}));
    // A follow-up subject alone does not count as notes, so a finished stream with nothing else in
    // it is a failure.
    EXPECT_EQ(read({"event: done", R"(data: {"summary":{"followup":{"subject":"s"}}})"}), N::Outcome(N::Stop{F::failed}));
    EXPECT_EQ(read({"event: error", R"(data: {"code":"upstream-busy"})"}), N::Outcome(N::Stop{F::busy}));
    EXPECT_EQ(read({"event: error", R"(data: {"code":"upstream"})"}), N::Outcome(N::Retry{F::failed}));
    EXPECT_EQ(read({"event: error", R"(data: [1])"}), N::Outcome(N::Stop{F::failed}));
    // The "data: " prefix pushes the line six characters over the bound.
    EXPECT_EQ(read({"event: done", "data: " + std::string(N::maxLine, '{')}), N::Outcome(N::Stop{F::failed}));
}

TEST(NotesWire, RunOfAttempts) {
    struct Case {
        const char* what;
        std::vector<N::TokenAnswer> answers; // a string: a token, then the next send outcome is used
        std::vector<N::Outcome> sends;
        std::string expected; // "notes" or the failure
        // The flag handed to the token part on each call, in order; its length is also the number
        // of tokens asked for.
        std::vector<bool> fresh;
        int pauses;
    };
    const N::Outcome ok = N::Ok{CallNotes{"g", {}, {}, {}}};
    // Auth and Retry each have a budget of one. In the first row the 401 asks for a fresh token at
    // once, the 503 then pauses, and the third attempt still asks for a fresh token because the
    // flag stays set. A second outcome of the same kind ends the run. A token that fails offline
    // spends the same single retry as a failed send, while a refused token ends the run without a
    // second request.
    const std::vector<Case> cases = {
        {"401 503 200", {"t", "t", "t"}, {N::Auth{}, N::Retry{F::failed}, ok}, "notes", {false, true, true}, 1},
        {"401 401", {"t", "t"}, {N::Auth{}, N::Auth{}}, "failed", {false, true}, 0},
        {"two broken streams", {"t", "t"}, {N::Retry{F::failed}, N::Retry{F::failed}}, "failed", {false, false}, 1},
        {"offline twice", {"t", "t"}, {N::Retry{F::offline}, N::Retry{F::offline}}, "offline", {false, false}, 1},
        {"token offline then ok", {N::Outcome(N::Retry{F::offline}), "t"}, {ok}, "notes", {false, false}, 1},
        {"token refused", {N::Outcome(N::Auth{})}, {}, "failed", {false}, 0},
        {"busy at once", {"t"}, {N::Stop{F::busy}}, "busy", {false}, 0},
    };
    for (const auto& c : cases) {
        // Both indexes are read through at(), which throws past the end, so an attempt more than
        // the row lists fails the test.
        size_t token = 0, send = 0;
        int pauses = 0;
        std::vector<bool> fresh;
        N::RunParts parts;
        parts.token = [&](bool isFresh) {
            fresh.push_back(isFresh);
            return c.answers.at(token++);
        };
        parts.send = [&](const std::string&) { return c.sends.at(send++); };
        parts.pause = [&] { ++pauses; };
        auto result = N::run(parts);
        const std::string got = std::holds_alternative<CallNotes>(result) ? "notes" : std::string(N::rawValue(std::get<F>(result)));
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_EQ(fresh, c.fresh) << c.what;
        EXPECT_EQ(pauses, c.pauses) << c.what;
    }

    // Cancelled during the pause.
    bool cancelled = false;
    N::RunParts parts;
    parts.token = [](bool) { return N::TokenAnswer("t"); };
    parts.send = [](const std::string&) { return N::Outcome(N::Retry{F::failed}); };
    // The flag goes up inside the pause, after the first send has failed. The loop has to look
    // again after pausing; otherwise the second Retry would end the run as failed.
    parts.pause = [&] { cancelled = true; };
    parts.cancelled = [&] { return cancelled; };
    EXPECT_EQ(std::get<F>(N::run(parts)), F::cancelled);
}

TEST(NotesWire, Replies) {
    const CallNotes notes{"g", {}, {{CallNotes::Who::me, "", "do it", -1}}, {}};
    // The cut time is passed but left out, since a failure reply has only its code.
    EXPECT_EQ(N::reply(F::busy, 5.0), json::parse(R"({"ok":false,"code":"busy"})"));
    EXPECT_EQ(N::reply(notes, std::nullopt), (json{{"ok", true}, {"notes", notes.json()}}));
    EXPECT_EQ(N::reply(notes, 42.0)["cut"], 42.0);
}

TEST(NotesWire, StoredNotesComeBackThroughTheReader) {
    const CallNotes notes{"the gist", {{"we ship", 12.5}}, {{CallNotes::Who::other, "Ann", "write it", -1}}, {"Re: sync", "Hi,\n\nthanks"}};
    // Through the text the record keeps, as after a restart.
    const json stored = json::parse(N::saved(notes, "de", 30.0).dump());
    EXPECT_EQ(stored["lang"], "de");
    EXPECT_EQ(stored["cut"], 30.0);
    EXPECT_FALSE(N::saved(notes, "de", std::nullopt).contains("cut"));
    auto reply = N::savedReply(&stored);
    EXPECT_EQ(reply, (json{{"notes", notes.json()}, {"lang", "de"}, {"cut", 30.0}}));
    EXPECT_EQ(*CallNotes::parse(&reply["notes"]), notes);

    // Bad extras are dropped one by one and the notes are still returned: an invalid tag and a
    // negative cut must not cost the user the stored text.
    json odd = stored;
    odd["lang"] = "not a tag";
    odd["cut"] = -1;
    EXPECT_EQ(N::savedReply(&odd), (json{{"notes", notes.json()}}));
    // Null stands for "nothing stored": a value that is no object, a null pointer, and a record
    // whose notes hold no more than a follow-up subject.
    const json text = "notes";
    EXPECT_TRUE(N::savedReply(&text).is_null());
    EXPECT_TRUE(N::savedReply(nullptr).is_null());
    const json empty = json{{"followup", {{"subject", "s"}}}, {"lang", "en"}};
    EXPECT_TRUE(N::savedReply(&empty).is_null());
}
