#pragma once
// What the file benchmarks share: a logits filter that makes every window of a random-weight model
// cost the same, and the synthetic file they transcribe.
#include "Ondrel/Decoding/LogitsFilters.h"
#include "Platform/ML/MLMultiArray.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

namespace benchsupport {

// Leaves one token selectable: a text token until the window holds `perWindow` of them, then the
// end of text.
class FixedLengthFilter final : public ondrel::LogitsFiltering {
public:
    FixedLengthFilter(int64_t specialTokenBegin, int64_t endToken, int64_t perWindow)
        : specialTokenBegin_(specialTokenBegin), endToken_(endToken), perWindow_(perWindow) {}
    platform::ml::MLMultiArray filterLogits(platform::ml::MLMultiArray logits, const std::vector<int64_t>& tokens) const override {
        int64_t text = 0;
        for (auto it = tokens.rbegin(); it != tokens.rend() && *it < specialTokenBegin_; ++it) ++text;
        const int64_t keep = text < perWindow_ ? 1000 + text : endToken_;
        const int64_t count = logits.count();
        for (int64_t i = 0; i < count; ++i) logits.setValue(i, i == keep ? 0.0 : -std::numeric_limits<double>::infinity());
        return logits;
    }

private:
    int64_t specialTokenBegin_;
    int64_t endToken_;
    int64_t perWindow_;
};

// 16 kHz mono 16-bit: a 220 Hz tone under a slow swell, with light noise.
inline void writeToneWav(const std::filesystem::path& path, double seconds) {
    const uint32_t rate = 16000, frames = uint32_t(seconds * rate), bytes = frames * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    uint32_t noise = 12345;
    std::vector<int16_t> block;
    block.reserve(rate);
    for (uint32_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double tone = 0.3 * std::sin(2 * M_PI * 220.0 * double(i) / rate) * (0.5 + 0.5 * std::sin(double(i) / rate));
        const double value = tone + 0.02 * (double(noise >> 8) / double(1u << 24) - 0.5);
        block.push_back(int16_t(std::lround(value * 32767)));
        if (block.size() == rate || i + 1 == frames) {
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 2));
            block.clear();
        }
    }
}

} // namespace benchsupport
