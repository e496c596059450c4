/*
 * Checks how a file is reduced to a fingerprint of 32 hex digits: which bytes at its head and tail
 * are taken, how its modification time becomes whole milliseconds, and how name, size, time and
 * those bytes are hashed together. Expected fingerprints are rebuilt from the plain text with the
 * same sha256, which is itself held to the well-known digest of "abc".
 */
#include "MurmeloCore/Files/FileFingerprint.h"

#include <gtest/gtest.h>

#include <regex>

namespace murmelo {
namespace {

using namespace std::chrono;
using FileFingerprint::Range;

// Writes two digits per byte, high half first, so 10 becomes "0a" and a 32-byte digest becomes 64
// digits, of which a fingerprint keeps the first 32.
std::string hex(const std::vector<unsigned char>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(FileFingerprint, RangesAroundTheEdges) {
    struct Case {
        std::int64_t size;
        Range head, tail;
    };
    // Up to 65'536 bytes the head holds everything and the tail is empty at the file's end. Up to
    // 131'072 the tail starts where the head stops, so no byte is taken twice: 65'537 leaves a
    // tail of one byte. Beyond that the middle is skipped: at 131'073 the byte at 65'536 is in
    // neither range.
    for (auto c : {Case{-5, {0, 0}, {-5, -5}}, Case{0, {0, 0}, {0, 0}}, Case{1, {0, 1}, {1, 1}},
                   Case{65'536, {0, 65'536}, {65'536, 65'536}}, Case{65'537, {0, 65'536}, {65'536, 65'537}},
                   Case{131'072, {0, 65'536}, {65'536, 131'072}}, Case{131'073, {0, 65'536}, {65'537, 131'073}},
                   Case{10'000'000, {0, 65'536}, {10'000'000 - 65'536, 10'000'000}}}) {
        auto [head, tail] = FileFingerprint::ranges(c.size);
        EXPECT_EQ(head, c.head) << c.size;
        EXPECT_EQ(tail, c.tail) << c.size;
    }
}

TEST(FileFingerprint, MillisecondsFloorAlsoBefore1970) {
    // -400 µs is -0.4 ms; cutting toward zero would give 0, the floor gives -1.
    EXPECT_EQ(FileFingerprint::mtimeMs(system_clock::time_point(microseconds(-400))), -1);
    EXPECT_EQ(FileFingerprint::mtimeMs(system_clock::time_point(microseconds(1'999))), 1);
    EXPECT_EQ(FileFingerprint::mtimeMs(system_clock::time_point(microseconds(-1'000))), -1);
    EXPECT_EQ(FileFingerprint::mtimeMs(system_clock::time_point(microseconds(-1'001))), -2);
    // From a file system's (seconds, nanoseconds): nanoseconds count forward within the second.
    EXPECT_EQ(FileFingerprint::mtimeMs(-1, 999'600'000), -1);
    EXPECT_EQ(FileFingerprint::mtimeMs(-1, 0), -1000);
    EXPECT_EQ(FileFingerprint::mtimeMs(1'700'000'000, 123'999'999), 1'700'000'000'123);
    // The seconds times 1000 no longer fit 64 bits, so there is no value instead of a wrapped one.
    EXPECT_EQ(FileFingerprint::mtimeMs(INT64_MAX / 100, 0), std::nullopt);
    // A nanosecond part of a whole second is refused, not carried into the seconds.
    EXPECT_EQ(FileFingerprint::mtimeMs(0, 1'000'000'000), std::nullopt);
}

TEST(FileFingerprint, DigestOfTheTextLinesAndEdges) {
    // SHA-256 of "a.wav\n0\n-1\n", which is the whole input of an empty file.
    EXPECT_EQ(fileFingerprint("a.wav", 0, -1, "", ""), hex(FileFingerprint::sha256("a.wav\n0\n-1\n")).substr(0, 32));
    EXPECT_EQ(hex(FileFingerprint::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Head and tail are concatenated: where the cut falls does not matter, what is hashed does.
    EXPECT_EQ(fileFingerprint("n", 6, 5, "abc", "def"), fileFingerprint("n", 6, 5, "abcdef", ""));
    // Each line below changes a single input, so an input left out of the hash shows up by its own
    // line.
    auto base = fileFingerprint("n", 6, 5, "abc", "def");
    EXPECT_NE(base, fileFingerprint("m", 6, 5, "abc", "def"));
    EXPECT_NE(base, fileFingerprint("n", 7, 5, "abc", "def"));
    EXPECT_NE(base, fileFingerprint("n", 6, 6, "abc", "def"));
    EXPECT_NE(base, fileFingerprint("n", 6, 5, "abc", "deg"));
    EXPECT_TRUE(std::regex_match(base, std::regex("[0-9a-f]{32}")));
    // Non-ASCII names are hashed as UTF-8.
    EXPECT_EQ(fileFingerprint("запись.wav", 1, 0, "x", ""),
              hex(FileFingerprint::sha256("запись.wav\n1\n0\nx")).substr(0, 32));
}

} // namespace
} // namespace murmelo
