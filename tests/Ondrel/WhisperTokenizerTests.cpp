#include "Ondrel/Core/WhisperTokenizer.h"

#include "Platform/Foundation/Text.h"
#include "Platform/Tokenizers/ByteLevel.h"
#include "Platform/Tokenizers/Tokenizer.h"
#include "support/ScratchFolder.h"
#include "support/WhisperTokenizerFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace fs = std::filesystem;
using ondrel::SpecialTokens;
using ondrel::WhisperTokenizerWrapper;
using ondrel::WordSplit;
using platform::foundation::Json;
using testsupport::WhisperTokenizerFixture;
using Vocabulary = WhisperTokenizerFixture::Vocabulary;

namespace {

std::shared_ptr<const platform::tokenizers::Tokenizer> buildFrom(const Json& document, const std::string& name) {
    static const testsupport::ScratchFolder scratch;
    fs::path folder = scratch / name;
    fs::create_directories(folder);
    std::ofstream(folder / "tokenizer.json", std::ios::trunc) << document.dump();
    return platform::tokenizers::Tokenizer::fromFolder(folder);
}

const WhisperTokenizerWrapper& fixture(Vocabulary vocabulary = Vocabulary::compact) {
    static std::map<Vocabulary, std::unique_ptr<WhisperTokenizerWrapper>> wrappers;
    auto& slot = wrappers[vocabulary];
    if (!slot) {
        WhisperTokenizerFixture::Options options;
        options.vocabulary = vocabulary;
        auto tokenizer = buildFrom(WhisperTokenizerFixture::document(options), std::to_string(static_cast<int>(vocabulary)));
        slot = std::make_unique<WhisperTokenizerWrapper>(tokenizer, fs::path("/models/tokenizer"));
    }
    return *slot;
}

std::vector<int64_t> concat(const std::vector<std::vector<int64_t>>& groups) {
    std::vector<int64_t> all;
    for (const auto& group : groups) all.insert(all.end(), group.begin(), group.end());
    return all;
}

int64_t byteToken(const WhisperTokenizerWrapper& tokenizer, uint8_t byte) {
    return *tokenizer.convertTokenToId(platform::foundation::utf8(platform::tokenizers::byteLevelAlphabet()[byte]));
}

[[maybe_unused]] std::vector<int64_t> byteTokens(const WhisperTokenizerWrapper& tokenizer, std::string_view bytes) {
    std::vector<int64_t> ids;
    for (char b : bytes) ids.push_back(byteToken(tokenizer, static_cast<uint8_t>(b)));
    return ids;
}

} // namespace

TEST(WhisperTokenizer, ResolvesSpecialTokensOfTheRealVocabularies) {
    struct Case {
        Vocabulary vocabulary;
        SpecialTokens expected;
        size_t languages;
    };
    const std::vector<Case> cases = {
        {Vocabulary::multilingual, SpecialTokens(50257, 50259, 50362, 50363, 50257, 50361, 50258, 50364, 50359, 50358, 220), 99},
        {Vocabulary::englishOnly, SpecialTokens(50256, 50258, 50361, 50362, 50256, 50360, 50257, 50363, 50358, 50357, 220), 99},
        {Vocabulary::multilingualV3, SpecialTokens(50257, 50259, 50363, 50364, 50257, 50362, 50258, 50365, 50360, 50359, 220), 100},
    };
    for (const Case& c : cases) {
        const auto& tokenizer = fixture(c.vocabulary);
        EXPECT_EQ(tokenizer.specialTokens(), c.expected) << static_cast<int>(c.vocabulary);
        EXPECT_EQ(tokenizer.allLanguageTokens().size(), c.languages);
        EXPECT_TRUE(tokenizer.allLanguageTokens().count(*tokenizer.convertTokenToId("<|en|>")));
        EXPECT_TRUE(tokenizer.allLanguageTokens().count(*tokenizer.convertTokenToId("<|su|>")));
        EXPECT_FALSE(tokenizer.allLanguageTokens().count(c.expected.transcribeToken));
        EXPECT_EQ(tokenizer.tokenizerFolder(), fs::path("/models/tokenizer"));
    }
    EXPECT_TRUE(fixture(Vocabulary::multilingualV3).allLanguageTokens().count(50358)); // <|yue|>
    EXPECT_EQ(fixture(Vocabulary::multilingual).convertTokenToId("<|yue|>"), std::nullopt);
}

TEST(WhisperTokenizer, FallsBackForMissingSpecialTokens) {
    // An older document: "<|nocaptions|>" instead of "<|nospeech|>", and the end-of-text token moved
    // past every language token.
    WhisperTokenizerFixture::Options options;
    options.noSpeechToken = "<|nocaptions|>";
    Json document = WhisperTokenizerFixture::document(options);
    int64_t lastId = 0;
    for (const Json& token : document["added_tokens"]) lastId = std::max(lastId, token["id"].get<int64_t>());
    int64_t oldEnd = document["model"]["vocab"]["<|endoftext|>"].get<int64_t>();
    document["model"]["vocab"].erase("<|endoftext|>");
    document["model"]["vocab"]["\xC4\xA0placeholder"] = oldEnd;
    document["added_tokens"][0]["id"] = lastId + 1;
    // Drop the start-of-previous token.
    for (auto it = document["added_tokens"].begin(); it != document["added_tokens"].end(); ++it) {
        if ((*it)["content"] == "<|startofprev|>") {
            document["added_tokens"].erase(it);
            break;
        }
    }
    WhisperTokenizerWrapper tokenizer(buildFrom(document, "fallbacks"), std::nullopt);
    const SpecialTokens& s = tokenizer.specialTokens();
    EXPECT_EQ(s.endToken, lastId + 1);
    EXPECT_EQ(s.specialTokenBegin, lastId + 1);
    EXPECT_EQ(s.noSpeechToken, 50362);
    EXPECT_EQ(s.startOfPreviousToken, 50361);
    EXPECT_EQ(s.whitespaceToken, 220);
    // Every language token now lies below the first special token.
    EXPECT_TRUE(tokenizer.allLanguageTokens().empty());
    EXPECT_EQ(tokenizer.tokenizerFolder(), std::nullopt);
}

TEST(WhisperTokenizer, ForwardsEncodingDecodingAndLookups) {
    const auto& tokenizer = fixture(Vocabulary::multilingual);
    const std::string text = " Grüße aus Zürich — 你好，世界! 🎉";
    std::vector<int64_t> ids = tokenizer.encode(text);
    EXPECT_EQ(tokenizer.decode(ids), text);
    EXPECT_EQ(tokenizer.convertIdToToken(50359), "<|transcribe|>");
    EXPECT_EQ(tokenizer.convertTokenToId("<|notimestamps|>"), 50363);
    EXPECT_EQ(tokenizer.convertIdToToken(99999), std::nullopt);
    EXPECT_EQ(tokenizer.convertTokenToId("<|xx|>"), std::nullopt);
}

TEST(WhisperTokenizer, SplitsWordsByLanguage) {
    const auto& tokenizer = fixture();
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // Spaced languages split at leading blanks and lone punctuation; Chinese, Japanese and Thai at
    // each run of ids that decodes to whole characters: one fixture token, the three byte tokens of
    // a character the fixture never learnt, or a token ending inside a character with the ids that
    // complete it ("去公園").
    const std::vector<Case> cases = {
        {" Hello world, this is a test of the tokenizer.",
         {" Hello", " world", ",", " this", " is", " a", " test", " of", " the", " tokenizer", "."}},
        {" I didn't see the dog's ball.", {" I", " didn't", " see", " the", " dog", "'s", " ball", "."}},
        {"我们今天去公园散步。猫和狗都很可爱。",
         {"我们", "今天", "去公园散", "步", "。", "猫", "和", "狗", "都", "很", "可", "爱", "。"}},
        {"這是繁體中文的句子，我們今天去公園。", // answered as "zh-Hant"
         {"這", "是", "繁", "體", "中文", "的", "句", "子", "，", "我", "們", "今天", "去公園", "。"}},
        {"今日はいい天気ですね。猫が好きです。",
         {"今", "日", "は", "い", "い", "天気で", "す", "ね", "。", "猫", "が", "好", "き", "で", "す", "。"}},
        {"สวัสดีครับ วันนี้อากาศดีมาก",
         {"สว", "ั", "สด", "ี", "คร", "ั", "บ", " ว", "ั", "น", "น", "ี", "้", "อ", "าก", "าศ", "ด", "ี", "มาก"}},
    };
    for (const Case& c : cases) {
        std::vector<int64_t> ids = tokenizer.encode(c.text);
        WordSplit split = tokenizer.splitToWordTokens(ids);
        EXPECT_EQ(split.words, c.words) << c.text;
        ASSERT_EQ(split.words.size(), split.wordTokens.size());
        EXPECT_EQ(concat(split.wordTokens), ids) << c.text;
        for (size_t i = 0; i < split.words.size(); ++i) EXPECT_EQ(split.words[i], tokenizer.decode(split.wordTokens[i]));
    }
}

TEST(WhisperTokenizer, SpaceSplitEdgeCases) {
    const auto& tokenizer = fixture();
    const SpecialTokens& s = tokenizer.specialTokens();
    auto id = [&](const std::string& token) { return *tokenizer.convertTokenToId(token); };
    const int64_t the = id("\xC4\xA0the"), fox = id("\xC4\xA0" "fox"), comma = id(","), letter = id("s");
    const int64_t space = byteToken(tokenizer, ' '), time0 = s.timeTokenBegin, time1 = *tokenizer.convertTokenToId("<|1.00|>");
    struct Case {
        std::string name;
        std::vector<int64_t> ids;
        std::vector<std::string> words;
        std::vector<std::vector<int64_t>> groups;
    };
    const std::vector<Case> cases = {
        {"letter joins the word before the comma", {the, comma, fox, letter}, {" the", ",", " foxs"}, {{the}, {comma}, {fox, letter}}},
        {"first piece without a blank", {id("h"), id("i"), the}, {"hi", " the"}, {{id("h"), id("i")}, {the}}},
        {"a timestamp starts its own word", {id("a"), id("b"), time0, the}, {"ab", "<|0.00|>", " the"}, {{id("a"), id("b")}, {time0}, {the}}},
        {"a lone blank takes the letter", {space, id("x")}, {" x"}, {{space, id("x")}}},
        {"special tokens around text",
         {s.startOfTranscriptToken, s.englishToken, s.transcribeToken, time0, the, fox, time1, s.endToken},
         {"<|startoftranscript|>", "<|en|>", "<|transcribe|>", "<|0.00|>", " the", " fox", "<|1.00|>", "<|endoftext|>"},
         {{s.startOfTranscriptToken}, {s.englishToken}, {s.transcribeToken}, {time0}, {the}, {fox}, {time1}, {s.endToken}}},
        {"one id of a broken character", {byteToken(tokenizer, 0xE4)}, {"\uFFFD"}, {{byteToken(tokenizer, 0xE4)}}},
        {"empty", {}, {}, {}},
    };
    for (const Case& c : cases) {
        WordSplit split = tokenizer.splitToWordTokens(c.ids);
        EXPECT_EQ(split.words, c.words) << c.name;
        EXPECT_EQ(split.wordTokens, c.groups) << c.name;
    }
}

TEST(WhisperTokenizer, UnicodeSplitKeepsEveryId) {
    const auto& tokenizer = fixture();
    const std::vector<int64_t> cat = byteTokens(tokenizer, "猫");
    const std::vector<int64_t> sentence = tokenizer.encode("我们今天去公园散步。");

    // A character spread over several ids at the start is one word.
    std::vector<int64_t> ids = cat;
    ids.insert(ids.end(), sentence.begin(), sentence.end());
    WordSplit split = tokenizer.splitToWordTokens(ids);
    ASSERT_FALSE(split.words.empty());
    EXPECT_EQ(split.words.front(), "猫");
    EXPECT_EQ(split.wordTokens.front(), cat);

    // A character cut off at the end still leaves its ids in the groups.
    ids = sentence;
    ids.push_back(cat[0]);
    ids.push_back(cat[1]);
    split = tokenizer.splitToWordTokens(ids);
    EXPECT_EQ(concat(split.wordTokens), ids);
    ASSERT_EQ(split.words.size(), split.wordTokens.size());
    EXPECT_EQ(split.words.back(), "\uFFFD");
    EXPECT_EQ(split.wordTokens.back(), std::vector<int64_t>{cat[1]});
}
