/*
 * Replaces the session's surroundings with objects that record what they are given and answer from
 * public fields. The cloud and the local model both hand out FakeEngine objects and keep them, so
 * a test can inspect an engine after the session has let it go. Loads block on a condition
 * variable until released or cancelled, capture objects register themselves with their owner while
 * running, and timers move only through advance(). FakeTranscripts and FakeModel expose their
 * locks for checks made while a session is running.
 */
#pragma once
// Test doubles for everything the live session reaches: the library, the cloud, the refusal
// memory, the local model, capture, watches and timers run by hand.
#include "Murmelo/Live/Session.h"
#include "Platform/Dispatch/WorkerPool.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

namespace testsupport {

class FakeTranscripts final : public murmelo::Transcripts {
public:
    struct Begun {
        murmelo::AppRef app;
        std::string engine;
        std::vector<std::string> languages;
        bool mic = false;
    };
    std::string beginLive(const murmelo::AppRef& app, const std::string& engine, const std::vector<std::string>& languages,
                          bool mic, Date) override {
        std::lock_guard guard(lock);
        begun.push_back({app, engine, languages, mic});
        // The number is the entry's position in begun counted from one: the first call gives
        // "rec-1" and the second "rec-2". Both steps stay under one lock so that they match.
        return "rec-" + std::to_string(begun.size());
    }
    void add(const murmelo::Row& row, const std::string& id) override {
        std::lock_guard guard(lock);
        added.emplace_back(id, row);
    }
    void end(const std::string& id) override {
        std::lock_guard guard(lock);
        // Shares its list with close(), so the order of the two can be checked.
        calls.push_back("end " + id);
    }
    void close(const std::string& id) override {
        std::lock_guard guard(lock);
        calls.push_back("close " + id);
    }
    std::mutex lock;
    std::vector<Begun> begun;
    std::vector<std::pair<std::string, murmelo::Row>> added;
    std::vector<std::string> calls;
};

class FakeRefusals final : public murmelo::RefusalMemory {
public:
    std::optional<murmelo::CloudRefusal> live() const override { return held; }
    // Noting a refusal does not change held; the test alone decides what live() answers.
    void note(std::optional<murmelo::ErrorCode> code, bool filesOnly) override { noted.emplace_back(code, filesOnly); }
    std::optional<murmelo::CloudRefusal> held;
    std::vector<std::pair<std::optional<murmelo::ErrorCode>, bool>> noted;
};

// Records what the session hands it; the test reports through `delegate()` on the session queue.
class FakeEngine final : public murmelo::TranscriptionEngine {
public:
    explicit FakeEngine(std::string kind) : kind(std::move(kind)) {}
    // The weak pointer keeps the engine from prolonging its delegate's life, so this is null
    // before one is set and after it is gone.
    std::shared_ptr<murmelo::EngineDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<murmelo::EngineDelegate> delegate) override { delegate_ = std::move(delegate); }
    void append(std::span<const float> samples, murmelo::Source source, int64_t offset) override {
        // The audio itself is not kept, only its place and length: 1600 samples at offset 3200
        // become a block with offset 3200 and count 1600.
        appended.push_back({source, offset, (int64_t)samples.size()});
    }
    void finish() override { ++finished; }

    struct Block {
        murmelo::Source source;
        int64_t offset;
        int64_t count;
        bool operator==(const Block&) const = default;
    };
    std::string kind;
    std::vector<Block> appended;
    int finished = 0;
    std::vector<std::string> discarded;

private:
    std::weak_ptr<murmelo::EngineDelegate> delegate_;
};

class FakeCloud final : public murmelo::Cloud {
public:
    bool configured() const override { return isConfigured; }
    bool online() const override { return isOnline; }
    std::shared_ptr<murmelo::TranscriptionEngine> makeEngine(const std::optional<std::string>& lang, const std::string&,
                                                            const std::string&, const std::string& serverKey, Queue,
                                                            std::function<bool()>, LocalMaker) override {
        // Thrown before anything is recorded, so hints, keys and engines stay in step and the same
        // index means the same build.
        if (refuseBuild) throw murmelo::SessionError(murmelo::ErrorCode::cloudUnavailable, "not configured");
        hints.push_back(lang);
        keys.push_back(serverKey);
        auto engine = std::make_shared<FakeEngine>("cloud");
        engines.push_back(engine);
        return engine;
    }
    // The cast is unchecked, so the engine passed in must be a FakeEngine.
    void discardUnsent(murmelo::TranscriptionEngine& engine) override { static_cast<FakeEngine&>(engine).discarded.push_back("lanes"); }

    bool isConfigured = true;
    bool isOnline = true;
    bool refuseBuild = false;
    std::vector<std::optional<std::string>> hints;
    std::vector<std::string> keys;
    std::vector<std::shared_ptr<FakeEngine>> engines;
};

// Loads at once, fails, or holds the load until the test releases or the session cancels it.
class FakeModel final : public murmelo::LocalModel {
public:
    enum class Mode { ready, fails, holds };

    // Holds a reference to the model, which must outlive it. Cancelling affects this load alone,
    // while released lets every waiting load go.
    class FakeLoad final : public Load {
    public:
        explicit FakeLoad(FakeModel& model) : model_(model) {}
        Pipeline get() override {
            std::unique_lock guard(model_.lock);
            if (model_.mode == Mode::fails) throw std::runtime_error(model_.failure);
            // Counted and announced before the wait, so waitForWaiter() can tell that the load is
            // in progress.
            ++model_.waiting;
            model_.changed.notify_all();
            // The condition is tested before sleeping, so a cancel or release that came before
            // get() is not missed.
            model_.changed.wait(guard, [&] { return cancelled_ || model_.released; });
            --model_.waiting;
            // Cancellation wins when the load was also released.
            if (cancelled_) throw platform::dispatch::CancellationError();
            // A null pipeline is enough, as makeEngine() ignores it.
            return nullptr;
        }
        void cancel() override {
            std::lock_guard guard(model_.lock);
            cancelled_ = true;
            ++model_.cancels;
            // Loads and waitForWaiter() sleep on the same condition variable, so waking just one
            // could wake the wrong one.
            model_.changed.notify_all();
        }

    private:
        FakeModel& model_;
        bool cancelled_ = false;
    };

    bool usable() const override { return isUsable; }
    bool downloading() const override { return mode == Mode::holds; }
    std::shared_ptr<Load> beginLoad() override {
        std::lock_guard guard(lock);
        // Nothing here sets released back to false; a test that switches to holds after a ready
        // load must clear it first.
        if (mode == Mode::ready) released = true;
        return std::make_shared<FakeLoad>(*this);
    }
    std::shared_ptr<murmelo::TranscriptionEngine> makeEngine(Pipeline, std::shared_ptr<platform::dispatch::SerialQueue>,
                                                            std::vector<std::string> languages) override {
        auto engine = std::make_shared<FakeEngine>("whisper");
        engines.push_back(engine);
        this->languages = std::move(languages);
        return engine;
    }
    // Waits without a time-out, so use it only with a load that really holds. In the other modes
    // the count is never seen above zero, because get() does not give up the lock in between.
    void waitForWaiter() {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return waiting > 0; });
    }

    Mode mode = Mode::ready;
    bool isUsable = true;
    std::string failure = "model broke";
    std::mutex lock;
    std::condition_variable changed;
    int waiting = 0;
    int cancels = 0;
    bool released = false;
    std::vector<std::shared_ptr<FakeEngine>> engines;
    std::vector<std::string> languages;
};

// Puts its handler into a slot owned by FakeCapture, where the test can call it to play a device
// change or a wake. The slot must outlive the watch.
class FakeWatch final : public murmelo::Watch {
public:
    explicit FakeWatch(std::function<void()>* slot) : slot_(slot) {}
    void start(std::function<void()> handler) override { *slot_ = std::move(handler); }
    void stop() override { *slot_ = nullptr; }

private:
    std::function<void()>* slot_;
};

class FakeCapture final : public murmelo::CaptureSystem {
public:
    class Tap final : public murmelo::AppCapture {
    public:
        explicit Tap(FakeCapture& owner) : owner_(owner) {}
        void start(const murmelo::ProcessTap::Target& target) override {
            // Recorded before a failure is thrown, and each attempt uses up one failure: with two
            // texts queued, the third start succeeds and targets holds three entries.
            owner_.targets.push_back(target);
            if (!owner_.tapFailures.empty()) {
                auto text = owner_.tapFailures.front();
                owner_.tapFailures.pop_front();
                throw std::runtime_error(text);
            }
            owner_.tap = this;
        }
        void stop() override {
            ++owner_.tapStops;
            // Clears the pointer only if it is still this tap; stopping an old tap after a new one
            // has started must not hide the new one.
            if (owner_.tap == this) owner_.tap = nullptr;
        }
        ~Tap() override {
            if (owner_.tap == this) owner_.tap = nullptr;
        }

    private:
        FakeCapture& owner_;
    };
    class Mic final : public murmelo::MicCapture {
    public:
        explicit Mic(FakeCapture& owner) : owner_(owner) {}
        void start() override {
            // Unlike the queued tap failures, this one stays until the test clears it.
            if (owner_.micFailure) throw std::runtime_error(*owner_.micFailure);
            owner_.mic = this;
        }
        void restart() override { ++owner_.micRestarts; }
        void stop() override {
            if (owner_.mic == this) owner_.mic = nullptr;
        }
        ~Mic() override {
            if (owner_.mic == this) owner_.mic = nullptr;
        }

    private:
        FakeCapture& owner_;
    };

    bool available() override { return serverAnswers; }
    bool requestMicAccess() override { return micAllowed; }
    std::vector<murmelo::AudioAppGroup> listApps() override { return apps; }
    bool isPlaying(const std::optional<std::vector<uint32_t>>&) override { return playing; }
    std::unique_ptr<murmelo::AppCapture> makeTap() override { return std::make_unique<Tap>(*this); }
    std::unique_ptr<murmelo::MicCapture> makeMic() override { return std::make_unique<Mic>(*this); }
    std::shared_ptr<void> keepOutput() override {
        // Counts requests; releasing the returned token does not lower it.
        ++keepers;
        return std::make_shared<int>(0);
    }
    std::unique_ptr<murmelo::Watch> deviceChanges() override { return std::make_unique<FakeWatch>(&deviceHandler); }
    std::unique_ptr<murmelo::Watch> wakes() override { return std::make_unique<FakeWatch>(&wakeHandler); }

    // Touched on the session queue only, once a session runs.
    bool serverAnswers = true;
    bool micAllowed = true;
    bool playing = true;
    std::optional<std::string> micFailure;
    std::deque<std::string> tapFailures;
    std::vector<murmelo::AudioAppGroup> apps{{"org.example.Player", "Player", true, {7, 8}, std::nullopt}};
    std::vector<murmelo::ProcessTap::Target> targets;
    Tap* tap = nullptr;
    Mic* mic = nullptr;
    int tapStops = 0;
    int micRestarts = 0;
    int keepers = 0;
    // Empty until a watch is started and again after it is stopped, so check it before calling.
    std::function<void()> deviceHandler;
    std::function<void()> wakeHandler;
};

// Timers on a clock that only the test moves; due work runs on the session queue.
class ManualTimers final : public murmelo::Timers {
public:
    void after(std::chrono::milliseconds delay, std::function<void()> work) override {
        std::lock_guard guard(lock_);
        // Keyed by due time; a multimap keeps equal keys in insertion order, so timers due
        // together run in the order they were added.
        pending_.emplace(now_ + delay, std::move(work));
    }
    void advance(std::chrono::milliseconds by, platform::dispatch::SerialQueue& queue) {
        // Fixed at the start, so timers added by running work still fire in this call if they fall
        // due by then. From 0, advancing 1000 ms over a timer that re-arms itself every 400 ms
        // runs it at 400 and 800 and leaves the next at 1200.
        const auto until = now_ + by;
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard guard(lock_);
                if (pending_.empty() || pending_.begin()->first > until) break;
                // The clock steps to each due time, so a delay set by the work counts from that
                // moment and not from the end of the advance.
                now_ = pending_.begin()->first;
                work = std::move(pending_.begin()->second);
                pending_.erase(pending_.begin());
            }
            // Run outside the lock, because the work may call after(), which takes it.
            queue.sync(work);
        }
        std::lock_guard guard(lock_);
        now_ = until;
    }

private:
    std::mutex lock_;
    std::chrono::milliseconds now_{0};
    std::multimap<std::chrono::milliseconds, std::function<void()>> pending_;
};

} // namespace testsupport
