// Encode and decode throughput of the byte-level BPE tokenizer.
//
// Uses the tokenizer in $MURMELO_TOKENIZER_FOLDER when set (a folder holding "tokenizer.json"),
// otherwise writes the test fixture's Whisper-size tokenizer (51865 ids) to a temporary folder.
#include "Platform/Tokenizers/Tokenizer.h"

#include "support/WhisperTokenizerFixture.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

using platform::tokenizers::Tokenizer;
using platform::tokenizers::TokenId;

// A folder of this process, removed at exit.
const std::filesystem::path& benchFolder() {
    static const struct Folder {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("murmelo-bench-tokenizer-" + std::to_string(::getpid()));
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } folder;
    return folder.path;
}

const Tokenizer& tokenizer() {
    static std::shared_ptr<const Tokenizer> shared = [] {
        if (const char* folder = std::getenv("MURMELO_TOKENIZER_FOLDER"); folder && *folder) {
            return Tokenizer::fromFolder(folder);
        }
        testsupport::WhisperTokenizerFixture::Options options;
        options.vocabulary = testsupport::WhisperTokenizerFixture::Vocabulary::multilingual;
        auto folder = benchFolder();
        return Tokenizer::fromFolder(testsupport::WhisperTokenizerFixture::write(folder, options));
    }();
    return *shared;
}

// About 64 KiB of text from a small word list (English words with numbers between them, or Chinese
// without blanks, which the pattern keeps as long words that bypass the word cache).
std::string text(bool cjk) {
    const char* english[] = {" the", " quick", " brown", " fox", " jumps", " over", " lazy", " dog", " and", " we",
                             "'ll", " meet", " at", " noon", ",", " thanks", "!", " weather", " tokenizer", "."};
    const char* chinese[] = {"我们", "今天", "天气", "很好", "公园", "散步", "学习", "中文", "，", "。", "世界", "你好"};
    std::string out;
    uint32_t state = 12345;
    while (out.size() < 65536) {
        state = state * 1103515245u + 12345u;
        if (cjk) {
            out += chinese[(state >> 16) % std::size(chinese)];
        } else {
            out += english[(state >> 16) % std::size(english)];
            if ((state >> 8) % 7 == 0) out += std::to_string(state % 10000);
        }
    }
    return out;
}

void encode(benchmark::State& state, bool cjk) {
    const Tokenizer& t = tokenizer();
    const std::string input = text(cjk);
    size_t tokens = 0;
    for (auto _ : state) {
        auto ids = t.encode(input, false);
        tokens = ids.size();
        benchmark::DoNotOptimize(ids.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
    state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens * state.iterations()), benchmark::Counter::kIsRate);
}

void decode(benchmark::State& state, bool cjk) {
    const Tokenizer& t = tokenizer();
    const std::string input = text(cjk);
    const std::vector<TokenId> ids = t.encode(input, false);
    for (auto _ : state) {
        std::string out = t.decode(ids);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
    state.counters["tokens/s"] =
        benchmark::Counter(static_cast<double>(ids.size() * state.iterations()), benchmark::Counter::kIsRate);
}

// The folder the tokenizer above was read from.
std::filesystem::path sourceFolder() {
    tokenizer();
    const char* folder = std::getenv("MURMELO_TOKENIZER_FOLDER");
    return folder && *folder ? std::filesystem::path(folder) : benchFolder();
}

void loadDocument(benchmark::State& state) {
    const auto folder = sourceFolder();
    for (auto _ : state) benchmark::DoNotOptimize(Tokenizer::fromFolder(folder).get());
}

// Reading and parsing "tokenizer.json" alone, without building the tables.
void readDocument(benchmark::State& state) {
    const auto folder = sourceFolder();
    for (auto _ : state) benchmark::DoNotOptimize(platform::tokenizers::readTokenizerData(folder).json.get());
}

} // namespace

BENCHMARK_CAPTURE(encode, english, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode, chinese, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, english, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, chinese, true)->Unit(benchmark::kMillisecond);
BENCHMARK(loadDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(readDocument)->Unit(benchmark::kMillisecond);
