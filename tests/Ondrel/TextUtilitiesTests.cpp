/*
 * Checks the compression ratio of token lists and of text, through both the static class functions
 * and the free functions of the namespace. The token cases pin down the byte layout by comparing
 * against text made of the same bytes, while the text cases cover the infinite ratio for empty or
 * undecodable input. The encoding case borrows the shared logger and has to hand it back silenced.
 */
#include "Ondrel/Core/TextUtilities.h"
#include "QuarnelCore/Logging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using ondrel::TextUtilities;

TEST(CompressionRatio, RepeatedTokensRateFarAboveThresholdDistinctNear1) {
    std::vector<int64_t> repeated(200, 50257);
    const float high = TextUtilities::compressionRatio(repeated);
    EXPECT_GT(high, 10.0f);
    EXPECT_EQ(TextUtilities::compressionRatio(repeated), high);
    EXPECT_EQ(ondrel::compressionRatio(repeated), high);

    std::vector<int64_t> distinct{50364, 440, 2068, 3699, 21413, 9253, 1901, 8, 40, 2316, 1149, 13, 50514};
    const float low = TextUtilities::compressionRatio(distinct);
    EXPECT_GT(low, 0.5f);
    EXPECT_LT(low, 1.5f);
    EXPECT_LT(low, 2.4f);
}

TEST(CompressionRatio, TokensAreCompressedAsLittleEndian32BitWords) {
    // Tokens whose little-endian bytes spell a text rate exactly as that text.
    std::string text;
    for (int i = 0; i < 12; ++i) text += "see you! ";
    // Trims to whole four-byte groups so that reading text[i + 3] stays in range; here 12 * 9 =
    // 108 characters already make 27 tokens.
    text.resize(text.size() / 4 * 4);
    std::vector<int64_t> tokens;
    for (size_t i = 0; i < text.size(); i += 4) {
        // Going through unsigned char stops a byte of 0x80 or more from sign-extending into the
        // higher bits of the word.
        auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i + k])); };
        tokens.push_back(static_cast<int32_t>(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24));
    }
    EXPECT_EQ(TextUtilities::compressionRatio(tokens), TextUtilities::compressionRatio(text));
    // A negative id is the 32-bit two's complement: -1 and 0xFFFFFFFF give the same bytes.
    EXPECT_EQ(TextUtilities::compressionRatio(std::vector<int64_t>{-1, 7}),
              TextUtilities::compressionRatio(std::vector<int64_t>{0xFFFFFFFF, 7}));
}

TEST(CompressionRatio, TextForm) {
    EXPECT_EQ(TextUtilities::compressionRatio(std::string_view()), INFINITY);
    std::string looping;
    for (int i = 0; i < 30; ++i) looping += "Thank you. ";
    EXPECT_GT(TextUtilities::compressionRatio(looping), 2.4f);
    EXPECT_LT(TextUtilities::compressionRatio("The quick brown fox jumps over the lazy dog."), 2.4f);
    EXPECT_EQ(ondrel::compressionRatio("Привет, мир"), TextUtilities::compressionRatio("Привет, мир"));
}

TEST(CompressionRatio, EmptyTokensAndBadTextEdges) {
    // No tokens give 0, while empty text gives infinity, so the two forms sit on opposite sides of
    // a threshold.
    EXPECT_EQ(TextUtilities::compressionRatio(std::vector<int64_t>{}), 0.0f);
    std::vector<std::string> messages;
    auto& log = quarnel::Logging::shared();
    log.setLoggingCallback([&](const std::string& m) { messages.push_back(m); });
    log.setLogLevel(quarnel::Logging::LogLevel::debug);
    EXPECT_EQ(TextUtilities::compressionRatio(std::string_view("bad \xff text")), INFINITY);
    // The callback holds a reference to the local vector, so it must leave the shared logger
    // before the test returns.
    log.setLoggingCallback(nullptr);
    log.setLogLevel(quarnel::Logging::LogLevel::none);
    EXPECT_EQ(messages, std::vector<std::string>{"String encoding error"});
}
