#pragma once
// Doubles for file transcription: a sample source that hands out a prepared signal in fixed blocks
// (and can fail when opened or at a block), and a window decoder answered by a script, recording
// every window it was given.
#include "Murmelo/Files/FileDecoder.h"
#include "Murmelo/Files/FileSampleSource.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

struct ScriptedAudio {
    std::vector<float> samples;
    size_t blockSize = 16000;
    // The block index (counted from the opening position) whose read throws.
    std::optional<size_t> failAtBlock;
    bool failOpen = false;

    // What the sources made from it did.
    int opened = 0;
    int stops = 0;
    std::vector<int64_t> openedAt;

    // The opener a FileTranscriber takes.
    std::function<std::unique_ptr<murmelo::FileSampleSource>(int64_t)> opener();
};

class ScriptedSource final : public murmelo::FileSampleSource {
public:
    ScriptedSource(ScriptedAudio& audio, int64_t from) : audio_(audio), at_(size_t(std::max<int64_t>(from, 0))) {}
    std::optional<std::vector<float>> next() override {
        if (audio_.failAtBlock && block_ == *audio_.failAtBlock) throw std::runtime_error("read failed");
        ++block_;
        if (at_ >= audio_.samples.size()) return std::nullopt;
        const size_t n = std::min(audio_.blockSize, audio_.samples.size() - at_);
        std::vector<float> out(audio_.samples.begin() + long(at_), audio_.samples.begin() + long(at_ + n));
        at_ += n;
        return out;
    }
    void stop() override { ++audio_.stops; }

private:
    ScriptedAudio& audio_;
    size_t at_;
    size_t block_ = 0;
};

inline std::function<std::unique_ptr<murmelo::FileSampleSource>(int64_t)> ScriptedAudio::opener() {
    return [this](int64_t from) -> std::unique_ptr<murmelo::FileSampleSource> {
        ++opened;
        openedAt.push_back(from);
        if (failOpen) throw std::runtime_error("cannot open");
        return std::make_unique<ScriptedSource>(*this, from);
    };
}

class ScriptedDecoder final : public murmelo::FileDecoder {
public:
    struct Call {
        size_t samples = 0;
        float peak = 0;
        std::vector<std::string> languages;
    };
    // By call index; may throw. Absent: one segment "words <index>" over the first second.
    std::function<Result(size_t index, std::span<const float> samples)> script;

    Result decode(std::span<const float> samples, const std::vector<std::string>& languages) override {
        float peak = 0;
        for (float x : samples) peak = std::max(peak, std::fabs(x));
        size_t index;
        {
            std::lock_guard guard(mutex_);
            calls_.push_back({samples.size(), peak, languages});
            index = calls_.size() - 1;
        }
        if (script) return script(index, samples);
        return {"en", {{0, 1, "words " + std::to_string(index)}}};
    }

    std::vector<Call> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

} // namespace testsupport
