#pragma once
// An engine delegate that writes down every report as one line ("row <id> <source> <start>-<end>
// <text> [<lang>]", "error <code> <detail or -> fatal|soft", "pending <n>", "finished") and lets a
// test wait for a line.
#include "Murmelo/Live/TranscriptionEngine.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class EngineRecorder final : public murmelo::EngineDelegate {
public:
    void engine(const murmelo::Row& row) override {
        char times[64];
        std::snprintf(times, sizeof times, "%g-%g", row.start, row.end);
        std::lock_guard guard(lock_);
        rows.push_back(row);
        add("row " + row.id + " " + std::string(murmelo::rawValue(row.source)) + " " + times + " " + row.text +
            (row.lang ? " [" + *row.lang + "]" : std::string()) + (row.final ? "" : " (interim)"));
    }
    void engine(murmelo::ErrorCode error, const std::optional<std::string>& detail, bool fatal) override {
        std::lock_guard guard(lock_);
        add("error " + std::string(murmelo::rawValue(error)) + " " + detail.value_or("-") + (fatal ? " fatal" : " soft"));
    }
    void engine(int pending) override {
        std::lock_guard guard(lock_);
        add("pending " + std::to_string(pending));
    }
    void engineFinished() override {
        std::lock_guard guard(lock_);
        add("finished");
    }

    std::vector<std::string> lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }
    // The lines that start with this prefix.
    std::vector<std::string> lines(const std::string& prefix) const {
        std::lock_guard guard(lock_);
        std::vector<std::string> found;
        for (const auto& line : lines_) {
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        }
        return found;
    }
    std::vector<murmelo::Row> finalRows() const {
        std::lock_guard guard(lock_);
        std::vector<murmelo::Row> found;
        for (const auto& row : rows) {
            if (row.final) found.push_back(row);
        }
        return found;
    }
    // Waits until a line starting with the prefix has come; false after the time-out.
    // With count: until that many have come.
    bool waitFor(const std::string& prefix, size_t count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] {
            size_t seen = 0;
            for (const auto& line : lines_) seen += line.rfind(prefix, 0) == 0;
            return seen >= count;
        });
    }

    std::vector<murmelo::Row> rows;

private:
    void add(std::string line) {
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

} // namespace testsupport
