#pragma once
// The ids of the control tokens the decoder needs.
#include <cstdint>

namespace ondrel {

struct SpecialTokens {
    int64_t endToken = 50257;
    int64_t englishToken = 50259;
    int64_t noSpeechToken = 50362;
    int64_t noTimestampsToken = 50363;
    // Every id at or above it is a special token.
    int64_t specialTokenBegin = 50257;
    int64_t startOfPreviousToken = 50361;
    int64_t startOfTranscriptToken = 50258;
    // The first timestamp token, "<|0.00|>".
    int64_t timeTokenBegin = 50364;
    int64_t transcribeToken = 50359;
    int64_t translateToken = 50358;
    // The token of one space.
    int64_t whitespaceToken = 220;

    SpecialTokens() = default;
    SpecialTokens(int64_t endToken, int64_t englishToken, int64_t noSpeechToken, int64_t noTimestampsToken,
                  int64_t specialTokenBegin, int64_t startOfPreviousToken, int64_t startOfTranscriptToken,
                  int64_t timeTokenBegin, int64_t transcribeToken, int64_t translateToken, int64_t whitespaceToken)
        : endToken(endToken), englishToken(englishToken), noSpeechToken(noSpeechToken),
          noTimestampsToken(noTimestampsToken), specialTokenBegin(specialTokenBegin),
          startOfPreviousToken(startOfPreviousToken), startOfTranscriptToken(startOfTranscriptToken),
          timeTokenBegin(timeTokenBegin), transcribeToken(transcribeToken), translateToken(translateToken),
          whitespaceToken(whitespaceToken) {}

    friend bool operator==(const SpecialTokens&, const SpecialTokens&) = default;
};

} // namespace ondrel
