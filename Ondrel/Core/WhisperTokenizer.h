#pragma once
// The speech tokenizer the decoder works with, and its one implementation over the tokenizer
// library: id lookups, the special token ids, the language tokens and the split of decoded tokens
// into words for word timings.
#include "Ondrel/Core/SpecialTokens.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace platform::tokenizers {
class Tokenizer;
}

namespace ondrel {

// Words and, per word, the ids that produce it; both lists have the same length.
struct WordSplit {
    std::vector<std::string> words;
    std::vector<std::vector<int64_t>> wordTokens;
};

class WhisperTokenizer {
public:
    virtual ~WhisperTokenizer() = default;

    virtual std::vector<int64_t> encode(std::string_view text) const = 0;
    virtual std::string decode(const std::vector<int64_t>& tokens) const = 0;
    virtual std::optional<int64_t> convertTokenToId(std::string_view token) const = 0;
    virtual std::optional<std::string> convertIdToToken(int64_t id) const = 0;
    virtual const SpecialTokens& specialTokens() const = 0;
    virtual const std::unordered_set<int64_t>& allLanguageTokens() const = 0;
    // Every given id lands in exactly one group, groups and ids in input order; a special token
    // always starts a group.
    virtual WordSplit splitToWordTokens(const std::vector<int64_t>& tokenIds) const = 0;
};

// The tokens' vocabulary strings as a list for the log: ["<|startoftranscript|>", "<|en|>"].
std::string promptText(const WhisperTokenizer& tokenizer, const std::vector<int64_t>& prompt);

// Immutable after construction; safe to share between threads.
class WhisperTokenizerWrapper final : public WhisperTokenizer {
public:
    WhisperTokenizerWrapper(std::shared_ptr<const platform::tokenizers::Tokenizer> tokenizer,
                            std::optional<std::filesystem::path> tokenizerFolder);

    std::vector<int64_t> encode(std::string_view text) const override;
    std::string decode(const std::vector<int64_t>& tokens) const override;
    std::optional<int64_t> convertTokenToId(std::string_view token) const override;
    std::optional<std::string> convertIdToToken(int64_t id) const override;
    const SpecialTokens& specialTokens() const override { return specialTokens_; }
    const std::unordered_set<int64_t>& allLanguageTokens() const override { return allLanguageTokens_; }
    WordSplit splitToWordTokens(const std::vector<int64_t>& tokenIds) const override;

    const std::shared_ptr<const platform::tokenizers::Tokenizer>& tokenizer() const { return tokenizer_; }
    const std::optional<std::filesystem::path>& tokenizerFolder() const { return tokenizerFolder_; }

    // Languages written without spaces between words.
    static const std::vector<std::string>& unicodeSplitLanguages();

private:
    WordSplit splitTokensOnUnicode(const std::vector<int64_t>& tokens) const;
    WordSplit splitTokensOnSpaces(const std::vector<int64_t>& tokens) const;

    std::shared_ptr<const platform::tokenizers::Tokenizer> tokenizer_;
    std::optional<std::filesystem::path> tokenizerFolder_;
    SpecialTokens specialTokens_;
    std::unordered_set<int64_t> allLanguageTokens_;
};

} // namespace ondrel
