#pragma once
// Byte-level BPE tokenizers read from a "tokenizer.json" document (vocabulary, merges, added
// tokens, byte-level pre-tokenizer with the GPT-2 split pattern, byte-level decoder) and the
// optional "tokenizer_config.json" beside it.
//
// Loading is strict: an unsupported model or component, a missing field or an inconsistent
// vocabulary fails with a TokenizerError whose message names the file.
//
// Thread contract: a built Tokenizer never changes; every operation may run on any thread,
// concurrently with the others.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::tokenizers {

using TokenId = int64_t;

class TokenizerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TokenizerVocabulary;

// One JSON document of a tokenizer folder and the file it was read from.
struct TokenizerDocument {
    std::filesystem::path path;
    std::shared_ptr<const nlohmann::json> json;
    // Set by readTokenizerData: "model.vocab", the document's largest object, read into a flat
    // table instead of the tree (which then lacks it). Building gives the same tokenizer either way.
    std::shared_ptr<const TokenizerVocabulary> vocabulary = nullptr;
};

inline constexpr const char* kTokenizerDataFile = "tokenizer.json";
inline constexpr const char* kTokenizerConfigFile = "tokenizer_config.json";

// "tokenizer_config.json" in the folder, absent when there is no such file. Throws TokenizerError
// when the file exists but cannot be read, is not JSON or is not a JSON object.
std::optional<TokenizerDocument> readTokenizerConfig(const std::filesystem::path& folder);
// "tokenizer.json" in the folder. Throws TokenizerError when it is missing, unreadable or not JSON.
TokenizerDocument readTokenizerData(const std::filesystem::path& folder);

class Tokenizer {
public:
    // Builds from the documents with strict checking; throws TokenizerError.
    static std::shared_ptr<const Tokenizer> build(const std::optional<TokenizerDocument>& config,
                                                  const TokenizerDocument& data);
    // Reads both documents of the folder and builds.
    static std::shared_ptr<const Tokenizer> fromFolder(const std::filesystem::path& folder);

    ~Tokenizer();
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // Text to ids. Added tokens written in the text become their ids; with addSpecialTokens the
    // post-processor's template (when the document has one) wraps the result.
    std::vector<TokenId> encode(std::string_view text, bool addSpecialTokens = true) const;
    // Ids to text. Ids outside the vocabulary are skipped; bytes that do not form valid UTF-8
    // come out as U+FFFD, so the result is always valid UTF-8.
    std::string decode(std::span<const TokenId> ids, bool skipSpecialTokens = false) const;
    // Token text (as written in the vocabulary, or an added token's content) to id.
    std::optional<TokenId> tokenToId(std::string_view token) const;
    // Id to token text; absent for an id outside the vocabulary.
    std::optional<std::string> idToToken(TokenId id) const;
    // Whether the id is an added token marked special.
    bool isSpecial(TokenId id) const;
    // The highest id plus one.
    size_t vocabularySize() const;
    // The file the tokenizer was built from.
    const std::filesystem::path& source() const;

private:
    struct Impl;
    explicit Tokenizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace platform::tokenizers
