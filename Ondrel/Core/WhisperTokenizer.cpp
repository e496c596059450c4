/*
 * Wraps a tokenizer, looks up the special ids once at construction and groups token ids into
 * words. splitToWordTokens detects the language of the plain text and picks a splitter; the one
 * for spaced languages starts from the pieces of the Unicode one and merges them. Both keep each
 * id, in its original order, so words and wordTokens run in parallel.
 */
#include "Ondrel/Core/WhisperTokenizer.h"

#include "Ondrel/Core/Constants.h"
#include "Platform/Foundation/Text.h"
#include "Platform/NaturalLanguage/LanguageRecognizer.h"
#include "Platform/Tokenizers/Tokenizer.h"

#include <algorithm>

namespace ondrel {

namespace {

constexpr char32_t kReplacementCharacter = U'\uFFFD';

// A piece of text that is one punctuation character, white space around it aside.
bool isLonePunctuation(std::string_view text) {
    // Works on code points, so a multi-byte mark counts as one character. " ," trims to one
    // character and can qualify; "..." has three and cannot.
    std::u32string chars = platform::foundation::codePoints(text);
    size_t begin = 0, end = chars.size();
    while (begin < end && platform::foundation::isWhitespace(chars[begin])) ++begin;
    while (end > begin && platform::foundation::isWhitespace(chars[end - 1])) --end;
    // The length test must come first: for empty or blank text, begin has reached the end and
    // chars[begin] would be out of range.
    return end - begin == 1 && platform::foundation::isPunctuation(chars[begin]);
}

} // namespace

// Gives text such as ["a", "b"], and [] for an empty prompt. An id without a token shows as an
// empty pair of quotes, so positions still match the prompt.
std::string promptText(const WhisperTokenizer& tokenizer, const std::vector<int64_t>& prompt) {
    std::string text = "[";
    for (size_t i = 0; i < prompt.size(); ++i) {
        if (i > 0) text += ", ";
        text += '"';
        text += tokenizer.convertIdToToken(prompt[i]).value_or("");
        text += '"';
    }
    return text + "]";
}

WhisperTokenizerWrapper::WhisperTokenizerWrapper(std::shared_ptr<const platform::tokenizers::Tokenizer> tokenizer,
                                                 std::optional<std::filesystem::path> tokenizerFolder)
    : tokenizer_(std::move(tokenizer)), tokenizerFolder_(std::move(tokenizerFolder)) {
    // Uses the member because the parameter has already been moved from. The pointer must not be
    // null. A token missing from the vocabulary takes the given fallback, such as 50362 for
    // "<|nospeech|>".
    auto id = [&](std::string_view text, int64_t fallback) { return tokenizer_->tokenToId(text).value_or(fallback); };
    specialTokens_ = SpecialTokens(id("<|endoftext|>", 50257), id("<|en|>", 50259), id("<|nospeech|>", 50362),
                                   id("<|notimestamps|>", 50363), id("<|endoftext|>", 50257),
                                   id("<|startofprev|>", 50361), id("<|startoftranscript|>", 50258),
                                   id("<|0.00|>", 50364), id("<|transcribe|>", 50359), id("<|translate|>", 50358),
                                   id(" ", 220));
    // Runs after specialTokens_ is set, because the filter reads specialTokenBegin. Languages the
    // vocabulary lacks are skipped, as are ids not above that limit.
    for (const auto& [name, code] : Constants::languages()) {
        auto token = tokenizer_->tokenToId("<|" + code + "|>");
        if (token && *token > specialTokens_.specialTokenBegin) allLanguageTokens_.insert(*token);
    }
}

std::vector<int64_t> WhisperTokenizerWrapper::encode(std::string_view text) const { return tokenizer_->encode(text); }

std::string WhisperTokenizerWrapper::decode(const std::vector<int64_t>& tokens) const {
    return tokenizer_->decode(tokens);
}

std::optional<int64_t> WhisperTokenizerWrapper::convertTokenToId(std::string_view token) const {
    return tokenizer_->tokenToId(token);
}

std::optional<std::string> WhisperTokenizerWrapper::convertIdToToken(int64_t id) const {
    return tokenizer_->idToToken(id);
}

// Languages usually written without spaces between words, listed as bare primary subtags because
// splitToWordTokens compares only that part.
const std::vector<std::string>& WhisperTokenizerWrapper::unicodeSplitLanguages() {
    static const std::vector<std::string> languages{"zh", "ja", "th", "lo", "my", "yue"};
    return languages;
}

WordSplit WhisperTokenizerWrapper::splitToWordTokens(const std::vector<int64_t>& tokenIds) const {
    // Special ids are left out for language detection only, so that their markers do not count as
    // text. The splitters below receive the full list.
    std::vector<int64_t> textTokens;
    std::copy_if(tokenIds.begin(), tokenIds.end(), std::back_inserter(textTokens),
                 [&](int64_t id) { return id < specialTokens_.specialTokenBegin; });
    platform::naturallanguage::LanguageRecognizer recognizer;
    recognizer.processString(decode(textTokens));
    // Compared by primary subtag: the recognizer may answer "zh-Hant" or "ja-JP".
    if (auto language = recognizer.dominantLanguage()) {
        const auto& unicodeLanguages = unicodeSplitLanguages();
        std::string primary = platform::naturallanguage::primaryLanguageSubtag(*language);
        if (std::find(unicodeLanguages.begin(), unicodeLanguages.end(), primary) != unicodeLanguages.end()) {
            return splitTokensOnUnicode(tokenIds);
        }
    }
    // Also the path taken when no language is recognized, for example with no text ids at all.
    return splitTokensOnSpaces(tokenIds);
}

WordSplit WhisperTokenizerWrapper::splitTokensOnUnicode(const std::vector<int64_t>& tokens) const {
    // The reference for telling a real replacement character from an unfinished one;
    // closedCharacters gives the current piece's offset in it.
    const std::u32string fullText = platform::foundation::codePoints(decode(tokens));
    WordSplit split;
    std::vector<int64_t> current;
    size_t closedCharacters = 0; // characters of the pieces closed so far
    auto close = [&](const std::string& text, size_t characters) {
        split.words.push_back(text);
        split.wordTokens.push_back(std::move(current));
        // A moved-from vector has no guaranteed contents, so it is cleared before the next piece.
        current.clear();
        closedCharacters += characters;
    };
    // If one character is spread over two ids, the first alone decodes to a replacement character
    // and stays open; with the second the character is whole, and both ids close as one piece.
    for (int64_t token : tokens) {
        current.push_back(token);
        std::string decoded = decode(current);
        std::u32string chars = platform::foundation::codePoints(decoded);
        size_t replacement = chars.find(kReplacementCharacter);
        // A replacement character that the full text also has at that place is part of the text;
        // otherwise the piece ends inside a multi-byte character and takes the next id.
        if (replacement == std::u32string::npos ||
            (closedCharacters + replacement < fullText.size() &&
             fullText[closedCharacters + replacement] == kReplacementCharacter)) {
            close(decoded, chars.size());
        }
    }
    // The ids of a character cut off at the end still make a word, so that no id is lost.
    if (!current.empty()) {
        std::string decoded = decode(current);
        // The count can be 0 because nothing reads closedCharacters after this.
        close(decoded, 0);
    }
    return split;
}

// Joins pieces into words: " Hel", "lo", " world", "!" becomes " Hello", " world", "!", with the
// ids of the first two pieces joined in the same way.
WordSplit WhisperTokenizerWrapper::splitTokensOnSpaces(const std::vector<int64_t>& tokens) const {
    WordSplit pieces = splitTokensOnUnicode(tokens);
    WordSplit split;
    if (pieces.words.empty() || pieces.wordTokens.empty()) return split;
    const size_t count = std::min(pieces.words.size(), pieces.wordTokens.size());
    for (size_t i = 0; i < count; ++i) {
        const std::string& piece = pieces.words[i];
        const std::vector<int64_t>& ids = pieces.wordTokens[i];
        bool special = !ids.empty() && ids.front() >= specialTokens_.specialTokenBegin;
        bool withSpace = !piece.empty() && piece.front() == ' ';
        // A special id, a leading space or a lone punctuation mark starts a new word. The first
        // piece does so in any case, which guarantees that back() below has an element.
        if (special || withSpace || isLonePunctuation(piece) || split.words.empty()) {
            split.words.push_back(piece);
            split.wordTokens.push_back(ids);
        } else {
            split.words.back() += piece;
            split.wordTokens.back().insert(split.wordTokens.back().end(), ids.begin(), ids.end());
        }
    }
    return split;
}

} // namespace ondrel
