// The translation tokenizer on the committed test translator's files (SentencePiece models trained
// by tools/translation-model) and on damaged copies of them.
#include "Platform/Tokenizers/TranslationTokenizer.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

using platform::tokenizers::TokenId;
using platform::tokenizers::TokenizerError;
using platform::tokenizers::TranslationTokenizer;
namespace fs = std::filesystem;

namespace {

// Built from the source folder given at compile time, so the tests do not depend on the working
// directory.
const fs::path kFixtures = fs::path(MURMELO_SOURCE_DIR) / "tests" / "fixtures" / "translation-model";

TEST(TranslationTokenizer, EncodesSourceTextAndDecodesTargetPieces) {
    auto enRu = TranslationTokenizer::fromFolder(kFixtures / "en-ru");
    auto ruEn = TranslationTokenizer::fromFolder(kFixtures / "ru-en");

    const std::string english = "the old paper through the first earth 17";
    const auto ids = enRu->encode(english);
    // The sentence has eight words, which makes at least eight pieces, and the end token is the
    // ninth.
    ASSERT_GE(ids.size(), 9u);
    EXPECT_EQ(ids.back(), enRu->endId());
    std::string joined;
    // Writing i + 1 < size() leaves out the closing end token.
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
        EXPECT_NE(ids[i], enRu->unknownId());
        joined += *enRu->idToToken(ids[i]);
    }
    // "▁" marks the start of a word in SentencePiece. It takes the place of the space and also
    // stands before the first word.
    EXPECT_EQ(joined, "▁the▁old▁paper▁through▁the▁first▁earth▁17");

    // Russian pieces cut by ru-en's source model, numbered by en-ru's vocabulary, decode through
    // en-ru's target model back to the text.
    const std::string russian = "старый бумага через первый земля 17";
    std::vector<TokenId> target;
    for (TokenId id : ruEn->encode(russian)) {
        // The two vocabularies number the same piece differently, so the id goes to its text in
        // one and back to an id in the other. Both lookups are dereferenced, so the piece has to
        // exist in both.
        target.push_back(*enRu->tokenToId(*ruEn->idToToken(id)));
    }
    EXPECT_EQ(enRu->decode(target), russian);
    // Padding, the end and ids outside the vocabulary are left out.
    target.insert(target.begin(), enRu->padId());
    target.push_back(TokenId(enRu->vocabularySize()) + 5);
    target.push_back(-3);
    EXPECT_EQ(enRu->decode(target), russian);

    const auto unknown = enRu->encode("the 日本 house");
    EXPECT_NE(std::find(unknown.begin(), unknown.end(), enRu->unknownId()), unknown.end());
    // Empty text still gives the end token, so the result is not empty.
    EXPECT_EQ(enRu->encode(""), std::vector<TokenId>{enRu->endId()});
}

TEST(TranslationTokenizer, DamagedFilesAreClearErrors) {
    using Change = std::function<void(const fs::path&)>;
    // Wraps an edit of the parsed vocabulary into a change of the folder. The edit is captured by
    // copy because the returned function runs long after this call has ended.
    auto editVocabulary = [](std::function<void(nlohmann::json&)> edit) {
        return [edit](const fs::path& folder) {
            auto json = nlohmann::json::parse(testsupport::ScratchFolder::read(folder / "vocab.json"));
            edit(json);
            testsupport::ScratchFolder::write(folder / "vocab.json", json.dump());
        };
    };
    const std::vector<std::tuple<std::string, Change, std::string>> cases = {
        {"missing target model", [](const fs::path& f) { fs::remove(f / "target.spm"); }, "target.spm: missing"},
        {"source model not a model", [](const fs::path& f) { testsupport::ScratchFolder::write(f / "source.spm", "junk"); },
         "source.spm: not a SentencePiece model"},
        {"missing vocabulary", [](const fs::path& f) { fs::remove(f / "vocab.json"); }, "vocab.json: missing"},
        {"vocabulary not JSON", [](const fs::path& f) { testsupport::ScratchFolder::write(f / "vocab.json", "[1,"); },
         "vocab.json: not a JSON object"},
        {"id past the end", editVocabulary([](nlohmann::json& j) { j["</s>"] = 100000; }), "outside"},
        {"id given twice", editVocabulary([](nlohmann::json& j) { j["</s>"] = j["<unk>"]; }), "given twice"},
        {"id not a number", editVocabulary([](nlohmann::json& j) { j["</s>"] = "0"; }), "not an integer"},
        {"no pad", editVocabulary([](nlohmann::json& j) {
             // The id is copied before the entry is erased and then given to a made-up piece. The
             // ids stay complete and unique, so the absent "<pad>" is the one thing left to
             // complain about.
             const auto id = j["<pad>"];
             j.erase("<pad>");
             j["▁zzz"] = id;
         }),
         "has no \"<pad>\""},
        {"a piece of the target model missing", editVocabulary([](nlohmann::json& j) {
             // The same exchange for an ordinary piece: the vocabulary remains consistent in
             // itself and fails only when compared with the target model.
             const auto id = j["▁вода"];
             j.erase("▁вода");
             j["▁zzz"] = id;
         }),
         "does not match target.spm"},
    };
    for (const auto& [what, change, expected] : cases) {
        testsupport::ScratchFolder scratch;
        // The changes delete and overwrite files, so each case works on its own copy and the
        // committed fixtures stay as they are.
        fs::copy(kFixtures / "en-ru", scratch.path(), fs::copy_options::recursive);
        change(scratch.path());
        try {
            TranslationTokenizer::fromFolder(scratch.path());
            ADD_FAILURE() << what << ": accepted";
        } catch (const TokenizerError& error) {
            // The case's name is printed along with the message, since the loop would not show
            // which one failed.
            EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << what << ": " << error.what();
        }
    }
}

} // namespace
