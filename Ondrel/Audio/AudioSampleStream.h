#pragma once
// A stream of sample blocks with unlimited buffering, which may end with an error, and its
// producer's handle (the continuation). The consumer reads blocks with next() until the stream
// ends; dropping the stream (or cancel()) tells the producer nobody listens any more.
//
// Thread contract: the producer may yield from any thread (the capture's audio thread among
// them): a yield only takes the stream's lock to queue the block. The termination handler runs
// once, on the thread that ends the stream (finish(), cancel(), or dropping the last consumer
// handle), with no lock of the stream held.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ondrel {

class AudioSampleStream {
    struct State;

public:
    class Continuation {
    public:
        Continuation() = default;
        // Queues a block; nothing once the stream has ended.
        void yield(std::vector<float> block) const;
        // Ends the stream after the queued blocks; with an error, the consumer sees it after them.
        void finish(std::exception_ptr error = nullptr) const;
        // Runs once when the stream ends for any reason; set before anything can end it.
        void setOnTermination(std::function<void()> handler) const;

    private:
        friend class AudioSampleStream;
        explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    // A new stream and its continuation.
    static std::pair<std::shared_ptr<AudioSampleStream>, Continuation> make();
    ~AudioSampleStream();
    AudioSampleStream(const AudioSampleStream&) = delete;
    AudioSampleStream& operator=(const AudioSampleStream&) = delete;

    // Waits for the next block; nothing at the end. An error the producer finished with is
    // thrown once the queued blocks have been read.
    std::optional<std::vector<float>> next();
    // The consumer stops listening: queued blocks are dropped and the stream ends.
    void cancel();

private:
    explicit AudioSampleStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace ondrel
