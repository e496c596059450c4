// Streams a media file through file transcription's sample source and window cutter and prints each
// window as a JSON line; with a model folder, transcribes the windows with the local decoder and
// prints each window's rows and the run's outcome instead. With --queue, runs the file queue
// headless on the files, with the library store on disk and the local engine, and prints the page
// events; Ctrl-C quits as the program does (progress saved, records ended partial), and a later run
// on the same files continues each from its saved second.
#include "Murmelo/Files/FileQueue.h"
#include "Murmelo/Files/FileTranscriber.h"
#include "Murmelo/Files/LogindInhibitor.h"
#include "Murmelo/Files/LocalFileDecoder.h"
#include "Murmelo/Files/MediaSampleSource.h"
#include "Murmelo/Live/AsyncLock.h"
#include "MurmeloCore/Files/WindowCutter.h"
#include "Ondrel/Pipeline/Ondrel.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "StoreLibrary.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

using namespace murmelo;

namespace {

// Gives the number of samples, not the samples themselves, so a window stays one short line.
nlohmann::json windowJson(const AudioWindow& w) {
    return {{"start", w.startSec()}, {"end", w.endSec()}, {"offset", w.offset}, {"samples", w.samples.size()},
            {"rms", FileAudio::rms(w.samples)}, {"silent", FileAudio::isSilent(w.samples, 30)}};
}

// Positions are sample counts at 16000 a second, so an `at` of 480000 prints as 30.0. The last
// branch takes whichever alternative is left, and a new alternative without `at` and `message`
// would not compile there.
nlohmann::json outcomeJson(const FileTranscriber::Outcome& outcome) {
    return std::visit(
        [](const auto& o) -> nlohmann::json {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, FileTranscriber::Finished>) return {{"outcome", "finished"}, {"rows", o.rows}};
            else if constexpr (std::is_same_v<T, FileTranscriber::Paused>) return {{"outcome", "paused"}, {"at", o.at / 16000.0}};
            else if constexpr (std::is_same_v<T, FileTranscriber::Cancelled>) return {{"outcome", "cancelled"}, {"at", o.at / 16000.0}};
            else if constexpr (std::is_same_v<T, FileTranscriber::Failed>)
                return {{"outcome", "failed"}, {"at", o.at / 16000.0}, {"message", o.message}};
            else if constexpr (std::is_same_v<T, FileTranscriber::Stopped>)
                return {{"outcome", "stopped"}, {"at", o.at / 16000.0}, {"error", o.error.rawValue()}};
            else return {{"outcome", "reader-failed"}, {"at", o.at / 16000.0}, {"message", o.message}};
        },
        outcome);
}

// The command's main loop: main-thread work and repeating timers on this thread, blocking work on
// threads of its own, joined at the end.
class Loop {
public:
    using Clock = std::chrono::steady_clock;

    // May be called from other threads. The work runs later on the thread that is in run(), first
    // in, first out.
    void post(std::function<void()> work) {
        std::lock_guard guard(mutex_);
        work_.push_back(std::move(work));
        ready_.notify_one();
    }
    // The busy count rises before the thread exists, so run() cannot take the gap for idleness. It
    // falls only after the work has returned, so whatever the work posted is already queued when
    // the count reaches 0. The work must not throw, because an exception leaving a std::thread
    // ends the process.
    void spawn(std::function<void()> work) {
        ++busy_;
        std::lock_guard guard(mutex_);
        threads_.emplace_back([this, work = std::move(work)] {
            work();
            --busy_;
            // Taking the lock before notifying keeps the signal from falling between run()'s check
            // of the count and its wait, where it would be missed.
            std::lock_guard inner(mutex_);
            ready_.notify_one();
        });
    }
    // The first tick comes one full period from now. The handle and the timer share one flag:
    // destroying the handle clears it, and run() drops the timer on its next turn. Call this on
    // the loop's thread only, as the timer list has no lock.
    std::unique_ptr<FileQueue::Timer> every(double seconds, std::function<void()> tick) {
        auto alive = std::make_shared<bool>(true);
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        timers_.push_back({period, Clock::now() + period, std::move(tick), alive});
        struct Handle : FileQueue::Timer {
            std::shared_ptr<bool> alive;
            ~Handle() override { *alive = false; }
        };
        auto handle = std::make_unique<Handle>();
        handle->alive = alive;
        return handle;
    }
    // Runs work until `done` holds while nothing is queued and no thread works.
    void run(const std::function<bool()>& done, const std::function<void()>& everyTurn) {
        // One turn calls everyTurn, drops dead timers, runs the ticks that are due and then at
        // most one posted task, so a long queue of work does not starve the timers.
        while (true) {
            everyTurn();
            std::erase_if(timers_, [](const Timer& t) { return !*t.alive; });
            // Goes by index because a tick may call every() and grow the list, which would
            // invalidate iterators. The flag is tested again because an earlier tick in this pass
            // may have destroyed this timer's handle.
            for (size_t i = 0; i < timers_.size(); ++i) {
                if (*timers_[i].alive && timers_[i].next <= Clock::now()) {
                    // Steps from the planned time, not from now, so the timer does not drift.
                    // After a delay it catches up one tick a turn: with a period of 1 s, due at 10
                    // and reached at 13.5, it ticks on four turns, moving to 11, 12, 13 and then
                    // 14.
                    timers_[i].next += timers_[i].period;
                    // Runs a copy, since a tick that adds a timer can move the list's storage, and
                    // with it the function being run.
                    auto tick = timers_[i].tick;
                    tick();
                }
            }
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                if (work_.empty()) {
                    // `done` is asked with the mutex held, so it must not call post() or spawn(),
                    // which take the same mutex. Work already queued is run before the loop can
                    // end.
                    if (busy_ == 0 && done()) return;
                    // The limit matters because neither a timer falling due nor the signal handler
                    // notifies. Both are noticed within about 100 ms when the loop is idle.
                    ready_.wait_for(lock, std::chrono::milliseconds(100));
                }
                // Checked again, since the wait also ends on the time limit or for no reason at
                // all.
                if (!work_.empty()) {
                    work = std::move(work_.front());
                    work_.pop_front();
                }
            }
            // Runs without the lock, so the work itself may post or spawn.
            if (work) work();
        }
    }
    // Call it after run() has returned and before the loop is destroyed. A worker lowers the busy
    // count before its last use of the mutex, so it can still be inside the loop's members when
    // run() returns, and destroying an unjoined std::thread ends the process.
    void join() {
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

private:
    struct Timer {
        Clock::duration period;
        Clock::time_point next;
        std::function<void()> tick;
        std::shared_ptr<bool> alive;
    };
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> work_;
    std::vector<std::thread> threads_;
    std::atomic<int> busy_{0};
    std::vector<Timer> timers_; // this thread only
};

// Written by the signal handler and read once a turn by the loop. The handler does nothing more,
// because very little is allowed inside one.
std::atomic<bool> interrupted{false};

// An XDG_DATA_HOME that is set but empty counts as not set. With it at /data the result is
// /data/Murmelo/Library; with neither variable set, the path starts from the current folder.
std::filesystem::path defaultLibrary() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::filesystem::path(data) / "Murmelo" / "Library";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".local" / "share" / "Murmelo" / "Library";
}

// Builds one pipeline for the whole run, wires the queue to the loop and the store, and returns
// when the queue is empty or a signal came. The exit status tells only these two apart; what
// became of each file is in the printed events.
int runQueue(const std::vector<std::string>& files, const std::string& model, const std::string& libraryFolder,
             const std::vector<std::string>& languages) {
    ondrel::OndrelConfig config;
    config.modelFolder = model;
    config.tokenizerFolder = std::filesystem::path(model);
    config.download = false;
    std::shared_ptr<ondrel::Ondrel> pipeline = ondrel::Ondrel::create(config);
    // Every file's decoder gets a pointer to this one lock, so it has to outlive the worker
    // threads joined below.
    AsyncLock decodes;

    auto log = [](std::string_view line) { std::cerr << line << "\n"; };
    auto store = std::make_shared<LibraryStore>(libraryFolder.empty() ? defaultLibrary() : std::filesystem::path(libraryFolder),
                                                std::make_shared<PosixFileManager>(),
                                                [] { return std::chrono::system_clock::now(); }, TimeZone::current(),
                                                nullptr, log);
    // Waits, so the store is loaded and its file records recovered before the queue first uses it.
    store->queue().sync([&] {
        store->load();
        store->recoverFiles();
    });

    Loop loop;
    // Keeps each JSON line whole if events are sent from more than one thread.
    std::mutex out;
    auto print = [&](const nlohmann::json& event) {
        std::lock_guard guard(out);
        std::cout << event.dump() << "\n" << std::flush;
    };
    FileQueue::Hooks hooks;
    hooks.send = print;
    hooks.sendRow = print;
    hooks.languages = [&] { return languages.empty() ? std::vector<std::string>{"en"} : languages; };
    hooks.visible = [] { return true; };
    FileQueue::Runtime runtime;
    runtime.library = std::make_shared<StoreLibrary>(store);
    // The pipeline already exists at this point, so the questions about the model have fixed
    // answers and loading has nothing left to do.
    runtime.supported = [] { return true; };
    runtime.modelReady = [] { return true; };
    runtime.loadModel = [] { return true; };
    runtime.needsDownload = [](const std::string& url) { return FileIntake::needsDownload(url); };
    // Makes a new decoder and transcriber for each file around the shared pipeline. The url is
    // captured by value because the transcriber opens its source after this call has returned.
    runtime.transcriber = [&](const std::string& url, int64_t from, const std::vector<std::string>& langs,
                              std::shared_ptr<FileStaysHere>) {
        auto decoder = std::make_shared<LocalFileDecoder>(
            LocalFileDecoder::Options{.load = [pipeline] { return pipeline; }, .decodes = &decodes});
        return std::make_unique<FileTranscriber>(
            from, langs, [url](int64_t at) { return MediaSampleSource::open(url, at); }, decoder,
            FileTranscriber::localWindows(), true, log);
    };
    runtime.cloud = [] { return false; };
    // Uses the steady clock, so a change of the system time does not disturb intervals measured
    // with it.
    runtime.uptime = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    runtime.post = [&](std::function<void()> w) { loop.post(std::move(w)); };
    runtime.spawn = [&](std::function<void()> w) { loop.spawn(std::move(w)); };
    runtime.every = [&](double s, std::function<void()> t) { return loop.every(s, std::move(t)); };
    runtime.inhibitor = std::make_shared<LogindInhibitor>(log);
    runtime.log = log;
    // The hooks and runtime hold references to the loop, the printer, the languages and the lock.
    // Those locals are declared earlier, so this handle is destroyed before them.
    auto queue = FileQueue::make(std::move(hooks), std::move(runtime));

    // Set only now, so while the model and library load, Ctrl-C still has its default effect and
    // ends the process.
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    queue->add(files, FileQueue::Origin::openWith);
    bool quit = false;
    // After a quit, jobs may remain in the queue, so `quit` alone is enough. The loop still waits
    // for running threads and queued work before it returns.
    loop.run([&] { return quit || (queue->jobs().empty() && !queue->isRunning()); },
             [&] {
                 // Handled here, on the loop's thread, and not in the signal handler. `quit` makes
                 // sure the queue is told once, however many turns follow.
                 if (interrupted && !quit) {
                     quit = true;
                     queue->appWillTerminate();
                 }
             });
    // Threads are joined first because they may still be handing writes to the store. The empty
    // task then waits behind those writes, so they are done before the process exits.
    loop.join();
    store->queue().sync([] {});
    // 130 is the shell's convention for an end by Ctrl-C, 128 plus signal number 2. SIGTERM gives
    // it too.
    return quit ? 130 : 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Prints a file's transcription windows, or with --model its rows, as JSON lines; with --queue, "
                 "runs the file queue on the files and prints its page events"};
    std::vector<std::string> paths;
    std::string model, library;
    double fromSec = 0;
    std::vector<std::string> languages;
    bool cloudWindows = false, queue = false;
    app.add_option("files", paths, "The audio or video file (with --queue, one or more)")->required();
    app.add_flag("--queue", queue, "Run the file queue on the files with the library on disk (needs --model)");
    app.add_option("--library", library, "The library folder for --queue (default: $XDG_DATA_HOME/Murmelo/Library)");
    app.add_option("--from", fromSec, "Start at this second (a saved position)");
    app.add_option("--model", model, "A model folder: transcribe the windows with it");
    app.add_option("--language", languages, "A language code the user chose (repeatable; default en)");
    app.add_flag("--cloud-windows", cloudWindows, "Cut windows as for cloud decoding (120 s from 90 s)");
    CLI11_PARSE(app, argc, argv);
    // Queue mode returns from here, so --from and --cloud-windows have no effect on it.
    if (queue) {
        if (model.empty()) {
            std::cerr << "murmelo-files: --queue needs --model\n";
            return 2;
        }
        try {
            return runQueue(paths, model, library, languages);
        } catch (const std::exception& e) {
            std::cerr << "murmelo-files: " << e.what() << "\n";
            return 1;
        }
    }
    // Without --queue only the first file is used. The option is required, so there is at least
    // one.
    const std::string path = paths.at(0);

    const int64_t from = FileAudio::samplePosition(fromSec);
    const auto windowSec = cloudWindows ? FileTranscriber::cloudWindows() : FileTranscriber::localWindows();
    try {
        if (model.empty()) {
            auto source = MediaSampleSource::open(path, from);
            WindowCutter cutter(from, windowSec.max, windowSec.cutFrom);
            auto print = [](const AudioWindow& w) { std::cout << nlohmann::json{{"window", windowJson(w)}}.dump() << "\n"; };
            // A block may complete no window, one or several. What remains after the last block
            // comes out of flush(), without which the end of the file would be missing.
            while (auto block = source->next()) {
                for (const auto& w : cutter.append(*block)) print(w);
            }
            if (auto last = cutter.flush()) print(*last);
            return 0;
        }

        ondrel::OndrelConfig config;
        config.modelFolder = model;
        config.tokenizerFolder = std::filesystem::path(model);
        config.download = false;
        std::shared_ptr<ondrel::Ondrel> pipeline = ondrel::Ondrel::create(config);
        AsyncLock decodes;
        // Capturing by reference is enough here, because run() below finishes before these locals
        // go away.
        auto decoder = std::make_shared<LocalFileDecoder>(
            LocalFileDecoder::Options{.load = [&] { return pipeline; }, .decodes = &decodes});
        FileTranscriber transcriber(
            from, languages, [&](int64_t at) { return MediaSampleSource::open(path, at); }, decoder, windowSec,
            !cloudWindows, [](std::string_view line) { std::cerr << line << "\n"; });
        transcriber.onWindow = [](const std::vector<Row>& rows, int64_t done, bool decoded) {
            // `done` is a sample position, converted before the division to keep the fraction:
            // 248000 prints as 15.5.
            nlohmann::json out = {{"done", double(done) / 16000}, {"decoded", decoded}, {"rows", nlohmann::json::array()}};
            for (const auto& row : rows) out["rows"].push_back(row.json());
            std::cout << out.dump() << "\n" << std::flush;
        };
        const auto outcome = transcriber.run();
        std::cout << outcomeJson(outcome).dump() << "\n";
        // Only a finished run gives status 0. Paused, cancelled, failed and stopped runs print
        // their outcome and give 1.
        return std::holds_alternative<FileTranscriber::Finished>(outcome) ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "murmelo-files: " << e.what() << "\n";
        return 1;
    }
}
