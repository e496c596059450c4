#pragma once
// The tokenizer engine tests decode with: the fixture's Whisper-style vocabulary (byte-level text
// tokens, then the special tokens in Whisper's order: end of text, start of transcript, 99 language
// tokens, translate, transcribe, start of LM, start of previous, no speech, no timestamps and the
// time tokens 0.00 ... 30.00), built once per vocabulary and process.
#include "WhisperTokenizerFixture.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {
class WhisperTokenizer;
}

namespace testsupport {

std::shared_ptr<ondrel::WhisperTokenizer> fakeTokenizer(WhisperTokenizerVocabulary vocabulary = WhisperTokenizerVocabulary::compact);
// The size of the tokenizer's vocabulary: the logits size a matching decoder declares.
int64_t vocabularySize(const ondrel::WhisperTokenizer& tokenizer);
// The id of "<|code|>"; throws std::out_of_range for an unknown code.
int64_t languageToken(const ondrel::WhisperTokenizer& tokenizer, std::string_view code);
// The time token of a time in seconds (a multiple of 0.02).
int64_t timeToken(const ondrel::WhisperTokenizer& tokenizer, double seconds);
// The ids of a plain text.
std::vector<int64_t> textTokens(const ondrel::WhisperTokenizer& tokenizer, std::string_view text);
// Writes the fixture's files into the folder (for code that loads a tokenizer folder).
std::filesystem::path writeFakeTokenizer(const std::filesystem::path& folder,
                                         WhisperTokenizerVocabulary vocabulary = WhisperTokenizerVocabulary::compact);

} // namespace testsupport
