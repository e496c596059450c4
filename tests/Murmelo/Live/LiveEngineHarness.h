#pragma once
// Drives a WhisperEngine the way the session does, on a session queue of its own, and records what
// it reports. The engine's decodes are held until the test runs them on its own thread; with
// autoRun each one (and whatever its completion starts) finishes before the next block arrives.
#include "Murmelo/Live/WhisperEngine.h"

#include "Platform/Dispatch/SerialQueue.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

namespace testsupport {

struct Event {
    enum Kind { rowReport, errorReport, pendingReport, finishedReport } kind;
    murmelo::Row row{};
    murmelo::ErrorCode code{};
    std::optional<std::string> detail{};
    bool fatal = false;
};

// Called on the session queue only.
class Recorder : public murmelo::EngineDelegate {
public:
    void engine(const murmelo::Row& row) override { events.push_back({Event::rowReport, row}); }
    void engine(murmelo::ErrorCode code, const std::optional<std::string>& detail, bool fatal) override {
        events.push_back({Event::errorReport, {}, code, detail, fatal});
    }
    void engine(int) override { events.push_back({Event::pendingReport}); }
    void engineFinished() override { events.push_back({Event::finishedReport}); }
    std::vector<Event> events;
};

class EngineDriver {
public:
    static constexpr size_t block = 1600;

    explicit EngineDriver(std::shared_ptr<ondrel::Ondrel> pipeline) : pipe(std::move(pipeline)) {}

    // A new engine (and a new record of reports).
    void make(std::vector<std::string> languages) {
        murmelo::WhisperEngine::Options options;
        options.decodes = &decodes;
        options.runDecode = [this](murmelo::WhisperEngine::Work work) { held.push_back(std::move(work)); };
        queue->sync([&] {
            sink = std::make_shared<Recorder>();
            engine = std::make_shared<murmelo::WhisperEngine>(pipe, queue, std::move(languages), std::move(options));
            engine->setDelegate(sink);
        });
        offsets.clear();
    }

    // 0.1 s blocks of one source.
    void feed(const std::vector<float>& samples, murmelo::Source source = murmelo::Source::app) {
        for (size_t at = 0; at < samples.size(); at += block) {
            const std::vector<float> piece(samples.begin() + at, samples.begin() + std::min(samples.size(), at + block));
            queue->sync([&] { engine->append(piece, source, offsets[source]); });
            offsets[source] += int64_t(piece.size());
            if (autoRun) runHeld();
        }
    }
    // Both sources block by block, the application first.
    void feedBoth(const std::vector<float>& app, const std::vector<float>& mic) {
        for (size_t at = 0; at < std::max(app.size(), mic.size()); at += block) {
            for (auto [samples, source] : {std::pair{&app, murmelo::Source::app}, std::pair{&mic, murmelo::Source::mic}}) {
                if (at >= samples->size()) continue;
                feed(std::vector<float>(samples->begin() + at, samples->begin() + std::min(samples->size(), at + block)), source);
            }
        }
    }
    void finish() {
        queue->sync([&] { engine->finish(); });
        if (autoRun) runHeld();
    }
    // Runs the decodes the engine started, and those their completions start, until none is left.
    void runHeld() {
        for (;;) {
            auto tasks = queue->syncResult([&] { return std::exchange(held, {}); });
            if (tasks.empty()) return;
            for (auto& task : tasks) task();
            queue->sync([] {});
        }
    }
    // Runs the one decode that is waiting.
    void runOne() {
        auto tasks = queue->syncResult([&] { return std::exchange(held, {}); });
        ASSERT_EQ(tasks.size(), 1u);
        tasks.front()();
        queue->sync([] {});
    }
    size_t heldCount() {
        return queue->syncResult([&] { return held.size(); });
    }

    std::vector<Event> events() {
        return queue->syncResult([&] { return sink ? sink->events : std::vector<Event>{}; });
    }
    std::vector<murmelo::Row> rows() {
        std::vector<murmelo::Row> out;
        for (const auto& e : events()) {
            if (e.kind == Event::rowReport) out.push_back(e.row);
        }
        return out;
    }
    size_t count(Event::Kind kind) {
        size_t n = 0;
        for (const auto& e : events()) n += e.kind == kind;
        return n;
    }

    std::shared_ptr<ondrel::Ondrel> pipe;
    std::shared_ptr<platform::dispatch::SerialQueue> queue = std::make_shared<platform::dispatch::SerialQueue>("test.session");
    murmelo::AsyncLock decodes;
    std::deque<murmelo::WhisperEngine::Work> held; // the queue's, but taken by runHeld()/runOne()
    bool autoRun = true;
    std::shared_ptr<Recorder> sink;
    std::shared_ptr<murmelo::WhisperEngine> engine;
    std::map<murmelo::Source, int64_t> offsets;
};

} // namespace testsupport
