// A recording process killed with SIGKILL at random moments: every relaunch recovers a readable
// library whose rows are a prefix of what was written, holding every row the child had accepted.
#include "StoreFixture.h"

#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

constexpr int kRows = 3000;

// The child: a live record and a file record growing side by side, with a clock that moves 0.1 s a
// row so that flushes, notes and progress saves all happen. After each accepted live row it tells
// the parent its number.
[[noreturn]] void record(const fs::path& root, int ackFd) {
    Date clock = at(0);
    LibraryStore store(root, std::make_shared<murmelo::PosixFileManager>(), [&] { return clock; },
                       murmelo::TimeZone::utc(), nullptr, [](std::string_view) {});
    auto live = StoreFixture::record(StoreFixture::idAt(0, 1), 0);
    auto file = StoreFixture::record(StoreFixture::idAt(0, 2), 0, LibraryStatus::queued, LibraryMeta::Kind::file);
    store.queue().sync([&] {
        store.begin(live, true);
        store.begin(file, true);
    });
    for (int i = 0; i < kRows; ++i) {
        clock += std::chrono::milliseconds(100);
        store.queue().sync([&] {
            store.append(StoreFixture::row("row " + std::to_string(i), i * 0.1, i * 0.1 + 0.1), live.id);
            if (i % 25 == 0) {
                store.append(StoreFixture::row("file " + std::to_string(i / 25), i * 0.1, i * 0.1 + 1), file.id);
                store.setProgress(file.id, i * 0.1 + 1, false);
            }
        });
        if (::write(ackFd, &i, sizeof i) != sizeof i) ::_exit(3);
    }
    store.queue().sync([&] {
        store.end(live.id);
        store.close(live.id);
        store.endFile(file.id, LibraryStatus::done);
    });
    ::_exit(0);
}

void expectPrefix(const std::vector<StoredRow>& rows, const std::string& word) {
    for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].text, word + " " + std::to_string(i));
}

} // namespace

TEST(StoreCrash, EveryKillLeavesARecoverableLibraryThatKeepsAcceptedRows) {
    ScratchFolder scratch;
    std::mt19937 random(20261213);
    int completed = 0;
    for (int run = 0; run < 40; ++run) {
        auto root = scratch / ("run" + std::to_string(run));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            record(root, fds[1]);
        }
        ::close(fds[1]);
        ::usleep(std::uniform_int_distribution<int>(0, 200000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        completed += WIFEXITED(status) && WEXITSTATUS(status) == 0;
        int acked = -1, n;
        while (::read(fds[0], &n, sizeof n) == sizeof n) acked = n;
        ::close(fds[0]);

        // The next launch.
        std::vector<std::string> logs;
        LibraryStore store(root, std::make_shared<murmelo::PosixFileManager>(), [] { return at(1e6); },
                           murmelo::TimeZone::utc(), nullptr, [&](std::string_view l) { logs.emplace_back(l); });
        auto all = store.queue().syncResult([&] {
            store.load();
            store.recoverInterrupted();
            store.recoverFiles();
            return store.all();
        });
        for (const auto& meta : all) EXPECT_FALSE(LibraryStore::isBusy(meta.status)) << run;
        if (fs::exists(root / "index.json")) {
            auto index = murmelo::LibraryCoding::decoder().decode<std::vector<LibraryMeta>>(
                ScratchFolder::read(root / "index.json"));
            EXPECT_EQ(index, all) << run;
        }
        auto liveRows = store.queue().syncResult([&] { return store.rows(StoreFixture::idAt(0, 1)); });
        auto fileRows = store.queue().syncResult([&] { return store.rows(StoreFixture::idAt(0, 2)); });
        expectPrefix(liveRows, "row");
        expectPrefix(fileRows, "file");
        EXPECT_GE(static_cast<int>(liveRows.size()), acked + 1) << run;
        if (!liveRows.empty()) {
            auto meta = store.queue().syncResult([&] { return store.meta(StoreFixture::idAt(0, 1)); });
            ASSERT_TRUE(meta) << run;
            EXPECT_EQ(meta->rowCount, static_cast<std::int64_t>(liveRows.size())) << run;
        }
    }
    // Not a goal, a sanity check of the set-up: most runs die mid-recording.
    EXPECT_LT(completed, 40);
}
