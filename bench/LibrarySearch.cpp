// The library page's search over 2,000 records of 300 rows each: the first query (every record's
// document built: paragraphs grouped and folded) and the queries after it, answered from the cache.
// The rows come from memory, so the first query's figure leaves out reading the rows files.
#include "MurmeloCore/Library/LibrarySearch.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using murmelo::LibrarySearch;
using murmelo::StoredRow;

constexpr int kRecords = 2000;
// Also passed to the search as each record's row count, so it has to match the number of rows the
// builder pushes.
constexpr int kRows = 300;

struct Record {
    std::string id;
    std::string title;
    std::vector<StoredRow> rows;
};

// Built on the first call and kept for the whole process, so every benchmark searches the same
// records.
const std::vector<Record>& library() {
    static const std::vector<Record> records = [] {
        const std::vector<std::string> vocabulary = {
            "the", "budget", "meeting", "we", "should", "review", "plan", "next", "quarter", "team", "café",
            "résumé", "naïve", "and", "to", "of", "a", "in", "is", "that", "for", "it", "with", "as", "on",
            "бюджет", "встреча", "команда", "план", "следующий", "квартал", "и", "в", "на", "что", "это",
            "Straße", "über", "déjà", "vu", "project", "deadline", "customer", "release", "version", "question",
        };
        // The fixed seed gives the same text on every run of one build, which keeps timings and
        // hit counts comparable.
        std::mt19937 random(7);
        std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
        std::uniform_int_distribution<int> length(6, 16);
        std::vector<Record> out;
        out.reserve(kRecords);
        for (int r = 0; r < kRecords; ++r) {
            Record record;
            char id[32];
            // The decimal counter alone makes the id unique; record 255 becomes
            // "20240501-000255-00ff".
            std::snprintf(id, sizeof id, "20240501-%06d-%04x", r, r & 0xFFFF);
            record.id = id;
            record.title = "Record " + std::to_string(r) + " " + vocabulary[pick(random)];
            double t = 0;
            for (int i = 0; i < kRows; ++i) {
                std::string text;
                for (int w = length(random); w > 0; --w) text += (text.empty() ? " " : " ") + vocabulary[pick(random)];
                // Only the last row of the last record gets this word, which is not in the
                // vocabulary, so the rare-word query has one place to find it.
                if (r == kRecords - 1 && i == kRows - 1) text += " zanzibar";
                const double end = t + 3.0;
                record.rows.push_back(StoredRow{"r" + std::to_string(i), i % 3 ? "app" : "mic", t, end, text,
                                                std::nullopt, std::nullopt});
                // Row 0 ends at 3.0 and row 1 starts at 8.0; row 1 ends at 11.0 and row 2 starts
                // at 11.5.
                t = end + (i % 7 == 0 ? 5.0 : 0.5);
            }
            out.push_back(std::move(record));
        }
        return out;
    }();
    return records;
}

// What the store's list does for the page: one hit per record.
std::size_t answer(LibrarySearch& search, const std::string& query) {
    const auto words = LibrarySearch::words(query);
    std::size_t hits = 0;
    for (const Record& record : library()) {
        // The lambda returns the rows by value, so each time it is called a copy of 300 rows
        // counts towards the measured time.
        const auto hit = search.hit(record.id, record.title, kRows, words, [&] { return record.rows; });
        if (hit) ++hits;
    }
    return hits;
}

void BM_FirstQuery(benchmark::State& state) {
    // Builds the records before the timed loop; otherwise the first iteration would include
    // generating them.
    library();
    for (auto _ : state) {
        // A new object per iteration starts with nothing cached. Its destruction falls inside the
        // timing too.
        LibrarySearch search;
        benchmark::DoNotOptimize(answer(search, "budget"));
    }
}
BENCHMARK(BM_FirstQuery)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CachedQuery(benchmark::State& state, std::string query) {
    static LibrarySearch search;
    // Both statics are shared by every capture below, so the warm-up pass runs once, before
    // whichever capture comes first, and outside its timed loop.
    static const bool warm = (answer(search, "warm-up"), true);
    benchmark::DoNotOptimize(warm);
    std::size_t hits = 0;
    // Assigned rather than summed, so the counter shows the hits of one query whatever the
    // iteration count.
    for (auto _ : state) hits = answer(search, query);
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK_CAPTURE(BM_CachedQuery, common_word, std::string("budget"))->Unit(benchmark::kMillisecond);
// The records hold "café", so a match needs both case and accent folded.
BENCHMARK_CAPTURE(BM_CachedQuery, folded_word, std::string("CAFE"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CachedQuery, cyrillic_word, std::string("Встреча"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CachedQuery, two_words, std::string("deadline customer"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CachedQuery, rare_word, std::string("zanzibar"))->Unit(benchmark::kMillisecond);
// In neither the vocabulary nor the titles.
BENCHMARK_CAPTURE(BM_CachedQuery, no_match, std::string("xylophone"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CachedQuery, one_letter, std::string("q"))->Unit(benchmark::kMillisecond);

} // namespace
