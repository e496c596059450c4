/*
 * Builds one vocabulary table from a JSON file and pairs it with two SentencePiece processors,
 * then answers conversions from memory. fromFolder does the reading and checking and throws at the
 * first problem, so the const methods can rely on a dense table. The table is kept in both
 * directions: piece to id for encode and tokenToId, id to piece for decode and idToToken. The
 * processors cut and join text, and their internal numbering is not used for the ids handed out,
 * because the two sides meet through piece strings.
 */
#include "Platform/Tokenizers/TranslationTokenizer.h"

#include <nlohmann/json.hpp>
#include <sentencepiece_processor.h>

#include <fstream>
#include <unordered_map>

namespace platform::tokenizers {
namespace fs = std::filesystem;

// Filled by fromFolder and not written afterwards. `pieces` is the inverse of `ids`: both have the
// same size, and pieces[ids[p]] is p for each piece p.
struct TranslationTokenizer::Impl {
    sentencepiece::SentencePieceProcessor source, target;
    std::unordered_map<std::string, TokenId> ids;
    std::vector<std::string> pieces;
    TokenId end = 0, pad = 0, unknown = 0;
};

namespace {

[[noreturn]] void fail(const fs::path& file, const std::string& problem) {
    throw TokenizerError(file.string() + ": " + problem);
}

// The error_code overload turns a failed lookup into false instead of a filesystem exception, so
// an absent or unreachable file also ends as a TokenizerError.
void loadPieces(sentencepiece::SentencePieceProcessor& processor, const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
        fail(file, "missing: a translation model needs both SentencePiece models");
    }
    if (auto status = processor.Load(file.string()); !status.ok()) {
        fail(file, "not a SentencePiece model (" + status.ToString() + ")");
    }
}

// Uses the processor's own numbering just to walk through its pieces. The error names the
// vocabulary as the failing file and the model as the one it does not match.
void checkCovered(const sentencepiece::SentencePieceProcessor& processor, const fs::path& file,
                  const std::unordered_map<std::string, TokenId>& ids, const fs::path& vocabulary) {
    for (int i = 0; i < processor.GetPieceSize(); ++i) {
        // Pieces of these kinds may lack an id; fromFolder looks up the special tokens it needs by
        // name.
        if (processor.IsControl(i) || processor.IsUnknown(i) || processor.IsUnused(i)) {
            continue;
        }
        if (!ids.count(processor.IdToPiece(i))) {
            fail(vocabulary, "does not match " + file.filename().string() + ": its piece \"" + processor.IdToPiece(i) +
                                 "\" has no id");
        }
    }
}

TokenId special(const std::unordered_map<std::string, TokenId>& ids, const fs::path& file, const char* piece) {
    auto it = ids.find(piece);
    if (it == ids.end()) {
        fail(file, std::string("has no \"") + piece + "\"");
    }
    return it->second;
}

} // namespace

TranslationTokenizer::TranslationTokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
TranslationTokenizer::~TranslationTokenizer() = default;

std::shared_ptr<const TranslationTokenizer> TranslationTokenizer::fromFolder(const fs::path& folder) {
    auto m = std::make_unique<Impl>();
    loadPieces(m->source, folder / kSourcePieceModelFile);
    loadPieces(m->target, folder / kTargetPieceModelFile);

    const fs::path file = folder / kPieceVocabularyFile;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        fail(file, "missing or unreadable");
    }
    // With exceptions turned off, malformed text gives a discarded value. Refusing an empty object
    // as well keeps `json.size() - 1` below from wrapping.
    nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded() || !json.is_object() || json.empty()) {
        fail(file, "not a JSON object of pieces and ids");
    }
    // Tested before the tables are allocated; exactly this many pieces still pass.
    constexpr int64_t kLargest = 10'000'000;
    if (int64_t(json.size()) > kLargest) {
        fail(file, "holds more than " + std::to_string(kLargest) + " pieces");
    }
    // For n pieces, n distinct ids within 0..n-1 leave no gap, so range and repeat tests are
    // enough. With 3 pieces, ids 0, 1, 3 fail the range test and 0, 1, 1 fail as a repeat.
    m->pieces.assign(json.size(), {});
    std::vector<bool> seen(json.size(), false);
    for (const auto& [piece, value] : json.items()) {
        if (!value.is_number_integer()) {
            fail(file, "the id of \"" + piece + "\" is not an integer");
        }
        // An unsigned number too large for int64_t turns negative here, so the range test refuses
        // it.
        const int64_t id = value.get<int64_t>();
        if (id < 0 || id >= int64_t(json.size())) {
            fail(file, "the id " + std::to_string(id) + " of \"" + piece + "\" is outside 0.." +
                           std::to_string(json.size() - 1) + " (ids must number the pieces without gaps)");
        }
        if (seen[size_t(id)]) {
            fail(file, "the id " + std::to_string(id) + " is given twice");
        }
        seen[size_t(id)] = true;
        m->pieces[size_t(id)] = piece;
        m->ids.emplace(piece, id);
    }
    m->end = special(m->ids, file, "</s>");
    m->pad = special(m->ids, file, "<pad>");
    m->unknown = special(m->ids, file, "<unk>");
    // Once this has passed, the "<unk>" fallback in encode is left for text that the source model
    // has no piece for.
    checkCovered(m->source, folder / kSourcePieceModelFile, m->ids, file);
    checkCovered(m->target, folder / kTargetPieceModelFile, m->ids, file);
    // The constructor is private, so make_shared could not call it.
    return std::shared_ptr<const TranslationTokenizer>(new TranslationTokenizer(std::move(m)));
}

std::vector<TokenId> TranslationTokenizer::encode(std::string_view text) const {
    std::vector<std::string> pieces;
    if (auto status = impl_->source.Encode(text, &pieces); !status.ok()) {
        throw TokenizerError("source text cannot be cut into pieces: " + status.ToString());
    }
    std::vector<TokenId> out;
    // One more than the pieces, for the closing "</s>"; empty text gives a row of just that id.
    out.reserve(pieces.size() + 1);
    for (const auto& piece : pieces) {
        auto it = impl_->ids.find(piece);
        out.push_back(it == impl_->ids.end() ? impl_->unknown : it->second);
    }
    out.push_back(impl_->end);
    return out;
}

std::string TranslationTokenizer::decode(std::span<const TokenId> ids) const {
    std::vector<std::string> pieces;
    for (TokenId id : ids) {
        // The range test must come before the indexing below. With 5 pieces, end 0, pad 1 and
        // unknown 2, the ids 3, 0, 9 leave just piece 3 to join.
        if (id < 0 || id >= TokenId(impl_->pieces.size()) || id == impl_->end || id == impl_->pad || id == impl_->unknown) {
            continue;
        }
        pieces.push_back(impl_->pieces[size_t(id)]);
    }
    std::string text;
    if (auto status = impl_->target.Decode(pieces, &text); !status.ok()) {
        throw TokenizerError("target pieces cannot be joined: " + status.ToString());
    }
    return text;
}

std::optional<TokenId> TranslationTokenizer::tokenToId(std::string_view token) const {
    // The map is keyed by std::string, so the view has to be copied for the lookup.
    auto it = impl_->ids.find(std::string(token));
    if (it == impl_->ids.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Unlike decode, this also gives the text of special ids, so endId() yields "</s>".
std::optional<std::string> TranslationTokenizer::idToToken(TokenId id) const {
    if (id < 0 || id >= TokenId(impl_->pieces.size())) {
        return std::nullopt;
    }
    return impl_->pieces[size_t(id)];
}

size_t TranslationTokenizer::vocabularySize() const {
    return impl_->pieces.size();
}
TokenId TranslationTokenizer::endId() const {
    return impl_->end;
}
TokenId TranslationTokenizer::padId() const {
    return impl_->pad;
}
TokenId TranslationTokenizer::unknownId() const {
    return impl_->unknown;
}

} // namespace platform::tokenizers
