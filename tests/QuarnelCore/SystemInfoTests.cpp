/*
 * Covers the engine's helpers for numbers, lists, text, file paths and host facts, mainly through
 * tables of inputs and exact results. WordCounter stands in for a tokenizer in the boundary tests,
 * so token counts can be checked by eye. The host tests feed small files from scratch() to the
 * readers, and compare with the real machine only where the answer is fixed or can be bounded.
 */
#include "QuarnelCore/SystemInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include <unistd.h>

using namespace quarnel;

namespace {
// Scratch files are per process: other checkouts may run these tests at the same time.
std::string scratch(const char* name) {
    // The process id is the same for all tests of one run, so each test needs a name of its own.
    return ::testing::TempDir() + "/" + name + "-" + std::to_string(::getpid());
}
} // namespace

TEST(Rounded, DecimalPlacesWithHalvesAwayFromZero) {
    struct Case { float value; int places; float expected; };
    // 0.125 is exact in binary, so it is a true half: times 100 it is 12.5, which goes to 13 and
    // back to 0.13. Negative places round to the left of the point: 15 to -1 places is 1.5 tens,
    // which becomes 20, while 14.9 becomes 10.
    for (auto c : {Case{0.125f, 2, 0.13f}, Case{-0.125f, 2, -0.13f}, Case{15.0f, -1, 20.0f}, Case{14.9f, -1, 10.0f},
                   Case{1.23456f, 3, 1.235f}, Case{2.5f, 0, 3.0f}, Case{-2.5f, 0, -3.0f}, Case{0.7f, 1, 0.7f},
                   Case{1234.0f, -2, 1200.0f}}) {
        // Results such as 0.13 have no exact float form, so the comparison allows a few units in
        // the last place.
        EXPECT_FLOAT_EQ(rounded(c.value, c.places), c.expected) << c.value << " to " << c.places;
    }
}

TEST(Batched, GroupsInOrderWithShorterLast) {
    const std::vector<int> five{1, 2, 3, 4, 5};
    EXPECT_EQ(batched(five, 2), (std::vector<std::vector<int>>{{1, 2}, {3, 4}, {5}}));
    EXPECT_EQ(batched(five, 10), (std::vector<std::vector<int>>{{1, 2, 3, 4, 5}}));
    EXPECT_EQ(batched(five, 1).size(), 5u);
    EXPECT_TRUE(batched(std::vector<int>{}, 3).empty());
    // A negative size gives no groups at all, unlike size 0 in the next test, which puts
    // everything in one.
    EXPECT_TRUE(batched(five, -1).empty());
}

TEST(Batched, ZeroSizeIsOneGroupAndHugeSizeDoesNotOverflow) {
    const std::vector<int> five{1, 2, 3, 4, 5};
    EXPECT_EQ(batched(five, 0), (std::vector<std::vector<int>>{{1, 2, 3, 4, 5}}));
    EXPECT_TRUE(batched(std::vector<int>{}, 0).empty());
    // An end computed as start plus size could pass the largest ptrdiff_t here; the whole list
    // must still come back as one group.
    EXPECT_EQ(batched(five, std::numeric_limits<std::ptrdiff_t>::max()), (std::vector<std::vector<int>>{five}));
}

TEST(OrderedSet, KeepsFirstAppearance) {
    EXPECT_EQ(orderedSet(std::vector<std::string>{"b", "a", "b", "c", "a"}), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_TRUE(orderedSet(std::vector<int>{}).empty());
}

namespace {
// Counts blank-separated words, and how often it was asked.
struct WordCounter {
    // Goes up on each call, so a test must pass the counter by reference to read it afterwards.
    int calls = 0;
    std::vector<int64_t> operator()(const std::string& text) {
        ++calls;
        std::vector<int64_t> words;
        bool inWord = false;
        for (char ch : text) {
            bool blank = ch == ' ' || ch == '\n';
            // A word is counted at its first character, so "One. Two," gives two tokens. The zeros
            // are placeholders; only the length of the list carries meaning.
            if (!blank && !inWord) words.push_back(0);
            inWord = !blank;
        }
        return words;
    }
};
} // namespace

TEST(LastNaturalBoundary, SentenceThenClauseThenBlank) {
    struct Case { const char* text; int minTokens; std::optional<std::string> expected; };
    // The first four rows use one text of four words. With a minimum of 1 the sentence "One." is
    // enough; with 2 it is too short and the clause "One. Two," is taken; with 3 only the last
    // blank leaves enough, giving "One. Two, three". With 4 no shorter piece is long enough, so
    // there is no result. In "Well; then! Done" the sentence end wins over the clause mark.
    const Case cases[] = {
        {"One. Two, three four", 1, "One."},
        {"One. Two, three four", 2, "One. Two,"},
        {"One. Two, three four", 3, "One. Two, three"},
        {"One. Two, three four", 4, std::nullopt},
        {"Well; then! Done", 1, "Well; then!"},
        {"a \u2013 b c", 2, "a \u2013"},
        {"  first line\nsecond", 2, "first line"},
        {"no breaks at all", 3, "no breaks at"},
        {"no breaks at all", 4, std::nullopt},
        {"single", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        WordCounter counter;
        // std::ref keeps the calls counted in this object; a plain argument would count in a copy.
        auto result = lastNaturalBoundary(c.text, c.minTokens, std::ref(counter));
        EXPECT_EQ(result, c.expected) << c.text << " / " << c.minTokens;
        // There are three kinds of boundary, which leaves room for one token count per kind.
        EXPECT_LE(counter.calls, 3);
    }
}

TEST(LastNaturalBoundary, EmptyTextNeverEncodesAndMarksMustBeWholeCharacters) {
    WordCounter counter;
    EXPECT_EQ(lastNaturalBoundary("", 0, std::ref(counter)), std::nullopt);
    // The minimum of 0 would accept any piece, so the empty text has to be turned away before the
    // tokenizer is asked.
    EXPECT_EQ(counter.calls, 0);
    // "." carrying a combining acute accent is a different character, so the sentence end is the first one.
    EXPECT_EQ(lastNaturalBoundary("A. b.\u0301 c", 1, WordCounter{}), "A.");
    // CR LF is one character, not a line feed.
    EXPECT_EQ(lastNaturalBoundary("a\r\nb c", 1, WordCounter{}), "a\r\nb");
}

TEST(TrimmingFromEnd, RemovesUpToCountWholeCharacters) {
    EXPECT_EQ(trimmingFromEnd("a//", "/", 1), "a/");
    // The count is an upper limit: two slashes go although five are allowed. Zero and negative
    // counts remove nothing.
    EXPECT_EQ(trimmingFromEnd("a//", "/", 5), "a");
    EXPECT_EQ(trimmingFromEnd("a", "/", 5), "a");
    EXPECT_EQ(trimmingFromEnd("///", "/", 5), "");
    EXPECT_EQ(trimmingFromEnd("a//", "/", 0), "a//");
    EXPECT_EQ(trimmingFromEnd("a//", "/", -2), "a//");
    // Canonically equivalent characters are equal; a base letter inside a cluster is not the character.
    EXPECT_EQ(trimmingFromEnd("ca\u0301fe\u0301e\u0301", "\u00e9", 5), "ca\u0301f");
    EXPECT_EQ(trimmingFromEnd("xe\u0301", "e", 1), "xe\u0301");
}

TEST(Matching, FnmatchWithoutFlags) {
    const std::vector<std::string> names{"x/base/a", "base", "ybase/b/c"};
    // Without flags a star also matches slashes and a leading dot, and case matters. "base" drops
    // out because the pattern asks for a slash after it.
    EXPECT_EQ(matching(names, "*base/*"), (std::vector<std::string>{"x/base/a", "ybase/b/c"}));
    const std::vector<std::string> more{".hidden", "File.json", "file.json", "a?b", "axb"};
    EXPECT_EQ(matching(more, "*.json"), (std::vector<std::string>{"File.json", "file.json"}));
    EXPECT_EQ(matching(more, "f*"), (std::vector<std::string>{"file.json"}));
    EXPECT_EQ(matching(more, "*hidden"), (std::vector<std::string>{".hidden"}));
    // The backslash makes the question mark literal, so "axb" does not match.
    EXPECT_EQ(matching(more, "a\\?b"), (std::vector<std::string>{"a?b"}));
}

TEST(FileManager, ResolveAbsolutePath) {
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(FileManager::resolveAbsolutePath("/tmp/x"), "/tmp/x");
    EXPECT_EQ(FileManager::resolveAbsolutePath("models"), cwd + "/models");
    EXPECT_EQ(FileManager::resolveAbsolutePath("models/"), cwd + "/models");
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(FileManager::resolveAbsolutePath("~/a/b"), std::string(home) + "/a/b");
    EXPECT_EQ(FileManager::resolveAbsolutePath("~"), std::string(home));
    // A tilde with an unknown user name stays as written and is treated as a relative path.
    EXPECT_EQ(FileManager::resolveAbsolutePath("~no-such-user-here/x"), cwd + "/~no-such-user-here/x");
}

TEST(ProcessInfo, SystemStringStopsAtZeroAndAtItsLimit) {
    const std::string path = scratch("system-string");
    {
        std::ofstream out(path, std::ios::binary);
        // The length 13 is 5 for "Model", 1 for the zero byte and 7 for "garbage". Without it the
        // string would end at the zero and the file would hold nothing to cut off.
        out << std::string("Model\0garbage", 13);
    }
    EXPECT_EQ(ProcessInfo::systemString(path), "Model");
    {
        // The inner block closes the stream, so the bytes are in the file before it is read below.
        std::ofstream out(path, std::ios::binary);
        out << std::string(100, 'z') << "\xff";
    }
    EXPECT_EQ(ProcessInfo::systemString(path, 10), std::string(10, 'z'));
    // The byte 0xff never occurs in UTF-8, so it comes back as the replacement character. The
    // limit of 10 above cuts the text before reaching it.
    EXPECT_EQ(ProcessInfo::systemString(path), std::string(100, 'z') + "\uFFFD");
    EXPECT_EQ(ProcessInfo::systemString(path + ".missing"), "");
    std::filesystem::remove(path);
}

TEST(ProcessInfo, HardwareModelFromDmiElseArchitecture) {
    const std::string path = scratch("product_name");
    {
        std::ofstream out(path);
        out << "ThinkPad X1 Carbon Gen 11\n";
    }
    EXPECT_EQ(ProcessInfo::hwModel(path), "ThinkPad X1 Carbon Gen 11");
    {
        std::ofstream out(path);
        // A name of blanks only must count as no name and lead to the same fallback as a missing
        // file.
        out << "  \n";
    }
    const std::string fallback = ProcessInfo::hwModel(path);
    EXPECT_EQ(fallback.rfind("linux-", 0), 0u);
    // "linux-" alone has 6 characters, so something must follow the prefix.
    EXPECT_GT(fallback.size(), 6u);
    EXPECT_EQ(ProcessInfo::hwModel(path + ".missing"), fallback);
    EXPECT_FALSE(ProcessInfo::hwModel().empty());
    std::filesystem::remove(path);
}

TEST(ProcessInfo, ValuesAreStableUnderConcurrentFirstUse) {
    std::vector<std::thread> threads;
    std::vector<const std::string*> seen(8);
    // Each thread stores the address it was given in its own slot, so no lock is needed. Equal
    // addresses show that all eight got the same object.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &ProcessInfo::hwModel(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    // stoi throws on text that is not a number, which fails the test as well.
    EXPECT_GE(std::stoi(ProcessInfo::threads()), 1);
    EXPECT_GE(std::stoi(ProcessInfo::cores()), 1);
}

TEST(ProcessInfo, KernelNamesStayInsideProcSys) {
    EXPECT_EQ(ProcessInfo::stringFromSysctl("kernel.ostype"), "Linux");
    // Empty parts, slashes and dots at either end must be refused; the last name is well formed
    // but has no entry. All of them give an empty string.
    for (const char* name : {"", "kernel..ostype", "../etc/passwd", "kernel/ostype", ".kernel", "kernel.", "no.such.name"}) {
        EXPECT_EQ(ProcessInfo::stringFromSysctl(name), "") << name;
    }
}
