#pragma once
// Runs many independent pieces of work in consecutive batches of bounded size: every item of a
// batch on its own thread, the next batch once the whole batch has ended, outcomes in item order.
// One failing item never cancels the others.
#include "Platform/Dispatch/WorkerPool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <stop_token>
#include <utility>
#include <variant>
#include <vector>

namespace ondrel {

struct BatchScheduler {
    // A value, or the error that took its place.
    template <typename T>
    using Outcome = std::variant<T, std::exception_ptr>;

    // Calls work(i) for every i below count, at most `workerCount` at a time (a count below 1 is
    // taken as 1): items [0, w), then [w, 2w), ... An exception of work(i) becomes item i's failure.
    // Once `stop` is requested no further batch starts; the items left get a CancellationError.
    template <typename T>
    static std::vector<Outcome<T>> run(std::size_t count, int64_t workerCount, const std::function<T(std::size_t)>& work,
                                       std::stop_token stop = {}) {
        const auto batchSize = static_cast<std::size_t>(std::max<int64_t>(workerCount, 1));
        std::vector<Outcome<T>> outcomes;
        outcomes.reserve(count);
        for (std::size_t first = 0; first < count; first += batchSize) {
            const std::size_t last = std::min(count, first + batchSize);
            if (stop.stop_requested()) {
                for (std::size_t i = first; i < count; ++i) {
                    outcomes.emplace_back(std::make_exception_ptr(platform::dispatch::CancellationError()));
                }
                break;
            }
            std::vector<std::future<T>> running;
            running.reserve(last - first);
            for (std::size_t i = first; i < last; ++i) {
                running.push_back(std::async(std::launch::async, [&work, i] { return work(i); }));
            }
            // Joining in item order puts the batch's outcomes in position order whatever order they end in.
            for (auto& future : running) {
                try {
                    outcomes.emplace_back(std::in_place_index<0>, future.get());
                } catch (...) {
                    outcomes.emplace_back(std::in_place_index<1>, std::current_exception());
                }
            }
        }
        return outcomes;
    }
};

} // namespace ondrel
