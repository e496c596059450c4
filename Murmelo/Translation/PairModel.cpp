/*
 * Locates a pair's model folder, checks that it looks converted, and wraps it as a translation
 * engine. engine() returns a factory that holds only the path; calling the factory loads the model
 * and tokenizer, and the engine it returns reuses them for each batch.
 */
#include "Murmelo/Translation/PairModel.h"

#include "Platform/ML/runtime/stages/TranslatorModel.h"
#include "Platform/Tokenizers/TranslationTokenizer.h"

namespace murmelo {

namespace fs = std::filesystem;
namespace rt = platform::ml::runtime;

fs::path PairModel::folder(const fs::path& modelsFolder, const TranslationCatalogue::Pair& pair) {
    return modelsFolder / "translation" / pair.folderName();
}

bool PairModel::installed(const fs::path& folder) {
    // With an error code, a folder that is absent or unreadable gives false instead of an
    // exception.
    std::error_code error;
    return fs::is_directory(folder / rt::kTranslatorStageFolder, error) &&
           fs::exists(folder / platform::tokenizers::kPieceVocabularyFile, error);
}

TranslationHost::EngineFactory PairModel::engine(fs::path folder) {
    return [folder = std::move(folder)]() -> TranslationHost::Engine {
        auto translator = rt::loadTranslatorFolder(folder);
        auto tokenizer = platform::tokenizers::TranslationTokenizer::fromFolder(folder);
        const int beams = rt::translatorBeams(folder);
        return [translator, tokenizer, beams](const std::vector<TranslationRow>& rows, std::stop_token stop) {
            // A limit of zero or less turns the cutting below off.
            const int positions = translator->dimensions().positions;
            const int end = int(tokenizer->endId());
            std::vector<std::vector<int>> ids;
            for (const auto& row : rows) {
                auto tokens = tokenizer->encode(row.text);
                std::vector<int> line(tokens.begin(), tokens.end());
                // A row longer than the model reads is cut, its end token kept.
                if (positions > 0 && line.size() > size_t(positions)) {
                    // With 512 positions, a row of 600 tokens keeps its first 512, and the last of
                    // those is overwritten by the end id.
                    line.resize(size_t(positions));
                    line.back() = end;
                }
                ids.push_back(std::move(line));
            }
            const auto out = translator->translate(ids, {.beams = beams}, stop);
            std::vector<TranslationAnswer> answers;
            // Outputs are matched to rows by index, so each answer carries the id of the row it
            // came from. The double bound keeps both lookups in range if the counts differ.
            for (size_t i = 0; i < out.size() && i < rows.size(); ++i) {
                std::vector<platform::tokenizers::TokenId> wide(out[i].begin(), out[i].end());
                answers.push_back({rows[i].id, tokenizer->decode(wide)});
            }
            return answers;
        };
    };
}

} // namespace murmelo
