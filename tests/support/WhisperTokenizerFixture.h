#pragma once
// Writes a Whisper-style "tokenizer.json" (byte-level BPE) and "tokenizer_config.json" for tests.
//
// The text vocabulary is the 256 byte tokens plus merges learnt from a small built-in corpus
// (English, Chinese, Japanese, Thai, accents, emoji) and any extra text given. The special tokens
// follow in Whisper's order: "<|endoftext|>", "<|startoftranscript|>", the language tokens,
// "<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", the no-speech token,
// "<|notimestamps|>", then the time tokens "<|0.00|>" to "<|30.00|>".
//
// With a real vocabulary size (51864, 51865, 51866) filler tokens pad the text vocabulary so that
// every special token has its real id ("<|endoftext|>" 50257 in the multilingual vocabulary,
// 50256 in the English-only one).
#include "Platform/Foundation/Json.h"

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

enum class WhisperTokenizerVocabulary {
    compact,        // text tokens, then the special tokens right after them
    englishOnly,    // 51864 ids
    multilingual,   // 51865 ids
    multilingualV3, // 51866 ids, with "<|yue|>"
};

struct WhisperTokenizerOptions {
    WhisperTokenizerVocabulary vocabulary = WhisperTokenizerVocabulary::compact;
    bool pairMerges = false;             // merges as ["a", "b"] instead of "a b"
    bool writeConfig = true;             // also write "tokenizer_config.json"
    bool templatePostProcessor = false;  // encode wraps text in start of transcript ... end of text
    std::string noSpeechToken = "<|nospeech|>"; // older documents call it "<|nocaptions|>"
    std::vector<std::string> extraCorpus;       // more text to learn merges from
    int maxMerges = 1200;
};

struct WhisperTokenizerFixture {
    using Vocabulary = WhisperTokenizerVocabulary;
    using Options = WhisperTokenizerOptions;

    // The 99 language codes in token order; with yue, the 100 of the large-v3 vocabulary.
    static std::vector<std::string> languageCodes(bool withCantonese = false);

    static platform::foundation::Json document(const Options& options = {});
    static platform::foundation::Json configDocument();
    // Writes the files into the folder (created when needed) and returns the folder.
    static std::filesystem::path write(const std::filesystem::path& folder, const Options& options = {});
};

} // namespace testsupport
