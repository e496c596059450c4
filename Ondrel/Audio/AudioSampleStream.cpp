/*
 * Carries sample blocks from producer threads to a blocking reader through one State, which the
 * stream and each copy of its continuation share. The State's mutex guards the queue, the end
 * flag, the error and the handler. yield() appends and wakes next(), while finish() and cancel()
 * both go through State::end(), where the first to arrive settles how the stream ends.
 */
#include "Ondrel/Audio/AudioSampleStream.h"

#include <utility>

namespace ondrel {

struct AudioSampleStream::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<float>> blocks;
    bool ended = false;
    std::exception_ptr error;
    std::function<void()> onTermination;

    // Marks the end; answers the handler to run (outside the lock), at most once.
    std::function<void()> end(std::exception_ptr failure, bool dropQueued) {
        std::lock_guard lock(mutex);
        // Precedes the ended check so that cancel() after finish() still frees the queued blocks.
        if (dropQueued) blocks.clear();
        if (ended) return {};
        ended = true;
        error = std::move(failure);
        changed.notify_all();
        // Hands the handler over instead of calling it here: a handler that called back into the
        // stream would deadlock on this non-recursive mutex.
        return std::exchange(onTermination, {});
    }
};

void AudioSampleStream::Continuation::yield(std::vector<float> block) const {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return;
    state_->blocks.push_back(std::move(block));
    state_->changed.notify_all();
}

void AudioSampleStream::Continuation::finish(std::exception_ptr error) const {
    if (!state_) return;
    if (auto handler = state_->end(std::move(error), false)) handler();
}

void AudioSampleStream::Continuation::setOnTermination(std::function<void()> handler) const {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (!state_->ended) {
        state_->onTermination = std::move(handler);
        return;
    }
    // The stream has already ended, so end() can no longer pick this handler up; it runs here,
    // unlocked.
    lock.unlock();
    if (handler) handler();
}

std::pair<std::shared_ptr<AudioSampleStream>, AudioSampleStream::Continuation> AudioSampleStream::make() {
    auto state = std::make_shared<State>();
    return {std::shared_ptr<AudioSampleStream>(new AudioSampleStream(state)), Continuation(state)};
}

AudioSampleStream::~AudioSampleStream() { cancel(); }

std::optional<std::vector<float>> AudioSampleStream::next() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->blocks.empty() || state_->ended; });
    if (!state_->blocks.empty()) {
        auto block = std::move(state_->blocks.front());
        state_->blocks.pop_front();
        return block;
    }
    // Taking the error out makes it surface once; later calls return nullopt.
    if (state_->error) std::rethrow_exception(std::exchange(state_->error, nullptr));
    return std::nullopt;
}

void AudioSampleStream::cancel() {
    if (auto handler = state_->end(nullptr, true)) handler();
}

} // namespace ondrel
