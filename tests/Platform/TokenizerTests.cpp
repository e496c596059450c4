/*
 * Takes the byte-level tokenizer from splitting text into words, through encoding, decoding and
 * lookups, to loading its documents and encoding from several threads. The documents come from
 * WhisperTokenizerFixture. Tests of normal behavior share tokenizers that are built once per set
 * of options and cached, while tests of loading alter a copy of the good document, write it to a
 * folder of its own and build from there. Refusals are checked by their message as well as by
 * their type, because the message has to lead a user to the damaged file and entry.
 */
#include "Platform/Foundation/Text.h"
#include "Platform/Tokenizers/ByteLevel.h"
#include "Platform/Tokenizers/Tokenizer.h"
#include "support/ScratchFolder.h"
#include "support/WhisperTokenizerFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using platform::foundation::Json;
using platform::tokenizers::splitWords;
using platform::tokenizers::Tokenizer;
using platform::tokenizers::TokenizerError;
using platform::tokenizers::TokenId;
using testsupport::WhisperTokenizerFixture;

namespace {

// Files written by the tests of this program, removed at exit.
const fs::path& scratchRoot() {
    static const testsupport::ScratchFolder folder;
    return folder.path();
}

// Gives the running test an empty folder at root / test name / name. It asks GoogleTest for the
// current test, so it must be called from inside one. A second call with the same name in the same
// test wipes what the first one held.
fs::path scratchFolder(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path folder = scratchRoot() / info->name() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The stream is flushed and closed on return, so a reader can open the file straight after. Binary
// mode keeps line ends as given.
void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// Builds a tokenizer for the options once and then hands out the same one. The map has no lock, so
// call this from the test's main thread.
std::shared_ptr<const Tokenizer> fixtureTokenizer(const WhisperTokenizerFixture::Options& options = {}) {
    static std::map<std::string, std::shared_ptr<const Tokenizer>> cache;
    // Every option that changes the document must show in the key, or two different fixtures would
    // share one tokenizer. Pair merges with the template post-processor give a key ending in "pt",
    // neither of them one ending in "s-".
    std::string key = std::to_string(static_cast<int>(options.vocabulary)) + (options.pairMerges ? "p" : "s") +
                      (options.templatePostProcessor ? "t" : "-");
    // A new key starts with a null slot. If building throws, the slot stays null and the next call
    // tries again.
    auto& slot = cache[key];
    if (!slot) {
        fs::path folder = scratchRoot() / "fixtures" / key;
        slot = Tokenizer::fromFolder(WhisperTokenizerFixture::write(folder, options));
    }
    return slot;
}

std::vector<std::string> bytesOf(const std::vector<std::string_view>& words) {
    return {words.begin(), words.end()};
}

} // namespace

TEST(TokenizerSplit, FollowsTheGpt2Pattern) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // A run of blanks before a word gives up its last space to that word, so "a  b" becomes "a", "
    // ", " b". A newline or tab cannot join a word: in "a \n\nb" the last newline stands alone.
    // Blanks at the end of the text stay in one piece. Contractions match in lower case, which is
    // why "It'S" falls into three words.
    const std::vector<Case> cases = {
        {"Hello world", {"Hello", " world"}},
        {"I'm sure we'll see they're fine, I've said he'd go; don't", {"I", "'m", " sure", " we", "'ll", " see", " they", "'re", " fine", ",", " I", "'ve", " said", " he", "'d", " go", ";", " don", "'t"}},
        {"It'S", {"It", "'", "S"}},
        {"a  b", {"a", " ", " b"}},
        {"a \n\nb", {"a", " \n", "\n", "b"}},
        {"\t\tx", {"\t", "\t", "x"}},
        {"trailing   ", {"trailing", "   "}},
        {" 12.5% of 2024", {" 12", ".", "5", "%", " of", " 2024"}},
        {"123abc", {"123", "abc"}},
        {"hello!!! ?", {"hello", "!!!", " ?"}},
        {"我们今天 去公园", {"我们今天", " 去公园"}},
        {"I \u2764\uFE0F \U0001F355!", {"I", " \u2764\uFE0F", " \U0001F355!"}},
        {"Zürich\u3000Köln", {"Zürich", "\u3000", "Köln"}},
        {" ", {" "}},
        {"", {}},
    };
    // The words are views into c.text, which outlives the comparison.
    for (const Case& c : cases) EXPECT_EQ(bytesOf(splitWords(c.text)), c.words) << c.text;
}

TEST(Tokenizer, RoundTripsTextThroughEncodeAndDecode) {
    const std::vector<std::string> texts = {
        "Hello world, this is a test of the tokenizer.",
        " The quick brown fox didn't jump at 10:30!",
        "Zürich, Ça va, Niño — naïve café",
        "我们今天去公园散步。猫和狗都很可爱。",
        "今日はいい天気ですね。カタカナとひらがな。",
        "สวัสดีครับ ขอบคุณมาก",
        "Emoji: 😀 👍🏽 👨‍👩‍👧 🇩🇪 and 🎉",
        "Привет, мир!",
        "tabs\tand\nnew lines\r\n  and spaces   ",
        "control \x01\x7f bytes",
        "<|en|> literal text around <|endoftext|> tokens",
        "",
    };
    // The round trip must be exact, down to control bytes, runs of blanks and text that spells a
    // special token, since decode() keeps special tokens unless told otherwise.
    for (bool pairs : {false, true}) {
        WhisperTokenizerFixture::Options options;
        options.pairMerges = pairs;
        auto tokenizer = fixtureTokenizer(options);
        for (const std::string& text : texts) {
            std::vector<TokenId> ids = tokenizer->encode(text);
            EXPECT_EQ(tokenizer->decode(ids), text) << text;
        }
    }
    // Both merge forms describe the same tokenizer.
    WhisperTokenizerFixture::Options pairOptions;
    pairOptions.pairMerges = true;
    for (const std::string& text : texts) {
        // Equal round trips would not show a difference in merging, so the ids themselves are
        // compared here.
        EXPECT_EQ(fixtureTokenizer()->encode(text), fixtureTokenizer(pairOptions)->encode(text)) << text;
    }
}

TEST(Tokenizer, AppliesMergesAndAddedTokens) {
    auto tokenizer = fixtureTokenizer();
    // " the" is frequent in the fixture's corpus and became one token; an unseen pair of letters
    // stays as two byte tokens.
    auto the = tokenizer->encode(" the");
    ASSERT_EQ(the.size(), 1u);
    // The two bytes C4 A0 are "Ġ", the character that stands for a space in the byte-level
    // vocabulary.
    EXPECT_EQ(tokenizer->idToToken(the[0]), "\xC4\xA0the");
    EXPECT_EQ(tokenizer->encode("qz").size(), 2u);
    // Each byte of an unseen character is its own token.
    EXPECT_EQ(tokenizer->encode("\xE9\xBE\x8D").size(), 3u); // 龍

    TokenId endOfText = *tokenizer->tokenToId("<|endoftext|>");
    TokenId english = *tokenizer->tokenToId("<|en|>");
    // Added tokens are found in the raw text before it is split into words, so three ids come out
    // although nothing separates the markers from " the".
    std::vector<TokenId> ids = tokenizer->encode("<|en|> the<|endoftext|>");
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], english);
    EXPECT_EQ(ids[1], the[0]);
    EXPECT_EQ(ids.back(), endOfText);
    EXPECT_TRUE(tokenizer->isSpecial(endOfText));
    // The <| |> spelling does not make a token special: this one has the same form and is not
    // flagged.
    EXPECT_FALSE(tokenizer->isSpecial(*tokenizer->tokenToId("<|0.00|>")));
    EXPECT_EQ(tokenizer->decode(ids, /*skipSpecialTokens=*/true), " the");
}

TEST(Tokenizer, TemplatePostProcessorWrapsEncodedText) {
    WhisperTokenizerFixture::Options options;
    options.templatePostProcessor = true;
    auto tokenizer = fixtureTokenizer(options);
    std::vector<TokenId> ids = tokenizer->encode(" hello");
    std::vector<TokenId> plain = tokenizer->encode(" hello", /*addSpecialTokens=*/false);
    // The template puts two tokens in front and one behind. Encoding adds them by default, and
    // passing false leaves the bare text.
    ASSERT_EQ(ids.size(), plain.size() + 3);
    // tokenToId() returns an optional; an empty one equals no id, so a token missing from the
    // fixture fails the check rather than passing by chance.
    EXPECT_EQ(ids[0], tokenizer->tokenToId("<|startoftranscript|>"));
    EXPECT_EQ(ids[1], tokenizer->tokenToId("<|notimestamps|>"));
    EXPECT_EQ(ids.back(), tokenizer->tokenToId("<|endoftext|>"));
    EXPECT_EQ(tokenizer->decode(ids), "<|startoftranscript|><|notimestamps|> hello<|endoftext|>");
}

TEST(Tokenizer, DecodesBrokenCharactersAsReplacementCharacters) {
    auto tokenizer = fixtureTokenizer();
    // Finds the token of a single byte: the alphabet maps the byte to a printable character, whose
    // UTF-8 form is the token's text. This lets the cases below build byte sequences that no valid
    // text would encode to.
    auto byteId = [&](uint8_t b) {
        return *tokenizer->tokenToId(platform::foundation::utf8(platform::tokenizers::byteLevelAlphabet()[b]));
    };
    struct Case {
        std::vector<TokenId> ids;
        std::string text;
    };
    // A cut character counts as one error however many of its bytes are there, so E4 B8 gives one
    // replacement character, as does F0 9F before "b". FF, C0 and AF cannot begin a character, so
    // they give one each, three in all.
    const std::vector<Case> cases = {
        {{byteId(0xE4), byteId(0xB8)}, "\uFFFD"},                     // first two bytes of 中
        {{byteId(0xE4), byteId(0xB8), byteId(0xAD)}, "中"},
        {{byteId(0xAD)}, "\uFFFD"},                                   // a lone continuation byte
        {{byteId('a'), byteId(0xF0), byteId(0x9F), byteId('b')}, "a\uFFFDb"}, // cut emoji inside text
        {{byteId(0xFF), byteId(0xC0), byteId(0xAF)}, "\uFFFD\uFFFD\uFFFD"},
        {{byteId('a'), -1, 1 << 30, byteId('b')}, "ab"},              // unknown ids are skipped
    };
    for (const Case& c : cases) {
        std::string text = tokenizer->decode(c.ids);
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(platform::foundation::isValidUtf8(text));
    }
}

TEST(Tokenizer, LooksUpTokensAndIds) {
    WhisperTokenizerFixture::Options options;
    // This vocabulary has the full size, so fixed ids can be checked. They run from 0 to 51864:
    // "<|30.00|>" holds the last one, and 51865 is the first to be refused.
    options.vocabulary = WhisperTokenizerFixture::Vocabulary::multilingual;
    auto tokenizer = fixtureTokenizer(options);
    EXPECT_EQ(tokenizer->vocabularySize(), 51865u);
    EXPECT_EQ(tokenizer->tokenToId("<|endoftext|>"), 50257);
    EXPECT_EQ(tokenizer->tokenToId("<|startoftranscript|>"), 50258);
    EXPECT_EQ(tokenizer->tokenToId("<|30.00|>"), 51864);
    EXPECT_EQ(tokenizer->idToToken(50259), "<|en|>");
    EXPECT_EQ(tokenizer->idToToken(0), "!");
    EXPECT_EQ(tokenizer->tokenToId("not a token"), std::nullopt);
    EXPECT_EQ(tokenizer->tokenToId(" "), std::nullopt); // a blank is written "Ġ" in the vocabulary
    EXPECT_EQ(tokenizer->idToToken(-1), std::nullopt);
    EXPECT_EQ(tokenizer->idToToken(51865), std::nullopt);
}

TEST(Tokenizer, RejectsBrokenDocumentsNamingTheFile) {
    struct Case {
        std::string name;
        std::function<void(Json&)> mutate;
        std::string message;
    };
    // The written return type matters: without it the lambda would return a copy, and assigning to
    // the result would leave the document unchanged.
    auto firstMerge = [](Json& d) -> Json& { return d["model"]["merges"][0]; };
    // Each case breaks one thing and names a piece of the message it must cause. "missing byte"
    // removes "!", whose code is 33, hence "no token for byte 33". "decoder" sets the field to
    // null, which has to count as missing. In "added id" the index in the message points at the
    // damaged entry.
    const std::vector<Case> cases = {
        {"model type", [](Json& d) { d["model"]["type"] = "WordPiece"; }, "model type \"WordPiece\" is not supported"},
        {"no type", [](Json& d) { d["model"].erase("type"); }, "missing field \"model.type\""},
        {"no vocab", [](Json& d) { d["model"].erase("vocab"); }, "missing field \"model.vocab\""},
        {"no merges", [](Json& d) { d["model"].erase("merges"); }, "missing field \"model.merges\""},
        {"no model", [](Json& d) { d.erase("model"); }, "missing field \"model\""},
        {"no added tokens", [](Json& d) { d.erase("added_tokens"); }, "missing field \"added_tokens\""},
        {"shared id", [](Json& d) { d["model"]["vocab"]["\xC4\xA0the"] = 0; }, "inconsistent vocabulary: id 0"},
        {"negative id", [](Json& d) { d["model"]["vocab"]["x"] = -4; }, "is not a valid token id"},
        {"missing byte", [](Json& d) { d["model"]["vocab"].erase("!"); }, "no token for byte 33"},
        {"merge of unknown", [&](Json& d) { firstMerge(d) = "qq zz"; }, "uses a token that is not in the vocabulary"},
        {"merge shape", [&](Json& d) { firstMerge(d) = "single"; }, "is not two tokens"},
        {"added id clash", [](Json& d) { d["added_tokens"][0]["id"] = 3; }, "inconsistent vocabulary"},
        {"added id", [](Json& d) { d["added_tokens"][1].erase("id"); }, "missing field \"added_tokens[1].id\""},
        {"pre-tokenizer", [](Json& d) { d["pre_tokenizer"] = {{"type", "Metaspace"}}; }, "pre-tokenizer \"Metaspace\""},
        {"decoder", [](Json& d) { d["decoder"] = nullptr; }, "missing field \"decoder\""},
        {"normalizer", [](Json& d) { d["normalizer"] = {{"type", "NFC"}}; }, "normalizer \"NFC\""},
        {"post-processor", [](Json& d) { d["post_processor"] = {{"type", "BertProcessing"}}; }, "\"BertProcessing\""},
    };
    const Json good = WhisperTokenizerFixture::document();
    for (const Case& c : cases) {
        fs::path folder = scratchFolder(c.name);
        // The change is made to a fresh copy, so damage does not carry over to the next case.
        Json document = good;
        c.mutate(document);
        writeText(folder / "tokenizer.json", document.dump());
        try {
            Tokenizer::fromFolder(folder);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const TokenizerError& e) {
            std::string message = e.what();
            EXPECT_NE(message.find((folder / "tokenizer.json").string()), std::string::npos) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
        }
    }
}

// Ids index dense tables: one far beyond the document's entries is refused before anything is
// sized by it (an id of 10^8 once cost gigabytes).
TEST(Tokenizer, RefusesIdsFarBeyondItsEntries) {
    const Json good = WhisperTokenizerFixture::document();
    const int64_t vocabulary = int64_t(good["model"]["vocab"].size());
    // The bound for added tokens is twice all entries. With 100 words and 10 added tokens, id 219
    // is accepted and 220 refused.
    const int64_t entries = vocabulary + int64_t(good["added_tokens"].size());
    struct Case {
        std::string name;
        std::function<void(Json&)> mutate;
        bool accepted;
    };
    // Changing the id of an existing entry leaves the number of entries alone, so the bound worked
    // out above still holds for the altered document.
    auto lastAdded = [](Json& d) -> Json& { return d["added_tokens"][d["added_tokens"].size() - 1]; };
    // The last case adds an entry, which moves the vocabulary's own bound to 2 * (vocabulary + 1),
    // exactly the id it uses. With 100 words and 10 added tokens that is 202: refused, although
    // twice all 111 entries would be 222.
    const std::vector<Case> cases = {
        {"added 10^8", [&](Json& d) { lastAdded(d)["id"] = 100000000; }, false},
        {"added 10^9", [&](Json& d) { lastAdded(d)["id"] = 1000000000; }, false},
        {"added 2^31-1", [&](Json& d) { lastAdded(d)["id"] = 2147483647; }, false},
        {"added at the bound", [&](Json& d) { lastAdded(d)["id"] = 2 * entries; }, false},
        {"added below the bound", [&](Json& d) { lastAdded(d)["id"] = 2 * entries - 1; }, true},
        {"vocabulary 10^8", [](Json& d) { d["model"]["vocab"]["zz"] = 100000000; }, false},
        // Bounded by the vocabulary's own entries, though the added tokens would allow it.
        {"vocabulary past its own entries", [&](Json& d) { d["model"]["vocab"]["zz"] = 2 * vocabulary + 2; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = scratchFolder(c.name);
        Json document = good;
        c.mutate(document);
        writeText(folder / "tokenizer.json", document.dump());
        try {
            auto tokenizer = Tokenizer::fromFolder(folder);
            EXPECT_TRUE(c.accepted) << "no error";
        } catch (const TokenizerError& e) {
            EXPECT_FALSE(c.accepted) << e.what();
            const std::string message = e.what();
            // rfind() with position 0 looks at the start of the message alone, so this checks that
            // the message begins with the whole prefix.
            EXPECT_EQ(message.rfind("Invalid tokenizer file " + (folder / "tokenizer.json").string() + ": inconsistent vocabulary: id ", 0), 0u)
                << message;
            EXPECT_NE(message.find("ids its entries allow"), std::string::npos) << message;
        }
    }
}

TEST(Tokenizer, ReadsTheFolderDocuments) {
    fs::path folder = scratchFolder("docs");
    // An empty folder separates the two documents: the tokenizer data is required and its absence
    // throws, while the configuration is optional and its absence gives an empty result.
    EXPECT_THROW(platform::tokenizers::readTokenizerData(folder), TokenizerError);
    EXPECT_EQ(platform::tokenizers::readTokenizerConfig(folder), std::nullopt);

    // Cutting the text after 500 characters leaves its braces open, so the parser has to fail.
    writeText(folder / "tokenizer.json", WhisperTokenizerFixture::document().dump().substr(0, 500));
    try {
        platform::tokenizers::readTokenizerData(folder);
        ADD_FAILURE() << "truncated document read";
    } catch (const TokenizerError& e) {
        EXPECT_NE(std::string(e.what()).find((folder / "tokenizer.json").string() + ": not valid JSON"), std::string::npos)
            << e.what();
    }

    // This is valid JSON but not an object. A file that is there and unusable is an error, unlike
    // one that is absent.
    writeText(folder / "tokenizer_config.json", "[1, 2]");
    EXPECT_THROW(platform::tokenizers::readTokenizerConfig(folder), TokenizerError);
    writeText(folder / "tokenizer_config.json", WhisperTokenizerFixture::configDocument().dump());
    auto config = platform::tokenizers::readTokenizerConfig(folder);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->path, folder / "tokenizer_config.json");

    // Without a configuration the data document alone builds.
    writeText(folder / "tokenizer.json", WhisperTokenizerFixture::document().dump());
    auto tokenizer = Tokenizer::build(std::nullopt, platform::tokenizers::readTokenizerData(folder));
    EXPECT_EQ(tokenizer->source(), folder / "tokenizer.json");
}

// The folder reader keeps "model.vocab" out of the tree; what it builds, and how it refuses, is
// what the whole tree gives. The texts hold what a tree cannot: repeated keys, in the vocabulary
// and around it.
TEST(Tokenizer, BuildsTheSameFromTheFolderReaderAsFromTheTree) {
    const std::string good = WhisperTokenizerFixture::document().dump();
    // The edits below search for this exact text without checking that they found it; a different
    // spacing in the dump would make replace() throw in all of them.
    ASSERT_NE(good.find("\"vocab\":{"), std::string::npos);
    // Replaces the first match. Entries added this way stand in front of the original ones, so for
    // a repeated key such as "!" the original value is read last.
    auto edit = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // In "model twice", substr(1) drops the opening brace so that the good document continues an
    // object that already has a "model". "vocab array" and "empty vocab" rename the real
    // vocabulary to "old", which leaves the odd value as the one vocabulary. The huge id is 2^64 -
    // 1, too large for a signed 64-bit number.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"as written", good},
        {"text repeated, same id", edit("\"vocab\":{", "\"vocab\":{\"!\":0,")},
        {"text repeated, other id", edit("\"vocab\":{", "\"vocab\":{\"!\":7,")},
        {"text repeated, id clash", edit("\"vocab\":{", "\"vocab\":{\"zz\":3,\"zz\":4,")},
        {"string id", edit("\"vocab\":{", "\"vocab\":{\"zz\":\"4\",")},
        {"float id", edit("\"vocab\":{", "\"vocab\":{\"zz\":4.0,")},
        {"huge id", edit("\"vocab\":{", "\"vocab\":{\"zz\":18446744073709551615,")},
        {"nested value", edit("\"vocab\":{", "\"vocab\":{\"zz\":{\"a\":[1,{\"b\":2}]},")},
        {"vocab twice", edit("\"vocab\":{", "\"vocab\":[1,{\"a\":2}],\"vocab\":{")},
        {"vocab array", edit("\"vocab\":{", "\"vocab\":[1,{\"a\":2}],\"old\":{")},
        {"model twice", "{\"model\":{\"type\":\"BPE\",\"vocab\":{\"a\":0}}," + good.substr(1)},
        {"vocab elsewhere", edit("\"vocab\":{", "\"extra\":{\"vocab\":{\"q\":1}},\"vocab\":{")},
        {"empty vocab", edit("\"vocab\":{", "\"vocab\":{},\"old\":{")},
    };
    // Turns a build into text that two readers can be compared by: each id with its token and
    // flag, the id found again from that token, and the ids of a sample sentence. Id 0 with the
    // token "!" gives the lines "0=!" and "0"; an id without a token shows "-".
    auto describe = [](const std::function<std::shared_ptr<const Tokenizer>()>& build) {
        std::string out;
        try {
            auto tokenizer = build();
            for (TokenId id = 0; id < TokenId(tokenizer->vocabularySize()); ++id) {
                auto token = tokenizer->idToToken(id);
                out += std::to_string(id) + (tokenizer->isSpecial(id) ? "s" : "") + "=" + token.value_or("-") + "\n";
                if (token) out += std::to_string(tokenizer->tokenToId(*token).value_or(-1)) + "\n";
            }
            for (TokenId id : tokenizer->encode("Hello world, <|endoftext|> the fox 12!")) out += std::to_string(id) + " ";
        } catch (const TokenizerError& e) {
            // Assigned, not appended, so a refusal is described by its message alone.
            out = std::string("error: ") + e.what();
        }
        return out;
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        fs::path folder = scratchFolder(name);
        writeText(folder / "tokenizer.json", text);
        const fs::path file = folder / "tokenizer.json";
        const std::string fromReader = describe([&] { return Tokenizer::build(std::nullopt, platform::tokenizers::readTokenizerData(folder)); });
        const std::string fromTree = describe([&] {
            // The tree carries the same path as the file, because error messages name it and would
            // differ otherwise.
            return Tokenizer::build(std::nullopt, {file, std::make_shared<const Json>(Json::parse(text))});
        });
        EXPECT_EQ(fromReader, fromTree);
        // Two equal errors would satisfy the comparison above, so the unaltered document must also
        // be shown to build.
        if (name == "as written") {
            EXPECT_EQ(fromReader.rfind("error", 0), std::string::npos) << fromReader;
        }
    }
}

TEST(Tokenizer, EncodesFromSeveralThreadsAtOnce) {
    auto tokenizer = fixtureTokenizer();
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) texts.push_back(" w" + std::to_string(i * 7919) + "x the fox 今天 " + std::to_string(i));
    // Words the threads meet for the first time, so that they fill the word cache concurrently.
    std::vector<std::vector<std::vector<TokenId>>> results(4, std::vector<std::vector<TokenId>>(texts.size()));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < texts.size(); ++i) {
                // 31 and 300 share no factor, so a thread visits all texts once, in an order
                // shifted by its number: thread 0 goes 0, 31, 62 and thread 1 goes 17, 48, 79.
                size_t k = (i * 31 + t * 17) % texts.size();
                results[t][k] = tokenizer->encode(texts[k]);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (size_t k = 0; k < texts.size(); ++k) {
        // Computed after the join, so the threads and not this loop are the first to meet the
        // words.
        std::vector<TokenId> expected = tokenizer->encode(texts[k]);
        for (const auto& result : results) ASSERT_EQ(result[k], expected) << texts[k];
        EXPECT_EQ(tokenizer->decode(expected), texts[k]);
    }
}
