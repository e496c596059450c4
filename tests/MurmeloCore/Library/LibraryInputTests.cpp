/*
 * Checks how loosely typed JSON values become usable query, limit, offset, id and title values,
 * and checks the SHA-256 helper against known digests. Unusable queries and ids come back empty,
 * while limit and offset fall back to a default or are clamped. Lengths are counted in grapheme
 * clusters, so the tests use flags and combining accents, where characters, scalars and bytes
 * differ.
 */
#include "MurmeloCore/Library/LibraryHash.h"
#include "MurmeloCore/Library/LibraryInput.h"

#include "Platform/Foundation/Text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace murmelo {
namespace {

using Json = platform::foundation::Json;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(LibraryInput, Query) {
    EXPECT_FALSE(LibraryInput::query(Json()));
    EXPECT_FALSE(LibraryInput::query(Json(42)));
    EXPECT_FALSE(LibraryInput::query(Json::array({"a"})));
    EXPECT_FALSE(LibraryInput::query(Json(" \t\n\u3000")));
    // A query with visible text keeps its outer blanks; blanks matter only when there is nothing
    // else.
    EXPECT_EQ(LibraryInput::query(Json("  hi ")), "  hi ");
    // 250 characters are cut to the first 200, here the leading blank and 199 letters.
    const std::string text = " " + repeat("a", 248) + " ";
    EXPECT_EQ(LibraryInput::query(Json(text)), text.substr(0, 200));
    // Characters, not bytes: 250 flags (two scalars each) keep 200 of them.
    const auto flags = LibraryInput::query(Json(repeat("🇫🇷", 250)));
    ASSERT_TRUE(flags);
    EXPECT_EQ(platform::foundation::graphemeCount(*flags), 200u);
}

TEST(LibraryInput, LimitAndOffset) {
    struct Case {
        Json value;
        std::int64_t limit, offset;
    };
    // Limits stay within 1 to 100 and default to 50; offsets start at 0, also their default.
    // Fractions are cut toward zero, so 20.9 gives 20. The largest unsigned integer saturates, but
    // ±1e300 and NaN count as unusable and give the defaults.
    const Case cases[] = {
        {Json(), 50, 0},
        {Json("20"), 50, 0},
        {Json(0), 1, 0},
        {Json(-7), 1, 0},
        {Json(500), 100, 500},
        {Json(20.9), 20, 20},
        {Json(3.7), 3, 3},
        {Json(-1), 1, 0},
        {Json(-0.5), 1, 0},
        {Json(std::nan("")), 50, 0},
        {Json(1e300), 50, 0},
        {Json(-1e300), 50, 0},
        {Json(std::numeric_limits<std::uint64_t>::max()), 100, std::numeric_limits<std::int64_t>::max()},
        {Json(true), 50, 0},
        {Json::object(), 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(LibraryInput::limit(c.value), c.limit);
        EXPECT_EQ(LibraryInput::offset(c.value), c.offset);
    }
}

TEST(LibraryInput, RecordID) {
    EXPECT_EQ(LibraryInput::id(Json("20240501-093007-0a3f")), "20240501-093007-0a3f");
    // Hex digits must be lower case.
    EXPECT_FALSE(LibraryInput::id(Json("20240501-093007-0A3F")));
    EXPECT_FALSE(LibraryInput::id(Json("20240501-093007-0a3")));
    EXPECT_FALSE(LibraryInput::id(Json(20240501)));
    EXPECT_FALSE(LibraryInput::id(Json("../20240501-093007")));
}

TEST(LibraryInput, Title) {
    // Control characters are removed without leaving a blank, so the words on both sides join.
    EXPECT_EQ(LibraryInput::title("a\tb\nc"), "abc");
    EXPECT_EQ(LibraryInput::title("  \u0085x\u0007 "), "x");
    EXPECT_EQ(LibraryInput::title(" \n "), "");
    // 201 characters whose 200th is a blank: 199 kept.
    EXPECT_EQ(LibraryInput::title(repeat("b", 199) + " c"), repeat("b", 199));
    // Each accented letter is one character of three bytes, so 200 kept characters make 600 bytes
    // and no accent is split from its letter.
    const std::string accents = LibraryInput::title(repeat("e\u0301", 300));
    EXPECT_EQ(platform::foundation::graphemeCount(accents), 200u);
    EXPECT_EQ(accents.size(), 600u);
}

TEST(LibraryHash, Sha256Vectors) {
    EXPECT_EQ(LibraryHash::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(LibraryHash::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes leave no room for the length field in the first 64-byte block, so the padding
    // spills into a second one.
    EXPECT_EQ(LibraryHash::sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(LibraryHash::sha256Hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // The explicit length keeps the byte after the NUL, where a plain C string would end.
    EXPECT_EQ(LibraryHash::sha256Hex(std::string("a\0b", 3)).size(), 64u);
    EXPECT_NE(LibraryHash::sha256Hex("note text."), LibraryHash::sha256Hex("note text!"));
}

} // namespace
} // namespace murmelo
