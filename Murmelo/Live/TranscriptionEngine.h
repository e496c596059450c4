#pragma once
// The two sides of every live speech engine, local or cloud. The session hands an engine blocks of
// 16 kHz mono samples and finally tells it to finish (`TranscriptionEngine`); the engine reports rows,
// errors, pending counts and its own end to its delegate (`EngineDelegate`, the session's sink).
//
// Thread contract: the session calls append() and finish() on its queue, and the engine makes every
// delegate call on that same queue. An engine holds its delegate weakly: reports made after the
// delegate is gone are dropped. engineFinished() comes exactly once, and only after finish().
#include "MurmeloCore/Shared/ErrorCode.h"
#include "MurmeloCore/Shared/Row.h"
#include "MurmeloCore/Shared/Source.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace murmelo {

class EngineDelegate {
public:
    virtual ~EngineDelegate() = default;
    // A new or updated row: an id comes again with new text until a version with `final` true.
    virtual void engine(const Row& row) = 0;
    // A problem; fatal means the engine cannot go on and the session must stop.
    virtual void engine(ErrorCode error, const std::optional<std::string>& detail, bool fatal) = 0;
    // How many pieces of audio still wait for a result.
    virtual void engine(int pending) = 0;
    // Everything has been delivered after finish().
    virtual void engineFinished() = 0;
};

class TranscriptionEngine {
public:
    virtual ~TranscriptionEngine() = default;
    // Where the engine reports; set before any samples flow.
    virtual std::shared_ptr<EngineDelegate> delegate() const = 0;
    virtual void setDelegate(std::weak_ptr<EngineDelegate> delegate) = 0;
    // One block of one source; offset is the index of its first sample in that source's stream of
    // this session.
    virtual void append(std::span<const float> samples, Source source, int64_t offset) = 0;
    // No more samples: work off what is held, deliver the last rows, then engineFinished().
    virtual void finish() = 0;
};

} // namespace murmelo
