/*
 * Serves one language pair on a worker thread and gives each batch exactly one outcome. A batch
 * becomes a job that sits both in the main thread's pending list and in the queue the worker takes
 * from. The engine's answer, a time-out or a stop may each try to finish the job; the first one is
 * kept, and its callback is posted to the main thread. Stopping closes the queue, asks the worker
 * to stop and finishes what is pending. The job and the queue have their own locks, while the
 * host's other state belongs to the main thread.
 */
#include "Murmelo/Translation/TranslationHost.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace murmelo {

struct TranslationHost::Job {
    explicit Job(std::vector<TranslationRow> rows) : rows(std::move(rows)) {}

    // Constant after construction, so the worker reads the rows without the lock.
    const std::vector<TranslationRow> rows;

    // Stores the callback, or calls it at once on this thread if a result is already there. The
    // lock is released first, so the callback may use the job again.
    void attach(std::function<void(TranslationOutcome)> c) {
        std::unique_lock guard(lock_);
        if (!result_) {
            continuation_ = std::move(c);
            return;
        }
        auto result = *result_;
        guard.unlock();
        c(std::move(result));
    }
    // The first finish wins; the caller is resumed outside the lock.
    void finish(TranslationOutcome r) {
        std::function<void(TranslationOutcome)> c;
        {
            std::lock_guard guard(lock_);
            // A late answer ends here: if the time-out fired first, what the engine returns
            // afterwards is dropped.
            if (result_) return;
            result_ = r;
            c = std::move(continuation_);
            continuation_ = nullptr;
        }
        if (c) c(std::move(r));
    }
    // Marks the job taken up and arms its answer time-out.
    void begin(MainExecutor& main, std::chrono::milliseconds timeout) {
        {
            std::lock_guard guard(lock_);
            begun_ = true;
        }
        // The timer holds the job weakly, so a finished job need not live until the time-out has
        // passed.
        std::weak_ptr<Job> weak = self;
        main.postAfter(timeout, [weak] {
            if (auto job = weak.lock()) job->finish(TranslationError{TranslationError::Kind::timeout, "no answer in time"});
        });
    }
    bool finished() {
        std::lock_guard guard(lock_);
        return result_.has_value();
    }
    bool begun() {
        std::lock_guard guard(lock_);
        return begun_;
    }

    // Must be set right after construction, since begin() builds its timer from it. Weak, because
    // a strong pointer to itself would keep the job alive for good.
    std::weak_ptr<Job> self;

private:
    std::mutex lock_;
    std::optional<TranslationOutcome> result_;
    std::function<void(TranslationOutcome)> continuation_;
    bool begun_ = false;
};

struct TranslationHost::Queue {
    std::mutex lock;
    // The _any variant is needed for a wait that a stop token can end.
    std::condition_variable_any wake;
    std::deque<std::shared_ptr<Job>> jobs;
    bool closed = false;

    // False when the queue had ended.
    bool push(std::shared_ptr<Job> job) {
        {
            std::lock_guard guard(lock);
            if (closed) return false;
            jobs.push_back(std::move(job));
        }
        wake.notify_all();
        return true;
    }
    void close() {
        {
            std::lock_guard guard(lock);
            closed = true;
            // The dropped jobs are still in the host's pending list, through which they get their
            // stopped outcome.
            jobs.clear();
        }
        wake.notify_all();
    }
    // The next job, or none once the queue has ended.
    std::shared_ptr<Job> next(std::stop_token stop) {
        std::unique_lock guard(lock);
        // Wakes for a job, for close() or for a stop request. With no job to hand out, the result
        // is null and the worker's loop ends.
        wake.wait(guard, stop, [&] { return closed || !jobs.empty(); });
        if (closed || jobs.empty()) return nullptr;
        auto job = std::move(jobs.front());
        jobs.pop_front();
        return job;
    }
};

namespace {

const TranslationError stoppedError{TranslationError::Kind::stopped, "the translation session was stopped"};

} // namespace

TranslationHost::TranslationHost(Token, std::shared_ptr<MainExecutor> main, std::chrono::milliseconds timeout)
    : main_(std::move(main)), timeout_(timeout), queue_(std::make_shared<Queue>()) {}

std::shared_ptr<TranslationHost> TranslationHost::make(std::shared_ptr<MainExecutor> main, EngineFactory factory,
                                                       std::chrono::milliseconds timeout,
                                                       std::function<void(std::string_view)> log) {
    auto host = std::make_shared<TranslationHost>(Token{}, std::move(main), timeout);
    // Weak, so the worker does not keep its own host alive; the host's destructor could otherwise
    // not run while the worker waits.
    std::weak_ptr<TranslationHost> weak = host;
    host->worker_ = std::jthread([queue = host->queue_, main = host->main_, timeout, factory = std::move(factory),
                                  log = std::move(log), weak](std::stop_token stop) {
        try {
            // The engine lives in the worker's own scope, so it is made, used and destroyed on
            // that thread. Jobs can already queue up while the factory runs.
            Engine engine;
            try {
                engine = factory();
            } catch (const std::exception& error) {
                if (log) log(std::string("translate: the pair's model could not be loaded: ") + error.what());
                throw;
            }
            while (auto job = queue->next(stop)) {
                if (job->finished()) continue; // timed out or stopped while it waited
                job->begin(*main, timeout);
                try {
                    job->finish(engine(job->rows, stop));
                } catch (const TranslationError& error) {
                    job->finish(error);
                } catch (const std::exception& error) {
                    job->finish(TranslationError{TranslationError::Kind::other, error.what()});
                }
            }
        } catch (...) {
            // A model that cannot be loaded ends the host like a finished queue.
        }
        // The serving loop is over: the host stops, if it still exists.
        main->post([weak] {
            if (auto host = weak.lock()) host->stop();
        });
    });
    return host;
}

TranslationHost::~TranslationHost() {
    // After this body the worker, declared last, is the first member destroyed and so is joined
    // while the others still exist. The callbacks of the jobs finished here still run, as they
    // hold the main executor themselves.
    queue_->close();
    worker_.request_stop();
    for (auto& job : pending_) job->finish(stoppedError);
}

void TranslationHost::run(std::vector<TranslationRow> rows, Done done) {
    if (!alive_) {
        main_->post([done = std::move(done)] { done(stoppedError); });
        return;
    }
    auto job = std::make_shared<Job>(std::move(rows));
    job->self = job;
    pending_.push_back(job);
    watch(job, pending_.front() == job);
    std::weak_ptr<TranslationHost> weakHost = weak_from_this();
    std::weak_ptr<Job> weakJob = job;
    // Attached before the push, so a refused push finds the callback in place. The job leaves the
    // pending list in the posted step, just before its caller is resumed. It is held weakly, since
    // the job owns this callback and a strong pointer would form a cycle.
    job->attach([main = main_, weakHost, weakJob, done = std::move(done)](TranslationOutcome outcome) {
        main->post([weakHost, weakJob, done, outcome = std::move(outcome)]() mutable {
            if (auto host = weakHost.lock()) {
                auto job = weakJob.lock();
                std::erase_if(host->pending_, [&](const std::shared_ptr<Job>& j) { return j == job; });
            }
            done(std::move(outcome));
        });
    });
    if (!queue_->push(job)) job->finish(stoppedError);
}

// Looks at a waiting job once per time-out. With 30 s, a job first in line at 0 s and not taken up
// by 30 s times out. One handed in behind it at 1 s is looked at at 31 s, is now first, and times
// out at 61 s if still not taken up.
void TranslationHost::watch(const std::shared_ptr<Job>& job, bool wasFirst) {
    std::weak_ptr<TranslationHost> weakHost = weak_from_this();
    std::weak_ptr<Job> weakJob = job;
    main_->postAfter(timeout_, [weakHost, weakJob, wasFirst] {
        auto host = weakHost.lock();
        auto job = weakJob.lock();
        // A job already begun is left to the timer that begin() has armed.
        if (!host || !job || job->finished() || job->begun()) return;
        const bool first = !host->pending_.empty() && host->pending_.front() == job;
        if (wasFirst && first) {
            job->finish(TranslationError{TranslationError::Kind::timeout, "not taken up in time"});
            return;
        }
        host->watch(job, first);
    });
}

void TranslationHost::stop() {
    if (!alive_) return;
    alive_ = false;
    queue_->close();
    worker_.request_stop();
    // The list is moved out first, so finishing the jobs works on a local copy and pending() is
    // zero from here on.
    auto jobs = std::move(pending_);
    pending_.clear();
    for (auto& job : jobs) job->finish(stoppedError);
}

} // namespace murmelo
