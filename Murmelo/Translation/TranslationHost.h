#pragma once
// One language pair's session: the pair's model served on a worker thread of its own. `run` hands a
// batch in as a job; the worker takes jobs one at a time, in hand-in order. Two watchdogs end jobs
// that are never answered: a job the worker has taken gets `timeout` after the job time-out, and a
// job at the head of the queue that the worker has not taken at two looks one time-out apart (the
// worker still loading, or stuck) gets `timeout` too. A stopped host is never revived.
//
// Thread contract: make, run, stop and the destructor on the main thread; `done` runs on the main
// thread (posted, never inside run). The worker meets the main thread only in a job, under the
// job's lock, and in the queue, under the queue's lock; a job's first result wins and its caller is
// resumed once. The destructor stops the host and joins the worker (the running batch is cancelled).
#include "Murmelo/Shared/MainExecutor.h"
#include "Murmelo/Translation/PairSession.h"

#include <chrono>
#include <deque>
#include <memory>
#include <stop_token>
#include <thread>

namespace murmelo {

class TranslationHost final : public PairSession, public std::enable_shared_from_this<TranslationHost> {
public:
    // Runs on the worker: the answers of one batch, or throws TranslationError (any other exception
    // is `other`).
    using Engine = std::function<std::vector<TranslationAnswer>(const std::vector<TranslationRow>&, std::stop_token)>;
    // Runs once on the worker before the first job (loads the model); throwing ends the host.
    using EngineFactory = std::function<Engine()>;

    // `log` hears why a model could not be loaded (any thread).
    static std::shared_ptr<TranslationHost> make(std::shared_ptr<MainExecutor> main, EngineFactory factory,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                                 std::function<void(std::string_view)> log = {});
    ~TranslationHost() override;

    bool alive() const override { return alive_; }
    void run(std::vector<TranslationRow> rows, Done done) override;
    void stop() override;

    // Jobs handed in whose caller has not been resumed yet.
    size_t pending() const { return pending_.size(); }

    struct Job;
    struct Queue;

private:
    struct Token {};

public:
    TranslationHost(Token, std::shared_ptr<MainExecutor> main, std::chrono::milliseconds timeout);

private:
    void watch(const std::shared_ptr<Job>& job, bool wasFirst);

    std::shared_ptr<MainExecutor> main_;
    std::chrono::milliseconds timeout_;
    bool alive_ = true;
    std::shared_ptr<Queue> queue_;
    std::deque<std::shared_ptr<Job>> pending_;
    std::jthread worker_;
};

} // namespace murmelo
