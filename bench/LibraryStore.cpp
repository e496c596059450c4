// The library store on a real disk.
//   Recording: one live record taking 100 rows a second (the clock is the session's own, so the run
//   is as fast as the disk allows); the meta and index flush every 5 s and the note every 30 s come
//   due as they would. Reported: rows per second of wall time and the session's real-time factor.
//   Launch: the store's launch work over 2,000 finished records (load the index, repair, the notes
//   folder check, the purge count). Goal: at most 300 ms on 8 cores.
#include "Murmelo/Library/LibraryStore.h"
#include "MurmeloCore/Library/LibraryCoding.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using murmelo::Date;
using murmelo::LibraryMeta;
using murmelo::LibraryStatus;
using murmelo::LibraryStore;
using murmelo::StoredRow;

fs::path scratch(const std::string& name) {
    auto path = fs::temp_directory_path() / ("bench-library-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

Date start() { return Date(std::chrono::seconds(1714548600)); }

std::unique_ptr<LibraryStore> makeStore(const fs::path& root, const Date* clock) {
    return std::make_unique<LibraryStore>(
        root, std::make_shared<murmelo::PosixFileManager>(), [clock] { return clock ? *clock : start(); },
        murmelo::TimeZone::utc(), nullptr, [](std::string_view) {});
}

void BM_RecordLiveSession(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const int rows = minutes * 60 * 100;
    std::int64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto root = scratch("record");
        Date clock = start();
        auto store = makeStore(root, &clock);
        LibraryMeta meta;
        meta.id = LibraryMeta::makeID(start(), murmelo::TimeZone::utc(), 1);
        meta.title = "Long session";
        meta.startedAt = start();
        state.ResumeTiming();

        store->begin(meta, true);
        for (int i = 0; i < rows; ++i) {
            clock += std::chrono::milliseconds(10);
            const double t = i * 0.01;
            store->append(StoredRow{"r" + std::to_string(i), i % 3 ? "app" : "mic", t, t + 2.5,
                                    "and then we went over the numbers for the next quarter once more", std::nullopt,
                                    std::nullopt},
                          meta.id);
        }
        store->end(meta.id);
        store->close(meta.id);
        written += rows;

        state.PauseTiming();
        store.reset();
        fs::remove_all(root);
        state.ResumeTiming();
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(written), benchmark::Counter::kIsRate);
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(written) / 100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordLiveSession)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 2,000 finished records, each with a small rows file and a note, as a library after months of use.
const fs::path& launchLibrary() {
    static const fs::path root = [] {
        auto root = scratch("launch") / "Library";
        auto encoder = murmelo::LibraryCoding::encoder();
        std::vector<LibraryMeta> index;
        for (int r = 0; r < 2000; ++r) {
            LibraryMeta meta;
            meta.startedAt = start() - std::chrono::hours(2 * r);
            meta.id = LibraryMeta::makeID(meta.startedAt, murmelo::TimeZone::utc(), static_cast<std::uint16_t>(r));
            meta.title = "Meeting " + std::to_string(r);
            meta.app = murmelo::AppRef{"us.zoom.xos", "zoom.us"};
            meta.endedAt = meta.startedAt + std::chrono::minutes(40);
            meta.durationSec = 2400;
            meta.status = LibraryStatus::done;
            meta.rowCount = 3;
            meta.note = murmelo::NoteRef{murmelo::NoteRef::Place::app, meta.title + ".md", std::string(64, 'a'),
                                         *meta.endedAt};
            fs::create_directories(root / "sessions" / meta.id);
            std::ofstream(root / "sessions" / meta.id / "meta.json") << encoder.encode(meta);
            std::ofstream rows(root / "sessions" / meta.id / "rows.jsonl");
            for (int i = 0; i < 3; ++i)
                rows << encoder.encode(StoredRow{"r" + std::to_string(i), "app", i * 3.0, i * 3.0 + 3, "hello there",
                                                 std::nullopt, std::nullopt})
                     << "\n";
            index.push_back(meta);
        }
        std::ofstream(root / "index.json") << encoder.encode(index);
        return root;
    }();
    return root;
}

void BM_LaunchOver2000Records(benchmark::State& state) {
    const auto& root = launchLibrary();
    for (auto _ : state) {
        auto store = makeStore(root, nullptr);
        store->queue().sync([&] {
            store->load();
            benchmark::DoNotOptimize(store->count());
            store->useNotesFolder(std::nullopt, true, false);
            benchmark::DoNotOptimize(store->recoverInterrupted());
            benchmark::DoNotOptimize(store->recoverFiles());
            benchmark::DoNotOptimize(store->purgeCount(3650));
            benchmark::DoNotOptimize(store->list(std::nullopt, 0, 50));
        });
    }
}
BENCHMARK(BM_LaunchOver2000Records)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
