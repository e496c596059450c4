#pragma once
// The tokenizer of a translation model: SentencePiece models for each side ("source.spm",
// "target.spm") whose pieces are numbered by the model's "vocab.json" (piece → id, one table for
// both sides, with "</s>", "<unk>" and "<pad>"). Encoding cuts source text into source pieces and
// ends the row with "</s>"; decoding joins target pieces back into text.
//
// Loading is strict: a missing or unreadable file, a vocabulary with gaps or repeated ids, or a
// piece of either SentencePiece model that the vocabulary lacks fails with a TokenizerError naming
// the file. Thread contract as Tokenizer's: immutable once built, any thread.
#include "Platform/Tokenizers/Tokenizer.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::tokenizers {

inline constexpr const char* kSourcePieceModelFile = "source.spm";
inline constexpr const char* kTargetPieceModelFile = "target.spm";
inline constexpr const char* kPieceVocabularyFile = "vocab.json";

class TranslationTokenizer {
public:
    // Reads source.spm, target.spm and vocab.json of the folder.
    static std::shared_ptr<const TranslationTokenizer> fromFolder(const std::filesystem::path& folder);

    ~TranslationTokenizer();
    TranslationTokenizer(const TranslationTokenizer&) = delete;
    TranslationTokenizer& operator=(const TranslationTokenizer&) = delete;

    // Source text to ids, "</s>" last; a piece the vocabulary lacks becomes "<unk>".
    std::vector<TokenId> encode(std::string_view text) const;
    // Target ids to text; "</s>", "<pad>", "<unk>" and ids outside the vocabulary are skipped.
    std::string decode(std::span<const TokenId> ids) const;
    std::optional<TokenId> tokenToId(std::string_view token) const;
    std::optional<std::string> idToToken(TokenId id) const;
    size_t vocabularySize() const;
    TokenId endId() const;
    TokenId padId() const;
    TokenId unknownId() const;

private:
    struct Impl;
    explicit TranslationTokenizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace platform::tokenizers
