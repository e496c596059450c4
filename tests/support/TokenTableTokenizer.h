#pragma once
// A tokenizer over a fixed table of token texts, with the real multilingual special ids: text ids
// are positions in the table, "<|endoftext|>" is 50257 and "<|0.00|>" 50364. Words split the way
// the real tokenizer splits space-separated text: a piece with a leading space, a lone punctuation
// mark (one character) or a special token starts a new word, anything else continues the word
// before (also a special one).
#include "Ondrel/Core/WhisperTokenizer.h"

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

namespace testsupport {

class TokenTableTokenizer final : public ondrel::WhisperTokenizer {
public:
    explicit TokenTableTokenizer(std::vector<std::string> texts) : texts_(std::move(texts)) {}

    std::vector<int64_t> encode(std::string_view text) const override {
        for (size_t i = 0; i < texts_.size(); ++i) {
            if (texts_[i] == text) return {int64_t(i)};
        }
        return {};
    }
    std::string decode(const std::vector<int64_t>& tokens) const override {
        std::string text;
        for (int64_t id : tokens) text += textOf(id);
        return text;
    }
    std::optional<int64_t> convertTokenToId(std::string_view token) const override {
        auto ids = encode(token);
        if (ids.empty()) return std::nullopt;
        return ids.front();
    }
    std::optional<std::string> convertIdToToken(int64_t id) const override { return textOf(id); }
    const ondrel::SpecialTokens& specialTokens() const override { return special_; }
    const std::unordered_set<int64_t>& allLanguageTokens() const override { return languages_; }

    ondrel::WordSplit splitToWordTokens(const std::vector<int64_t>& tokenIds) const override {
        ondrel::WordSplit split;
        for (int64_t id : tokenIds) {
            std::string piece = textOf(id);
            bool startsWord = id >= special_.specialTokenBegin || split.words.empty() ||
                              (!piece.empty() && piece.front() == ' ') || isLonePunctuation(piece);
            if (startsWord) {
                split.words.push_back(piece);
                split.wordTokens.push_back({id});
            } else {
                split.words.back() += piece;
                split.wordTokens.back().push_back(id);
            }
        }
        return split;
    }

    std::string textOf(int64_t id) const {
        if (id >= 0 && size_t(id) < texts_.size()) return texts_[size_t(id)];
        if (id >= special_.timeTokenBegin) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "<|%.2f|>", double(id - special_.timeTokenBegin) * 0.02);
            return buffer;
        }
        if (id == special_.endToken) return "<|endoftext|>";
        if (id >= special_.specialTokenBegin) return "<|special|>";
        return "";
    }

private:
    static bool isLonePunctuation(const std::string& piece) {
        size_t begin = piece.find_first_not_of(' ');
        size_t end = piece.find_last_not_of(' ');
        return begin != std::string::npos && begin == end &&
               std::string_view(".,!?:;\"'()[]{}-").find(piece[begin]) != std::string_view::npos;
    }

    std::vector<std::string> texts_;
    ondrel::SpecialTokens special_{};
    std::unordered_set<int64_t> languages_{};
};

} // namespace testsupport
