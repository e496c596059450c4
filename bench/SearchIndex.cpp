// The desktop search index on a real disk.
//   Index: 2,000 records of 300 rows each (about 18 kB of text a record), written in requests of 50
//   items, as the library's full indexing at launch or when search is switched on does it. Goal: at
//   most 5 s on 8 cores (it runs on the indexer's own queue, off the main thread).
//   Query: one word against that index. Goal: under 10 ms.
#include "Platform/Search/SearchIndex.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::search::SearchableItem;

constexpr int records = 2000;
constexpr int rowsPerRecord = 300;

fs::path scratch() {
    auto path = fs::temp_directory_path() / ("bench-search-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

std::vector<SearchableItem> library() {
    static const std::vector<std::string> words = {"budget", "review", "quarter", "plan", "team", "release", "customer",
                                                   "meeting", "design", "numbers", "agreed", "follow", "next", "week"};
    std::mt19937 random(7);
    std::vector<SearchableItem> items;
    for (int r = 0; r < records; ++r) {
        SearchableItem item;
        item.id = "20240501-0730" + std::to_string(10 + r % 50) + "-" + std::to_string(1000 + r);
        item.domain = "live";
        item.title = "Weekly sync " + std::to_string(r);
        item.displayName = item.title;
        item.contentDescription = "Zoom · Wed, 1 May 2024, 07:30 · 42 min";
        for (int row = 0; row < rowsPerRecord; ++row) {
            for (int w = 0; w < 10; ++w) item.textContent += words[random() % words.size()] + " ";
            if (row % 4 == 3) item.textContent += "\n\n";
        }
        item.keywords = {"Zoom", "transcript", "расшифровка"};
        items.push_back(std::move(item));
    }
    return items;
}

void IndexTwoThousandRecords(benchmark::State& state) {
    const auto items = library();
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = scratch();
        auto index = platform::search::openSqliteIndex(folder, "app.murmelo.library");
        state.ResumeTiming();
        for (std::size_t i = 0; i < items.size(); i += 50) {
            std::vector<SearchableItem> batch(items.begin() + static_cast<std::ptrdiff_t>(i),
                                              items.begin() + static_cast<std::ptrdiff_t>(std::min(i + 50, items.size())));
            if (index->indexItems(batch)) state.SkipWithError("index failed");
        }
        state.PauseTiming();
        index.reset();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(IndexTwoThousandRecords)->Unit(benchmark::kMillisecond)->Iterations(2);

void QueryOneWord(benchmark::State& state) {
    const auto folder = scratch();
    auto index = platform::search::openSqliteIndex(folder, "app.murmelo.library");
    const auto items = library();
    for (std::size_t i = 0; i < items.size(); i += 50)
        index->indexItems({items.begin() + static_cast<std::ptrdiff_t>(i),
                           items.begin() + static_cast<std::ptrdiff_t>(std::min(i + 50, items.size()))});
    for (auto _ : state) benchmark::DoNotOptimize(index->query("budget", 20));
    index.reset();
    fs::remove_all(folder);
}
BENCHMARK(QueryOneWord)->Unit(benchmark::kMillisecond);

} // namespace
