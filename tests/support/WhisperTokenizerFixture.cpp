/*
 * Builds a complete byte-level BPE tokenizer document from a small built-in corpus and writes it
 * to a folder. Merges are learnt from the corpus first; then one running counter hands out ids to
 * the byte tokens, the learnt tokens, the filler, the special tokens and the time tokens, in that
 * order. Since each id depends on all that was numbered before it, the order of these steps and of
 * the tables is part of the result. The filler brings the text part to a fixed size, so the
 * special ids do not depend on what the corpus taught.
 */
#include "WhisperTokenizerFixture.h"

#include "Platform/Foundation/Text.h"
#include "Platform/Tokenizers/ByteLevel.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

namespace testsupport {

using platform::foundation::Json;
namespace fs = std::filesystem;

namespace {

// Repetition matters: a pair of symbols is merged only when it occurs at least twice over all
// texts. Editing a text can change the merges learnt and with them the ids of the learnt tokens.
const char* const kCorpus[] = {
    "The quick brown fox jumps over the lazy dog. The dog didn't care, and the fox wasn't tired.",
    "We'll meet at 10:30 tomorrow; I've got 3 questions and they're all about the weather.",
    "Hello world! Hello again, world. This is a test of the tokenizer, and the test is going well.",
    "Thank you for watching. Please subscribe, and see you in the next video.",
    "Zürich, München, Köln: schöne Städte. Ça va très bien, merci beaucoup! Niño, año, señor.",
    "今天天气很好，我们去公园散步吧。我们今天去学校学习中文。你好，世界！",
    "今日はいい天気ですね。私は日本語を勉強しています。ありがとうございます。こんにちは世界。",
    "สวัสดีครับ วันนี้อากาศดีมาก ผมชอบเรียนภาษาไทย ขอบคุณมากครับ",
    "Emoji 😀😀 and 👍 and 🎉🎉🎉 are fun. 😀 again.",
    "Привет, мир! Как дела? Всё хорошо, спасибо.",
};

const std::string kSpace = "\xC4\xA0"; // the byte-level character of a blank

// Cuts a word into its UTF-8 characters, the starting symbols for merging. nextCodePoint moves i
// past one character, so the bytes from start to i are that character.
std::vector<std::string> symbolsOf(const std::string& byteLevelWord) {
    std::vector<std::string> symbols;
    for (size_t i = 0; i < byteLevelWord.size();) {
        const size_t start = i;
        platform::foundation::nextCodePoint(byteLevelWord, i);
        symbols.push_back(byteLevelWord.substr(start, i - start));
    }
    return symbols;
}

struct Learnt {
    std::vector<std::pair<std::string, std::string>> merges;
    std::vector<std::string> tokens; // in id order after the byte tokens
};

// Trains by repeated counting: words are kept as symbol sequences with their number of
// occurrences, and each round joins the most frequent neighbouring pair everywhere. With "l o w"
// twice and "l o t" once, l+o counts 3 and is joined first, then lo+w counts 2, and lo+t with 1
// ends the loop. It stops after maxMerges rounds or when no pair repeats, whichever comes first.
Learnt learnMerges(const std::vector<std::string>& texts, int maxMerges) {
    std::map<std::vector<std::string>, int> words;
    for (const std::string& text : texts) {
        for (std::string_view word : platform::tokenizers::splitWords(text)) {
            ++words[symbolsOf(platform::tokenizers::byteLevelText(word))];
        }
    }
    Learnt learnt;
    std::set<std::string> known;
    for (int m = 0; m < maxMerges; ++m) {
        std::map<std::pair<std::string, std::string>, int> pairs;
        for (const auto& [symbols, count] : words) {
            for (size_t i = 0; i + 1 < symbols.size(); ++i) pairs[{symbols[i], symbols[i + 1]}] += count;
        }
        const std::pair<std::string, std::string>* best = nullptr;
        int bestCount = 1; // only pairs seen at least twice
        // The map is ordered and the comparison strict, so among equally frequent pairs the first
        // in string order wins, and the same texts give the same merges on every run.
        for (const auto& [pair, count] : pairs) {
            if (count > bestCount) {
                best = &pair;
                bestCount = count;
            }
        }
        if (!best) break;
        auto [left, right] = *best;
        learnt.merges.emplace_back(left, right);
        // Different pairs can join to the same text, as a+bc and ab+c do. Both merges are kept,
        // but the token is listed once and so gets one id.
        if (known.insert(left + right).second) learnt.tokens.push_back(left + right);
        std::map<std::vector<std::string>, int> next;
        for (const auto& [symbols, count] : words) {
            std::vector<std::string> merged;
            for (size_t i = 0; i < symbols.size(); ++i) {
                if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                    merged.push_back(left + right);
                    // Steps over the right symbol just consumed, so matches do not overlap: a a a
                    // becomes aa a.
                    ++i;
                } else {
                    merged.push_back(symbols[i]);
                }
            }
            next[merged] += count;
        }
        words = std::move(next);
    }
    return learnt;
}

// Index 75 gives <|1.50|>; the two decimals are kept for whole seconds too, as in <|0.00|>.
std::string timeText(int index) {
    char text[32];
    std::snprintf(text, sizeof text, "<|%.2f|>", index * 0.02);
    return text;
}

} // namespace

// The position of a code decides its id, because document() numbers the codes in this order
// straight after the first two special tokens. "yue" goes last so that the 99 others keep their
// ids with or without it.
std::vector<std::string> WhisperTokenizerFixture::languageCodes(bool withCantonese) {
    std::vector<std::string> codes{
        "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
        "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
        "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
        "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
        "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
        "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su"};
    // A code dropped or added by an edit would shift the id of every token after the languages, so
    // the count is checked before use.
    if (codes.size() != 99) throw std::logic_error("language table must hold 99 codes");
    if (withCantonese) codes.push_back("yue");
    return codes;
}

Json WhisperTokenizerFixture::document(const Options& options) {
    std::vector<std::string> texts(std::begin(kCorpus), std::end(kCorpus));
    texts.insert(texts.end(), options.extraCorpus.begin(), options.extraCorpus.end());
    Learnt learnt = learnMerges(texts, options.maxMerges);

    Json vocab = Json::object();
    int64_t next = 0;
    // Byte tokens in the published order: the printable bytes first, then the others.
    std::vector<char32_t> printableFirst;
    for (char32_t c : platform::tokenizers::byteLevelAlphabet()) if (c < 256) printableFirst.push_back(c);
    for (char32_t c : platform::tokenizers::byteLevelAlphabet()) if (c >= 256) printableFirst.push_back(c);
    for (char32_t c : printableFirst) vocab[platform::foundation::utf8(c)] = next++;
    for (const std::string& token : learnt.tokens) {
        if (!vocab.contains(token)) vocab[token] = next++;
    }

    // The id that the first special token will get. With 50257, <|endoftext|> is 50257,
    // <|startoftranscript|> 50258 and "en" 50259; the compact vocabulary has no filler and starts
    // its special tokens right after the learnt ones.
    int64_t textTokens = next;
    switch (options.vocabulary) {
    case Vocabulary::compact: break;
    case Vocabulary::englishOnly: textTokens = 50256; break;
    case Vocabulary::multilingual:
    case Vocabulary::multilingualV3: textTokens = 50257; break;
    }
    // Filler can only raise the count, so a corpus that has already passed the target size cannot
    // be brought back to the expected special ids.
    if (textTokens < next) throw std::logic_error("fixture corpus learnt too many tokens");
    for (int64_t filler = 0; next < textTokens; ++filler) vocab[kSpace + "filler" + std::to_string(filler)] = next++;

    std::vector<std::pair<std::string, bool>> specials{{"<|endoftext|>", true}, {"<|startoftranscript|>", true}};
    // The extra language moves all later tokens up by one: <|translate|> is 50358 for multilingual
    // and 50359 for multilingualV3, and <|0.00|> is 50364 and 50365.
    for (const std::string& code : languageCodes(options.vocabulary == Vocabulary::multilingualV3)) {
        specials.emplace_back("<|" + code + "|>", true);
    }
    for (const char* text : {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>"}) {
        specials.emplace_back(text, true);
    }
    specials.emplace_back(options.noSpeechToken, true);
    specials.emplace_back("<|notimestamps|>", true);
    // The bound is inclusive: 1501 tokens from <|0.00|> to <|30.00|> in steps of 0.02. They are
    // added tokens, but not marked special.
    for (int t = 0; t <= 1500; ++t) specials.emplace_back(timeText(t), false);

    Json added = Json::array();
    for (const auto& [content, special] : specials) {
        int64_t id = next++;
        // As in published documents, the end-of-text token is in the vocabulary as well.
        if (content == "<|endoftext|>") vocab[content] = id;
        added.push_back({{"id", id},
                         {"content", content},
                         {"single_word", false},
                         {"lstrip", false},
                         {"rstrip", false},
                         {"normalized", false},
                         {"special", special}});
    }

    Json merges = Json::array();
    for (const auto& [left, right] : learnt.merges) {
        if (options.pairMerges) {
            merges.push_back(Json::array({left, right}));
        } else {
            // The blank can serve as separator because byte-level text writes a blank inside a
            // token as a different character.
            merges.push_back(left + " " + right);
        }
    }

    Json byteLevel = {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", true}};
    Json postProcessor = byteLevel;
    if (options.templatePostProcessor) {
        auto special = [](const std::string& id) { return Json{{"SpecialToken", {{"id", id}, {"type_id", 0}}}}; };
        // Finds the id in the finished list of added tokens, so the template follows whichever
        // vocabulary was chosen. This has to run after that list is filled; a name missing from it
        // throws.
        auto entry = [&](const std::string& id) {
            for (const Json& token : added) {
                if (token["content"] == id) return Json{{"id", id}, {"ids", Json::array({token["id"]})}, {"tokens", Json::array({id})}};
            }
            throw std::logic_error("unknown special token " + id);
        };
        // Wraps a single text as start of transcript, no timestamps, the text itself, end of text.
        postProcessor = {
            {"type", "TemplateProcessing"},
            {"single",
             {special("<|startoftranscript|>"), special("<|notimestamps|>"), {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
              special("<|endoftext|>")}},
            {"pair", Json::array()},
            {"special_tokens",
             {{"<|startoftranscript|>", entry("<|startoftranscript|>")},
              {"<|notimestamps|>", entry("<|notimestamps|>")},
              {"<|endoftext|>", entry("<|endoftext|>")}}},
        };
    }

    return Json{
        {"version", "1.0"},
        {"truncation", nullptr},
        {"padding", nullptr},
        {"added_tokens", added},
        {"normalizer", nullptr},
        {"pre_tokenizer", byteLevel},
        {"post_processor", postProcessor},
        {"decoder", byteLevel},
        {"model",
         {{"type", "BPE"},
          {"dropout", nullptr},
          {"unk_token", nullptr},
          {"continuing_subword_prefix", ""},
          {"end_of_word_suffix", ""},
          {"fuse_unk", false},
          {"byte_fallback", false},
          {"vocab", vocab},
          {"merges", merges}}},
    };
}

Json WhisperTokenizerFixture::configDocument() {
    return Json{{"tokenizer_class", "WhisperTokenizer"},
                {"model_max_length", 1024},
                {"bos_token", "<|endoftext|>"},
                {"eos_token", "<|endoftext|>"},
                {"unk_token", "<|endoftext|>"},
                {"errors", "replace"}};
}

fs::path WhisperTokenizerFixture::write(const fs::path& folder, const Options& options) {
    fs::create_directories(folder);
    auto save = [&](const fs::path& file, const Json& json) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << json.dump();
        // Tested after the output, so a file that could not be opened is reported here too:
        // writing to such a stream leaves it failed.
        if (!out) throw std::runtime_error("cannot write " + file.string());
    };
    save(folder / "tokenizer.json", document(options));
    // Without writeConfig a tokenizer_config.json already in the folder stays as it is.
    if (options.writeConfig) save(folder / "tokenizer_config.json", configDocument());
    return folder;
}

} // namespace testsupport
