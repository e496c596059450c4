#pragma once
// A file's audio as a stream of 16 kHz mono 32-bit float blocks, from any sample position on, as
// the FileTranscriber reads it. MediaSampleSource is the one over real files; tests script their own.
//
// Thread contract: a source is used by one thread at a time (the transcriber's worker); stop() is
// called from that same thread.
#include <optional>
#include <vector>

namespace murmelo {

class FileSampleSource {
public:
    virtual ~FileSampleSource() = default;
    // The next block (possibly empty), or none at the end of the audio. Blocks while decoding; throws
    // what the reader met.
    virtual std::optional<std::vector<float>> next() = 0;
    // Ends reading; safe at any time and more than once.
    virtual void stop() = 0;
};

} // namespace murmelo
