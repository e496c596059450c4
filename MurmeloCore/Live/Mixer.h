#pragma once
// Joins the live sources (the application's sound and the microphone) into the one stream the local
// engine decodes. Each source's samples queue up; a mixed piece goes out as soon as every source
// has delivered that stretch, so speech from both sides lands at the same place. A source more than
// `maxLag` samples behind the other no longer holds it back: it counts as silent for what is handed
// out, and what it delivers later joins at the head of its queue.
//
// A plain value: its owner uses it on one thread.
#include "MurmeloCore/Shared/Source.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace murmelo {

struct Mixer {
    static constexpr int64_t maxLag = 8000; // 0.5 s at 16 kHz

    struct Piece {
        std::vector<float> samples;
        int64_t offset = 0;
        // Per source, the sum of the squares of its samples that went into the piece.
        std::map<Source, float> energy;
    };

    // Per source, the samples not mixed yet; a source keeps its entry from its first block on.
    std::map<Source, std::vector<float>> pending;
    // Offset of the next mixed sample; the first block of all sets it, the stream then counts on.
    std::optional<int64_t> offset;

    // Queues one block of a source (offset: the block's first sample in that source) and answers
    // what can be mixed now.
    std::optional<Piece> add(std::span<const float> samples, Source source, int64_t at);
    // What can be mixed now; with flush, everything queued (the owner flushes once, at the end).
    std::optional<Piece> mix(bool flush);
};

} // namespace murmelo
