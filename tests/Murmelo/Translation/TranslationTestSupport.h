#pragma once
// Doubles of translation's neighbours: a pair session the test answers by hand, an engine that
// blocks until the test releases it, a prompt that records, and a pump for work posted by threads.
#include "Murmelo/Translation/LanguageDownload.h"
#include "Murmelo/Translation/PairSession.h"
#include "Murmelo/Translation/TranslationHost.h"
#include "support/FakeMainLoop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace translationtest {

// Drains the main loop until the condition holds (work may come from other threads); false after 60 s.
inline bool pumpUntil(testsupport::FakeMainExecutor& main, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        main.drain();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class FakePairSession final : public murmelo::PairSession {
public:
    FakePairSession(std::string source, std::string target) : source(std::move(source)), target(std::move(target)) {}
    bool alive() const override { return alive_; }
    void run(std::vector<murmelo::TranslationRow> rows, Done done) override {
        batches.push_back(rows);
        waiting.push_back({std::move(rows), std::move(done)});
        if (autoAnswer) answerAll();
    }
    void stop() override {
        if (!alive_) return;
        alive_ = false;
        ++stops;
        auto jobs = std::move(waiting);
        waiting.clear();
        for (auto& job : jobs) job.done(murmelo::TranslationError{murmelo::TranslationError::Kind::stopped, ""});
    }
    // Answers the oldest batch with "<target>:<text>" per row, or fails it.
    void answer() {
        auto job = std::move(waiting.front());
        waiting.erase(waiting.begin());
        if (failWith) {
            job.done(*failWith);
            return;
        }
        std::vector<murmelo::TranslationAnswer> answers;
        for (const auto& row : job.rows) answers.push_back({row.id, target + ":" + row.text});
        job.done(answers);
    }
    void answerAll() {
        while (!waiting.empty()) answer();
    }

    struct Waiting {
        std::vector<murmelo::TranslationRow> rows;
        Done done;
    };
    const std::string source, target;
    bool autoAnswer = true;
    std::optional<murmelo::TranslationError> failWith;
    std::vector<std::vector<murmelo::TranslationRow>> batches;
    std::vector<Waiting> waiting;
    int stops = 0;

private:
    bool alive_ = true;
};

// An engine whose batches wait until the test releases them.
class GateEngine {
public:
    murmelo::TranslationHost::EngineFactory factory() {
        return [this]() -> murmelo::TranslationHost::Engine {
            return [this](const std::vector<murmelo::TranslationRow>& rows, std::stop_token stop) {
                std::unique_lock guard(lock_);
                ++entered_;
                changed_.notify_all();
                changed_.wait(guard, [&] { return released_ > 0 || stop.stop_requested(); });
                if (released_ > 0) --released_;
                std::vector<murmelo::TranslationAnswer> answers;
                for (const auto& row : rows) answers.push_back({row.id, "t:" + row.text});
                return answers;
            };
        };
    }
    bool waitEntered(int count) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return entered_ >= count; });
    }
    void release() {
        std::lock_guard guard(lock_);
        ++released_;
        changed_.notify_all();
    }
    // Lets every batch through from now on (so that a host can be joined).
    void open() {
        std::lock_guard guard(lock_);
        released_ = 1000;
        changed_.notify_all();
    }
    int entered() {
        std::lock_guard guard(lock_);
        return entered_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int entered_ = 0;
    int released_ = 0;
};

class RecordingPrompt final : public murmelo::DownloadPrompt {
public:
    void show(const Texts& texts, std::function<void()> onCancel) override {
        shown.push_back(texts);
        cancel = std::move(onCancel);
        open = true;
    }
    void raise() override { ++raises; }
    void close() override { open = false; }

    std::vector<Texts> shown;
    std::function<void()> cancel;
    bool open = false;
    int raises = 0;
};

} // namespace translationtest
