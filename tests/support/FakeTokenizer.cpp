/*
 * Builds the fixture tokenizer through a temporary folder, keeps one per vocabulary for the life
 * of the process, and works out token ids and vocabulary sizes for tests.
 */
#include "FakeTokenizer.h"

#include "Ondrel/Core/WhisperTokenizer.h"
#include "Platform/Tokenizers/Tokenizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>

#include <unistd.h>

namespace testsupport {

// The lock is held during the build, so two threads never write the same folder at once. If
// building throws, the slot stays null and the next call tries again.
std::shared_ptr<ondrel::WhisperTokenizer> fakeTokenizer(WhisperTokenizerVocabulary vocabulary) {
    static std::mutex mutex;
    static std::map<WhisperTokenizerVocabulary, std::shared_ptr<ondrel::WhisperTokenizer>> built;
    std::lock_guard lock(mutex);
    auto& slot = built[vocabulary];
    if (!slot) {
        // The process id keeps test processes running in parallel out of each other's files.
        auto folder = std::filesystem::path(::testing::TempDir()) / ("murmelo-fake-tokenizer-" + std::to_string(::getpid())) /
                      std::to_string(static_cast<int>(vocabulary));
        writeFakeTokenizer(folder, vocabulary);
        slot = std::make_shared<ondrel::WhisperTokenizerWrapper>(platform::tokenizers::Tokenizer::fromFolder(folder), folder);
        // Built in memory: the files are not needed any more.
        std::error_code ignored;
        std::filesystem::remove_all(folder.parent_path(), ignored);
    }
    return slot;
}

int64_t vocabularySize(const ondrel::WhisperTokenizer& tokenizer) {
    if (auto* wrapper = dynamic_cast<const ondrel::WhisperTokenizerWrapper*>(&tokenizer)) return int64_t(wrapper->tokenizer()->vocabularySize());
    // Other implementations offer no size here, so it is counted: 0.00 to 30.00 in steps of 0.02
    // makes 1501 time tokens, the last in the vocabulary.
    return tokenizer.specialTokens().timeTokenBegin + 1501;
}

int64_t languageToken(const ondrel::WhisperTokenizer& tokenizer, std::string_view code) {
    auto id = tokenizer.convertTokenToId("<|" + std::string(code) + "|>");
    if (!id) throw std::out_of_range("no language token for " + std::string(code));
    return *id;
}

int64_t timeToken(const ondrel::WhisperTokenizer& tokenizer, double seconds) {
    // Rounding absorbs a quotient just below a whole number, which a cast would cut to the token
    // before. 1.0 s gives timeTokenBegin + 50.
    return tokenizer.specialTokens().timeTokenBegin + int64_t(std::lround(seconds / 0.02));
}

std::vector<int64_t> textTokens(const ondrel::WhisperTokenizer& tokenizer, std::string_view text) { return tokenizer.encode(text); }

std::filesystem::path writeFakeTokenizer(const std::filesystem::path& folder, WhisperTokenizerVocabulary vocabulary) {
    WhisperTokenizerOptions options;
    options.vocabulary = vocabulary;
    return WhisperTokenizerFixture::write(folder, options);
}

} // namespace testsupport
