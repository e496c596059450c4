// tokenizer.json on arbitrary text: the document is built with strict checking and, when it is
// accepted, used to encode and decode, so ids and merges from the file reach every table lookup.
#include "Platform/Tokenizers/Tokenizer.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

using platform::tokenizers::Tokenizer;
using platform::tokenizers::TokenizerDocument;
using platform::tokenizers::TokenizerError;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(data, data + size);
    } catch (const nlohmann::json::exception&) {
        return 0; // the file reader refuses this as "not valid JSON"
    }
    try {
        const auto tokenizer =
            Tokenizer::build(std::nullopt, TokenizerDocument{"tokenizer.json", std::make_shared<const nlohmann::json>(std::move(document))});
        for (std::string_view text : {std::string_view("Hello world, <|endoftext|> caf\xC3\xA9 12 \xF0\x9F\x98\x80!"),
                                      std::string_view(reinterpret_cast<const char*>(data), size < 64 ? size : 64)}) {
            const auto ids = tokenizer->encode(text);
            tokenizer->decode(ids);
            tokenizer->decode(ids, true);
        }
        const auto count = static_cast<platform::tokenizers::TokenId>(tokenizer->vocabularySize());
        for (platform::tokenizers::TokenId id = -1; id <= count && id < 1024; ++id) {
            tokenizer->idToToken(id);
            tokenizer->isSpecial(id);
        }
    } catch (const TokenizerError&) {
    }
    return 0;
}
