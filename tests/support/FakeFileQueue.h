/*
 * Lets file queue code run without threads or real time. Posted and spawned work waits in two
 * queues that run() drains on the caller's thread, and advance() moves uptime from one due timer
 * to the next, draining the queues after each tick. The library keeps records, rows and progress
 * under the same id and logs its main steps in calls, so a test can check the order as well as the
 * result.
 */
#pragma once
// Doubles for the file queue: a deterministic loop (main-thread work, worker work run on the test's
// thread when the test lets it, repeating timers on a clock the test moves), a library of file
// records in memory that keeps rows as the real one does, and an idle inhibitor that counts.
#include "Murmelo/Files/FileQueue.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class FakeLoop {
public:
    void post(std::function<void()> work) { main_.push_back(std::move(work)); }
    void spawn(std::function<void()> work) { workers_.push_back(std::move(work)); }

    // The entry and the returned handle share one flag. Destroying the handle only clears it, so a
    // tick may drop its own timer while advance() is using the entry, and a handle may outlive the
    // loop. The period must be above 0, or advance() would fire the same moment forever.
    std::unique_ptr<murmelo::FileQueue::Timer> every(double seconds, std::function<void()> tick) {
        auto alive = std::make_shared<bool>(true);
        timers_.push_back({seconds, uptime + seconds, std::move(tick), alive});
        struct Handle : murmelo::FileQueue::Timer {
            std::shared_ptr<bool> alive;
            ~Handle() override { *alive = false; }
        };
        auto handle = std::make_unique<Handle>();
        handle->alive = alive;
        return handle;
    }

    // Runs main-thread work and, unless held, worker work, until nothing is left.
    void run() {
        while (true) {
            // Main-thread work goes first and is checked again after each item, so what a worker
            // posts runs before the next worker starts.
            if (!main_.empty()) {
                auto work = std::move(main_.front());
                main_.pop_front();
                work();
            } else if (!holdWorkers && !workers_.empty()) {
                auto work = std::move(workers_.front());
                workers_.pop_front();
                work();
            } else {
                return;
            }
        }
    }

    // Main-thread work only: the main thread catching up while a worker is busy.
    void runMain() {
        while (!main_.empty()) {
            auto work = std::move(main_.front());
            main_.pop_front();
            work();
        }
    }

    // Moves the clock, firing due timers in time order, with everything they cause run in between.
    void advance(double seconds) {
        const double until = uptime + seconds;
        run();
        while (true) {
            Entry* due = nullptr;
            for (auto& t : timers_) {
                // The strict comparison lets the timer created first win when two are due
                // together.
                if (*t.alive && t.next <= until && (!due || t.next < due->next)) due = &t;
            }
            if (!due) break;
            uptime = due->next;
            // With a period of 2 made at 1000, advance(5) fires at 1002 and 1004, leaves next at
            // 1006 and ends with uptime 1005.
            due->next += due->period;
            // Copied because the tick may call every(), which can reallocate timers_ and leave due
            // dangling.
            auto tick = due->tick;
            tick();
            run();
        }
        uptime = until;
        std::erase_if(timers_, [](const Entry& t) { return !*t.alive; });
    }

    size_t liveTimers() const {
        return size_t(std::count_if(timers_.begin(), timers_.end(), [](const Entry& t) { return *t.alive; }));
    }
    size_t waitingWorkers() const { return workers_.size(); }

    double uptime = 1000;
    bool holdWorkers = false;

private:
    struct Entry {
        double period;
        double next;
        std::function<void()> tick;
        std::shared_ptr<bool> alive;
    };
    std::deque<std::function<void()>> main_;
    std::deque<std::function<void()>> workers_;
    std::vector<Entry> timers_;
};

class FakeFileLibrary final : public murmelo::FileQueueLibrary {
public:
    std::string beginFile(const murmelo::FileRef& file, const std::string& title, const std::vector<std::string>& languages) override {
        murmelo::LibraryMeta meta;
        // next grows with each call and keeps ids distinct: the first two are 20261213-040010-1000
        // and 20261213-040011-1001.
        meta.id = "20261213-0400" + std::to_string(10 + records.size()) + "-" + std::to_string(1000 + next++);
        meta.kind = murmelo::LibraryMeta::Kind::file;
        meta.title = title;
        meta.file = file;
        meta.languages = languages;
        meta.status = murmelo::LibraryStatus::queued;
        meta.progressSec = 0;
        meta.startedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1765598400 + next));
        records.insert(records.begin(), meta); // newest first
        rows[meta.id];
        calls.push_back("begin " + meta.id);
        return meta.id;
    }
    int64_t continueFile(const std::string& id) override {
        calls.push_back("continue " + id);
        auto* meta = find(id);
        if (!meta) return 0;
        const double progress = meta->progressSec.value_or(0);
        auto& kept = rows[id];
        // Drops rows that start at or after the saved progress: with progress 30, a row at 29.5
        // stays and one at 30 goes. Without saved progress the limit is 0.
        std::erase_if(kept, [&](const murmelo::Row& r) { return !(r.start < progress); });
        meta->status = murmelo::LibraryStatus::queued;
        meta->rowCount = int64_t(kept.size());
        return meta->rowCount;
    }
    void add(const murmelo::Row& row, const std::string& id) override {
        rows[id].push_back(row);
        if (auto* meta = find(id)) meta->rowCount = int64_t(rows[id].size());
    }
    void setProgress(const std::string& id, double sec) override {
        if (auto* meta = find(id)) meta->progressSec = sec;
        progress[id].push_back(sec);
    }
    void endFile(const std::string& id, murmelo::LibraryStatus status) override {
        if (auto* meta = find(id)) meta->status = status;
        calls.push_back("end " + id + " " + std::string(murmelo::rawValue(status)));
    }
    // Sets the last position on the record but adds nothing to the progress history. An unknown id
    // is still logged.
    void endFilesNow(const std::vector<std::pair<std::string, double>>& list) override {
        for (const auto& [id, sec] : list) {
            if (auto* meta = find(id)) {
                meta->progressSec = sec;
                meta->status = murmelo::LibraryStatus::partial;
            }
            calls.push_back("quit " + id);
        }
    }
    Page list(int64_t offset, int64_t limit) override {
        ++lists;
        Page page;
        page.total = int64_t(records.size());
        // With 5 records, offset 4 and limit 10 give one entry and a total of 5; an offset past
        // the end gives none.
        for (int64_t i = offset; i < std::min<int64_t>(offset + limit, page.total); ++i) page.entries.push_back(records[size_t(i)]);
        return page;
    }

    // The pointer is into records, so it is good only until the next beginFile inserts there.
    murmelo::LibraryMeta* find(const std::string& id) {
        for (auto& r : records) {
            if (r.id == id) return &r;
        }
        return nullptr;
    }

    std::vector<murmelo::LibraryMeta> records;
    std::map<std::string, std::vector<murmelo::Row>> rows;
    std::map<std::string, std::vector<double>> progress;
    std::vector<std::string> calls;
    int lists = 0;
    int next = 0;
};

class CountingInhibitor final : public murmelo::IdleInhibitor {
public:
    std::unique_ptr<Token> inhibit(const std::string& why) override {
        reasons.push_back(why);
        ++held;
        struct Held : Token {
            // Points at the inhibitor's own counter, so the inhibitor must outlive its tokens.
            int* count;
            ~Held() override { --*count; }
        };
        auto token = std::make_unique<Held>();
        token->count = &held;
        return token;
    }
    int held = 0;
    std::vector<std::string> reasons;
};

} // namespace testsupport
